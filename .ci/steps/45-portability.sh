#!/usr/bin/env bash
# Portability and determinism of the codec. The program of tests/portability
# is built by the project's own CMake files, with g++ and clang as Debug and
# Release builds, and with the toolchain files of cmake/toolchains for 32-bit
# x86, for AArch64 and for big-endian s390x (the last two run under
# qemu-user); every build must print the pinned packed-output digests of
# tests/portability/packed_digests.txt for the built-in inputs and the corpus.
# Each build's codec objects must also call nothing but memcpy, memmove and
# memset: the codec allocates nothing, prints nothing and does no input or
# output. In the x86-64 builds, static and shared, no weak or COMDAT function
# of those objects may use an instruction beyond the baseline: no path's
# target may reach code that the objects share (tools/check_path_objects.sh).
# About 50 seconds with the corpus and three build jobs
# (CMAKE_BUILD_PARALLEL_LEVEL).
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$PWD/build/ci-portability
pinned=tests/portability/packed_digests.txt
rm -rf "$work" && mkdir -p "$work"

# The corpus as the test suite unpacked it, or unpacked here; without it only
# the built-in inputs are checked.
corpus=$PWD/build/release/corpus
if [[ ! -f $corpus/xml && -x ../shared/corpus/unpack ]]; then
  corpus=$(../shared/corpus/unpack "$work/corpus")
fi
[[ -f $corpus/xml ]] || { echo "corpus not found: corpus digests not checked"; corpus=; }

# The codec's objects may leave undefined only symbols that another codec
# object defines, the three memory functions, and (32-bit x86 position-
# independent code) the symbol that names the global offset table. Builds
# without NDEBUG keep their asserts, and so may call the C library's assert
# failure handler; the shipped builds define NDEBUG. The compiler's own
# integer helpers (64-bit count-zeros or division on a 32-bit machine, from
# libgcc) keep no state and do no input or output; they are allowed but named.
check_symbols() {
  local nm=$1 flags=$2 allowed='memcpy|memmove|memset|_GLOBAL_OFFSET_TABLE_'
  shift 2
  [[ " $flags " == *" -DNDEBUG "* ]] || allowed+='|__assert_fail'
  local helpers='__(ctz|clz|popcount|ffs|parity|bswap|u?div|u?mod|ashl|ashr|lshr|mul)[sdt]i[234]'
  local defined undefined outside
  defined=$("$nm" --defined-only "$@" | awk 'NF == 3 {print $3}' | sort -u)
  undefined=$("$nm" --undefined-only "$@" | awk 'NF == 2 {print $2}' | sort -u)
  outside=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -vxE "$allowed" || true)
  local used_helpers
  used_helpers=$(grep -xE "$helpers" <<<"$outside" | paste -sd' ' || true)
  [[ -n $used_helpers ]] && echo "($flags: the codec uses the compiler's helpers $used_helpers)"
  outside=$(grep -vxE "$helpers" <<<"$outside" || true)
  if [[ -n $outside ]]; then
    echo "the codec's objects ($flags) call outside memcpy, memmove, memset:" >&2
    echo "$outside" >&2
    return 1
  fi
}

# build NAME NM RUNNER BUILD_TYPE [CMAKE_ARGS...]: configures the project as
# its presets do (the build type's flags, the warnings as errors), with a
# compiler or a toolchain file from cmake/toolchains, builds the program,
# checks the codec objects' symbols, and compares the program's output with
# the pinned one for the built-in inputs and every corpus file. RUNNER runs
# the program: empty for native, qemu for another architecture.
build() {
  local name=$1 nm=$2 runner=$3 type=$4
  shift 4
  local dir=$work/$name
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQELVAR_BUILD_TESTS=OFF \
        -DQELVAR_BUILD_DIGESTS=ON -DQELVAR_WERROR=ON "$@" >"$dir.configure.log" ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" --target packed_digests >"$dir.build.log" || { cat "$dir.build.log"; return 1; }
  local objects=("$dir"/codec/CMakeFiles/tarnel_objects.dir/*.o)
  local flags
  flags=$(sed -n 's/^CMAKE_CXX_FLAGS_'"${type^^}"':STRING=//p' "$dir/CMakeCache.txt")
  check_symbols "$nm" "$type $flags" "${objects[@]}"
  if [[ -z $runner ]]; then
    sh tools/check_path_objects.sh objdump readelf "${objects[@]}" >"$dir.paths.log" ||
      { cat "$dir.paths.log"; return 1; }
  fi
  local program=$dir/tests/portability/packed_digests
  if [[ $runner == native-or-* ]]; then
    # Exit status 2 is the program's usage message: the kernel runs it.
    local status=0
    "$program" >/dev/null 2>&1 || status=$?
    if ((status == 2)); then runner=; else runner=${runner#native-or-}; fi
  fi
  local start=$SECONDS
  $runner "$program" check "$pinned" edge >"$dir/edge.log" ||
    { cat "$dir/edge.log"; return 1; }
  if [[ -n $corpus ]]; then
    $runner "$program" check "$pinned" corpus "$corpus" \
      >"$dir/corpus.log" || { cat "$dir/corpus.log"; return 1; }
  fi
  local corpus_note="all corpus files"
  [[ -n $corpus ]] || corpus_note="no corpus"
  echo "$name ($type: $flags)${runner:+ under $runner}: pinned digests match, built-in inputs and" \
       "$corpus_note; $(sed 's/.*(//; s/)$//' "$dir/edge.log" | tail -n1); $((SECONDS - start)) s"
  [[ ! -f $dir.paths.log ]] || echo "  $(cat "$dir.paths.log")"
}

# Debug keeps the asserts; Release is built as the release build is.
toolchains=$PWD/cmake/toolchains
build gcc-debug nm "" Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build gcc-release nm "" Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
build clang-debug nm "" Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build clang-release nm "" Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# A shared library's objects are compiled as position-independent code, and a
# Debug build leaves the standard library's inline functions out of line.
build gcc-debug-shared nm "" Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DBUILD_SHARED_LIBS=ON
build clang-debug-shared nm "" Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DBUILD_SHARED_LIBS=ON
build gcc-relwithdebinfo-shared nm "" RelWithDebInfo -DCMAKE_C_COMPILER=gcc \
      -DCMAKE_CXX_COMPILER=g++ -DBUILD_SHARED_LIBS=ON
# 32-bit x86; qemu runs it where the kernel lacks 32-bit support.
build i686-gcc-release i686-linux-gnu-nm native-or-qemu-i386 Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchains/i686-linux-gnu-gcc.cmake"
build i686-clang-release i686-linux-gnu-nm native-or-qemu-i386 Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchains/i686-linux-gnu-clang.cmake"
# AArch64 (its CRC32-instruction path) and big-endian s390x, under emulation.
build aarch64-gcc-release aarch64-linux-gnu-nm qemu-aarch64 Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchains/aarch64-linux-gnu-gcc.cmake"
build s390x-gcc-release s390x-linux-gnu-nm qemu-s390x Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchains/s390x-linux-gnu-gcc.cmake"
