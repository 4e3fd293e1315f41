#!/usr/bin/env bash
# Drives the game binary the way tools and players do, and checks outcomes.
set -u
game="$1"
fixtures="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
check() { # description, command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
# Exit codes: 2 for a bad command line (switches and their values), 1 for
# a failure (files, data, the run), 0 for success.
expect_fail() { # description, exit code, expected stderr text, args...
  local what="$1" code="$2" want="$3"; shift 3
  "$game" --headless --data-dir "$work/data" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -eq "$code" ] && grep -qF -- "$want" "$work/err"; then echo "ok: $what"; else
    echo "FAIL: $what (exit $rc, want $code)"; cat "$work/err"; fails=$((fails + 1)); fi
}

check "every scene file parses" "$game" --check-data
# --check-data on a scene folder with one fault each: the file and line named.
bad_scenes() { # fault text, entities of the second scene
  local dir="$work/scenes_$RANDOM"
  mkdir -p "$dir"
  printf '{"order": ["a.json", "b.json"]}\n' >"$dir/scenes.json"
  printf '{"version": 1, "name": "A", "entities": []}\n' >"$dir/a.json"
  printf '{"version": 1, "name": "B", "background": "bg_world1",\n "entities": [\n%s]}\n' "$2" >"$dir/b.json"
  "$game" --check-data --scenes "$dir" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -ne 0 ] && grep -qF -- "b.json:$1" "$work/err"; then echo "ok: check-data finds $1"; else
    echo "FAIL: check-data should find b.json:$1 (exit $rc)"; cat "$work/err"; fails=$((fails + 1)); fi
}
bad_scenes "4: kind 'ball1' has no field 'dri'" '{"kind": "ball1", "x": 1, "y": 1},
{"kind": "ball1", "x": 1, "y": 1, "fields": {"dri": 1}}'
bad_scenes "4: field 'dir' of 'ball1' must be a whole number" '{"kind": "ball1", "x": 1, "y": 1},
{"kind": "ball1", "x": 1, "y": 1, "fields": {"dir": 1.5}}'
bad_scenes "4: field 'dir' of 'ball1' is out of range" '{"kind": "ball1", "x": 1, "y": 1},
{"kind": "ball1", "x": 1, "y": 1, "fields": {"dir": 1e300}}'
bad_scenes "4: 'ball1' is placed inside the 'wall1' of line 3" '{"kind": "wall1", "x": 200, "y": 200},
{"kind": "ball1", "x": 205, "y": 205}'
bad_scenes "4: 'world_button' leads to scene 7, outside the order of 2" '{"kind": "wall1", "x": 0, "y": 0},
{"kind": "world_button", "x": 100, "y": 100, "fields": {"levelgoto": 7}}'
expect_fail "malformed scene file" 1 "not_json.json:" --scene-file "$fixtures/not_json.json"
expect_fail "unknown kind names file and line" 1 "unknown_kind.json:3: unknown kind 'ball9'" --scene-file "$fixtures/unknown_kind.json"
expect_fail "missing scene file" 1 "cannot read" --scene-file "$work/nothing.json"
expect_fail "unknown switch" 2 "--bogus" --bogus
expect_fail "unknown scene" 2 "no scene 'nowhere'" --scene nowhere
expect_fail "bad seed" 2 "--seed takes a whole number" --seed 12x
expect_fail "negative frames" 2 "must be 0 or more" --frames -1
printf '1 key-down 32\n2 explode\n' >"$work/bad.in"
expect_fail "bad input script" 1 "bad.in:2: unknown event type 'explode'" --input "$work/bad.in"
# A folder where a file belongs is named as one.
mkdir -p "$work/folder.in"
expect_fail "input script that is a folder" 1 "folder.in: is a folder, not a file" --input "$work/folder.in"
expect_fail "replay that is a folder" 1 "folder.in: is a folder, not a file" --replay "$work/folder.in"
expect_fail "scene file that is a folder" 1 "folder.in: is a folder, not a file" --scene-file "$work/folder.in"
expect_fail "missing replay" 1 "nothing.replay: cannot read" --replay "$work/nothing.replay"
# The rules line of a stored replay is the game's own: this case is about the title alone.
rules_line="$(sed -n 2p "$fixtures/../../../assets/replays/world01_level1.replay")"
printf 'hookpop-replay 1\n%s\nscene 4 Not This Title\nrandom 1 0 1 2 3 4\nframes 10\n' "$rules_line" >"$work/retitled.replay"
expect_fail "replay of a scene that changed" 1 "scene 4 is now 'First Steps'; the replay was made in 'Not This Title'" \
  --replay "$work/retitled.replay"
printf 'hookpop-replay 1\nrules 999\nscene 4 First Steps\nrandom 1 0 1 2 3 4\nframes 10\n' >"$work/old.replay"
expect_fail "replay under other rules" 1 "made under rules 999" --replay "$work/old.replay"
expect_fail "a replay brings its own seed" 2 "--seed" --replay "$work/old.replay" --seed 3

# A dump reproduces the ball figures: after 843 frames the gold ball that
# entered at x -50 has left; a ball with heading 0 hangs where it was.
"$game" --headless --data-dir "$work/data" --seed 1 --scene-file "$fixtures/gold_run.json" --frames 842 \
  --dump "$work/d1.json" || { echo "FAIL: dump run"; fails=$((fails + 1)); }
"$game" --headless --data-dir "$work/data" --seed 1 --scene-file "$fixtures/gold_run.json" --frames 843 \
  --dump "$work/d2.json" --screenshot "$work/shot.png" || { echo "FAIL: dump run"; fails=$((fails + 1)); }
check "gold ball still there at frame 842" grep -q '"kind": "goldball"' "$work/d1.json"
check "gold ball gone at frame 843" bash -c "! grep -q '\"kind\": \"goldball\"' '$work/d2.json'"
check "a ball with heading 0 stays put" python3 - "$work/d2.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert d["frame"] == 843 and d["scene"] == "gold run", d["frame"]
b = [e for e in d["entities"] if e["kind"] == "ball2"][0]
assert (b["x"], b["y"], b["fields"]["yy"], b["fields"]["dir"]) == (400, 300, -3, 0), b
p = [e for e in d["entities"] if e["kind"] == "purplesmall"][0]
assert abs(p["fields"]["yy"]) == 6 and p["fields"]["type"] == "purplesmall", p
PY
check "headless screenshot is an 800x480 PNG" python3 - "$work/shot.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (800, 480), (w, h)
PY
# The same seed and input give the same run.
"$game" --headless --data-dir "$work/data" --seed 9 --scene 4 --frames 400 --dump "$work/r1.json"
"$game" --headless --data-dir "$work/data" --seed 9 --scene 4 --frames 400 --dump "$work/r2.json"
check "seeded runs repeat" cmp -s "$work/r1.json" "$work/r2.json"
# A first start asks for the nickname at frame 120 and stores what is left of
# the answer after the cut to 12 characters and the filter.
first="$work/first"
printf '1 text Ace Pilot 2000\n' >"$work/name.in"
"$game" --headless --no-service --data-dir "$first" --input "$work/name.in" --frames 125 --dump "$work/boot.json"
check "a first start names the player and reaches the title" python3 - "$work/boot.json" "$first/name.ini" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert d["scene"] == "main", d["scene"]
assert d["state"]["playername"] == "AcePilot20", d["state"]
assert "AcePilot20" in open(sys.argv[2]).read()
PY
# Damaged saves read as the defaults or clamped, never a crash.
for bad in "x:1" "0:1" "25:19" "nan:1" "7.9:7"; do
  stored="${bad%%:*}" want="${bad##*:}"
  mkdir -p "$work/bad"
  printf '[game]\nworld=%s\n' "$stored" >"$work/bad/gamestatus.ini"
  printf '\x00\xff[player\nname=\x01Zed!?\n' >"$work/bad/name.ini"
  "$game" --headless --no-service --data-dir "$work/bad" --frames 3 --dump "$work/bad.json"
  check "stored world '$stored' reads as $want" python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert d['state']['world']==$want, d['state']" "$work/bad.json"
done
# A damaged service database leaves the game playable, without the service.
mkdir -p "$work/baddb"
printf 'this is no database' >"$work/baddb/tarvexd.db"
"$game" --headless --data-dir "$work/baddb" --scene main --frames 30 --dump "$work/baddb.json" 2>"$work/baddb.err"
check "a damaged service database still plays" python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert d['scene']=='main'" "$work/baddb.json"
check "and says so" grep -q "playing without the service" "$work/baddb.err"
check "and keeps the damaged file" grep -q "this is no database" "$work/baddb/tarvexd.db"
# A build without the service client (HOOKPOP_SKIP=service) has no --service-url.
if "$game" --help | grep -q -- --service-url; then
  expect_fail "one service at most" 2 "excludes" --no-service --service-url http://127.0.0.1:1/
else
  expect_fail "no service client in this build" 2 "--service-url" --service-url http://127.0.0.1:1/
fi

# --help names the defaults the game really uses: its own service.
"$game" --help >"$work/help" 2>&1
check "--help shows no service URL the game would not use" bash -c "! grep -q '=http://127.0.0.1:8080' '$work/help'"
# (A build without the service client has no service switches to explain.)
if grep -q -- "--service-url" "$work/help"; then
  check "--help says the game runs its own service" grep -q "a service of the game's own on 127.0.0.1" "$work/help"
fi

# A replay, checked or watched, never writes the player's saves, and a start
# at a later scene cannot lower them.
replays="$(dirname "$fixtures")/../../assets/replays"
[ -d "$replays" ] || replays="$(cd "$(dirname "$0")/../../assets/replays" && pwd)"
mkdir -p "$work/saves"
printf '[game]\nworld = 12\n' >"$work/saves/gamestatus.ini"
"$game" --headless --no-service --data-dir "$work/saves" --replay "$replays/world01_level5.replay" >/dev/null 2>&1
check "a replay leaves world 12 stored" grep -q "world = 12" "$work/saves/gamestatus.ini"
printf '[game]\nworld = 5\n' >"$work/saves/gamestatus.ini"
"$game" --headless --no-service --data-dir "$work/saves" --scene 9 --frames 3 >/dev/null 2>&1
check "world 1's end scene leaves world 5 stored" grep -q "world = 5" "$work/saves/gamestatus.ini"
printf '[game]\nworld = "7"\n' >"$work/saves/gamestatus.ini"
"$game" --headless --no-service --data-dir "$work/saves" --scene 9 --frames 3 >/dev/null 2>&1
check "a quoted world 7 is world 7 and stays" grep -q 'world = "7"' "$work/saves/gamestatus.ini"
# Files that are not what their kind can be are refused at once, with a word.
mkdir -p "$work/zero"
printf '{"order": ["a.json"]}\n' >"$work/zero/scenes.json"
ln -s /dev/zero "$work/zero/a.json"
timeout 20 "$game" --check-data --scenes "$work/zero" >"$work/out" 2>"$work/err"
check "a scene that is /dev/zero is refused" grep -qF "a.json: is not a regular file" "$work/err"
head -c 2000000 /dev/zero | tr '\0' ' ' >"$work/huge.json"
expect_fail "a 2 MB scene file is refused" 1 "huge.json: is 2000000 bytes; at most 1048576 are read" --scene-file "$work/huge.json"
bad_scenes "4: field 'image_xscale' of 'ball1' is out of range" '{"kind": "ball1", "x": 1, "y": 1},
{"kind": "ball1", "x": 1, "y": 1, "fields": {"image_xscale": 4294967296}}'
printf 'hookpop-replay 1\nrules 1\nscene 4 First Steps\nrandom 1 0 1 2 3 4\nlives 10000000\nframes 10\n' >"$work/lives.replay"
expect_fail "a replay claiming ten million lives" 1 "lives takes a whole number from 0 to 999" --replay "$work/lives.replay"
# A check stops at its first drift instead of playing out the frames it claims.
sed -e 's/^frames .*/frames 2000000/' -e '0,/^check /s/^check \([0-9]*\) .*/check \1 0000000000000001/' \
  "$replays/world01_level1.replay" >"$work/drift.replay"
timeout 120 "$game" --headless --no-service --data-dir "$work/data" --replay "$work/drift.replay" \
  --dump "$work/drift.json" >"$work/out" 2>"$work/err"
check "a drifting replay says where" grep -q "the play drifts between frames 0 and" "$work/err"
check "and stops there" python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert d['frame']==250, d['frame']" "$work/drift.json"
# ...and as soon as the recorded outcome is missed: a clear recorded at frame
# 100 that has not come by frame 101 ends the check there.
sed -e 's/^frames .*/frames 2000000/' -e 's/^cleared .*/cleared 100/' \
  "$replays/world01_level1.replay" >"$work/outcome.replay"
timeout 120 "$game" --headless --no-service --data-dir "$work/data" --replay "$work/outcome.replay" \
  --dump "$work/outcome.json" >"$work/out" 2>"$work/err"
check "a missed outcome is named" grep -q "the level was cleared never, recorded at frame 100" "$work/err"
check "and the check stops after it" python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert d['frame']==101, d['frame']" "$work/outcome.json"

# A headless run that never goes online opens neither the HTTP library (nor
# its TLS stack) nor decoders for formats the game has no files in: mapping
# them was most of a start-up. LD_DEBUG lists every library the loader
# initialises, those opened later by dlopen included.
loaded_by() { # args...
  LD_DEBUG=libs "$game" --headless --data-dir "$work/data" "$@" 2>&1 >/dev/null | sed -n 's/.*calling init: //p'
}
loaded="$(loaded_by --no-service --frames 1)"
check "the loader's list is read (libpng is in it)" grep -q '/libpng' <<<"$loaded"
for lib in libcurl libSDL2_mixer libSDL2_image libsimpleini libicuuc libtiff libwebp libssl; do
  check "a headless run without a service opens no $lib" bash -c "! grep -q '/$lib' <<<\"\$1\"" _ "$loaded"
done
# The built-in service answers in the process: no HTTP client either.
check "a headless run on the built-in service opens no libcurl" bash -c "! grep -q '/libcurl' <<<\"\$1\"" _ \
  "$(loaded_by --frames 1)"

[ $fails -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
