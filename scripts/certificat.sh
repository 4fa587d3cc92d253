#!/bin/sh
# Makes the certificates of the TLS port, so that it works out of the box: a small
# certificate authority of the home, FOLDER/torvane-ca.crt and FOLDER/torvane-ca.key,
# and the server's certificate and key signed by it, FOLDER/torvane.crt and
# FOLDER/torvane.key (the defaults of the keys "certificat" and "cle privee" of
# torvane.ini).
#
# Usage: scripts/certificat.sh FOLDER [OWNER]
#   e.g. scripts/certificat.sh build
#        sudo scripts/certificat.sh /opt/torvane torvane
#
# A phone is told once to trust the authority: torvane-ca.crt installed on it as a CA
# certificate (Android: Settings, Security, Encryption & credentials, Install a
# certificate, CA certificate; iPhone: open the file, install the profile in Settings,
# General, VPN & Device Management, then turn its full trust on in Settings, General,
# About, Certificate Trust Settings). Every server certificate the authority signs
# later is then trusted with nothing more to do on the phone.
#
# What is made depends on what FOLDER holds; no existing file is ever replaced:
# - neither torvane.crt nor torvane.key: the server pair, signed by the authority of
#   FOLDER, the authority made first when FOLDER has neither of its two files. This is
#   also how the server certificate is renewed (its addresses changed, its end nears):
#   delete torvane.crt and torvane.key and run the script again; the phones keep
#   trusting it, the authority being the same.
# - both: nothing (exit status 0), an existing certificate, made here or the operator's
#   own, is kept. When it is self-signed (a first certificate of an earlier version of
#   this script), the script says how to move to an authority.
# - one of the two, or one of the authority's two files without the other: the script
#   says so and leaves everything as it is (exit status 0); delete the one left, or add
#   the other, then run it again.
#
# The keys are ECDSA P-256, the certificates SHA-256. The authority is valid for 3650
# days, may sign server certificates only (CA:TRUE, pathlen:0, keyCertSign and cRLSign)
# and is named "Torvane – <host name>" (UTF-8; the name a phone lists it under). The
# server certificate is valid for 825 days (phones refuse a server certificate valid
# for longer, even one signed by an authority their user installed), never past the
# authority's end, for the machine's host name, <host name>.local, localhost,
# 127.0.0.1 and every IPv4 address of the machine at the time it runs (an address it
# gets later is not in it: renew it as above). The server key is readable by its owner
# only: OWNER when given (the service user), otherwise whoever runs the script; the
# server certificate is OWNER's too, readable by all.
#
# The authority's key, torvane-ca.key, is what lets one sign certificates that every
# phone of the home trusts, for any name. It belongs to OWNER when given (the service
# user, which renews its server certificate with it when less than 30 days are left),
# otherwise to whoever runs the script, readable by that user only; the commands the
# service runs can read it too, so put no command there you would not trust with it.
# Keep it out of any backup that others can read. When it is lost (no new
# server certificate can be signed) or leaked (whoever holds it can stand between the
# phones and any site): delete torvane-ca.crt, torvane-ca.key, torvane.crt and
# torvane.key, run the script again, then on each phone remove the old authority
# (Android: Settings, Security, Encryption & credentials, Trusted credentials, User;
# iPhone: Settings, General, VPN & Device Management, its profile) and install the new
# torvane-ca.crt. The same when the authority nears its end.
#
# The SHA-256 fingerprints printed at the end are the ones a phone shows before it
# installs the authority, or for the server certificate: compare them. Needs the openssl
# command; no network.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
    sed -n '8,10p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
dossier=${1%/}
[ -n "$dossier" ] || dossier=/
proprietaire=${2:-}
certificat=$dossier/torvane.crt
cle=$dossier/torvane.key
autorite=$dossier/torvane-ca.crt
cle_autorite=$dossier/torvane-ca.key
jours=825
jours_autorite=3650

# The certificate's SHA-256 fingerprint, AB:CD:..., as a phone shows it.
empreinte_de() {
    openssl x509 -noout -fingerprint -sha256 -in "$1" | sed 's/^[^=]*=//'
}

if [ -e "$certificat" ] && [ -e "$cle" ]; then
    # A certificate that names itself as its issuer was signed by its own key: each
    # phone has to be told about it, and again at each renewal.
    if command -v openssl >/dev/null 2>&1; then
        sujet=$(openssl x509 -noout -subject -nameopt RFC2253 -in "$certificat" 2>/dev/null | sed 's/^[^=]*=//') || sujet=
        emetteur=$(openssl x509 -noout -issuer -nameopt RFC2253 -in "$certificat" 2>/dev/null | sed 's/^[^=]*=//') || emetteur=
        if [ -n "$sujet" ] && [ "$sujet" = "$emetteur" ]; then
            echo "Torvane : $certificat est autosigné ; il reste en service. Pour passer à l'autorité du domicile, que les téléphones approuvent une fois pour toutes : déplacez ou supprimez $certificat et $cle, lancez de nouveau $0 $*, puis installez $autorite sur chaque téléphone"
        fi
    fi
    exit 0
fi
if [ -e "$certificat" ] || [ -e "$cle" ]; then
    if [ -e "$certificat" ]; then seul=$certificat; autre=$cle; else seul=$cle; autre=$certificat; fi
    echo "Torvane : $seul existe sans $autre ; aucun certificat n'est fait, $seul reste tel quel" >&2
    exit 0
fi
if [ -e "$autorite" ] || [ -e "$cle_autorite" ]; then
    if [ ! -e "$autorite" ] || [ ! -e "$cle_autorite" ]; then
        if [ -e "$autorite" ]; then seul=$autorite; autre=$cle_autorite; else seul=$cle_autorite; autre=$autorite; fi
        echo "Torvane : $seul existe sans $autre ; aucun certificat n'est fait, $seul reste tel quel" >&2
        exit 0
    fi
    nouvelle_autorite=
else
    nouvelle_autorite=1
fi
[ -d "$dossier" ] || { echo "certificat.sh : $dossier n'est pas un dossier" >&2; exit 1; }
command -v openssl >/dev/null 2>&1 || { echo "certificat.sh : la commande openssl manque (paquet openssl)" >&2; exit 1; }
if [ -n "$proprietaire" ] && ! id -u "$proprietaire" >/dev/null 2>&1; then
    echo "certificat.sh : l'utilisateur $proprietaire n'existe pas" >&2
    exit 1
fi

# The host name, when it is one a certificate can name; localhost otherwise. Phones
# on the home network may reach the machine by its multicast DNS name too, the first
# label of the host name followed by .local.
nom=$(hostname 2>/dev/null || uname -n)
case "$nom" in
    '' | *[!A-Za-z0-9.-]* | [.-]* | *.) nom=localhost ;;
esac
noms="DNS:$nom"
if [ "$nom" != localhost ]; then
    court=${nom%%.*}
    case "$nom" in
        *.local) ;;
        *) noms="$noms, DNS:$court.local" ;;
    esac
    noms="$noms, DNS:localhost"
fi
noms="$noms, IP:127.0.0.1"

# The machine's IPv4 addresses, loopback left out (127.0.0.1 is always named).
adresses=$(hostname -I 2>/dev/null) \
    || adresses=$(ip -4 -o addr show 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4 }') \
    || adresses=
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
# never carries the final names, and no key is ever readable by others, even for a
# moment. A new authority's key stays there only while it signs the server
# certificate; whatever stops the script removes the folder with it.
umask 077
travail=$(mktemp -d "$dossier/.certificat.XXXXXX") \
    || { echo "certificat.sh : impossible d'écrire dans $dossier" >&2; exit 1; }
trap 'rm -rf "$travail"' EXIT
trap 'exit 1' HUP INT TERM

# openssl's output, shown when it fails, then the script ends.
echoue() {
    cat "$travail/erreurs" >&2
    echo "certificat.sh : $1" >&2
    exit 1
}

# Configurations of their own, so that the system's openssl.cnf adds nothing. The
# authority: a CA that signs end certificates only (pathlen:0), and no data.
nom_autorite="Torvane – $nom"
cat >"$travail/autorite.cnf" <<FIN
[req]
prompt = no
distinguished_name = nom
x509_extensions = extensions
[nom]
CN = $nom_autorite
[extensions]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
FIN
# The server: not a CA, a signing key, for servers only, its names in subjectAltName,
# tied to the authority's key.
cat >"$travail/serveur.cnf" <<FIN
[req]
prompt = no
distinguished_name = nom
[nom]
CN = $nom
[extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = $noms
FIN

if [ -n "$nouvelle_autorite" ]; then
    openssl req -x509 -new -utf8 -config "$travail/autorite.cnf" \
            -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days "$jours_autorite" \
            -keyout "$travail/torvane-ca.key" -out "$travail/torvane-ca.crt" 2>"$travail/erreurs" \
        || echoue "openssl n'a pas fait l'autorité"
    chmod 0600 "$travail/torvane-ca.key"
    chmod 0644 "$travail/torvane-ca.crt"
    # The service renews its certificate itself with it, before phones would see the old
    # one expire: OWNER holds it, as it holds the server's key.
    if [ -n "$proprietaire" ]; then
        chown "$proprietaire:" "$travail/torvane-ca.key" "$travail/torvane-ca.crt"
    fi
    signataire=$travail/torvane-ca.crt
    cle_signataire=$travail/torvane-ca.key
else
    # An existing authority is read where it is, never copied. The server certificate
    # ends no later than it does.
    signataire=$autorite
    cle_signataire=$cle_autorite
    openssl x509 -noout -in "$signataire" 2>"$travail/erreurs" || echoue "$autorite n'est pas un certificat PEM"
    if ! openssl x509 -noout -checkend 86400 -in "$signataire" >/dev/null; then
        echo "certificat.sh : l'autorité $autorite a expiré ou expire demain ; rien n'est écrit. Pour une nouvelle autorité, supprimez $autorite et $cle_autorite, lancez de nouveau $0 et installez-la sur chaque téléphone" >&2
        exit 1
    fi
    if ! openssl x509 -noout -checkend $((jours * 86400)) -in "$signataire" >/dev/null; then
        fin=$(openssl x509 -noout -enddate -in "$signataire" | sed 's/^[^=]*=//')
        if fin_s=$(date -u -d "$fin" +%s 2>/dev/null); then
            jours=$(((fin_s - $(date -u +%s)) / 86400))
            echo "Torvane : l'autorité $autorite expire le $fin : le certificat ne vaut que $jours jours. Pour une nouvelle autorité, supprimez $autorite, $cle_autorite, $certificat et $cle, lancez de nouveau $0 et installez-la sur chaque téléphone" >&2
        fi
    fi
fi

serie=0x$(openssl rand -hex 16)
openssl req -new -config "$travail/serveur.cnf" \
        -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$travail/torvane.key" -out "$travail/torvane.csr" 2>"$travail/erreurs" \
    || echoue "openssl n'a pas fait la clé du certificat"
openssl x509 -req -in "$travail/torvane.csr" -CA "$signataire" -CAkey "$cle_signataire" \
        -set_serial "$serie" -sha256 -days "$jours" \
        -extfile "$travail/serveur.cnf" -extensions extensions \
        -out "$travail/torvane.crt" 2>"$travail/erreurs" \
    || echoue "openssl n'a pas signé le certificat avec l'autorité $autorite"
# Checked as a phone does before anything is moved: an authority that is no CA, or
# whose key is another's, leaves the folder as it was.
openssl verify -CAfile "$signataire" -purpose sslserver "$travail/torvane.crt" >"$travail/erreurs" 2>&1 \
    || echoue "le certificat signé ne se vérifie pas avec l'autorité $autorite ; rien n'est écrit"
chmod 0600 "$travail/torvane.key"
chmod 0644 "$travail/torvane.crt"
if [ -n "$proprietaire" ]; then
    chown "$proprietaire:" "$travail/torvane.key" "$travail/torvane.crt"
fi
empreinte=$(empreinte_de "$travail/torvane.crt")
empreinte_autorite=$(empreinte_de "$signataire")

# Checked again just before: a file that appeared meanwhile is kept. The authority
# goes first, its key before its certificate, then the server's key and certificate.
if [ -e "$certificat" ] || [ -e "$cle" ] \
        || { [ -n "$nouvelle_autorite" ] && { [ -e "$autorite" ] || [ -e "$cle_autorite" ]; }; }; then
    echo "Torvane : un certificat ou une clé est apparu dans $dossier pendant la création ; rien n'est remplacé" >&2
    exit 0
fi
if [ -n "$nouvelle_autorite" ]; then
    mv "$travail/torvane-ca.key" "$cle_autorite"
    echo "Torvane : clé privée de l'autorité écrite : $cle_autorite (à garder secrète)"
    mv "$travail/torvane-ca.crt" "$autorite"
    echo "Torvane : autorité écrite : $autorite (« $nom_autorite », $jours_autorite jours), à installer sur chaque téléphone"
fi
rm -f "$travail/torvane.csr"
mv "$travail/torvane.key" "$cle"
echo "Torvane : clé privée écrite : $cle"
mv "$travail/torvane.crt" "$certificat"
echo "Torvane : certificat écrit, signé par $autorite : $certificat (pour $noms, $jours jours)"
echo "Torvane : empreinte SHA-256 de l'autorité : $empreinte_autorite"
echo "Torvane : empreinte SHA-256 du certificat : $empreinte"
