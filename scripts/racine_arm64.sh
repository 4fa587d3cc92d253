#!/usr/bin/env bash
# Makes, once, an arm64 root to cross-build the server against: Debian's own arm64
# packages of Qt's development files, OpenSSL's and the C and C++ runtimes, with their
# dependencies, unpacked into a folder of the cache, and a package database beside it
# for dpkg-shlibdeps. The machine's packages are not touched: apt runs on a state of its
# own in the cache, with the machine's package sources and keys. A root already made is
# used as it is, without the network.
#
# Prints the cache folder on standard output (the root is <cache>/racine, the
# database <cache>/admin). Exits 2, saying so, when the package registries cannot be
# reached and no root was made before; 1 on any other fault.
# The cache: $TORVANE_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/torvane, then arm64/.
# Usage: scripts/racine_arm64.sh
set -euo pipefail

cache="${TORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvane}/arm64"
# What the server's build needs; a change of this list makes the root again.
voulus=(qt6-base-dev libssl-dev libc6-dev libstdc++-12-dev)
empreinte="$(printf '%s\n' 1 "${voulus[@]}" | sha256sum | cut -c1-16)"

dit() { echo "racine arm64: $*" >&2; }

if [ -f "$cache/racine/.prete" ] && [ "$(cat "$cache/racine/.prete")" = "$empreinte" ]; then
  echo "$cache"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.verrou"
flock 9

# apt on its own state: the machine's sources and keys, arm64 as its only architecture.
etat="$cache/apt"
mkdir -p "$etat/lists/partial" "$etat/archives/partial" "$etat/sources.list.d" "$etat/preferences.d"
: >"$etat/status"
rm -f "$etat/sources.list.d"/*
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$etat/sources.list" || : >"$etat/sources.list"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$etat/sources.list.d/"
done
apt_arm64=(-o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
           -o "Dir::State=$etat" -o "Dir::State::Lists=$etat/lists" -o "Dir::State::status=$etat/status"
           -o "Dir::Cache=$etat" -o "Dir::Cache::archives=$etat/archives"
           -o "Dir::Etc::SourceList=$etat/sources.list" -o "Dir::Etc::SourceParts=$etat/sources.list.d"
           -o "Dir::Etc::PreferencesParts=$etat/preferences.d"
           -o "APT::Get::List-Cleanup=false" -o "Acquire::Retries=2" -o "Acquire::http::Timeout=20")
dit "package lists for arm64"
if ! apt-get "${apt_arm64[@]}" update -qq >"$cache/update.log" 2>&1 || grep -q '^\(W\|E\): Failed to fetch' "$cache/update.log"; then
  cat "$cache/update.log" >&2
  dit "the package registries cannot be reached"
  exit 2
fi

# The packages, with their dependencies, as apt would install them on a bare arm64
# system (without the Essential ones nobody asked for).
simulation="$(apt-get "${apt_arm64[@]}" install -s -q --no-install-recommends "${voulus[@]}")" \
  || { echo "$simulation" >&2; dit "apt cannot resolve ${voulus[*]}"; exit 1; }
mapfile -t paquets < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$simulation")
[ ${#paquets[@]} -gt 0 ] || { dit "no package to fetch"; exit 1; }
dit "${#paquets[@]} packages to fetch"
mkdir -p "$cache/debs"
(cd "$cache/debs" && apt-get "${apt_arm64[@]}" download -q "${paquets[@]/%/:arm64}" >"$cache/download.log" 2>&1) \
  || { tail -20 "$cache/download.log" >&2; dit "the package registries cannot be reached (download)"; exit 2; }

# The root: every package unpacked, its absolute symbolic links made relative so that
# they lead inside it. The database: each package installed, its files listed under the
# root's own path (dpkg-shlibdeps finds the libraries there), its symbols and shlibs.
neuve="$cache/racine.neuve"
admin="$cache/admin.neuve"
rm -rf "$neuve" "$admin"
mkdir -p "$neuve" "$admin/info" "$admin/updates" "$admin/triggers"
printf 'arm64\n' >"$admin/arch"
# Files named pkg:arch, as dpkg names those of a Multi-Arch: same package.
echo 1 >"$admin/info/format"
: >"$admin/status"
racine_finale="$cache/racine"
controle="$(mktemp -d)"
trap 'rm -rf "$controle"' EXIT
for p in "${paquets[@]}"; do
  deb=("$cache/debs/${p}"_*_arm64.deb "$cache/debs/${p}"_*_all.deb)
  fichier=""
  for d in "${deb[@]}"; do [ -f "$d" ] && fichier="$d"; done
  [ -n "$fichier" ] || { dit "$p was not fetched"; exit 1; }
  dpkg-deb -x "$fichier" "$neuve"
  rm -rf "$controle"/*
  dpkg-deb -e "$fichier" "$controle"
  nom="$p"
  if grep -qx 'Multi-Arch: same' "$controle/control"; then
    nom="$p:arm64"
  fi
  { sed '/^Package:/a Status: install ok installed' "$controle/control"; echo; } >>"$admin/status"
  dpkg-deb --fsys-tarfile "$fichier" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' \
    | sed "s|^|$racine_finale|" >"$admin/info/$nom.list"
  for f in symbols shlibs; do
    [ -f "$controle/$f" ] && cp "$controle/$f" "$admin/info/$nom.$f"
  done
done
while IFS= read -r lien; do
  cible="$(readlink "$lien")"
  case "$cible" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$lien")" "$neuve$cible")" "$lien" ;;
  esac
done < <(find "$neuve" -type l)
rm -rf "$cache/racine" "$cache/admin"
mv "$neuve" "$cache/racine"
mv "$admin" "$cache/admin"
echo "$empreinte" >"$cache/racine/.prete"
dit "made in $cache ($(du -sh "$cache/racine" | cut -f1), ${#paquets[@]} packages)"
echo "$cache"
