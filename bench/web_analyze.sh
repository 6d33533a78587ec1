#!/usr/bin/env bash
# CPU time of `velka analyze web --type json` against WhatWeb (Debian's whatweb) on the same
# list of 300 distinct generated pages (20-80 KB each, a mix of CMS, framework and library
# markers) served by nginx on loopback, side by side in one run. velka's DNS facts come from
# nsd on loopback (a test zone for "localhost"), its organisation lookups from a small
# stand-in; nothing leaves the machine. Both tools must have fetched every page.
#
# Usage: bench/web_analyze.sh   (run on demand; needs nginx, nsd, whatweb, python3, /usr/bin/time)
#        bench/web_analyze.sh hostile   (see below; needs python3, /usr/bin/time)
# Work files go to $BENCH_DIR (default /tmp).
#
# "hostile": pages no honest server sends (a gzip body inflating to 4 GiB, 90,000 nested
# elements, 100 KB and 200 KB of unclosed <div>, formatting elements reopened for every text,
# 10 MB of NUL bytes, a body cut off after the headers), served on loopback by a small raw
# server. For each kind, one run of `velka analyze web` fetches 16 copies at once; the figures
# are the run's wall time and peak memory (target: under 2 s and 64 MB for every kind).
set -euo pipefail

if [ "${1:-}" = hostile ]; then
  ROOT=$(cd "$(dirname "$0")/.." && pwd)
  VELKA=${VELKA:-$ROOT/build/velka}
  WORK=${BENCH_DIR:-/tmp}/velka-web-hostile
  rm -rf "$WORK"; mkdir -p "$WORK/home/config"
  [ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
  PORT_FILE=$WORK/port
  python3 - "$PORT_FILE" >"$WORK/server.log" 2>&1 <<'PY' &
import socket, sys, threading, zlib
def page(body, extra=b""):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" + extra +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)
z = zlib.compressobj(6, zlib.DEFLATED, 31)
chunk = bytes(1 << 20)
bomb = b"".join(z.compress(chunk) for _ in range(4096)) + z.flush()
formatting = b"<div>" + b"".join(b"<b id=%d>" % i for i in range(1000)) + b"</div>" + b"<div>x</div>" * 20000
pages = {
    "bomb": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + bomb,
    "deep": page(b"<marquee>" * 90000 + b"</marquee>" * 90000),
    "divs100k": page(b"<div>" * 20000),
    "divs200k": page(b"<div>" * 40000),
    "formatting": page(formatting),
    "nul": page(bytes(10 << 20)),
    "cut": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000000\r\n\r\n" + b"<p>x</p>" * 100000,
}
def serve(conn):
    try:
        req = b""
        while b"\r\n\r\n" not in req and len(req) < 65536:
            got = conn.recv(4096)
            if not got: break
            req += got
        path = req.split(b" ")[1].decode() if req.count(b" ") >= 2 else "/"
        kind = path.strip("/").split("?")[0]
        conn.sendall(pages.get(kind, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"))
    except OSError:
        pass
    finally:
        conn.close()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(128)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
  SERVER=$!
  trap 'kill $SERVER 2>/dev/null || true' EXIT
  for _ in $(seq 1200); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
  PORT=$(cat "$PORT_FILE")
  export NO_PROXY='*' VELKA_FALLBACK_DNS="127.0.0.1:9" VELKA_IPINFO_URL="http://127.0.0.1:9"
  export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9 VELKA_ANALYTICS_URL=http://127.0.0.1:9
  export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/config
  printf '%-11s %8s %9s  %s\n' kind wall "peak" "outcome (16 copies at once)"
  worst_wall=0; worst_rss=0
  for kind in bomb deep divs100k divs200k formatting nul cut; do
    urls=()
    for i in $(seq 16); do urls+=("http://127.0.0.1:$PORT/$kind?copy=$i"); done
    status=0
    /usr/bin/time -f '%e %M' -o "$WORK/$kind.time" "$VELKA" analyze web --type json --dns-server 127.0.0.1:9 \
      "${urls[@]}" >"$WORK/$kind.json" 2>"$WORK/$kind.err" || status=$?
    read -r wall rss < <(tail -n 1 "$WORK/$kind.time")
    results=$(grep -c '^  "http' "$WORK/$kind.json" || true)
    failed=$(grep -c "^	\* http://127.0.0.1:$PORT/$kind" "$WORK/$kind.err" || true)
    printf '%-11s %7.2fs %6d MB  %s results, %s failed, exit %s\n' "$kind" "$wall" $((rss / 1024)) "$results" "$failed" "$status"
    worst_wall=$(python3 -c "print(max($worst_wall, $wall))"); worst_rss=$((rss > worst_rss ? rss : worst_rss))
  done
  echo "worst: $worst_wall s, $((worst_rss / 1024)) MB (target: under 2 s and 64 MB)"
  exit 0
fi

ROOT=$(cd "$(dirname "$0")/.." && pwd)
VELKA=${VELKA:-$ROOT/build/velka}
PAGES=${PAGES:-300}
WORK=${BENCH_DIR:-/tmp}/velka-web-bench
rm -rf "$WORK"
mkdir -p "$WORK/site" "$WORK/nsd" "$WORK/nginx"
[ -x "$VELKA" ] || { echo "build velka first ($VELKA)" >&2; exit 1; }
for tool in nginx nsd whatweb python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps.sh --tests installs it)" >&2; exit 1; }
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# --- pages ---------------------------------------------------------------------------------
python3 - "$WORK/site" "$PAGES" <<'PY'
import random, sys, os
out, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(20261216)
words = ("cloud migration planning estate server database application network storage latency "
         "throughput budget team schedule workload container cluster region backup restore policy "
         "security compliance inventory report dashboard customer order invoice product catalogue").split()
markers = [
    ('<meta name="generator" content="WordPress {v}">', ['5.8.1', '6.0.2', '6.1.1']),
    ('<link rel="stylesheet" href="/wp-content/themes/theme{v}/style.css">', ['1', '2', '3']),
    ('<script src="/wp-includes/js/jquery/jquery.min.js?ver={v}"></script>', ['3.5.1', '3.6.0', '3.6.1']),
    ('<meta name="generator" content="Drupal {v} (https://www.drupal.org)">', ['8', '9', '10']),
    ('<script src="/static/js/react-{v}.min.js"></script>', ['16.13.1', '17.0.2', '18.2.0']),
    ('<link href="/css/bootstrap-{v}.min.css" rel="stylesheet">', ['4.5.2', '4.6.0', '5.2.3']),
    ('<script src="https://www.google-analytics.com/analytics.js"></script>', ['']),
    ('<link rel="stylesheet" href="/css/font-awesome-{v}.min.css">', ['4.7.0', '5.15.4']),
    ('<meta name="generator" content="Joomla! {v} - Open Source Content Management">', ['3.9', '4.2']),
    ('<script src="/js/vue.{v}.min.js"></script>', ['2.6.14', '3.2.45']),
    ('<script src="https://cdn.jsdelivr.net/npm/lodash@{v}/lodash.min.js"></script>', ['4.17.21']),
    ('<div id="app" data-reactroot=""></div>', ['']),
]
def para():
    return ' '.join(rnd.choice(words) for _ in range(rnd.randint(40, 120)))
for i in range(n):
    target = rnd.randint(20_000, 80_000)
    head = ['<!DOCTYPE html>', '<html lang="en">', '<head>', '<meta charset="utf-8">',
            '<title>Page %d - %s</title>' % (i, rnd.choice(words))]
    for tmpl, versions in rnd.sample(markers, rnd.randint(2, 5)):
        head.append(tmpl.format(v=rnd.choice(versions)))
    head += ['<link rel="icon" href="/favicon.ico">', '</head>', '<body>',
             '<nav><ul>' + ''.join('<li><a href="/page-%d.html">%s</a></li>' % (rnd.randrange(n), rnd.choice(words)) for _ in range(12)) + '</ul></nav>']
    body = []
    size = sum(len(x) for x in head)
    k = 0
    while size < target - 200:
        k += 1
        block = '<section id="s%d"><h2>%s</h2><p>%s</p><p><a href="/page-%d.html">more</a></p></section>' % (
            k, rnd.choice(words).title(), para(), rnd.randrange(n))
        body.append(block)
        size += len(block) + 1
    page = '\n'.join(head + body + ['<footer>page %d</footer>' % i, '</body>', '</html>']) + '\n'
    with open(os.path.join(out, 'page-%d.html' % i), 'w') as f:
        f.write(page)
PY

# --- peers ---------------------------------------------------------------------------------
WEB_PORT=$(free_port)
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 512; }
http {
  access_log off;
  types { text/html html; }
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$WEB_PORT; root $WORK/site; add_header X-Powered-By "PHP/8.1.2"; }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" -g 'daemon off;' &
PIDS+=($!)

DNS_PORT=$(free_port)
cat > "$WORK/nsd/localhost.zone" <<'ZONE'
$ORIGIN localhost.
$TTL 300
@ IN SOA ns1.localhost. admin.localhost. 1 3600 600 86400 300
@ IN NS ns-7.awsdns-07.org.
@ IN A 127.0.0.1
@ IN MX 10 aspmx.l.google.com.
ZONE
cat > "$WORK/nsd/nsd.conf" <<CONF
server:
  ip-address: 127.0.0.1
  port: $DNS_PORT
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "$WORK/nsd"
  pidfile: "$WORK/nsd/nsd.pid"
  xfrdfile: "$WORK/nsd/xfrd.state"
  zonelistfile: "$WORK/nsd/zone.list"
  xfrdir: "$WORK/nsd"
  database: ""
  server-count: 1
remote-control:
  control-enable: no
zone:
  name: "localhost."
  zonefile: "localhost.zone"
CONF
nsd -d -c "$WORK/nsd/nsd.conf" >"$WORK/nsd/nsd.log" 2>&1 &
PIDS+=($!)

IPINFO_PORT=$(free_port)
python3 - "$IPINFO_PORT" >/dev/null 2>&1 <<'PY' &
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"AS64500 Loopback\n"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
PIDS+=($!)

for i in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$WEB_PORT/page-0.html" && dig +short +time=1 +tries=1 -p "$DNS_PORT" @127.0.0.1 localhost A >/dev/null && break
  sleep 0.1
done

URLS=$WORK/urls.txt
for i in $(seq 0 $((PAGES - 1))); do echo "http://localhost:$WEB_PORT/page-$i.html"; done > "$URLS"
echo "pages: $PAGES, $(du -sh "$WORK/site" | cut -f1) in total"

# --- runs ----------------------------------------------------------------------------------
export NO_PROXY='*' VELKA_FALLBACK_DNS="127.0.0.1:$(free_port)" VELKA_IPINFO_URL="http://127.0.0.1:$IPINFO_PORT"
export VELKA_UPDATE_SITE=http://127.0.0.1:9 VELKA_CRASH_REPORT_URL=http://127.0.0.1:9 VELKA_ANALYTICS_URL=http://127.0.0.1:9
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/config
mkdir -p "$XDG_CONFIG_HOME"

/usr/bin/time -f '%U %S %e' -o "$WORK/velka.time" \
  "$VELKA" analyze web --type json --dns-server "127.0.0.1:$DNS_PORT" "$URLS" >"$WORK/velka.json" 2>"$WORK/velka.err" ||
  { echo "velka failed:"; tail -n 20 "$WORK/velka.err"; exit 1; }
/usr/bin/time -f '%U %S %e' -o "$WORK/whatweb.time" \
  whatweb --no-errors -q -t 16 --log-json="$WORK/whatweb.json" -i "$URLS" >/dev/null 2>"$WORK/whatweb.err" || true

velka_pages=$(python3 - "$WORK/velka.json" <<'PY'
import json, sys
text = open(sys.argv[1]).read(); dec = json.JSONDecoder(); i = 0; urls = set()
while True:
    while i < len(text) and text[i].isspace(): i += 1
    if i >= len(text): break
    doc, i = dec.raw_decode(text, i)
    for url, r in doc.items():
        if r.get("technologies"): urls.add(url)
print(len(urls))
PY
)
whatweb_pages=$(python3 - "$WORK/whatweb.json" <<'PY'
import json, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    if isinstance(entry, dict) and entry.get("http_status") == 200: seen.add(entry.get("target"))
print(len(seen))
PY
)
read -r vu vs ve <"$WORK/velka.time"
read -r wu ws we <"$WORK/whatweb.time"
python3 - "$PAGES" "$velka_pages" "$whatweb_pages" "$vu" "$vs" "$ve" "$wu" "$ws" "$we" <<'PY'
import sys
pages, vp, wp = map(int, sys.argv[1:4])
vu, vs, ve, wu, ws, we = map(float, sys.argv[4:])
print(f"pages fetched and fingerprinted: velka {vp}/{pages}, whatweb {wp}/{pages}")
print(f"velka   cpu {vu+vs:8.2f} s (user {vu:.2f}, sys {vs:.2f})  wall {ve:7.2f} s")
print(f"whatweb cpu {wu+ws:8.2f} s (user {wu:.2f}, sys {ws:.2f})  wall {we:7.2f} s")
ratio = (vu + vs) / (wu + ws) if wu + ws > 0 else float("inf")
print(f"velka / whatweb cpu = 1/{1/ratio:.1f}  (target: at most 1/20)" if ratio > 0 else "ratio n/a")
if vp != pages or wp != pages:
    print("not every page was fetched by both tools"); sys.exit(1)
PY
