#!/usr/bin/env bash
# The game's window loop and start-up beside the SDL floor programs, under a
# private Xvfb, in alternating pairings; each pairing prints both figures and
# their ratio, the end the median and spread of the ratios.
#   window_bench.sh HOOKPOP WINDOW_FLOOR [--seconds S] [--pairings N] [--cpus LIST]
# Figures:
#   loop       CPU % of the process (all its threads) over S seconds of the
#              title at 60 Hz, after 3 s to settle; beside the one-texture
#              floor, and the clear-only floor for information. The Xvfb
#              server's CPU over the same span is printed beside it.
#   first      wall time from start to the first present of a run that shows
#              one title frame (--frames 1), beside the floor's open, present
#              once, quit; both print when their first present returned. The
#              time to exit is printed beside it: the game's includes closing
#              its audio device, where SDL waits for two buffers to drain
#              (about 46-69 ms), which the floor has none of.
#   headless   `--headless --no-service --frames 1`, wall time, beside the 30 ms goal.
# --cpus pins the programs and the Xvfb server to those cores (taskset) to
# keep a loaded machine's other work off them.
set -euo pipefail
hookpop="$1" floor="$2"; shift 2
seconds=10 pairings=3 cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --pairings) pairings="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    *) shift ;;  # ./dev bench passes Google Benchmark flags to every bench
  esac
done
command -v Xvfb >/dev/null || { echo "bench_window: Xvfb is not installed" >&2; exit 1; }
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

exec 3>"$work/display"
"${pin[@]}" Xvfb -screen 0 1600x900x24 -nolisten tcp -displayfd 3 >"$work/xvfb.log" 2>&1 &
xpid=$!
pids+=("$xpid")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "bench_window: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_AUDIODRIVER=dummy
mkdir -p "$work/data"
# A player who has chosen a nickname: the title, not the first-run prompt.
printf '[player]\nname=bench\n' >"$work/data/name.ini"

hz="$(getconf CLK_TCK)"
cpu() { awk -v hz="$hz" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Median and spread (min-max) of numbers, one per line on stdin.
stats() { sort -g | awk '{v[NR] = $1} END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "median %.2f, spread %.2f-%.2f (%d runs)", m, v[1], v[NR], NR }'; }

# CPU % of a command's process over `seconds`, after 3 s to settle; prints
# "process% xvfb%". The command must run at least seconds + 4 s.
loop_cpu() {
  "${pin[@]}" "$@" >"$work/run.out" 2>&1 &
  local p=$!
  sleep 3
  local c0 x0 c1 x1
  c0="$(cpu "$p")" x0="$(cpu "$xpid")"
  sleep "$seconds"
  c1="$(cpu "$p")" x1="$(cpu "$xpid")"
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  awk -v a="$c0" -v b="$c1" -v x="$x0" -v y="$x1" -v s="$seconds" 'BEGIN { printf "%.1f %.1f\n", (b - a) * 100 / s, (y - x) * 100 / s }'
}
# Wall milliseconds of a command run to its end.
wall_ms() {
  local t0 t1
  t0="$(date +%s%N)"
  "${pin[@]}" "$@" >"$work/run.out" 2>&1 || { echo "bench_window: failed: $*" >&2; cat "$work/run.out" >&2; exit 1; }
  t1="$(date +%s%N)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 }'
}
# "first exit": wall milliseconds from start to the command's first present
# (the "first present at MS ms" line it prints) and to its end.
first_ms() {
  local t0 t1
  t0="$(date +%s%N)"
  HOOKPOP_FIRST_PRESENT_CLOCK=1 "${pin[@]}" "$@" >"$work/run.out" 2>&1 ||
    { echo "bench_window: failed: $*" >&2; cat "$work/run.out" >&2; exit 1; }
  t1="$(date +%s%N)"
  awk -v a="$t0" -v b="$t1" '/^first present at / { p = $4 } END {
    if (p == "") { print "bench_window: no first present reported" > "/dev/stderr"; exit 1 }
    printf "%.1f %.1f\n", p - a / 1e6, (b - a) / 1e6 }' "$work/run.out"
}

game=("$hookpop" --no-service --data-dir "$work/data")
frames=$(( (seconds + 6) * 60 ))
echo "window loop, title at 60 Hz in a 1200 x 720 window, CPU % over ${seconds} s${cpus:+, on cores $cpus}"
: >"$work/loop.ratios"
for i in $(seq "$pairings"); do
  read -r g gx < <(loop_cpu "${game[@]}" --frames "$frames")
  read -r t tx < <(loop_cpu "$floor" texture $((seconds + 6)))
  read -r c cx < <(loop_cpu "$floor" clear $((seconds + 6)))
  r="$(ratio "$g" "$t")"
  echo "$r" >>"$work/loop.ratios"
  echo "  pairing $i: hookpop ${g}% (Xvfb ${gx}%), one-texture floor ${t}% (Xvfb ${tx}%), ratio ${r}x;" \
       "clear-only floor ${c}% (Xvfb ${cx}%), ratio $(ratio "$g" "$c")x"
done
echo "  hookpop / one-texture floor: $(stats <"$work/loop.ratios") (goal <= 1.5)"

echo "first frame: start to the first present of a title frame, ms (start to exit beside it)"
: >"$work/first.ratios"
: >"$work/exit.ratios"
for i in $(seq "$pairings"); do
  read -r g ge < <(first_ms "${game[@]}" --frames 1)
  read -r f fe < <(first_ms "$floor" first)
  r="$(ratio "$g" "$f")"
  echo "$r" >>"$work/first.ratios"
  ratio "$ge" "$fe" >>"$work/exit.ratios"
  echo >>"$work/exit.ratios"
  echo "  pairing $i: hookpop ${g} ms, floor ${f} ms, ratio ${r}x; to exit: hookpop ${ge} ms, floor ${fe} ms," \
       "ratio $(ratio "$ge" "$fe")x"
done
echo "  hookpop / floor, first present: $(stats <"$work/first.ratios") (goal <= 1.5)"
echo "  hookpop / floor, to exit: $(stats <"$work/exit.ratios")"

echo "headless: hookpop --headless --no-service --frames 1, ms"
: >"$work/headless.ms"
for i in $(seq $((pairings * 3))); do wall_ms "${game[@]}" --headless --frames 1 >>"$work/headless.ms"; done
echo "  $(stats <"$work/headless.ms"); goal 30 ms, ratio $(ratio "$(stats <"$work/headless.ms" | awk '{print $2}' | tr -d ,)" 30)x"
