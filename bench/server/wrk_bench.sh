#!/usr/bin/env bash
# Loads tarvexd with wrk on loopback, beside a bare cpp-httplib server in the
# same run: table reads and submissions, requests/s, p99 and the ratio.
#   wrk_bench.sh TARVEXD BARE [--duration S] [--threads T] [--connections C] [--sync-normal]
set -euo pipefail
tarvexd="$1"; bare="$2"; shift 2
duration=5 threads=2 connections=32 sync=()
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --sync-normal) sync=(--sync-normal); shift ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd: wrk is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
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

start tarvexd "$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" \
  --create-game bench:t_0123456789abc "${sync[@]}"
tport=$port
start bare "$bare"
bport=$port

# wrk --latency prints "Requests/sec: N" and the distribution's "99% T".
load() { # port, lua script -> "rps p99_ms"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$here/$2" "http://127.0.0.1:$1")"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")"
  local errors
  errors="$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")"
  [ -n "$errors" ] && echo "  ($2: $errors)" >&2
  echo "$rps $p99"
}

echo "tarvexd load: wrk -t$threads -c$connections -d${duration}s on loopback, $(nproc) cores"
read -r bare_rps bare_p99 < <(load "$bport" bare.lua)
read -r sub_rps sub_p99 < <(load "$tport" submit.lua)
read -r read_rps read_p99 < <(load "$tport" read.lua)
row() { printf '%-34s %10.0f req/s   p99 %7.2f ms   %5.2fx bare\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$bare_rps" 'BEGIN {print a / b}')"; }
row 'bare cpp-httplib answering "1"' "$bare_rps" "$bare_p99"
row "tarvexd submission (type 2)" "$sub_rps" "$sub_p99"
row "tarvexd table read (top 100)" "$read_rps" "$read_p99"
