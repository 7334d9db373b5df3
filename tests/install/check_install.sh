#!/usr/bin/env bash
# Installs qelvar and Tarnel from a fresh build into a temporary prefix, once
# with the static and once with the shared library, then builds the examples
# against the installed package alone, through find_package and through
# pkg-config, and runs them and the installed tool. The shared build runs the
# test suite too.
#
#   bash tests/install/check_install.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
strict_flags="-Wall -Wextra -Wpedantic -Werror"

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

# The example prints the version it was compiled with: that of the installed header.
run_example() {
  local output
  output=$("$1") || fail "$1 exited with $?"
  echo "  $output"
  [[ $output == "tarnel $version: "* ]] || fail "$1 printed no 'tarnel $version:'"
}

# In a shared build the example must use the installed library, not a copy elsewhere.
check_uses_installed_library() {
  [[ $kind == shared ]] || return 0
  local loaded
  loaded=$(ldd "$1" | awk '$1 ~ /^libtarnel/ {print $3}')
  [[ -n $loaded && $(realpath "$loaded") == $(realpath "$libdir/libtarnel.so") ]] ||
    fail "$1 loads libtarnel from '$loaded', not from $libdir"
}

check_library_files() {
  local found
  found=$(cd "$libdir" && find . -maxdepth 1 -name 'libtarnel*' -printf '%f\n' | sort | tr '\n' ' ')
  if [[ $kind == static ]]; then
    [[ $found == "libtarnel.a " ]] || fail "library files: $found"
    return 0
  fi
  local major=${version%%.*}
  [[ $found == "libtarnel.so libtarnel.so.$major libtarnel.so.$version " ]] ||
    fail "library files: $found"
  readelf -d "$libdir/libtarnel.so" | grep -q "Library soname: \[libtarnel.so.$major\]" ||
    fail "no soname libtarnel.so.$major"
  local exported
  exported=$(nm -D --defined-only "$libdir/libtarnel.so" | awk '$2 == "T" {print $3}' | sort |
    tr '\n' ' ')
  [[ $exported == "tarnel_crc32 tarnel_depack tarnel_max_packed_size tarnel_pack tarnel_workmem_size " ]] ||
    fail "exported functions: $exported"
  local others
  others=$(nm -D --defined-only "$libdir/libtarnel.so" | awk '$2 != "T" && $2 != "A"' || true)
  [[ -z $others ]] || fail "further exported symbols: $others"
}

check_tool() {
  [[ -x $prefix/bin/qelvar ]] || fail "no bin/qelvar"
  head -c 200000 /dev/urandom >"$work/input"
  seq 1 40000 >>"$work/input"
  quietly "$prefix/bin/qelvar" c "$work/input" "$work/input.tnl"
  quietly "$prefix/bin/qelvar" d "$work/input.tnl" "$work/restored"
  cmp -s "$work/input" "$work/restored" || fail "the installed qelvar did not restore its input"
  check_uses_installed_library "$prefix/bin/qelvar"
  echo " bin/qelvar packs and restores a file"
}

for kind in static shared; do
  echo "== $kind library"
  build=$work/$kind/build
  prefix=$work/$kind/prefix
  # The default build's tests run elsewhere in CI; the shared build runs them here.
  shared=OFF
  [[ $kind == shared ]] && shared=ON
  # Installed with --prefix into a place other than the configured one: the
  # package files must find the tree from where they lie.
  quietly cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=$shared -DQELVAR_BUILD_TESTS=$shared -DQELVAR_WERROR=ON
  quietly cmake --build "$build" -j "$jobs"
  if [[ $shared == ON ]]; then
    quietly ctest --test-dir "$build" -j "$(($jobs < 4 ? $jobs : 4))" --output-on-failure
    echo " the test suite passes against the shared library"
  fi
  quietly cmake --install "$build" --prefix "$prefix"

  pc_file=$(find "$prefix" -name tarnel.pc)
  [[ -n $pc_file ]] || fail "no tarnel.pc"
  libdir=$(dirname "$(dirname "$pc_file")")
  check_library_files
  [[ -f $prefix/include/tarnel.h ]] || fail "no include/tarnel.h"
  cmp -s "$source_dir/qelvar.1" "$prefix/share/man/man1/qelvar.1" || fail "no share/man/man1/qelvar.1"
  check_tool

  # find_package sees the installed tree only: nothing of the build is on the path.
  for example in c:C cpp:CXX; do
    example_build=$work/$kind/example_${example%:*}
    quietly cmake -S "$source_dir/examples/${example%:*}" -B "$example_build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_${example#*:}_FLAGS="$strict_flags"
    quietly cmake --build "$example_build"
  done
  echo " find_package:"
  for program in "$work/$kind/example_c/pack_buffer" "$work/$kind/example_cpp/pack_text"; do
    run_example "$program"
    check_uses_installed_library "$program"
  done

  export PKG_CONFIG_LIBDIR=$(dirname "$pc_file")
  [[ $(pkg-config --modversion tarnel) == "$version" ]] || fail "pkg-config --modversion tarnel"
  read -r -a pc_flags <<<"$(pkg-config --cflags --libs tarnel)"
  rpath=-Wl,-rpath,$(pkg-config --variable=libdir tarnel)
  echo " pkg-config (${pc_flags[*]}):"
  quietly cc -std=c99 $strict_flags -o "$work/$kind/pack_buffer" "$source_dir/examples/c/pack_buffer.c" \
    "${pc_flags[@]}" "$rpath"
  quietly c++ -std=c++17 $strict_flags -o "$work/$kind/pack_text" "$source_dir/examples/cpp/pack_text.cpp" \
    "${pc_flags[@]}" "$rpath"
  for program in "$work/$kind/pack_buffer" "$work/$kind/pack_text"; do
    run_example "$program"
    check_uses_installed_library "$program"
  done
  unset PKG_CONFIG_LIBDIR
done
echo "install check passed"
