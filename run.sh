#!/usr/bin/env bash
# Builds Torvane into build/ and starts it (the main window with a display,
# windowless otherwise).
set -euo pipefail
cd "$(dirname "$0")"
scripts/prerequis.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target torvane torvane_data
exec build/torvane
