#!/usr/bin/env bash
# What one request costs a fresh Torvane on loopback, counted rather than timed: the system calls of the server
# process, all its threads (strace -f -c, attached once the server is warmed up), and the user-space
# instructions it executes (valgrind's callgrind, its counters zeroed after the warm-up with callgrind_control -z
# and dumped after the requests), for N requests of the 1.2 KB file and N of the command page. The server's own
# background (its timers) is counted over an idle window of the same length as each run, with the same tool, and
# taken away. Hardware counters are not used: callgrind counts the instructions.
#
# The sustained count: a fresh server serves N file requests (50 in flight, as in compare.sh's sustained run);
# the system calls and the instructions per request of their first tenth and of their last tenth are counted
# the same way (strace attached, callgrind zeroed and dumped) and compared: a cost that grows with the requests
# served shows in them, whatever the machine's load does to a rate. Under callgrind the tenths between are run
# with the instrumentation off.
#
# Usage: bench/compte.sh [--build DIR] [--no-build] [--requests N] [--callgrind-requests N] [--concurrency C]
#                        [--sustained N]
#   --build DIR     build folder holding torvane, its data, bench/charge and bench/route (default: build/)
#   --no-build      use what DIR holds; otherwise those targets are built first
#   --requests N    requests of each kind under strace (default 2000)
#   --callgrind-requests N  requests of each kind under callgrind (default 500)
#   --concurrency C requests in flight (default 1: one after the other)
#   --sustained N   requests of the sustained count (default 200000; 0: none)
#
# A run's requests are counted from the tool's start (or zeroing) to the moment the server holds no more
# connection from the client, so that the closes of the last requests are in. strace and valgrind are
# installed with apt-get when missing. Prints a table (route, syscalls/request, instructions/request), the
# system calls that make up each route's count, then one key=value line.
set -euo pipefail
# shellcheck source=bench/commun.sh
. "$(dirname "${BASH_SOURCE[0]}")/commun.sh"

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$racine/build"
construire=1
requetes=2000
requetes_cg=500
concurrence=1
taille_fichier=1200
entete_torvane=20
rechauffe=200
soutenues=200000

while [ $# -gt 0 ]; do
  case "$1" in
    --build) construction="$2"; shift 2 ;;
    --no-build) construire=0; shift ;;
    --requests) requetes="$2"; shift 2 ;;
    --callgrind-requests) requetes_cg="$2"; shift 2 ;;
    --concurrency) concurrence="$2"; shift 2 ;;
    --sustained) soutenues="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^#   --sustained/p' "$0"; exit 0 ;;
    *) echo "compte.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for n in "$requetes" "$requetes_cg" "$concurrence"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "compte.sh: counts and concurrency are whole numbers from 1" >&2; exit 2; }
done
if ! [[ "$soutenues" =~ ^[0-9]+$ ]] || { [ "$soutenues" -gt 0 ] && [ "$soutenues" -lt 100 ]; }; then
  echo "compte.sh: --sustained is 0 or a whole number from 100" >&2; exit 2
fi
construction="$(mkdir -p "$construction" && cd "$construction" && pwd)"
charge="$construction/bench/charge"
route="$construction/bench/route"
if [ "$construire" = 1 ]; then
  [ -f "$construction/CMakeCache.txt" ] || cmake -S "$racine" -B "$construction" >/dev/null
  cmake --build "$construction" -j"$(nproc)" --target torvane torvane_data charge route
fi
for f in "$construction/torvane" "$charge" "$route"; do
  [ -x "$f" ] || { echo "compte.sh: $f is missing (build it or drop --no-build)" >&2; exit 1; }
done
manquants=()
command -v strace >/dev/null || manquants+=(strace)
command -v valgrind >/dev/null && command -v callgrind_control >/dev/null || manquants+=(valgrind)
[ ${#manquants[@]} -eq 0 ] || installe "${manquants[@]}"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/torvane-compte.XXXXXX")"
pid_torvane=""
pid_strace=""

nettoie() {
  arrete "$pid_strace" 100
  arrete "$pid_torvane" 100
  rm -rf "$tmp"
}
trap nettoie EXIT
trap 'exit 130' INT TERM

valeur() {  # valeur KEY LINE: the value of KEY in a key=value line
  tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"
}
horloge() { date +%s.%N; }
nom() { if [ "$1" = page ]; then echo "command page"; else echo "1.2 KB file"; fi; }
duree() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# --- Torvane, from a temporary copy of the program folder, windowless
dossier="$tmp/torvane"
mkdir -p "$dossier"
cp "$construction/torvane" "$dossier/"
for d in "$racine"/data/*; do
  cp -r "$construction/$(basename "$d")" "$dossier/"
done
fichier_banc "$dossier/bench.htm" "$taille_fichier"
sleep 1.1  # a served file is kept as read once its last change is a second old, as on a server that runs
port="$(port_libre compte.sh)"
printf '[WEB]\r\nport_ecoute=%s\r\n' "$port" >"$dossier/torvane.ini"
longueur_fichier=$((entete_torvane + taille_fichier))

# demarre [PREFIX...]: a fresh Torvane, run through PREFIX (valgrind ...) when given, answering within 120 s
demarre() {
  arrete "$pid_torvane" 100
  (cd "$dossier" && exec env -u DISPLAY -u WAYLAND_DISPLAY "$@" ./torvane) >>"$tmp/torvane.sortie" 2>&1 &
  pid_torvane=$!
  local ligne
  for _ in $(seq 600); do
    kill -0 "$pid_torvane" 2>/dev/null || { echo "compte.sh: Torvane ended; its output:" >&2
                                            tail -5 "$tmp/torvane.sortie" >&2; exit 1; }
    ligne="$("$charge" --port "$port" --path /bench.htm --requests 1 --concurrency 1 --expect "$longueur_fichier" \
               --duration-limit 5 2>/dev/null | head -1)" || true
    [ "$(valeur ok "$ligne")" = 1 ] && return 0
    sleep 0.2
  done
  echo "compte.sh: Torvane does not answer on port $port" >&2
  exit 1
}

# requetes_de ROUTE N: N requests of the file or of the page, then until the server holds none of them;
# ROUTE soutenu: N requests of the file as the sustained run makes them (50 in flight from 16 addresses)
requetes_de() {
  local chemin=/bench.htm attendu="$longueur_fichier" l en_vol=("--concurrency" "$concurrence" --threads 1)
  [ "$1" = page ] && { chemin=/domotique.htm; attendu="$longueur_page"; }
  [ "$1" = soutenu ] && en_vol=(--concurrency 50 --threads 2 --sources 16)
  l="$("$charge" --port "$port" --path "$chemin" --expect "$attendu" --requests "$2" "${en_vol[@]}" \
         --duration-limit 3600 | head -1)"
  if [ "$(valeur ok "$l")" != "$2" ]; then
    echo "compte.sh: $(valeur ok "$l") of $2 requests of $chemin succeeded: $l" >&2
    exit 1
  fi
  for _ in $(seq 300); do  # the server's side of the last connections, closed (at most 30 s)
    [ -z "$(ss -Htn state established "( sport = :$port )")" ] && break
    sleep 0.1
  done
}

demarre
"$route" --port "$port" --fetch /domotique.htm --out "$tmp/page" --stop-at $'</html>\r\n' --duration-limit 10 >/dev/null
longueur_page="$(wc -c <"$tmp/page")"
echo "torvane on 127.0.0.1:$port (pid $pid_torvane): file $longueur_fichier bytes, command page $longueur_page bytes;" \
     "concurrency $concurrence"

# --- system calls: strace attached to every thread of the warmed-up server
# trace_de OUT ROUTE N [SECONDS]: counts the system calls into OUT during N requests of ROUTE, or during SECONDS
# of idleness when N is 0; sets secondes to the seconds it took.
trace_de() {
  local sortie="$1" t0 t1
  strace -f -c -o "$sortie" -p "$pid_torvane" 2>"$sortie.messages" &
  pid_strace=$!
  for _ in $(seq 100); do  # until it traces the server
    [ "$(awk '/^TracerPid:/ { print $2 }' "/proc/$pid_torvane/status")" = "$pid_strace" ] && break
    sleep 0.05
  done
  t0="$(horloge)"
  if [ "$3" -gt 0 ]; then requetes_de "$2" "$3"; else sleep "$4"; fi
  t1="$(horloge)"
  kill -INT "$pid_strace"
  wait "$pid_strace" || true
  pid_strace=""
  secondes="$(duree "$t0" "$t1")"
}
appels() {  # appels FILE: the total of calls in a strace -c summary
  awk '$NF == "total" { print $4; exit }' "$1"
}
par_requete() {  # par_requete COUNT IDLE REQUESTS DECIMALS: (COUNT - IDLE) / REQUESTS
  awk -v n="$1" -v r="$2" -v q="$3" -v d="$4" 'BEGIN { printf "%.*f", d, (n - r) / q }'
}

declare -A appels_requete instructions_requete
for r in fichier page; do
  requetes_de "$r" "$rechauffe" >/dev/null
  trace_de "$tmp/strace.$r" "$r" "$requetes"
  trace_de "$tmp/strace.$r.repos" "$r" 0 "$secondes"
  n="$(appels "$tmp/strace.$r")"; repos="$(appels "$tmp/strace.$r.repos")"
  appels_requete[$r]="$(par_requete "${n:-0}" "${repos:-0}" "$requetes" 2)"
  echo "strace, $requetes requests of the $(nom "$r") in $secondes s: ${n:-0} calls; idle as long: ${repos:-0} calls"
done

# The sustained count's tenths: a tenth, the requests between untraced, the last tenth, on a fresh server.
dixieme=$((soutenues / 10))
declare -A appels_dixieme instructions_dixieme
if [ "$soutenues" -gt 0 ]; then
  demarre
  requetes_de soutenu "$rechauffe"
  for t in first last; do
    [ "$t" = last ] && requetes_de soutenu $((soutenues - 2 * dixieme))
    trace_de "$tmp/strace.$t" soutenu "$dixieme"
    trace_de "$tmp/strace.$t.repos" soutenu 0 "$secondes"
    n="$(appels "$tmp/strace.$t")"; repos="$(appels "$tmp/strace.$t.repos")"
    appels_dixieme[$t]="$(par_requete "${n:-0}" "${repos:-0}" "$dixieme" 3)"
    echo "strace, sustained run's $t tenth ($dixieme file requests) in $secondes s: ${n:-0} calls;" \
         "idle as long: ${repos:-0} calls"
  done
fi

# --- instructions: callgrind, zeroed after the warm-up, dumped after the requests
cg="$tmp/callgrind"
mkdir -p "$cg"
demarre valgrind --tool=callgrind --vgdb=yes --vgdb-prefix="$cg/vgdb" --callgrind-out-file="$cg/cg.out" \
  --dump-instr=no --collect-jumps=no
depots() { find "$cg" -name 'cg.out.*' | wc -l; }  # the dumps written so far
controle() { callgrind_control --vgdb-prefix="$cg/vgdb" "$@" "$pid_torvane" >>"$cg/controle.sortie" 2>&1; }
# compte_instructions ROUTE N [SECONDS]: zeroes, runs N requests (or idles SECONDS), dumps; sets secondes to the
# seconds it took and total to the instructions counted
compte_instructions() {
  local t0 t1 avant
  controle -z
  t0="$(horloge)"
  if [ "$2" -gt 0 ]; then requetes_de "$1" "$2"; else sleep "$3"; fi
  t1="$(horloge)"
  avant="$(depots)"
  controle -d
  for _ in $(seq 100); do  # until the dump is written
    [ "$(depots)" -gt "$avant" ] && break
    sleep 0.1
  done
  total="$(awk '/^(summary|totals):/ { print $2; exit }' \
             "$(find "$cg" -name 'cg.out.*' -printf '%T@ %p\n' | sort -g | tail -1 | cut -d' ' -f2-)")"
  total="${total:-0}"
  secondes="$(duree "$t0" "$t1")"
}
for r in fichier page; do
  requetes_de "$r" 50 >/dev/null
  compte_instructions "$r" "$requetes_cg"; n="$total"
  compte_instructions "$r" 0 "$secondes"; repos="$total"
  instructions_requete[$r]="$(par_requete "$n" "$repos" "$requetes_cg" 0)"
  echo "callgrind, $requetes_cg requests of the $(nom "$r") in $secondes s: $n instructions; idle as long: $repos"
done

if [ "$soutenues" -gt 0 ]; then
  cg="$tmp/callgrind_soutenu"
  mkdir -p "$cg"
  demarre valgrind --tool=callgrind --vgdb=yes --vgdb-prefix="$cg/vgdb" --callgrind-out-file="$cg/cg.out" \
    --dump-instr=no --collect-jumps=no
  requetes_de soutenu "$rechauffe"
  for t in first last; do
    if [ "$t" = last ]; then
      controle -i off
      requetes_de soutenu $((soutenues - 2 * dixieme))
      controle -i on
    fi
    compte_instructions soutenu "$dixieme"; n="$total"
    compte_instructions soutenu 0 "$secondes"; repos="$total"
    instructions_dixieme[$t]="$(par_requete "$n" "$repos" "$dixieme" 0)"
    echo "callgrind, sustained run's $t tenth ($dixieme file requests) in $secondes s: $n instructions;" \
         "idle as long: $repos"
  done
fi
arrete "$pid_torvane" 100; pid_torvane=""

echo
printf '%-14s %18s %22s\n' route syscalls/request instructions/request
printf '%-14s %18s %22s\n' "1.2 KB file" "${appels_requete[fichier]}" "${instructions_requete[fichier]}"
printf '%-14s %18s %22s\n' "command page" "${appels_requete[page]}" "${instructions_requete[page]}"
for r in fichier page; do
  echo
  echo "system calls of the $(nom "$r"), per request (idle not taken away):"
  awk -v q="$requetes" '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ { printf "  %-20s %8.2f\n", $NF, $4 / q }' \
    "$tmp/strace.$r" | sort -k2 -gr | head -12
done
if [ "$soutenues" -gt 0 ]; then
  echo
  echo "sustained, $soutenues file requests (50 in flight) on a fresh server, per request:"
  printf '  %-12s %18s %22s\n' tenth syscalls/request instructions/request
  for t in first last; do
    printf '  %-12s %18s %22s\n' "$t" "${appels_dixieme[$t]}" "${instructions_dixieme[$t]}"
  done
fi
echo
echo "summary concurrency=$concurrence requests=$requetes callgrind_requests=$requetes_cg" \
     "file_syscalls_per_req=${appels_requete[fichier]} page_syscalls_per_req=${appels_requete[page]}" \
     "file_instructions_per_req=${instructions_requete[fichier]} page_instructions_per_req=${instructions_requete[page]}" \
     "sustained=$soutenues sustained_first_syscalls_per_req=${appels_dixieme[first]:-}" \
     "sustained_last_syscalls_per_req=${appels_dixieme[last]:-}" \
     "sustained_first_instructions_per_req=${instructions_dixieme[first]:-}" \
     "sustained_last_instructions_per_req=${instructions_dixieme[last]:-}"
