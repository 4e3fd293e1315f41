#!/usr/bin/env bash
# Loads tarvexd with wrk on loopback, beside a bare cpp-httplib server and
# SQLite's own rate (one and 20 rows per transaction, into a table with
# tarvexd's indexes), all in the same run: submissions
# and table reads, requests/s, p50, p99 and the ratios.
#   wrk_bench.sh TARVEXD BARE SQLITE_RATE [--duration S] [--threads T] [--connections C] [--sync-normal]
#                [--no-postgres]
# The PostgreSQL rows run tarvexd on a throw-away server of their own
# (tests/server/pg_scratch.sh, with fsync on), when PostgreSQL is installed.
set -euo pipefail
tarvexd="$1"; bare="$2"; sqlite_rate="$3"; shift 3
duration=5 threads=2 connections=32 sync=() sync_name=full postgres=1
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --sync-normal) sync=(--sync-normal); sync_name=normal; shift ;;
    --no-postgres) postgres=0; shift ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd: wrk is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids=()
scratch="$here/../../tests/server/pg_scratch.sh"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -f "$work/pg.state" ] && bash "$scratch" stop "$work/pg.state"
  rm -rf "$work"
}
trap cleanup EXIT

start() { # name, command...: starts it and sets $port from its ready line
  local name="$1"; shift
  mkfifo "$work/$name.out"
  "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  exec {fd}< "$work/$name.out"
  local line=""
  read -r -t 20 line <&$fd || true
  port="${line##*:}"
  [[ "$port" =~ ^[0-9]+$ ]] || { echo "bench_tarvexd: $name did not start: $(cat "$work/$name.err")" >&2; exit 1; }
}

to_ms() { # wrk's "1.23ms" / "870.00us" / "1.02s" -> milliseconds
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v }'
}

# wrk --latency prints "Requests/sec: N" and the distribution's "50% T", "99% T".
load() { # port, lua script -> "rps p50_ms p99_ms"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$here/$2" "http://127.0.0.1:$1")"
  local rps p50 p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p50="$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")"
  p99="$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  errors="$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")"
  [ -n "$errors" ] && echo "  ($2: $errors)" >&2
  echo "$rps $p50 $p99"
}

row() { # label rps p50 p99 ratio-label ratio
  printf '| %-40s | %9.0f | %7.2f | %7.2f | %6.2fx %s |\n' "$1" "$2" "$3" "$4" "$6" "$5"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

echo "tarvexd load: wrk -t$threads -c$connections -d${duration}s on loopback, $(nproc) cores, synchronous=$sync_name"
printf '| %-40s | %9s | %7s | %7s | %-14s |\n' "what" "req/s" "p50 ms" "p99 ms" "ratio"
printf '|%s|\n' "------------------------------------------|-----------|---------|---------|----------------"

start bare "$bare"
read -r bare_rps bare_p50 bare_p99 < <(load "$port" bare.lua)
row 'bare cpp-httplib answering "1"' "$bare_rps" "$bare_p50" "$bare_p99" bare 1

read -r lite_rps lite_p50 lite_p99 < <("$sqlite_rate" "$work" "$duration" "$sync_name")
row "SQLite alone, one row per transaction" "$lite_rps" "$lite_p50" "$lite_p99" "SQLite" 1
read -r lite20_rps lite20_p50 lite20_p99 < <("$sqlite_rate" "$work" "$duration" "$sync_name" 20)
row "SQLite alone, 20 rows per transaction" "$lite20_rps" "$lite20_p50" "$lite20_p99" "SQLite" 1

start tarvexd "$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" \
  --create-game bench:t_0123456789abc --write-rate-per-address 0 --write-rate-per-token 0 "${sync[@]}"
tport=$port
read -r rps p50 p99 < <(load "$tport" submit_every.lua)
row "tarvexd SQLite submission (type 1)" "$rps" "$p50" "$p99" "SQLite x20" "$(ratio "$rps" "$lite20_rps")"
read -r rps p50 p99 < <(load "$tport" submit.lua)
row "tarvexd SQLite submission (type 2)" "$rps" "$p50" "$p99" "SQLite x20" "$(ratio "$rps" "$lite20_rps")"
read -r rps p50 p99 < <(load "$tport" read.lua)
row "tarvexd SQLite table read (top 100)" "$rps" "$p50" "$p99" bare "$(ratio "$rps" "$bare_rps")"

if [ "$postgres" = 1 ] && bash "$scratch" start "$work/pg.state" --durable 2>"$work/pg.err"; then
  url="postgresql://tarvexd@/postgres?host=$(cat "$work/pg.state")"
  start tarvexd-pg "$tarvexd" serve --listen 127.0.0.1:0 --db "$url" --create-game bench:t_0123456789abc \
    --write-rate-per-address 0 --write-rate-per-token 0
  pport=$port
  read -r rps p50 p99 < <(load "$pport" submit_every.lua)
  row "tarvexd PostgreSQL submission (type 1)" "$rps" "$p50" "$p99" "SQLite" "$(ratio "$rps" "$lite_rps")"
  read -r rps p50 p99 < <(load "$pport" submit.lua)
  row "tarvexd PostgreSQL submission (type 2)" "$rps" "$p50" "$p99" "SQLite" "$(ratio "$rps" "$lite_rps")"
  read -r rps p50 p99 < <(load "$pport" read.lua)
  row "tarvexd PostgreSQL table read (top 100)" "$rps" "$p50" "$p99" bare "$(ratio "$rps" "$bare_rps")"
elif [ "$postgres" = 1 ]; then
  echo "(no PostgreSQL rows: $(head -1 "$work/pg.err"))"
fi
