#!/usr/bin/env bash
# Where the program stands, in one table: runs the quick benchmarks (start-up, config list,
# sync servers, export servers, analyze logs) once each and prints velka's figure, the peer's,
# their ratio and the target. Each benchmark's own output is kept in $BENCH_OUT (default: a
# temporary folder, named at the end).
#
# Usage: bench/all.sh   (run on demand; VELKA=path picks the binary, default build/velka).
# Nothing leaves loopback; GoAccess is installed from Debian by the logs benchmark if missing.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
export VELKA=${VELKA:-$ROOT/build/velka}
OUT=${BENCH_OUT:-$(mktemp -d)}
mkdir -p "$OUT"

run() {  # name command...
  local name=$1
  shift
  echo "running $name ..." >&2
  "$@" >"$OUT/$name.txt" 2>&1
  echo $? >"$OUT/$name.rc"
}

run startup bash "$ROOT/bench/startup.sh" 100
run config_list bash "$ROOT/bench/config_list.sh" 50
run sync_servers bash "$ROOT/bench/sync_servers.sh" 1
run export bash "$ROOT/bench/export.sh" 1
BENCH_DIR=$OUT run logs bash "$ROOT/bench/logs_throughput.sh" 1000000

# One row per benchmark: work, velka, peer, ratio, target, verdict.
row() { printf '%-34s %-14s %-14s %-10s %-22s %s\n' "$@"; }
row "work" "velka" "peer" "ratio" "target" "verdict"
row "----" "-----" "----" "-----" "------" "-------"

# A benchmark that missed its target may exit non-zero after printing its figures: that is
# "OVER"; one that printed none failed.
verdict() {
  if [ "$(cat "$OUT/$1.rc" 2>/dev/null)" = 0 ] || [ "$2" = OVER ]; then echo "$2"; else echo "FAILED (see $OUT/$1.txt)"; fi
}

# start-up: "velka version - true: X ms (target <= 1 ms), velka --help - true: Y ms ..."
line=$(grep -m1 'velka version - true' "$OUT/startup.txt")
over=$(sed -n 's/.*velka version - true: \([0-9.]*\) ms.*/\1/p' <<<"$line")
true_ms=$(awk '/\/bin\/true/ {for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1)}' "$OUT/startup.txt" | head -1)
ok=$(awk -v o="${over:-99}" 'BEGIN { print (o <= 1 ? "ok" : "OVER") }')
row "velka version start-up" "+${over:-?} ms" "true ${true_ms:-?} ms" "-" "<= +1 ms" "$(verdict startup "$ok")"

# config list: "difference   +X ms  (target: within 8 ms)"
diff=$(awk '/^difference/ {print $2}' "$OUT/config_list.txt")
ok=$(awk -v d="${diff:-99}" 'BEGIN { print (d + 0 <= 8 ? "ok" : "OVER") }')
row "config list over version" "${diff:-?} ms" "-" "-" "<= 8 ms" "$(verdict config_list "$ok")"

# sync and export: "median wall: velka A s, jq B s: Rx (ok, within Tx)" and "peak memory: ... = Mx the input (...)"
for b in sync_servers export; do
  wall=$(grep -m1 '^median wall' "$OUT/$b.txt")
  mem=$(grep -m1 '^peak memory' "$OUT/$b.txt")
  v=$(sed -n 's/.*velka \([0-9.]*\) s,.*/\1/p' <<<"$wall")
  p=$(sed -n 's/.*, jq \([0-9.]*\) s:.*/\1/p' <<<"$wall")
  r=$(sed -n 's/.*: \([0-9.]*\)x (.*/\1/p' <<<"$wall")
  # "(ok, within 0.3x)" or "(OVER 0.3x)"
  t=$(sed -n 's/.*(\(ok, within\|OVER\) \([0-9.]*\)x).*/\2/p' <<<"$wall")
  mr=$(sed -n 's/.*= \([0-9.]*\)x the input.*/\1/p' <<<"$mem")
  mt=$(sed -n 's/.*(\(ok, within\|OVER\) \([0-9.]*\)x);.*/\2/p' <<<"$mem")
  okWall=$( (grep -q OVER <<<"$wall") && echo OVER || echo ok)
  okMem=$( (grep -q OVER <<<"$mem") && echo OVER || echo ok)
  row "$b (wall vs jq)" "${v:-?} s" "jq ${p:-?} s" "${r:-?}x" "<= ${t:-?}x" "$(verdict "$b" "$okWall")"
  row "$b (peak memory / input)" "${mr:-?}x" "-" "-" "<= ${mt:-?}x" "$(verdict "$b" "$okMem")"
done

# logs: "wall: velka A s, goaccess B s: Rx (ok, within 0.04x)"
wall=$(grep -m1 '^wall: velka' "$OUT/logs.txt")
v=$(sed -n 's/.*velka \([0-9.]*\) s,.*/\1/p' <<<"$wall")
p=$(sed -n 's/.*goaccess \([0-9.]*\) s:.*/\1/p' <<<"$wall")
r=$(sed -n 's/.*: \([0-9.]*\)x (.*/\1/p' <<<"$wall")
ok=$( (grep -q OVER <<<"$wall") && echo OVER || echo ok)
row "analyze logs --json, 1M lines" "${v:-?} s" "goaccess ${p:-?} s" "${r:-?}x" "<= 0.04x" "$(verdict logs "$ok")"

echo
echo "outputs: $OUT"
