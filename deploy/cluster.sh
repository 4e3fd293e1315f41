#!/usr/bin/env bash
# A local fleet for trying the deployment and for the tests: a PostgreSQL
# with its default settings (max_connections 100), optionally PgBouncer in
# transaction mode, N tarvexd servers and nginx in front with this folder's
# balancer configuration.
#   cluster.sh start DIR N [--pgbouncer] [--durable] [-- SERVE-ARGS...]
#   cluster.sh stop DIR               everything it started, and DIR
#   cluster.sh kill DIR I             kill -9 of server I (1..N)
#   cluster.sh revive DIR I           server I again, on its port
#   cluster.sh restart-db DIR         PostgreSQL stopped (fast) and started
# DIR must not exist; it ends up holding url (the balancer), db (the
# database URL), servers (one port a line) and the logs. The game "hookpop"
# exists with token t_0123456789abc. As root, PostgreSQL and PgBouncer run as
# the postgres user (they refuse root).
# For measuring, each part may be held to cores of its own (taskset lists):
# CLUSTER_DB_CPUS for PostgreSQL, CLUSTER_SERVER_CPUS one list a server in
# order ("10 11 12"), CLUSTER_BALANCER_CPUS for nginx.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { sed -n '2,16p' "$0" >&2; exit 2; }
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
tarvexd="${TARVEXD:-$here/../build/server/tarvexd}"
as_owner=(); owner="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres; id -u "$owner" >/dev/null 2>&1 || owner=nobody
  as_owner=(runuser -u "$owner" --)
fi

# Runs a command on the given cores, or anywhere when none are given.
pinned() { # cpus command...
  local cpus="$1"; shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
server_cpus() { # index
  local n=0 c
  for c in ${CLUSTER_SERVER_CPUS:-}; do
    n=$((n + 1))
    [ "$n" = "$1" ] && { echo "$c"; return; }
  done
}

# A port free now, from below the kernel's ephemeral range: one handed out by
# bind(0) is in that range, where any outgoing connection on the machine may
# take it as its local port before the server listens on it (a busy machine
# did, for the third of three servers started one after another).
free_port() { # ports already chosen
  python3 -c '
import random, socket, sys
taken = set(sys.argv[1:])
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randint(10000, max(10001, low - 1))
    if str(port) in taken:
        continue
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
else:
    raise SystemExit("cluster: no free port below the ephemeral range")' "$@"
}

start_server() { # index
  local i="$1" port; port="$(sed -n "${i}p" "$dir/servers")"
  # taskset execs the server, so $! is the server's own id.
  local cpus run=(); cpus="$(server_cpus "$i")"; [ -n "$cpus" ] && run=(taskset -c "$cpus")
  # shellcheck disable=SC2046
  "${run[@]}" "$tarvexd" serve --listen "127.0.0.1:$port" --db "$(cat "$dir/db")" --trusted-proxy 127.0.0.1 \
    --create-game hookpop:t_0123456789abc $(cat "$dir/serve-args") >"$dir/server-$i.log" 2>&1 &
  echo $! >"$dir/server-$i.pid"
  for _ in $(seq 600); do
    grep -qs "^listening on" "$dir/server-$i.log" && return 0
    kill -0 "$(cat "$dir/server-$i.pid")" 2>/dev/null || { cat "$dir/server-$i.log" >&2; return 1; }
    sleep 0.1
  done
  echo "cluster: server $i did not start" >&2; return 1
}

pg_start() {
  pinned "${CLUSTER_DB_CPUS:-}" "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/pg/data" -o "-k $dir/pg -c listen_addresses= $(cat "$dir/pg-opts")" \
    -l "$dir/pg/server.log" -w -t 120 start >/dev/null || { cat "$dir/pg/server.log" >&2; return 1; }
}

case "$cmd" in
  start)
    n="${3:?how many servers}"; shift 3
    pgb=0; durable=0; args=()
    while [ $# -gt 0 ]; do
      case "$1" in
        --pgbouncer) pgb=1 ;;
        --durable) durable=1 ;;
        --) shift; args=("$@"); break ;;
        *) echo "cluster: unknown switch $1" >&2; exit 2 ;;
      esac
      shift
    done
    [ -x "$bindir/initdb" ] || { echo "cluster: PostgreSQL's server programs are not installed (Debian: postgresql)" >&2; exit 1; }
    [ -x "$tarvexd" ] || { echo "cluster: no tarvexd at $tarvexd (build it, or set TARVEXD)" >&2; exit 1; }
    mkdir "$dir"; dir="$(cd "$dir" && pwd)"
    mkdir -p "$dir/pg" "$dir/nginx/tmp"
    chmod 755 "$dir"; chmod 777 "$dir/nginx/tmp"
    [ ${#as_owner[@]} -gt 0 ] && chown "$owner" "$dir/pg"
    printf '%s\n' "${args[*]:-}" >"$dir/serve-args"
    # PostgreSQL's defaults but for where it listens; without --durable the
    # disk is not flushed (a trial cluster need not survive a power cut).
    opts=""; [ "$durable" = 1 ] || opts="-c fsync=off -c synchronous_commit=off"
    echo "$opts" >"$dir/pg-opts"
    "${as_owner[@]}" "$bindir/initdb" -D "$dir/pg/data" -A trust -U tarvexd -E UTF8 --no-sync >"$dir/pg/initdb.log" 2>&1 ||
      { cat "$dir/pg/initdb.log" >&2; exit 1; }
    pg_start
    chmod 755 "$dir/pg"
    "$bindir/createdb" -h "$dir/pg" -U tarvexd tarvexd
    direct="postgresql://tarvexd@/tarvexd?host=$dir/pg"
    if [ "$pgb" = 1 ]; then
      command -v pgbouncer >/dev/null || [ -x /usr/sbin/pgbouncer ] || { echo "cluster: pgbouncer is not installed" >&2; exit 1; }
      mkdir -p "$dir/pgb"; [ ${#as_owner[@]} -gt 0 ] && chown "$owner" "$dir/pgb"
      cat >"$dir/pgb/pgbouncer.ini" <<INI
[databases]
tarvexd = host=$dir/pg dbname=tarvexd user=tarvexd
[pgbouncer]
listen_addr =
unix_socket_dir = $dir/pgb
listen_port = 6432
auth_type = trust
auth_file = $dir/pgb/users.txt
pool_mode = transaction
max_client_conn = 1000
default_pool_size = 40
server_reset_query =
ignore_startup_parameters = extra_float_digits
logfile = $dir/pgb/pgbouncer.log
pidfile = $dir/pgb/pgbouncer.pid
INI
      echo '"tarvexd" ""' >"$dir/pgb/users.txt"
      [ ${#as_owner[@]} -gt 0 ] && chown -R "$owner" "$dir/pgb"
      "${as_owner[@]}" /usr/sbin/pgbouncer -d "$dir/pgb/pgbouncer.ini"
      for _ in $(seq 100); do [ -S "$dir/pgb/.s.PGSQL.6432" ] && break; sleep 0.1; done
      chmod 755 "$dir/pgb"
      echo "postgresql://tarvexd@/tarvexd?host=$dir/pgb&port=6432" >"$dir/db"
      echo "--db-no-prepare --db-listen $direct ${args[*]:-}" >"$dir/serve-args"
    else
      echo "$direct" >"$dir/db"
    fi
    : >"$dir/servers"
    for i in $(seq "$n"); do
      chosen="$(tr '\n' ' ' <"$dir/servers")"
      # shellcheck disable=SC2086
      free_port $chosen >>"$dir/servers"
    done
    # The first creates the schema; the rest find it (or wait for it).
    for i in $(seq "$n"); do start_server "$i"; done
    # shellcheck disable=SC2046
    port="$(free_port $(tr '\n' ' ' <"$dir/servers"))"
    upstream=""
    while read -r p; do upstream+="    server 127.0.0.1:$p max_fails=1 fail_timeout=5s;"$'\n'; done <"$dir/servers"
    user_line=""; [ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
    {
      echo "$user_line"
      echo "worker_processes ${NGINX_WORKERS:-4}; pid $dir/nginx/nginx.pid; error_log $dir/nginx/error.log;"
      echo "events { worker_connections 4096; }"
      echo "http {"
      echo "  access_log off;"
      for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $dir/nginx/tmp/$t;"; done
      cat "$here/nginx/tarvexd-refusals.conf"
      # The operator's site, with this cluster's servers and port.
      awk -v up="$upstream" -v port="$port" '
        /^upstream tarvexd/ { print; printf "%s", up; skip=1; next }
        skip && /^ *server / { next }
        skip && /keepalive/ { skip=0 }
        /listen 8080;/ { sub("8080", "127.0.0.1:" port) }
        { print }' "$here/nginx/tarvexd-site.conf"
      echo "}"
    } >"$dir/nginx/nginx.conf"
    pinned "${CLUSTER_BALANCER_CPUS:-}" /usr/sbin/nginx -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" -g "daemon on;" 2>"$dir/nginx/start.log" ||
      { cat "$dir/nginx/start.log" >&2; exit 1; }
    echo "http://127.0.0.1:$port/" >"$dir/url"
    echo "cluster: $n servers behind http://127.0.0.1:$port/ (database: $(cat "$dir/db"))"
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    [ -f "$dir/nginx/nginx.pid" ] && kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
    for f in "$dir"/server-*.pid; do [ -f "$f" ] && kill -TERM "$(cat "$f")" 2>/dev/null || true; done
    for f in "$dir"/server-*.pid; do
      [ -f "$f" ] || continue
      for _ in $(seq 100); do kill -0 "$(cat "$f")" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$(cat "$f")" 2>/dev/null || true
    done
    [ -f "$dir/pgb/pgbouncer.pid" ] && kill "$(cat "$dir/pgb/pgbouncer.pid")" 2>/dev/null || true
    [ -d "$dir/pg/data" ] && "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  kill)
    kill -KILL "$(cat "$dir/server-${3:?which server}.pid")"
    ;;
  revive)
    start_server "${3:?which server}"
    ;;
  restart-db)
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null
    pg_start
    ;;
  *) sed -n '2,16p' "$0" >&2; exit 2 ;;
esac
