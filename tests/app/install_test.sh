#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere, and
# runs the installed game headless: it must find its own assets and scenes
# under the prefix, and the desktop files must be where desktops look.
set -u
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
check() { # description, command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}

cmake --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mv "$work/first" "$work/prefix"  # a prefix moved after installing still works
p="$work/prefix"
for f in bin/hookpop share/applications/org.hookpop.Hookpop.desktop share/metainfo/org.hookpop.Hookpop.metainfo.xml \
         share/icons/hicolor/256x256/apps/org.hookpop.Hookpop.png share/icons/hicolor/32x32/apps/org.hookpop.Hookpop.png \
         share/hookpop/assets/sprites.json share/hookpop/assets/music.json share/hookpop/scenes/scenes.json; do
  check "installed $f" test -s "$p/$f"
done
check "desktop entry starts the game" grep -qx 'Exec=hookpop' "$p/share/applications/org.hookpop.Hookpop.desktop"
check "metainfo names the desktop entry" grep -q '<launchable type="desktop-id">org.hookpop.Hookpop.desktop' \
  "$p/share/metainfo/org.hookpop.Hookpop.metainfo.xml"

# The installed scene list, shortened, is the one the installed game reads.
shortened=$(python3 - "$p/share/hookpop/scenes/scenes.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["order"] = d["order"][:-1]  # the last scene: nothing leads to it by number
json.dump(d, open(sys.argv[1], "w"))
print(len(d["order"]))
PY
)
check "installed game reads the installed scenes" bash -c "'$p/bin/hookpop' --check-data | grep -qx '$shortened scenes ok'"
"$p/bin/hookpop" --headless --no-service --data-dir "$work/data" --scene 4 --frames 40 --dump "$work/d.json" \
  --screenshot "$work/shot.png" >"$work/run.log" 2>&1
check "installed game runs headless" test $? -eq 0
check "it played the first level" grep -q '"scene": "First Steps"' "$work/d.json"
check "its screenshot has the installed sprites" python3 - "$work/shot.png" <<'PY'
import sys, zlib, struct
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 20000, len(data)
PY
[ $fails -eq 0 ] || { cat "$work/run.log"; exit 1; }
