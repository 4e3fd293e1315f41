#!/usr/bin/env bash
# Durable SQLite submissions: tarvexd's guest submissions (wrk, type 1 and
# type 2) beside SQLite's own rate at 20 rows per transaction into a table
# with the columns of tarvexd's scores and the indexes copied from the very
# database tarvexd made, on the same disk and at synchronous=FULL, in
# alternating pairings; prints each pairing, the ratio, and the median and
# spread.
#   sqlite_submit_bench.sh TARVEXD SQLITE_RATE [--duration S] [--pairings N] [--connections C]
#                          [--pin SERVER_CPUS/LOAD_CPUS] [--fresh-reference]
# The reference writes on the table of its earlier runs, as tarvexd writes on
# its database of the earlier pairings (a grown table costs each row more);
# --fresh-reference starts it from an empty table each run instead.
# --pin runs tarvexd and the reference on the cores SERVER_CPUS (a taskset
# list such as 5-7) and wrk on LOAD_CPUS. Each tarvexd run also prints how
# many writes a commit carried, from its metrics.
set -euo pipefail
tarvexd="$1"; sqlite_rate="$2"; shift 2
duration=5 pairings=3 connections=32 pin="" keep=keep
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --pairings) pairings="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --pin) pin="$2"; shift 2 ;;
    --fresh-reference) keep=""; shift ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v wrk >/dev/null || { echo "bench_tarvexd_sqlite_submit: wrk is not installed" >&2; exit 1; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
on_server=() on_load=()
if [ -n "$pin" ]; then
  [[ "$pin" =~ ^[0-9,-]+/[0-9,-]+$ ]] || { echo "bench_tarvexd_sqlite_submit: --pin takes SERVER_CPUS/LOAD_CPUS" >&2; exit 1; }
  on_server=(taskset -c "${pin%/*}") on_load=(taskset -c "${pin#*/}")
fi
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkfifo "$work/tarvexd.out"
"${on_server[@]}" "$tarvexd" serve --listen 127.0.0.1:0 --db "$work/bench.db" --create-game bench:t_0123456789abc \
  --write-rate-per-address 0 --write-rate-per-token 0 > "$work/tarvexd.out" 2> "$work/tarvexd.err" &
pids+=($!)
exec {tfd}< "$work/tarvexd.out"
line=""
read -r -t 30 line <&$tfd || true
tport="${line##*:}"
[[ "$tport" =~ ^[0-9]+$ ]] || { echo "bench_tarvexd_sqlite_submit: tarvexd did not start: $(cat "$work/tarvexd.err")" >&2; exit 1; }

mkdir "$work/ref"
threads=2
ref() { # -> rows/s
  "${on_server[@]}" "$sqlite_rate" "$work/ref" "$duration" full 20 "$work/bench.db" $keep | awk '{print $1}'
}
# Writes and commits so far, from tarvexd's metrics.
writes() {
  curl -s "http://127.0.0.1:$tport/metrics" | awk '/^tarvexd_store_operations_total\{op="write"\}/ {w = $2}
    /^tarvexd_store_write_transactions_total / {c = $2} END {print w, c}'
}
sub() { # lua script -> requests/s
  "${on_load[@]}" wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$here/$1" "http://127.0.0.1:$tport" | awk '/^Requests\/sec:/ {print $2}'
}

echo "durable SQLite submissions at $connections connections, ${duration}s runs, synchronous=FULL, $(nproc) cores," \
  "reference table $([ -n "$keep" ] && echo "kept over the runs" || echo "fresh each run"), ${pin:+tarvexd and SQLite on cores ${pin%/*}, wrk on cores ${pin#*/}, }load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %-14s | %12s | %14s | %7s | %13s |\n' "pairing" "tarvexd/s" "SQLite x20 /s" "ratio" "writes/commit"
printf '|%s|\n' "----------------|--------------|----------------|---------|---------------"
declare -A ratios
for script in submit_every.lua submit.lua; do
  for i in $(seq "$pairings"); do
    r_rate="$(ref)"
    read -r w0 c0 < <(writes)
    own="$(sub "$script")"
    read -r w1 c1 < <(writes)
    per="$(awk -v w="$((w1 - w0))" -v c="$((c1 - c0))" 'BEGIN {printf "%.1f", c ? w / c : 0}')"
    r="$(awk -v a="$own" -v b="$r_rate" 'BEGIN {printf "%.2f", a / b}')"
    ratios[$script]+="$r "
    printf '| %-14s | %12.0f | %14.0f | %6sx | %13s |\n' "${script%.lua} #$i" "$own" "$r_rate" "$r" "$per"
  done
done
for script in submit_every.lua submit.lua; do
  echo "${script%.lua}: ratio to SQLite x20 $(tr ' ' '\n' <<<"${ratios[$script]}" | sed '/^$/d' | sort -n |
    awk '{v[NR] = $1} END {printf "median %.2fx, spread %.2f-%.2fx over %d pairings", v[int((NR + 1) / 2)], v[1], v[NR], NR}')"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
