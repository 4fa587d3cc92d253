#!/usr/bin/env bash
# Builds Torvane into build/, gives it a first self-signed certificate for its TLS
# port when build/ has none, and starts it (the main window with a display,
# windowless otherwise).
set -euo pipefail
cd "$(dirname "$0")"
scripts/prerequis.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target torvane torvane_data
# A first self-signed certificate for the TLS port, unless build/ has one or a key.
scripts/certificat.sh build
exec build/torvane
