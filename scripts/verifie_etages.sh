#!/usr/bin/env bash
# Checks that every include between the program's folders runs downward, floor by
# floor (top first):
#
#   main.cpp > ui > serveur > commands > access = journal > http > core > platform
#
# A folder may include its own files and those of the floors below it; access and
# journal share a floor and do not include each other. Lists every include between
# folders with --liste. Exits 1 on an include that runs upward or sideways.
set -euo pipefail
cd "$(dirname "$0")/.."

rang() {
  case "$1" in
    main.cpp) echo 8 ;;
    ui) echo 7 ;;
    serveur) echo 6 ;;
    commands) echo 5 ;;
    access|journal) echo 4 ;;
    http) echo 3 ;;
    core) echo 2 ;;
    platform) echo 1 ;;
    *) echo 0 ;;
  esac
}

liste=0
[ "${1:-}" = "--liste" ] && liste=1
fautes=0
while IFS= read -r fichier; do
  dossier="${fichier%%/*}"
  [ "$fichier" = main.cpp ] && dossier=main.cpp
  haut="$(rang "$dossier")"
  while IFS= read -r cible; do
    vers="${cible%%/*}"
    [ "$vers" = "$cible" ] && continue            # a header beside the file
    [ "$vers" = "$dossier" ] && continue
    bas="$(rang "$vers")"
    [ "$bas" = 0 ] && continue                    # not one of the floors (moc output)
    [ "$liste" = 1 ] && echo "$dossier -> $vers  ($fichier: $cible)"
    if [ "$bas" -ge "$haut" ]; then
      echo "include against the floors: $fichier includes $cible" >&2
      fautes=$((fautes + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$fichier")
done < <(find main.cpp platform core http access journal commands serveur ui \
              -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$fautes" -gt 0 ]; then
  echo "verifie_etages: $fautes include(s) against the floors" >&2
  exit 1
fi
echo "verifie_etages: every include runs downward"
