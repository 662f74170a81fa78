#!/usr/bin/env bash
# The installed packer serving a project that lies outside this repository:
#   outside_project_test.sh <host build dir>
# Installs the host build into a scratch prefix and moves the prefix; writes a
# small CMake project (its own toolchain file, a module using
# <onefile/run_code.h> and a data file) that finds the package with
# find_package(Onefile); builds the module with mingw-w64, then packs it with
# PATH holding no program at all, so that the packer can start none; runs the
# launcher under Wine from a scratch directory and checks its output and exit
# code.
set -euo pipefail

host_build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/onefile-outside.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "outside_project_test: $*" >&2; exit 1; }

cmake --install "$host_build" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
prefix=$scratch/moved
[ -x "$prefix/bin/onefile-pack" ] || fail "no packer in the prefix"
[ -f "$prefix/include/onefile/run_code.h" ] || fail "no header in the prefix"
# Nothing of the build tree is compiled into the packer.
if grep -qF "$(cd "$host_build/../.." && pwd)" "$prefix/bin/onefile-pack"; then
  fail "the installed packer names the source or build tree"
fi

project=$scratch/project
mkdir -p "$project/data"
cat >"$project/mingw.cmake" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
TOOLCHAIN
cat >"$project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(outside LANGUAGES CXX)
find_package(Onefile 0.1 REQUIRED)
add_library(greeter SHARED greeter.cpp)
set_target_properties(greeter PROPERTIES PREFIX "" OUTPUT_NAME greeter)
target_link_libraries(greeter PRIVATE Onefile::run_code)
target_link_options(greeter PRIVATE -static)
onefile_add_launcher(NAME Greeter MODULE greeter FILES data
                     COMPANY "Outside Co" PRODUCT "Greeter" VERSION 1.2.3.4)
PROJECT
cat >"$project/greeter.cpp" <<'MODULE'
#include <onefile/run_code.h>
#include <windows.h>

#include <cstdio>
#include <string>

// Prints the packed data file's text and the argument count; returns 40 + argc.
int run_code(int argc, wchar_t** argv, const wchar_t* module_path) {
    (void)argv;
    std::wstring data = module_path;
    data = data.substr(0, data.rfind(L'\\')) + L"\\greeting.txt";
    char text[64] = {};
    if (FILE* file = _wfopen(data.c_str(), L"rb")) {
        fread(text, 1, sizeof text - 1, file);
        fclose(file);
    }
    std::printf("%s from a module with %d arguments\n", text, argc);
    std::fflush(stdout);
    return 40 + argc;
}
MODULE
printf 'hello' >"$project/data/greeting.txt"

cmake -S "$project" -B "$project/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$project/mingw.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$project/build" --target greeter >/dev/null

# The pack step with an empty PATH: make, sh and cmake are named by their
# paths in the generated build; the packer can find no other program.
empty=$scratch/empty-path
mkdir -p "$empty"
env -i HOME="$scratch" PATH="$empty" TMPDIR="$scratch" "$(command -v cmake)" \
  --build "$project/build" --target Greeter_launcher >"$scratch/pack.log" 2>&1 \
  || { cat "$scratch/pack.log" >&2; fail "packing with an empty PATH failed"; }
exe=$project/build/Greeter.exe
[ -f "$exe" ] || fail "no Greeter.exe"

export WINEPREFIX=${WINEPREFIX:-$(cd "$host_build/../.." && pwd)/build/wine} WINEDEBUG=-all
mkdir -p "$scratch/run"
set +e
output=$(cd "$scratch/run" && wine "$exe" one two)
status=$?
set -e
output=${output%$'\r'}
[ "$output" = "hello from a module with 3 arguments" ] || fail "output '$output'"
[ "$status" -eq 43 ] || fail "exit code $status, not 43"
listed=$("$prefix/bin/onefile-pack" --list "$exe")
grep -qx "company name: Outside Co" <<<"$listed" || fail "listing: $listed"
echo "outside_project_test: passed"
