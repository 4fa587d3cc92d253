#!/usr/bin/env bash
# Builds the Debian packages in <build> and checks them: the server's, torvane, and the
# window's, torvane-fenetre: what they hold, what they depend on (the server on what it
# links, openssl and adduser: no display, graphics or font package in what it brings,
# on this machine or on a bare one), lintian with no error, and, run as root on a
# machine where Torvane is not installed yet, a real install: the user and the folder,
# the home's certificate authority and the first certificate it signs, the installed
# program started windowless on a test port (not through systemd), its command page, the
# window's package beside it, an upgrade that keeps the settings, journals,
# certificates and keys, and a purge that leaves /opt as it was.
# Usage: scripts/verifie_paquet.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

echec() {
  echo "paquet: $*" >&2
  exit 1
}

rm -f "$build"/torvane_*.deb "$build"/torvane-fenetre_*.deb
journal_cpack="$build/paquet/cpack.log"
mkdir -p "$build/paquet"
cmake --build "$build" -j"$(nproc)" --target package >"$journal_cpack" 2>&1 \
  || { cat "$journal_cpack"; echec "the packages could not be built"; }
architecture="$(dpkg --print-architecture)"
paquets=("$build"/torvane_*_"$architecture".deb)
[ ${#paquets[@]} -eq 1 ] && [ -f "${paquets[0]}" ] || echec "no torvane_<version>_$architecture.deb in $build"
deb="${paquets[0]}"
paquets=("$build"/torvane-fenetre_*_"$architecture".deb)
[ ${#paquets[@]} -eq 1 ] && [ -f "${paquets[0]}" ] || echec "no torvane-fenetre_<version>_$architecture.deb in $build"
deb_fenetre="${paquets[0]}"
echo "paquet: $deb, $deb_fenetre"

# The server's Depends: what its program links (Qt Core, OpenSSL, the C and C++
# runtimes), openssl and adduser, and nothing else. Shared with the cross build's check.
. scripts/paquet_communs.sh
verifie_dependances_serveur "$deb" || exit 1

# What it must hold, and what it must never hold: the files the program writes.
contenu="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
for chemin in ./opt/torvane/torvane ./opt/torvane/debut_page1.dat ./opt/torvane/suite_page1.dat \
              ./opt/torvane/fin_page.dat ./opt/torvane/t_err.htm ./opt/torvane/favicon.ico \
              ./opt/torvane/apple-touch-icon.png ./opt/torvane/manifest.json ./opt/torvane/icone-192.png \
              ./opt/torvane/icone-512.png \
              ./opt/torvane/actions/eclairage_salon.bat ./opt/torvane/actions/volets_fermer.bat \
              ./lib/systemd/system/torvane.service ./usr/share/doc/torvane/copyright \
              ./usr/share/doc/torvane/changelog.gz ./usr/lib/torvane/certificat.sh \
              ./usr/share/doc/torvane/examples/nginx-torvane.conf; do
  grep -qxF "$chemin" <<<"$contenu" || echec "$chemin missing from the package"
done
if grep -E 'torvane\.ini|journal_|_erreur|torvane\.crt|torvane\.key|torvane-ca\.|^\./opt/torvane/(torvane\.service|.*\.sh$|.*\.conf$|nginx)' \
     <<<"$contenu"; then
  echec "the package holds files that the program or the installation writes, or that belong elsewhere"
fi
# The certificate maker: root's, executable, out of the served folder.
# Each listing is read whole before it is searched: a search that stops at its first
# match would cut the listing's pipe, which pipefail counts as a failure.
liste="$(dpkg-deb --contents "$deb")"
grep -qE '^-rwxr-xr-x root/root .* \./usr/lib/torvane/certificat\.sh$' <<<"$liste" \
  || echec "the certificate maker is not root's and executable"
grep -q 'torvane-fenetre' <<<"$contenu" && echec "the server's package holds the window program"

# The window's package: its program beside the server's, its documents, nothing more;
# it needs the server's package of the same version and Qt Widgets.
contenu_fenetre="$(dpkg-deb --contents "$deb_fenetre" | awk '$1 !~ /^d/ {print $NF}')"
attendu_fenetre="$(printf '%s\n' ./opt/torvane/torvane-fenetre ./usr/share/doc/torvane-fenetre/changelog.gz \
                     ./usr/share/doc/torvane-fenetre/copyright ./usr/share/lintian/overrides/torvane-fenetre)"
[ "$(sort <<<"$contenu_fenetre")" = "$attendu_fenetre" ] \
  || echec "the window's package holds $(tr '\n' ' ' <<<"$contenu_fenetre"), not $(tr '\n' ' ' <<<"$attendu_fenetre")"
version="$(dpkg-deb --field "$deb" Version)"
dependances_fenetre="$(dpkg-deb --field "$deb_fenetre" Depends)"
grep -qE "(^|, )torvane \\(= $version\\)(,|$)" <<<"$dependances_fenetre" \
  || echec "the window's package does not depend on torvane (= $version): $dependances_fenetre"
grep -qE '(^|, )libqt6widgets6( |,|$)' <<<"$dependances_fenetre" \
  || echec "the window's package does not depend on Qt Widgets: $dependances_fenetre"
grep -qE '(^|, )qt6-qpa-plugins( |,|$)' <<<"$(dpkg-deb --field "$deb_fenetre" Recommends)" \
  || echec "the window's package does not recommend the Qt platform plugins"
# A stop of the service leaves the launched commands running.
unite="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/torvane.service)"
grep -qx 'KillMode=process' <<<"$unite" \
  || echec "the unit would stop the launched commands with the server"

options_lintian=()
[ "$(id -u)" -eq 0 ] && options_lintian=(--allow-root)
rapport="$(lintian "${options_lintian[@]}" "$deb" "$deb_fenetre" 2>&1)" || true
[ -z "$rapport" ] || echo "$rapport"
if grep -q '^E:' <<<"$rapport"; then
  echec "lintian reports errors"
fi
echo "paquet: lintian reports no error"

# What installing the server would bring: on this machine, and on a bare one (the whole
# closure of its dependencies, from an empty package database).
verifie_apport_serveur "$deb" || exit 1

if [ "$(id -u)" -ne 0 ]; then
  echo "paquet: not root, the install is not tried"
  exit 0
fi
for p in torvane torvane-fenetre; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "paquet: $p is installed on this machine already, the install is not tried (it would be removed)"
    exit 0
  fi
done

dossier=/opt/torvane
serveur=""
sortie="$(mktemp)"
# /opt as it was before the install: a purge leaves it so.
opt_avant="$(ls -A /opt 2>/dev/null; stat -c '%a %U %G' /opt 2>/dev/null)" || true
nettoie() {
  [ -n "$serveur" ] && kill "$serveur" 2>/dev/null
  dpkg --purge torvane-fenetre torvane >/dev/null 2>&1 || true
  rm -f "$sortie"
}
trap nettoie EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$(realpath "$deb")" >"$sortie" 2>&1 \
  || { cat "$sortie"; echec "the package does not install"; }
installation="$(cat "$sortie")"
getent passwd torvane >/dev/null || echec "no torvane user"
[ "$(stat -c %U "$dossier")" = torvane ] && [ "$(stat -c %U "$dossier/actions")" = torvane ] \
  || echec "$dossier does not belong to torvane"
[ "$(stat -c %U "$dossier/torvane")" = root ] || echec "the program file should stay root's"

# The first certificate: the key the service user's alone, the certificate readable by
# all, the two a pair, signed by the home's authority, for the names a phone on the home
# network uses. The authority's key is root's alone, out of the service's reach; its
# certificate is readable by all. Both fingerprints said at the install.
[ -f "$dossier/torvane.key" ] && [ -f "$dossier/torvane.crt" ] || echec "no first certificate and key in $dossier"
[ -f "$dossier/torvane-ca.key" ] && [ -f "$dossier/torvane-ca.crt" ] || echec "no certificate authority in $dossier"
[ "$(stat -c '%a %U %G' "$dossier/torvane.key")" = "600 torvane torvane" ] \
  || echec "the key is $(stat -c '%a %U:%G' "$dossier/torvane.key"), not 600 torvane:torvane"
[ "$(stat -c '%a %U' "$dossier/torvane.crt")" = "644 torvane" ] \
  || echec "the certificate is $(stat -c '%a %U' "$dossier/torvane.crt"), not 644 torvane"
[ "$(stat -c '%a %U %G' "$dossier/torvane-ca.key")" = "600 torvane torvane" ] \
  || echec "the authority's key is $(stat -c '%a %U:%G' "$dossier/torvane-ca.key"), not 600 torvane:torvane"
[ "$(stat -c '%a' "$dossier/torvane-ca.crt")" = 644 ] \
  || echec "the authority's certificate is $(stat -c '%a' "$dossier/torvane-ca.crt"), not 644"
[ "$(openssl x509 -in "$dossier/torvane.crt" -noout -pubkey | openssl sha256)" = \
  "$(openssl pkey -in "$dossier/torvane.key" -pubout | openssl sha256)" ] || echec "the certificate is not the key's"
openssl verify -CAfile "$dossier/torvane-ca.crt" -purpose sslserver "$dossier/torvane.crt" >/dev/null \
  || echec "the certificate is no valid server certificate signed by the authority"
openssl x509 -in "$dossier/torvane.crt" -noout -checkip 127.0.0.1 | grep -q 'does match' \
  && openssl x509 -in "$dossier/torvane.crt" -noout -checkhost localhost | grep -q 'does match' \
  || echec "the certificate does not name 127.0.0.1 and localhost"
empreinte="$(openssl x509 -in "$dossier/torvane.crt" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')"
empreinte_ca="$(openssl x509 -in "$dossier/torvane-ca.crt" -noout -fingerprint -sha256 | sed 's/^[^=]*=//')"
grep -qF "empreinte SHA-256 du certificat : $empreinte" <<<"$installation" \
  && grep -qF "empreinte SHA-256 de l'autorité : $empreinte_ca" <<<"$installation" \
  || { echo "$installation"; echec "the install did not say the certificate's and the authority's fingerprints"; }
echo "paquet: first certificate made, key 600 torvane, signed by the authority (key 600 torvane), fingerprints $empreinte_ca and $empreinte"
# The package started its service where systemd runs: the test runs its own copy.
if [ -d /run/systemd/system ]; then
  systemctl stop torvane || true
fi

# The installed program, as its user, windowless, on free ports, with the package's
# certificate on its TLS port.
port_libre() {  # a loopback port nobody listens on, other than $1
  local candidat
  for essai in 1 2 3 4 5; do
    candidat=$((20000 + RANDOM % 12000))
    if [ "$candidat" != "${1:-}" ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$candidat") 2>/dev/null; then
      echo "$candidat"
      return 0
    fi
  done
  return 1
}
port="$(port_libre)" || echec "no free port"
port_tls="$(port_libre "$port")" || echec "no free port"
runuser -u torvane -- sh -c "umask 077; printf '[WEB]\r\nport_ecoute=$port\r\nport_tls=$port_tls\r\nsource=Paquet\r\n' > $dossier/torvane.ini"
# setpriv runs the program itself (no process in between), so SIGTERM reaches it.
setpriv --reuid=torvane --regid=torvane --init-groups -- \
  env -u DISPLAY -u WAYLAND_DISPLAY "$dossier/torvane" 2>"$sortie" &
serveur=$!
for attente in $(seq 100); do
  grep -q '^dossier des commandes' "$sortie" && break
  kill -0 "$serveur" 2>/dev/null || break
  sleep 0.1
done
cat "$sortie"
grep -qxF "port d'écoute : $port" "$sortie" || echec "the installed program does not say its port"
grep -qxF "dossier des commandes : $dossier/actions/" "$sortie" || echec "the installed program does not say its commands folder"
page="$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET /domotique.htm HTTP/1.0\r\n\r\n' >&3; timeout 5 cat <&3 | tr -d '\0')"
grep -q '^HTTP/1.0 200 OK' <<<"$page" || echec "no command page from the installed program"
grep -q 'Paquet' <<<"$page" && grep -q 'eclairage_salon.bat' <<<"$page" || echec "the command page lacks the site or the commands"
# Over TLS, the certificate checked as a phone that trusts the authority does: for 127.0.0.1.
page="$(printf 'GET /domotique.htm HTTP/1.0\r\n\r\n' \
        | timeout 5 openssl s_client -quiet -connect "127.0.0.1:$port_tls" -CAfile "$dossier/torvane-ca.crt" \
                  -verify_return_error -verify_ip 127.0.0.1 2>/dev/null | tr -d '\0')" || true
grep -q '^HTTP/1.0 200 OK' <<<"$page" && grep -q 'Paquet' <<<"$page" \
  || echec "no command page over TLS on port $port_tls with the package's certificate"
kill -TERM "$serveur"
statut=0
wait "$serveur" || statut=$?
serveur=""
[ "$statut" -eq 0 ] || echec "the installed program ended with status $statut on SIGTERM"
echo "paquet: the installed program served its command page on port $port, and on TLS port $port_tls"

# Where systemd runs: a command launched through the service outlives its stop.
if [ -d /run/systemd/system ]; then
  runuser -u torvane -- sh -c "umask 077; printf '[WEB]\r\nport_ecoute=$port\r\nformule secrete=1+2+3\r\n' > $dossier/torvane.ini"
  runuser -u torvane -- sh -c "printf 'sleep 5\necho fini > fini_attente.txt\n' > $dossier/actions/attente.bat"
  systemctl start torvane
  page=""
  for attente in $(seq 50); do
    page="$( (exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET /domotique.htm HTTP/1.0\r\n\r\n' >&3; timeout 5 cat <&3) 2>/dev/null | tr -d '\0')" || true
    grep -q 'clef--' <<<"$page" && break
    sleep 0.2
  done
  code="$(sed -n 's/.*<!--clef-->\([1-9]\{6\}\).*/\1/p' <<<"$page" | head -1)"
  [ -n "$code" ] || echec "no command page from the service"
  corps="Device=attente.bat&Code=$((${code:0:1} + ${code:1:1} + ${code:2:1}))"
  reponse="$(exec 3<>"/dev/tcp/127.0.0.1/$port"
             printf 'POST /domotique.htm HTTP/1.0\r\nReferer: http://h/domotique.htm\r\nContent-Length: %s\r\n\r\n%s' \
                    "${#corps}" "$corps" >&3
             timeout 5 cat <&3 | tr -d '\0')"
  grep -q 'prise en compte' <<<"$reponse" || echec "the service did not accept the command"
  sleep 1
  systemctl stop torvane
  [ ! -e "$dossier/actions/fini_attente.txt" ] || echec "the command ended before the service stopped"
  for attente in $(seq 100); do
    [ -e "$dossier/actions/fini_attente.txt" ] && break
    sleep 0.1
  done
  [ -e "$dossier/actions/fini_attente.txt" ] || echec "the stop of the service ended the command it had launched"
  rm -f "$dossier/actions/attente.bat" "$dossier/actions/fini_attente.txt"
  echo "paquet: a command launched through the service outlived its stop"
fi

# The window's package beside the server's: its program there, root's, with every
# library it needs found; with no display it is the windowless server.
apt-get install -y -qq "$(realpath "$deb_fenetre")" >"$sortie" 2>&1 \
  || { cat "$sortie"; echec "the window's package does not install"; }
[ "$(stat -c '%a %U' "$dossier/torvane-fenetre")" = "755 root" ] || echec "the window program is not root's and executable"
if ldd "$dossier/torvane-fenetre" | grep -q 'not found'; then
  ldd "$dossier/torvane-fenetre"
  echec "the window program lacks a library"
fi
echo "paquet: the window's package installed beside the server's"
dpkg --purge torvane-fenetre >/dev/null 2>&1 || echec "the window's package does not purge"
[ -x "$dossier/torvane" ] && [ ! -e "$dossier/torvane-fenetre" ] || echec "the window's purge took the server with it, or left its program"

# An upgrade (the same version again) keeps what the program wrote.
runuser -u torvane -- sh -c "printf 'une ligne\r\n' > $dossier/journal_2000-01.txt"
gardes=(torvane.ini journal_2000-01.txt torvane.crt torvane.key torvane-ca.crt torvane-ca.key)
avant="$(cd "$dossier" && md5sum "${gardes[@]}" && stat -c '%n %a %U' "${gardes[@]}")"
dpkg -i "$deb" >/dev/null
[ "$(cd "$dossier" && md5sum "${gardes[@]}" && stat -c '%n %a %U' "${gardes[@]}")" = "$avant" ] \
  || echec "the upgrade changed the settings, a journal, a certificate or a key"
[ "$(stat -c %U "$dossier")" = torvane ] || echec "the upgrade took the folder from torvane"
if [ -d /run/systemd/system ]; then
  systemctl stop torvane || true
fi

# Purge removes the package and what the program wrote, without a question.
dpkg --purge torvane </dev/null >/dev/null 2>&1
for f in torvane.crt torvane.key torvane-ca.crt torvane-ca.key; do
  [ ! -e "$dossier/$f" ] || echec "$dossier/$f is still there after the purge"
done
[ ! -e "$dossier" ] || echec "$dossier is still there after the purge: $(ls -A "$dossier")"
[ ! -e /lib/systemd/system/torvane.service ] || echec "the unit is still there after the purge"
dpkg-statoverride --list "$dossier" >/dev/null && echec "the folder's ownership override outlived the purge"
[ "$(ls -A /opt 2>/dev/null; stat -c '%a %U %G' /opt 2>/dev/null)" = "$opt_avant" ] \
  || echec "the purge changed /opt"
echo "paquet: installed, upgraded and purged, /opt as it was"
