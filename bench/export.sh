#!/usr/bin/env bash
# `velka export servers` of a 200,000-server answer (about 100 MB) from the test workspace on
# loopback, next to `jq . FILE >/dev/null` on the same bytes: whole-process wall time and peak
# memory (maximum resident set) of each, measured with /usr/bin/time -v, run alternately.
# Targets: velka's wall time at most 0.1x jq's; velka's peak memory flat: at most 0.5x the answer's
# size (the answer waits in a temporary file, not in memory).
#
# Usage: bench/export.sh [RUNS] [SERVERS]   (defaults 3 and 200000; run on demand).
# VELKA=path picks the binary (default build/velka).
# Uses its own folder for configuration, cache and log; nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-3}
COUNT=${2:-200000}
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"
start_workspace --servers "$COUNT"

# The answer's bytes, as jq gets them (also logs in once, so the runs below use the cached token).
timeout 300 "$VELKA" --ssl-insecure request servers -o "$WORK/answer.json" >/dev/null 2>"$WORK/request.err" ||
  { echo "fetching the answer failed:" >&2; tail -5 "$WORK/request.err" >&2; exit 1; }
SIZE=$(stat -c %s "$WORK/answer.json")
echo "answer: $SIZE bytes, $COUNT servers"

for _ in $(seq "$RUNS"); do
  measure velka "$VELKA" --ssl-insecure export servers -o "$WORK/export.json"
  measure jq jq . "$WORK/answer.json"
done | tee "$WORK/results.txt"
report "$SIZE" jq 0.1 0.5 <"$WORK/results.txt"

# The export is the answer re-indented: same values as jq reads them.
cmp <(jq -c . "$WORK/export.json") <(jq -c . "$WORK/answer.json") >/dev/null && echo "export content: matches the answer"
