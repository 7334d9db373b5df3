#!/usr/bin/env bash
# Builds tarnel_bench and runs each of its benchmarks briefly on one corpus
# file (about 10 seconds in all), so that the program, its peers and its
# round-trip checks keep working. The timings of such a short run mean nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -x ../shared/corpus/unpack ]]; then
  echo "corpus not found beside the checkout: tarnel_bench smoke run skipped"
  exit 0
fi
cmake --preset bench
cmake --build --preset bench
build/bench/bench/tarnel_bench --benchmark_filter=/xml --benchmark_min_time=0.01 --benchmark_color=false
