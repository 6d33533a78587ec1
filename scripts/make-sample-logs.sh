#!/usr/bin/env bash
# Produces the sample access logs shipped in samples/logs/ and the small test fixtures in
# tests/fixtures/logs/.
#
# Nginx logs are real: a real nginx (Debian's nginx-light) runs as root on a free loopback port
# from a configuration in a temporary directory, and curl drives requests at it from several
# loopback source addresses (127.0.0.2 ... 127.0.0.41, so the log has distinct clients). nginx
# runs under libfaketime with a clock that starts at START and runs SPEED times faster than the
# real one, so a run of a few minutes spreads over several weeks; the driver shapes the traffic
# by the simulated hour and weekday (quiet nights and weekends, one quiet day).
#
# IIS logs are written by a small generator below (awk, fixed seed) in the W3C extended log file
# format exactly as IIS writes it with its default field set: one file per UTC day named
# u_exYYMMDD.log, "#Software/#Version/#Date/#Fields" directives at the top, blank-separated
# fields, "-" for empty values, "+" for blanks inside the user agent, times in UTC.
#
# Usage: scripts/make-sample-logs.sh [OUTDIR]   (default: the repository; needs root, nginx,
# curl, libfaketime). Takes about WEEKS*7*24*3600/SPEED seconds.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT}
START=${START:-2026-01-05 00:00:00}   # a Monday
WEEKS=${WEEKS:-5}
SPEED=${SPEED:-20000}
FAKETIME_LIB=${FAKETIME_LIB:-/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1}

[ "$(id -u)" -eq 0 ] || { echo "run as root (nginx binds and writes its logs as root here)" >&2; exit 1; }
command -v nginx >/dev/null && command -v curl >/dev/null && [ -e "$FAKETIME_LIB" ] ||
  { echo "needs nginx-light, curl and libfaketime (scripts/deps.sh --tests)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/velka-nginx.XXXXXX)
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill "$NGINX_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$NGINX_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

mkdir -p "$WORK/www/static" "$WORK/www/api" "$WORK/logs" "$WORK/tmp"
chmod 755 "$WORK"  # nginx's worker runs as nobody and reads the site from here
echo '<html><body>Velka sample site</body></html>' >"$WORK/www/index.html"
head -c 2048 /dev/zero | tr '\0' 'a' >"$WORK/www/static/app.css"
head -c 40000 /dev/zero | tr '\0' 'b' >"$WORK/www/static/app.js"
head -c 250000 /dev/zero | tr '\0' 'c' >"$WORK/www/static/hero.jpg"
head -c 1500000 /dev/zero | tr '\0' 'd' >"$WORK/www/static/brochure.pdf"
echo '{"status":"ok"}' >"$WORK/www/api/health"
echo '[{"id":1},{"id":2}]' >"$WORK/www/api/items"

cat >"$WORK/nginx.conf" <<EOF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 256; }
http {
  access_log $WORK/logs/access.log combined;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    location = /old-page { return 301 /index.html; }
    location = /login { if (\$request_method = POST) { return 303 /index.html; } return 405; }
    location /admin { return 403; }
  }
}
EOF

start_epoch=$(date -u -d "$START" +%s)
paths=(/ /index.html /static/app.css /static/app.js /static/hero.jpg /api/health /api/items /api/items?page=2
  /static/brochure.pdf /missing.png /old-page /admin /favicon.ico /index.html?utm_source=mail)
agents=("Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
  "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148"
  "curl/7.88.1" "Googlebot/2.1 (+http://www.google.com/bot.html)")
referers=("-" "https://www.example.com/" "https://search.example.org/?q=velka" "http://127.0.0.1:$PORT/index.html")
RANDOM=42

# One nginx run per simulated day: libfaketime re-reads FAKETIME every few seconds and then
# loses a sped-up start point, so each run stays shorter than that.
run_day() {
  local day=$1 day_epoch=$((start_epoch + $1 * 86400)) real0 now fake hour dow n client
  # The clock starts two simulated hours early to cover nginx's start-up.
  local clock0=$((day_epoch - 7200))
  real0=${EPOCHREALTIME/./}
  LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$(date -u -d "@$clock0" '+%Y-%m-%d %H:%M:%S') x$SPEED" TZ=UTC \
    nginx -c "$WORK/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/nginx.pid" ] && curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT/index.html" && break
    sleep 0.05
  done
  while :; do
    # Simulated time from the real clock, in shell arithmetic (no processes per step).
    fake=$((clock0 + (${EPOCHREALTIME/./} - real0) * SPEED / 1000000))
    [ "$fake" -lt $((day_epoch + 86400 - 600)) ] || break
    if [ "$fake" -lt "$day_epoch" ]; then sleep 0.02; continue; fi
    hour=$(((fake % 86400) / 3600))
    dow=$(((fake / 86400 + 3) % 7 + 1))  # 1 = Monday ... 7 = Sunday
    # Requests per batch by simulated time: busy office hours, quiet nights and weekends,
    # and a maintenance day (day 17) with almost nothing.
    n=3
    if ((hour >= 8 && hour < 19)); then n=30; elif ((hour >= 6 && hour < 23)); then n=12; fi
    if ((dow >= 6)); then n=$(((n + 1) / 2)); fi
    n=$((n / 2 + RANDOM % (n / 2 + 1)))
    if ((day == 17)); then n=$((RANDOM % 4 == 0 ? 1 : 0)); fi
    if ((n > 0)); then
      local urls=()
      for ((i = 0; i < n; i++)); do urls+=("http://127.0.0.1:$PORT${paths[RANDOM % ${#paths[@]}]}"); done
      client=$((2 + RANDOM % 40))
      if ((RANDOM % 10 == 0)); then
        curl -s --max-time 5 --interface "127.0.0.$client" -A "${agents[RANDOM % 5]}" \
          -e "${referers[RANDOM % 4]}" -X POST -d 'user=demo' "http://127.0.0.1:$PORT/login" >/dev/null || true
      fi
      curl -s --max-time 5 --interface "127.0.0.$client" -A "${agents[RANDOM % 5]}" \
        -e "${referers[RANDOM % 4]}" "${urls[@]}" >/dev/null || true
    fi
    sleep 0.03
  done
  kill "$NGINX_PID"
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
  rm -f "$WORK/nginx.pid"
}

for day in $(seq 0 $((WEEKS * 7 - 1))); do run_day "$day"; done
# nginx's own start-up probe requests are not part of the traffic.
grep -v '^127\.0\.0\.1 ' "$WORK/logs/access.log" >"$WORK/logs/access.clean" || true
mv "$WORK/logs/access.clean" "$WORK/logs/access.log"

mkdir -p "$OUT/samples/logs/nginx" "$OUT/samples/logs/iis" "$OUT/tests/fixtures/logs"
cp "$WORK/logs/access.log" "$OUT/samples/logs/nginx/access.log"
# Test fixtures: every 20th request of the real log (still spanning the weeks), and the
# first lines of nginx's error log (a real file of no access-log format).
awk 'NR % 20 == 1' "$WORK/logs/access.log" >"$OUT/tests/fixtures/logs/nginx-small.log"
head -n 20 "$WORK/logs/error.log" >"$OUT/tests/fixtures/logs/nginx-error.log"

# IIS W3C extended logs, one file per day.
iis_days=${IIS_DAYS:-21}
iis_start=$(date -u -d "$START" +%s)
for d in $(seq 0 $((iis_days - 1))); do
  day_epoch=$((iis_start + d * 86400))
  name="u_ex$(date -u -d "@$day_epoch" +%y%m%d).log"
  awk -v day="$day_epoch" -v seed="$d" -v datestr="$(date -u -d "@$day_epoch" '+%Y-%m-%d')" \
      -v dow="$(date -u -d "@$day_epoch" +%u)" 'BEGIN {
    srand(1000 + seed)
    split("/ /default.aspx /Content/site.css /Scripts/app.js /api/orders /api/orders/17 /images/logo.png /Account/Login /missing.aspx", paths, " ")
    split("Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)+AppleWebKit/537.36+(KHTML,+like+Gecko)+Chrome/120.0+Safari/537.36|Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64;+rv:121.0)+Gecko/20100101+Firefox/121.0|Mozilla/5.0+(Macintosh;+Intel+Mac+OS+X+14_2)+AppleWebKit/605.1.15+Safari/605.1.15", agents, "|")
    for (h = 0; h < 24; h++) {
      rate = (h >= 8 && h < 18) ? 40 : ((h >= 6 && h < 22) ? 15 : 4)
      if (dow >= 6) rate = int(rate / 3) + 1
      n = int(rate * (0.7 + rand() * 0.6))
      for (i = 0; i < n; i++) {
        secs = h * 3600 + int(rand() * 3600)
        p = paths[1 + int(rand() * 9)]
        q = (p == "/api/orders" && rand() < 0.5) ? "page=" (1 + int(rand() * 5)) : "-"
        method = (p == "/Account/Login" && rand() < 0.5) ? "POST" : "GET"
        status = (p == "/missing.aspx") ? 404 : ((p == "/Account/Login" && method == "GET") ? 200 : (rand() < 0.05 ? 500 : 200))
        user = (p ~ /^\/api/) ? "CORP\\svc-orders" : "-"
        client = "10.20." int(rand() * 4) "." (10 + int(rand() * 60))
        ref = (rand() < 0.4) ? "https://intranet.example.com/" : "-"
        printf "%s %02d:%02d:%02d 10.0.0.5 %s %s %s 443 %s %s %s %s %d 0 0 %d\r\n", datestr, int(secs / 3600), int(secs % 3600 / 60), secs % 60, method, p, q, user, client, agents[1 + int(rand() * 3)], ref, status, 15 + int(rand() * 400)
      }
    }
  }' | LC_ALL=C sort -s -k1,2 >"$WORK/iis-body.log"
  {
    printf '#Software: Microsoft Internet Information Services 10.0\r\n'
    printf '#Version: 1.0\r\n'
    printf '#Date: %s 00:00:00\r\n' "$(date -u -d "@$day_epoch" '+%Y-%m-%d')"
    printf '#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status time-taken\r\n'
    cat "$WORK/iis-body.log"
  } >"$OUT/samples/logs/iis/$name"
done
# A small IIS fixture: the first two days, every 10th request.
{
  for f in $(ls "$OUT/samples/logs/iis/" | head -n 2); do awk 'NR <= 4 || NR % 10 == 0' "$OUT/samples/logs/iis/$f"; done
} >"$OUT/tests/fixtures/logs/iis-small.log"

echo "nginx requests: $(wc -l <"$OUT/samples/logs/nginx/access.log"), IIS files: $iis_days"
