#!/usr/bin/env bash
# The road of one command with the program under valgrind (memcheck): the command
# page, the right answer, the confirmation, the command run and its launch and end
# journalled, then SIGTERM; valgrind must report no error.
# Usage: tests/valgrind/run.sh [build folder, default build]
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
racine="$(cd "$ici/../.." && pwd)"
. "$racine/tests/support/programme.sh"
build="$(dossier_build "${1:-}" "$racine")"
command -v valgrind >/dev/null 2>&1 || { echo "valgrind: valgrind is missing (scripts/prerequis.sh test installs it)" >&2; exit 1; }

tmp="$(mktemp -d)"
pid_torvane=""
fin() {
  [ -n "$pid_torvane" ] && kill "$pid_torvane" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
echoue() {
  echo "valgrind: $1" >&2
  echo "--- torvane and valgrind" >&2; cat "$tmp/torvane.sortie" >&2 || true
  exit 1
}
port="$(port_libre)"

dossier="$tmp/torvane"
dossier_programme "$build" "$dossier"
printf '#!/bin/sh\necho lance >> marque.txt\n' >"$dossier/actions/marque.bat"
chmod 755 "$dossier/actions/marque.bat"
printf '[WEB]\r\nport_ecoute=%s\r\nport_tls=0\r\nformule secrete=1+2+3\r\n' "$port" >"$dossier/torvane.ini"
(cd "$dossier" && exec env -u DISPLAY -u WAYLAND_DISPLAY valgrind -q --error-exitcode=99 ./torvane) \
  >"$tmp/torvane.sortie" 2>&1 &
pid_torvane=$!
for _ in $(seq 600); do grep -q '^dossier des commandes' "$tmp/torvane.sortie" && break; sleep 0.1; done
grep -q '^dossier des commandes' "$tmp/torvane.sortie" || echoue "the server did not start under valgrind"

base="http://127.0.0.1:$port"
page="$(curl -sS --max-time 60 "$base/domotique.htm")"
code="$(sed -n 's/.*<!--clef-->\([1-9]\{6\}\).*/\1/p' <<<"$page" | head -1)"
[ -n "$code" ] || echoue "no code on the command page"
reponse=$((${code:0:1} + ${code:1:1} + ${code:2:1}))
confirmation="$(curl -sS --max-time 60 -H "Referer: $base/domotique.htm" --data-raw "Device=marque.bat&Code=$reponse" \
                     "$base/domotique.htm" | iconv -f latin1 -t utf-8)"
grep -q 'a été prise en compte' <<<"$confirmation" || echoue "no confirmation: $confirmation"
for _ in $(seq 300); do
  grep -qs ' fin code 0 ' "$dossier"/journal_*.txt && break
  sleep 0.1
done
grep -q 'lance' "$dossier/actions/marque.txt" 2>/dev/null || echoue "the command did not run"
journal="$(cat "$dossier"/journal_*.txt 2>/dev/null | iconv -f latin1 -t utf-8)"
grep -q 'OK  pour  commande : marque.bat' <<<"$journal" || echoue "no launch in the journal: $journal"
grep -q ' fin code 0 ' <<<"$journal" || echoue "no end in the journal: $journal"

kill -TERM "$pid_torvane"
statut=0
wait "$pid_torvane" || statut=$?
pid_torvane=""
[ "$statut" -eq 0 ] || echoue "the server ended with status $statut (99: valgrind found errors)"
echo "valgrind: the road of one command, launch and end journalled, no error reported"
