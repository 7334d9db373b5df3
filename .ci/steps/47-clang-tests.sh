#!/usr/bin/env bash
# The whole project, tests, benchmark and Python module included, built by
# clang with the warnings as errors, and its test suite run. clang's
# -Wconversion also warns of sign changes, which g++'s does not, so a
# warning-free g++ build is not enough. About two minutes with three build jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."

mkdir -p build
work=build/ci-clang-tests
cmake -S . -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELVAR_WERROR=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$work.configure.log" ||
  { cat "$work.configure.log"; exit 1; }
cmake --build "$work" >"$work.build.log" || { cat "$work.build.log"; exit 1; }
ctest --test-dir "$work" --output-on-failure | tail -n 3
