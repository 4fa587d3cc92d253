#!/usr/bin/env bash
# Builds Torvane and runs every test: the floor check of the includes, the ctest
# suite, the Debian packages, the server's arm64 package (cross-built, smoke-tested
# under qemu-user), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the browser walk, the server behind nginx, one road under
# valgrind and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/prerequis.sh test
jobs="$(nproc)"

echo "== includes run downward"
scripts/verifie_etages.sh
scripts/verifie_etages.sh --essai

echo "== build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian packages"
tests/certificat/run.sh
scripts/verifie_paquet.sh build

echo "== arm64 package, the server under qemu-user"
scripts/paquet_arm64.sh build-arm64

echo "== build and tests with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== browser, end to end"
tests/e2e/run.sh build

echo "== behind nginx"
tests/mandataire/run.sh build

echo "== one road under valgrind"
tests/valgrind/run.sh build

if [ -x tests/fuzz/run.sh ]; then
  echo "== fuzzing (bounded)"
  tests/fuzz/run.sh build-fuzz "${TORVANE_FUZZ_SECONDES:-20}"
fi
echo "all tests passed"
