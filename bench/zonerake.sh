#!/usr/bin/env bash
# zonerake on zones of 100,000 and 1,000,000 records (A, AAAA, CNAME chains, MX, TXT): wall
# time and peak memory of `zonerake impact`, side by side with BIND's named-checkzone loading
# the same file. Targets: zonerake at most half of named-checkzone's wall time, and peak memory
# at most 1.5 times the zone file's size.
#
#   bash bench/zonerake.sh [RECORDS...]     (default 100000 1000000; binary: $ZONERAKE or build/zonerake)
set -euo pipefail
cd "$(dirname "$0")/.."
ZONERAKE=${ZONERAKE:-build/zonerake}
[ -x "$ZONERAKE" ] || { echo "no binary at $ZONERAKE (bash scripts/build.sh)" >&2; exit 1; }
command -v named-checkzone >/dev/null || { echo "named-checkzone missing (apt-get install bind9-utils)" >&2; exit 1; }
[ $# -gt 0 ] || set -- 100000 1000000

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
for RECORDS in "$@"; do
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
  size=$(stat -c %s "$ZONE")
  echo "== $RECORDS records: $(wc -l <"$ZONE") lines, $((size / 1024)) KiB"

  run_zonerake=("$ZONERAKE" impact --output json --file "$ZONE" --oldip 10.0.0.0/9,2001:db8::/40)
  run_checkzone=(named-checkzone -q bench.test "$ZONE")
  "${run_zonerake[@]}" >"$WORK/out.json"
  echo "results: $(jq '.data.results | length' "$WORK/out.json"), errors: $(jq '.data.errors | length' "$WORK/out.json")"

  # Peak resident memory (KiB) of one run of each.
  rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  z_rss=$(rss "${run_zonerake[@]}")
  c_rss=$(rss "${run_checkzone[@]}")

  runs=$(( RECORDS >= 1000000 ? 3 : 10 ))
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$WORK/h.json" \
    -n zonerake "${run_zonerake[*]}" -n named-checkzone "${run_checkzone[*]}" >/dev/null
  z=$(jq -r '.results[0].median' "$WORK/h.json")
  c=$(jq -r '.results[1].median' "$WORK/h.json")
  zc=$(jq -r '.results[0] | .user + .system' "$WORK/h.json")
  cc=$(jq -r '.results[1] | .user + .system' "$WORK/h.json")
  awk -v z="$z" -v c="$c" -v zc="$zc" -v cc="$cc" -v zr="$z_rss" -v cr="$c_rss" -v size="$size" 'BEGIN {
    printf "zonerake         median %.3f s, CPU %.3f s, peak memory %.1f MiB\n", z, zc, zr / 1024
    printf "named-checkzone  median %.3f s, CPU %.3f s, peak memory %.1f MiB\n", c, cc, cr / 1024
    t = z <= 0.5 * c; m = zr * 1024 <= 1.5 * size
    printf "time: %.2f x named-checkzone (target <= 0.5): %s\n", z / c, t ? "met" : "NOT met"
    printf "memory: %.2f x the zone file (target <= 1.5): %s\n", zr * 1024 / size, m ? "met" : "NOT met"
    exit !(t && m) }' || status=1
done
exit $status
