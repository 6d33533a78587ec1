#!/bin/sh
# cloc stand-in, used only where no real cloc image can be built: cloc /src --json -out /result.json
. /standin-common.sh
if [ "$1" = "--version" ]; then echo "1.96"; exit 0; fi
[ "$1" = /src ] && [ "$2" = --json ] && [ "$3" = -out ] || { echo "unexpected arguments: $*" >&2; exit 2; }
steer cloc "$4"
printf '{"header":{"cloc_version":"1.96","n_files":%s},"SUM":{"nFiles":%s}}\n' "$(count_files)" "$(count_files)" > "$4"
