#!/usr/bin/env bash
# A throw-away PostgreSQL server for tarvexd's tests and benchmarks: initdb
# into a new temporary folder, listening only on a socket in that folder.
#   pg_scratch.sh start STATE [--durable]   starts one; STATE then holds its folder
#   pg_scratch.sh stop STATE                stops it and removes the folder
# Tests run it without fsync (a test database need not survive a power cut);
# the benchmark passes --durable. PostgreSQL refuses to run as root, so as root
# the server runs as the "postgres" user (or "nobody").
set -euo pipefail
cmd="$1"; state="$2"; durable="${3:-}"
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
[ -x "$bindir/initdb" ] || { echo "pg_scratch: PostgreSQL's server programs are not installed (Debian: postgresql)" >&2; exit 1; }
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || owner=nobody
  as_owner=(runuser -u "$owner" --)
fi
case "$cmd" in
  start)
    # In /tmp: the server's user must reach the folder, and a socket path may
    # not be longer than about 100 bytes, which a deep $TMPDIR can pass.
    dir="$(mktemp -d /tmp/tarvexd-pg-XXXXXX)"
    [ ${#as_owner[@]} -gt 0 ] && chown "$owner" "$dir"
    chmod 700 "$dir"
    "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -A trust -U tarvexd -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    opts="-k $dir -c listen_addresses= -c max_connections=400 -c shared_buffers=128MB"
    [ "$durable" = "--durable" ] || opts="$opts -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -o "$opts" -l "$dir/server.log" -w -t 60 start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    # The socket folder must be reachable by the tests' user.
    chmod 755 "$dir"
    echo "$dir" > "$state"
    # A watchdog stops this server once the state file no longer names it:
    # a run that was cut short leaves its server behind, and the next start
    # (or one running beside it in the same build folder) writes the state
    # file anew. It also ends it after three hours whatever happens. It holds
    # none of ctest's pipes, which ctest would wait for.
    (
      end=$((SECONDS + 10800))
      while [ $SECONDS -lt $end ] && [ "$(cat "$state" 2>/dev/null)" = "$dir" ]; do sleep 2; done
      "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
      rm -rf "$dir"
    ) </dev/null >/dev/null 2>&1 &
    disown
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir="$(cat "$state")"
    [ -d "$dir/data" ] && "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$state"
    ;;
  *) echo "usage: pg_scratch.sh start|stop STATE [--durable]" >&2; exit 2 ;;
esac
