#!/usr/bin/env bash
# Code analysis against a plain container run, and image export memory.
#
#   1. `velka analyze code --offline -t stats-advanced` over a small source tree (this
#      repository's src/), against `docker run --rm` of the same cloc image with the same
#      mounts and command on the same engine, run alternately; medians of whole-process wall
#      time and their ratio (target: at most 1.2).
#   2. The adapter's SaveImages of a 1 GB image to a file, peak resident memory of the process
#      (target: under 64 MB), next to the size written.
#
# Usage: bench/code_analysis.sh [RUNS]   (default 15; run on demand, as root). Starts its own
# engine and registry (scripts/test-engine.sh) and stops them at the end; nothing leaves
# loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
SAVER=${SAVER:-$ROOT/build/bench/save_images}
RUNS=${1:-15}
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
[ -x "$SAVER" ] || { echo "build save_images first (cmake --build build --target save_images)" >&2; exit 1; }

STATE=$(mktemp -d /tmp/velka-bench-XXXXXX)
WORK=$(mktemp -d)
cleanup() {
  "$ROOT/scripts/test-engine.sh" stop "$STATE" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
eval "$("$ROOT/scripts/test-engine.sh" start "$STATE" "$ROOT/build/test-engine-cache" | sed 's/^/export /')"
export XDG_CONFIG_HOME=$WORK/config TMPDIR=$WORK
mkdir -p "$WORK/config" "$WORK/out"
# Every outside address at loopback.
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9
export VELKA_ANALYTICS_URL=http://127.0.0.1:9 VELKA_IPINFO_URL=http://127.0.0.1:9 VELKA_FALLBACK_DNS=127.0.0.1:9

SRC=$WORK/tree
cp -r "$ROOT/src" "$SRC"
IMAGE=$VELKA_IMAGE_REGISTRY/cloc:latest
RESULT=$WORK/plain-result.json

velka_run() { "$VELKA" analyze code "$SRC" --offline -t stats-advanced -o "$WORK/out" -f velka.json >/dev/null 2>&1; }
plain_run() {
  : >"$RESULT"
  docker run --rm -v "$SRC:/src$SRC:ro" -v "$RESULT:/result.json" "$IMAGE" /src --json -out /result.json >/dev/null 2>&1
}
now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Warm up both (image layers, page cache).
velka_run
plain_run
: >"$WORK/velka.times"
: >"$WORK/plain.times"
for _ in $(seq 1 "$RUNS"); do
  t=$(now); velka_run; echo $(( ($(now) - t) / 1000000 )) >>"$WORK/velka.times"
  t=$(now); plain_run; echo $(( ($(now) - t) / 1000000 )) >>"$WORK/plain.times"
done
v=$(median <"$WORK/velka.times")
p=$(median <"$WORK/plain.times")
files=$(find "$SRC" -type f | wc -l)
echo "analyze code --offline -t stats-advanced over $files files, $RUNS runs each (median wall time):"
echo "  velka:          ${v} ms"
echo "  docker run --rm: ${p} ms"
awk -v v="$v" -v p="$p" 'BEGIN { printf "  ratio:          %.2f (target <= 1.20)\n", v / p }'

# A 1 GB image: one layer of incompressible data on the cloc image's busybox-free base.
BIG=$WORK/big
mkdir -p "$BIG"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$BIG/blob"
tar -C "$BIG" -cf "$WORK/big.tar" blob
rm -f "$BIG/blob"
# -T streams the file; --data-binary would read it whole into memory first.
curl -s --unix-socket "${DOCKER_HOST#unix://}" -X POST -H 'Content-Type: application/x-tar' \
  -T "$WORK/big.tar" 'http://localhost/images/create?fromSrc=-&repo=velka-bench/big&tag=latest' >/dev/null
rm -f "$WORK/big.tar"
/usr/bin/time -f '%M' -o "$WORK/rss" "$SAVER" velka-bench/big:latest "$WORK/images.tar"
size=$(stat -c %s "$WORK/images.tar")
echo "SaveImages of a 1 GB image: $((size / 1024 / 1024)) MB written, peak memory $(( $(cat "$WORK/rss") / 1024 )) MB (target < 64 MB)"
