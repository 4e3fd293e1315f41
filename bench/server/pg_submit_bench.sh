#!/usr/bin/env bash
# PostgreSQL submissions: tarvexd's guest submissions (wrk, type 1 and type 2)
# beside pgbench inserting one row per transaction into a table with
# tarvexd's scores columns and indexes, at the same concurrency, on one
# durable throw-away server (tests/server/pg_scratch.sh --durable), in
# alternating pairings; prints each pairing, the ratio, the database's CPU
# a row for each side (microseconds, tarvexd/pgbench), and the median and
# spread.
#   pg_submit_bench.sh TARVEXD [--duration S] [--pairings N] [--connections C]
# TARVEXD_EXTRA holds more switches for tarvexd (e.g. "--db-connections 32").
set -euo pipefail
tarvexd="$1"; shift
duration=5 pairings=3 connections=32
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --pairings) pairings="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd_pg_submit: wrk is not installed" >&2; exit 1; }
command -v pgbench >/dev/null || { echo "bench_tarvexd_pg_submit: pgbench is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$here/../../tests/server/pg_scratch.sh"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -f "$work/pg.state" ] && bash "$scratch" stop "$work/pg.state"
  rm -rf "$work"
}
trap cleanup EXIT

bash "$scratch" start "$work/pg.state" --durable
host="$(cat "$work/pg.state")"
url="postgresql://tarvexd@/postgres?host=$host"

mkfifo "$work/tarvexd.out"
"$tarvexd" serve --listen 127.0.0.1:0 --db "$url" --create-game bench:t_0123456789abc \
  --write-rate-per-address 0 --write-rate-per-token 0 ${TARVEXD_EXTRA:-} > "$work/tarvexd.out" 2> "$work/tarvexd.err" &
pids+=($!)
exec {tfd}< "$work/tarvexd.out"
line=""
read -r -t 30 line <&$tfd || true
tport="${line##*:}"
[[ "$tport" =~ ^[0-9]+$ ]] || { echo "bench_tarvexd_pg_submit: tarvexd did not start: $(cat "$work/tarvexd.err")" >&2; exit 1; }

# pgbench's table: the columns and indexes of tarvexd's scores, in a database
# of its own; the indexes are then checked against those tarvexd made, so the
# reference cannot drift from tarvexd's schema.
psql_cmd() { psql -q -X -h "$host" -U tarvexd "$@"; }
psql_cmd -d postgres -c "CREATE DATABASE ref" >/dev/null
psql_cmd -d ref >/dev/null <<'SQL'
CREATE TABLE scores (id BIGSERIAL PRIMARY KEY, game_id BIGINT NOT NULL, table_id INTEGER NOT NULL,
  user_key TEXT NOT NULL, user_name TEXT NOT NULL, score DOUBLE PRECISION NOT NULL,
  rank_key DOUBLE PRECISION NOT NULL, at BIGINT NOT NULL, kind SMALLINT NOT NULL DEFAULT 0);
CREATE INDEX scores_rank ON scores (game_id, table_id, rank_key, id) INCLUDE (user_name, score, at);
CREATE INDEX scores_user ON scores (game_id, table_id, user_key);
CREATE INDEX scores_every_at ON scores (at) WHERE kind = 1;
CREATE INDEX scores_time ON scores (game_id, table_id, at);
CREATE INDEX scores_at4 ON scores (game_id, table_id, (at >> 4), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at8 ON scores (game_id, table_id, (at >> 8), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at12 ON scores (game_id, table_id, (at >> 12), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at16 ON scores (game_id, table_id, (at >> 16), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at20 ON scores (game_id, table_id, (at >> 20), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at24 ON scores (game_id, table_id, (at >> 24), rank_key, id) INCLUDE (at);
CREATE INDEX scores_at28 ON scores (game_id, table_id, (at >> 28), rank_key, id) INCLUDE (at);
SQL
indexes() { # database -> its scores indexes, one a line
  psql_cmd -d "$1" -At -c "SELECT indexdef FROM pg_indexes WHERE tablename = 'scores' ORDER BY indexname"
}
[ "$(indexes ref)" = "$(indexes postgres)" ] || {
  echo "bench_tarvexd_pg_submit: the reference's indexes differ from tarvexd's:" >&2
  diff <(indexes ref) <(indexes postgres) >&2 || true
  exit 1
}
cat > "$work/insert.sql" <<'SQL'
\set u random(0, 499)
\set s random(0, 100000)
INSERT INTO scores (game_id, table_id, user_key, user_name, score, rank_key, at, kind)
  VALUES (1, 1, 'u' || :u, 'u' || :u, :s, -(:s)::float8, 1700000000, 1);
SQL
threads=2
# PostgreSQL's CPU in cores, over the middle of a run (pgbench's backends
# are gone by its end): every server process, each counted from the start of
# the window or from its own start within it.
hz="$(getconf CLK_TCK)"
pg_ticks() { # -> "pid ticks" a line
  local pm p; pm="$(head -1 "$host/data/postmaster.pid")"
  for p in $pm $(pgrep -P "$pm"); do awk '{print FILENAME, $14 + $15}' "/proc/$p/stat" 2>/dev/null || true; done
}
pg_window() { # -> cores, into $work/pg.cores
  local span=$((duration > 2 ? duration - 2 : 1))
  sleep 1
  pg_ticks > "$work/ticks.before"
  sleep "$span"
  pg_ticks | awk -v hz="$hz" -v span="$span" '
    NR == FNR {before[$1] = $2; next}
    {b = ($1 in before) ? before[$1] : 0; used += $2 - b}
    END {printf "%.3f", used / hz / span}' "$work/ticks.before" - > "$work/pg.cores"
}
us_per_row() { # rows/s -> microseconds of PostgreSQL's CPU a row
  awk -v c="$(cat "$work/pg.cores")" -v r="$1" 'BEGIN {v = r > 0 ? c / r * 1e6 : 0; printf "%.0f", v}'
}
pgb() { # -> transactions/s
  pgbench -n -h "$host" -U tarvexd -c "$connections" -j "$threads" -T "$duration" -M prepared -f "$work/insert.sql" ref 2>/dev/null |
    awk '/^tps = / {print $3}'
}
sub() { # lua script -> requests/s
  wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$here/$1" "http://127.0.0.1:$tport" | awk '/^Requests\/sec:/ {print $2}'
}

echo "PostgreSQL submissions at $connections connections, ${duration}s runs, durable scratch server, $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-14s | %12s | %12s | %7s | %16s |\n' "pairing" "tarvexd/s" "pgbench tps" "ratio" "db us/row (t/p)"
printf '|%s|\n' "----------------|--------------|--------------|---------|------------------"
declare -A ratios
for script in submit_every.lua submit.lua; do
  for i in $(seq "$pairings"); do
    pg_window & w=$!
    ref="$(pgb)"
    wait "$w"
    ref_us="$(us_per_row "$ref")"
    pg_window & w=$!
    own="$(sub "$script")"
    wait "$w"
    own_us="$(us_per_row "$own")"
    r="$(awk -v a="$own" -v b="$ref" 'BEGIN {printf "%.2f", a / b}')"
    ratios[$script]+="$r "
    printf '| %-14s | %12.0f | %12.0f | %6sx | %16s |\n' "${script%.lua} #$i" "$own" "$ref" "$r" "$own_us/$ref_us"
  done
done
for script in submit_every.lua submit.lua; do
  echo "${script%.lua}: ratio to pgbench $(tr ' ' '\n' <<<"${ratios[$script]}" | sed '/^$/d' | sort -n |
    awk '{v[NR] = $1} END {printf "median %.2fx, spread %.2f-%.2fx over %d pairings", v[int((NR + 1) / 2)], v[1], v[NR], NR}')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
