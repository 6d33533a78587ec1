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
command -v openssl >/dev/null || { echo "openssl is needed" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"

VCSIM=$ROOT/build/tests/vcsim/vcsim
bash "$ROOT/scripts/build-vcsim.sh" "$VCSIM"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null

SIM_PID=
SMALL_PID=
stop_all() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  [ -n "$SMALL_PID" ] && kill "$SMALL_PID" 2>/dev/null || true
  cleanup
}
trap stop_all EXIT

# Two resource pools: VMS/2 machines in each.
"$VCSIM" -vm $((VMS / 2)) -cert "$WORK/cert.pem" -key "$WORK/key.pem" -username bench -password 'bench-pw' \
  >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
for _ in $(seq 1200); do
  [ -s "$WORK/sim.out" ] && break
  sleep 0.25
done
SIM_URL=$(head -1 "$WORK/sim.out" | sed -n 's|^URL https://[^@]*@\([^/]*\)/sdk$|\1|p')
[ -n "$SIM_URL" ] || { echo "simulator did not start" >&2; cat "$WORK/sim.err" >&2; exit 1; }
"$VCSIM" -vm 2 -cert "$WORK/cert.pem" -key "$WORK/key.pem" -username bench -password 'bench-pw' \
  >"$WORK/small.out" 2>/dev/null &
SMALL_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/small.out" ] && break
  sleep 0.1
done
SMALL_URL=$(head -1 "$WORK/small.out" | sed -n 's|^URL https://[^@]*@\([^/]*\)/sdk$|\1|p')
export VSPHERE_SERVER=$SIM_URL VSPHERE_USERNAME=bench VSPHERE_PASSWORD=bench-pw VSPHERE_TLS=true VSPHERE_INSECURE=true
start_workspace

echo "simulator: $VMS VMs at $SIM_URL"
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
