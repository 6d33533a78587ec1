#!/usr/bin/env bash
# Backup against the tools a user would reach for: `velka backup` of the five analyzer images
# (with a configuration and a cache) against the engine's export of the same images to a file
# (what `docker save` does) followed by `zip -1` of that file, run alternately on the same
# engine; medians of wall time and their ratio (target: at most 1.3), and the backup's peak
# resident memory (target: under 64 MB whatever the image sizes: one image is made 512 MB of
# incompressible data for it).
#
# Usage: bench/backup.sh [RUNS]   (default 3; run on demand, as root, ideally under nice).
# Starts its own engine and registry (scripts/test-engine.sh) and stops them at the end;
# nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-3}
BIG_MB=${BIG_MB:-512}
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip is not installed (scripts/deps.sh --tests)" >&2; exit 1; }

STATE=$(mktemp -d /tmp/velka-bench-XXXXXX)
WORK=$(mktemp -d)
cleanup() {
  "$ROOT/scripts/test-engine.sh" stop "$STATE" || true
  rm -rf "$WORK"
}
trap cleanup EXIT
eval "$("$ROOT/scripts/test-engine.sh" start "$STATE" "$ROOT/build/test-engine-cache" | sed 's/^/export /')"
export XDG_CONFIG_HOME=$WORK/config TMPDIR=$WORK
mkdir -p "$WORK/config/velka"
# Every outside address at loopback.
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9
export VELKA_ANALYTICS_URL=http://127.0.0.1:9 VELKA_IPINFO_URL=http://127.0.0.1:9 VELKA_FALLBACK_DNS=127.0.0.1:9
SOCK=${DOCKER_HOST#unix://}
api() { curl -sS --fail --max-time 900 --unix-socket "$SOCK" "$@"; }

# The platform analyzer's image becomes a big one: one layer of random bytes, pushed to the
# registry so that the backup's pulls keep it.
head -c $((BIG_MB * 1024 * 1024)) /dev/urandom >"$WORK/blob"
tar -C "$WORK" -cf "$WORK/big.tar" blob
rm -f "$WORK/blob"
api -X POST -H 'Content-Type: application/x-tar' -T "$WORK/big.tar" \
  "http://localhost/images/create?fromSrc=-&repo=$VELKA_IMAGE_REGISTRY/code-analyzer&tag=latest" >/dev/null
rm -f "$WORK/big.tar"
api -X POST -H 'X-Registry-Auth: e30=' "http://localhost/images/$VELKA_IMAGE_REGISTRY/code-analyzer:latest/push" >/dev/null

IMAGES=(velka-db-analyzer:v3.1.6 cloc:latest scc:latest semgrep:latest code-analyzer:latest)
query=""
for i in "${IMAGES[@]}"; do query+="${query:+&}names=$VELKA_IMAGE_REGISTRY/$i"; done
printf 'velka:\n  url: https://127.0.0.1:9\n  email: bench@example.com\n' >"$WORK/config/velka/config.yaml"

velka_run() { /usr/bin/time -f '%M' -o "$WORK/rss" "$VELKA" backup -o "$WORK/velka.zip" >/dev/null 2>&1; }
plain_run() {
  api "http://localhost/images/get?$query" -o "$WORK/images.tar"
  rm -f "$WORK/plain.zip"
  (cd "$WORK" && zip -q -1 plain.zip images.tar)
  rm -f "$WORK/images.tar"
}
now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

velka_run
plain_run
: >"$WORK/velka.times"
: >"$WORK/plain.times"
: >"$WORK/rss.all"
for _ in $(seq 1 "$RUNS"); do
  t=$(now); velka_run; echo $(( ($(now) - t) / 1000000 )) >>"$WORK/velka.times"; cat "$WORK/rss" >>"$WORK/rss.all"
  t=$(now); plain_run; echo $(( ($(now) - t) / 1000000 )) >>"$WORK/plain.times"
done
v=$(median <"$WORK/velka.times")
p=$(median <"$WORK/plain.times")
rss=$(sort -n "$WORK/rss.all" | tail -1)
echo "backup of the five analyzer images ($(( $(stat -c %s "$WORK/velka.zip") / 1024 / 1024 )) MB archive), $RUNS runs each (median wall time):"
echo "  velka backup:               ${v} ms"
echo "  engine export + zip -1:     ${p} ms ($(( $(stat -c %s "$WORK/plain.zip") / 1024 / 1024 )) MB archive)"
awk -v v="$v" -v p="$p" 'BEGIN { printf "  ratio:                      %.2f (target <= 1.30)\n", v / p }'
echo "  velka backup peak memory:   $((rss / 1024)) MB (target < 64 MB)"
