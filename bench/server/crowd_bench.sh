#!/usr/bin/env bash
# tarvexd beside nginx serving tarvexd's own reply bytes, in the same run:
#  1. table reads at wrk -t2 -c32 and -t4 -c128 (the same request to both),
#     as a ratio of nginx, with the CPU time each spent per request;
#  2. an active client's latency, unloaded and then beside a crowd of IDLE
#     keep-alive clients and SLOW senders (one byte a second, reconnecting
#     when closed), with tarvexd's memory and thread count under the crowd.
#   crowd_bench.sh TARVEXD CROWD [--duration S] [--idle N] [--slow N]
set -euo pipefail
tarvexd="$1"; crowd="$2"; shift 2
duration=5 idle=10000 slow=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --slow) slow="$2"; shift 2 ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd_crowd: wrk is not installed" >&2; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "bench_tarvexd_crowd: nginx is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkfifo "$work/tarvexd.out"
"$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" --create-game bench:t_0123456789abc \
  --max-connections 40000 --max-connections-per-address 0 --write-rate-per-address 0 > "$work/tarvexd.out" 2> "$work/tarvexd.err" &
tpid=$!
pids+=($tpid)
exec {tfd}< "$work/tarvexd.out"
line=""
read -r -t 20 line <&$tfd || true
tport="${line##*:}"
[[ "$tport" =~ ^[0-9]+$ ]] || { echo "bench_tarvexd_crowd: tarvexd did not start: $(cat "$work/tarvexd.err")" >&2; exit 1; }
# A board of 100 records to read.
for i in $(seq 100); do
  curl -s -o /dev/null -d "token=t_0123456789abc&table=1&user=u$i&score=$i&type=2&checksum=guest" \
    "http://127.0.0.1:$tport/api_submit_highscore.php"
done
board="$(curl -s -d "token=t_0123456789abc&table=1" "http://127.0.0.1:$tport/api_get_scoreboard.php?table=1&randomInt=1")"
[[ "$board" == *"|"* && "$board" != *"'"* ]] || { echo "bench_tarvexd_crowd: unexpected board reply: $board" >&2; exit 1; }

# nginx in the foreground, answering every request with the bytes of
# tarvexd's reply to the table read, as its reference; its own folder for
# pid, logs and temporary files.
nport="$(free_port)"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 20000; }
worker_rlimit_nofile 40000;
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nport;
    location / { default_type text/plain; return 200 '$board'; }
  }
}
EOF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/stderr" &
pids+=($!)

for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.1; done
[ "$(curl -s -d "token=t_0123456789abc&table=1" "http://127.0.0.1:$nport/api_get_scoreboard.php")" = "$board" ] ||
  { echo "bench_tarvexd_crowd: nginx does not serve the board's bytes" >&2; exit 1; }

to_ms() {
  awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v }'
}
load() { # threads connections port script -> "rps p99_ms"
  local out rps p99
  out="$(wrk -t"$1" -c"$2" -d"${duration}s" --latency -s "$here/$4" "http://127.0.0.1:$3")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
  awk '/Non-2xx|Socket errors/ {print "  (" $0 ")"}' <<<"$out" >&2
  echo "$rps $p99"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
proc() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

echo "tarvexd beside nginx, loopback, $(nproc) cores, ${duration}s a run"
printf '| %-44s | %9s | %8s | %-12s |\n' "what" "req/s" "p99 ms" "ratio"
printf '|%s|\n' "----------------------------------------------|-----------|----------|--------------"
for tc in "2 32" "4 128"; do
  set -- $tc
  read -r n_rps n_p99 < <(load "$1" "$2" "$nport" read.lua)
  read -r t_rps t_p99 < <(load "$1" "$2" "$tport" read.lua)
  printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "nginx, the same reply bytes, wrk -t$1 -c$2" "$n_rps" "$n_p99" ""
  printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "tarvexd table read, wrk -t$1 -c$2" "$t_rps" "$t_p99" "$(ratio "$t_rps" "$n_rps")x nginx"
done

# The active client: one wrk thread, four connections, reading the table.
read -r quiet_rps quiet_p99 < <(load 1 4 "$tport" read.lua)
read -r nquiet_rps nquiet_p99 < <(load 1 4 "$nport" bare.lua)
rss_quiet="$(proc "$tpid" VmRSS)"
"$crowd" "$tport" "$idle" "$slow" > "$work/crowd_t.out" 2>&1 &
cpid=$!
pids+=($cpid)
sleep 3  # every connection made, the slow ones a few bytes in
read -r busy_rps busy_p99 < <(load 1 4 "$tport" read.lua)
threads="$(proc "$tpid" Threads)" rss="$(proc "$tpid" VmRSS)" hwm="$(proc "$tpid" VmHWM)"
open="$(ls "/proc/$tpid/fd" | wc -l)"
kill "$cpid"; wait "$cpid" 2>/dev/null || true
"$crowd" "$nport" "$idle" "$slow" > "$work/crowd_n.out" 2>&1 &
cpid=$!
pids+=($cpid)
sleep 3
read -r nbusy_rps nbusy_p99 < <(load 1 4 "$nport" bare.lua)
kill "$cpid"; wait "$cpid" 2>/dev/null || true

# A flood of 400 parallel correct logins (argon2id at its interactive cost)
# beside the same active client.
curl -s -o /dev/null -d "token=t_0123456789abc&user=flood&password=flood+password&firstname=&lastname=&email=&website=" \
  "http://127.0.0.1:$tport/api_account_signup.php"
wrk -t2 -c400 -d"$((duration + 2))s" -s "$here/login.lua" "http://127.0.0.1:$tport" > "$work/flood.out" 2>&1 &
fpid=$!
pids+=($fpid)
sleep 1
read -r flood_rps flood_p99 < <(load 1 4 "$tport" read.lua)
wait "$fpid" 2>/dev/null || true
# The same crowd of 400 asking only for the table, for comparison: four
# connections among 404 get their share, whatever the others ask.
wrk -t2 -c400 -d"$((duration + 2))s" -s "$here/read.lua" "http://127.0.0.1:$tport" > "$work/readers.out" 2>&1 &
fpid=$!
pids+=($fpid)
sleep 1
read -r readers_rps readers_p99 < <(load 1 4 "$tport" read.lua)
wait "$fpid" 2>/dev/null || true
wrk -t2 -c400 -d"$((duration + 2))s" -s "$here/bare.lua" "http://127.0.0.1:$nport" > "$work/nreaders.out" 2>&1 &
fpid=$!
pids+=($fpid)
sleep 1
read -r nreaders_rps nreaders_p99 < <(load 1 4 "$nport" bare.lua)
wait "$fpid" 2>/dev/null || true

printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "tarvexd read, unloaded (wrk -t1 -c4)" "$quiet_rps" "$quiet_p99" ""
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "tarvexd read beside $idle idle + $slow slow" "$busy_rps" "$busy_p99" \
  "$(ratio "$busy_p99" "$quiet_p99")x p99"
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "nginx, unloaded (wrk -t1 -c4)" "$nquiet_rps" "$nquiet_p99" ""
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "nginx beside $idle idle + $slow slow" "$nbusy_rps" "$nbusy_p99" \
  "$(ratio "$nbusy_p99" "$nquiet_p99")x p99"
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "tarvexd read beside 400 parallel logins" "$flood_rps" "$flood_p99" \
  "$(ratio "$flood_p99" "$quiet_p99")x p99"
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "tarvexd read beside 400 parallel readers" "$readers_rps" "$readers_p99" \
  "$(ratio "$readers_p99" "$quiet_p99")x p99"
printf '| %-44s | %9.0f | %8.2f | %-12s |\n' "nginx beside 400 parallel clients" "$nreaders_rps" "$nreaders_p99" \
  "$(ratio "$nreaders_p99" "$nquiet_p99")x p99"
echo "tarvexd under the crowd: $threads threads, $open open descriptors, RSS ${rss} kB (unloaded ${rss_quiet} kB, peak ${hwm} kB)"
