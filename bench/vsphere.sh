#!/usr/bin/env bash
# `velka get vsphere` and `velka sync vsphere` against the vCenter simulator holding 2,000
# virtual machines (tests/support/vcsim, TLS on loopback), measured with /usr/bin/time -v:
#  - get: whole-process wall time next to a raw client (curl, bench/vsphere_raw.sh) that makes
#    the same SOAP round trips and keeps the answers, run alternately. Target: within 1.3x.
#  - sync: peak memory (maximum resident set) next to the total size of the SOAP answers the
#    sync reads (the raw client's answers for the same calls). Target: within 3x. The peak of
#    `velka version` is shown too: what the process costs before any answer.
#
# Usage: bench/vsphere.sh [RUNS] [VMS]   (defaults 3 and 2000; run on demand).
# VELKA=path picks the binary (default build/velka). Nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-3}
VMS=${2:-2000}
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"
source "$ROOT/bench/vcsim_common.sh"

start_vcsim small 4 bench bench-pw
SMALL_URL=$VCSIM_URL
start_vcsim sim "$VMS" bench bench-pw
start_workspace

echo "simulator: $VMS VMs at $VCSIM_URL"
echo "label wall_s max_rss_kb cpu_s workspace_cpu_s"
for run in $(seq "$RUNS"); do
  measure "velka-get" "$VELKA" get vsphere
  cp "$WORK/stdout.txt" "$WORK/get.json"
  measure "raw-curl-get" bash "$ROOT/bench/vsphere_raw.sh" get "$WORK/raw-get"
  measure "velka-sync" "$VELKA" --ssl-insecure sync vsphere
  measure "raw-curl-sync" bash "$ROOT/bench/vsphere_raw.sh" sync "$WORK/raw-sync"
  measure "velka-sync-4vms" env VSPHERE_SERVER="$SMALL_URL" "$VELKA" --ssl-insecure sync vsphere
done | tee "$WORK/results.txt"

count=$(jq '.VirtualMachines | length' "$WORK/get.json")
answers=$(cat "$WORK"/raw-sync/*.xml | wc -c)
get_answers=$(cat "$WORK"/raw-get/*.xml | wc -c)
echo "get vsphere printed $count VMs ($(wc -c <"$WORK/get.json") bytes of JSON from $get_answers bytes of SOAP answers)"
awk -v answers="$answers" '
  # The best wall time of each (the runs share a busy machine), the highest peak.
  { if (!($1 in wall) || $2 < wall[$1]) wall[$1] = $2; if ($3 > rss[$1]) rss[$1] = $3 }
  END {
    g = wall["velka-get"]; r = wall["raw-curl-get"]
    printf "get: velka %.2f s, raw curl %.2f s: %.2fx (target 1.3x) %s\n", g, r, g / r, (g <= 1.3 * r ? "ok" : "MISSED")
    peak = rss["velka-sync"] * 1024; base = rss["velka-sync-4vms"] * 1024
    printf "sync: peak %.1f MB, SOAP answers %.1f MB: %.2fx (target 3x) %s; a sync of 4 VMs %.1f MB, above it %.2fx\n",
      peak / 1e6, answers / 1e6, peak / answers, (peak <= 3 * answers ? "ok" : "MISSED"), base / 1e6,
      (peak - base) / answers
  }' "$WORK/results.txt"
