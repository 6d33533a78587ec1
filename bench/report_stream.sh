#!/usr/bin/env bash
# Large analyzer reports on their way into the result file and into the upload, against a plain
# copy and pretty-print of the same report.
#
#   1. A report of the size large monorepos give (an scc report of 570,000 files, about
#      115 MB by default) is checked and copied into a result file, as an offline analysis does
#      after its container (build/bench/export_report): wall time and peak memory.
#   2. `velka analyze code upload` of that result file to the test workspace on loopback: wall
#      time and peak memory.
#   3. `cp` of the report followed by `jq .` of the copy, side by side.
#   Targets: peak memory at most 1.5 times the report's size; wall time at most 1.2 times that
#   of cp + jq.
#
# Usage: bench/report_stream.sh [FILES]   (default 570000; run on demand). Nothing leaves
# loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
EXPORT=${EXPORT:-$ROOT/build/bench/export_report}
FILES=${1:-570000}
WORK=$(mktemp -d /tmp/velka-bench-XXXXXX)
[ -x "$EXPORT" ] || { echo "build export_report first ($EXPORT)" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
. "$ROOT/bench/workspace_common.sh"
mkdir -p "$WORK/config"

# An scc report: languages, each with its files and their counts.
python3 - "$FILES" >"$WORK/report.json" <<'PY'
import json, sys
files = int(sys.argv[1])
langs = ["Go", "Java", "Python", "JavaScript", "TypeScript", "C", "C++", "Ruby", "Shell", "YAML"]
out = sys.stdout
out.write("[")
per = files // len(langs)
for li, lang in enumerate(langs):
    out.write(("," if li else "") + '{"Name":%s,"Bytes":%d,"CodeBytes":0,"Lines":%d,"Code":%d,"Comment":%d,'
              '"Blank":%d,"Complexity":%d,"Count":%d,"WeightedComplexity":0,"Files":[' %
              (json.dumps(lang), per * 1000, per * 40, per * 30, per * 5, per * 5, per, per))
    for i in range(per):
        out.write(("," if i else "") + '{"Language":%s,"PossibleMultipleLanguage":[],"Filename":"f%d.x",'
                  '"Location":"/src/repo/mod%d/<pkg> & sub/f%d.x","Lines":%d,"Code":%d,"Comment":%d,"Blank":%d,'
                  '"Complexity":%d,"Binary":false,"Minified":false}' %
                  (json.dumps(lang), i, i % 997, i, 40 + i % 50, 30, 5, 5, i % 13))
    out.write("]}")
out.write("]\n")
PY
SIZE=$(stat -c %s "$WORK/report.json")
MB=$(awk -v s="$SIZE" 'BEGIN { printf "%.1f", s / 1048576 }')

measure() {  # label, command...: wall seconds and peak memory (KB) into $WALL and $RSS
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >/dev/null 2>"$WORK/$label.err" || {
    echo "$label failed:" >&2
    cat "$WORK/$label.err" >&2
    exit 1
  }
  read -r WALL RSS <"$WORK/time"
}

# Warm the page cache.
cat "$WORK/report.json" >/dev/null

t0=$(date +%s%N)
cp "$WORK/report.json" "$WORK/copy.json"
jq . "$WORK/copy.json" >"$WORK/pretty.json"
PLAIN=$(awk -v ns=$(( $(date +%s%N) - t0 )) 'BEGIN { printf "%.2f", ns / 1e9 }')
rm -f "$WORK/copy.json" "$WORK/pretty.json"

measure export "$EXPORT" scc "$WORK/report.json" "$WORK/result.json"
EXPORT_WALL=$WALL
EXPORT_RSS=$RSS

start_workspace
measure upload "$VELKA" --ssl-insecure analyze code upload "$WORK/result.json" --app-id 42
UPLOAD_WALL=$WALL
UPLOAD_RSS=$RSS

echo "scc report of $FILES files: $MB MB"
echo "  cp + jq .:                    ${PLAIN} s"
printf '  into the result file:        %s s (%.2f of cp + jq), peak memory %d MB (%.2f of the report)\n' \
  "$EXPORT_WALL" "$(awk -v a="$EXPORT_WALL" -v b="$PLAIN" 'BEGIN { print a / b }')" $((EXPORT_RSS / 1024)) \
  "$(awk -v r="$EXPORT_RSS" -v s="$SIZE" 'BEGIN { print r * 1024 / s }')"
printf '  analyze code upload:         %s s (%.2f of cp + jq), peak memory %d MB (%.2f of the report)\n' \
  "$UPLOAD_WALL" "$(awk -v a="$UPLOAD_WALL" -v b="$PLAIN" 'BEGIN { print a / b }')" $((UPLOAD_RSS / 1024)) \
  "$(awk -v r="$UPLOAD_RSS" -v s="$SIZE" 'BEGIN { print r * 1024 / s }')"
echo "  targets: time at most 1.2 of cp + jq, peak memory at most 1.5 of the report"
