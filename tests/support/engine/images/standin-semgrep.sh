#!/bin/sh
# semgrep stand-in: semgrep --json --metrics off --max-target-bytes 100000000 --timeout 15
#   --exclude='*.md' --exclude='*.log' --exclude='*.svg' --use-git-ignore --verbose
#   --output /result.json /src [--config FILE]...
# The result lists each rule file given with its first rule id, so tests can see what came in.
. /standin-common.sh
if [ "$1" = "--version" ]; then echo "1.50.0-standin"; exit 0; fi
expected="--json --metrics off --max-target-bytes 100000000 --timeout 15 --exclude='*.md' --exclude='*.log' --exclude='*.svg' --use-git-ignore --verbose --output /result.json /src"
got="$1 $2 $3 $4 $5 $6 $7 $8 $9 ${10} ${11} ${12} ${13} ${14} ${15}"
[ "$got" = "$expected" ] || { echo "unexpected arguments: $*" >&2; exit 2; }
shift 15
steer semgrep /result.json
configs=""
while [ $# -gt 0 ]; do
  [ "$1" = --config ] || { echo "unexpected argument: $1" >&2; exit 2; }
  [ -r "$2" ] || { echo "cannot read rule file $2" >&2; exit 7; }
  id=$(grep -m 1 'id:' "$2" | sed 's/.*id: *//; s/[" ]//g')
  configs="$configs${configs:+,}{\"path\":\"$2\",\"id\":\"$id\"}"
  shift 2
done
printf '{"results":[],"errors":[],"configs":[%s],"paths":{"scanned_count":%s}}\n' "$configs" "$(count_files)" > /result.json
