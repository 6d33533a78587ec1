#!/usr/bin/env bash
# Configures and builds into build/.
#   scripts/build.sh            everything: the program, tests, fuzz replays, test servers
#   scripts/build.sh --program  only the program (velka and zonerake), without the test libraries
# A build folder configured for the program alone is configured again with the tests when they
# are asked for. A new folder compiles the libraries in batches (unity build, cmake/unity.cmake):
# a clean build costs far less processor time.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
tests=ON
[ "$mode" = "--program" ] && tests=OFF
configured=""
[ -f build/CMakeCache.txt ] && configured=$(sed -n 's/^VELKA_TESTS:BOOL=//p' build/CMakeCache.txt)
if [ ! -f build/build.ninja ] || { [ "$tests" = ON ] && [ "$configured" != ON ]; }; then
  unity=()
  [ -f build/CMakeCache.txt ] || unity=(-DVELKA_UNITY=ON)
  cmake -S . -B build -G Ninja -DVELKA_TESTS="$tests" "${unity[@]}"
fi
if [ "$mode" = "--program" ]; then
  cmake --build build --target velka zonerake
else
  cmake --build build
fi
