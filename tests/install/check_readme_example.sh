#!/usr/bin/env bash
# The README shows the packed-file example program whole: the code block
# after the line that names the file must be that file, byte for byte.
#
#   check_readme_example.sh README.md EXAMPLE
set -euo pipefail
readme=$1 example=$2
name=examples/${example#*/examples/}
shown=$(awk -v marker="<!-- $name:" '
  index($0, marker) == 1 { found = 1; next }
  found == 1 && /^```c$/ { found = 2; next }
  found == 2 && /^```$/ { exit }
  found == 2 { print }
' "$readme")
[[ -n $shown ]] || { echo "$readme shows no code block for $name"; exit 1; }
if ! diff <(printf '%s\n' "$shown") "$example"; then
  echo "the code block for $name in $readme differs from the file (diff above)"
  exit 1
fi
