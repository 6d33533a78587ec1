#!/usr/bin/env bash
# Start-up cost: median whole-process wall time of `velka version`, `velka --help` and
# /bin/true, measured side by side (interleaved rounds) in one run. Targets: `velka version`
# within 1 ms of /bin/true, `velka --help` within 3 ms. Uses hyperfine when it is installed, else bash's own clock.
#
#   bash bench/startup.sh [ROUNDS]     (binary: $VELKA or build/velka)
set -euo pipefail
cd "$(dirname "$0")/.."
VELKA=${VELKA:-build/velka}
ROUNDS=${1:-200}
[ -x "$VELKA" ] || { echo "no binary at $VELKA (bash scripts/build.sh)" >&2; exit 1; }

# A private home, so the run's log, cache and configuration files are its own; every outside
# address points at loopback.
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME=$HOME_DIR XDG_CONFIG_HOME=$HOME_DIR/cfg TMPDIR=$HOME_DIR
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9/entries
export VELKA_ANALYTICS_URL=http://127.0.0.1:9/collect VELKA_IPINFO_URL=http://127.0.0.1:9
# The binary as a package installs it: one file written in one go. (The linker's output, written
# piecemeal, starts measurably slower from the page cache than the same bytes copied.)
install -m 0755 "$VELKA" "$HOME_DIR/velka"
VELKA=$HOME_DIR/velka
"$VELKA" version >/dev/null  # first run makes the folder and files

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 20 --runs "$ROUNDS" --export-json "$HOME_DIR/h.json" \
    -n "velka version" "$VELKA version" -n "velka --help" "$VELKA --help" -n "/bin/true" /bin/true >/dev/null
  jq -r '.results[] | "\(.command)\t\(.median * 1000)"' "$HOME_DIR/h.json" |
    awk -F'\t' '{printf "%-28s median %8.3f ms\n", $1, $2; m[NR]=$2} END {
      printf "velka version - true: %.3f ms (target <= 1 ms), velka --help - true: %.3f ms (target <= 3 ms)\n", m[1]-m[3], m[2]-m[3];
      exit !(m[1]-m[3] <= 1 && m[2]-m[3] <= 3) }'
  exit $?
fi

# Interleaved rounds; each sample is the wall time of one fork+exec+wait in microseconds.
declare -a t_version t_help t_true
now() { local t=${EPOCHREALTIME/./}; echo "${t}"; }
for ((i = 0; i < ROUNDS; i++)); do
  s=${EPOCHREALTIME/./}; "$VELKA" version >/dev/null; e=${EPOCHREALTIME/./}; t_version+=($((e - s)))
  s=${EPOCHREALTIME/./}; "$VELKA" --help >/dev/null; e=${EPOCHREALTIME/./}; t_help+=($((e - s)))
  s=${EPOCHREALTIME/./}; /bin/true >/dev/null; e=${EPOCHREALTIME/./}; t_true+=($((e - s)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
mv=$(median "${t_version[@]}"); mh=$(median "${t_help[@]}"); mt=$(median "${t_true[@]}")
awk -v v="$mv" -v h="$mh" -v t="$mt" -v n="$ROUNDS" 'BEGIN {
  printf "rounds %d (interleaved)\n", n
  printf "%-16s median %8.3f ms\n", "velka version", v / 1000
  printf "%-16s median %8.3f ms\n", "velka --help", h / 1000
  printf "%-16s median %8.3f ms\n", "/bin/true", t / 1000
  printf "velka version - true: %.3f ms (target <= 1 ms), velka --help - true: %.3f ms (target <= 3 ms)\n", (v - t) / 1000, (h - t) / 1000
  exit !((v - t) <= 1000 && (h - t) <= 3000) }'
