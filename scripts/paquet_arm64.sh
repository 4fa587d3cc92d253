#!/usr/bin/env bash
# The server's arm64 package (a Raspberry Pi's Debian): cross-built against the arm64
# root that scripts/racine_arm64.sh makes once and keeps in its cache, packaged with its
# shared-library dependencies read from that root, checked (Architecture: arm64, an
# AArch64 program, Depends, lintian) and its program smoke-tested under qemu-user from
# the package's own files: the start, the command page, a right answer, the launch and
# its end journalled, the TLS page, SIGTERM with status 0. The package's install and
# its unit are not tried (no arm64 system here).
# Skipped, with a line, when the package registries cannot be reached and no root was
# made before.
# Usage: scripts/paquet_arm64.sh [build folder, default build-arm64]
set -euo pipefail
racine_projet="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine_projet"
. tests/support/programme.sh
. scripts/paquet_communs.sh
build="$(dossier_build "${1:-build-arm64}" "$racine_projet")"

echec() {
  echo "arm64: $*" >&2
  exit 1
}
for outil in aarch64-linux-gnu-g++ qemu-aarch64-static; do
  command -v "$outil" >/dev/null 2>&1 || echec "$outil is missing (scripts/prerequis.sh test installs it)"
done

statut=0
cache="$(scripts/racine_arm64.sh)" || statut=$?
if [ "$statut" -eq 2 ]; then
  echo "arm64: SKIPPED, the package registries cannot be reached and no arm64 root was made before"
  exit 0
fi
[ "$statut" -eq 0 ] || echec "no arm64 root"
racine="$cache/racine"
echo "arm64: root $racine"

# Qt's host tools (moc) are the machine's own.
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$racine_projet/paquet/chaine_arm64.cmake" \
      -DTORVANE_RACINE="$racine" -DQT_HOST_PATH=/usr \
      -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
      -DTORVANE_FENETRE=OFF -DTORVANE_ESSAIS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; echec "the cross build does not configure"; }
rm -f "$build"/torvane_*.deb
# dpkg-shlibdeps reads the root's package database, for arm64.
DPKG_ADMINDIR="$cache/admin" DEB_HOST_ARCH=arm64 \
  cmake --build "$build" -j"$(nproc)" --target package >"$build/paquet.log" 2>&1 \
  || { tail -40 "$build/paquet.log"; echec "the arm64 package could not be built"; }
paquets=("$build"/torvane_*_arm64.deb)
[ ${#paquets[@]} -eq 1 ] && [ -f "${paquets[0]}" ] || echec "no torvane_<version>_arm64.deb in $build"
deb="${paquets[0]}"
echo "arm64: $deb"
[ "$(dpkg-deb --field "$deb" Architecture)" = arm64 ] || echec "the package is not labelled arm64"
ls "$build"/torvane-fenetre_*.deb >/dev/null 2>&1 && echec "the cross build made a window package"

tmp="$(mktemp -d)"
pid=""
fin() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap fin EXIT
dpkg-deb -x "$deb" "$tmp/paquet"
programme="$tmp/paquet/opt/torvane/torvane"
readelf -h "$programme" | grep -q 'Machine:.*AArch64' || echec "the packaged program is not an AArch64 one"
for f in debut_page1.dat suite_page1.dat fin_page.dat t_err.htm favicon.ico apple-touch-icon.png manifest.json \
         icone-192.png icone-512.png actions/eclairage_salon.bat actions/volets_fermer.bat; do
  [ -f "$tmp/paquet/opt/torvane/$f" ] || echec "$f missing from the arm64 package"
done
verifie_dependances_serveur "$deb" >/dev/null || exit 1
echo "arm64: Depends: $(dpkg-deb --field "$deb" Depends)"
options_lintian=()
[ "$(id -u)" -eq 0 ] && options_lintian=(--allow-root)
rapport="$(lintian "${options_lintian[@]}" "$deb" 2>&1)" || true
[ -z "$rapport" ] || echo "$rapport"
grep -q '^[EW]:' <<<"$rapport" && echec "lintian reports errors or warnings on the arm64 package"
echo "arm64: lintian reports nothing"

# The packaged program under qemu-user, the root as its system: a folder of its own with
# the package's files, a home authority and a certificate, the formula 1+2*3 (left to
# right).
dossier="$tmp/torvane"
cp -r "$tmp/paquet/opt/torvane" "$dossier"
printf '#!/bin/sh\necho lance >> marque.txt\n' >"$dossier/actions/marque.sh"
chmod 755 "$dossier/actions/marque.sh"
scripts/certificat.sh "$dossier" >/dev/null 2>&1 || echec "no certificate for the smoke test"
port="$(port_libre)"
port_tls="$(port_libre)"
[ "$port" != "$port_tls" ] || port_tls="$(port_libre)"
printf '[WEB]\r\nport_ecoute=%s\r\nport_tls=%s\r\nformule secrete=1+2*3\r\nsource=Arm64\r\n' "$port" "$port_tls" \
  >"$dossier/torvane.ini"
echoue() {
  echo "arm64: $1" >&2
  echo "--- the server under qemu" >&2; cat "$tmp/sortie" >&2 || true
  exit 1
}
(cd "$dossier" && exec env -u DISPLAY -u WAYLAND_DISPLAY QEMU_LD_PREFIX="$racine" qemu-aarch64-static ./torvane) \
  >"$tmp/sortie" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q '^dossier des commandes' "$tmp/sortie" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -qxF "port d'écoute : $port" "$tmp/sortie" || echoue "the server did not start under qemu"
base="http://127.0.0.1:$port"
page="$(curl -sS --max-time 30 "$base/domotique.htm")" || echoue "no command page"
grep -q 'Arm64' <<<"$page" && grep -q 'marque.sh' <<<"$page" || echoue "the command page lacks the site or the command"
code="$(sed -n 's/.*<!--clef-->\([1-9]\{6\}\).*/\1/p' <<<"$page" | head -1)"
[ -n "$code" ] || echoue "no code on the command page"
reponse=$(((${code:0:1} + ${code:1:1}) * ${code:2:1}))
confirmation="$(curl -sS --max-time 30 -H "Referer: http://h/domotique.htm" --data-raw "Device=marque.sh&Code=$reponse" \
                     "$base/domotique.htm" | iconv -f latin1 -t utf-8)"
grep -q 'a été prise en compte' <<<"$confirmation" || echoue "the right answer was not accepted: $confirmation"
for _ in $(seq 300); do
  grep -qs ' fin code 0 ' "$dossier"/journal_*.txt && break
  sleep 0.1
done
grep -qs lance "$dossier/actions/marque.txt" || echoue "the command did not run"
journal="$(cat "$dossier"/journal_*.txt 2>/dev/null | iconv -f latin1 -t utf-8)"
grep -q 'OK  pour  commande : marque.sh' <<<"$journal" || echoue "no launch in the journal: $journal"
grep -qE 'fin code 0  pour  commande : marque\.sh en [0-9]+\.[0-9] s' <<<"$journal" || echoue "no end line in the journal: $journal"
page_tls="$(printf 'GET /domotique.htm HTTP/1.0\r\n\r\n' \
            | timeout 30 openssl s_client -quiet -connect "127.0.0.1:$port_tls" -CAfile "$dossier/torvane-ca.crt" \
                      -verify_return_error -verify_ip 127.0.0.1 2>/dev/null | tr -d '\0')" || true
grep -q '^HTTP/1.0 200 OK' <<<"$page_tls" && grep -q 'Arm64' <<<"$page_tls" || echoue "no command page over TLS"
kill -TERM "$pid"
statut=0
wait "$pid" || statut=$?
pid=""
[ "$statut" -eq 0 ] || echoue "the server ended with status $statut on SIGTERM"
echo "arm64: under qemu, the packaged server served its page, took a right answer, journalled the launch and its end, served TLS and ended with status 0 on SIGTERM"
