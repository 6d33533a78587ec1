#!/usr/bin/env bash
# `velka sync nmap FILE` of a 50,000-host scan to the test workspace on loopback, next to
# `xmllint --noout FILE` on the same file: whole-process wall time and peak memory (maximum
# resident set), measured with /usr/bin/time -v, run alternately.
# Targets: velka's wall time within 2x of xmllint's; velka's peak memory at most 4x the scan.
#
# The scan repeats the hosts of the recorded real Nmap output tests/fixtures/nmap/version-scan.xml
# and range-scan.xml with addresses counted up, so every host has ports and services.
#
# Usage: bench/sync_nmap.sh [RUNS] [HOSTS]   (defaults 3 and 50000; run on demand).
# VELKA=path picks the binary (default build/velka). Nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-3}
COUNT=${2:-50000}
command -v xmllint >/dev/null || { echo "xmllint is needed (Debian package libxml2-utils)" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"
pick_sync_binary

python3 - "$COUNT" "$ROOT/tests/fixtures/nmap" >"$WORK/scan.xml" <<'PY'
import re, sys
n, fixtures = int(sys.argv[1]), sys.argv[2]
def hosts(name):
    text = open(fixtures + "/" + name).read()
    return re.findall(r"<host[ >].*?</host>", text, re.S)
templates = hosts("version-scan.xml") + hosts("range-scan.xml")
head = open(fixtures + "/version-scan.xml").read().split("<host ", 1)[0]
out = sys.stdout
out.write(head)
for i in range(n):
    h = templates[i % len(templates)]
    addr = "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255)
    out.write(re.sub(r'addr="[0-9.]+"', 'addr="%s"' % addr, h, count=1) + "\n")
out.write('<runstats><finished time="0" exit="success"/><hosts up="%d" down="0" total="%d"/></runstats>\n</nmaprun>\n' % (n, n))
PY
SIZE=$(stat -c %s "$WORK/scan.xml")
echo "scan: $SIZE bytes, $COUNT hosts"
start_workspace

# Logs in once, so the runs below use the cached token.
timeout 600 "$VELKA" --ssl-insecure sync nmap "$WORK/scan.xml" >/dev/null 2>"$WORK/warm.err" ||
  { echo "warm-up run failed:" >&2; tail -5 "$WORK/warm.err" >&2; exit 1; }

for _ in $(seq "$RUNS"); do
  measure velka "$VELKA" --ssl-insecure sync nmap "$WORK/scan.xml"
  measure xmllint xmllint --noout "$WORK/scan.xml"
done | tee "$WORK/results.txt"
report "$SIZE" xmllint <"$WORK/results.txt"
