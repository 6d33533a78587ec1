#!/usr/bin/env bash
# zonerake on a 100,000-record zone (A, AAAA, CNAME chains, MX, TXT): whole-run wall time of
# `zonerake impact` against the networks, side by side with BIND's named-checkzone loading the
# same file. Target: zonerake under 1 s.
#
#   bash bench/zonerake.sh [RECORDS]     (binary: $ZONERAKE or build/zonerake)
set -euo pipefail
cd "$(dirname "$0")/.."
ZONERAKE=${ZONERAKE:-build/zonerake}
RECORDS=${1:-100000}
[ -x "$ZONERAKE" ] || { echo "no binary at $ZONERAKE (bash scripts/build.sh)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ZONE=$WORK/db.bench.test
awk -v n="$RECORDS" 'BEGIN {
  print "$TTL 300\n$ORIGIN bench.test.\n@ IN SOA ns1 hostmaster 1 7200 3600 1209600 300\n@ IN NS ns1\nns1 IN A 192.0.2.1"
  for (i = 0; i < n; i++) {
    k = i % 5
    if (k == 0) printf "h%d IN A 10.%d.%d.%d\n", i, int(i / 65536) % 256, int(i / 256) % 256, i % 256
    else if (k == 1) printf "h%d IN AAAA 2001:db8:%x::%x\n", i, int(i / 65536), i % 65536
    else if (k == 2) printf "h%d IN CNAME h%d\n", i, i - 2
    else if (k == 3) printf "h%d 600 IN MX 10 h%d\n", i, i - 3
    else printf "h%d IN TXT \"record %d of the benchmark\"\n", i, i
  }
}' >"$ZONE"
echo "zone: $(wc -l <"$ZONE") lines, $(du -h "$ZONE" | cut -f1)"

run_zonerake() { "$ZONERAKE" impact --output json --file "$ZONE" --oldip 10.0.0.0/9:2001:db8::/40 >"$WORK/out.json"; }
run_checkzone() { named-checkzone -q bench.test "$ZONE" >/dev/null; }
run_zonerake
echo "results: $(jq '.data.results | length' "$WORK/out.json"), errors: $(jq '.data.errors | length' "$WORK/out.json")"

if command -v hyperfine >/dev/null 2>&1; then
  peers=(-n "zonerake impact" "$ZONERAKE impact --output json --file $ZONE --oldip 10.0.0.0/9:2001:db8::/40")
  command -v named-checkzone >/dev/null && peers+=(-n "named-checkzone" "named-checkzone -q bench.test $ZONE")
  hyperfine -N --warmup 2 --runs 10 --export-json "$WORK/h.json" "${peers[@]}" >/dev/null
  # CPU time (user + system) beside the wall time: on a busy machine the wall time mostly
  # measures the wait for a core.
  jq -r '.results[] | "\(.command)\t\(.median)\t\(.max)\t\(.user + .system)"' "$WORK/h.json" |
    awk -F'\t' '{printf "%-18s median %.3f s, max %.3f s, CPU %.3f s\n", $1, $2, $3, $4; if (NR == 1) z = $2} END {
      printf "zonerake target < 1 s: %s\n", (z < 1 ? "met" : "NOT met"); exit !(z < 1) }'
  exit $?
fi
start=$(date +%s.%N); run_zonerake; end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "zonerake impact: %.3f s (target < 1 s)\n", e - s; exit !(e - s < 1) }'
