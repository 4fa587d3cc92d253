#!/bin/sh
# Makes a first self-signed certificate and private key for the TLS port, so that it
# works out of the box: FOLDER/torvane.crt and FOLDER/torvane.key, the defaults of the
# keys "certificat" and "cle privee" of torvane.ini.
#
# Usage: scripts/certificat.sh FOLDER [OWNER]
#   e.g. scripts/certificat.sh build
#        sudo scripts/certificat.sh /opt/torvane torvane
#
# Nothing is written when FOLDER holds either file already: an existing certificate or
# key, made here or the operator's own, is never replaced. With only one of the two,
# the script says so and leaves both as they are (exit status 0); delete the one left,
# or add the other, then run it again.
#
# The key is ECDSA P-256, the certificate SHA-256, valid for 825 days (phones refuse
# a server certificate valid for longer, even one their user trusts), for the
# machine's host name, localhost, 127.0.0.1 and every IPv4 address of the machine at the
# time it runs (an address it gets later is not in it: delete both files and run the
# script again). The key is readable by its owner only: OWNER when given (the service
# user), otherwise whoever runs the script. The certificate is readable by all. The
# SHA-256 fingerprint printed at the end is the one a phone shows before it accepts the
# certificate: compare the two. Needs the openssl command; no network.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
    sed -n '6,8p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
dossier=${1%/}
[ -n "$dossier" ] || dossier=/
proprietaire=${2:-}
certificat=$dossier/torvane.crt
cle=$dossier/torvane.key
jours=825

if [ -e "$certificat" ] && [ -e "$cle" ]; then
    exit 0
fi
if [ -e "$certificat" ] || [ -e "$cle" ]; then
    if [ -e "$certificat" ]; then seul=$certificat; autre=$cle; else seul=$cle; autre=$certificat; fi
    echo "Torvane : $seul existe sans $autre ; aucun certificat n'est fait, $seul reste tel quel" >&2
    exit 0
fi
[ -d "$dossier" ] || { echo "certificat.sh : $dossier n'est pas un dossier" >&2; exit 1; }
command -v openssl >/dev/null 2>&1 || { echo "certificat.sh : la commande openssl manque (paquet openssl)" >&2; exit 1; }
if [ -n "$proprietaire" ] && ! id -u "$proprietaire" >/dev/null 2>&1; then
    echo "certificat.sh : l'utilisateur $proprietaire n'existe pas" >&2
    exit 1
fi

# The host name, when it is one a certificate can name; localhost otherwise.
nom=$(hostname 2>/dev/null || uname -n)
case "$nom" in
    '' | *[!A-Za-z0-9.-]* | [.-]* | *.) nom=localhost ;;
esac

# The machine's IPv4 addresses, loopback left out (127.0.0.1 is always named).
adresses=$(hostname -I 2>/dev/null) \
    || adresses=$(ip -4 -o addr show 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4 }') \
    || adresses=
noms="DNS:$nom"
[ "$nom" = localhost ] || noms="$noms, DNS:localhost"
noms="$noms, IP:127.0.0.1"
vues=" "
for a in $adresses; do
    case "$a" in
        127.*) continue ;;
        *[!0-9.]* | *..* | .* | *.) continue ;;
        *.*.*.*.*) continue ;;
        *.*.*.*) ;;
        *) continue ;;
    esac
    case "$vues" in
        *" $a "*) continue ;;
    esac
    vues="$vues$a "
    noms="$noms, IP:$a"
done

# Made in a folder of its own inside FOLDER, then moved into place: a half-made file
# never carries the final names, and the key is never readable by others, even for a
# moment.
umask 077
travail=$(mktemp -d "$dossier/.certificat.XXXXXX") \
    || { echo "certificat.sh : impossible d'écrire dans $dossier" >&2; exit 1; }
trap 'rm -rf "$travail"' EXIT
trap 'exit 1' HUP INT TERM

# A configuration of its own, so that the system's openssl.cnf adds nothing (its
# defaults would make a CA certificate). A leaf that phones and browsers take once
# accepted: not a CA, a signing key, for servers only, its names in subjectAltName.
cat >"$travail/openssl.cnf" <<FIN
[req]
prompt = no
distinguished_name = nom
x509_extensions = extensions
[nom]
CN = $nom
[extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = $noms
FIN

if ! openssl req -x509 -new -config "$travail/openssl.cnf" \
        -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days "$jours" \
        -keyout "$travail/torvane.key" -out "$travail/torvane.crt" 2>"$travail/erreurs"; then
    cat "$travail/erreurs" >&2
    echo "certificat.sh : openssl n'a pas fait le certificat" >&2
    exit 1
fi
chmod 0600 "$travail/torvane.key"
chmod 0644 "$travail/torvane.crt"
if [ -n "$proprietaire" ]; then
    chown "$proprietaire:" "$travail/torvane.key" "$travail/torvane.crt"
fi
empreinte=$(openssl x509 -noout -fingerprint -sha256 -in "$travail/torvane.crt" | sed 's/^[^=]*=//')

# Checked again just before: a file that appeared meanwhile is kept.
if [ -e "$certificat" ] || [ -e "$cle" ]; then
    echo "Torvane : $certificat ou $cle est apparu pendant la création ; rien n'est remplacé" >&2
    exit 0
fi
mv "$travail/torvane.key" "$cle"
echo "Torvane : clé privée écrite : $cle"
mv "$travail/torvane.crt" "$certificat"
echo "Torvane : certificat autosigné écrit : $certificat (pour $noms, $jours jours)"
echo "Torvane : empreinte SHA-256 du certificat : $empreinte"
