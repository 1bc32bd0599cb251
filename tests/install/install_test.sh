#!/usr/bin/env bash
# Installs this build into an empty prefix, then uses that prefix alone as a host programmer
# would: builds the README's example in a project of its own, once through find_package(neld)
# and once through pkg-config, and runs it on the sample; runs the installed command; checks
# the SONAMEs, the versions and the manual page.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build="$(realpath "$1")" source="$(realpath "$2")" work="$(realpath -m "$3")"
prefix="$work/prefix"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# Nothing may go outside the prefix, nor point back into the build tree.
if grep -E '^-- (Installing|Up-to-date): ' "$work/install.log" | grep -vF -- ": $prefix/"; then
    fail "installed outside $prefix"
fi
libdir="$(dirname "$(find "$prefix" -name 'libneldhost.so' -print -quit)")"
[ -d "$libdir" ] || fail "no libneldhost.so under $prefix"
for f in "$prefix"/bin/neld "$libdir"/*.so.* "$libdir"/neld/*.so; do
    if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$f has a run path into the build tree"
    fi
done

version="$("$prefix/bin/neld" --version)"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$version" = "neld $(pkg-config --modversion neld)" ] ||
    fail "'$version' against pkg-config's $(pkg-config --modversion neld)"
for lib in neld neldhost neldpdf; do
    soname="$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
    [[ "$soname" == "lib$lib.so.0."* ]] || fail "lib$lib.so has the SONAME '$soname'"
done
[ -e "$(pkg-config --variable=filter neld)" ] || fail "pkg-config's filter is missing"

sample="$source/examples/sample.pdf"
for find in package pkg-config; do
    cmake -S "$source/tests/install/consumer" -B "$work/$find" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DNELD_FIND="$find" \
        -DNELD_EXAMPLE="$source/examples/first_image.cpp" >"$work/$find.log" ||
        { cat "$work/$find.log"; fail "configuring with $find"; }
    cmake --build "$work/$find" >>"$work/$find.log" ||
        { cat "$work/$find.log"; fail "building with $find"; }
    # pkg-config gives no run path: the loader is told where the libraries are. The CMake
    # package's targets give the program one.
    libs=""
    [ "$find" = pkg-config ] && libs="$libdir"
    out="$(LD_LIBRARY_PATH="$libs" "$work/$find/first_image" "$sample" 0)"
    [[ "$out" =~ ^[0-9]+\ x\ [0-9]+\ pixels ]] || fail "the $find consumer printed '$out'"
    echo "$find: $out"
done

"$prefix/bin/neld" extract "$sample" -o "$work/extracted" >/dev/null
[ -n "$(find "$work/extracted" -name '*.png')" ] || fail "the installed neld extracted nothing"

page="$(find "$prefix" -name neld.1 -print -quit)"
[ -n "$page" ] || fail "no neld.1 under $prefix"
warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man -l warns: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "man -l shows no page"
echo "installed, found, linked and run: $version"
