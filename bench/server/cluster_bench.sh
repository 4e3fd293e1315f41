#!/usr/bin/env bash
# The fleet through nginx: N = 1, 2, 3 servers on one durable PostgreSQL
# (deploy/cluster.sh, fsync on, default max_connections), each N in the same
# run: top-100 reads and durable type-1 submissions a second with wrk, their
# p99, and the CPU each process spent (each tarvexd, nginx, PostgreSQL's
# processes together), in cores over the run.
#   cluster_bench.sh TARVEXD [--duration S] [--servers "1 2 3"] [--rounds R] [--fleet-pool P]
# Each round runs every N once, so the rounds pair the Ns measured close
# together; with R > 1 the end gives each figure's median and spread.
# --fleet-pool P shares P database connections among the servers (each N
# servers get P/N, rounded up, each), as an operator sizes a fleet that
# mostly writes; without it every server has its default pool.
# TARVEXD_EXTRA holds more switches for every tarvexd; NGINX_WORKERS nginx's
# workers (4); WRK_THREADS wrk's threads (4). To hold each part to cores of
# its own: CLUSTER_DB_CPUS, CLUSTER_SERVER_CPUS ("10 11 12", one a server),
# CLUSTER_BALANCER_CPUS (deploy/cluster.sh) and BENCH_LOAD_CPUS for wrk.
# BENCH_DIRECT=1 adds "direct": the reads sent straight to the servers
# (read_spread.lua), which shows what the servers serve without the balancer.
set -euo pipefail
tarvexd="$1"; shift
duration=8 servers="1 2 3" rounds=1 fleet_pool=
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --fleet-pool) fleet_pool="$2"; shift 2 ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd_cluster: wrk is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cluster="$here/../../deploy/cluster.sh"
state="$(mktemp -u /tmp/tvbench-XXXXXX)"
trap 'bash "$cluster" stop "$state"' EXIT
hz="$(getconf CLK_TCK)"
cpu() { awk -v hz="$hz" '{print ($14 + $15) / hz}' "/proc/$1/stat" 2>/dev/null || echo 0; }
sum_cpu() { local t=0 p; for p in "$@"; do t="$(awk -v a="$t" -v b="$(cpu "$p")" 'BEGIN {print a + b}')"; done; echo "$t"; }
pg_pids() { local pm; pm="$(head -1 "$state/pg/data/postmaster.pid")"; echo "$pm $(pgrep -P "$pm" | tr '\n' ' ')"; }
nginx_pids() { local m; m="$(cat "$state/nginx/nginx.pid")"; echo "$m $(pgrep -P "$m" | tr '\n' ' ')"; }

# One wrk run; prints "rate p99_ms cpu-per-process..." (cores).
measure() { # lua, connections
  local url; url="$(cat "$state/url")"
  local ids=() names=() before=() p
  for f in "$state"/server-*.pid; do ids+=("$(cat "$f")"); done
  local ng; ng="$(nginx_pids)"
  for p in "${ids[@]}"; do before+=("$(cpu "$p")"); done
  # PostgreSQL's backends come and go with the pools' connections: each is
  # counted from the start of the run, or from its own start within it.
  local -A pg_before=()
  for p in $(pg_pids); do pg_before[$p]="$(cpu "$p")"; done
  # shellcheck disable=SC2086
  local ng0; ng0="$(sum_cpu $ng)"
  local load=(wrk); [ -n "${BENCH_LOAD_CPUS:-}" ] && load=(taskset -c "$BENCH_LOAD_CPUS" wrk)
  local threads="${WRK_THREADS:-4}"
  # Straight to the servers: one wrk thread a server.
  [ "$1" = read_spread.lua ] && threads="${#ids[@]}"
  local out; out="$(SERVERS="$(tr '\n' ' ' <"$state/servers")" "${load[@]}" -t"$threads" -c"$2" -d"${duration}s" \
    --latency -s "$here/$1" "$url" 2>&1)"
  local rate p99 line=""
  rate="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  local i=0
  for p in "${ids[@]}"; do
    line+="$(awk -v a="${before[$i]}" -v b="$(cpu "$p")" -v d="$duration" 'BEGIN {printf "%.2f", (b - a) / d}')/"
    i=$((i + 1))
  done
  local pg0=0 pg1=0
  for p in $(pg_pids); do
    pg0="$(awk -v a="$pg0" -v b="${pg_before[$p]:-0}" 'BEGIN {print a + b}')"
    pg1="$(awk -v a="$pg1" -v b="$(cpu "$p")" 'BEGIN {print a + b}')"
  done
  # shellcheck disable=SC2086
  local ng1; ng1="$(sum_cpu $ng)"
  local errs; errs="$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")"
  printf '%10s %9s  %-18s %6.2f %6.2f  %s\n' "$rate" "$p99" "${line%/}" \
    "$(awk -v a="$pg0" -v b="$pg1" -v d="$duration" 'BEGIN {print (b - a) / d}')" \
    "$(awk -v a="$ng0" -v b="$ng1" -v d="$duration" 'BEGIN {print (b - a) / d}')" "$errs"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
[ -n "$fleet_pool" ] && echo "database connections: $fleet_pool shared among the servers"
rows="$(mktemp)"; trap 'bash "$cluster" stop "$state"; rm -f "$rows"' EXIT
printf '%-3s %-7s %10s %9s  %-18s %6s %6s\n' N what "req/s" p99 "tarvexd cores" pg nginx
for round in $(seq "$rounds"); do
[ "$rounds" -gt 1 ] && echo "round $round"
for n in $servers; do
  pool=()
  [ -n "$fleet_pool" ] && pool=(--db-connections "$(((fleet_pool + n - 1) / n))")
  TARVEXD="$tarvexd" bash "$cluster" start "$state" "$n" --durable -- \
    --write-rate-per-address 0 --write-rate-per-token 0 "${pool[@]}" ${TARVEXD_EXTRA:-} >/dev/null
  url="$(cat "$state/url")"
  for i in $(seq 100); do
    curl -s -o /dev/null -d "token=t_0123456789abc&table=1&user=u$i&score=$((i * 37))&type=2&checksum=guest" \
      "${url}api_submit_highscore.php"
  done
  for kind in reads:read.lua submits:submit_every.lua ${BENCH_DIRECT:+direct:read_spread.lua}; do
    line="$(printf '%-3s %-7s ' "$n" "${kind%%:*}"; measure "${kind#*:}" 64)"
    echo "$line"; echo "$line" >>"$rows"
  done
  bash "$cluster" stop "$state"
done
done
if [ "$rounds" -gt 1 ]; then
  # Per N and kind: the median rate and p99, and their lowest and highest.
  echo "over $rounds rounds: median (lowest-highest)"
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    function sort(a, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
    { k = $1 " " $2; n[k]++; r[k, n[k]] = $3; p[k, n[k]] = ms($4); if (!(k in seen)) { seen[k] = 1; order[++m] = k } }
    END {
      for (i = 1; i <= m; i++) {
        k = order[i]; c = n[k]
        for (j = 1; j <= c; j++) { a[j] = r[k, j]; b[j] = p[k, j] }
        sort(a, c); sort(b, c)
        printf "%-11s %10.0f/s (%.0f-%.0f)   p99 %.2f ms (%.2f-%.2f)\n", k, a[int((c + 1) / 2)], a[1], a[c], b[int((c + 1) / 2)], b[1], b[c]
      }
    }' "$rows"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
