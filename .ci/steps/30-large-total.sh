#!/usr/bin/env bash
# Restores a packed file of more than 4 GiB of zeros to /dev/null and checks
# that the summary prints the 64-bit total in full. Runs on the release build
# that the check workflow left behind: about 45 s at the codec's current speed.
set -euo pipefail
cd "$(dirname "$0")/../.."
test -x build/release/tests/cli/qelvar_cli_test || cmake --build --preset release
build/release/tests/cli/qelvar_cli_test --gtest_also_run_disabled_tests \
  --gtest_filter='MendedFaults.DISABLED_TotalsPastFourGiBArePrintedInFull'
