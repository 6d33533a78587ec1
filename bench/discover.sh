#!/usr/bin/env bash
# velka discover at scale: 10,000 names x 100 ports = 1,000,000 host:port pairs against loopback,
# where all but one port refuse. Every pair must be tested, the one open pair printed, and the
# peak memory of velka stay under 64 MiB (pairs are never listed; a fixed pool of threads tests
# them). The names are loopback addresses written as names the analyser reports (a stand-in
# zonerake answers with them), so no name server is asked; as root the run happens in a private
# network namespace that has only loopback.
#
#   bash bench/discover.sh [NAMES] [PORTS]     (binary: $VELKA or build/velka)
set -euo pipefail
cd "$(dirname "$0")/.."
VELKA=$(realpath "${VELKA:-build/velka}")
NAMES=${1:-10000}
PORTS=${2:-100}
[ -x "$VELKA" ] || { echo "no binary at $VELKA (bash scripts/build.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin" "$WORK/home" "$WORK/zones"
echo "x" >"$WORK/zones/db.bench.test"

# The analyser's answer: NAMES addresses in 127.0.0.0/8 (127.0.0.1 among them).
awk -v n="$NAMES" 'BEGIN {
  printf "{\"data\":{\"results\":["
  for (i = 0; i < n; i++) {
    a = i + 1
    printf "%s{\"fqdn\":\"127.%d.%d.%d\"}", (i ? "," : ""), int(a / 65536) % 256, int(a / 256) % 256, a % 256
  }
  print "],\"warnings\":[],\"errors\":[]}}"
}' >"$WORK/answer.json"
cat >"$WORK/bin/zonerake" <<SH
#!/bin/sh
cat >/dev/null
cat "$WORK/answer.json"
SH
chmod +x "$WORK/bin/zonerake"

cat >"$WORK/run.sh" <<SH
#!/bin/sh
set -e
if [ "\$(id -u)" = 0 ] && [ -z "\${BENCH_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env BENCH_NETNS=1 unshare -n -- sh -c 'PATH=\$PATH:/usr/sbin:/sbin; ip link set lo up; exec "\$0"' "\$0"
fi
# One listening port among the ones tested; the others refuse.
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(4096)
print(s.getsockname()[1], flush=True)
s.settimeout(1.0)
end = time.time() + 600
while time.time() < end:
    try:
        c, _ = s.accept(); c.close()
    except socket.timeout:
        pass
' >"$WORK/port" &
LISTENER=\$!
trap 'kill \$LISTENER 2>/dev/null' EXIT
for i in \$(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
OPEN=\$(cat "$WORK/port")
PORTS="\$OPEN"
p=20000
while [ \$(echo "\$PORTS" | tr ',' '\n' | wc -l) -lt $PORTS ]; do
  [ \$p = \$OPEN ] || PORTS="\$PORTS, \$p"
  p=\$((p + 1))
done
cat >"$WORK/plan.yaml" <<YAML
discovery:
  - name: bench
    networks: 127.0.0.0/8
    tcp_ports: [\$PORTS]
    zonefiles: zones/db.bench.test
YAML
cd "$WORK"
start=\$(date +%s.%N)
HOME="$WORK/home" PATH="$WORK/bin:/usr/bin:/bin" VELKA_UPDATE_SITE=http://127.0.0.1:9 \\
  VELKA_CRASH_REPORT_URL=http://127.0.0.1:9 VELKA_ANALYTICS_URL=http://127.0.0.1:9 \\
  /usr/bin/time -f "%M" -o "$WORK/rss" "$VELKA" discover plan.yaml --log-file "$WORK/velka.log" \\
  >"$WORK/out" 2>"$WORK/err"
end=\$(date +%s.%N)
echo "\$start \$end \$OPEN" >"$WORK/times"
SH
chmod +x "$WORK/run.sh"
"$WORK/run.sh"
read -r start end open <"$WORK/times"
rss=$(tail -1 "$WORK/rss")
tested=$(grep -c '"Error verifying connection for' "$WORK/velka.log" || true)
found=$(wc -l <"$WORK/out")
echo "pairs: $((NAMES * PORTS)), printed: $found ($(head -1 "$WORK/out")), refused and logged: $tested"
awk -v s="$start" -v e="$end" -v rss="$rss" -v want="$((NAMES * PORTS))" -v tested="$tested" -v found="$found" 'BEGIN {
  printf "velka discover: %.1f s, peak memory %.1f MiB (target < 64 MiB): %s\n", e - s, rss / 1024, rss < 65536 ? "met" : "NOT met"
  ok = rss < 65536 && tested + found == want && found == 1
  if (tested + found != want) printf "NOT every pair was tested: %d of %d\n", tested + found, want
  exit !ok }'
