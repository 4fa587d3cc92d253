#!/usr/bin/env bash
# What the packages cost on a minimal Debian, and the server's idle memory, measured.
#
# - On a minimal system made by debootstrap (variant minbase, the machine's release and
#   first package source; kept in the cache): how many packages `apt install` of the
#   server's package brings, what it downloads and the disk it takes, for the server
#   alone (a headless home server) and with the window's package (a desktop); then the
#   server's package really installed and purged there, /opt checked as it was.
# - The server's resident memory, idle, started windowless from the build (and the
#   window program's, started windowless, beside it).
# Run as root (debootstrap, chroot). The cache: $TORVANE_CACHE, else
# ${XDG_CACHE_HOME:-~/.cache}/torvane, then minbase/.
# Usage: bench/paquet.sh [build folder with the packages, default build]
set -euo pipefail
racine_projet="$(cd "$(dirname "$0")/.." && pwd)"
. "$racine_projet/tests/support/programme.sh"
. "$racine_projet/scripts/paquet_communs.sh"
build="$(dossier_build "${1:-build}" "$racine_projet")"
architecture="$(dpkg --print-architecture)"
deb="$(ls "$build"/torvane_*_"$architecture".deb | head -1)"
deb_fenetre="$(ls "$build"/torvane-fenetre_*_"$architecture".deb | head -1)"
[ -f "$deb" ] && [ -f "$deb_fenetre" ] || { echo "paquet: no packages in $build (cmake --build $build --target package)" >&2; exit 1; }

# The idle memory: VmRSS 3 s after the start-up lines, as the median of 5 starts.
memoire() {
  local programme="$1" tmp port pid mesures=() i
  tmp="$(mktemp -d)"
  for i in 1 2 3 4 5; do
    rm -rf "$tmp/d"
    dossier_programme "$build" "$tmp/d" "$programme"
    port="$(port_libre)"
    printf '[WEB]\r\nport_ecoute=%s\r\nport_tls=0\r\n' "$port" >"$tmp/d/torvane.ini"
    (cd "$tmp/d" && exec env -u DISPLAY -u WAYLAND_DISPLAY "./$programme") 2>"$tmp/sortie" &
    pid=$!
    for _ in $(seq 100); do grep -q '^dossier des commandes' "$tmp/sortie" && break; sleep 0.1; done
    sleep 3
    mesures+=("$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")")
    kill -TERM "$pid"
    wait "$pid" || true
  done
  rm -rf "$tmp"
  printf '%s\n' "${mesures[@]}" | sort -n | sed -n 3p
}
for programme in torvane torvane-fenetre; do
  ko="$(memoire "$programme")"
  echo "memory: $programme idle, windowless: $(awk -v k="$ko" 'BEGIN {printf "%.1f", k / 1024}') MiB resident (median of 5)"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "paquet: not root, no minimal system is made"
  exit 0
fi
command -v debootstrap >/dev/null 2>&1 || { echo "paquet: debootstrap is missing (apt-get install debootstrap)" >&2; exit 1; }
cache="${TORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvane}/minbase"
. /etc/os-release
# The machine's first package source.
source_paquets="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)"
[ -n "$source_paquets" ] || source_paquets="$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)"
if [ ! -f "$cache/.prete" ]; then
  rm -rf "$cache"
  mkdir -p "$cache"
  debootstrap --variant=minbase "$VERSION_CODENAME" "$cache/racine" "$source_paquets" >"$cache/debootstrap.log" 2>&1 \
    || { tail -20 "$cache/debootstrap.log"; echo "paquet: debootstrap failed (the package registries reached?)" >&2; exit 1; }
  touch "$cache/.prete"
fi

systeme="$(mktemp -d)"
fin() {
  umount "$systeme/proc" 2>/dev/null || true
  rm -rf "$systeme"
}
trap fin EXIT
cp -a "$cache/racine/." "$systeme/"
cp "$deb" "$deb_fenetre" "$systeme/tmp/"
mount -t proc proc "$systeme/proc"
dans() { chroot "$systeme" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }
dans apt-get update -qq >/dev/null
base="$(dans dpkg-query -W -f='${binary:Package}\n' | wc -l)"
echo "minimal system: $VERSION_CODENAME minbase, $base packages"
# As `apt install` does (Recommends included), and with --no-install-recommends.
for cas in serveur bureau; do
  paquets=("/tmp/$(basename "$deb")")
  [ "$cas" = bureau ] && paquets+=("/tmp/$(basename "$deb_fenetre")")
  for options in "" --no-install-recommends; do
    simulation="$(dans apt-get install -s $options "${paquets[@]}" 2>&1 || true)"
    reel="$(dans apt-get install --assume-no $options "${paquets[@]}" 2>&1 || true)"
    nombre="$(grep -c '^Inst ' <<<"$simulation" || true)"
    telechargement="$(sed -n 's|^Need to get \([^ ]* [kMG]*B\).*|\1|p' <<<"$reel" | sed 's|/.*||' | head -1)"
    disque="$(sed -n 's/^After this operation, \([^ ]* [kMG]*B\) of additional.*/\1/p' <<<"$reel" | head -1)"
    if [ "$cas" = serveur ] && sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$simulation" | grep -E "$paquets_de_fenetre"; then
      echo "paquet: the server's package would bring the display, graphics or font packages above" >&2
      exit 1
    fi
    echo "minimal system, $cas ($(basename -a "${paquets[@]}" | tr '\n' ' ' | sed 's/ $//')${options:+, $options}): $nombre packages (these included), ${telechargement:-?} to download, ${disque:-?} on disk"
  done
done

# The server's package installed for real, then purged: /opt as it was.
opt_avant="$(ls -A "$systeme/opt"; stat -c '%a %U' "$systeme/opt")"
dans apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$systeme/tmp/installation.log" 2>&1 \
  || { cat "$systeme/tmp/installation.log"; echo "paquet: the server's package does not install on the minimal system" >&2; exit 1; }
if dans dpkg-query -W -f='${binary:Package}\n' | grep -E "$paquets_de_fenetre"; then
  echo "paquet: the server's package brought the display, graphics or font packages above" >&2
  exit 1
fi
echo "minimal system: installed, $(($(dans dpkg-query -W -f='${binary:Package}\n' | wc -l) - base)) packages more, none for a display"
dans dpkg --purge torvane >/dev/null 2>&1
[ "$(ls -A "$systeme/opt"; stat -c '%a %U' "$systeme/opt")" = "$opt_avant" ] \
  || { echo "paquet: the purge changed /opt on the minimal system" >&2; exit 1; }
echo "minimal system: purged, /opt as it was"
