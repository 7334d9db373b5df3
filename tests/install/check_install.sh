#!/usr/bin/env bash
# Installs qelvar and Tarnel from two fresh builds, one with the static and
# one with the shared library, into one temporary prefix, as the README tells
# a user who wants both: the static build whole, then the shared build's
# library component, which leaves the static build's bin/qelvar, a program
# that needs no library to start. Checks the installed files, the license,
# the documents and the examples, and that find_package names the kind of
# library that is missing. Then builds the installed examples against the
# installed package alone, through find_package (tarnel::tarnel both ways,
# and the explicit tarnel::tarnel_static and tarnel::tarnel_shared) and
# through pkg-config, and runs them and the installed tool. The examples
# check that the library they run with is the version of the header they
# were compiled with; the packed-file example must write the installed
# tool's packed file and restore it. The Python package that the static
# build installs is imported from the prefix and must write the installed
# tool's packed file. The shared build runs the test suite too, and is also
# installed whole into a prefix of its own, whose qelvar runs with the shared
# library and shows that library's version in its banner.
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
shared_prefix=$work/shared-prefix
docdir=$prefix/share/doc/qelvar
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

# The library folder of an installed prefix: where GNUInstallDirs put tarnel.pc.
library_folder() {
  local pc_file
  pc_file=$(find "$1" -name tarnel.pc)
  [[ -n $pc_file ]] || fail "no tarnel.pc under $1"
  dirname "$(dirname "$pc_file")"
}

# The dynamic loader that program $1 asks for, or nothing for a static
# executable.
program_interpreter() {
  readelf -lW "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p'
}

# $2 shared: the program loads libtarnel.so from $3 (default: the library
# folder of the prefix), not a copy elsewhere; $2 static: it loads no
# libtarnel at all (a static executable loads nothing).
check_linkage() {
  local loaded expected=${3:-$libdir}
  if [[ -z $(program_interpreter "$1") ]]; then
    [[ $2 == static ]] || fail "$1 is a static executable, which loads no libtarnel"
    return
  fi
  loaded=$(ldd "$1" | awk '$1 ~ /^libtarnel/ {print $3}')
  if [[ $2 == static ]]; then
    [[ -z $loaded ]] || fail "$1 should hold the static library but loads $loaded"
  else
    [[ -n $loaded && $(realpath "$loaded") == $(realpath "$expected/libtarnel.so") ]] ||
      fail "$1 loads libtarnel from '$loaded', not from $expected"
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

# The license, the README, the documents, the plot the README shows and the
# examples, as they are in the source tree, under share/doc/qelvar.
check_documents() {
  local path file
  for path in "$source_dir"/LICENSE "$source_dir"/docs/*.md "$source_dir"/bench/speed_vs_size.svg; do
    file=${path#"$source_dir/"}
    cmp -s "$path" "$docdir/$file" || fail "share/doc/qelvar/$file is not the source's $file"
  done
  # The README, after the note for an installed copy.
  local readme_lines
  readme_lines=$(wc -l <"$source_dir/README.md")
  head -n 2 "$docdir/README.md" | grep -q "installed with qelvar" ||
    fail "share/doc/qelvar/README.md does not open with the note for an installed copy"
  tail -n "$readme_lines" "$docdir/README.md" | cmp -s - "$source_dir/README.md" ||
    fail "share/doc/qelvar/README.md does not end with the source's README.md"
  diff -r "$source_dir/examples" "$docdir/examples" >/dev/null ||
    fail "share/doc/qelvar/examples is not the source's examples/"
}

# find_package(tarnel COMPONENTS $2) where only the $3 library is installed
# in $1 fails, saying which kind is missing.
check_missing_component() {
  local project=$work/missing_$2 output
  mkdir -p "$project"
  cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(tarnel_missing_component LANGUAGES NONE)
find_package(tarnel CONFIG REQUIRED COMPONENTS $2)
CMAKE
  if output=$(cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$1" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF 2>&1); then
    fail "find_package(tarnel COMPONENTS $2) succeeded with only the $3 library in $1"
  fi
  # CMake wraps the message; its words are what counts.
  output=$(tr -s ' \n' '  ' <<<"$output")
  local expected="the $2 library was asked for, but only the $3 one is installed in $1"
  [[ $output == *"$expected"* ]] || fail "find_package(tarnel COMPONENTS $2) said: $output"
  echo " find_package(tarnel COMPONENTS $2) says: $expected ..."
}

# The banner's version line ends in column 79 with the version of the Tarnel
# library that runs, $2. Further arguments are the environment to run in.
check_banner() {
  local line
  line=$({ env "${@:3}" "$1" || true; } | sed -n 5p)
  [[ ${#line} == 79 && $line == *"qelvar $version, Tarnel $2" ]] ||
    fail "$1 ${*:3}: banner line '$line', not one of 79 columns naming Tarnel $2"
}

# The installed tool packs and restores a file and names the running
# library's version; none of the installed tools carries a RUNPATH (none was
# asked for). $2 is the library it loads: static (none) or shared, from $3.
check_tool() {
  local tool=$1
  [[ -x $tool ]] || fail "no $tool"
  if readelf -d "$tool" | grep -Eq 'RUNPATH|RPATH'; then
    fail "$tool carries $(readelf -d "$tool" | grep -E 'RUNPATH|RPATH')"
  fi
  head -c 200000 /dev/urandom >"$work/input"
  seq 1 40000 >>"$work/input"
  quietly "$tool" c "$work/input" "$work/input.tnl"
  quietly "$tool" d "$work/input.tnl" "$work/restored"
  cmp -s "$work/input" "$work/restored" || fail "$tool did not restore its input"
  check_linkage "$tool" "$2" "${3:-}"
  check_banner "$tool" "$version"
}

# The Python package that the static build installed: imported from the
# prefix alone by the interpreter it was built for, it packs the file that
# the installed qelvar writes and restores what qelvar restores.
check_python_package() {
  local build=$1 python package_dir
  python=$(sed -n 's/^QELVAR_PYTHON_EXECUTABLE:INTERNAL=//p' "$build/CMakeCache.txt")
  package_dir=$prefix/$(sed -n 's/^QELVAR_PYTHON_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")
  [[ -n $python ]] || fail "the static build made no Python package (no python3-dev?)"
  local found
  found=$(cd "$package_dir/tarnel" && ls | sort | tr '\n' ' ')
  [[ $found == "__init__.py _tarnel"*".so dask.py " ]] || fail "installed package: $found"
  head -c 150000 /dev/urandom >"$work/python_input"
  seq 1 30000 >>"$work/python_input"
  quietly "$prefix/bin/qelvar" c "$work/python_input" "$work/python_input.tnl"
  PYTHONPATH=$package_dir PYTHONNOUSERSITE=1 "$python" - "$package_dir" "$work" "$version" \
    <<'PYTHON' ||
import sys
import tarnel
package_dir, work, version = sys.argv[1:]
assert tarnel.__file__.startswith(package_dir), tarnel.__file__
original = open(work + "/python_input", "rb").read()
assert tarnel.decompress(open(work + "/python_input.tnl", "rb").read()) == original
with tarnel.open(work + "/python_written.tnl", "wb") as packed:
    packed.write(original)
assert tarnel.__version__ == tarnel.library_version == version, tarnel.__version__
PYTHON
    fail "the installed Python package failed (above)"
  cmp -s "$work/python_input.tnl" "$work/python_written.tnl" ||
    fail "the installed package's packed file is not the installed qelvar's"
  quietly "$prefix/bin/qelvar" d "$work/python_written.tnl" "$work/python_restored"
  cmp -s "$work/python_input" "$work/python_restored" || fail "qelvar did not restore it"
}

for kind in static shared; do
  echo "== $kind library"
  build=$work/$kind/build
  # The default build's tests run elsewhere in CI; the shared build runs them here.
  shared=OFF
  [[ $kind == shared ]] && shared=ON
  # Installed with --prefix into a place other than the configured one: the
  # CMake package finds the tree from where it lies, and tarnel.pc is written
  # for the prefix it is installed into.
  quietly cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=$shared -DQELVAR_BUILD_TESTS=$shared -DQELVAR_BUILD_PYTHON=ON \
    -DQELVAR_WERROR=ON
  quietly cmake --build "$build"
  if [[ $kind == static ]]; then
    quietly cmake --install "$build" --prefix "$prefix"
    echo " installed whole into $prefix"
    check_missing_component "$prefix" shared static
  else
    quietly ctest --test-dir "$build" --output-on-failure
    echo " the test suite passes against the shared library"
    quietly cmake --install "$build" --prefix "$prefix" --component library
    echo " its library component installed into $prefix"
    quietly cmake --install "$build" --prefix "$shared_prefix"
    echo " installed whole into $shared_prefix"
    check_missing_component "$shared_prefix" static shared
  fi
done

kind="static + shared"
libdir=$(library_folder "$prefix")
check_library_files
[[ -f $prefix/include/tarnel.h ]] || fail "no include/tarnel.h"
cmp -s "$source_dir/qelvar.1" "$prefix/share/man/man1/qelvar.1" || fail "no share/man/man1/qelvar.1"
check_documents
echo "== both libraries side by side in $prefix, with the license, documents and examples"
check_tool "$prefix/bin/qelvar" static
echo " bin/qelvar is the static build's: it packs and restores a file with no library to load"
# Where the toolchain links a static program, the build makes qelvar one.
if grep -q '^QELVAR_STATIC_EXECUTABLE:BOOL=ON$' "$work/static/build/CMakeCache.txt"; then
  interpreter=$(program_interpreter "$prefix/bin/qelvar")
  [[ -z $interpreter ]] || fail "bin/qelvar asks for the dynamic loader $interpreter"
  echo " and a static executable, which starts without the dynamic loader"
fi

kind=python
check_python_package "$work/static/build"
echo " the Python package imports from $prefix and round-trips a file with bin/qelvar"

kind="shared qelvar"
echo "== the shared build alone in $shared_prefix"
shared_libdir=$(library_folder "$shared_prefix")
# Without a RUNPATH, outside the system folders, the shared build's qelvar
# finds its library through LD_LIBRARY_PATH.
export LD_LIBRARY_PATH=$shared_libdir
check_tool "$shared_prefix/bin/qelvar" shared "$shared_libdir"
# A library that answers with another version shows in the banner: the
# version is asked of the library at run time, not taken from the header.
cat >"$work/other_version.c" <<'C'
const char* tarnel_version_string(void) { return "9.87.654"; }
C
quietly cc -shared -fPIC -o "$work/other_version.so" "$work/other_version.c"
check_banner "$shared_prefix/bin/qelvar" 9.87.654 LD_PRELOAD="$work/other_version.so"
unset LD_LIBRARY_PATH
echo " its bin/qelvar runs with the shared library, without a RUNPATH, through LD_LIBRARY_PATH;"
echo " its banner names the version of the library that runs"

kind=examples
echo "== the installed examples, built against $prefix"
# find_package sees the installed tree only: nothing of the build is on the
# path, and the examples are the copies under share/doc/qelvar.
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
    cmake_example "$docdir/examples/${example%/*}" "$example_build" -DBUILD_SHARED_LIBS=$shared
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
