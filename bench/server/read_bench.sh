#!/usr/bin/env bash
# Table reads: tarvexd beside nginx serving the bytes of tarvexd's own reply
# to the same request, at wrk -t2 -c32 and -t4 -c128, in alternating
# pairings; each pairing prints both rates, their ratio and the CPU time
# each server spent per request, and the end the median and spread.
#   read_bench.sh TARVEXD [--duration S] [--pairings N] [--pin SERVER_CPUS/LOAD_CPUS]
# --pin runs each server on the cores SERVER_CPUS (a taskset list such as
# 5-6; as many nginx workers and tarvexd network threads as it names) and wrk
# on LOAD_CPUS, so neither server can use more cores than the other and the
# load does not take the servers' cores. SERVER_CPU,LOAD_CPU (one core each)
# is also taken.
# TARVEXD_EXTRA holds more switches for tarvexd (e.g. "--threads 4").
set -euo pipefail
tarvexd="$1"; shift
duration=5 pairings=3 pin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --pairings) pairings="$2"; shift 2 ;;
    --pin) pin="$2"; shift 2 ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd_read: wrk is not installed" >&2; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "bench_tarvexd_read: nginx is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
on_server=() on_load=() workers=auto tthreads=()
if [ -n "$pin" ]; then
  [[ "$pin" =~ ^[0-9]+,[0-9]+$ ]] && pin="${pin%,*}/${pin#*,}"
  [[ "$pin" =~ ^[0-9,-]+/[0-9,-]+$ ]] || { echo "bench_tarvexd_read: --pin takes SERVER_CPUS/LOAD_CPUS" >&2; exit 1; }
  server_cpus="${pin%/*}" load_cpus="${pin#*/}"
  # How many cores a taskset list names.
  workers="$(python3 -c 'import sys; print(sum(int(r.split("-")[-1]) - int(r.split("-")[0]) + 1 for r in sys.argv[1].split(",")))' "$server_cpus")"
  on_server=(taskset -c "$server_cpus") on_load=(taskset -c "$load_cpus") tthreads=(--threads "$workers")
fi
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# CPU seconds a process and its threads have used (utime + stime).
cpu() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
# nginx's master and workers together.
nginx_cpu() {
  local total=0 p
  for p in $(pgrep -P "$1") "$1"; do total="$(awk -v a="$total" -v b="$(cpu "$p")" 'BEGIN {print a + b}')"; done
  echo "$total"
}

mkfifo "$work/tarvexd.out"
"${on_server[@]}" "$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" --create-game bench:t_0123456789abc \
  --write-rate-per-address 0 --write-rate-per-token 0 "${tthreads[@]}" ${TARVEXD_EXTRA:-} > "$work/tarvexd.out" 2> "$work/tarvexd.err" &
tpid=$!
pids+=($tpid)
exec {tfd}< "$work/tarvexd.out"
line=""
read -r -t 20 line <&$tfd || true
tport="${line##*:}"
[[ "$tport" =~ ^[0-9]+$ ]] || { echo "bench_tarvexd_read: tarvexd did not start: $(cat "$work/tarvexd.err")" >&2; exit 1; }
# A board of 100 records, the size the client shows.
for i in $(seq 100); do
  curl -s -o /dev/null -d "token=t_0123456789abc&table=1&user=u$i&score=$((i * 37))&type=2&checksum=guest" \
    "http://127.0.0.1:$tport/api_submit_highscore.php"
done
board="$(curl -s -d "token=t_0123456789abc&table=1" "http://127.0.0.1:$tport/api_get_scoreboard.php?table=1&randomInt=1")"
[[ "$board" == *"|"* && "$board" != *"'"* ]] || { echo "bench_tarvexd_read: unexpected board reply: $board" >&2; exit 1; }

nport="$(free_port)"
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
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
    location / { default_type 'text/plain; charset=utf-8'; return 200 '$board'; }
  }
}
CONF
"${on_server[@]}" "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/stderr" &
npid=$!
pids+=($npid)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.1; done
# Both answers, byte for byte: the bodies must be equal; the heads differ only
# by what nginx always adds (its name, the date, the connection).
answer() { # port -> the whole answer in $work/answer.<port>
  curl -s -D "$work/head.$1" -o "$work/body.$1" -d "token=t_0123456789abc&table=1" \
    "http://127.0.0.1:$1/api_get_scoreboard.php?table=1&randomInt=1"
}
answer "$tport"
answer "$nport"
cmp -s "$work/body.$tport" "$work/body.$nport" ||
  { echo "bench_tarvexd_read: nginx does not serve the board's bytes" >&2; exit 1; }
sizes="answers of $(wc -c < "$work/head.$tport")+$(wc -c < "$work/body.$tport") (tarvexd) and"
sizes+=" $(wc -c < "$work/head.$nport")+$(wc -c < "$work/body.$nport") (nginx) head+body bytes"

load() { # threads connections port -> requests/s
  "${on_load[@]}" wrk -t"$1" -c"$2" -d"${duration}s" -s "$here/read.lua" "http://127.0.0.1:$3" | awk '/^Requests\/sec:/ {print $2}'
}
measure() { # threads connections port cpu-command pid -> "rps cpu_us_per_request"
  local c0 c1 rps
  c0="$($4 "$5")"
  rps="$(load "$1" "$2" "$3")"
  c1="$($4 "$5")"
  echo "$rps $(awk -v a="$c0" -v b="$c1" -v r="$rps" -v d="$duration" 'BEGIN {printf "%.1f", (b - a) * 1e6 / (r * d)}')"
}

echo "table read (top 100, ${#board} bytes): tarvexd beside nginx serving the same bytes, $sizes, ${duration}s runs," \
  "${pin:+servers on cores ${pin%/*} ($workers network threads each), wrk on cores ${pin#*/}, }$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-22s | %10s | %10s | %9s | %9s | %7s |\n' "pairing" "tarvexd/s" "nginx/s" "tarvexd us" "nginx us" "ratio"
printf '|%s|\n' "------------------------|------------|------------|------------|-----------|---------"
declare -A ratios
for tc in "2 32" "4 128"; do
  set -- $tc
  for i in $(seq "$pairings"); do
    read -r n_rps n_cpu < <(measure "$1" "$2" "$nport" nginx_cpu "$npid")
    read -r t_rps t_cpu < <(measure "$1" "$2" "$tport" cpu "$tpid")
    r="$(awk -v a="$t_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a / b}')"
    ratios[$tc]+="$r "
    printf '| %-22s | %10.0f | %10.0f | %10s | %9s | %6sx |\n' "wrk -t$1 -c$2 #$i" "$t_rps" "$n_rps" "$t_cpu" "$n_cpu" "$r"
  done
done
for tc in "2 32" "4 128"; do
  set -- $tc
  echo "wrk -t$1 -c$2: ratio to nginx $(tr ' ' '\n' <<<"${ratios[$tc]}" | sed '/^$/d' | sort -n |
    awk '{v[NR] = $1} END {printf "median %.2fx, spread %.2f-%.2fx over %d pairings", v[int((NR + 1) / 2)], v[1], v[NR], NR}')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
