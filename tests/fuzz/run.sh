#!/bin/sh
# Builds the request-parser fuzz target with clang's libFuzzer and runs it for a bounded time.
# Usage: tests/fuzz/run.sh [build folder, default build-fuzz] [seconds, default 30]
# Needs only clang++ (with its fuzzer runtime) and the Qt 6 Core development files.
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

mkdir -p "$sortie"
cible=$sortie/fuzz_analyse
echo "run.sh: building $cible with $compilateur"
# shellcheck disable=SC2086  # the Qt flags are lists of words
"$compilateur" -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$racine" $qt_cflags \
    "$ici/fuzz_analyse.cpp" "$racine/http/analyse.cpp" "$racine/http/champs.cpp" \
    $qt_libs -o "$cible"

# A small seed corpus, written afresh: a GET and a POST with a Referer and form fields.
corpus=$sortie/corpus
mkdir -p "$corpus"
printf 'GET /journal.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\nAccept: */*\r\n\r\n' >"$corpus/get"
printf 'POST /domotique.htm HTTP/1.1\r\nHost: 127.0.0.1:8015\r\nReferer: http://127.0.0.1:8015/domotique.htm\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 28\r\n\r\nDevice=lampe.bat&Code=123456' >"$corpus/post"
printf '  <p>un, deux,"trois, quatre"\r\n</p>\n"sans fin' >"$corpus/champs"

echo "run.sh: fuzzing for $duree s"
"$cible" -max_len=70000 -max_total_time="$duree" -print_final_stats=1 \
    -artifact_prefix="$sortie/" "$corpus"
