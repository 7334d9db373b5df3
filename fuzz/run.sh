#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan, UBSan) and
# fuzzes each for a bounded time, starting from its committed seeds and from
# whatever earlier runs left in build/fuzz/corpus. Any crash, leak, timeout
# or sanitizer report ends the run with a failure and leaves the input that
# caused it in build/fuzz/findings/<target>/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]    default: 60 s, all targets
#   FUZZ_FORK=N fuzz/run.sh 3600                     N worker processes each
#
# The build and the seed replay take their parallelism from
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, as every build and
# test run of the project does; without them Ninja uses every core and the
# replay runs one test at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(depack round_trip container packed_reader)
fi

cmake --workflow --preset fuzz

# The container target writes three small files per input; in memory that
# runs four times faster than on disk.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

status=0
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/fuzz_$target
  if [[ ! -x $binary ]]; then
    echo "fuzz_$target was not built; skipped"
    continue
  fi
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")
  [[ -f fuzz/$target.options ]] && read -r -a extra <"fuzz/$target.options" && options+=("${extra[@]}")
  [[ -n ${FUZZ_FORK:-} ]] && options+=(-fork="$FUZZ_FORK")
  echo "== fuzz_$target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "${options[@]}" "$corpus" "fuzz/corpus/$target"; then
    echo "fuzz_$target FAILED; reproducer in $findings/"
    status=1
  fi
done
exit $status
