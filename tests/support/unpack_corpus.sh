#!/bin/sh
# Unpacks the zipped corpus from $1 into $2. A missing corpus, or a missing
# unzip, is no failure: the tests that need the corpus skip and say why.
set -eu
source_dir=$1
target_dir=$2
if [ ! -x "$source_dir/unpack" ]; then
  echo "corpus not found at $source_dir: corpus tests will skip"
  exit 0
fi
if ! command -v unzip >/dev/null; then
  echo "unzip is not installed: corpus tests will skip"
  exit 0
fi
"$source_dir/unpack" "$target_dir"
