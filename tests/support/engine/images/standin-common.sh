# Shared by the stand-in analyzers (busybox sh). A test steers a stand-in through a file named
# .velka-standin anywhere in the analysed sources: each line "<analyzer> <behaviour> [arg]" with
# behaviour fail (exit 3, "boom" on standard error), notjson (a result that is not JSON),
# sleep N (run N seconds first), report (the code analyzer's JSON failure report, exit 1).

behaviour() {
  # $1: analyzer name. Prints "behaviour arg" of the first matching line, if any.
  find /src -name .velka-standin -type f 2>/dev/null | while read -r f; do
    grep "^$1 " "$f" | head -n 1 | cut -d' ' -f2-
  done | head -n 1
}

count_files() {
  find /src -type f ! -name .velka-standin 2>/dev/null | wc -l | tr -d ' '
}

steer() {
  # $1: analyzer name; $2: result file. Returns only when the run is to succeed normally.
  set -- "$1" "$2" $(behaviour "$1")
  case "$3" in
    sleep) sleep "${4:-30}" ;;
    fail) echo boom >&2; exit 3 ;;
    notjson) echo "this is not json" > "$2"; exit 0 ;;
  esac
}
