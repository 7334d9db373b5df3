#!/usr/bin/env bash
# The command-line tests with qelvar run under valgrind memcheck: any memory
# error or definite leak fails the case. Uses the release build that the
# check workflow left behind. The corpus round trips, the cut and bit-flip
# sweeps (thousands of runs), the 4 GiB input and the 23-trailing-bytes case
# (two dozen multi-block runs) are left out for time; 95 to 125 s on the
# shared development machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset release --target qelvar_cli_memcheck_test
build/release/tests/cli/qelvar_cli_memcheck_test \
  --gtest_filter='-Corpus.*:FaultSweep.*:*/FaultSweepBit.*:FileFailures.TotalsPastFourGiBArePrintedInFull:PackedFile.UpTo23BytesAfterTheLastBlockAreIgnored'
