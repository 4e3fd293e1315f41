#!/usr/bin/env bash
# tarvex-cli's exit codes: 2 for a bad command line, 1 when a command line
# was refused ("error: ..."), 0 when every line ran.
set -u
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fails=0
expect() { # exit code, description, stdin, args...
  local code="$1" what="$2" input="$3"; shift 3
  printf '%b' "$input" | "$cli" --offline "$@" >"$work/out" 2>&1
  local rc=$?
  if [ $rc -eq "$code" ]; then echo "ok: $what"; else
    echo "FAIL: $what (exit $rc, want $code)"; cat "$work/out"; fails=$((fails + 1)); fi
}
set -- --data-dir "$work/data"
expect 0 "every line runs" 'frames 2\nTarvex_Status\n' "$@"
expect 0 "quit ends it" 'frames 1\nquit\nTarvex_Nope\n' "$@"
expect 0 "help" '' --help "$@"
expect 2 "unknown switch" '' --bogus "$@"
expect 2 "switch without its value" '' "$@" --seed
expect 1 "unknown routine" 'Tarvex_Nope\nframes 1\n' "$@"
expect 1 "wrong number of arguments" 'Tarvex_Status 1 2 3\n' "$@"
expect 1 "frames without a number" 'frames many\n' "$@"
expect 1 "refused line before quit" 'Tarvex_Nope\nquit\n' "$@"
touch "$work/file"
expect 1 "data folder that is a file" 'frames 1\n' --data-dir "$work/file"
[ $fails -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
