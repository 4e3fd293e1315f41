#!/usr/bin/env bash
# The README's partial builds configure: subsystems left out take their tests
# and benchmarks along.
set -u
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
n=0
for skip in "server;service" "server" "service"; do
  n=$((n + 1))
  if cmake -S "$src" -B "$work/$n" -G Ninja -DHOOKPOP_SKIP="$skip" >"$work/log" 2>&1; then
    echo "ok: configures with HOOKPOP_SKIP=$skip"
  else
    echo "FAIL: HOOKPOP_SKIP=$skip does not configure"
    grep -A4 "CMake Error" "$work/log" | head -20
    fails=$((fails + 1))
  fi
done
exit $fails
