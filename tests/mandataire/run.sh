#!/usr/bin/env bash
# Torvane behind a real nginx with the site file of data/nginx/torvane.conf, on loopback:
# the password asked, the road of one command through the proxy over HTTP/2 and
# HTTP/1.1, and a wrong answer that pauses only the client that sent it, not another
# client of the same proxy.
# Usage: tests/mandataire/run.sh [build folder, default build]
set -euo pipefail
ici="$(cd "$(dirname "$0")" && pwd)"
racine="$(cd "$ici/../.." && pwd)"
. "$racine/tests/support/programme.sh"
build="$(dossier_build "${1:-}" "$racine")"
command -v nginx >/dev/null 2>&1 || { echo "mandataire: nginx is missing (scripts/prerequis.sh test installs it)" >&2; exit 1; }

tmp="$(mktemp -d)"
pid_nginx=""
pid_torvane=""
fin() {
  for p in $pid_nginx $pid_torvane; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
reussis=0
echecs=0
verifie() {  # verifie NAME COMMAND...: one check, counted
  local nom="$1"
  shift
  if "$@"; then
    echo "ok - $nom"
    reussis=$((reussis + 1))
  else
    echo "not ok - $nom"
    echecs=$((echecs + 1))
  fi
}
port_torvane="$(port_libre)"
port_nginx="$(port_libre)"

# Torvane from a copy of its program folder, trusting nginx's address.
dossier="$tmp/torvane"
dossier_programme "$build" "$dossier" favicon.ico
printf '#!/bin/sh\necho lance >> marque.txt\n' >"$dossier/actions/marque.bat"
chmod 755 "$dossier/actions/marque.bat"
printf '[WEB]\r\nport_ecoute=%s\r\nport_tls=0\r\nformule secrete=1+2+3\r\nproxys de confiance=127.0.0.1\r\n' \
  "$port_torvane" >"$dossier/torvane.ini"
(cd "$dossier" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./torvane) >"$tmp/torvane.sortie" 2>&1 &
pid_torvane=$!
for _ in $(seq 100); do grep -q '^dossier des commandes' "$tmp/torvane.sortie" && break; sleep 0.1; done

# nginx with the site file, its own certificate, a password file and temporary paths.
mkdir -p "$tmp/nginx/temp"
"$racine/scripts/certificat.sh" "$tmp/nginx" >/dev/null
printf 'marie:%s\n' "$(openssl passwd -apr1 'mot de passe')" >"$tmp/nginx/torvane.htpasswd"
sed -e "s|listen 443 ssl http2;|listen 127.0.0.1:$port_nginx ssl http2;|" \
    -e '/listen \[::\]:443/d' \
    -e "s|/etc/ssl/certs/torvane.crt|$tmp/nginx/torvane.crt|" \
    -e "s|/etc/ssl/private/torvane.key|$tmp/nginx/torvane.key|" \
    -e "s|/etc/nginx/torvane.htpasswd|$tmp/nginx/torvane.htpasswd|" \
    -e "s|127.0.0.1:8015|127.0.0.1:$port_torvane|g" \
    "$racine/data/nginx/torvane.conf" >"$tmp/nginx/site.conf"
utilisateur=""
[ "$(id -u)" -eq 0 ] && utilisateur="user $(id -un) $(id -gn);"
cat >"$tmp/nginx/nginx.conf" <<FIN
worker_processes 1;
daemon off;
$utilisateur
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/temp/body;
  proxy_temp_path $tmp/nginx/temp/proxy;
  fastcgi_temp_path $tmp/nginx/temp/fastcgi;
  uwsgi_temp_path $tmp/nginx/temp/uwsgi;
  scgi_temp_path $tmp/nginx/temp/scgi;
  include $tmp/nginx/site.conf;
}
FIN
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" >"$tmp/nginx.sortie" 2>&1 &
pid_nginx=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port_nginx") 2>/dev/null && break; sleep 0.1; done

base="https://127.0.0.1:$port_nginx"
demande() {  # demande SOURCE CURL-OPTIONS...: a request through nginx from 127.0.0.SOURCE
  local source="$1"
  shift
  curl -sS --max-time 10 --cacert "$tmp/nginx/torvane-ca.crt" --interface "127.0.0.$source" \
       -u 'marie:mot de passe' "$@"
}
# The answer to the code of a command page: digits 1 + 2 + 3.
reponse() {
  local code
  code="$(sed -n 's/.*<!--clef-->\([1-9]\{6\}\).*/\1/p' <<<"$1" | head -1)"
  [ -n "$code" ] || return 1
  echo $((${code:0:1} + ${code:1:1} + ${code:2:1}))
}
soumet() {  # soumet SOURCE ANSWER [curl options]: the page's form sent back
  local source="$1" valeur="$2"
  shift 2
  demande "$source" "$@" -H "Referer: $base/domotique.htm" --data-raw "Device=marque.bat&Code=$valeur" \
          "$base/domotique.htm"
}
# Whether what comes in holds `texte`; everything is read first, so that the writer of
# a pipe is never cut off (pipefail would count that as a failure).
contient() {
  local lu
  lu="$(cat)"
  grep -q -- "$1" <<<"$lu"
}
lances() { [ -f "$dossier/actions/marque.txt" ] && wc -l <"$dossier/actions/marque.txt" || echo 0; }
journal_erreurs() { cat "$dossier"/*_erreur.txt 2>/dev/null | iconv -f latin1 -t utf-8 || true; }

sans_mot_de_passe() {
  [ "$(curl -s --max-time 10 --cacert "$tmp/nginx/torvane-ca.crt" -o /dev/null -w '%{http_code}' "$base/domotique.htm")" = 401 ]
}
verifie "no password, no page" sans_mot_de_passe

parcours() {  # parcours HTTP-OPTION: page, right answer, launch, journal page
  local avant page r confirmation
  avant="$(lances)"
  page="$(demande 2 "$1" "$base/")"
  r="$(reponse "$page")" || return 1
  confirmation="$(soumet 2 "$r" "$1" | iconv -f latin1 -t utf-8)"
  grep -q 'a été prise en compte' <<<"$confirmation" || return 1
  for _ in $(seq 50); do [ "$(lances)" -gt "$avant" ] && break; sleep 0.1; done
  [ "$(lances)" -eq $((avant + 1)) ] || return 1
  demande 2 "$1" "$base/journal.htm" | iconv -f latin1 -t utf-8 | contient 'OK  pour  commande : marque.bat'
}
verifie "the road through nginx over HTTP/2" parcours --http2
verifie "the road through nginx over HTTP/1.1" parcours --http1.1

# Two clients of the same proxy: a wrong answer pauses the one that sent it only.
un_client_en_pause() {
  local page_a page_b ra rb
  page_a="$(demande 3 "$base/domotique.htm")"
  page_b="$(demande 4 "$base/domotique.htm")"
  ra="$(reponse "$page_a")" && rb="$(reponse "$page_b")" || return 1
  soumet 3 $((ra + 1)) | iconv -f latin1 -t utf-8 | contient 'Demande refusée' || return 1
  soumet 4 "$rb" | iconv -f latin1 -t utf-8 | contient 'a été prise en compte' || return 1
  ra="$(reponse "$(demande 3 "$base/domotique.htm")")" || return 1
  soumet 3 "$ra" | iconv -f latin1 -t utf-8 | contient 'Demande refusée' || return 1
  journal_erreurs | contient 'soumission en pause : 127.0.0.3 pour ' || return 1
  ! journal_erreurs | contient 'soumission en pause : 127.0.0.1 \|soumission en pause : 127.0.0.4 '
}
verifie "a wrong answer through nginx pauses its own client only" un_client_en_pause

pas_d_autre_fichier() {
  [ "$(demande 2 -o /dev/null -w '%{http_code}' "$base/torvane.ini")" = 404 ] \
    && [ "$(demande 2 -o /dev/null -w '%{http_code}' "$base/fin_page.dat")" = 404 ]
}
verifie "nothing but the pages passes" pas_d_autre_fichier

if [ "$echecs" -gt 0 ]; then
  echo "--- torvane"; cat "$tmp/torvane.sortie"; echo "--- nginx"; cat "$tmp/nginx/error.log" 2>/dev/null || true
fi
echo "mandataire: $reussis passed, $echecs failed"
[ "$echecs" -eq 0 ]
