#!/bin/sh
# Takes the ./opt/ folder itself out of a package's file list, keeping ./opt/torvane/ and
# all below it: dpkg removes, on a purge, every folder of a package's list that is left
# empty, and /opt belongs to the system, not to Torvane. The package's preinst makes /opt
# on a system that has none. Called by CPack once the packages are made (sans_opt.cmake).
# Usage: paquet/sans_opt.sh PACKAGE.deb
set -eu
deb="$(realpath "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
ar x "$deb"
for data in data.tar.*; do :; done
[ -f "$data" ] || { echo "sans_opt: no data.tar in $deb" >&2; exit 1; }
mkdir arbre
tar -xpf "$data" -C arbre
tar -tf "$data" | grep -vx '\./opt/' >liste
case "$data" in
  *.gz) compresse="gzip -9n" ;;
  *.xz) compresse="xz -6" ;;
  *.zst) compresse="zstd -q -19" ;;
  *) echo "sans_opt: $data: unknown compression" >&2; exit 1 ;;
esac
(cd arbre && tar --no-recursion --owner=root:0 --group=root:0 --format=gnu -cf ../data.tar -T ../liste)
rm "$data"
$compresse data.tar
[ -f "$data" ] || { echo "sans_opt: $data not made again" >&2; exit 1; }
ar rc nouveau.deb debian-binary control.tar.* "$data"
mv nouveau.deb "$deb"
