#!/usr/bin/env bash
# Records real Nmap XML output for the nmap tests into tests/fixtures/nmap/.
# Scans loopback only: listeners started here on 127.0.0.1 (an HTTP server and a server that
# sends an SSH banner), a port left closed, 127.0.0.1 by address and as "localhost", and the
# loopback range 127.0.0.0/30. Name look-ups come from /etc/hosts only (--system-dns) or are
# turned off (-n), so no DNS server is asked.
#
#   scripts/make-nmap-fixtures.sh [OUT_DIR]
set -euo pipefail

out=${1:-"$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/nmap"}
mkdir -p "$out"
command -v nmap >/dev/null || { echo "nmap is not installed (scripts/deps.sh --tests)" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
http_port=$(free_port)
ssh_port=$(free_port)
closed_port=$(free_port)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "hello" >"$work/index.html"
timeout 300 python3 -m http.server --bind 127.0.0.1 --directory "$work" "$http_port" >/dev/null 2>&1 &
pids+=($!)
timeout 300 python3 - "$ssh_port" >/dev/null 2>&1 <<'PY' &
import socket, sys, threading
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1])))
srv.listen(16)
def serve(c):
    try:
        c.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n")
        c.settimeout(5)
        c.recv(1024)
    except OSError:
        pass
    finally:
        c.close()
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
pids+=($!)

# Wait (bounded) until both listeners accept connections.
for port in "$http_port" "$ssh_port"; do
  for _ in $(seq 50); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),0.2).close()' "$port" 2>/dev/null && break
    sleep 0.1
  done
done

ports="$http_port,$ssh_port,$closed_port"
scan() {
  local name=$1; shift
  timeout 120 nmap "$@" -oX - >"$out/$name.xml"
  echo "wrote $out/$name.xml: nmap $*"
}
# TCP connect scan of three ports: open, open, closed.
scan connect-scan -sT -Pn --system-dns -p "$ports" 127.0.0.1
# The same with service and version detection.
scan version-scan -sT -sV -Pn --system-dns -p "$ports" 127.0.0.1
# Ping scan: hosts without ports.
scan ping-scan -sn --system-dns 127.0.0.1
# A target given by name: host names of type user (localhost) and PTR.
scan names-scan -sT -Pn --system-dns -p "$http_port" localhost
# A target given by name without look-ups: a user-typed name only.
scan user-name-scan -sT -Pn -n -p "$http_port" localhost
# Several hosts of a loopback range, without look-ups.
scan range-scan -sT -Pn -n -p "$http_port,$closed_port" 127.0.0.0/30
scan range-ping-scan -sn -n 127.0.0.0/30
