# Shared by the benchmarks against the test workspace (export.sh, sync_servers.sh, sync_nmap.sh):
# the workspace on loopback, the program's environment pointed at it, and measurement of one
# command with /usr/bin/time -v. Sourced, not run. Expects ROOT, VELKA and WORK to be set.

SERVER=${SERVER:-$(dirname "$VELKA")/workspace_server}
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
[ -x "$SERVER" ] || { echo "build workspace_server first ($SERVER)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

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

start_workspace() {  # extra options of the server, e.g. --servers 200000
  "$SERVER" --max-seconds 1800 "$@" >"$WORK/server.out" 2>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/server.out" ] && break
    sleep 0.1
  done
  URL=$(head -1 "$WORK/server.out")
  [ -n "$URL" ] || { echo "workspace server did not start" >&2; cat "$WORK/server.err" >&2; exit 1; }
  export VELKA_URL=$URL VELKA_EMAIL=user@example.com VELKA_PASSWORD='correct horse'
}

# CPU seconds the workspace server has used so far (user and system).
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$SERVER_PID/stat"
}

# label, command...: prints "label wall_seconds max_rss_kb cpu_seconds server_cpu_seconds", the
# command's own CPU (user and system) and the CPU the workspace server used meanwhile.
measure() {
  local label=$1
  shift
  local before after
  before=$(server_cpu)
  /usr/bin/time -v -o "$WORK/time.txt" timeout 600 "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" ||
    { echo "$label failed:" >&2; tail -5 "$WORK/stderr.txt" >&2; exit 1; }
  after=$(server_cpu)
  local wall rss cpu
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time.txt" |
    awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$WORK/time.txt")
  echo "$label $wall $rss $cpu $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')"
}

# Reads the lines of measure; judges velka against the other tool: wall time within WALL times
# the other's, peak memory at most MEMORY times the input's size. Also shows where velka's time
# went: its own CPU and the workspace server's.
report() {  # input_size, other_label, [wall factor, default 2], [memory factor, default 4]
  awk -v size="$1" -v other="$2" -v wf="${3:-2}" -v mf="${4:-4}" '
    { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $4; srv[$1, n[$1]] = $5; if ($3 > rss[$1]) rss[$1] = $3 }
    function median(name, values,   k, i, j, t, a) {
      k = n[name]
      for (i = 1; i <= k; i++) a[i] = values[name, i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
      v = median("velka", wall); o = median(other, wall)
      ratio = rss["velka"] * 1024 / size
      printf "median wall: velka %.2f s, %s %.2f s: %.2fx (%s %gx)\n", v, other, o, v / o, (v <= wf * o ? "ok, within" : "OVER"), wf
      printf "peak memory: velka %.1f MB = %.2fx the input (%s); %s %.1f MB\n", rss["velka"] / 1024, ratio,
             (ratio <= mf ? "ok, within" : "OVER") " " mf "x", other, rss[other] / 1024
      printf "median cpu: velka %.2f s, the workspace server %.2f s during its runs; %s %.2f s\n",
             median("velka", cpu), median("velka", srv), other, median(other, cpu)
    }'
}

# The binary to measure must have the sync group.
pick_sync_binary() {
  "$VELKA" sync --help 2>/dev/null | grep -q servers || { echo "$VELKA has no sync group" >&2; exit 1; }
}
