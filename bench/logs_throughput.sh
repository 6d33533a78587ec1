#!/usr/bin/env bash
# Throughput and peak memory of `velka analyze logs --json` against GoAccess on one generated
# combined-format log (default: 10 million lines over 60 days, about 1 GB), side by side.
# Also runs velka on a tenth of the lines to show that peak memory does not grow with them.
# Target: velka's wall time at most 0.04x GoAccess's on the same log.
#
# Usage: bench/logs_throughput.sh [LINES]   (run on demand; needs /usr/bin/time, installs
# goaccess from Debian when it is missing). Work files go to $BENCH_DIR (default /tmp).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
LINES=${1:-10000000}
WORK=${BENCH_DIR:-/tmp}/velka-logs-bench
mkdir -p "$WORK"
LOG=$WORK/access-$LINES.log
SMALL=$WORK/access-$((LINES / 10)).log

[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
if ! command -v goaccess >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends goaccess >/dev/null
fi
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

generate() {  # lines file
  awk -v n="$1" 'BEGIN {
    srand(20260105)
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mon, " ")
    split("/ /index.html /static/app.css /static/app.js /static/hero.jpg /api/items /api/items?page=2 /login /missing.png", paths, " ")
    split("Mozilla/5.0 (X11; Linux x86_64)|Mozilla/5.0 (iPhone)|curl/7.88.1", ua, "|")
    start = 1767571200   # 2026-01-05 00:00:00 UTC
    span = 60 * 86400
    for (i = 0; i < n; i++) {
      t = start + int(i * span / n)
      d = int(t / 86400); s = t % 86400
      # civil date from days since 1970 (Hinnant)
      z = d + 719468; era = int(z / 146097); doe = z - era * 146097
      yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
      y = yoe + era * 400; doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
      mp = int((5 * doy + 2) / 153); day = doy - int((153 * mp + 2) / 5) + 1
      m = mp < 10 ? mp + 3 : mp - 9; if (m <= 2) y++
      printf "10.%d.%d.%d - - [%02d/%s/%d:%02d:%02d:%02d +0000] \"GET %s HTTP/1.1\" %d %d \"-\" \"%s\"\n",
        0, int(rand() * 2), int(rand() * 250), day, mon[m], y, int(s / 3600), int(s % 3600 / 60), s % 60,
        paths[1 + int(rand() * 9)], rand() < 0.95 ? 200 : 404, int(rand() * 50000), ua[1 + int(rand() * 3)]
    }
  }' >"$2"
}

[ -s "$LOG" ] || { echo "generating $LOG ..."; generate "$LINES" "$LOG"; }
[ -s "$SMALL" ] || { echo "generating $SMALL ..."; generate "$((LINES / 10))" "$SMALL"; }
ls -lh "$LOG" "$SMALL"

measure() {  # label command...
  local label=$1; shift
  /usr/bin/time -v "$@" >"$WORK/$label.stdout" 2>"$WORK/$label.time" || { cat "$WORK/$label.time" >&2; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/$label.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/$label.time")
  cpu=$(awk -F': ' '/Percent of CPU/ {print $2}' "$WORK/$label.time")
  printf '%-16s wall %-10s peak RSS %8s kB  CPU %s\n' "$label" "$wall" "$rss" "$cpu"
  # m:ss.cc (or h:mm:ss) as seconds, for the ratio below
  echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' >"$WORK/$label.seconds"
}

cd "$WORK"
export HOME=$WORK XDG_CONFIG_HOME=$WORK/home
measure velka "$VELKA" analyze logs "$LOG" --json -o velka-result
measure velka-tenth "$VELKA" analyze logs "$SMALL" --json -o velka-result-tenth
measure goaccess goaccess "$LOG" --log-format=COMBINED -o goaccess-out.json

velka_requests=$(python3 -c 'import json,sys; print(sum(b["transaction_count"] for b in json.load(open(sys.argv[1]))["time_series"]))' velka-result.json)
goaccess_requests=$(python3 -c 'import json,sys; g=json.load(open(sys.argv[1]))["general"]; print(g.get("valid_requests", g.get("total_requests")))' goaccess-out.json)
echo "requests: velka $velka_requests, goaccess $goaccess_requests (lines $LINES)"
awk -v v="$(cat velka.seconds)" -v g="$(cat goaccess.seconds)" 'BEGIN {
  r = v / g
  printf "wall: velka %.2f s, goaccess %.2f s: %.3fx (%s 0.04x)\n", v, g, r, (r <= 0.04 ? "ok, within" : "OVER") }'
