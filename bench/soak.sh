#!/usr/bin/env bash
# Soak run of Torvane on loopback: a copy of the program in a temporary folder, windowless, takes a mix of
# every route (command page, files, missing files, journal page, right and wrong submissions, short
# requests, other methods, POSTs from other pages, failing requests) while other clients hold answered
# connections open; then it must still run and end with status 0 on SIGTERM. Bounded to 10 minutes.
#
# Usage: bench/soak.sh [--build DIR] [--no-build] [--connections N] [--hold N] [--concurrency C] [--keep]
#   --build DIR      build folder holding torvane, its data and bench/soak (default: build-soak/ of this tree),
#                    configured with TORVANE_PAUSE_BASE=0
#   --no-build       use what DIR holds; otherwise the three targets are built first
#   --connections N  connections of the mix (default 100000)
#   --hold N         clients holding an answered connection open through the load (default 10000)
#   --concurrency C  connections of the mix in flight: C - 1 parallel lanes and the submission lane (default 50)
#   --keep           keep the temporary folder (error log, journals) and print its path
#
# The last line is "soak_summary key=value ... result=PASS" (or FAIL, with a non-zero exit status): lost or
# wrong answers, held connections, the error log checked entry by entry, the journals and the command's
# output, the server's RSS before, at the peak and after the clients left, and its exit status.
#
# The copy runs without the pause after wrong answers (TORVANE_PAUSE_BASE=0): the submission lane sends right
# and wrong answers from a few loopback addresses, whose right answers a pause would refuse unchecked.
# tests/tst_securite.cpp and bench/devine.sh cover the pause.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$racine/build-soak"
construire=1
connexions=100000
tenues=10000
concurrence=50
garder=0
limite_s=600
formule='1+2*3'

while [ $# -gt 0 ]; do
  case "$1" in
    --build) construction="$2"; shift 2 ;;
    --no-build) construire=0; shift ;;
    --connections) connexions="$2"; shift 2 ;;
    --hold) tenues="$2"; shift 2 ;;
    --concurrency) concurrence="$2"; shift 2 ;;
    --keep) garder=1; shift ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
construction="$(mkdir -p "$construction" && cd "$construction" && pwd)"
client="$construction/bench/soak"

if [ "$construire" = 1 ]; then
  # No pause after wrong answers and no limit on the entries: the soak checks every
  # entry of the error log against its requests.
  cmake -S "$racine" -B "$construction" -DTORVANE_PAUSE_BASE=0 -DTORVANE_DEBIT_ENTREES_ADRESSE=0 \
        -DTORVANE_DEBIT_ENTREES_TOTAL=0 -DTORVANE_PLAFOND_JOURNAUX=0 >/dev/null
  cmake --build "$construction" -j"$(nproc)" --target torvane torvane_data soak
fi
grep -q '^TORVANE_PAUSE_BASE:STRING=0$' "$construction/CMakeCache.txt" \
  || { echo "soak.sh: $construction must be configured with -DTORVANE_PAUSE_BASE=0" >&2; exit 1; }
for f in "$construction/torvane" "$client"; do
  [ -x "$f" ] || { echo "soak.sh: $f is missing (build it or drop --no-build)" >&2; exit 1; }
done

debut=$SECONDS  # the 10 minutes run from here: the build above is not part of the soak
ulimit -n "$(ulimit -Hn)"
descripteurs="$(ulimit -n)"
[ "$descripteurs" = unlimited ] && descripteurs=1048576
if [ $((tenues + concurrence + 600)) -gt "$descripteurs" ]; then
  echo "soak.sh: $tenues held connections need more than the descriptor limit $descripteurs" >&2
  exit 1
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/torvane-soak.XXXXXX")"
pid_torvane=""

nettoie() {
  if [ -n "$pid_torvane" ] && kill -0 "$pid_torvane" 2>/dev/null; then
    kill -KILL "$pid_torvane" 2>/dev/null || true
    wait "$pid_torvane" 2>/dev/null || true
  fi
  if [ "$garder" = 1 ]; then echo "soak.sh: folder kept: $tmp"; else rm -rf "$tmp"; fi
}
trap nettoie EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/commun.sh
. "$(dirname "${BASH_SOURCE[0]}")/commun.sh"

# The program folder: the program, its installation data, a served file without commas or line ends (so
# the field-wise reading sends it byte for byte), one harmless command and the settings.
dossier="$tmp/torvane"
mkdir -p "$dossier"
cp "$construction/torvane" "$dossier/"
for d in "$racine"/data/*; do
  cp -r "$construction/$(basename "$d")" "$dossier/"
done
rm -rf "$dossier/actions"
mkdir "$dossier/actions"
printf '#!/bin/sh\necho accepted >> lignes_soak.txt\n' >"$dossier/actions/soak.bat"
chmod +x "$dossier/actions/soak.bat"
corps=""
while [ ${#corps} -lt 1100 ]; do corps+="lorem ipsum dolor sit amet "; done
printf '<html><head><title>soak</title></head><body><p>%s</p></body></html>' "$corps" >"$dossier/soak.htm"
if grep -q '[,"]' "$dossier/soak.htm"; then echo "soak.sh: the served file holds a comma or a quote" >&2; exit 1; fi
port="$(port_libre soak.sh)"
printf '[WEB]\r\nsource=Soak\r\nport_ecoute=%s\r\nformule secrete=%s\r\n' "$port" "$formule" >"$dossier/torvane.ini"

(cd "$dossier" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./torvane) >"$tmp/torvane.sortie" 2>&1 &
pid_torvane=$!
for _ in $(seq 100); do
  [ -n "$(ss -Htln "( sport = :$port )")" ] && break
  kill -0 "$pid_torvane" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$(ss -Htln "( sport = :$port )")" ]; then
  echo "soak.sh: the server does not listen on port $port; its output:" >&2
  tail -5 "$tmp/torvane.sortie" >&2 || true
  exit 1
fi
echo "torvane on 127.0.0.1:$port (pid $pid_torvane) in $dossier"
echo "mix: $connexions connections at concurrency $concurrence; $tenues held connections"

# Warm-up: a short mix first, so that the memory measured before the load is that of a server whose
# code paths and libraries have all run once. Its error log, journals and command output are then moved
# aside (the server opens them anew for every entry), and the run below is checked on its own.
chauffe="$tmp/chauffe"
mkdir -p "$chauffe"
timeout 120 "$client" --port "$port" --pid "$pid_torvane" --folder "$dossier" \
  --connections 1000 --concurrency "$concurrence" --hold 100 --time-limit 100 --formula "$formule" \
  --site Soak --command soak.bat --command-output lignes_soak.txt --file soak.htm >"$chauffe/bilan.txt" || true
for f in "$dossier"/*_erreur.txt "$dossier"/journal_*.txt "$dossier"/journal_*.htm "$dossier/actions/lignes_soak.txt"; do
  [ -e "$f" ] && mv "$f" "$chauffe/"
done
echo "warm-up: $(tail -n 1 "$chauffe/bilan.txt" | grep -o 'result=[A-Z]*')"

# The client's own limit leaves room for the start above and the end below within the 10 minutes.
reste_s=$((limite_s - (SECONDS - debut) - 20))
rc_client=0
ligne="$(timeout $((reste_s + 10)) "$client" --port "$port" --pid "$pid_torvane" --folder "$dossier" \
           --connections "$connexions" --concurrency "$concurrence" --hold "$tenues" \
           --time-limit "$reste_s" --formula "$formule" --site Soak --command soak.bat \
           --command-output lignes_soak.txt --file soak.htm)" || rc_client=$?
[ -n "$ligne" ] || ligne="soak client_status=$rc_client result=FAIL"

# Crashes: the server must still run, and end with status 0 on SIGTERM within 10 s.
statut_serveur=none
if kill -0 "$pid_torvane" 2>/dev/null; then
  kill -TERM "$pid_torvane"
  for _ in $(seq 100); do
    kill -0 "$pid_torvane" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid_torvane" 2>/dev/null; then
    statut_serveur=hung
  else
    statut_serveur=0
    wait "$pid_torvane" || statut_serveur=$?
  fi
else
  wait "$pid_torvane" || statut_serveur=$?
fi
pid_torvane=""
if [ -s "$tmp/torvane.sortie" ]; then
  echo "server output (last lines):"
  tail -5 "$tmp/torvane.sortie" | sed 's/^/  /'
fi

resultat=PASS
case "$ligne" in *result=PASS*) ;; *) resultat=FAIL ;; esac
[ "$rc_client" = 0 ] || resultat=FAIL
[ "$statut_serveur" = 0 ] || resultat=FAIL
ligne="${ligne% result=*}"
echo "soak_summary ${ligne#soak } server_exit=$statut_serveur duration_s=$((SECONDS - debut)) result=$resultat"
[ "$resultat" = PASS ]
