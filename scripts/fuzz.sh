#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (build folder build-fuzz/) and runs them.
#
#   scripts/fuzz.sh list                 names of the targets
#   scripts/fuzz.sh TARGET SECONDS [...] runs one target for SECONDS (further arguments go to
#                                        libFuzzer, e.g. -jobs=2 -workers=2)
#   scripts/fuzz.sh all SECONDS          runs every target in turn, SECONDS each
#
# A target's working corpus is build-fuzz/corpus/TARGET/, seeded from the project's fixtures
# and from tests/fuzz-corpus/TARGET/. An input that crashes a target is written to
# tests/fuzz-corpus/TARGET/ (crash-*, timeout-*, oom-*): keep it there once the fault is fixed,
# and the ordinary test run replays it (ctest -L fuzz). A summary line per target (executions,
# coverage, crashes) is appended to build-fuzz/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage

# clang 19 (15 and 16 cannot see std::expected in Debian's libstdc++ 12) and its runtimes.
packages=(clang-19 libfuzzer-19-dev libclang-rt-19-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  bash scripts/deps.sh --tests
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
if [ ! -f $build/build.ninja ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
    -DVELKA_FUZZ=ON "${launcher[@]}"
fi

targets() {
  find src -name '*_fuzz.cpp' | sed 's|.*/||; s|_fuzz\.cpp$||' | sort
}

if [ "$1" = list ]; then
  targets
  exit 0
fi
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
if [ "$target" = all ]; then
  names=$(targets)
else
  targets | grep -qx "$target" || { echo "unknown fuzz target: $target (see: $0 list)" >&2; exit 2; }
  names=$target
fi

# Project files that make good first inputs, per target (small ones only: libFuzzer's input
# length limit follows the largest seed).
seeds() {
  case $1 in
    json_reader|csv|json_writer|json_text) ls tests/fixtures/sync/*.json ;;
    nmap_xml) ls tests/fixtures/nmap/*.xml tests/fixtures/sync/nmap-output.json ;;
    access_log) ls tests/fixtures/logs/nginx-*.log ;;
    iis_fields) ls tests/fixtures/logs/iis-*.log ;;
    fingerprint) ls tests/fixtures/web/*.html ;;
    zone_file) ls tests/fixtures/zonerake/zones/* tests/fixtures/zonerake/named.conf ;;
  esac
}

# Runs of this script side by side share the build folder: one build at a time.
mkdir -p $build
flock $build/.build-lock cmake --build $build --target $(for n in $names; do echo "${n}_fuzz"; done)

for name in $names; do
  corpus=$build/corpus/$name
  kept=tests/fuzz-corpus/$name
  mkdir -p "$corpus" "$kept"
  for f in $(seeds "$name"); do
    head -c 16384 "$f" > "$corpus/seed-$(basename "$f")"
  done
  log=$build/$name.log
  echo "== $name: ${seconds}s (log: $log)"
  set +e
  "$build/fuzz/${name}_fuzz" "$corpus" "$kept" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$kept/" -max_len=16384 -timeout=10 -rss_limit_mb=2048 "$@" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  crashes=$(grep -c 'Test unit written to' "$log" || true)
  line="$(date -u +%FT%TZ) $name seconds=$seconds executions=${execs:-?} coverage=${cov:-?} crashes=$crashes exit=$rc"
  echo "$line" | tee -a $build/summary.txt
  if [ $rc -ne 0 ]; then
    grep -A3 'Test unit written to\|ERROR: \|fuzz check failed' "$log" | head -20 >&2 || true
  fi
done
