#!/usr/bin/env bash
# The build that writes every output under a temporary name, for systems
# without Linux's O_TMPFILE, O_PATH or /proc (QELVAR_UNNAMED_FILES off): the
# tool and the command-line tests, which must pass there as they do in the
# default build. About 30 seconds with three build jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

mkdir -p build
work=build/ci-temporary-names
cmake -S . -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELVAR_WERROR=ON \
      -DQELVAR_UNNAMED_FILES=OFF >"$work.configure.log" || { cat "$work.configure.log"; exit 1; }
grep -F 'qelvar writes each output under a temporary name' "$work.configure.log"
cmake --build "$work" --target qelvar_cli_test qelvar_cli_fault_test >"$work.build.log" ||
  { cat "$work.build.log"; exit 1; }
"$work/tests/cli/qelvar_cli_test" --gtest_brief=1
"$work/tests/cli/qelvar_cli_fault_test" --gtest_brief=1
