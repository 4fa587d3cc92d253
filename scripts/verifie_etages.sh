#!/usr/bin/env bash
# Checks that every include between the program's folders runs downward, floor by
# floor (top first):
#
#   main.cpp = main_fenetre.cpp > ui > serveur > commands > access = journal > http
#     > core > platform/reseau = platform/fichiers = platform/processus > platform/texte
#
# A folder may include its own files and those of the floors below it; folders that
# share a floor (the two programs' mains; access and journal; the network, files and
# processes rooms of platform/) do not include each other. Every file of platform/
# lives in one of its rooms. Qt Gui and Qt Widgets (and the modules built on them) are
# seen by ui/ and the window program's main (main_fenetre.cpp) only: the server,
# main.cpp and every floor below ui/, runs on Qt Core. Lists every include between
# folders with --liste. Exits 1 on an include that runs upward or sideways, or on a
# Gui or Widgets header outside those two.
#
# --essai checks the check itself: in a copy of the sources it plants an include
# that runs sideways between two rooms of platform/, one that runs upward out of the
# lowest room, a file of platform/ outside the rooms, and Gui and Widgets headers
# below ui/ and in the server's main, and fails unless each is refused while the copy
# as it is passes.
set -euo pipefail
cd "$(dirname "$0")/.."

dossiers=(main.cpp main_fenetre.cpp platform core http access journal commands serveur ui)

# The Qt modules that only the window's floors may include.
modules_fenetre=(QtGui QtWidgets QtOpenGL QtOpenGLWidgets QtPrintSupport)
# Which Qt module each header name belongs to (QImage -> QtGui, qstring.h -> QtCore),
# read from Qt's own header folder.
declare -A module_de
dossier_qt="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)"
if [ -z "$dossier_qt" ] || [ ! -d "$dossier_qt/QtCore" ]; then
  echo "verifie_etages: Qt's headers are not found (qtpaths6, from qt6-base-dev-tools)" >&2
  exit 1
fi
for module in "${modules_fenetre[@]}"; do
  [ -d "$dossier_qt/$module" ] || continue
  while IFS= read -r nom; do
    module_de["$nom"]="$module"
  done < <(ls "$dossier_qt/$module")
done

# The module of an angle include when it is one of the window's, nothing otherwise.
module_fenetre() {
  local cible="$1" m module
  case "$cible" in
    */*) m="${cible%%/*}" ;;
    *) m="${module_de[$cible]:-$cible}" ;;
  esac
  for module in "${modules_fenetre[@]}"; do
    [ "$m" = "$module" ] && { echo "$m"; return; }
  done
}

rang() {
  case "$1" in
    main.cpp|main_fenetre.cpp) echo 10 ;;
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
    main.cpp|main_fenetre.cpp) echo "$1" ;;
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
    case "$dossier" in
      ui|main_fenetre.cpp) continue ;;
    esac
    while IFS= read -r cible; do
      vers="$(module_fenetre "$cible")"
      if [ -n "$vers" ]; then
        echo "Qt window module below the window: $fichier includes <$cible> ($vers)" >&2
        fautes=$((fautes + 1))
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$fichier")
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
             "platform/egare.h|#pragma once" \
             "serveur/demarrage.cpp|#include <QImage>" \
             "platform/texte/message.cpp|#include <QMessageBox>" \
             "core/serveur.h|#include <QtGui/QColor>" \
             "http/reponse.h|#include <QtWidgets>" \
             "commands/soumission.cpp|#  include <qguiapplication.h>" \
             "main.cpp|#include <QApplication>"; do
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
  echo "verifie_etages --essai: a sideways, an upward include, a file outside the rooms and Qt Gui or Widgets below ui/ are refused"
}

case "${1:-}" in
  --essai) essai ;;
  --liste) verifie 1 && echo "verifie_etages: every include runs downward" ;;
  *) verifie 0 && echo "verifie_etages: every include runs downward" ;;
esac
