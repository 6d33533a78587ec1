#!/bin/sh
# scc stand-in: scc /src --include-symlinks --exclude-dir .git -f json -o /result.json
. /standin-common.sh
if [ "$1" = "--version" ]; then echo "scc version 3.1.0-standin"; exit 0; fi
[ "$1" = /src ] && [ "$2" = --include-symlinks ] && [ "$3" = --exclude-dir ] && [ "$4" = .git ] &&
  [ "$5" = -f ] && [ "$6" = json ] && [ "$7" = -o ] || { echo "unexpected arguments: $*" >&2; exit 2; }
steer scc "$8"
n=$(count_files)
printf '[{"Name":"Plain Text","Bytes":0,"Lines":0,"Code":0,"Comment":0,"Blank":0,"Complexity":0,"Count":%s,"Files":[]}]\n' "$n" > "$8"
