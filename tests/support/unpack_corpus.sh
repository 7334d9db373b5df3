#!/bin/sh
# Unpacks the zipped corpus from $1 into $2. A missing corpus is no failure:
# the tests that need it skip and say why.
set -eu
source_dir=$1
target_dir=$2
if [ ! -x "$source_dir/unpack" ]; then
  echo "corpus not found at $source_dir: corpus tests will skip"
  exit 0
fi
"$source_dir/unpack" "$target_dir"
