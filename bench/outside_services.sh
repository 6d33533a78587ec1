#!/usr/bin/env bash
# What outside services cost a release build when they never answer (a firewall dropping the
# traffic after the connection is made) next to when they refuse connections: whole-process wall
# time of `velka config list` on the first run (fresh cache) and on the next, and of
# `velka check-updates`. The update site, the analytics collector and the crash-report service
# all point at loopback: listeners that accept and never answer, or a closed port.
# Targets: config list with silent services within 1.5 s of the same with refusing ones, on the
# first run and on the next; check-updates within 16 s.
#
# Usage: bench/outside_services.sh [ROUNDS]   (default 5; run on demand)
# The binary must be a release build: $VELKA, else build/velka_release (the test target built
# with the version v3.9.3), else build/velka (configure with -DVELKA_VERSION=v3.9.3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${1:-5}
if [ -z "${VELKA:-}" ]; then
  VELKA=$ROOT/build/velka_release
  [ -x "$VELKA" ] || VELKA=$ROOT/build/velka
fi
[ -x "$VELKA" ] || { echo "build the program first ($VELKA)" >&2; exit 1; }
case "$("$VELKA" version 2>/dev/null | grep 'Velka Tools')" in
  *-dev|*-dirty) echo "$VELKA is a development build: it contacts no outside service" >&2; exit 1 ;;
esac

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

nice -n 19 python3 - "$VELKA" "$ROUNDS" "$WORK" <<'PY'
import os, socket, statistics, subprocess, sys, threading, time

velka, rounds, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]

class Silent:
    """Accepts connections and never answers; holds them until the benchmark ends."""
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.held = []
        threading.Thread(target=self.loop, daemon=True).start()
    def loop(self):
        while True:
            conn, _ = self.sock.accept()
            self.held.append(conn)
    def url(self):
        return "http://127.0.0.1:%d" % self.sock.getsockname()[1]

def refusing_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "http://127.0.0.1:%d" % port

silent = {"site": Silent().url(), "hits": Silent().url(), "reports": Silent().url()}
r = refusing_url()
refusing = {"site": r, "hits": r, "reports": r}

def env_for(home, to):
    env = {k: v for k, v in os.environ.items()
           if k not in ("VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD", "HTTP_PROXY", "HTTPS_PROXY",
                        "http_proxy", "https_proxy")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/config", TMPDIR=home + "/tmp", NO_PROXY="*",
               VELKA_UPDATE_SITE=to["site"], VELKA_ANALYTICS_URL=to["hits"] + "/collect",
               VELKA_CRASH_REPORT_URL=to["reports"] + "/entries", VELKA_IPINFO_URL=r,
               VELKA_FALLBACK_DNS="127.0.0.1:9")
    return env

def timed(args, home, to):
    os.makedirs(home + "/tmp", exist_ok=True)
    t = time.perf_counter()
    subprocess.run([velka, *args], env=env_for(home, to), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
    return time.perf_counter() - t

times = {k: [] for k in ("silent first", "silent next", "refusing first", "refusing next")}
for i in range(rounds):
    for name, to in (("silent", silent), ("refusing", refusing)):
        home = "%s/%s-%d" % (work, name, i)
        times[name + " first"].append(timed(["config", "list"], home, to))
        times[name + " next"].append(timed(["config", "list"], home, to))

print("velka config list, %d rounds (median, min, max in seconds)" % rounds)
med = {}
for k, v in times.items():
    med[k] = statistics.median(v)
    print("  %-15s %6.3f  (%.3f .. %.3f)" % (k, med[k], min(v), max(v)))
ok = True
for run in ("first", "next"):
    diff = med["silent " + run] - med["refusing " + run]
    ok = ok and diff <= 1.5
    print("  silent - refusing, %-5s run: %+6.3f s (target: within 1.5 s)" % (run, diff))

print("velka check-updates with silent services (seconds)")
fresh = timed(["check-updates"], work + "/check-fresh", silent)
home = work + "/check-remembered"
timed(["config", "list"], home, silent)  # remembers the failed check
remembered = timed(["check-updates"], home, silent)
for k, v in (("fresh cache", fresh), ("failure remembered", remembered)):
    ok = ok and v <= 16
    print("  %-19s %6.3f  (target: within 16 s)" % (k, v))
sys.exit(0 if ok else 1)
PY
