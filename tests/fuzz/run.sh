#!/bin/sh
# Builds every fuzz target (tests/fuzz/fuzz_*.cpp) with clang's libFuzzer and runs each in
# turn for the same bounded time; stops at the first crash, with the fuzzer's exit status.
# Usage: tests/fuzz/run.sh [build folder, default build-fuzz] [seconds per target, default 30]
# Needs only clang++ (with its fuzzer runtime) and the Qt 6 Core development files.
# Each target's full output goes to <build folder>/<target>.log; the console gets a summary
# line per target, and the log's tail after a crash.
set -eu

ici=$(cd "$(dirname "$0")" && pwd)
racine=$(cd "$ici/../.." && pwd)
sortie=${1:-build-fuzz}
duree=${2:-30}

case $duree in
    '' | *[!0-9]*) echo "run.sh: the duration must be a whole number of seconds" >&2; exit 2 ;;
esac

# The compiler: $CXX when it names a clang, else the first clang++ found.
compilateur=
for c in ${CXX:-} clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null 2>&1 && "$c" --version 2>/dev/null | grep -q clang; then
        compilateur=$c
        break
    fi
done
if [ -z "$compilateur" ]; then
    echo "run.sh: no clang++ found" >&2
    exit 2
fi

# Qt 6 Core: pkg-config first, then qtpaths, then the usual Debian folders.
if pkg-config --exists Qt6Core 2>/dev/null; then
    qt_cflags=$(pkg-config --cflags Qt6Core)
    qt_libs=$(pkg-config --libs Qt6Core)
else
    entetes=
    bibliotheques=
    for q in qtpaths6 qtpaths qmake6; do
        if command -v "$q" >/dev/null 2>&1; then
            entetes=$("$q" -query QT_INSTALL_HEADERS 2>/dev/null || "$q" --query QT_INSTALL_HEADERS 2>/dev/null || true)
            bibliotheques=$("$q" -query QT_INSTALL_LIBS 2>/dev/null || "$q" --query QT_INSTALL_LIBS 2>/dev/null || true)
            [ -f "$entetes/QtCore/QString" ] && break
            entetes=
        fi
    done
    if [ -z "$entetes" ]; then
        for d in /usr/include/*/qt6 /usr/include/qt6 /usr/local/include/qt6; do
            if [ -f "$d/QtCore/QString" ]; then
                entetes=$d
                break
            fi
        done
    fi
    if [ -z "$entetes" ]; then
        echo "run.sh: Qt 6 Core headers not found" >&2
        exit 2
    fi
    if [ -z "$bibliotheques" ]; then
        multiarch=$(basename "$(dirname "$entetes")")
        bibliotheques=/usr/lib/$multiarch
    fi
    qt_cflags="-I$entetes -I$entetes/QtCore -DQT_CORE_LIB"
    qt_libs="-L$bibliotheques -Wl,-rpath,$bibliotheques -lQt6Core"
fi

# The build settings that the server's state reads, at their CMake defaults.
reglages_construction="-DTORVANE_PAUSE_BASE=1000 -DTORVANE_PAUSE_PLAFOND=3600000 -DTORVANE_RAFALE_ENTREES=100 \
-DTORVANE_DEBIT_ENTREES_ADRESSE=10 -DTORVANE_DEBIT_ENTREES_TOTAL=100 -DTORVANE_PLAFOND_JOURNAUX=67108864"

# What each target is linked with beside its own file, and its longest input.
sources_de() {
    case $1 in
        fuzz_analyse) echo "http/analyse.cpp http/champs.cpp platform/fichiers/fichiers.cpp" ;;
        fuzz_profil) echo "platform/fichiers/profil.cpp platform/fichiers/fichiers.cpp platform/texte/nombre.cpp platform/texte/latin1.cpp" ;;
        fuzz_formule) echo "access/code_acces.cpp access/insertion.cpp access/connus.cpp core/limites.cpp core/erreurs.cpp platform/fichiers/fichiers.cpp platform/texte/horloge.cpp platform/texte/latin1.cpp" ;;
        *) return 1 ;;
    esac
}
longueur_de() {
    case $1 in
        fuzz_analyse) echo 70000 ;;
        *) echo 8192 ;;
    esac
}

# A small seed corpus per target, written afresh beside what earlier runs found.
graines() {
    corpus=$sortie/corpus/$1
    mkdir -p "$corpus"
    case $1 in
        fuzz_analyse)
            printf 'GET /journal.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\nAccept: */*\r\n\r\n' >"$corpus/get"
            printf 'POST /domotique.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\nReferer: http://127.0.0.1:8015/domotique.htm\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 28\r\n\r\nDevice=lampe.bat&Code=123456' >"$corpus/post"
            printf '  <p>un, deux,"trois, quatre"\r\n</p>\n"sans fin' >"$corpus/champs"
            ;;
        fuzz_profil)
            printf '[WEB]\r\nsource=ICI\r\nport_ecoute=8015\r\nformule secrete=1+2+3\r\nrepertoire commande=actions\\\r\n' >"$corpus/defauts"
            printf '\357\273\277; notes\r\n[Autre]\r\n  Source = "dehors"  \r\n\r\n[web]\nPORT_ECOUTE=8080.5 x\rdebug=on' >"$corpus/melange"
            ;;
        fuzz_formule)
            printf '\0051+2*3123456<html><p>Code : <!--clef-->000000</p>\r\n</html>\r\n' >"$corpus/page"
            printf '\0121*2*3*4*5*6987654clef--clef--<b>x</b>' >"$corpus/deux_marques"
            ;;
    esac
}

mkdir -p "$sortie"
cibles=
for source in "$ici"/fuzz_*.cpp; do
    nom=$(basename "$source" .cpp)
    if ! sources_de "$nom" >/dev/null; then
        echo "run.sh: $nom has no entry in sources_de" >&2
        exit 2
    fi
    cibles="$cibles $nom"
done

# The targets build side by side; each build's messages go to its own log.
echo "run.sh: building$cibles with $compilateur"
travaux=
for nom in $cibles; do
    liens=
    for s in $(sources_de "$nom"); do
        liens="$liens $racine/$s"
    done
    # shellcheck disable=SC2086  # the Qt flags and the sources are lists of words
    "$compilateur" -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$racine" $qt_cflags $reglages_construction "$ici/$nom.cpp" $liens $qt_libs -o "$sortie/$nom" \
        >"$sortie/$nom.build.log" 2>&1 &
    travaux="$travaux $nom:$!"
done
echec=0
for travail in $travaux; do
    nom=${travail%%:*}
    if ! wait "${travail##*:}"; then
        echo "run.sh: building $nom failed:" >&2
        cat "$sortie/$nom.build.log" >&2
        echec=1
    fi
done
[ "$echec" -eq 0 ] || exit 1

# One line from libFuzzer's closing status line ("#N DONE cov: ... exec/s: ...").
resume() {
    sed -n 's/^#\([0-9]*\)[[:space:]]*DONE .*cov: \([0-9]*\).*corp: \([^ ]*\).*exec\/s: \([0-9]*\).*/\1 runs, \4 exec\/s, cov \2, corpus \3/p' "$1" | tail -n 1
}

# Temporary files (the settings files of fuzz_profil, flushed to disk on every write) go
# to memory when the system offers it and the caller chose no folder.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi

echo "run.sh: fuzzing each target for $duree s"
for nom in $cibles; do
    graines "$nom"
    journal=$sortie/$nom.log
    if "$sortie/$nom" -max_len="$(longueur_de "$nom")" -max_total_time="$duree" -print_final_stats=0 \
        -print_pcs=0 -artifact_prefix="$sortie/$nom-" "$sortie/corpus/$nom" >"$journal" 2>&1; then
        echo "run.sh: $nom: $(resume "$journal"), no crash"
    else
        statut=$?
        echo "run.sh: $nom failed (exit $statut); the end of $journal:" >&2
        tail -n 40 "$journal" >&2
        exit "$statut"
    fi
done
