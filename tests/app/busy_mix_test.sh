#!/usr/bin/env bash
# What a sound card is handed while the game plays a busy level: SDL's disk
# audio driver writes the mixed output to a file. The scene puts a bomb under
# the player and 21 small balls on the rays its pieces fly, so all 21 pop in
# one frame over the world's theme, with big balls splitting and the hook
# fired all the while. No sample of that output may reach full scale.
# The seed is fixed: what the popped balls drop is drawn, and some drops
# (another bomb, more balls) change how many small balls the last frame holds.
#   busy_mix_test.sh HOOKPOP SCENE
set -u
game="$1" scene="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for f in $(seq 200 15 590); do
  echo "$f key-down 32"
  echo "$((f + 3)) key-up 32"
done >"$work/fire.txt"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" SDL_RENDER_DRIVER=software \
  xvfb-run -a -s "-screen 0 1280x800x24" "$game" --no-service --data-dir "$work/data" --scene-file "$scene" \
  --frames 600 --seed 1 --input "$work/fire.txt" --dump "$work/dump.json" >"$work/log" 2>&1
rc=$?
if [ $rc -ne 0 ]; then
  echo "FAIL: the game exited with $rc"
  cat "$work/log"
  exit 1
fi
python3 - "$work/out.raw" "$work/dump.json" <<'PY'
import array, json, math, sys
samples = array.array("f")  # the game opens the device as 32-bit float, stereo, 44,100 Hz
with open(sys.argv[1], "rb") as f:
    samples.frombytes(f.read())
left = sum(1 for e in json.load(open(sys.argv[2]))["entities"] if e["kind"] == "ball1")
seconds = len(samples) / 2 / 44100
window = 4410 * 2
loudest = max((max(abs(x) for x in samples[i:i + window]) for i in range(0, len(samples), window)), default=0)
peak = max((abs(x) for x in samples), default=0)
checks = [
    (left <= 4, "the bomb popped the ring of small balls (%d of 21 left)" % left),
    (seconds >= 8, "%.1f s of output were written" % seconds),
    (loudest > 0.3, "the bomb is heard: its loudest tenth of a second peaks at %.2f" % loudest),
    (peak < 0.999, "no sample at full scale: the peak is %.3f (%.1f dBFS)" % (peak, 20 * math.log10(max(peak, 1e-9)))),
]
bad = 0
for ok, what in checks:
    print(("ok   " if ok else "FAIL ") + what)
    bad += not ok
sys.exit(1 if bad else 0)
PY
