#!/usr/bin/env bash
# Counts, for each header given, the program's own source files (main.cpp and the
# library's) that a change in it makes the build compile again: those whose compiler
# dependency file, in a built tree, names it.
# Usage: scripts/reconstruits.sh BUILD HEADER...   (e.g. build platform/reseau/sockets.h)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"; shift
racine="$PWD"
deps=()
while IFS= read -r source; do
  cible=torvane_lib
  [ "$source" = main.cpp ] && cible=torvane
  d="$build/CMakeFiles/$cible.dir/$source.o.d"
  [ -f "$d" ] || { echo "reconstruits: $d missing (build $build first)" >&2; exit 1; }
  deps+=("$d")
done < <(git ls-files main.cpp 'platform/*.cpp' 'core/*.cpp' 'http/*.cpp' 'access/*.cpp' 'journal/*.cpp' \
                       'commands/*.cpp' 'serveur/*.cpp' 'ui/*.cpp' | sort)
total=${#deps[@]}
for entete in "$@"; do
  n=0
  for d in "${deps[@]}"; do
    if tr ' \\' '\n\n' < "$d" | grep -qxF "$racine/$entete"; then n=$((n + 1)); fi
  done
  printf '%-40s %3d of %d\n' "$entete" "$n" "$total"
done
