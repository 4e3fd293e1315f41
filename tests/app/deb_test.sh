#!/usr/bin/env bash
# CPack's Debian packages: the game (hookpop) and the service (tarvexd) hold
# what they should, depend on what they should, and lintian finds no error or
# warning in either.
#   deb_test.sh BUILD "game;service"   (a build without tarvexd makes only the game's)
set -u
build="$1" packages="${2:-game;service}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
check() { # description, command...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}
cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
game=$(ls "$work"/hookpop_*.deb 2>/dev/null) server=$(ls "$work"/tarvexd_*.deb 2>/dev/null)
[ -n "$game" ] || { echo "FAIL: no hookpop package"; ls "$work"; cat "$work/log"; exit 1; }
dpkg-deb -c "$game" | awk '{print $6}' >"$work/game.list"
has() { grep -qx -- "$2" "$work/$1.list"; }

for f in ./usr/games/hookpop ./usr/share/applications/org.hookpop.Hookpop.desktop \
         ./usr/share/metainfo/org.hookpop.Hookpop.metainfo.xml ./usr/share/icons/hicolor/256x256/apps/org.hookpop.Hookpop.png \
         ./usr/share/hookpop/assets/sprites.json ./usr/share/hookpop/assets/fonts.json ./usr/share/hookpop/scenes/scenes.json \
         ./usr/share/man/man6/hookpop.6.gz ./usr/share/doc/hookpop/copyright ./usr/share/doc/hookpop/changelog.gz; do
  check "game package holds $f" has game "$f"
done
check "the game is not in /usr/bin" bash -c "! grep -q '^./usr/bin/' '$work/game.list'"
check "no copy of the system's fonts" bash -c "! grep -qi '\.ttf$' '$work/game.list'"
check "section games" test "$(dpkg-deb -f "$game" Section)" = games
depends="$(dpkg-deb -f "$game" Depends)"
check "game depends on SDL" grep -q libsdl2-2.0-0 <<<"$depends"
check "game depends on the DejaVu fonts" grep -q fonts-dejavu-core <<<"$depends"
check "game does not depend on libpq5 ($depends)" bash -c "! grep -q libpq <<<'$depends'"
# libcurl is opened at run time, where the library scan cannot see it; the
# sound and image libraries the game no longer links are not asked for.
check "game depends on libcurl ($depends)" grep -q 'libcurl4 (>= 7.85.0) | libcurl3-gnutls (>= 7.85.0)' <<<"$depends"
for gone in libsdl2-mixer libsdl2-image libsimpleini; do
  check "game does not depend on $gone ($depends)" bash -c "! grep -q $gone <<<'$depends'"
done
check "game has an extended description" test "$(dpkg-deb -f "$game" Description | wc -l)" -gt 3

debs=("$game")
if [[ ";$packages;" == *";service;"* ]]; then
[ -n "$server" ] || { echo "FAIL: no tarvexd package"; ls "$work"; cat "$work/log"; exit 1; }
debs+=("$server")
dpkg-deb -c "$server" | awk '{print $6}' >"$work/server.list"
for f in ./usr/bin/tarvexd ./usr/bin/tarvex-cli ./usr/share/man/man1/tarvexd.1.gz ./usr/share/man/man1/tarvex-cli.1.gz \
         ./usr/lib/systemd/system/tarvexd.service ./usr/share/doc/tarvexd/copyright ./usr/share/doc/tarvexd/changelog.gz; do
  check "service package holds $f" has server "$f"
done
check "service depends on libpq5" grep -q libpq5 <<<"$(dpkg-deb -f "$server" Depends)"
check "service depends on libcurl (tarvex-cli opens it)" grep -q libcurl4 <<<"$(dpkg-deb -f "$server" Depends)"
dpkg-deb -x "$server" "$work/server"
unit="$work/server/usr/lib/systemd/system/tarvexd.service"
check "the unit runs tarvexd as its own user" grep -qx 'DynamicUser=yes' "$unit"
check "the unit keeps the database in its state folder" grep -q -- '--db /var/lib/tarvexd/tarvexd.db serve' "$unit"
# The unit's command line is one tarvexd takes.
exe=$(grep '^ExecStart=' "$unit" | sed 's/^ExecStart=//; s|^/usr/bin/tarvexd||')
check "the unit's options are tarvexd's" bash -c "'$work/server/usr/bin/tarvexd' $exe --help >/dev/null"
# A build configured with its browser build ships it, and the installed
# tarvexd finds it beside itself.
web_dir=$(sed -n 's/^HOOKPOP_WEB_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ -n "$web_dir" ] && [ -f "$web_dir/index.html" ]; then
  check "service package holds the browser build" has server ./usr/share/hookpop/web/index.html
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$work/server/usr/bin/tarvexd" --db "$work/serve.db" serve --listen "127.0.0.1:$port" >"$work/serve.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -sf -o "$work/play.html" "http://127.0.0.1:$port/play/" && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check "the installed tarvexd serves it at /play/" cmp -s "$work/play.html" "$web_dir/index.html"
fi
fi

if command -v lintian >/dev/null; then
  for deb in "${debs[@]}"; do
    lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" >"$work/lintian" 2>&1
    rc=$?
    check "lintian: no error or warning in $(basename "$deb")" test $rc -eq 0
    [ $rc -eq 0 ] || cat "$work/lintian"
  done
else
  echo "FAIL: lintian is not installed (packages-test.txt)"
  fails=$((fails + 1))
fi
[ $fails -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
