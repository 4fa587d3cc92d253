#!/usr/bin/env bash
# Checks that every include between the program's folders runs downward, floor by
# floor (top first):
#
#   main.cpp > ui > serveur > commands > access = journal > http > core
#     > platform/reseau = platform/fichiers = platform/processus > platform/texte
#
# A folder may include its own files and those of the floors below it; folders that
# share a floor (access and journal; the network, files and processes rooms of
# platform/) do not include each other. Every file of platform/ lives in one of its
# rooms. Lists every include between folders with --liste. Exits 1 on an include that
# runs upward or sideways.
#
# --essai checks the check itself: in a copy of the sources it plants an include
# that runs sideways between two rooms of platform/, one that runs upward out of the
# lowest room, and a file of platform/ outside the rooms, and fails unless each is
# refused while the copy as it is passes.
set -euo pipefail
cd "$(dirname "$0")/.."

dossiers=(main.cpp platform core http access journal commands serveur ui)

rang() {
  case "$1" in
    main.cpp) echo 10 ;;
    ui) echo 9 ;;
    serveur) echo 8 ;;
    commands) echo 7 ;;
    access|journal) echo 6 ;;
    http) echo 5 ;;
    core) echo 4 ;;
    platform/reseau|platform/fichiers|platform/processus) echo 3 ;;
    platform/texte) echo 2 ;;
    *) echo 0 ;;
  esac
}

# The floor of a path: its first folder, or for platform/ its room.
dossier_de() {
  case "$1" in
    main.cpp) echo main.cpp ;;
    platform/*/*) local reste="${1#platform/}"; echo "platform/${reste%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

# Checks the tree in the current folder; prints the faults, returns 1 on any.
verifie() {
  local liste="$1" fautes=0 fichier dossier haut cible vers bas
  while IFS= read -r fichier; do
    dossier="$(dossier_de "$fichier")"
    haut="$(rang "$dossier")"
    if [ "$haut" = 0 ]; then
      echo "outside the floors: $fichier (platform/ holds its files in its rooms)" >&2
      fautes=$((fautes + 1))
      continue
    fi
    while IFS= read -r cible; do
      [ "${cible%%/*}" = "$cible" ] && continue      # a header beside the file
      vers="$(dossier_de "$cible")"
      [ "$vers" = "$dossier" ] && continue
      bas="$(rang "$vers")"
      [ "$bas" = 0 ] && [ "${cible%%/*}" != platform ] && continue  # not one of the floors (moc output)
      [ "$liste" = 1 ] && echo "$dossier -> $vers  ($fichier: $cible)"
      if [ "$bas" -ge "$haut" ]; then
        echo "include against the floors: $fichier includes $cible" >&2
        fautes=$((fautes + 1))
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$fichier")
  done < <(find "${dossiers[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
  if [ "$fautes" -gt 0 ]; then
    echo "verifie_etages: $fautes include(s) or file(s) against the floors" >&2
    return 1
  fi
}

essai() {
  local copie
  copie="$(mktemp -d)"
  trap 'rm -rf "$copie"' RETURN
  cp -r "${dossiers[@]}" "$copie/"
  (cd "$copie" && verifie 0) || { echo "verifie_etages --essai: the sources as they are do not pass" >&2; return 1; }
  local cas
  for cas in "platform/processus/depart.cpp|#include \"platform/reseau/sockets.h\"" \
             "platform/reseau/echeancier.cpp|#include \"platform/fichiers/fichiers.h\"" \
             "platform/texte/latin1.cpp|#include \"platform/processus/enfants.h\"" \
             "core/cede.cpp|#include \"http/reponse.h\"" \
             "platform/egare.h|#pragma once"; do
    local fichier="${cas%%|*}" ligne="${cas#*|}" garde
    garde="$(mktemp)"
    [ -f "$copie/$fichier" ] && cp "$copie/$fichier" "$garde"
    printf '%s\n' "$ligne" >> "$copie/$fichier"
    if (cd "$copie" && verifie 0 2>/dev/null); then
      echo "verifie_etages --essai: $fichier with '$ligne' was not refused" >&2
      rm -f "$garde"
      return 1
    fi
    if [ -s "$garde" ]; then cp "$garde" "$copie/$fichier"; else rm -f "$copie/$fichier"; fi
    rm -f "$garde"
  done
  echo "verifie_etages --essai: a sideways, an upward include and a file outside the rooms are refused"
}

case "${1:-}" in
  --essai) essai ;;
  --liste) verifie 1 && echo "verifie_etages: every include runs downward" ;;
  *) verifie 0 && echo "verifie_etages: every include runs downward" ;;
esac
