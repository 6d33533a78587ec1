#!/bin/sh
# The platform's code analyzer stand-in: code-analyzer --json /src --output /result.json
. /standin-common.sh
if [ "$1" = "--version" ]; then echo "2.4.0-standin"; exit 0; fi
[ "$1" = --json ] && [ "$2" = /src ] && [ "$3" = --output ] || { echo "unexpected arguments: $*" >&2; exit 2; }
set -- "$1" "$2" "$3" "$4" $(behaviour velka)
if [ "$5" = report ]; then
  cat >&2 <<'REPORT'
{"message":"cannot parse module","className":"AnalyzerError","stackTrace":[{"lineNumber":"12","className":"Parser","columnNumber":"3","fileName":"parser.py","methodName":"parse"},{"lineNumber":"x","className":"Main","columnNumber":"1","fileName":"main.py","methodName":"run"}]}
REPORT
  exit 1
fi
steer velka "$4"
printf '{"score":{"files":%s,"difficulty":"low"},"findings":[{"rule":"filesystem","text":"<a & b>"}]}\n' "$(count_files)" > "$4"
