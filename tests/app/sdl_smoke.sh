#!/usr/bin/env bash
# The desktop backend for real: a window on a virtual display, SDL's dummy
# sound driver, a few frames, and a clean exit. Under valgrind where it is
# installed, so memory used after SDL has freed it shows as an error.
set -u
game="$1"
checker="${2:-valgrind}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run=("$game" --data-dir "$work/data" --seed 3 --scene 4 --frames 40 --dump "$work/dump.json")
if [ "$checker" = valgrind ] && command -v valgrind >/dev/null; then
  run=(valgrind --quiet --error-exitcode=99 --errors-for-leak-kinds=none --leak-check=no
       --suppressions="$(dirname "$0")/valgrind.supp" "${run[@]}")
fi
# Under ASan, use after free still fails the run; leak reports are left to the
# other tests, since the display and bus libraries SDL loads keep allocations
# of their own until the process ends.
[ "$checker" != valgrind ] && export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The GL drivers' own loader trips valgrind; the software renderer is enough here.
SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" >"$work/out" 2>&1
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL: the desktop backend exited with $rc"
  cat "$work/out"
  exit 1
fi
if ! grep -q '"frame": 40' "$work/dump.json"; then
  echo "FAIL: no dump of frame 40"
  exit 1
fi
echo "ok: 40 frames in a window, clean exit"
