#!/usr/bin/env bash
# The packed-file example against the tool: of the same input it writes the
# file `qelvar c` writes, restores that file, names the bytes after the last
# block that it ignored, and stops at a cut file with the status name.
#
#   check_pack_stream.sh PACK_STREAM QELVAR
set -euo pipefail
program=$1 qelvar=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $program: $*"
  exit 1
}

# Three blocks and a piece: random bytes, then text.
head -c 100000 /dev/urandom >"$work/input"
seq 1 20000 >>"$work/input"
"$qelvar" c "$work/input" "$work/input.tnl" >/dev/null

"$program" c <"$work/input" >"$work/stream.tnl" || fail "c exited with $?"
cmp -s "$work/stream.tnl" "$work/input.tnl" || fail "c did not write qelvar's file"
"$program" d <"$work/input.tnl" >"$work/restored" || fail "d exited with $?"
cmp -s "$work/restored" "$work/input" || fail "d did not restore the input"
"$program" c </dev/null | cmp -s - /dev/null || fail "c of nothing wrote something"

errors=$( (cat "$work/input.tnl" && printf 'tnl') | "$program" d 2>&1 >/dev/null) ||
  fail "d refused 3 bytes after the last block"
[[ $errors == "pack_stream: 3 bytes after the last block ignored" ]] ||
  fail "d said '$errors' of 3 trailing bytes"
status=0
errors=$(head -c 1000 "$work/input.tnl" | "$program" d 2>&1 >/dev/null) || status=$?
((status == 1)) || fail "d exited with $status on a cut file"
[[ $errors == "pack_stream: input ends inside a block" ]] || fail "d said '$errors' of a cut file"
echo "$(basename "$program") writes qelvar's file and restores it"
