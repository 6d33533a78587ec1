#!/usr/bin/env bash
# Writes src/cmd/velka.order: the functions of velka that its common paths run (start-up, help
# and errors, configuration, the inventory syncs, log analysis, the vSphere commands), as
# callgrind records them. The linker puts these functions first in the program's code (lld's
# --symbol-ordering-file, see src/cmd/CMakeLists.txt), so a command touches a few hundred
# kilobytes of code rather than pages spread over all of it. That matters for memory: the kernel
# maps up to 64 KB around every page of code a process touches, and each such window counts in
# the process's resident memory.
#
# Usage: scripts/link-order.sh   (after a build; needs valgrind). The vCenter simulator and the
# workspace test server run on loopback meanwhile; nothing leaves it. Run it again when these
# paths change much: a stale list costs memory and start-up time, never correctness (names it
# holds that no longer exist are passed over).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
OUT=$ROOT/src/cmd/velka.order
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }
WORK=$(mktemp -d)
source "$ROOT/bench/workspace_common.sh"
source "$ROOT/bench/vcsim_common.sh"
start_vcsim sim 40 order order-pw
start_workspace

n=0
profile() {  # velka arguments; the command may fail (errors are a path too)
  n=$((n + 1))
  (cd "$WORK" && valgrind --tool=callgrind --demangle=no --callgrind-out-file="$WORK/profile.$n" \
    "$VELKA" "$@" </dev/null >/dev/null 2>&1) || true
}
# Start-up first; then the commands that reach the network (their transport, the workspace's
# API and its tokens come next); then the local ones; help and errors last. A function goes
# where it is first met.
FIX=$ROOT/tests/fixtures
profile version
profile --ssl-insecure sync vsphere
profile get vsphere
profile sync servers "$FIX/sync/servers.json"
profile sync nmap "$FIX/nmap/version-scan.xml"
profile analyze logs --json -o "$WORK/report" "$FIX/logs/nginx-small.log"
profile config list
profile --help
profile sync servers --help
profile no-such-command

# The functions each profile ran in velka itself, profile after profile: each profile adds the
# ones no earlier profile ran, sorted by name (callgrind's own order tells nothing, and a sorted
# list changes little from one run of this script to the next). A name callgrind marks with a
# recursion level ('2) is the function's own; "(below main)" is not a symbol.
python3 - $(ls "$WORK"/profile.* | sort -t. -k2 -n) >"$OUT.tmp" <<'EOF'
import re, sys
seen = set()
for path in sys.argv[1:]:
    objects, functions, current, ran = {}, {}, None, set()
    for line in open(path, errors='replace'):
        m = re.match(r'^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$', line.rstrip('\n'))
        if not m:
            continue
        kind, key, name = m.groups()
        table = objects if kind in ('ob', 'cob') else functions
        if name is not None:
            table[key] = name
        if kind == 'ob':
            current = objects.get(key, '')
        elif kind == 'fn' and current.endswith('/velka'):
            ran.add(re.sub(r"'\d+$", '', functions[key]))
    ran.discard('(below main)')
    for symbol in sorted(ran - seen):
        print(symbol)
    seen |= ran
EOF
mv "$OUT.tmp" "$OUT"
echo "$(wc -l <"$OUT") functions written to $OUT"
