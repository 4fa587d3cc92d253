#!/usr/bin/env bash
# End-to-end browser test: installs what it needs when missing (Debian's chromium and
# firefox-esr, Node.js and npm, openssl for the HTTPS start's certificate, the pinned
# playwright-core, puppeteer-core and axe-core), builds the program when needed, then
# walks through the pages on a phone-sized screen, over HTTP and then over HTTPS, and
# through the phone's pages in both browsers, two widths and both colour schemes.
# Screenshots go to <build>/e2e-artifacts/.
# Usage: tests/e2e/run.sh [build folder, default build]
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
racine="$(cd "$ici/../.." && pwd)"
cd "$racine"
build="${1:-build}"
case "$build" in
  /*) ;;
  *) build="$racine/$build" ;;
esac

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

manquants=()
command -v chromium >/dev/null 2>&1 || manquants+=(chromium fonts-dejavu-core fonts-liberation)
command -v firefox-esr >/dev/null 2>&1 || command -v firefox >/dev/null 2>&1 || manquants+=(firefox-esr)
command -v node >/dev/null 2>&1 || manquants+=(nodejs)
command -v npm >/dev/null 2>&1 || manquants+=(npm)
command -v openssl >/dev/null 2>&1 || manquants+=(openssl)
command -v certutil >/dev/null 2>&1 || manquants+=(libnss3-tools)
if [ ${#manquants[@]} -gt 0 ]; then
  echo "e2e: installing ${manquants[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${manquants[@]}"
fi

# The pinned playwright-core and puppeteer-core run on Debian's Node.js 18 as on later
# ones.
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 18 ]; then
  echo "e2e: Node.js 18 or later is needed" >&2
  exit 1
fi

# The pinned playwright-core drives the chromium above, puppeteer-core the firefox-esr
# (over WebDriver BiDi); neither fetches a browser.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
(cd "$ici" && npm ci --loglevel=error)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$racine" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target torvane torvane_data >/dev/null

# The walk takes about a minute (75 s on 2 cores); the bound only stops a hung
# browser or server, after the walk's own guard (150 s).
status=0
timeout --kill-after=10 180 node "$ici/parcours.mjs" "$build" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "e2e: 0 passed, 1 failed (timed out)"
fi
exit "$status"
