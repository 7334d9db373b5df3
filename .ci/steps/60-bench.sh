#!/usr/bin/env bash
# Builds tarnel_bench and runs each of its benchmarks briefly on one corpus
# file, then one round of compare_tools.py on that file and on a tree of 100
# small files against the peer tools, and one small round of python_bench.py
# (two files, 20 MB for dask on two workers; about 50 seconds in all), so that
# the programs and their checks keep working. The timings of such short runs
# mean nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -x ../shared/corpus/unpack ]]; then
  echo "corpus not found beside the checkout: benchmark smoke runs skipped"
  exit 0
fi
cmake --preset bench
cmake --build --preset bench
build/bench/bench/tarnel_bench --benchmark_filter=/xml --benchmark_min_time=0.01 --benchmark_color=false
# build/release/qelvar comes from the check workflow that CI runs first.
cmake --build --preset release --target qelvar tarnel_python
python3 bench/compare_tools.py --files xml --rounds 1 --small-files 100
# The interpreter the Python package was built for.
python=$(sed -n 's/^QELVAR_PYTHON_EXECUTABLE:INTERNAL=//p' build/release/CMakeCache.txt)
"${python:-python3}" bench/python_bench.py --files xml,dickens --rounds 1 --dask-bytes 2e7 \
  --dask-rounds 1 --workers 2 --blocksize "2 MiB"
