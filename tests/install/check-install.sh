#!/usr/bin/env bash
# Installs the build into a prefix in a temporary folder and uses it as a
# client would: the C example built through pkg-config and through the CMake
# package, against the shared and the static library, by C-only builds (the
# C compiler links, as in project(client C)) and by a C and C++ project, all
# writing the command line's bytes; the header alone as C99 and C++; the
# shared library's exports and soname.
#
#   check-install.sh BUILD_DIR SOURCE_DIR MAKE_SEQUENCE CMAKE
#
# Exits 77 (a skip) when a tool it needs is missing, unless told otherwise.  Writes nothing outside
# its temporary folder, except that cmake --install records what it installed
# in BUILD_DIR/install_manifest.txt; that file is put back as it was.
set -eu

build=$1 source=$2 make_sequence=$3 cmake=$4

# CI sets CORVANE_INSTALL_CHECK_REQUIRED=1: there a missing tool fails.
for tool in cc c++ pkg-config nm readelf; do
    if ! command -v "$tool" > /dev/null; then
        if [ "${CORVANE_INSTALL_CHECK_REQUIRED:-0}" = 1 ]; then
            echo "check-install: FAIL: $tool is missing" >&2
            exit 1
        fi
        echo "check-install: SKIP: $tool is missing"
        exit 77
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane_install_XXXXXX")
manifest=$build/install_manifest.txt
had_manifest=0
if [ -e "$manifest" ]; then
    cp -p "$manifest" "$tmp/manifest.saved"
    had_manifest=1
fi
cleanup() {
    if [ $had_manifest -eq 1 ]; then
        cp -p "$tmp/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "check-install: FAIL: $*" >&2
    exit 1
}

prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

# The library folder is lib, or lib/<multiarch> or lib64 where GNUInstallDirs
# says so: take it from where the pkg-config file landed.
pc=$(find "$prefix" -name corvane.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no corvane.pc under the prefix"
pcdir=$(dirname "$pc")
libdir=$(dirname "$pcdir")
[ -e "$prefix/include/corvane.h" ] || fail "no include/corvane.h under the prefix"
[ -x "$prefix/bin/corvane" ] || fail "no bin/corvane under the prefix"
# The man page, where the build made one (help2man).
if [ -f "$build/corvane.1" ]; then
    [ -f "$prefix/share/man/man1/corvane.1" ] || fail "no share/man/man1/corvane.1 under the prefix"
fi
[ -e "$libdir/libcorvane.a" ] || fail "no libcorvane.a in $libdir"
for link in libcorvane.so libcorvane.so.1; do
    [ -L "$libdir/$link" ] || fail "$libdir/$link is not a symbolic link"
done
so=$(readlink -f "$libdir/libcorvane.so")

# Exports: exactly the functions the header declares, nothing else.
nm -D --defined-only "$so" | awk '$(NF - 1) != "A" { print $NF }' | sed 's/@.*//' | sort -u > "$tmp/exported"
sed -n 's/^CORVANE_API [^(]*[ *]\(corvane_[a-z_0-9]*\)(.*/\1/p' "$prefix/include/corvane.h" | sort > "$tmp/declared"
[ -s "$tmp/declared" ] || fail "no CORVANE_API declarations found in corvane.h"
if ! diff "$tmp/declared" "$tmp/exported" > "$tmp/exports.diff"; then
    cat "$tmp/exports.diff" >&2
    fail "the shared library's exports differ from the header's functions (< declared, > exported)"
fi
soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libcorvane.so.1 ] || fail "soname is '$soname', not libcorvane.so.1"

# The header on its own: strict C99 and C++.
echo '#include <corvane.h>' > "$tmp/header.c"
cc -std=c99 -pedantic -Wall -Wextra -Werror -I "$prefix/include" -c "$tmp/header.c" -o "$tmp/header_c.o" ||
    fail "corvane.h does not compile alone as C99"
c++ -std=c++11 -pedantic -Wall -Wextra -Werror -I "$prefix/include" -x c++ -c "$tmp/header.c" -o "$tmp/header_cxx.o" ||
    fail "corvane.h does not compile alone as C++11"

# Input: a small sequence as raw frames; expected: the installed command
# line's output frames, headers stripped.
width=40 height=30 frames=8
mkdir "$tmp/seq" "$tmp/seq/out"
"$make_sequence" "$tmp/seq" $width $height $frames > /dev/null || fail "make_sequence"
"$prefix/bin/corvane" "$tmp/seq/cfa_%03d.pgm" 1 $frames "$tmp/seq/out/o_%03d.ppm" > "$tmp/tool.log" ||
    { cat "$tmp/tool.log"; fail "the installed command line"; }
: > "$tmp/in.raw"
: > "$tmp/expected.raw"
for n in $(seq -f %03g 1 $frames); do
    tail -c $((width * height)) "$tmp/seq/cfa_$n.pgm" >> "$tmp/in.raw"
    tail -c $((3 * width * height)) "$tmp/seq/out/o_$n.ppm" >> "$tmp/expected.raw"
done

# Runs an example binary and compares its bytes with the command line's.
check_example() {
    local binary=$1 what=$2
    shift 2
    env "$@" "$binary" $width $height < "$tmp/in.raw" > "$tmp/out.raw" 2> "$tmp/example.err" ||
        { cat "$tmp/example.err" >&2; fail "$what: the example failed"; }
    cmp -s "$tmp/out.raw" "$tmp/expected.raw" || fail "$what: the example's bytes differ from the command line's"
    [ ! -s "$tmp/example.err" ] || { cat "$tmp/example.err" >&2; fail "$what: the example wrote to standard error"; }
}

# pkg-config, as the README shows it.
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -Wall -Wextra -Werror "$source/tests/install/example.c" -o "$tmp/example" $(pkg-config --cflags --libs corvane) ||
    fail "the example does not build through pkg-config"
readelf -d "$tmp/example" | grep -q 'Shared library: \[libcorvane.so.1\]' ||
    fail "the pkg-config build does not link libcorvane.so.1"
check_example "$tmp/example" "pkg-config build" LD_LIBRARY_PATH="$libdir"

# The README's way for a prefix outside the loader's path: the run path.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$source/tests/install/example.c" -o "$tmp/example_rpath" \
    $(pkg-config --cflags --libs corvane) -Wl,-rpath,"$(pkg-config --variable=libdir corvane)" ||
    fail "the example does not build through pkg-config with the run path"
check_example "$tmp/example_rpath" "pkg-config build with -Wl,-rpath"

# The static library by the C compiler alone, the rest of the program
# dynamic: Libs.private must name the C++ runtime the archive needs.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$source/tests/install/example.c" -o "$tmp/example_archive" \
    $(pkg-config --static --cflags --libs corvane | sed 's/-lcorvane\b/-l:libcorvane.a/') 2> "$tmp/archive.log" ||
    { cat "$tmp/archive.log" >&2; fail "the example does not link libcorvane.a by cc through pkg-config --static"; }
if readelf -d "$tmp/example_archive" | grep -q 'libcorvane'; then
    fail "the pkg-config --static build links the shared library"
fi
check_example "$tmp/example_archive" "pkg-config --static build of libcorvane.a by cc"

# The refusal path: a frame below 3 x 3 gives the library's text and status 1.
status=0
LD_LIBRARY_PATH="$libdir" "$tmp/example" 2 2 < /dev/null > /dev/null 2> "$tmp/refused.err" || status=$?
[ $status -eq 1 ] && grep -q '^example: invalid argument' "$tmp/refused.err" ||
    fail "the example does not refuse a 2 x 2 frame with the library's text (status $status)"

# A program built against 1.0 and without symbol versions, as linked before
# the library had them: against a library that only names the functions.
if readelf --dyn-syms -W "$so" | grep -q 'corvane_open@CORVANE_1.0'; then
    mkdir "$tmp/v1_0"
    for f in corvane_options_init corvane_open corvane_push corvane_pull corvane_finish corvane_close \
        corvane_strerror; do
        echo "void $f(void) {}"
    done > "$tmp/v1_0/names.c"
    cc -shared -fPIC -Wl,-soname,libcorvane.so.1 "$tmp/v1_0/names.c" -o "$tmp/v1_0/libcorvane.so" ||
        fail "the library of names does not build"
    cc -std=c99 -Wall -Wextra -Werror -I "$prefix/include" "$source/tests/install/example_1_0.c" \
        -o "$tmp/v1_0/example_1_0" -L "$tmp/v1_0" -lcorvane || fail "the 1.0 example does not build"
    if readelf --dyn-syms -W "$tmp/v1_0/example_1_0" | grep -q 'corvane_open@'; then
        fail "the 1.0 example was linked with symbol versions"
    fi
    check_example "$tmp/v1_0/example_1_0" "1.0 program without symbol versions" LD_LIBRARY_PATH="$libdir"
else
    fail "the shared library has no CORVANE_1.0 corvane_open for programs built against 1.0"
fi

# The static library inside a client's own shared object (as a Python or
# plug-in module links it): it must carry no symbol versions of its own.
echo 'const char *wrapped_version(void) { return corvane_version(); }' |
    cat "$prefix/include/corvane.h" - > "$tmp/wrap.c"
cc -std=c99 -shared -fPIC "$tmp/wrap.c" -o "$tmp/libwrap.so" "$libdir/libcorvane.a" -lstdc++ -lm -lpthread \
    2> "$tmp/wrap.log" || { cat "$tmp/wrap.log" >&2; fail "libcorvane.a does not link into a shared object"; }

# pkg-config --static: Libs.private must name everything the archive needs.
# Only where the toolchain links static C++ programs at all.
if echo 'int main() { return 0; }' | c++ -static -x c++ - -o "$tmp/static_probe" 2> /dev/null; then
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -static "$source/tests/install/example.c" -o "$tmp/example_static" \
        $(pkg-config --static --cflags --libs corvane) 2> "$tmp/static.log" ||
        { cat "$tmp/static.log" >&2; fail "the example does not link statically through pkg-config --static"; }
    check_example "$tmp/example_static" "pkg-config --static build"
else
    echo "check-install: NOTE: this toolchain links no static C++ program; pkg-config --static not tried"
fi

# The CMake package, shared and static: a C-only project, whose programs
# the C compiler links (the static target must bring the C++ runtime), and a
# C and C++ one.
build_consumer() {
    local name=$1 languages=$2 dir="$tmp/$1"
    mkdir "$dir"
    cp "$source/tests/install/example.c" "$dir/"
    cat > "$dir/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.20)
project($name $languages)
find_package(corvane 1.0 REQUIRED)
message(STATUS "corvane_DIR \${corvane_DIR}")
add_executable(example_shared example.c)
target_link_libraries(example_shared PRIVATE corvane::corvane)
add_executable(example_static example.c)
target_link_libraries(example_static PRIVATE corvane::corvane_static)
EOF
    "$cmake" -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
        -DCMAKE_C_FLAGS="-std=c99 -Wall -Wextra -Werror" > "$dir.log" 2>&1 ||
        { cat "$dir.log"; fail "$name: the CMake project does not configure"; }
    grep -q "corvane_DIR $prefix/" "$dir.log" || { cat "$dir.log"; fail "$name: find_package took a corvane from outside the prefix"; }
    "$cmake" --build "$dir/build" > "$dir-build.log" 2>&1 ||
        { cat "$dir-build.log"; fail "$name: the CMake project does not build"; }
    # The build tree's run path finds the shared library without help.
    check_example "$dir/build/example_shared" "CMake project($languages), corvane::corvane"
    check_example "$dir/build/example_static" "CMake project($languages), corvane::corvane_static"
    if readelf -d "$dir/build/example_static" | grep -q 'libcorvane'; then
        fail "$name: corvane::corvane_static links the shared library"
    fi
}
build_consumer client_c C
build_consumer client_c_cxx "C CXX"

echo "check-install: installed tree, pkg-config and CMake clients, header, exports and soname all good"
