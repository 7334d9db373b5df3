#!/bin/sh
# Makes the corpus from $1 available in $2. $1 is either the zipped corpus (it
# holds an `unpack` program and silesia/*.zip), which is unpacked, or a
# folder with the seven files already unpacked (such as one that silesia.zip
# was unzipped into), which are linked. A missing corpus, or a missing unzip,
# is no failure: the tests that need the corpus skip and say why.
set -eu
source_dir=$1
target_dir=$2
names="dickens mr nci ooffice osdb reymont xml"
if [ ! -x "$source_dir/unpack" ]; then
  for name in $names; do
    if [ ! -f "$source_dir/$name" ]; then
      echo "corpus not found at $source_dir: corpus tests will skip"
      exit 0
    fi
  done
  mkdir -p "$target_dir"
  for name in $names; do
    ln -sfn "$(cd "$source_dir" && pwd)/$name" "$target_dir/$name"
  done
  echo "corpus linked from $source_dir"
  exit 0
fi
if ! command -v unzip >/dev/null; then
  echo "unzip is not installed: corpus tests will skip"
  exit 0
fi
"$source_dir/unpack" "$target_dir"
