#!/usr/bin/env bash
# Whole-process wall time of `velka config list` next to `velka version`, run alternately in
# one loop so both see the same machine load; prints the medians and their difference.
# `config list` opens the cache store and loads config.yaml; `version` does neither.
#
# Usage: bench/config_list.sh [RUNS]   (default 200; run on demand). Uses its own folder for
# the configuration, cache and log, so a user's files are not touched; nothing leaves loopback.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
RUNS=${1:-200}
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK
# Every outside address at loopback, in case a code path ever looks one up.
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9
export VELKA_ANALYTICS_URL=http://127.0.0.1:9 VELKA_IPINFO_URL=http://127.0.0.1:9
export VELKA_FALLBACK_DNS=127.0.0.1:9 VELKA_IMAGE_REGISTRY=127.0.0.1:9/velka
FLAGS=(--config "$WORK/velka/config.yaml" --cache "$WORK/velka/velka.db" --log-file "$WORK/velka/velka.log")

# Warm up: create the files and fill the page cache.
"$VELKA" "${FLAGS[@]}" config set velka.url https://acme.example.com >/dev/null
"$VELKA" "${FLAGS[@]}" config set velka.password benchmark-secret >/dev/null 2>&1
for _ in 1 2 3; do
  "$VELKA" "${FLAGS[@]}" config list >/dev/null
  "$VELKA" "${FLAGS[@]}" version >/dev/null
done

python3 - "$VELKA" "$RUNS" "${FLAGS[@]}" <<'PY'
import statistics, subprocess, sys, time
velka, runs, flags = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
cmds = {"config list": [velka, *flags, "config", "list"], "version": [velka, *flags, "version"]}
times = {k: [] for k in cmds}
for _ in range(runs):
    for name, argv in cmds.items():
        t = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=10)
        times[name].append((time.perf_counter() - t) * 1000)
med = {k: statistics.median(v) for k, v in times.items()}
for k, v in med.items():
    print(f"{k:12s} median {v:7.2f} ms  (min {min(times[k]):.2f}, max {max(times[k]):.2f}, {runs} runs)")
diff = med["config list"] - med["version"]
print(f"difference   {diff:+7.2f} ms  (target: within 8 ms)")
PY
