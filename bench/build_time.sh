#!/usr/bin/env bash
# Compile cost of a clean build, in CPU minutes (user + system time of the compilers and the
# linker, which does not depend on how many cores share the work), and its wall time:
#   1. velka and zonerake alone (the main job's build, without the test libraries);
#   2. the whole tree: the program, unit and end-to-end tests, fuzz replays, test servers.
# Each is built in a fresh folder under a temporary directory, so caches of an earlier build
# play no part; each is configured as scripts/build.sh configures a new folder (unity build).
# Usage: bash bench/build_time.sh [JOBS]   (default: the number of cores)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${1:-$(nproc)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velka-build-time.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

measure() {  # measure NAME TESTS TARGET...
  local name=$1 tests=$2
  shift 2
  local dir=$WORK/$name
  cmake -S "$ROOT" -B "$dir" -G Ninja -DVELKA_TESTS="$tests" -DVELKA_UNITY=ON >"$WORK/$name.configure.log"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$WORK/$name.time" /usr/bin/ninja -C "$dir" -j "$JOBS" "$@" >"$WORK/$name.log" \
    || { tail -n 30 "$WORK/$name.log" >&2; exit 1; }
  end=$(date +%s.%N)
  read -r user sys <"$WORK/$name.time"
  awk -v n="$name" -v u="$user" -v s="$sys" -v t0="$start" -v t1="$end" -v target="$TARGET" \
    'BEGIN { cpu = (u + s) / 60; printf "%-22s %7.2f CPU-min %7.2f min wall   target <= %s CPU-min  %s\n",
             n, cpu, (t1 - t0) / 60, target, (cpu <= target ? "met" : "NOT met") }'
}

echo "clean builds on $(nproc) cores, -j$JOBS ($(c++ --version | head -n 1))"
TARGET=5 measure program OFF velka zonerake
TARGET=15 measure whole-tree ON
