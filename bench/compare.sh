#!/usr/bin/env bash
# Load benchmark of Torvane beside nginx on loopback: the same 1.2 KB file, one request per connection, also
# served by bench/nu, a bare epoll server of ours; the command page beside a static file of its size; the
# serial road of one command, beside the hook road of webhook (Debian's package) launching the same command, and
# both again with several clients at once; a month's journal page; the file over TLS, new and resumed sessions.
# bench/compte.sh counts the system calls and instructions of a request.
#
# Usage: bench/compare.sh [--build DIR] [--no-build] [--rounds N] [--requests N] [--hold N]
#                         [--concurrency C] [--threads T] [--page-rounds N] [--page-requests N]
#                         [--roads N] [--journal-lines N] [--journal-requests N] [--end-requests N]
#                         [--sustained N] [--sustained-runs K] [--tls-rounds N] [--tls-requests N] [--flood S]
#                         [--webhook-roads N] [--concurrent-roads N] [--road-clients K]
#                         [--tls-flood N] [--half-sent N] [--half-sent-fds F]
#   --build DIR     build folder holding torvane, its data, bench/charge, bench/route, bench/nu and bench/crue
#                   (default: build/)
#   --no-build      use what DIR holds; otherwise the six targets are built first
#   --rounds N      interleaved rounds (default 5): nginx, nu, Torvane, nginx held, nu held, Torvane held
#   --requests N    measured requests of each run (default 20000)
#   --hold N        connections held open during the second kind of run (default 10000)
#   --concurrency C requests in flight (default 50)
#   --threads T     threads of the load client (default 4; one thread cannot keep nginx busy)
#   --page-rounds N rounds that also run the later rows (default 3): command page of nginx and Torvane,
#                   Torvane's and webhook's roads, serial and concurrent, journal page of nginx and Torvane
#   --page-requests N  requests of each command page run, at concurrency C (default 20000)
#   --roads N       roads of each road run: page, code, answer, submission, confirmation (default 3000; 0: none)
#   --webhook-roads N  hook roads of each serial webhook run (default 3000; 0: none): one POST to the hook
#                   and the one launch of the command that it makes
#   --concurrent-roads N  roads of each concurrent run (default 3000; 0: none), shared by K clients at once,
#                   each from its own address 127.0.0.2 ... : Torvane's roads, then webhook's hook roads
#   --road-clients K  clients of the concurrent runs (default 8)
#   --journal-lines N  entries of the month's HTML journal (default 100000)
#   --journal-requests N  sequential requests of each journal page run (default 20)
#   --end-requests N  sequential requests of each time-to-last-byte run of the file and the page (default 200)
#   --sustained N   requests of the sustained file run at the end, on one fresh Torvane (default 200000; 0: none):
#                   the rate of its first and of its last tenth, and what its error log grew by
#   --sustained-runs K  sustained runs, each on a fresh Torvane (default 3): the ratio last/first is the median
#                   of theirs, the first and last tenth the medians of theirs, the error log's growth their sum;
#                   each run also prints each of its tenths' rate and Torvane's processor time per answer
#   --tls-rounds N  rounds that also run the TLS rows (default 5; 0: none): the file over TLS 1.3 at
#                   concurrency C, a full handshake per request, then each client thread resuming its last
#                   session (tickets), on nginx and on Torvane
#   --tls-requests N  requests of each TLS run (default 10000)
#   --flood S       seconds of the flood row at the end (default 10; 0: none): C clients connect and close at
#                   once, sending nothing, as fast as they can, against nginx, then against a fresh Torvane,
#                   while one probe client fetches the file every 100 ms; the connections a second, the
#                   probe's p50, p99, max and failures, and what Torvane's error log grew by
#   --tls-flood N   full TLS handshakes kept in flight by the handshake flood row (default 450, by 3 client
#                   threads; 0: none): for 10 s against nginx's TLS port, then a fresh Torvane's, each client
#                   connects, makes a full TLS 1.3 handshake, sends close_notify and closes, then connects
#                   again, while a plain probe fetches the file every 100 ms from the plain port and a TLS probe
#                   from the TLS port; the handshakes a second, both probes' p50, p99 and failures
#   --half-sent N   clients of the half-sent request row (default 2000; 0: none): for 10 s each sends the first
#                   line of a request only and waits, connecting again when the server ends it, against nginx,
#                   then a fresh Torvane started with a descriptor limit of --half-sent-fds (default 1024, so
#                   that its descriptors run short), while a probe fetches the file every 100 ms; the ends a
#                   second, the probe's p50, p99 and failures
#
# nginx runs as the current user with one worker, keepalive_timeout 0 and its own config, pid and temp paths
# in a temporary folder. nu, one thread on epoll, does per connection what Torvane does for a file it reads
# afresh: accept, read the request, open, fstat, read and close the file (no cache; Torvane serves a small file
# that has not changed from what its last read kept), send the same status line and the file, end
# its sending direction, close when the client closes; it serves its own copy of the file and stays up
# through all the rounds. Torvane runs from a temporary copy of the program folder with its own torvane.ini,
# windowless, and is started afresh before each of its runs, so that no run inherits another's delayed
# closes. Its held connections have each taken the file and wait out their delayed close (12.5 s), as a
# browser that keeps its side open does; nu's have taken the file too and stay open until the client closes
# them; nginx closes an answered connection at once, so its held connections are connected and idle. The
# command page's answer differs only in its code, so nginx serves one probe answer of it as a file; Torvane's
# answer has a fixed length for a given catalogue. A road's command appends one line to a file, so that its
# launches are counted beside the text journal's "OK" entries; Torvane may write an entry a little after its
# confirmation, so after each run the counts are awaited as webhook's launches are (below). The journal page
# is timed to its last byte, one request at a time, on both servers; so are the file and the command page, for
# a client that reads until the server ends the body.
#
# webhook (installed with apt-get when missing, as nginx-light is) runs on loopback through all the rounds with
# one hook, whose command is the script of Torvane's road, run in a folder of its own with its own counting file;
# Torvane is started afresh before its serial and its concurrent road runs. With its default options (no command output in the
# answer) webhook answers a hook's request with its response message as soon as it has handed the command to
# be started, without waiting for it to start or end: its launches may lag behind its answers. So a hook road
# is timed to the answer, as Torvane's to its confirmation, and after each run of either server the launches
# are awaited until they reach the confirmations (at most 60 s, or 5 s without a new one); the rate of whole
# roads, launches included ("launched"), is the confirmations over the time from the run's start to the last
# launch counted. The ratios torvane/webhook are of the roads confirmed a second, and of the launched ones.
# The serial roads of both servers come from 16 loopback addresses in turn; in a concurrent run each client is
# a thread of bench/route with its own address, all taking roads from the same total until it is spent.
#
# The TLS rows use one ECDSA P-256 certificate for 127.0.0.1, made by the openssl command for the run; nginx
# serves it on a second server of its worker (TLS 1.2 and 1.3, session tickets, no session cache), Torvane on
# its port_tls. The client offers TLS 1.3 only, does not verify the certificate (the run measures the
# servers), reads each answer to its close_notify and checks its length, then sends its own close_notify.
set -euo pipefail
# shellcheck source=bench/commun.sh
. "$(dirname "${BASH_SOURCE[0]}")/commun.sh"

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
tours_nouveaux=3
requetes_page=20000
routes=3000
lignes_journal=100000
requetes_journal=20
requetes_fin=200
requetes_soutenues=200000
passes_soutenues=3
tours_tls=5
requetes_tls=10000
rechauffe_tls=200
formule='1+2*3'
secondes_crue=10
poignees_crue=450
demi_crue=2000
descripteurs_demi=1024
routes_webhook=3000
routes_concurrentes=3000
clients_route=8

while [ $# -gt 0 ]; do
  case "$1" in
    --build) construction="$2"; shift 2 ;;
    --no-build) construire=0; shift ;;
    --rounds) tours="$2"; shift 2 ;;
    --requests) requetes="$2"; shift 2 ;;
    --hold) tenues="$2"; shift 2 ;;
    --concurrency) concurrence="$2"; shift 2 ;;
    --threads) fils="$2"; shift 2 ;;
    --page-rounds) tours_nouveaux="$2"; shift 2 ;;
    --page-requests) requetes_page="$2"; shift 2 ;;
    --roads) routes="$2"; shift 2 ;;
    --journal-lines) lignes_journal="$2"; shift 2 ;;
    --journal-requests) requetes_journal="$2"; shift 2 ;;
    --end-requests) requetes_fin="$2"; shift 2 ;;
    --sustained) requetes_soutenues="$2"; shift 2 ;;
    --sustained-runs) passes_soutenues="$2"; shift 2 ;;
    --tls-rounds) tours_tls="$2"; shift 2 ;;
    --tls-requests) requetes_tls="$2"; shift 2 ;;
    --flood) secondes_crue="$2"; shift 2 ;;
    --tls-flood) poignees_crue="$2"; shift 2 ;;
    --half-sent) demi_crue="$2"; shift 2 ;;
    --half-sent-fds) descripteurs_demi="$2"; shift 2 ;;
    --webhook-roads) routes_webhook="$2"; shift 2 ;;
    --concurrent-roads) routes_concurrentes="$2"; shift 2 ;;
    --road-clients) clients_route="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^# nginx runs/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
construction="$(mkdir -p "$construction" && cd "$construction" && pwd)"
avec_tls=0
[ "$tours_tls" -gt 0 ] || [ "$poignees_crue" -gt 0 ] && avec_tls=1
charge="$construction/bench/charge"
route="$construction/bench/route"
nu="$construction/bench/nu"
crue="$construction/bench/crue"

if [ "$construire" = 1 ]; then
  [ -f "$construction/CMakeCache.txt" ] || cmake -S "$racine" -B "$construction" >/dev/null
  cmake --build "$construction" -j"$(nproc)" --target torvane torvane_data charge route nu crue
fi
for f in "$construction/torvane" "$charge" "$route" "$nu" "$crue"; do
  [ -x "$f" ] || { echo "compare.sh: $f is missing (build it or drop --no-build)" >&2; exit 1; }
done

if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  installe nginx-light
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
avec_webhook=0
[ "$tours_nouveaux" -gt 0 ] && [ $((routes_webhook + routes_concurrentes)) -gt 0 ] && avec_webhook=1
if [ "$avec_webhook" = 1 ] && ! command -v webhook >/dev/null; then
  installe webhook
fi

ulimit -n "$(ulimit -Hn)"
limite="$(ulimit -n)"
[ "$limite" = unlimited ] && limite=1048576
if [ $((tenues + concurrence + 200)) -gt "$limite" ]; then
  echo "compare.sh: $tenues held connections need more than the descriptor limit $limite" >&2
  exit 1
fi

if [ "$avec_tls" = 1 ] && ! command -v openssl >/dev/null; then
  echo "compare.sh: the TLS rows need the openssl command (package openssl), or --tls-rounds 0" >&2
  exit 1
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/torvane-bench.XXXXXX")"
pid_nginx=""
pid_nu=""
pid_torvane=""
pid_webhook=""


nettoie() {
  arrete "$pid_torvane"
  arrete "$pid_webhook"
  arrete "$pid_nu"
  arrete "$pid_nginx"
  rm -rf "$tmp"
}
trap nettoie EXIT
trap 'exit 130' INT TERM

valeur() {  # valeur KEY LINE: the value of KEY in a key=value line
  tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"
}

ratio() {  # ratio A B: A / B to three decimals, nan when B is not above 0
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'
}

mediane() {
  printf '%s\n' "$@" | sort -g | awk 'NF {v[++n]=$1} END {if (n==0) print 0; else if (n%2) print v[(n+1)/2]; else printf "%.3f\n", (v[n/2]+v[n/2+1])/2}'
}

# ecrit_journal FILE N: a month's HTML journal of N entries in the server's line format, CR LF ended.
ecrit_journal() {
  awk -v n="$2" 'BEGIN {
    for (i = 0; i < n; i++) {
      s = int(i * 86400 / n)
      printf "<br>mardi 5 mars 2024 * %02d:%02d:%02d  :   ***                   OK  pour  commande : %s\r\n", \
             int(s / 3600), int(s / 60) % 60, s % 60, (i % 3 ? "eclairage_salon.bat" : "volets_fermer.bat")
    }
  }' >"$1"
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

# --- the certificate of the TLS rows, made once for the run
certificat="$tmp/tls/bench.crt"
cle="$tmp/tls/bench.key"
serveur_tls=""
if [ "$avec_tls" = 1 ]; then
  mkdir -p "$tmp/tls"
  if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$cle" -out "$certificat" \
         -days 400 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >"$tmp/tls/openssl.sortie" 2>&1; then
    cat "$tmp/tls/openssl.sortie" >&2
    exit 1
  fi
  empreinte="$(openssl x509 -in "$certificat" -noout -fingerprint -sha256 | sed 's/.*=//')"
fi

# --- nginx
mkdir -p "$tmp/nginx/www" "$tmp/nginx/temp"
fichier_banc "$tmp/nginx/www/bench.htm" "$taille_fichier"
port_nginx="$(port_libre compare.sh)"
if [ "$avec_tls" = 1 ]; then
  port_nginx_tls="$(port_libre compare.sh)"
  while [ "$port_nginx_tls" = "$port_nginx" ]; do port_nginx_tls="$(port_libre compare.sh)"; done
  serveur_tls="server {
    listen 127.0.0.1:$port_nginx_tls ssl backlog=4096;
    ssl_certificate $certificat;
    ssl_certificate_key $cle;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_tickets on;
    root $tmp/nginx/www;
  }"
fi
utilisateur=""
[ "$(id -u)" -eq 0 ] && utilisateur="user $(id -un) $(id -gn);"
connexions_nginx=$((tenues + concurrence * 2 + demi_crue + 1000))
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
  $serveur_tls
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >"$tmp/nginx.sortie" 2>&1 &
pid_nginx=$!
sonde="$(attend_serveur "$port_nginx" "$pid_nginx" --until-close)"
longueur_nginx="$(valeur bytes_max "$sonde")"
travailleur_nginx="$(pgrep -P "$pid_nginx" | head -1)"
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port_nginx, one worker (pid $travailleur_nginx)," \
     "answer $longueur_nginx bytes"
if [ "$avec_tls" = 1 ]; then
  longueur_nginx_tls="$(valeur bytes_max "$(attend_serveur "$port_nginx_tls" "$pid_nginx" --tls --tls13 \
                                               --until-close)")"
  echo "nginx TLS on 127.0.0.1:$port_nginx_tls, answer $longueur_nginx_tls bytes"
fi

# --- nu
mkdir -p "$tmp/nu"
cp "$tmp/nginx/www/bench.htm" "$tmp/nu/"
port_nu="$(port_libre compare.sh)"
"$nu" --port "$port_nu" --dir "$tmp/nu" >"$tmp/nu.sortie" 2>&1 &
pid_nu=$!
longueur_nu=$((entete_torvane + taille_fichier))
attend_serveur "$port_nu" "$pid_nu" --expect "$longueur_nu" >/dev/null
echo "nu on 127.0.0.1:$port_nu (pid $pid_nu), answer $longueur_nu bytes"

# --- Torvane
dossier_torvane="$tmp/torvane"
mkdir -p "$dossier_torvane"
cp "$construction/torvane" "$dossier_torvane/"
for d in "$racine"/data/*; do
  cp -r "$construction/$(basename "$d")" "$dossier_torvane/"
done
fichier_banc "$dossier_torvane/bench.htm" "$taille_fichier"
port_torvane="$(port_libre compare.sh)"
mkdir -p "$dossier_torvane/actions"
printf '#!/bin/sh\necho lancement >> lignes_banc.txt\n' >"$dossier_torvane/actions/banc.bat"
chmod +x "$dossier_torvane/actions/banc.bat"
printf '[WEB]\r\nport_ecoute=%s\r\nformule secrete=%s\r\n' "$port_torvane" "$formule" >"$dossier_torvane/torvane.ini"
if [ "$avec_tls" = 1 ]; then
  port_torvane_tls="$(port_libre compare.sh)"
  while [ "$port_torvane_tls" = "$port_torvane" ]; do port_torvane_tls="$(port_libre compare.sh)"; done
  printf 'port_tls=%s\r\n' "$port_torvane_tls" >>"$dossier_torvane/torvane.ini"
  cp "$certificat" "$dossier_torvane/torvane.crt"
  cp "$cle" "$dossier_torvane/torvane.key"
fi
mois="$(date +%Y-%m)"
journal_torvane="$dossier_torvane/journal_$mois.htm"
longueur_torvane=$((entete_torvane + taille_fichier))

demarre_torvane() {  # demarre_torvane [FDS]: a fresh Torvane, answering and warmed up; FDS its descriptor limit
  arrete "$pid_torvane"
  (cd "$dossier_torvane" && ulimit -n "${1:-$limite}" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./torvane) \
    >>"$tmp/torvane.sortie" 2>&1 &
  pid_torvane=$!
  attend_serveur "$port_torvane" "$pid_torvane" --expect "$longueur_torvane" >/dev/null
  lance_charge "$port_torvane" "$longueur_torvane" --requests "$rechauffe" >/dev/null
}
demarre_torvane
echo "torvane on 127.0.0.1:$port_torvane (pid $pid_torvane), answer $longueur_torvane bytes"
if [ "$avec_tls" = 1 ]; then
  attend_serveur "$port_torvane_tls" "$pid_torvane" --tls --tls13 --until-close --expect "$longueur_torvane" >/dev/null
  if ! grep -aqF "empreinte du certificat (SHA-256) : $empreinte" "$tmp/torvane.sortie"; then
    echo "compare.sh: Torvane does not say the fingerprint of the run's certificate ($empreinte)" >&2
    exit 1
  fi
  echo "torvane TLS on 127.0.0.1:$port_torvane_tls, answer $longueur_torvane bytes;" \
       "certificate ECDSA P-256, SHA-256 $empreinte"
fi

# The command page: one probe answer of Torvane, whose body nginx serves as a file of the same size.
"$route" --port "$port_torvane" --fetch /domotique.htm --out "$tmp/page_torvane" --stop-at $'</html>\r\n' \
  --duration-limit 5 >/dev/null
# Its header (the status line and any header lines, to the empty line) is left out of nginx's file.
entete_page="$(LC_ALL=C awk 'BEGIN { RS = "\r\n"; n = 0 } { n += length($0) + 2; if ($0 == "") { print n; exit } }' \
                 "$tmp/page_torvane")"
if ! head -c 18 "$tmp/page_torvane" | cmp -s - <(printf 'HTTP/1.0 200 OK \r\n') || [ -z "$entete_page" ] \
   || ! grep -aq '<!--clef-->[0-9]\{6\}' "$tmp/page_torvane"; then
  echo "compare.sh: Torvane's command page has no status line or no code" >&2
  exit 1
fi
longueur_page_torvane="$(wc -c <"$tmp/page_torvane")"
tail -c +$((entete_page + 1)) "$tmp/page_torvane" >"$tmp/nginx/www/domotique.htm"
longueur_page_nginx="$(valeur bytes_max "$(attend_serveur "$port_nginx" "$pid_nginx" --path /domotique.htm \
                                             --until-close)")"
echo "command page: torvane $longueur_page_torvane bytes, nginx $longueur_page_nginx bytes" \
     "(a file of $((longueur_page_torvane - entete_page)) bytes)"

# --- webhook: one hook "banc" whose command is the road's script, run in webhook's own folder
if [ "$avec_webhook" = 1 ]; then
  mkdir -p "$tmp/webhook"
  port_webhook="$(port_libre compare.sh)"  # the other servers listen already, so their ports are not free
  cat >"$tmp/webhook/hooks.json" <<EOF
[
  {
    "id": "banc",
    "execute-command": "$dossier_torvane/actions/banc.bat",
    "command-working-directory": "$tmp/webhook",
    "response-message": "lancement pris en compte\\n",
    "http-methods": ["POST"]
  }
]
EOF
  webhook -hooks "$tmp/webhook/hooks.json" -ip 127.0.0.1 -port "$port_webhook" >"$tmp/webhook.sortie" 2>&1 &
  pid_webhook=$!
  for _ in $(seq 100); do  # until it listens, bounded to 10 s
    [ -n "$(ss -Hltn "( sport = :$port_webhook )")" ] && break
    kill -0 "$pid_webhook" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$(ss -Hltn "( sport = :$port_webhook )")" ]; then
    echo "compare.sh: webhook does not listen on port $port_webhook; its output:" >&2
    tail -5 "$tmp/webhook.sortie" >&2
    exit 1
  fi
  echo "webhook $(webhook -version | sed 's/.* //') on 127.0.0.1:$port_webhook (pid $pid_webhook)," \
       "hook /hooks/banc running the road's script"
fi

# The journal page of a month of $lignes_journal entries; nginx serves the journal file itself.
ecrit_journal "$tmp/journal_banc.htm" "$lignes_journal"
cp "$tmp/journal_banc.htm" "$tmp/nginx/www/journal.htm"
cp "$tmp/journal_banc.htm" "$journal_torvane"
"$route" --port "$port_torvane" --fetch /journal.htm --out "$tmp/journal_torvane" --duration-limit 30 >/dev/null
entrees="$(grep -ao '<br>' "$tmp/journal_torvane" | wc -l)"
# A month past the page's limit shows its last entries after a line that counts the
# earlier ones (and ends with a <br> of its own).
anciennes="$(LC_ALL=C grep -ao '[0-9]* entr.es\? plus anciennes\? de ce mois' "$tmp/journal_torvane" | head -1 | cut -d' ' -f1 \
              || true)"
montrees=$((entrees - 1))
[ -n "$anciennes" ] && montrees=$((entrees - 2))
if [ "$((montrees + ${anciennes:-0}))" -ne "$lignes_journal" ]; then
  echo "compare.sh: Torvane's journal page shows $montrees of $lignes_journal entries and counts ${anciennes:-0} earlier" >&2
  exit 1
fi
longueur_journal_torvane="$(wc -c <"$tmp/journal_torvane")"
longueur_journal_nginx="$(valeur bytes_max "$(attend_serveur "$port_nginx" "$pid_nginx" --path /journal.htm \
                                                --until-close)")"
echo "journal page of $lignes_journal entries ($(wc -c <"$tmp/journal_banc.htm") bytes):" \
     "torvane $longueur_journal_torvane bytes, nginx $longueur_journal_nginx bytes"
echo "each run: $requetes requests, concurrency $concurrence, client threads $fils, sources $sources;" \
     "held runs: $tenues held connections"
echo "in the first $tours_nouveaux rounds: command page runs of $requetes_page requests, $routes roads," \
     "journal page runs of $requetes_journal sequential requests"
if [ "$avec_webhook" = 1 ]; then
  echo "  and webhook runs of $routes_webhook serial hook roads, then $routes_concurrentes roads from" \
       "$clients_route clients at once against Torvane and against webhook"
fi
if [ "$tours_tls" -gt 0 ]; then
  echo "in the first $tours_tls rounds: TLS 1.3 runs of $requetes_tls requests at concurrency $concurrence," \
       "new handshakes, then resumed sessions"
fi
echo

declare -a n_debit n_p99 t_debit t_p99 nt_debit nt_p99 tt_debit tt_p99 tt_octets u_debit u_p99 ut_debit
declare -a np_debit np_p99 tp_debit tp_p99 r_debit r_p99 nj_ms tj_ms nf_ms tf_ms npf_ms tpf_ms
declare -a ns_debit ns_p99 ts_debit ts_p99 nr_debit nr_p99 tr_debit tr_p99
erreurs_totales=0

montre() {  # montre ROUND NAME LINE
  local l="$3" extra=""
  erreurs_totales=$((erreurs_totales + $(valeur errors "$l") + $(valeur hold_errors "$l")))
  if [ "$(valeur hold "$l")" != 0 ]; then
    extra=" held=$(valeur held "$l") still_open=$(valeur held_end "$l") hold_s=$(valeur hold_s "$l")"
    [ -n "$(valeur rss_per_held_b "$l")" ] && extra+=" rss_per_held=$(valeur rss_per_held_b "$l") B"
  fi
  if [ -n "$(valeur tls "$l")" ]; then  # inside TLS an answer without close_notify counts as an error
    erreurs_totales=$((erreurs_totales + $(valeur tls_unclean "$l")))
    extra+=" resumed=$(valeur resumed "$l") no_close_notify=$(valeur tls_unclean "$l")"
  fi
  printf 'round %s %-18s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  errors %s%s\n' \
    "$1" "$2" "$(valeur rps "$l")" "$(valeur p50_ms "$l")" "$(valeur p99_ms "$l")" "$(valeur max_ms "$l")" \
    "$(valeur errors "$l")" "$extra"
}

compte_ok() {  # the text journals' "OK" entries of the road's command
  cat "$dossier_torvane"/journal_*.txt 2>/dev/null | grep -ac ' OK  pour  commande : banc\.bat' || true
}
compte_lancements() {  # the lines that the road's command appended
  if [ -f "$dossier_torvane/actions/lignes_banc.txt" ]; then wc -l <"$dossier_torvane/actions/lignes_banc.txt"; else echo 0; fi
}
compte_webhook() {  # the lines that webhook's launches of the same command appended
  if [ -f "$tmp/webhook/lignes_banc.txt" ]; then wc -l <"$tmp/webhook/lignes_banc.txt"; else echo 0; fi
}

horloge() { date +%s.%N; }

# attend_comptes OK START COUNT...: awaits until each COUNT command's value minus its START (the
# counts before the run, in the same order) reaches OK, at most 60 s or 5 s without any count growing; sets
# deltas (the counts' growths, space-separated) and fin_comptes (the clock when they reached OK, or empty).
attend_comptes() {
  local ok="$1" debuts="$2" cmd i atteints dernier="" actuel t_debut t_croit t
  shift 2
  fin_comptes=""
  t_debut="$(horloge)"; t_croit="$t_debut"
  while :; do
    deltas=""; atteints=1; i=1
    for cmd in "$@"; do
      actuel=$(($("$cmd") - $(cut -d' ' -f"$i" <<<"$debuts")))
      deltas+="${deltas:+ }$actuel"
      [ "$actuel" -ge "$ok" ] || atteints=0
      i=$((i + 1))
    done
    [ "$atteints" = 1 ] && { fin_comptes="$(horloge)"; return 0; }
    t="$(horloge)"
    [ "$deltas" != "$dernier" ] && { dernier="$deltas"; t_croit="$t"; }
    awk -v t="$t" -v d="$t_debut" -v c="$t_croit" 'BEGIN { exit !(t - d >= 60 || t - c >= 5) }' && return 0
    sleep 0.05
  done
}

lance_route() {  # lance_route PORT ROADS OPTIONS...: one road run of bench/route; prints its key=value line
  local port="$1" n="$2"
  shift 2
  "$route" --port "$port" --roads "$n" --formula "$formule" --command banc.bat --duration-limit 120 "$@" | head -1
}

# route_torvane ROUND NAME ROADS OPTIONS...: one road run against Torvane, its launches and journal entries
# checked against its confirmations; sets route_debit, route_p99, route_lance (roads a second, launches included)
# and route_ecarts (0, 1 or 2 counts that differ from the confirmations).
route_torvane() {
  local tour="$1" nom="$2" n="$3" debuts l ok t0 d_ok d_lances
  shift 3
  debuts="$(compte_ok) $(compte_lancements)"
  t0="$(horloge)"
  l="$(lance_route "$port_torvane" "$n" --page-bytes "$longueur_page_torvane" "$@")"
  ok="$(valeur ok "$l")"
  attend_comptes "$ok" "$debuts" compte_ok compte_lancements  # the last launches may still be on their way
  d_ok="${deltas%% *}"; d_lances="${deltas##* }"
  montre_route "$tour" "$nom" "$l" "$t0" "$(printf 'journal OK %s, launches %s' "$d_ok" "$d_lances")"
  route_ecarts=$(((d_ok != ok) + (d_lances != ok)))
  erreurs_totales=$((erreurs_totales + (route_ecarts > 0)))
}

# route_webhook ROUND NAME ROADS OPTIONS...: one hook road run against webhook, its launches checked against its
# answers; sets route_debit, route_p99, route_lance and route_ecarts as route_torvane.
route_webhook() {
  local tour="$1" nom="$2" n="$3" debuts l ok t0
  shift 3
  debuts="$(compte_webhook)"
  t0="$(horloge)"
  l="$(lance_route "$port_webhook" "$n" --hook /hooks/banc "$@")"
  ok="$(valeur ok "$l")"
  attend_comptes "$ok" "$debuts" compte_webhook
  montre_route "$tour" "$nom" "$l" "$t0" "launches $deltas"
  route_ecarts=$((deltas != ok))
  erreurs_totales=$((erreurs_totales + route_ecarts))
}

montre_route() {  # montre_route ROUND NAME LINE START COUNTS: prints the run, sets route_debit, route_p99, route_lance
  local l="$3" ok
  ok="$(valeur ok "$l")"
  route_debit="$(valeur roads_per_s "$l")"; route_p99="$(valeur p99_ms "$l")"
  route_lance=0
  [ -n "$fin_comptes" ] && route_lance="$(awk -v n="$ok" -v a="$fin_comptes" -v b="$4" \
                                               'BEGIN { printf "%.1f", (a > b ? n / (a - b) : 0) }')"
  erreurs_totales=$((erreurs_totales + $(valeur errors "$l")))
  printf 'round %s %-18s %8.0f roads/s  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  errors %s' "$1" "$2" \
    "$route_debit" "$(valeur p50_ms "$l")" "$route_p99" "$(valeur max_ms "$l")" "$(valeur errors "$l")"
  printf '  confirmed %s, %s; launched %.0f roads/s\n' "$ok" "$5" "$route_lance"
}
ecarts_route=0; ecarts_webhook=0; ecarts_concurrentes=0
declare -a r_lance w_debit w_p99 w_lance rc_debit rc_p99 rc_lance wc_debit wc_p99 wc_lance

# The later rows of one round: command page, road, journal page; Torvane afresh before each of its runs.
rangs_suivants() {
  local r="$1" l
  l="$(lance_charge "$port_nginx" "$longueur_page_nginx" --path /domotique.htm --requests "$requetes_page")"
  montre "$r" "nginx page" "$l"; np_debit+=("$(valeur rps "$l")"); np_p99+=("$(valeur p99_ms "$l")")
  demarre_torvane
  l="$(lance_charge "$port_torvane" "$longueur_page_torvane" --path /domotique.htm --requests "$requetes_page")"
  montre "$r" "torvane page" "$l"; tp_debit+=("$(valeur rps "$l")"); tp_p99+=("$(valeur p99_ms "$l")")
  if [ "$routes" -gt 0 ]; then
    demarre_torvane
    route_torvane "$r" "torvane road" "$routes" --sources "$sources"
    r_debit+=("$route_debit"); r_p99+=("$route_p99"); r_lance+=("$route_lance")
    ecarts_route=$((ecarts_route + route_ecarts))
  fi
  if [ "$routes_webhook" -gt 0 ]; then
    route_webhook "$r" "webhook road" "$routes_webhook" --sources "$sources"
    w_debit+=("$route_debit"); w_p99+=("$route_p99"); w_lance+=("$route_lance")
    ecarts_webhook=$((ecarts_webhook + route_ecarts))
  fi
  if [ "$routes_concurrentes" -gt 0 ]; then
    demarre_torvane
    route_torvane "$r" "torvane road k=$clients_route" "$routes_concurrentes" --clients "$clients_route"
    rc_debit+=("$route_debit"); rc_p99+=("$route_p99"); rc_lance+=("$route_lance")
    ecarts_concurrentes=$((ecarts_concurrentes + route_ecarts))
    route_webhook "$r" "webhook road k=$clients_route" "$routes_concurrentes" --clients "$clients_route"
    wc_debit+=("$route_debit"); wc_p99+=("$route_p99"); wc_lance+=("$route_lance")
    ecarts_concurrentes=$((ecarts_concurrentes + route_ecarts))
  fi
  demarre_torvane
  cp "$tmp/journal_banc.htm" "$journal_torvane"  # the roads added their entries
  l="$(lance_charge "$port_nginx" "$longueur_journal_nginx" --path /journal.htm --until-close \
         --requests "$requetes_journal" --concurrency 1 --threads 1)"
  montre "$r" "nginx journal" "$l"; nj_ms+=("$(valeur p50_ms "$l")")
  l="$(lance_charge "$port_torvane" "$longueur_journal_torvane" --path /journal.htm --until-close \
         --requests "$requetes_journal" --concurrency 1 --threads 1)"
  montre "$r" "torvane journal" "$l"; tj_ms+=("$(valeur p50_ms "$l")")
  # Time to the last byte for a client that reads until the end of the body, one request at a time.
  demarre_torvane
  for cible in fichier page; do
    local chemin=/bench.htm ln="$longueur_nginx" lt="$longueur_torvane"
    [ "$cible" = page ] && { chemin=/domotique.htm; ln="$longueur_page_nginx"; lt="$longueur_page_torvane"; }
    l="$(lance_charge "$port_nginx" "$ln" --path "$chemin" --until-close --requests "$requetes_fin" \
           --concurrency 1 --threads 1)"
    montre "$r" "nginx end $cible" "$l"
    if [ "$cible" = page ]; then npf_ms+=("$(valeur p50_ms "$l")"); else nf_ms+=("$(valeur p50_ms "$l")"); fi
    l="$(lance_charge "$port_torvane" "$lt" --path "$chemin" --until-close --requests "$requetes_fin" \
           --concurrency 1 --threads 1)"
    montre "$r" "torvane end $cible" "$l"
    if [ "$cible" = page ]; then tpf_ms+=("$(valeur p50_ms "$l")"); else tf_ms+=("$(valeur p50_ms "$l")"); fi
  done
}

# The TLS rows of one round: the file over TLS 1.3, a full handshake per request, then each client thread
# resuming its last session; Torvane afresh before each of its runs and warmed up over TLS, its error log
# watched (an answer read to its close_notify leaves nothing in it).
tls_pleines=0        # full handshakes in the resumed runs: each client thread's first ones
tls_journal_octets=0
rangs_tls() {
  local r="$1" mode nom l avant apres journal_erreurs="$dossier_torvane/${mois}_erreur.txt"
  for mode in --tls --tls-resume; do
    nom="tls new"
    [ "$mode" = --tls-resume ] && nom="tls resume"
    l="$(lance_charge "$port_nginx_tls" "$longueur_nginx_tls" "$mode" --tls13 --until-close --requests "$requetes_tls")"
    montre "$r" "nginx $nom" "$l"
    if [ "$mode" = --tls ]; then
      ns_debit+=("$(valeur rps "$l")"); ns_p99+=("$(valeur p99_ms "$l")")
    else
      nr_debit+=("$(valeur rps "$l")"); nr_p99+=("$(valeur p99_ms "$l")")
      tls_pleines=$((tls_pleines + $(valeur ok "$l") - $(valeur resumed "$l")))
    fi
    demarre_torvane
    lance_charge "$port_torvane_tls" "$longueur_torvane" "$mode" --tls13 --until-close \
      --requests "$rechauffe_tls" >/dev/null
    avant="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
    l="$(lance_charge "$port_torvane_tls" "$longueur_torvane" "$mode" --tls13 --until-close \
           --requests "$requetes_tls")"
    apres="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
    tls_journal_octets=$((tls_journal_octets + apres - avant))
    montre "$r" "torvane $nom" "$l"
    if [ "$mode" = --tls ]; then
      ts_debit+=("$(valeur rps "$l")"); ts_p99+=("$(valeur p99_ms "$l")")
    else
      tr_debit+=("$(valeur rps "$l")"); tr_p99+=("$(valeur p99_ms "$l")")
      tls_pleines=$((tls_pleines + $(valeur ok "$l") - $(valeur resumed "$l")))
    fi
  done
}

dernier_tour=$((tours > tours_nouveaux ? tours : tours_nouveaux))
dernier_tour=$((tours_tls > dernier_tour ? tours_tls : dernier_tour))
for r in $(seq "$dernier_tour"); do
  if [ "$r" -gt "$tours" ]; then
    if [ "$r" -le "$tours_nouveaux" ]; then rangs_suivants "$r"; fi
    if [ "$r" -le "$tours_tls" ]; then rangs_tls "$r"; fi
    continue
  fi
  l="$(lance_charge "$port_nginx" "$longueur_nginx" --requests "$requetes")"
  montre "$r" "nginx" "$l"; n_debit+=("$(valeur rps "$l")"); n_p99+=("$(valeur p99_ms "$l")")

  l="$(lance_charge "$port_nu" "$longueur_nu" --requests "$requetes")"
  montre "$r" "nu" "$l"; u_debit+=("$(valeur rps "$l")"); u_p99+=("$(valeur p99_ms "$l")")

  demarre_torvane
  l="$(lance_charge "$port_torvane" "$longueur_torvane" --requests "$requetes")"
  montre "$r" "torvane" "$l"; t_debit+=("$(valeur rps "$l")"); t_p99+=("$(valeur p99_ms "$l")")

  l="$(lance_charge "$port_nginx" "$longueur_nginx" --requests "$requetes" --hold "$tenues" --hold-idle \
         --watch-pid "$travailleur_nginx")"
  montre "$r" "nginx held" "$l"; nt_debit+=("$(valeur rps "$l")"); nt_p99+=("$(valeur p99_ms "$l")")

  l="$(lance_charge "$port_nu" "$longueur_nu" --requests "$requetes" --hold "$tenues" --watch-pid "$pid_nu")"
  montre "$r" "nu held" "$l"; ut_debit+=("$(valeur rps "$l")")

  demarre_torvane
  l="$(lance_charge "$port_torvane" "$longueur_torvane" --requests "$requetes" --hold "$tenues" \
         --watch-pid "$pid_torvane")"
  montre "$r" "torvane held" "$l"; tt_debit+=("$(valeur rps "$l")"); tt_p99+=("$(valeur p99_ms "$l")")
  tt_octets+=("$(valeur rss_per_held_b "$l")")
  if [ "$(valeur held_end "$l")" != "$tenues" ]; then
    echo "  warning: only $(valeur held_end "$l") of $tenues held connections lasted to the end of the run"
  fi
  if [ "$r" -le "$tours_nouveaux" ]; then rangs_suivants "$r"; fi
  if [ "$r" -le "$tours_tls" ]; then rangs_tls "$r"; fi
done

# The sustained runs: one Torvane serves the file for a long while; nothing may grow with the requests served,
# neither the time a request takes nor the error log (every request succeeds). Each run's tenths last about a
# second, which the machine's noise alone moves by a tenth or more: the ratio is the median of several runs'.
s_premier=0; s_dernier=0; s_ratio=nan; s_erreurs_octets=0
s_premiers=(); s_derniers=(); s_ratios=()
if [ "$requetes_soutenues" -gt 0 ]; then
  for ((p = 1; p <= passes_soutenues; p++)); do
    demarre_torvane
    journal_erreurs="$dossier_torvane/${mois}_erreur.txt"
    avant="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
    l="$(lance_charge "$port_torvane" "$longueur_torvane" --requests "$requetes_soutenues" --duration-limit 600 \
           --watch-pid "$pid_torvane" --cpu-tenths)"
    montre "s$p" "torvane sustained" "$l"
    apres="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
    s_premiers+=("$(valeur rps_first_tenth "$l")"); s_derniers+=("$(valeur rps_last_tenth "$l")")
    s_ratios+=("$(ratio "${s_derniers[-1]}" "${s_premiers[-1]}")")
    echo "  sustained run $p: first tenth ${s_premiers[-1]} req/s, last tenth ${s_derniers[-1]} req/s," \
         "last/first ${s_ratios[-1]}, error log +$((apres - avant)) bytes"
    echo "    tenths, req/s: $(valeur rps_tenths "$l")"
    echo "    tenths, Torvane's processor time per answer (us): $(valeur cpu_us_tenths "$l")"
    s_erreurs_octets=$((s_erreurs_octets + apres - avant))
  done
  s_premier="$(mediane "${s_premiers[@]}")"; s_dernier="$(mediane "${s_derniers[@]}")"
  s_ratio="$(mediane "${s_ratios[@]}")"
fi

# The flood row: C clients connect and close at once, sending nothing, as fast as they can, for S s, first
# against nginx, then against a fresh Torvane, while one probe client from 127.0.0.1 fetches the file every
# 100 ms. A connect counts once the kernel completed it (the server's listening socket took it); a probe
# fails when its answer is not whole and right within 5 s. Torvane's error log is watched through the flood.
c_nginx=""; c_torvane=""; c_erreurs_octets=0
lance_crue() {  # lance_crue PORT EXPECT: one flood; prints its key=value line
  "$crue" --port "$1" --expect "$2" --seconds "$secondes_crue" --clients "$concurrence" --threads 2 \
    --sources 64 --interval 100 | head -1
}
debordements_tw() {  # the machine's count of closed sockets that found the TIME-WAIT table full
  awk '/^TcpExt:/ { if (!n) { for (i = 2; i <= NF; i++) if ($i == "TCPTimeWaitOverflow") n = i }
                    else { print $n + 0; exit } }' /proc/net/netstat 2>/dev/null || echo 0
}
montre_crue() {  # montre_crue NAME LINE TIME-WAIT-OVERFLOWS
  local l="$2"
  erreurs_totales=$((erreurs_totales + $(valeur probe_failed "$l")))
  printf 'flood %-13s %8.0f conn/s (connect errors %s)  probe p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  failed %s of %s; time-wait overflows %s\n' \
    "$1" "$(valeur cps "$l")" "$(valeur connect_errors "$l")" "$(valeur probe_p50_ms "$l")" \
    "$(valeur probe_p99_ms "$l")" "$(valeur probe_max_ms "$l")" "$(valeur probe_failed "$l")" "$(valeur probes "$l")" "$3"
}
if [ "$secondes_crue" -gt 0 ]; then
  tw="$(debordements_tw)"
  c_nginx="$(lance_crue "$port_nginx" "$longueur_nginx")"
  montre_crue nginx "$c_nginx" $(($(debordements_tw) - tw))
  demarre_torvane
  journal_erreurs="$dossier_torvane/${mois}_erreur.txt"
  avant="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  tw="$(debordements_tw)"
  c_torvane="$(lance_crue "$port_torvane" "$longueur_torvane")"
  tw=$(($(debordements_tw) - tw))
  sleep 1  # the last closes of the flood reach the server
  apres="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  c_erreurs_octets=$((apres - avant))
  montre_crue torvane "$c_torvane" "$tw"
  echo "  torvane error log grew by $c_erreurs_octets bytes during the flood"
  if [ "$c_erreurs_octets" -gt 0 ]; then  # its first new lines
    tail -c +$((avant + 1)) "$journal_erreurs" | head -c "$c_erreurs_octets" | head -5 | sed 's/^/    /' || true
  fi
fi
# The handshake flood row: 3 client threads keep N full TLS handshakes in flight against the TLS port (each
# handshake then closed with close_notify), for 10 s against nginx, then a fresh Torvane, while a plain probe
# and a TLS probe each fetch the file every 100 ms. The half-sent request row: N clients send the first line of
# a request only and wait, and connect again once the server ends the connection, for 10 s against nginx, then
# a fresh Torvane whose descriptor limit is --half-sent-fds, while the plain probe fetches the file.
p_nginx=""; p_torvane=""; d_nginx=""; d_torvane=""; p_erreurs_octets=0; d_erreurs_octets=0
montre_flot() {  # montre_flot NAME LINE: one line of a handshake or half-sent flood
  local l="$2" extra=""
  local echecs_tls
  echecs_tls="$(valeur tls_probe_failed "$l")"
  erreurs_totales=$((erreurs_totales + $(valeur probe_failed "$l") + ${echecs_tls:-0}))
  [ -n "$(valeur tls_probe_p50_ms "$l")" ] && extra="$(printf '  tls probe p50 %6.2f ms  p99 %6.2f ms  failed %s of %s' \
    "$(valeur tls_probe_p50_ms "$l")" "$(valeur tls_probe_p99_ms "$l")" "$(valeur tls_probe_failed "$l")" \
    "$(valeur tls_probes "$l")")"
  printf '%-22s %7.0f done/s  probe p50 %6.2f ms  p99 %6.2f ms  failed %s of %s%s\n' "$1" \
    "$(valeur done_per_s "$l")" "$(valeur probe_p50_ms "$l")" "$(valeur probe_p99_ms "$l")" \
    "$(valeur probe_failed "$l")" "$(valeur probes "$l")" "$extra"
}
if [ "$poignees_crue" -gt 0 ]; then
  p_nginx="$("$crue" --port "$port_nginx" --tls-port "$port_nginx_tls" --expect "$longueur_nginx" --flood tls \
               --seconds 10 --clients "$poignees_crue" --threads 3 --sources 64 --interval 100 | head -1)"
  montre_flot "tls flood nginx" "$p_nginx"
  demarre_torvane
  journal_erreurs="$dossier_torvane/${mois}_erreur.txt"
  avant="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  p_torvane="$("$crue" --port "$port_torvane" --tls-port "$port_torvane_tls" --expect "$longueur_torvane" \
                 --flood tls --seconds 10 --clients "$poignees_crue" --threads 3 --sources 64 --interval 100 | head -1)"
  sleep 1
  apres="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  p_erreurs_octets=$((apres - avant))
  montre_flot "tls flood torvane" "$p_torvane"
  echo "  torvane error log grew by $p_erreurs_octets bytes during the handshake flood"
fi
if [ "$demi_crue" -gt 0 ]; then
  d_nginx="$("$crue" --port "$port_nginx" --expect "$longueur_nginx" --flood half --seconds 10 \
               --clients "$demi_crue" --threads 2 --sources 64 --interval 100 | head -1)"
  montre_flot "half-sent nginx" "$d_nginx"
  demarre_torvane "$descripteurs_demi"
  journal_erreurs="$dossier_torvane/${mois}_erreur.txt"
  avant="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  d_torvane="$("$crue" --port "$port_torvane" --expect "$longueur_torvane" --flood half --seconds 10 \
                 --clients "$demi_crue" --threads 2 --sources 64 --interval 100 | head -1)"
  sleep 1
  apres="$(stat -c %s "$journal_erreurs" 2>/dev/null || echo 0)"
  d_erreurs_octets=$((apres - avant))
  montre_flot "half-sent torvane" "$d_torvane"
  echo "  torvane ($descripteurs_demi descriptors) error log grew by $d_erreurs_octets bytes during the half-sent requests"
fi
r_poignees_claire="$(ratio "$(valeur probe_p99_ms "$p_torvane")" "$(valeur probe_p99_ms "$p_nginx")")"
r_poignees_tls="$(ratio "$(valeur tls_probe_p99_ms "$p_torvane")" "$(valeur tls_probe_p99_ms "$p_nginx")")"
r_demi="$(ratio "$(valeur probe_p99_ms "$d_torvane")" "$(valeur probe_p99_ms "$d_nginx")")"

c_cps_n="$(valeur cps "$c_nginx")"; c_cps_t="$(valeur cps "$c_torvane")"
c_p50_n="$(valeur probe_p50_ms "$c_nginx")"; c_p50_t="$(valeur probe_p50_ms "$c_torvane")"
c_p99_n="$(valeur probe_p99_ms "$c_nginx")"; c_p99_t="$(valeur probe_p99_ms "$c_torvane")"
c_max_n="$(valeur probe_max_ms "$c_nginx")"; c_max_t="$(valeur probe_max_ms "$c_torvane")"
c_rate_n="$(valeur probe_failed "$c_nginx")"; c_rate_t="$(valeur probe_failed "$c_torvane")"

mn="$(mediane "${n_debit[@]}")"; mt="$(mediane "${t_debit[@]}")"
mnt="$(mediane "${nt_debit[@]}")"; mtt="$(mediane "${tt_debit[@]}")"
pn="$(mediane "${n_p99[@]}")"; pt="$(mediane "${t_p99[@]}")"
pnt="$(mediane "${nt_p99[@]}")"; ptt="$(mediane "${tt_p99[@]}")"
octets="$(mediane "${tt_octets[@]}")"
r_c50="$(ratio "$mt" "$mn")"; r_tenue="$(ratio "$mtt" "$mt")"; r_tenue_nginx="$(ratio "$mnt" "$mn")"
mnp="$(mediane "${np_debit[@]}")"; mtp="$(mediane "${tp_debit[@]}")"
pnp="$(mediane "${np_p99[@]}")"; ptp="$(mediane "${tp_p99[@]}")"
mr="$(mediane "${r_debit[@]}")"; pr="$(mediane "${r_p99[@]}")"; mrl="$(mediane "${r_lance[@]}")"
mw="$(mediane "${w_debit[@]}")"; pw="$(mediane "${w_p99[@]}")"; mwl="$(mediane "${w_lance[@]}")"
mrc="$(mediane "${rc_debit[@]}")"; prc="$(mediane "${rc_p99[@]}")"; mrcl="$(mediane "${rc_lance[@]}")"
mwc="$(mediane "${wc_debit[@]}")"; pwc="$(mediane "${wc_p99[@]}")"; mwcl="$(mediane "${wc_lance[@]}")"
mnj="$(mediane "${nj_ms[@]}")"; mtj="$(mediane "${tj_ms[@]}")"
r_page="$(ratio "$mtp" "$mnp")"; r_journal="$(ratio "$mtj" "$mnj")"
r_webhook="$(ratio "$mr" "$mw")"; r_webhook_lance="$(ratio "$mrl" "$mwl")"
r_concurrentes="$(ratio "$mrc" "$mwc")"; r_concurrentes_lance="$(ratio "$mrcl" "$mwcl")"
mnf="$(mediane "${nf_ms[@]}")"; mtf="$(mediane "${tf_ms[@]}")"
mnpf="$(mediane "${npf_ms[@]}")"; mtpf="$(mediane "${tpf_ms[@]}")"
r_fin_fichier="$(ratio "$mtf" "$mnf")"; r_fin_page="$(ratio "$mtpf" "$mnpf")"
mu="$(mediane "${u_debit[@]}")"; pu="$(mediane "${u_p99[@]}")"; mut="$(mediane "${ut_debit[@]}")"
r_nu="$(ratio "$mt" "$mu")"
mns="$(mediane "${ns_debit[@]}")"; mts="$(mediane "${ts_debit[@]}")"
pns="$(mediane "${ns_p99[@]}")"; pts="$(mediane "${ts_p99[@]}")"
mnr="$(mediane "${nr_debit[@]}")"; mtr="$(mediane "${tr_debit[@]}")"
pnr="$(mediane "${nr_p99[@]}")"; ptr="$(mediane "${tr_p99[@]}")"
r_tls="$(ratio "$mts" "$mns")"; r_tls_reprise="$(ratio "$mtr" "$mnr")"
r_crue="$(ratio "${c_p99_t:-0}" "${c_p99_n:-0}")"

echo
echo "summary (medians of $tours rounds; the page, road and journal rows of $tours_nouveaux; the TLS rows of $tours_tls)"
printf '  c=%s:            nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms | torvane/nginx %s\n' \
  "$concurrence" "$mn" "$pn" "$mt" "$pt" "$r_c50"
printf '  c=%s bare epoll server: nu %8.0f req/s p99 %.2f ms | torvane/nu %s\n' "$concurrence" "$mu" "$pu" "$r_nu"
printf '  %s held:      nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms\n' \
  "$tenues" "$mnt" "$pnt" "$mtt" "$ptt"
printf '  rate held/not held: torvane %s (nginx %s); torvane memory per held connection %s bytes\n' \
  "$r_tenue" "$r_tenue_nginx" "$octets"
printf '  command page c=%s: nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms | torvane/nginx %s\n' \
  "$concurrence" "$mnp" "$pnp" "$mtp" "$ptp" "$r_page"
printf '  road of a command: torvane %.0f roads/s p99 %.2f ms (median of %s rounds); journal or launch mismatches %s\n' \
  "$mr" "$pr" "$tours_nouveaux" "$ecarts_route"
if [ "$routes_webhook" -gt 0 ]; then
  printf '  hook road, serial: webhook %.0f roads/s p99 %.2f ms | torvane/webhook %s (target >= 1.5);' \
    "$mw" "$pw" "$r_webhook"
  printf ' launched: torvane %.0f | webhook %.0f roads/s | torvane/webhook %s; webhook launch mismatches %s\n' \
    "$mrl" "$mwl" "$r_webhook_lance" "$ecarts_webhook"
fi
if [ "$routes_concurrentes" -gt 0 ]; then
  printf '  road, %s clients at once: torvane %.0f roads/s p99 %.2f ms | webhook %.0f roads/s p99 %.2f ms | torvane/webhook %s;' \
    "$clients_route" "$mrc" "$prc" "$mwc" "$pwc" "$r_concurrentes"
  printf ' launched: torvane %.0f | webhook %.0f roads/s | torvane/webhook %s; journal or launch mismatches %s\n' \
    "$mrcl" "$mwcl" "$r_concurrentes_lance" "$ecarts_concurrentes"
fi
printf '  journal page of %s entries, time to last byte (median): nginx %.2f ms | torvane %.2f ms | torvane/nginx %s\n' \
  "$lignes_journal" "$mnj" "$mtj" "$r_journal"
printf '  time to last byte, reading to the end (median): file nginx %.2f ms | torvane %.2f ms | torvane/nginx %s\n' \
  "$mnf" "$mtf" "$r_fin_fichier"
printf '                                                  command page nginx %.2f ms | torvane %.2f ms | torvane/nginx %s\n' \
  "$mnpf" "$mtpf" "$r_fin_page"
if [ "$requetes_soutenues" -gt 0 ]; then
  printf '  sustained, %s runs of %s requests (medians): first tenth %.0f req/s | last tenth %.0f req/s | last/first %s (runs: %s); error log grew by %s bytes\n' \
    "$passes_soutenues" "$requetes_soutenues" "$s_premier" "$s_dernier" "$s_ratio" "${s_ratios[*]}" "$s_erreurs_octets"
fi
if [ "$tours_tls" -gt 0 ]; then
  printf '  TLS 1.3 new handshakes c=%s: nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms | torvane/nginx %s\n' \
    "$concurrence" "$mns" "$pns" "$mts" "$pts" "$r_tls"
  printf '  TLS 1.3 resumed c=%s:        nginx %8.0f req/s p99 %.2f ms | torvane %8.0f req/s p99 %.2f ms | torvane/nginx %s\n' \
    "$concurrence" "$mnr" "$pnr" "$mtr" "$ptr" "$r_tls_reprise"
  printf '  TLS: %s full handshakes in the resumed runs (the client threads'"'"' first); torvane error log grew by %s bytes\n' \
    "$tls_pleines" "$tls_journal_octets"
fi
if [ "$secondes_crue" -gt 0 ]; then
  printf '  connect-and-close flood, %s clients, %s s: nginx %.0f conn/s, probe p50 %.2f p99 %.2f max %.2f ms, %s failed\n' \
    "$concurrence" "$secondes_crue" "$c_cps_n" "$c_p50_n" "$c_p99_n" "$c_max_n" "$c_rate_n"
  printf '                                         torvane %.0f conn/s, probe p50 %.2f p99 %.2f max %.2f ms, %s failed; probe p99 torvane/nginx %s; error log grew by %s bytes\n' \
    "$c_cps_t" "$c_p50_t" "$c_p99_t" "$c_max_t" "$c_rate_t" "$r_crue" "$c_erreurs_octets"
fi
if [ "$poignees_crue" -gt 0 ]; then
  for serveur in nginx torvane; do
    l="$p_nginx"; [ "$serveur" = torvane ] && l="$p_torvane"
    printf '  handshake flood, %s in flight: %-7s %5.0f handshakes/s, plain probe p50 %.2f p99 %.2f ms (%s failed), TLS probe p50 %.2f p99 %.2f ms (%s failed)\n' \
      "$poignees_crue" "$serveur" "$(valeur done_per_s "$l")" "$(valeur probe_p50_ms "$l")" "$(valeur probe_p99_ms "$l")" \
      "$(valeur probe_failed "$l")" "$(valeur tls_probe_p50_ms "$l")" "$(valeur tls_probe_p99_ms "$l")" \
      "$(valeur tls_probe_failed "$l")"
  done
  printf '                                   p99 torvane/nginx: plain probe %s, TLS probe %s; error log grew by %s bytes\n' \
    "$r_poignees_claire" "$r_poignees_tls" "$p_erreurs_octets"
fi
if [ "$demi_crue" -gt 0 ]; then
  for serveur in nginx torvane; do
    l="$d_nginx"; [ "$serveur" = torvane ] && l="$d_torvane"
    printf '  half-sent requests, %s clients: %-7s %5.0f ended/s, probe p50 %.2f p99 %.2f ms, %s of %s failed\n' \
      "$demi_crue" "$serveur" "$(valeur done_per_s "$l")" "$(valeur probe_p50_ms "$l")" "$(valeur probe_p99_ms "$l")" \
      "$(valeur probe_failed "$l")" "$(valeur probes "$l")"
  done
  printf '                                   probe p99 torvane (%s descriptors)/nginx %s; error log grew by %s bytes\n' \
    "$descripteurs_demi" "$r_demi" "$d_erreurs_octets"
fi
echo "summary nginx_rps=$mn torvane_rps=$mt ratio_c50=$r_c50 nginx_p99_ms=$pn torvane_p99_ms=$pt" \
     "nginx_hold_rps=$mnt torvane_hold_rps=$mtt nginx_hold_p99_ms=$pnt torvane_hold_p99_ms=$ptt" \
     "torvane_hold_ratio=$r_tenue nginx_hold_ratio=$r_tenue_nginx torvane_rss_per_held_b=$octets" \
     "nginx_page_rps=$mnp torvane_page_rps=$mtp ratio_page=$r_page nginx_page_p99_ms=$pnp torvane_page_p99_ms=$ptp" \
     "torvane_roads_per_s=$mr torvane_road_p99_ms=$pr road_mismatches=$ecarts_route" \
     "torvane_road_launched_per_s=$mrl webhook_roads_per_s=$mw webhook_road_p99_ms=$pw" \
     "webhook_road_launched_per_s=$mwl ratio_road_webhook=$r_webhook ratio_road_webhook_launched=$r_webhook_lance" \
     "webhook_road_mismatches=$ecarts_webhook road_clients=$clients_route" \
     "torvane_conc_roads_per_s=$mrc torvane_conc_road_p99_ms=$prc torvane_conc_road_launched_per_s=$mrcl" \
     "webhook_conc_roads_per_s=$mwc webhook_conc_road_p99_ms=$pwc webhook_conc_road_launched_per_s=$mwcl" \
     "ratio_conc_road_webhook=$r_concurrentes ratio_conc_road_webhook_launched=$r_concurrentes_lance" \
     "conc_road_mismatches=$ecarts_concurrentes" \
     "nginx_journal_ms=$mnj torvane_journal_ms=$mtj ratio_journal=$r_journal" \
     "nginx_end_file_ms=$mnf torvane_end_file_ms=$mtf ratio_end_file=$r_fin_fichier" \
     "nginx_end_page_ms=$mnpf torvane_end_page_ms=$mtpf ratio_end_page=$r_fin_page" \
     "nu_rps=$mu nu_p99_ms=$pu ratio_nu=$r_nu nu_hold_rps=$mut" \
     "sustained_runs=$passes_soutenues sustained_first_tenth_rps=$s_premier sustained_last_tenth_rps=$s_dernier" \
     "sustained_ratio=$s_ratio" \
     "sustained_error_log_bytes=$s_erreurs_octets" \
     "nginx_tls_rps=$mns torvane_tls_rps=$mts ratio_tls=$r_tls nginx_tls_p99_ms=$pns torvane_tls_p99_ms=$pts" \
     "nginx_tls_resume_rps=$mnr torvane_tls_resume_rps=$mtr ratio_tls_resume=$r_tls_reprise" \
     "nginx_tls_resume_p99_ms=$pnr torvane_tls_resume_p99_ms=$ptr tls_full_in_resumed=$tls_pleines" \
     "torvane_tls_error_log_bytes=$tls_journal_octets" \
     "nginx_flood_cps=${c_cps_n:-0} torvane_flood_cps=${c_cps_t:-0} nginx_flood_probe_p50_ms=${c_p50_n:-0}" \
     "torvane_flood_probe_p50_ms=${c_p50_t:-0} nginx_flood_probe_p99_ms=${c_p99_n:-0}" \
     "torvane_flood_probe_p99_ms=${c_p99_t:-0} ratio_flood_probe_p99=$r_crue" \
     "nginx_flood_probe_max_ms=${c_max_n:-0} torvane_flood_probe_max_ms=${c_max_t:-0}" \
     "nginx_flood_probe_failed=${c_rate_n:-0} torvane_flood_probe_failed=${c_rate_t:-0}" \
     "torvane_flood_error_log_bytes=$c_erreurs_octets" \
     "nginx_tls_flood_hs_per_s=$(valeur done_per_s "$p_nginx") torvane_tls_flood_hs_per_s=$(valeur done_per_s "$p_torvane")" \
     "nginx_tls_flood_plain_p50_ms=$(valeur probe_p50_ms "$p_nginx") nginx_tls_flood_plain_p99_ms=$(valeur probe_p99_ms "$p_nginx")" \
     "torvane_tls_flood_plain_p50_ms=$(valeur probe_p50_ms "$p_torvane") torvane_tls_flood_plain_p99_ms=$(valeur probe_p99_ms "$p_torvane")" \
     "nginx_tls_flood_tls_p50_ms=$(valeur tls_probe_p50_ms "$p_nginx") nginx_tls_flood_tls_p99_ms=$(valeur tls_probe_p99_ms "$p_nginx")" \
     "torvane_tls_flood_tls_p50_ms=$(valeur tls_probe_p50_ms "$p_torvane") torvane_tls_flood_tls_p99_ms=$(valeur tls_probe_p99_ms "$p_torvane")" \
     "ratio_tls_flood_plain_p99=$r_poignees_claire ratio_tls_flood_tls_p99=$r_poignees_tls torvane_tls_flood_error_log_bytes=$p_erreurs_octets" \
     "nginx_half_probe_p50_ms=$(valeur probe_p50_ms "$d_nginx") nginx_half_probe_p99_ms=$(valeur probe_p99_ms "$d_nginx")" \
     "nginx_half_probe_failed=$(valeur probe_failed "$d_nginx") torvane_half_probe_p50_ms=$(valeur probe_p50_ms "$d_torvane")" \
     "torvane_half_probe_p99_ms=$(valeur probe_p99_ms "$d_torvane") torvane_half_probe_failed=$(valeur probe_failed "$d_torvane")" \
     "ratio_half_probe_p99=$r_demi torvane_half_error_log_bytes=$d_erreurs_octets errors=$erreurs_totales"
