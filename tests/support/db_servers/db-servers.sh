#!/usr/bin/env bash
# Real database servers for the login tests, private to one test run: PostgreSQL 15
# (initdb/pg_ctl) and MariaDB (mariadb-install-db/mariadbd --no-defaults), each with its own
# data folder and socket under STATE_DIR, listening on 127.0.0.1 at a free port, with the
# database "shop" and the user "probe" whose password is given in PROBE_PASSWORD.
#
#   db-servers.sh start STATE_DIR   prints PG_PORT=... and MARIADB_PORT=...
#   db-servers.sh stop STATE_DIR    stops both by their PIDs (bounded waits), removes STATE_DIR
#
# PostgreSQL refuses to run as root: under root both servers run as their Debian accounts.
set -euo pipefail
cmd=${1:-}
STATE=${2:-}
[ -n "$cmd" ] && [ -n "$STATE" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
PGBIN=/usr/lib/postgresql/15/bin

stop_pid() {  # stop_pid PID SECONDS SIGNAL
  local pid=$1 seconds=$2
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "-$3" "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

if [ "$cmd" = stop ]; then
  [ -f "$STATE/pg/data/postmaster.pid" ] && stop_pid "$(head -n 1 "$STATE/pg/data/postmaster.pid")" 10 INT  # fast shutdown
  [ -f "$STATE/mariadb/mariadbd.pid" ] && stop_pid "$(cat "$STATE/mariadb/mariadbd.pid")" 10 TERM
  rm -rf "$STATE"
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }
: "${PROBE_PASSWORD:?PROBE_PASSWORD must be set}"
for tool in "$PGBIN/initdb" "$PGBIN/pg_ctl" mariadb-install-db mariadbd; do
  command -v "$tool" >/dev/null || { echo "database servers: $tool is not installed (scripts/deps.sh --tests)" >&2; exit 1; }
done

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}
as() {  # as ACCOUNT COMMAND...: the command under the account when running as root
  local who=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$who" -- "$@"; else "$@"; fi
}
sql_text() { printf "%s" "$1" | sed "s/'/''/g"; }  # a text for a quoted SQL literal

mkdir -p "$STATE/pg" "$STATE/mariadb"
chmod 0755 "$STATE"
pw=$(sql_text "$PROBE_PASSWORD")

# --- PostgreSQL ---
pg_port=$(free_port)
[ "$(id -u)" -eq 0 ] && chown postgres: "$STATE/pg"
as postgres "$PGBIN/initdb" -D "$STATE/pg/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  -E UTF8 --no-sync >"$STATE/pg/initdb.log" 2>&1 || { cat "$STATE/pg/initdb.log" >&2; exit 1; }
as postgres "$PGBIN/pg_ctl" -D "$STATE/pg/data" -l "$STATE/pg/server.log" -w -t 30 \
  -o "-p $pg_port -k $STATE/pg -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null ||
  { cat "$STATE/pg/server.log" >&2; exit 1; }
as postgres psql -X -q -h "$STATE/pg" -p "$pg_port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
  -c "CREATE ROLE probe LOGIN PASSWORD '$pw'" -c "CREATE DATABASE shop OWNER probe" >/dev/null

# --- MariaDB ---
my_port=$(free_port)
account=$(id -un)
[ "$(id -u)" -eq 0 ] && { chown mysql: "$STATE/mariadb"; account=mysql; }
as "$account" mariadb-install-db --no-defaults --datadir="$STATE/mariadb/data" --auth-root-authentication-method=socket \
  --skip-test-db >"$STATE/mariadb/install.log" 2>&1 || { cat "$STATE/mariadb/install.log" >&2; exit 1; }
cat >"$STATE/mariadb/init.sql" <<SQL
CREATE DATABASE shop;
CREATE USER 'probe'@'%' IDENTIFIED BY '$pw';
GRANT ALL ON shop.* TO 'probe'@'%';
SQL
[ "$(id -u)" -eq 0 ] && chown mysql: "$STATE/mariadb/init.sql"
as "$account" mariadbd --no-defaults --datadir="$STATE/mariadb/data" --socket="$STATE/mariadb/mariadbd.sock" \
  --pid-file="$STATE/mariadb/mariadbd.pid" --bind-address=127.0.0.1 --port="$my_port" --skip-name-resolve \
  --init-file="$STATE/mariadb/init.sql" --innodb-buffer-pool-size=16M --skip-log-bin \
  >"$STATE/mariadb/server.log" 2>&1 &
for _ in $(seq 1 300); do
  (exec 3<>"/dev/tcp/127.0.0.1/$my_port") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$my_port") 2>/dev/null || { echo "mariadbd did not start:" >&2; tail -20 "$STATE/mariadb/server.log" >&2; exit 1; }

echo "PG_PORT=$pg_port"
echo "MARIADB_PORT=$my_port"
