#!/usr/bin/env bash
# Portability and determinism of the codec. The program of tests/portability
# is built with g++ and clang at -O0 and -O2, for 32-bit x86, for AArch64 and
# for big-endian s390x (the last two run under qemu-user); every build must
# print the pinned packed-output digests of tests/portability/packed_digests.txt
# for the built-in inputs and the corpus. Each build's codec objects must also
# call nothing but memcpy, memmove and memset: the codec allocates nothing,
# prints nothing and does no input or output. About 2.5 minutes with the
# corpus, 1 minute without.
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

# build NAME NM RUNNER CXX FLAGS...: compiles the codec and the program, checks
# the objects' symbols, and compares the program's output with the pinned one
# for the built-in inputs and every corpus file. RUNNER runs the program:
# empty for native, qemu for another architecture.
build() {
  local name=$1 nm=$2 runner=$3 cxx=$4
  shift 4
  local dir=$work/$name
  mkdir -p "$dir"
  local objects=()
  for source in codec/*.cpp; do
    local object=$dir/$(basename "${source%.cpp}").o
    "$cxx" -std=c++20 "$@" -fno-exceptions -Wall -Wextra -Wpedantic -Wconversion -Wshadow \
           -Werror -Icodec -c "$source" -o "$object"
    objects+=("$object")
  done
  check_symbols "$nm" "$*" "${objects[@]}"
  "$cxx" -std=c++20 "$@" -Icodec -Itests tests/portability/*.cpp "${objects[@]}" \
         -o "$dir/packed_digests"
  if [[ $runner == native-or-* ]]; then
    # Exit status 2 is the program's usage message: the kernel runs it.
    local status=0
    "$dir/packed_digests" >/dev/null 2>&1 || status=$?
    if ((status == 2)); then runner=; else runner=${runner#native-or-}; fi
  fi
  local start=$SECONDS
  $runner "$dir/packed_digests" check "$pinned" edge >"$dir/edge.log" ||
    { cat "$dir/edge.log"; return 1; }
  if [[ -n $corpus ]]; then
    $runner "$dir/packed_digests" check "$pinned" corpus "$corpus" \
      >"$dir/corpus.log" || { cat "$dir/corpus.log"; return 1; }
  fi
  local corpus_note="all corpus files"
  [[ -n $corpus ]] || corpus_note="no corpus"
  echo "$name${runner:+ under $runner}: pinned digests match, built-in inputs and" \
       "$corpus_note; $(sed 's/.*(//; s/)$//' "$dir/edge.log" | tail -n1); $((SECONDS - start)) s"
}

# -O0 keeps the asserts; -O2 is built as the release build is.
build gcc-O0 nm "" g++ -O0
build gcc-O2 nm "" g++ -O2 -DNDEBUG
build clang-O0 nm "" clang++ -O0
build clang-O2 nm "" clang++ -O2 -DNDEBUG
# 32-bit x86, linked statically so that no 32-bit C library needs installing;
# qemu runs it where the kernel lacks 32-bit support.
build i686-gcc-O2 i686-linux-gnu-nm native-or-qemu-i386 i686-linux-gnu-g++ -O2 -DNDEBUG -static
build i686-clang-O2 i686-linux-gnu-nm native-or-qemu-i386 clang++ --target=i686-linux-gnu -O2 -DNDEBUG -static
# AArch64 (its CRC32-instruction path) and big-endian s390x, under emulation.
build aarch64-gcc-O2 aarch64-linux-gnu-nm qemu-aarch64 aarch64-linux-gnu-g++ -O2 -DNDEBUG -static
build s390x-gcc-O2 s390x-linux-gnu-nm qemu-s390x s390x-linux-gnu-g++ -O2 -DNDEBUG -static
