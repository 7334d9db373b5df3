#!/usr/bin/env bash
# Every fuzz target for 50 s (about three minutes with the build); fails on
# any crash, leak, timeout or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz/run.sh "${FUZZ_SECONDS:-50}"
