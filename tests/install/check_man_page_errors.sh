#!/usr/bin/env bash
# The man page explains exactly the "ERR: " lines that the tool can print:
# each one that the console text holds, and no other.
console=$1
page=$2
printed=$(grep -o '"ERR: [^"]\{1,\}"' "$console" | tr -d '"' | sort -u)
explained=$(sed -n 's/^\.B \(ERR: .*\)$/\1/p' "$page" | sort -u)
if [[ -z $printed ]]; then
  echo "no \"ERR: \" lines found in $console"
  exit 1
fi
if [[ $printed != "$explained" ]]; then
  echo "the tool prints (<) and the man page explains (>) different error lines:"
  diff <(printf '%s\n' "$printed") <(printf '%s\n' "$explained")
  exit 1
fi
