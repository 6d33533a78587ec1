#!/usr/bin/env bash
# `velka sync servers FILE` of one 100,000-server document (about 60 MB) to the test workspace
# on loopback, next to `jq -c .servers FILE >/dev/null` on the same file: whole-process wall
# time and peak memory (maximum resident set), measured with /usr/bin/time -v, run alternately.
# Targets: velka's wall time at most 0.3x jq's; velka's peak memory at most 1.5x the document.
#
# Usage: bench/sync_servers.sh [RUNS] [SERVERS]   (defaults 3 and 100000; run on demand).
# VELKA=path picks the binary (default build/velka). Nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-3}
COUNT=${2:-100000}
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"
pick_sync_binary

# About 600 bytes a server, most members of the record and two custom fields.
python3 - "$COUNT" >"$WORK/servers.json" <<'PY'
import json, sys
n = int(sys.argv[1])
out = sys.stdout
out.write('{"servers":[')
for i in range(n):
    s = {
        "host_name": "srv-%06d" % i, "fqdn": "srv-%06d.dc1.example.com" % i, "assigned_id": "A-%d" % i,
        "description": "Generated server number %d of the benchmark inventory" % i,
        "cpu_count": 2 + i % 30, "cpu_name": "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz",
        "ram_allocated_gb": 4 + i % 60, "ram_used_gb": (i % 40) * 0.75,
        "storage_allocated_gb": 100 + i % 900, "storage_used_gb": (i % 700) * 1.25,
        "operating_system": "Debian GNU/Linux", "operating_system_version": "12",
        "ip_addresses": ["10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255)],
        "role": "web" if i % 2 else "db", "zone": "zone-%d" % (i % 8), "virtual": i % 3 != 0,
        "environment": {"name": "Production" if i % 4 else "Test"},
        "custom_fields": {"owner": "team-%d" % (i % 50), "tier": i % 3, "cost_centre": "cc-%d" % (i % 20)},
    }
    if i:
        out.write(",")
    out.write(json.dumps(s, separators=(",", ":")))
out.write("]}\n")
PY
SIZE=$(stat -c %s "$WORK/servers.json")
echo "document: $SIZE bytes, $COUNT servers"
start_workspace

# Logs in once (and creates the missing custom field), so the runs below use the cached token.
timeout 600 "$VELKA" --ssl-insecure sync servers "$WORK/servers.json" >/dev/null 2>"$WORK/warm.err" ||
  { echo "warm-up run failed:" >&2; tail -5 "$WORK/warm.err" >&2; exit 1; }

for _ in $(seq "$RUNS"); do
  measure velka "$VELKA" --ssl-insecure sync servers "$WORK/servers.json"
  measure jq jq -c .servers "$WORK/servers.json"
done | tee "$WORK/results.txt"
report "$SIZE" jq 0.3 1.5 <"$WORK/results.txt"
