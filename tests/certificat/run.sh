#!/usr/bin/env bash
# The certificate maker, scripts/certificat.sh, run in fresh folders and checked with
# openssl: the authority and the server pair it signs, their extensions, names, lives
# and modes, a second run that changes nothing, the folders it must leave as they are
# (a pair already there, a half pair, a broken authority, an interrupted run), a pair
# signed by an authority already there, and a TLS handshake with a client that trusts
# the authority alone. One line per check passed; the first failure ends the run.
# Usage: tests/certificat/run.sh
set -euo pipefail
racine="$(cd "$(dirname "$0")/../.." && pwd)"
script="$racine/scripts/certificat.sh"
command -v openssl >/dev/null 2>&1 || { echo "certificat: openssl is missing" >&2; exit 1; }
vrai_openssl="$(command -v openssl)"

tmp="$(mktemp -d)"
pid_serveur=""
fin() {
  if [ -n "$pid_serveur" ]; then
    kill "$pid_serveur" 2>/dev/null || true
    wait "$pid_serveur" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap fin EXIT

echec() {
  echo "certificat: FAILED: $*" >&2
  exit 1
}
reussi() { echo "certificat: $*"; }

# The names the script gives the machine: its host name when a certificate can name it,
# localhost otherwise, and the multicast DNS name of its first label.
nom="$(hostname 2>/dev/null || uname -n)"
case "$nom" in
  '' | *[!A-Za-z0-9.-]* | [.-]* | *.) nom=localhost ;;
esac
nom_local=""
if [ "$nom" != localhost ]; then
  case "$nom" in
    *.local) nom_local="$nom" ;;
    *) nom_local="${nom%%.*}.local" ;;
  esac
fi

# lance FOLDER [OWNER]: the script run on FOLDER; its status in $statut, what it printed
# in $sortie and $erreurs.
lance() {
  statut=0
  "$script" "$@" >"$tmp/sortie" 2>"$tmp/erreurs" || statut=$?
  sortie="$(cat "$tmp/sortie")"
  erreurs="$(cat "$tmp/erreurs")"
}
montre() { echo "--- output"; echo "$sortie"; echo "--- errors"; echo "$erreurs"; } >&2

# What a folder holds, hidden files included, each file's bytes, mode, owner and time.
etat() {
  (cd "$1" && ls -A && find . -type f -exec sha256sum {} + | sort && find . -mindepth 1 -exec stat -c '%n %a %U %G %s %Y' {} + | sort)
}
# The value of one extension (its lines after the name), "critical" first when it is.
extension() {
  local texte
  texte="$(openssl x509 -noout -ext "$2" -in "$1" 2>/dev/null)" || return 1
  [ -n "$texte" ] || return 1
  { grep -q 'critical$' <<<"${texte%%$'\n'*}" && echo critical; tail -n +2 <<<"$texte" | sed 's/^ *//'; } || true
}
# A certificate's life in whole days, and its end in seconds since the epoch.
jours_de() {
  local debut fin
  debut="$(openssl x509 -noout -startdate -in "$1" | sed 's/^[^=]*=//')"
  fin="$(openssl x509 -noout -enddate -in "$1" | sed 's/^[^=]*=//')"
  echo $((($(date -u -d "$fin" +%s) - $(date -u -d "$debut" +%s)) / 86400))
}
fin_de() { date -u -d "$(openssl x509 -noout -enddate -in "$1" | sed 's/^[^=]*=//')" +%s; }
empreinte() { openssl x509 -noout -fingerprint -sha256 -in "$1" | sed 's/^[^=]*=//'; }
# Whether the certificate and the key go together.
paire() {
  [ "$(openssl x509 -noout -pubkey -in "$1" | openssl sha256)" = "$(openssl pkey -pubout -in "$2" | openssl sha256)" ]
}
# An ECDSA P-256 key and a SHA-256 signature.
p256_sha256() {
  local texte
  texte="$(openssl x509 -noout -text -in "$1")"
  grep -q 'ASN1 OID: prime256v1' <<<"$texte" && grep -q 'Signature Algorithm: ecdsa-with-SHA256' <<<"$texte"
}
# A self-signed server pair, as an earlier version of the script made it.
autosigne() {
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 30 \
    -subj "/CN=$nom" -addext 'basicConstraints=critical,CA:FALSE' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' \
    -keyout "$1/torvane.key" -out "$1/torvane.crt" 2>/dev/null
  chmod 600 "$1/torvane.key"
}

# --- A fresh folder: the authority and the server pair, nothing else.
a="$tmp/a"
mkdir "$a"
lance "$a"
[ "$statut" -eq 0 ] || { montre; echec "the script ended with status $statut in a fresh folder"; }
[ "$(ls -A "$a" | tr '\n' ' ')" = "torvane-ca.crt torvane-ca.key torvane.crt torvane.key " ] \
  || { montre; echec "a fresh folder holds $(ls -A "$a" | tr '\n' ' '), not the authority and the server pair alone"; }
reussi "a fresh folder gets torvane-ca.crt, torvane-ca.key, torvane.crt and torvane.key, and nothing else is left"

ca="$a/torvane-ca.crt"
openssl verify -CAfile "$ca" -purpose sslserver "$a/torvane.crt" >/dev/null 2>&1 \
  || echec "openssl verify -CAfile torvane-ca.crt torvane.crt fails: $(openssl verify -CAfile "$ca" "$a/torvane.crt" 2>&1)"
! openssl verify -CAfile "$a/torvane.crt" "$a/torvane.crt" >/dev/null 2>&1 \
  || echec "the server certificate is self-signed"
[ "$(openssl x509 -noout -issuer -nameopt RFC2253 -in "$a/torvane.crt" | sed 's/^[^=]*=//')" \
  = "$(openssl x509 -noout -subject -nameopt RFC2253 -in "$ca" | sed 's/^[^=]*=//')" ] \
  || echec "the server certificate's issuer is not the authority"
reussi "the server certificate verifies against torvane-ca.crt as a server certificate, and not alone"

# The authority.
[ "$(extension "$ca" basicConstraints)" = $'critical\nCA:TRUE, pathlen:0' ] \
  || echec "the authority's basic constraints are '$(extension "$ca" basicConstraints)', not critical CA:TRUE, pathlen:0"
[ "$(extension "$ca" keyUsage)" = $'critical\nCertificate Sign, CRL Sign' ] \
  || echec "the authority's key usage is '$(extension "$ca" keyUsage)', not critical keyCertSign, cRLSign"
skid_ca="$(extension "$ca" subjectKeyIdentifier)" && [ -n "$skid_ca" ] || echec "the authority has no subject key identifier"
! extension "$ca" extendedKeyUsage >/dev/null || echec "the authority has an extended key usage"
p256_sha256 "$ca" || echec "the authority is not ECDSA P-256 with SHA-256"
paire "$ca" "$a/torvane-ca.key" || echec "torvane-ca.key is not the authority's key"
sujet_ca="$(openssl x509 -noout -subject -nameopt utf8,sep_comma_plus,-space_eq -in "$ca" | sed 's/^[^=]*=//')"
[ "$sujet_ca" = "CN=Torvane – $nom" ] || echec "the authority is named '$sujet_ca', not 'CN=Torvane – $nom'"
duree="$(jours_de "$ca")"
[ "$duree" -ge 3649 ] && [ "$duree" -le 3651 ] || echec "the authority is valid $duree days, not 3650"
reussi "the authority: ECDSA P-256, SHA-256, critical CA:TRUE pathlen:0, critical keyCertSign and cRLSign, a key identifier, '$sujet_ca', $duree days"

# The server certificate.
crt="$a/torvane.crt"
[ "$(extension "$crt" basicConstraints)" = $'critical\nCA:FALSE' ] \
  || echec "the server certificate's basic constraints are '$(extension "$crt" basicConstraints)', not CA:FALSE"
[ "$(extension "$crt" keyUsage)" = $'critical\nDigital Signature' ] \
  || echec "the server certificate's key usage is '$(extension "$crt" keyUsage)', not digitalSignature"
[ "$(extension "$crt" extendedKeyUsage)" = 'TLS Web Server Authentication' ] \
  || echec "the server certificate's extended key usage is '$(extension "$crt" extendedKeyUsage)', not serverAuth"
[ "$(extension "$crt" authorityKeyIdentifier)" = "$skid_ca" ] \
  || echec "the server certificate's authority key identifier is not the authority's key identifier"
skid="$(extension "$crt" subjectKeyIdentifier)" && [ -n "$skid" ] && [ "$skid" != "$skid_ca" ] \
  || echec "the server certificate has no key identifier of its own"
p256_sha256 "$crt" || echec "the server certificate is not ECDSA P-256 with SHA-256"
paire "$crt" "$a/torvane.key" || echec "torvane.key is not the server certificate's key"
noms="$(extension "$crt" subjectAltName)"
for attendu in "DNS:$nom" DNS:localhost "IP Address:127.0.0.1" ${nom_local:+"DNS:$nom_local"}; do
  grep -qE "(^|, )$attendu(,|$)" <<<"$noms" || echec "the server certificate's names ($noms) lack $attendu"
done
for adresse in $(hostname -I 2>/dev/null || true); do
  case "$adresse" in
    127.* | *:*) ;;
    *.*.*.*) grep -qE "(^|, )IP Address:$adresse(,|$)" <<<"$noms" || echec "the server certificate's names ($noms) lack $adresse" ;;
  esac
done
openssl x509 -noout -checkhost localhost -in "$crt" | grep -q 'does match' \
  && openssl x509 -noout -checkip 127.0.0.1 -in "$crt" | grep -q 'does match' \
  && { [ -z "$nom_local" ] || openssl x509 -noout -checkhost "$nom_local" -in "$crt" | grep -q 'does match'; } \
  && ! openssl x509 -noout -checkhost www.example.com -in "$crt" | grep -q 'does match' \
  || echec "openssl does not match the server certificate with localhost, 127.0.0.1 and $nom_local alone"
duree="$(jours_de "$crt")"
[ "$duree" -le 825 ] && [ "$duree" -ge 824 ] || echec "the server certificate is valid $duree days, not 825"
reussi "the server certificate: ECDSA P-256, SHA-256, critical CA:FALSE, digitalSignature, serverAuth, the authority's key identifier, $duree days, for $noms"

moi="$(id -un)"
for f in torvane-ca.key torvane.key; do
  [ "$(stat -c '%a %U' "$a/$f")" = "600 $moi" ] || echec "$f is $(stat -c '%a %U' "$a/$f"), not 600 $moi"
done
for f in torvane-ca.crt torvane.crt; do
  [ "$(stat -c '%a %U' "$a/$f")" = "644 $moi" ] || echec "$f is $(stat -c '%a %U' "$a/$f"), not 644 $moi"
done
reussi "the keys are 0600 and the certificates 0644, the caller's"

grep -qxF "Torvane : empreinte SHA-256 de l'autorité : $(empreinte "$ca")" <<<"$sortie" \
  && grep -qxF "Torvane : empreinte SHA-256 du certificat : $(empreinte "$crt")" <<<"$sortie" \
  || { montre; echec "the script did not print the authority's and the server certificate's SHA-256 fingerprints"; }
reussi "the script printed the authority's and the server certificate's SHA-256 fingerprints"

# --- A second run changes nothing, and has nothing to say about moving.
avant="$(etat "$a")"
lance "$a"
[ "$statut" -eq 0 ] || { montre; echec "a second run ended with status $statut"; }
[ "$(etat "$a")" = "$avant" ] || echec "a second run changed the folder"
[ -z "$sortie$erreurs" ] || { montre; echec "a second run on a pair signed by the authority printed something"; }
reussi "a second run changes nothing, byte for byte, and says nothing"

# --- A TLS handshake: the pair served, a client that trusts the authority alone.
"$vrai_openssl" s_server -accept 127.0.0.1:0 -cert "$crt" -key "$a/torvane.key" -www \
  </dev/null >"$tmp/s_server.sortie" 2>&1 &
pid_serveur=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$tmp/s_server.sortie")"
  [ -n "$port" ] && break
  kill -0 "$pid_serveur" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || echec "openssl s_server did not listen: $(cat "$tmp/s_server.sortie")"
poignee() {  # poignee CAFILE NAME [s_client options]: a handshake that checks the chain and NAME
  local ca_client="$1" nom_verifie="$2"
  shift 2
  timeout 10 openssl s_client -connect "127.0.0.1:$port" -CAfile "$ca_client" -verify_return_error \
    -servername "$nom_verifie" -verify_hostname "$nom_verifie" "$@" </dev/null >"$tmp/s_client.sortie" 2>&1
}
for n in localhost ${nom_local:+"$nom_local"}; do
  poignee "$ca" "$n" || echec "the handshake for $n trusting torvane-ca.crt failed: $(cat "$tmp/s_client.sortie")"
  grep -q 'Verify return code: 0 (ok)' "$tmp/s_client.sortie" || echec "the handshake for $n was not verified"
done
timeout 10 openssl s_client -connect "127.0.0.1:$port" -CAfile "$ca" -verify_return_error -verify_ip 127.0.0.1 \
  </dev/null >"$tmp/s_client.sortie" 2>&1 || echec "the handshake for 127.0.0.1 trusting torvane-ca.crt failed: $(cat "$tmp/s_client.sortie")"
autre="$tmp/autre"
mkdir "$autre"
autosigne "$autre"
! poignee "$autre/torvane.crt" localhost || echec "a handshake trusting another certificate succeeded"
! poignee "$ca" www.example.com || echec "a handshake for a name the certificate lacks succeeded"
kill "$pid_serveur" 2>/dev/null || true
wait "$pid_serveur" 2>/dev/null || true
pid_serveur=""
reussi "a TLS handshake trusting torvane-ca.crt alone succeeds for localhost${nom_local:+, $nom_local} and 127.0.0.1; another authority or another name fails"

# --- An existing self-signed pair: kept, and how to move to the authority said.
b="$tmp/b"
mkdir "$b"
autosigne "$b"
avant="$(etat "$b")"
lance "$b"
[ "$statut" -eq 0 ] || { montre; echec "the script ended with status $statut on a self-signed pair"; }
[ "$(etat "$b")" = "$avant" ] || echec "an existing self-signed pair was changed or joined by other files"
grep -q 'autosigné' <<<"$sortie" && grep -q 'déplacez ou supprimez' <<<"$sortie" \
  && grep -qF "$b/torvane-ca.crt" <<<"$sortie" && grep -q 'lancez de nouveau' <<<"$sortie" \
  || { montre; echec "nothing said how to move from the self-signed pair to the authority"; }
reussi "an existing self-signed pair is kept byte for byte, no authority is made, and the move to the authority is explained"

# --- An authority alone: a new server pair signed by it, the authority untouched.
c="$tmp/c"
mkdir "$c"
cp -p "$a/torvane-ca.crt" "$a/torvane-ca.key" "$c/"
avant="$(cd "$c" && sha256sum torvane-ca.crt torvane-ca.key && stat -c '%n %a %U %Y' torvane-ca.crt torvane-ca.key)"
lance "$c"
[ "$statut" -eq 0 ] || { montre; echec "the script ended with status $statut with an authority alone"; }
[ "$(cd "$c" && sha256sum torvane-ca.crt torvane-ca.key && stat -c '%n %a %U %Y' torvane-ca.crt torvane-ca.key)" = "$avant" ] \
  || echec "the authority was changed"
[ "$(ls -A "$c" | tr '\n' ' ')" = "torvane-ca.crt torvane-ca.key torvane.crt torvane.key " ] \
  || echec "with an authority alone, the folder holds $(ls -A "$c" | tr '\n' ' ')"
openssl verify -CAfile "$c/torvane-ca.crt" -purpose sslserver "$c/torvane.crt" >/dev/null 2>&1 \
  || echec "the new server certificate does not verify against the authority already there"
paire "$c/torvane.crt" "$c/torvane.key" || echec "the new server key is not its certificate's"
! cmp -s "$c/torvane.key" "$a/torvane.key" || echec "the new server pair reuses the old key"
[ "$(openssl x509 -noout -serial -in "$c/torvane.crt")" != "$(openssl x509 -noout -serial -in "$a/torvane.crt")" ] \
  || echec "the new server certificate has the serial number of the first"
[ "$(stat -c %a "$c/torvane.key") $(stat -c %a "$c/torvane.crt")" = "600 644" ] || echec "the new server pair's modes are wrong"
! grep -q "autorité écrite" <<<"$sortie" && grep -qxF "Torvane : empreinte SHA-256 de l'autorité : $(empreinte "$ca")" <<<"$sortie" \
  || { montre; echec "with an authority alone, the script did not say it used that one"; }
reussi "with an authority alone, a new server pair is signed by it (verify passes), the authority unchanged"

# An authority that ends within 825 days: the server certificate ends with it, not after.
d="$tmp/d"
mkdir "$d"
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 100 -subj '/CN=Courte' \
  -addext 'basicConstraints=critical,CA:TRUE,pathlen:0' -addext 'keyUsage=critical,keyCertSign,cRLSign' \
  -keyout "$d/torvane-ca.key" -out "$d/torvane-ca.crt" 2>/dev/null
lance "$d"
[ "$statut" -eq 0 ] || { montre; echec "the script ended with status $statut with an authority of 100 days"; }
openssl verify -CAfile "$d/torvane-ca.crt" "$d/torvane.crt" >/dev/null 2>&1 || echec "the certificate under an authority of 100 days does not verify"
[ "$(fin_de "$d/torvane.crt")" -le "$(fin_de "$d/torvane-ca.crt")" ] || echec "the server certificate outlives its authority"
grep -q "expire le" <<<"$erreurs" || { montre; echec "nothing said the authority ends soon"; }
reussi "under an authority that ends within 825 days, the server certificate ends no later, and the script says so"

# --- Folders left as they are: one file of a pair alone (exit status 0).
for seul in torvane.crt torvane.key torvane-ca.crt torvane-ca.key; do
  e="$tmp/seul-$seul"
  mkdir "$e"
  cp -p "$a/$seul" "$e/"
  avant="$(etat "$e")"
  lance "$e"
  [ "$statut" -eq 0 ] || { montre; echec "with $seul alone the script ended with status $statut"; }
  [ "$(etat "$e")" = "$avant" ] || echec "with $seul alone the folder was changed"
  grep -qF "$e/$seul existe sans" <<<"$erreurs" || { montre; echec "with $seul alone nothing was said"; }
done
reussi "one file of the server pair or of the authority alone: nothing is made, the script says so, status 0"

# A broken authority (no CA, a key of another, no certificate), or no folder: a failure,
# and nothing written.
f="$tmp/f"
for cas in "no CA" "another's key" "no certificate"; do
  rm -rf "$f"
  mkdir "$f"
  case "$cas" in
    "no CA")
      autosigne "$f"
      mv "$f/torvane.crt" "$f/torvane-ca.crt"
      mv "$f/torvane.key" "$f/torvane-ca.key" ;;
    "another's key")
      cp -p "$a/torvane-ca.crt" "$f/"
      cp -p "$a/torvane.key" "$f/torvane-ca.key" ;;
    "no certificate")
      echo "pas un certificat" >"$f/torvane-ca.crt"
      cp -p "$a/torvane-ca.key" "$f/" ;;
  esac
  avant="$(etat "$f")"
  lance "$f"
  [ "$statut" -ne 0 ] || { montre; echec "with a broken authority ($cas), the script ended with status 0"; }
  [ "$(etat "$f")" = "$avant" ] || echec "with a broken authority ($cas), the folder was changed"
done
lance "$tmp/absent"
[ "$statut" -ne 0 ] && [ ! -e "$tmp/absent" ] || echec "a folder that does not exist did not fail"
reussi "an authority that is no CA, has another's key or is no certificate, or a missing folder: a failure, nothing written"

# --- An interrupted run: while the server certificate is signed, the work folder and
# everything in it, a new authority's key among them, are the caller's alone; a stop
# at that moment leaves the folder as it was.
mkdir "$tmp/bin"
cat >"$tmp/bin/openssl" <<FIN
#!/bin/sh
case " \$* " in
  *" -req "*)
    stat -c '%a %n' "\$DOSSIER_ESSAI"/.certificat.* "\$DOSSIER_ESSAI"/.certificat.*/* >>"\$DOSSIER_ESSAI.modes"
    if [ -n "\${ARRET_ESSAI:-}" ]; then kill -TERM "\$PPID"; exit 1; fi ;;
esac
exec "$vrai_openssl" "\$@"
FIN
chmod 755 "$tmp/bin/openssl"
g="$tmp/g"
mkdir "$g"
statut=0
PATH="$tmp/bin:$PATH" DOSSIER_ESSAI="$g" "$script" "$g" >/dev/null 2>&1 || statut=$?
[ "$statut" -eq 0 ] && [ -s "$g.modes" ] || echec "the script did not run through the recording openssl"
grep -q 'torvane-ca.key$' "$g.modes" || echec "no new authority's key was in the work folder while it signed"
grep -qE '^700 [^ ]*/\.certificat\.[^/]*$' "$g.modes" && ! grep -qvE '^[0-7]00 |^644 .*\.crt$' "$g.modes" \
  || echec "the work folder held files readable by others: $(cat "$g.modes")"
h="$tmp/h"
mkdir "$h"
statut=0
PATH="$tmp/bin:$PATH" DOSSIER_ESSAI="$h" ARRET_ESSAI=1 "$script" "$h" >/dev/null 2>&1 || statut=$?
[ "$statut" -ne 0 ] || echec "a run stopped by SIGTERM ended with status 0"
[ -z "$(ls -A "$h")" ] || echec "a run stopped by SIGTERM left $(ls -A "$h")"
reussi "the work folder and its files, the new authority's key among them, are 0700/0600 while it signs; a run stopped then leaves nothing"

# --- As root, with an OWNER: the server pair and the authority are OWNER's, the key
# readable by OWNER alone (the service renews its certificate with it).
if [ "$(id -u)" -eq 0 ] && id -u nobody >/dev/null 2>&1; then
  o="$tmp/o"
  mkdir "$o"
  chmod 0755 "$tmp" "$o"  # so that the users tried below can reach the files
  lance "$o" nobody
  [ "$statut" -eq 0 ] || { montre; echec "the script ended with status $statut with OWNER nobody"; }
  [ "$(stat -c '%a %U' "$o/torvane.key") $(stat -c '%a %U' "$o/torvane.crt")" = "600 nobody 644 nobody" ] \
    || echec "the server pair with OWNER nobody is $(stat -c '%a %U' "$o/torvane.key" "$o/torvane.crt" | tr '\n' ' ')"
  [ "$(stat -c '%a %U' "$o/torvane-ca.key") $(stat -c '%a %U' "$o/torvane-ca.crt")" = "600 nobody 644 nobody" ] \
    || echec "the authority with OWNER nobody is $(stat -c '%a %U' "$o/torvane-ca.key" "$o/torvane-ca.crt" | tr '\n' ' ')"
  setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$o/torvane-ca.key" >/dev/null 2>&1 \
    || echec "OWNER cannot read the authority's key, so the service could not renew its certificate"
  ! setpriv --reuid=daemon --regid=daemon --clear-groups cat "$o/torvane-ca.key" >/dev/null 2>&1 \
    || echec "another user can read the authority's key"
  reussi "with OWNER, the server pair and the authority are OWNER's, the authority's key readable by OWNER alone"
else
  reussi "not root: the OWNER check is not tried"
fi
