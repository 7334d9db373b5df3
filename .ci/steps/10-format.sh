#!/usr/bin/env bash
# Formatting: every tracked C and C++ file must be exactly what clang-format
# makes of it with the repository's .clang-format (Debian's clang-format 14;
# other versions may break some lines differently). Lists each file that
# differs, with the first lines of the change it needs; fix with
# `clang-format -i FILE`. A few seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
((${#files[@]})) || { echo "no C or C++ files found: not a git checkout?" >&2; exit 1; }

unformatted=()
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    unformatted+=("$file")
    clang-format --style=file "$file" | diff -u "$file" - | head -20 || true
  fi
done

if ((${#unformatted[@]})); then
  echo "not formatted with clang-format (${#unformatted[@]} of ${#files[@]} files):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} C and C++ files formatted as clang-format has them"
