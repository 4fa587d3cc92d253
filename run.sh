#!/usr/bin/env bash
# Builds Torvane into build/, gives it the home's authority and a first certificate for
# its TLS port when build/ has none, and starts it: the window program
# (build/torvane-fenetre) with a display, the server (build/torvane) otherwise.
set -euo pipefail
cd "$(dirname "$0")"
scripts/prerequis.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target torvane torvane-fenetre torvane_data
# A first certificate for the TLS port, unless build/ has one or a key.
scripts/certificat.sh build
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/torvane-fenetre
fi
exec build/torvane
