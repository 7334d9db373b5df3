#!/bin/sh
# Lists why tests skipped, from the log ctest writes during a run ($1): each
# reason once, with the number of tests it stopped, most frequent first.
# GoogleTest writes "FILE:LINE: Skipped" with the message on the next line;
# the test programs of our own print a line that ends in ": skipped".
log=$1
[ -f "$log" ] || exit 0
reasons=$(awk '
  / Skipped$/ { want = 1; next }
  want { want = 0; if ($0 != "") count[$0]++; next }
  /: skipped$/ { count[$0]++ }
  END { for (reason in count) printf "%d\t%s\n", count[reason], reason }
' "$log" | sort -rn)
[ -n "$reasons" ] || exit 0
echo "Why tests skipped:"
printf '%s\n' "$reasons" | awk -F '\t' '{ printf "  %d %s: %s\n", $1, $1 == 1 ? "test" : "tests", $2 }'
