#!/usr/bin/env bash
# Load benchmark of Torvane beside nginx on loopback: the same 1.2 KB file, one request per connection.
#
# Usage: bench/compare.sh [--build DIR] [--no-build] [--rounds N] [--requests N] [--hold N]
#                         [--concurrency C] [--threads T]
#   --build DIR     build folder holding torvane, its data and bench/charge (default: build/ of this tree)
#   --no-build      use what DIR holds; otherwise the three targets are built first
#   --rounds N      interleaved rounds (default 5): nginx, Torvane, nginx held, Torvane held
#   --requests N    measured requests of each run (default 20000)
#   --hold N        connections held open during the second kind of run (default 10000)
#   --concurrency C requests in flight (default 50)
#   --threads T     threads of the load client (default 4; one thread cannot keep nginx busy)
#
# nginx runs as the current user with one worker, keepalive_timeout 0 and its own config, pid and temp paths
# in a temporary folder. Torvane runs from a temporary copy of the program folder with its own torvane.ini,
# windowless, and is started afresh before each of its runs: a file's connection that the client closes
# while the server yields after its send leaves a delayed close that writes two error-log entries 12.5 s
# later, which would otherwise land in the next run. Its held connections have each taken the file and
# wait out their delayed close (12.5 s), as a browser does; nginx closes an answered connection at once,
# so its held connections are connected and idle.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
construction="$racine/build"
construire=1
tours=5
requetes=20000
tenues=10000
concurrence=50
fils=4
rechauffe=1000
taille_fichier=1200
entete_torvane=20
sources=16

while [ $# -gt 0 ]; do
  case "$1" in
    --build) construction="$2"; shift 2 ;;
    --no-build) construire=0; shift ;;
    --rounds) tours="$2"; shift 2 ;;
    --requests) requetes="$2"; shift 2 ;;
    --hold) tenues="$2"; shift 2 ;;
    --concurrency) concurrence="$2"; shift 2 ;;
    --threads) fils="$2"; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
construction="$(mkdir -p "$construction" && cd "$construction" && pwd)"
charge="$construction/bench/charge"

if [ "$construire" = 1 ]; then
  [ -f "$construction/CMakeCache.txt" ] || cmake -S "$racine" -B "$construction" >/dev/null
  cmake --build "$construction" -j"$(nproc)" --target torvane torvane_data charge
fi
for f in "$construction/torvane" "$charge"; do
  [ -x "$f" ] || { echo "compare.sh: $f is missing (build it or drop --no-build)" >&2; exit 1; }
done

if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "installing nginx-light"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  # RUNLEVEL=1 keeps the package scripts from starting the system's nginx service.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 \
    apt-get install -y -qq --no-install-recommends nginx-light
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

ulimit -n "$(ulimit -Hn)"
limite="$(ulimit -n)"
[ "$limite" = unlimited ] && limite=1048576
if [ $((tenues + concurrence + 200)) -gt "$limite" ]; then
  echo "compare.sh: $tenues held connections need more than the descriptor limit $limite" >&2
  exit 1
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/torvane-bench.XXXXXX")"
pid_nginx=""
pid_torvane=""

arrete() {  # stops one process that this script started, by its id
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

nettoie() {
  arrete "$pid_torvane"
  arrete "$pid_nginx"
  rm -rf "$tmp"
}
trap nettoie EXIT
trap 'exit 130' INT TERM

# shellcheck source=bench/commun.sh
. "$(dirname "${BASH_SOURCE[0]}")/commun.sh"

# The served file: one line without commas, so that Torvane's field-wise reading sends it byte for byte.
fichier_banc() {
  local debut='<html><head><title>bench</title></head><body><p>' fin='</p></body></html>' corps=""
  while [ ${#corps} -lt "$taille_fichier" ]; do corps+="lorem ipsum dolor sit amet "; done
  corps="${corps:0:$((taille_fichier - ${#debut} - ${#fin}))}"
  printf '%s%s%s' "$debut" "$corps" "$fin" >"$1"
  [ "$(wc -c <"$1")" -eq "$taille_fichier" ] && ! grep -q '[,"]' "$1"
}

valeur() {  # valeur KEY LINE: the value of KEY in a key=value line
  tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"
}

mediane() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {if (NR==0) print 0; else if (NR%2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'
}

rapport_fichier="$tmp/rapport"

lance_charge() {  # lance_charge PORT EXPECT [options...]: one run; prints its key=value line
  local port="$1" attendu="$2"
  shift 2
  "$charge" --port "$port" --path /bench.htm --concurrency "$concurrence" --expect "$attendu" \
    --sources "$sources" --threads "$fils" --duration-limit 120 "$@" >"$rapport_fichier"
  head -1 "$rapport_fichier"
}

attend_serveur() {  # attend_serveur PORT PID HOW...: until one request succeeds, bounded to 10 s
  local port="$1" pid="$2" ligne
  shift 2
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "compare.sh: the server on port $port ended; its output:" >&2
      tail -5 "$tmp"/*.sortie "$tmp"/nginx/*.log >&2 2>/dev/null || true
      return 1
    fi
    ligne="$("$charge" --port "$port" --path /bench.htm --requests 1 --concurrency 1 "$@" \
               --duration-limit 2 2>/dev/null | head -1)" || true
    [ "$(valeur ok "$ligne")" = 1 ] && { echo "$ligne"; return 0; }
    sleep 0.1
  done
  echo "compare.sh: no answer on port $port" >&2
  return 1
}

# --- nginx
mkdir -p "$tmp/nginx/www" "$tmp/nginx/temp"
fichier_banc "$tmp/nginx/www/bench.htm"
port_nginx="$(port_libre compare.sh)"
utilisateur=""
[ "$(id -u)" -eq 0 ] && utilisateur="user $(id -un) $(id -gn);"
connexions_nginx=$((tenues + concurrence * 2 + 1000))
cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
master_process on;
$utilisateur
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
worker_rlimit_nofile $limite;
events { worker_connections $connexions_nginx; use epoll; }
http {
  access_log off;
  keepalive_timeout 0;
  client_header_timeout 300s;
  client_body_temp_path $tmp/nginx/temp/body;
  proxy_temp_path $tmp/nginx/temp/proxy;
  fastcgi_temp_path $tmp/nginx/temp/fastcgi;
  uwsgi_temp_path $tmp/nginx/temp/uwsgi;
  scgi_temp_path $tmp/nginx/temp/scgi;
  types { text/html htm; }
  server {
    listen 127.0.0.1:$port_nginx backlog=4096;
    root $tmp/nginx/www;
  }
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >"$tmp/nginx.sortie" 2>&1 &
pid_nginx=$!
sonde="$(attend_serveur "$port_nginx" "$pid_nginx" --until-close)"
longueur_nginx="$(valeur bytes_max "$sonde")"
travailleur_nginx="$(pgrep -P "$pid_nginx" | head -1)"
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port_nginx, one worker (pid $travailleur_nginx)," \
     "answer $longueur_nginx bytes"

# --- Torvane
dossier_torvane="$tmp/torvane"
mkdir -p "$dossier_torvane"
cp "$construction/torvane" "$dossier_torvane/"
for d in "$racine"/data/*; do
  cp -r "$construction/$(basename "$d")" "$dossier_torvane/"
done
fichier_banc "$dossier_torvane/bench.htm"
port_torvane="$(port_libre compare.sh)"
printf '[WEB]\r\nport_ecoute=%s\r\n' "$port_torvane" >"$dossier_torvane/torvane.ini"
longueur_torvane=$((entete_torvane + taille_fichier))

demarre_torvane() {  # a fresh Torvane, answering and warmed up
  arrete "$pid_torvane"
  (cd "$dossier_torvane" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./torvane) >>"$tmp/torvane.sortie" 2>&1 &
  pid_torvane=$!
  attend_serveur "$port_torvane" "$pid_torvane" --expect "$longueur_torvane" >/dev/null
  lance_charge "$port_torvane" "$longueur_torvane" --requests "$rechauffe" >/dev/null
}
demarre_torvane
echo "torvane on 127.0.0.1:$port_torvane (pid $pid_torvane), answer $longueur_torvane bytes"
echo "each run: $requetes requests, concurrency $concurrence, client threads $fils, sources $sources;" \
     "held runs: $tenues held connections"
echo

declare -a n_debit n_p99 t_debit t_p99 nt_debit nt_p99 tt_debit tt_p99 tt_octets
erreurs_totales=0

montre() {  # montre ROUND NAME LINE
  local l="$3" extra=""
  erreurs_totales=$((erreurs_totales + $(valeur errors "$l") + $(valeur hold_errors "$l")))
  if [ "$(valeur hold "$l")" != 0 ]; then
    extra=" held=$(valeur held "$l") still_open=$(valeur held_end "$l") hold_s=$(valeur hold_s "$l")"
    [ -n "$(valeur rss_per_held_b "$l")" ] && extra+=" rss_per_held=$(valeur rss_per_held_b "$l") B"
  fi
  printf 'round %s %-15s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  errors %s%s\n' \
    "$1" "$2" "$(valeur rps "$l")" "$(valeur p50_ms "$l")" "$(valeur p99_ms "$l")" "$(valeur max_ms "$l")" \
    "$(valeur errors "$l")" "$extra"
}

for r in $(seq "$tours"); do
  l="$(lance_charge "$port_nginx" "$longueur_nginx" --requests "$requetes")"
  montre "$r" "nginx" "$l"; n_debit+=("$(valeur rps "$l")"); n_p99+=("$(valeur p99_ms "$l")")

  demarre_torvane
  l="$(lance_charge "$port_torvane" "$longueur_torvane" --requests "$requetes")"
  montre "$r" "torvane" "$l"; t_debit+=("$(valeur rps "$l")"); t_p99+=("$(valeur p99_ms "$l")")

  l="$(lance_charge "$port_nginx" "$longueur_nginx" --requests "$requetes" --hold "$tenues" --hold-idle \
         --watch-pid "$travailleur_nginx")"
  montre "$r" "nginx held" "$l"; nt_debit+=("$(valeur rps "$l")"); nt_p99+=("$(valeur p99_ms "$l")")

  demarre_torvane
  l="$(lance_charge "$port_torvane" "$longueur_torvane" --requests "$requetes" --hold "$tenues" \
         --watch-pid "$pid_torvane")"
  montre "$r" "torvane held" "$l"; tt_debit+=("$(valeur rps "$l")"); tt_p99+=("$(valeur p99_ms "$l")")
  tt_octets+=("$(valeur rss_per_held_b "$l")")
  if [ "$(valeur held_end "$l")" != "$tenues" ]; then
    echo "  warning: only $(valeur held_end "$l") of $tenues held connections lasted to the end of the run"
  fi
done

mn="$(mediane "${n_debit[@]}")"; mt="$(mediane "${t_debit[@]}")"
mnt="$(mediane "${nt_debit[@]}")"; mtt="$(mediane "${tt_debit[@]}")"
pn="$(mediane "${n_p99[@]}")"; pt="$(mediane "${t_p99[@]}")"
pnt="$(mediane "${nt_p99[@]}")"; ptt="$(mediane "${tt_p99[@]}")"
octets="$(mediane "${tt_octets[@]}")"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'; }
r_c50="$(ratio "$mt" "$mn")"; r_tenue="$(ratio "$mtt" "$mt")"; r_tenue_nginx="$(ratio "$mnt" "$mn")"

echo
echo "summary (medians of $tours rounds)"
printf '  c=%s:            nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms | torvane/nginx %s\n' \
  "$concurrence" "$mn" "$pn" "$mt" "$pt" "$r_c50"
printf '  %s held:      nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms\n' \
  "$tenues" "$mnt" "$pnt" "$mtt" "$ptt"
printf '  rate held/not held: torvane %s (nginx %s); torvane memory per held connection %s bytes\n' \
  "$r_tenue" "$r_tenue_nginx" "$octets"
echo "summary nginx_rps=$mn torvane_rps=$mt ratio_c50=$r_c50 nginx_p99_ms=$pn torvane_p99_ms=$pt" \
     "nginx_hold_rps=$mnt torvane_hold_rps=$mtt nginx_hold_p99_ms=$pnt torvane_hold_p99_ms=$ptt" \
     "torvane_hold_ratio=$r_tenue nginx_hold_ratio=$r_tenue_nginx torvane_rss_per_held_b=$octets" \
     "errors=$erreurs_totales"
