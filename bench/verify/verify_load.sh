#!/usr/bin/env bash
# Plain requests beside verification at full load, against a real tarvexd:
# score submissions and top-100 reads by wrk, alone and while a second client
# posts recorded ten-minute runs in a loop (post_runs.lua), in pairs, so each
# pair sees the same machine. Prints requests/s and p99 of each, the change,
# and the runs verified a second meanwhile; then the runs verified a second
# with no plain load at all.
#   verify_load.sh TARVEXD RUN_TICKETS REPLAY [--duration S] [--pairs N]
#                  [--server-cpus LIST] [--client-cpus LIST] [--verify-threads N]
# The server runs under taskset on --server-cpus (default 4-7), both clients
# on --client-cpus (default 8).
set -euo pipefail
tarvexd="$1"; tickets_tool="$2"; replay="$3"; shift 3
duration=10 pairs=3 server_cpus=4-7 client_cpus=8 verify_threads=0
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    --server-cpus) server_cpus="$2"; shift 2 ;;
    --client-cpus) client_cpus="$2"; shift 2 ;;
    --verify-threads) verify_threads="$2"; shift 2 ;;
    *) shift ;;
  esac
done
command -v wrk >/dev/null || { echo "verify_load: wrk is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server_lua="$here/../server"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Tickets for more runs than the bench can post (busy answers waste some).
"$tickets_tool" "$work/bench.db" "$replay" 40000 > "$work/runs"
export RUNS="$work/runs" REPLAY="$replay"

mkfifo "$work/server.out"
taskset -c "$server_cpus" "$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" --run-pace 0 \
  --verify-threads "$verify_threads" --write-rate-per-address 0 --write-rate-per-token 0 \
  > "$work/server.out" 2> "$work/server.err" &
pids+=($!)
exec {fd}< "$work/server.out"
line=""
read -r -t 30 line <&$fd || true
port="${line##*:}"
[[ "$port" =~ ^[0-9]+$ ]] || { echo "verify_load: tarvexd did not start: $(cat "$work/server.err")" >&2; exit 1; }
url="http://127.0.0.1:$port"

to_ms() {
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v }'
}
load() { # lua -> "rps p99_ms"
  local out
  out="$(taskset -c "$client_cpus" wrk -t1 -c32 -d"${duration}s" --latency -s "$server_lua/$1" "$url")"
  local errors
  errors="$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out")"
  [ -n "$errors" ] && echo "  ($1: $errors)" >&2
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}
verified() { curl -s "$url/metrics" | awk '/^tarvexd_runs_total\{state="verified"\}/ {print $2}' | head -1; }
queued() { curl -s "$url/metrics" | awk '/^tarvexd_runs_queued/ {print $2}'; }
start_posting() {
  taskset -c "$client_cpus" wrk -t1 -c8 -d3600s -s "$here/post_runs.lua" "$url" > "$work/post.out" 2>&1 &
  poster=$!
  pids+=($poster)
  # Full load: the queue holds runs before the plain load starts.
  for _ in $(seq 100); do
    [ "$(queued)" -ge 8 ] 2>/dev/null && break
    sleep 0.1
  done
}
stop_posting() { kill "$poster" 2>/dev/null || true; wait "$poster" 2>/dev/null || true; }

# Warm: the first seconds of a fresh server (cold caches, a small database)
# would flatter or slight whichever phase came first.
load submit.lua > /dev/null
load read.lua > /dev/null

echo "tarvexd on cpus $server_cpus (verify threads: ${verify_threads/#0/default}), wrk -t1 -c32 -d${duration}s on cpus $client_cpus"
printf '| %-5s | %-10s | %9s | %8s | %9s | %8s | %7s | %12s |\n' pair what "alone/s" "p99 ms" "beside/s" "p99 ms" change "runs/s beside"
for i in $(seq "$pairs"); do
  for lua in submit.lua read.lua; do
    read -r a_rps a_p99 < <(load "$lua")
    start_posting
    v0="$(verified)"; t0="$(date +%s.%N)"
    read -r b_rps b_p99 < <(load "$lua")
    v1="$(verified)"; t1="$(date +%s.%N)"
    stop_posting
    runs="$(awk -v a="$v0" -v b="$v1" -v s="$t0" -v e="$t1" 'BEGIN {printf "%.1f", (b - a) / (e - s)}')"
    change="$(awk -v a="$a_rps" -v b="$b_rps" 'BEGIN {printf "%+.1f%%", (b / a - 1) * 100}')"
    printf '| %-5s | %-10s | %9.0f | %8.2f | %9.0f | %8.2f | %7s | %12s |\n' "$i" "${lua%.lua}" "$a_rps" "$a_p99" "$b_rps" "$b_p99" "$change" "$runs"
  done
  # Let the queue drain so the next pair starts alike.
  for _ in $(seq 300); do [ "$(queued)" -eq 0 ] && break; sleep 0.1; done
done

# Verification alone: runs verified a second with nothing else to serve.
for i in $(seq "$pairs"); do
  start_posting
  v0="$(verified)"; t0="$(date +%s.%N)"
  sleep "$duration"
  v1="$(verified)"; t1="$(date +%s.%N)"
  stop_posting
  echo "verification alone, run $i: $(awk -v a="$v0" -v b="$v1" -v s="$t0" -v e="$t1" 'BEGIN {printf "%.1f", (b - a) / (e - s)}') runs verified a second"
  for _ in $(seq 300); do [ "$(queued)" -eq 0 ] && break; sleep 0.1; done
done
grep -q . "$work/server.err" && { echo "(tarvexd said:)"; tail -5 "$work/server.err"; } || true
