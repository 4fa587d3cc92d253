#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/prerequis.sh [test]
set -euo pipefail

# OpenSSL: the TLS port's library, and the command that makes a first certificate.
paquets=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libssl-dev openssl)
if [ "${1:-}" = test ]; then
  # The sanitizers and fuzzers, a display for the window tests, the Debian package's
  # tools (shared-library dependencies, checks), the browser walk's browser.
  paquets+=(clang libclang-rt-14-dev xvfb xauth dpkg-dev file lintian chromium firefox-esr libnss3-tools fonts-dejavu-core fonts-liberation)
  # Node.js and npm for the browser walk: Debian's, unless the machine has its own.
  command -v node >/dev/null 2>&1 || paquets+=(nodejs)
  command -v npm >/dev/null 2>&1 || paquets+=(npm)
  # Debian's nginx in front of the server, as a reverse proxy with TLS and a password,
  # and Python 3 for the tests' helpers.
  paquets+=(nginx python3)
  # valgrind runs one road of the real program.
  paquets+=(valgrind)
  # The server's arm64 package: the cross compiler, and qemu-user to run the program
  # (the arm64 root itself comes from scripts/racine_arm64.sh, into a cache).
  paquets+=(g++-aarch64-linux-gnu qemu-user-static curl)
fi

manquants=()
for p in "${paquets[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    manquants+=("$p")
  fi
done
[ ${#manquants[@]} -eq 0 ] && exit 0

echo "installing: ${manquants[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
# RUNLEVEL=1 keeps the package scripts from starting the system's nginx service where
# no systemd runs: the tests start their own, on loopback.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "${manquants[@]}"
