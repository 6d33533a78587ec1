#!/usr/bin/env bash
# `velka export servers` of a 200,000-server answer (about 100 MB) from the test workspace on
# loopback, next to `jq . FILE >/dev/null` on the same bytes: whole-process wall time and peak
# memory (maximum resident set) of each, measured with /usr/bin/time -v, run alternately.
# Targets: velka's wall time at most jq's; velka's peak memory at most 3x the answer's size.
#
# Usage: bench/export.sh [RUNS] [SERVERS]   (defaults 3 and 200000; run on demand).
# VELKA=path picks the binary (default build/velka).
# Uses its own folder for configuration, cache and log; nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
SERVER=${SERVER:-$(dirname "$VELKA")/workspace_server}
RUNS=${1:-3}
COUNT=${2:-200000}
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
[ -x "$SERVER" ] || { echo "build workspace_server first ($SERVER)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$WORK/config HOME=$WORK TMPDIR=$WORK
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9
export VELKA_ANALYTICS_URL=http://127.0.0.1:9 VELKA_IPINFO_URL=http://127.0.0.1:9
export VELKA_FALLBACK_DNS=127.0.0.1:9 VELKA_IMAGE_REGISTRY=127.0.0.1:9/velka
export NO_PROXY='*'
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy

"$SERVER" --servers "$COUNT" --max-seconds 900 >"$WORK/server.out" 2>"$WORK/server.err" &
SERVER_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/server.out" ] && break
  sleep 0.1
done
URL=$(head -1 "$WORK/server.out")
[ -n "$URL" ] || { echo "workspace server did not start" >&2; cat "$WORK/server.err" >&2; exit 1; }
export VELKA_URL=$URL VELKA_EMAIL=user@example.com VELKA_PASSWORD='correct horse'

# The answer's bytes, as jq gets them (also logs in once, so the runs below use the cached token).
timeout 300 "$VELKA" --ssl-insecure request servers -o "$WORK/answer.json" >/dev/null 2>"$WORK/request.err"
SIZE=$(stat -c %s "$WORK/answer.json")
echo "answer: $SIZE bytes, $COUNT servers"

measure() {  # label, command...: prints "label wall_seconds max_rss_kb"
  local label=$1
  shift
  /usr/bin/time -v -o "$WORK/time.txt" timeout 300 "$@" >/dev/null 2>"$WORK/stderr.txt"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time.txt" |
    awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
  echo "$label $wall $rss"
}

for i in $(seq "$RUNS"); do
  measure velka "$VELKA" --ssl-insecure export servers -o "$WORK/export.json"
  measure jq jq . "$WORK/answer.json"
done | tee "$WORK/results.txt"

awk -v size="$SIZE" '
  { n[$1]++; wall[$1, n[$1]] = $2; if ($3 > rss[$1]) rss[$1] = $3 }
  function median(name,   k, i, j, t, a) {
    k = n[name]
    for (i = 1; i <= k; i++) a[i] = wall[name, i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    v = median("velka"); q = median("jq")
    ratio = rss["velka"] * 1024 / size
    printf "median wall: velka %.2f s, jq %.2f s (%s)\n", v, q, (v <= q ? "ok" : "SLOWER than jq")
    printf "peak memory: velka %.1f MB = %.2fx the answer (%s); jq %.1f MB\n", rss["velka"] / 1024, ratio,
           (ratio <= 3 ? "ok" : "OVER 3x"), rss["jq"] / 1024
  }' "$WORK/results.txt"

# The export is the answer re-indented: same values as jq reads them.
cmp <(jq -c . "$WORK/export.json") <(jq -c . "$WORK/answer.json") >/dev/null && echo "export content: matches the answer"
