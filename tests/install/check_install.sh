#!/usr/bin/env bash
# Installs qelvar and Tarnel from two fresh builds, one with the static and
# one with the shared library, into one temporary prefix, as a user who wants
# both would. Then builds the examples against the installed package alone,
# through find_package (tarnel::tarnel both ways, and the explicit
# tarnel::tarnel_static and tarnel::tarnel_shared) and through pkg-config,
# and runs them and the installed tool. The examples check that the library
# they run with is the version of the header they were compiled with; the
# packed-file example must write the installed tool's packed file and
# restore it. The shared build runs the test suite too.
#
#   bash tests/install/check_install.sh
#
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set the parallelism of
# the builds and of the test run, as everywhere else in the project.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strict_flags="-Wall -Wextra -Wpedantic -Werror"
prefix=$work/prefix
kind=setup

version=$(sed -n 's/^project(qelvar VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "no version on the project() line"; exit 1; }

# Runs a command, showing its output only when it fails.
quietly() {
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if ((status != 0)); then
    printf '%s\n' "$output"
    fail "$* exited with $status"
  fi
}

fail() {
  echo "FAIL ($kind): $*"
  exit 1
}

# The example prints the version of the library it ran with; it fails by
# itself where that is not the version of the header it was compiled with.
run_example() {
  local output
  output=$("$1") || fail "$1 exited with $?"
  echo "  $output"
  [[ $output == "tarnel $version: "* ]] || fail "$1 printed no 'tarnel $version:'"
}

# $2 shared: the program loads the installed libtarnel.so, not a copy elsewhere;
# $2 static: it loads no libtarnel at all.
check_linkage() {
  local loaded
  loaded=$(ldd "$1" | awk '$1 ~ /^libtarnel/ {print $3}')
  if [[ $2 == static ]]; then
    [[ -z $loaded ]] || fail "$1 should hold the static library but loads $loaded"
  else
    [[ -n $loaded && $(realpath "$loaded") == $(realpath "$libdir/libtarnel.so") ]] ||
      fail "$1 loads libtarnel from '$loaded', not from $libdir"
  fi
}

# Every function of tarnel.h, exported under the version that added it, so
# that a program linked against an older 1.x keeps finding what it uses.
check_exports() {
  local exported expected
  exported=$(nm -D --defined-only --with-symbol-versions "$libdir/libtarnel.so" |
    awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
  expected=$(printf '%s@@TARNEL_1.0\n' tarnel_crc32 tarnel_depack tarnel_max_packed_size \
    tarnel_pack tarnel_version_number tarnel_version_string tarnel_workmem_size
  printf '%s@@TARNEL_1.1\n' tarnel_check_block_header tarnel_crc32_update tarnel_pack_block \
    tarnel_reader_finish tarnel_reader_init tarnel_reader_size tarnel_reader_update \
    tarnel_restore_block tarnel_status_name tarnel_writer_finish tarnel_writer_init \
    tarnel_writer_size tarnel_writer_update)
  expected=$(sort <<<"$expected" | tr '\n' ' ')
  [[ $exported == "$expected" ]] || fail "exported functions: $exported"
}

# The packed-file example against the installed tool (which, from a shared
# build, finds its library through LD_LIBRARY_PATH).
run_pack_stream() {
  local output
  output=$(LD_LIBRARY_PATH=$libdir bash "$source_dir/tests/install/check_pack_stream.sh" "$1" \
    "$prefix/bin/qelvar") || fail "$output"
  echo "  $output"
}

check_library_files() {
  local found major=${version%%.*}
  found=$(cd "$libdir" && find . -maxdepth 1 -name 'libtarnel*' -printf '%f\n' | sort | tr '\n' ' ')
  [[ $found == "libtarnel.a libtarnel.so libtarnel.so.$major libtarnel.so.$version " ]] ||
    fail "library files: $found"
  readelf -d "$libdir/libtarnel.so" | grep -q "Library soname: \[libtarnel.so.$major\]" ||
    fail "no soname libtarnel.so.$major"
  check_exports
  local others
  others=$(nm -D --defined-only "$libdir/libtarnel.so" | awk '$2 != "T" && $2 != "A"' || true)
  [[ -z $others ]] || fail "further exported symbols: $others"
  local targets
  targets=$(cd "$libdir/cmake/tarnel" && ls tarnel-*-targets.cmake | tr '\n' ' ')
  [[ $targets == "tarnel-shared-targets.cmake tarnel-static-targets.cmake " ]] ||
    fail "CMake target files: $targets"
}

# The installed tool packs and restores a file. A shared build's qelvar has no
# RUNPATH (none was asked for), so outside the system folders it finds the
# library through LD_LIBRARY_PATH.
check_tool() {
  local tool=$prefix/bin/qelvar
  [[ -x $tool ]] || fail "no bin/qelvar"
  if readelf -d "$tool" | grep -Eq 'RUNPATH|RPATH'; then
    fail "bin/qelvar carries $(readelf -d "$tool" | grep -E 'RUNPATH|RPATH')"
  fi
  head -c 200000 /dev/urandom >"$work/input"
  seq 1 40000 >>"$work/input"
  export LD_LIBRARY_PATH=$libdir
  quietly "$tool" c "$work/input" "$work/input.tnl"
  quietly "$tool" d "$work/input.tnl" "$work/restored"
  cmp -s "$work/input" "$work/restored" || fail "the installed qelvar did not restore its input"
  check_linkage "$tool" "$kind"
  unset LD_LIBRARY_PATH
  echo " bin/qelvar packs and restores a file, without a RUNPATH"
}

for kind in static shared; do
  echo "== $kind library, installed into $prefix"
  build=$work/$kind/build
  # The default build's tests run elsewhere in CI; the shared build runs them here.
  shared=OFF
  [[ $kind == shared ]] && shared=ON
  # Installed with --prefix into a place other than the configured one: the
  # CMake package finds the tree from where it lies, and tarnel.pc is written
  # for the prefix it is installed into.
  quietly cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=$shared -DQELVAR_BUILD_TESTS=$shared -DQELVAR_WERROR=ON
  quietly cmake --build "$build"
  if [[ $shared == ON ]]; then
    quietly ctest --test-dir "$build" --output-on-failure
    echo " the test suite passes against the shared library"
  fi
  quietly cmake --install "$build" --prefix "$prefix"
  pc_file=$(find "$prefix" -name tarnel.pc)
  [[ -n $pc_file ]] || fail "no tarnel.pc"
  libdir=$(dirname "$(dirname "$pc_file")")
  check_tool
done

kind="static + shared"
check_library_files
[[ -f $prefix/include/tarnel.h ]] || fail "no include/tarnel.h"
cmp -s "$source_dir/qelvar.1" "$prefix/share/man/man1/qelvar.1" || fail "no share/man/man1/qelvar.1"
echo "== both libraries side by side in $prefix"

# find_package sees the installed tree only: nothing of the build is on the path.
cmake_example() {
  quietly cmake -S "$1" -B "$2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS="$strict_flags" \
    -DCMAKE_CXX_FLAGS="$strict_flags" "${@:3}"
  quietly cmake --build "$2"
}
for linkage in static shared; do
  shared=OFF
  [[ $linkage == shared ]] && shared=ON
  echo " find_package, tarnel::tarnel with BUILD_SHARED_LIBS=$shared:"
  for example in c/pack_buffer cpp/pack_text; do
    example_build=$work/find_package_$linkage/${example%/*}
    cmake_example "$source_dir/examples/${example%/*}" "$example_build" -DBUILD_SHARED_LIBS=$shared
    run_example "$example_build/${example#*/}"
    check_linkage "$example_build/${example#*/}" $linkage
  done
  run_pack_stream "$work/find_package_$linkage/c/pack_stream"
  check_linkage "$work/find_package_$linkage/c/pack_stream" $linkage
done

# The explicit targets, both in one project, asked for as components.
explicit=$work/explicit
mkdir -p "$explicit"
cat >"$explicit/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(tarnel_explicit_targets LANGUAGES C)
find_package(tarnel $version EXACT CONFIG REQUIRED COMPONENTS static shared)
foreach(linkage static shared)
  add_executable(pack_buffer_\${linkage} "$source_dir/examples/c/pack_buffer.c")
  target_link_libraries(pack_buffer_\${linkage} PRIVATE tarnel::tarnel_\${linkage})
endforeach()
CMAKE
cmake_example "$explicit" "$explicit/build"
echo " find_package, tarnel::tarnel_static and tarnel::tarnel_shared:"
for linkage in static shared; do
  run_example "$explicit/build/pack_buffer_$linkage"
  check_linkage "$explicit/build/pack_buffer_$linkage" $linkage
done

export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
[[ $(pkg-config --modversion tarnel) == "$version" ]] || fail "pkg-config --modversion tarnel"
[[ $(pkg-config --variable=prefix tarnel) == "$prefix" ]] ||
  fail "tarnel.pc names the prefix $(pkg-config --variable=prefix tarnel), not $prefix"
read -r -a cflags <<<"$(pkg-config --cflags tarnel)"
read -r -a libs <<<"$(pkg-config --libs tarnel)"
[[ ${cflags[*]} == "-I$prefix/include" && ${libs[*]} == "-L$libdir -ltarnel" ]] ||
  fail "pkg-config flags: ${cflags[*]} ${libs[*]}"
echo " pkg-config (${cflags[*]} ${libs[*]}):"
for linkage in static shared; do
  # With both libraries in one folder the linker takes the shared one unless
  # told otherwise; a program linked to it outside the system folders needs
  # an rpath (or LD_LIBRARY_PATH) to start.
  if [[ $linkage == static ]]; then
    link=(-Wl,-Bstatic "${libs[@]}" -Wl,-Bdynamic)
  else
    link=("${libs[@]}" "-Wl,-rpath,$libdir")
  fi
  quietly cc -std=c99 $strict_flags -o "$work/pack_buffer_$linkage" \
    "$source_dir/examples/c/pack_buffer.c" "${cflags[@]}" "${link[@]}"
  quietly c++ -std=c++17 $strict_flags -o "$work/pack_text_$linkage" \
    "$source_dir/examples/cpp/pack_text.cpp" "${cflags[@]}" "${link[@]}"
  for program in "$work/pack_buffer_$linkage" "$work/pack_text_$linkage"; do
    run_example "$program"
    check_linkage "$program" $linkage
  done
  quietly cc -std=c99 $strict_flags -o "$work/pack_stream_$linkage" \
    "$source_dir/examples/c/pack_stream.c" "${cflags[@]}" "${link[@]}"
  run_pack_stream "$work/pack_stream_$linkage"
  check_linkage "$work/pack_stream_$linkage" $linkage
done
unset PKG_CONFIG_LIBDIR
echo "install check passed"
