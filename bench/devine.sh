#!/usr/bin/env bash
# The time a guessing client needs for its first launch against the default formula, with the pause after
# wrong answers. The real pause (1 s, doubled with each wrong answer, at most 1 hour) would take hours to
# measure, so this builds a copy of Torvane whose pause is 100 times shorter (10 ms, at most 36 s), times the
# client on loopback and scales the times back by 100. The client always answers 15 (right for 8.4 % of the
# codes of 1+2+3), asks for a page before each try and tries again as soon as an answer comes back.
#
# Usage: bench/devine.sh [--build DIR] [--no-build] [--launches N] [--launch-limit S]
#   --build DIR        build folder of this copy (default: build-devine/)
#   --no-build         use what DIR holds
#   --launches N       launches timed one after the other (default 15), each from its own loopback address
#   --launch-limit S   most seconds given to one launch (default 30, 50 minutes scaled)
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$racine/build-devine"
construire=1
lancements=15
limite=30
base=10
plafond=36000
echelle=100
avant_ms=7  # the first launch without a pause, measured before it existed (try 8)

while [ $# -gt 0 ]; do
  case "$1" in
    --build) construction="$2"; shift 2 ;;
    --no-build) construire=0; shift ;;
    --launches) lancements="$2"; shift 2 ;;
    --launch-limit) limite="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "devine.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
construction="$(mkdir -p "$construction" && cd "$construction" && pwd)"
if [ "$construire" = 1 ]; then
  cmake -S "$racine" -B "$construction" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVANE_PAUSE_BASE="$base" -DTORVANE_PAUSE_PLAFOND="$plafond" >/dev/null
  cmake --build "$construction" -j"$(nproc)" --target torvane torvane_data route
fi
for f in "$construction/torvane" "$construction/bench/route"; do
  [ -x "$f" ] || { echo "devine.sh: $f is missing (build it or drop --no-build)" >&2; exit 1; }
done
grep -q "^TORVANE_PAUSE_BASE:STRING=$base\$" "$construction/CMakeCache.txt" \
  || { echo "devine.sh: $construction is not built with a $base ms pause" >&2; exit 1; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/torvane-devine.XXXXXX")"
pid=""
nettoie() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap nettoie EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/commun.sh
. "$(dirname "${BASH_SOURCE[0]}")/commun.sh"

cp "$construction/torvane" "$construction"/*.dat "$construction/t_err.htm" "$tmp/"
mkdir -p "$tmp/actions"
printf '#!/bin/sh\necho lance >> banc.txt\n' >"$tmp/actions/banc.bat"
chmod +x "$tmp/actions/banc.bat"
port="$(port_libre devine.sh)"
# No formula in the settings: the built-in default is in effect.
printf '[WEB]\r\nport_ecoute=%s\r\n' "$port" >"$tmp/torvane.ini"
(cd "$tmp" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./torvane 2>"$tmp/stderr.txt") &
pid=$!
for _ in $(seq 100); do
  "$construction/bench/route" --port "$port" --fetch /t_err.htm --out "$tmp/essai" >/dev/null 2>&1 && break
  sleep 0.05
done

ligne="$("$construction/bench/route" --port "$port" --guess 15 --launches "$lancements" --launch-limit "$limite" \
         --command banc.bat | head -1)"
valeur() { tr ' ' '\n' <<<"$ligne" | sed -n "s/^$1=//p"; }
mediane="$(valeur median_ms)"
hors="$(valeur over_limit)"
lances="$(grep -c lance "$tmp/actions/banc.txt" 2>/dev/null || echo 0)"
echo "$ligne"
echo "launches journalled: $(grep -c ' OK  pour' "$tmp"/journal_*.txt 2>/dev/null || echo 0), commands run: $lances"
echo
printf '| | before the pause | with the pause (%s ms base, measured) | scaled to the real pause (1 s base) |\n' "$base"
printf '|---|---|---|---|\n'
awk -v m="$mediane" -v e="$echelle" -v a="$avant_ms" -v n="$lancements" -v h="$hors" -v l="$limite" 'BEGIN {
  s = m * e / 1000
  printf "| guessing client, first launch against 1+2+3 (median of %d%s) | %d ms | %.0f ms | %.0f s (%.1f min) |\n", \
    n, (h > 0 ? sprintf(", %d past %d s", h, l) : ""), a, m, s, s / 60
}'
