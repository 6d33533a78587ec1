#!/usr/bin/env bash
# A private container engine for tests and benchmarks: dockerd with its own socket, data root,
# exec root and pid file (no bridge, no iptables), a local registry (docker-registry) on a free
# port of 127.0.0.1, and the analyzer images of the program pushed to it under the account
# "velka". Nothing is pulled from outside.
#
#   scripts/test-engine.sh start STATE_DIR [CACHE_DIR]
#       Starts both, loads the images (built once and kept in CACHE_DIR), and prints
#         DOCKER_HOST=unix://STATE_DIR/docker.sock
#         VELKA_TEST_REGISTRY=127.0.0.1:PORT
#         VELKA_IMAGE_REGISTRY=127.0.0.1:PORT/velka
#       STATE_DIR must be short (Unix socket paths are limited to 107 bytes). The built images
#       are kept in CACHE_DIR (default: the build folder's test-engine-cache); the cloc root
#       file system, the slow part, in ${XDG_CACHE_HOME:-~/.cache}/velka-test-engine.
#   scripts/test-engine.sh start-empty STATE_DIR
#       Starts an engine alone, without registry or images (a fresh machine), and prints its
#       DOCKER_HOST line.
#   scripts/test-engine.sh stop STATE_DIR
#       Stops the registry and the engine by their PIDs (bounded waits) and removes STATE_DIR.
#
# Images: cloc runs the real cloc from Debian (a debootstrap minbase root, built once and
# cached, about 130 MB; a busybox stand-in when that cannot be built); scc, semgrep and
# code-analyzer are busybox stand-ins (tests/support/engine/images) that honour the analyzers'
# exact command lines; so is velka-db-analyzer (tags v3.1.6 and next), the database probe. Needs root, docker.io, docker-registry, busybox-static, debootstrap, curl.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGES_SRC=$ROOT/tests/support/engine/images
cmd=${1:-}
STATE=${2:-}
[ -n "$cmd" ] && [ -n "$STATE" ] || { echo "usage: $0 start|stop STATE_DIR [CACHE_DIR]" >&2; exit 2; }

api() {  # api METHOD PATH [curl args...]
  local method=$1 path=$2
  shift 2
  curl -sS --fail-with-body --max-time 300 --unix-socket "$STATE/docker.sock" -X "$method" "http://localhost$path" "$@"
}

stop_pid() {  # stop_pid PIDFILE SECONDS
  local file=$1 seconds=$2 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

if [ "$cmd" = stop ]; then
  stop_pid "$STATE/registry.pid" 5
  # The engine's pid file goes with the engine; keep a copy of the number.
  [ -f "$STATE/docker.pid" ] && cp "$STATE/docker.pid" "$STATE/engine.pid"
  stop_pid "$STATE/engine.pid" 20
  stop_pid "$STATE/exec/containerd/containerd.pid" 10
  # Mounts the engine left behind (a killed engine keeps its layers mounted).
  { grep -o " $STATE/[^ ]*" /proc/mounts 2>/dev/null || true; } | sort -r | while read -r m; do umount -l "$m" 2>/dev/null || true; done
  for _ in 1 2 3 4 5; do rm -rf "$STATE" 2>/dev/null && break; sleep 0.5; done
  exit 0
fi
[ "$cmd" = start ] || [ "$cmd" = start-empty ] || { echo "unknown command $cmd" >&2; exit 2; }
CACHE=${3:-$ROOT/build/test-engine-cache}
CLOC_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/velka-test-engine
mkdir -p "$STATE" "$CACHE" "$CLOC_CACHE"
for tool in dockerd docker-registry curl; do
  command -v "$tool" >/dev/null || { echo "test engine: $tool is not installed (scripts/deps.sh --tests)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "test engine: dockerd needs root" >&2; exit 1; }

start_engine() {  # start_engine DRIVER
  rm -rf "$STATE/data" "$STATE/exec"
  dockerd --storage-driver="$1" --iptables=false --ip6tables=false --bridge=none --ip-forward=false \
    --data-root="$STATE/data" --exec-root="$STATE/exec" --pidfile="$STATE/docker.pid" \
    -H "unix://$STATE/docker.sock" >"$STATE/dockerd.log" 2>&1 &
  echo $! >"$STATE/docker.pid.launch"
  for _ in $(seq 1 300); do
    if curl -s --max-time 2 --unix-socket "$STATE/docker.sock" http://localhost/_ping 2>/dev/null | grep -q OK; then
      return 0
    fi
    kill -0 "$(cat "$STATE/docker.pid.launch")" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if ! start_engine overlay2; then
  stop_pid "$STATE/docker.pid.launch" 10
  start_engine vfs || { echo "test engine: dockerd did not start:" >&2; tail -20 "$STATE/dockerd.log" >&2; exit 1; }
fi
mv "$STATE/docker.pid.launch" "$STATE/docker.pid"
if [ "$cmd" = start-empty ]; then
  echo "DOCKER_HOST=unix://$STATE/docker.sock"
  exit 0
fi

# The registry, on a free port.
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}
port=$(free_port)
mkdir -p "$STATE/registry"
cat >"$STATE/registry.yml" <<YML
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $STATE/registry
  delete:
    enabled: true
http:
  addr: 127.0.0.1:$port
YML
docker-registry serve "$STATE/registry.yml" >"$STATE/registry.log" 2>&1 &
echo $! >"$STATE/registry.pid"
for _ in $(seq 1 100); do
  curl -s --max-time 2 "http://127.0.0.1:$port/v2/" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -s --max-time 2 "http://127.0.0.1:$port/v2/" >/dev/null || { echo "test engine: registry did not start" >&2; exit 1; }

# --- images -------------------------------------------------------------------------------------
busybox_root() {  # busybox_root DIR ENTRY_SCRIPT
  local dir=$1
  mkdir -p "$dir/bin" "$dir/tmp" "$dir/src" "$dir/usr/local/bin"
  cp /bin/busybox "$dir/bin/busybox"
  for applet in $(/bin/busybox --list); do [ -e "$dir/bin/$applet" ] || ln -s busybox "$dir/bin/$applet"; done
  cp "$IMAGES_SRC/standin-common.sh" "$dir/standin-common.sh"
  touch "$dir/result.json"
}

import() {  # import NAME TARFILE [ENTRYPOINT_JSON [WORKDIR]]
  local changes=""
  [ -z "${3:-}" ] || changes=$(printf 'ENTRYPOINT %s' "$3" | sed 's/%/%25/g; s/ /%20/g; s/\[/%5B/g; s/\]/%5D/g; s/"/%22/g; s/\//%2F/g; s/,/%2C/g')
  [ -z "${4:-}" ] || changes="$changes&changes=WORKDIR%20$(printf '%s' "$4" | sed 's/\//%2F/g')"
  api POST "/images/create?fromSrc=-&repo=velka-standin/$1&tag=latest${changes:+&changes=$changes}" \
    -H 'Content-Type: application/x-tar' --data-binary "@$2" >/dev/null
}

# The Debian mirror apt itself uses for SUITE, read as apt reads its sources: the URIs: field of
# deb822 stanzas (.sources) and the address of "deb" lines (.list), never comments or deb-src;
# a stanza or line for SUITE first, else the first archive that is not the security one, else
# Debian's default.
apt_mirror() {
  local suite=$1
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  local f
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  local found=""
  if ((${#files[@]})); then
    found=$(awk -v suite="$suite" '
      function emit(uris, suites, types,   n, i, u, s) {
        if (types !~ /(^|[ \t])deb([ \t]|$)/) return
        n = split(uris, u, /[ \t]+/)
        for (i = 1; i <= n; i++) {
          if (u[i] !~ /^https?:\/\//) continue
          if (u[i] ~ /security/) continue
          if ((" " suites " ") ~ (" " suite " ")) { if (best == "") best = u[i] }
          else if (other == "") other = u[i]
        }
      }
      FNR == 1 { if (stanza) emit(uris, suites, types); stanza = 0; uris = suites = types = "" }
      FILENAME ~ /\.sources$/ {
        if ($0 ~ /^[ \t]*#/) next
        if ($0 ~ /^[ \t]*$/) { if (stanza) emit(uris, suites, types); stanza = 0; uris = suites = types = ""; next }
        stanza = 1
        line = $0; sub(/#.*/, "", line)
        if (tolower(line) ~ /^uris:/) { sub(/^[^:]*:[ \t]*/, "", line); uris = line }
        else if (tolower(line) ~ /^suites:/) { sub(/^[^:]*:[ \t]*/, "", line); suites = line }
        else if (tolower(line) ~ /^types:/) { sub(/^[^:]*:[ \t]*/, "", line); types = line }
        next
      }
      {
        line = $0; sub(/#.*/, "", line)
        n = split(line, w, /[ \t]+/); i = 1
        while (i <= n && w[i] == "") i++
        if (w[i] != "deb") next
        i++
        if (w[i] ~ /^\[/) { while (i <= n && w[i] !~ /\]$/) i++; i++ }
        emit(w[i], w[i + 1], "deb")
      }
      END { if (stanza) emit(uris, suites, types); print (best != "" ? best : other) }
    ' "${files[@]}" 2>/dev/null || true)
  fi
  echo "${found:-http://deb.debian.org/debian}"
}

build_images() {
  local work=$STATE/build
  mkdir -p "$work"
  for name in scc velka; do
    busybox_root "$work/$name"
    cp "$IMAGES_SRC/standin-$name.sh" "$work/$name/standin"
    tar -C "$work/$name" -cf "$work/$name.tar" .
  done
  import scc "$work/scc.tar" '["/standin"]'
  import code-analyzer "$work/velka.tar" '["/standin"]'
  busybox_root "$work/semgrep"
  cp "$IMAGES_SRC/standin-semgrep.sh" "$work/semgrep/usr/local/bin/semgrep"
  tar -C "$work/semgrep" -cf "$work/semgrep.tar" .
  import semgrep "$work/semgrep.tar"
  # The database analyzer: its query files and the probe's working folder /migvisor.
  busybox_root "$work/db"
  cp "$IMAGES_SRC/standin-db.sh" "$work/db/standin"
  mkdir -p "$work/db/migvisor"
  for engine in mysql postgresql sqlserver mongodb oracle; do echo "-- $engine queries" >"$work/db/migvisor/query_$engine.dat"; done
  tar -C "$work/db" -cf "$work/db.tar" .
  import velka-db-analyzer "$work/db.tar" '["/standin"]' /migvisor

  # cloc: the real tool in a Debian root, kept between runs. The tests compare its real output,
  # so a root that cannot be built fails the start, with the reason.
  local clocRoot=$CLOC_CACHE/cloc-rootfs.tar
  if [ ! -s "$clocRoot" ]; then
    command -v debootstrap >/dev/null || { echo "test engine: debootstrap is missing: cannot build the cloc image" >&2; exit 1; }
    local suite mirror
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mirror=$(apt_mirror "$suite")
    if ! debootstrap --variant=minbase --include=cloc "$suite" "$work/cloc" "$mirror" \
      >"$STATE/debootstrap.log" 2>&1; then
      {
        echo "test engine: the cloc root file system could not be built (debootstrap $suite from $mirror);"
        echo "the last lines of $STATE/debootstrap.log:"
        tail -n 15 "$STATE/debootstrap.log"
      } >&2
      rm -rf "$work"
      exit 1
    fi
    rm -rf "$work/cloc"/var/cache/apt/* "$work/cloc"/var/lib/apt/lists/* "$work/cloc"/usr/share/doc \
      "$work/cloc"/usr/share/man "$work/cloc"/usr/share/locale
    mkdir -p "$work/cloc/src"
    touch "$work/cloc/result.json"
    tar -C "$work/cloc" -cf "$clocRoot.part" . && mv "$clocRoot.part" "$clocRoot"
    rm -rf "$work/cloc"
  fi
  import cloc "$clocRoot" '["/usr/bin/cloc"]'
  rm -rf "$work"
}

# The images are built once and saved; later starts load the saved archive. The stand-in
# scripts are part of the key, so editing one rebuilds.
key=$(cat "$IMAGES_SRC"/*.sh "$0" | sha256sum | cut -c1-16)
saved=$CACHE/images-$key.tar
exec 9>"$CACHE/images.lock"
flock -w 900 9
if [ -s "$saved" ]; then
  api POST "/images/load?quiet=1" -H 'Content-Type: application/x-tar' --data-binary "@$saved" >/dev/null
else
  build_images
  api GET "/images/get?names=velka-standin/cloc:latest&names=velka-standin/scc:latest&names=velka-standin/semgrep:latest&names=velka-standin/code-analyzer:latest&names=velka-standin/velka-db-analyzer:latest" \
    -o "$saved.part"
  mv "$saved.part" "$saved"
  find "$CACHE" -name 'images-*.tar' ! -name "images-$key.tar" -delete
fi
flock -u 9

for name in cloc scc semgrep code-analyzer; do
  api POST "/images/velka-standin/$name:latest/tag?repo=127.0.0.1:$port/velka/$name&tag=latest" >/dev/null
  api POST "/images/127.0.0.1:$port/velka/$name:latest/push" -H 'X-Registry-Auth: e30=' >"$STATE/push-$name.log"
  if grep -q '"error"' "$STATE/push-$name.log"; then
    echo "test engine: push of $name failed: $(cat "$STATE/push-$name.log")" >&2
    exit 1
  fi
done

# The database analyzer under its default tag and a second one (tests of --docker-tag).
for tag in v3.1.6 next; do
  api POST "/images/velka-standin/velka-db-analyzer:latest/tag?repo=127.0.0.1:$port/velka/velka-db-analyzer&tag=$tag" >/dev/null
  api POST "/images/127.0.0.1:$port/velka/velka-db-analyzer:$tag/push" -H 'X-Registry-Auth: e30=' >"$STATE/push-db-$tag.log"
  if grep -q '"error"' "$STATE/push-db-$tag.log"; then
    echo "test engine: push of velka-db-analyzer:$tag failed: $(cat "$STATE/push-db-$tag.log")" >&2
    exit 1
  fi
done

echo "DOCKER_HOST=unix://$STATE/docker.sock"
echo "VELKA_TEST_REGISTRY=127.0.0.1:$port"
echo "VELKA_IMAGE_REGISTRY=127.0.0.1:$port/velka"
