#!/usr/bin/env bash
# The CRC-32 paths cross-built for AArch64 and run under qemu-user, so that the
# CRC32-instruction path, which an x86 machine cannot run, is checked against
# the reference like the others. GoogleTest is built from Debian's sources for
# the target first; builds take their parallelism from CMAKE_BUILD_PARALLEL_LEVEL.
# About a minute on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$PWD/build/ci-aarch64
cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release
       -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/aarch64-linux-gnu-gcc.cmake")

cmake -S /usr/src/googletest -B "$build/gtest" "${cross[@]}" \
      -DCMAKE_INSTALL_PREFIX="$build/gtest-install" >/dev/null
cmake --build "$build/gtest" >/dev/null
cmake --install "$build/gtest" >/dev/null

cmake -S . -B "$build/qelvar" "${cross[@]}" -DQELVAR_WERROR=ON \
      -DGTest_DIR="$build/gtest-install/lib/cmake/GTest" >/dev/null
cmake --build "$build/qelvar" --target crc32_paths_test

# The instruction path must run here, not skip: qemu's default processor has
# the CRC32 instructions.
out=$(qemu-aarch64 "$build/qelvar/tests/codec/crc32_paths_test" \
      --gtest_filter='*NibbleTable:*AArch64CRC32' 2>&1) || { echo "$out"; exit 1; }
echo "$out" | tail -3
if grep -q 'SKIPPED \]' <<<"$out"; then
  echo "the AArch64 CRC-32 path was skipped under qemu" >&2
  exit 1
fi
