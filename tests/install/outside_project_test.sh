#!/usr/bin/env bash
# The installed packer serving a project that lies outside this repository:
#   outside_project_test.sh <host build dir>
# Installs the host build into a scratch prefix and moves the prefix; writes a
# small CMake project (its own toolchain file, a module using
# <onefile/run_code.h>, a program linked to a DLL of the project, and a data
# file) that finds the package with find_package(Onefile); builds the module
# and the program with mingw-w64, then packs each with PATH holding no program
# at all, so that the packer can start none; runs the launchers under Wine
# from a scratch directory and checks their output and exit codes. The
# program's launcher carries the program's DLL without its being named.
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
                     COMPANY "Outside Co" PRODUCT "Greeter" VERSION 1.2.3.4 PROGRESS ON)
add_library(shout SHARED shout.cpp)
set_target_properties(shout PROPERTIES PREFIX "")
add_executable(greet greet.cpp)
target_link_libraries(greet PRIVATE shout)
target_link_options(shout PRIVATE -static)
target_link_options(greet PRIVATE -static)
onefile_add_launcher(NAME GreetProgram EXECUTABLE greet FILES data
                     ARGS "{PRODUCT}" "" ENV "GREET_HOME={TARGET_DIR}" PRODUCT Greet)
PROJECT
cat >"$project/shout.cpp" <<'LIBRARY'
__declspec(dllexport) const char* shout() {
    return "HELLO";
}
LIBRARY
cat >"$project/greet.cpp" <<'PROGRAM'
#include <windows.h>

#include <cstdio>
#include <string>

__declspec(dllimport) const char* shout();

// Prints the packed data file's text (it lies beside the program), what the
// DLL gives and the argument count; returns 50 + argc.
int main(int argc, char** argv) {
    (void)argv;
    char path[MAX_PATH];
    std::string data(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    data = data.substr(0, data.rfind('\\')) + "\\greeting.txt";
    char text[64] = {};
    if (FILE* file = std::fopen(data.c_str(), "rb")) {
        std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
    }
    std::printf("%s from a program with %d arguments, %s\n", text, argc, shout());
    std::fflush(stdout);
    return 50 + argc;
}
PROGRAM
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
cmake --build "$project/build" --target greeter greet >/dev/null

# The pack step with an empty PATH: make, sh and cmake are named by their
# paths in the generated build; the packer can find no other program.
empty=$scratch/empty-path
mkdir -p "$empty"
for launcher in Greeter GreetProgram; do
  env -i HOME="$scratch" PATH="$empty" TMPDIR="$scratch" "$(command -v cmake)" \
    --build "$project/build" --target ${launcher}_launcher >"$scratch/pack.log" 2>&1 \
    || { cat "$scratch/pack.log" >&2; fail "packing $launcher with an empty PATH failed"; }
  [ -f "$project/build/$launcher.exe" ] || fail "no $launcher.exe"
done

export WINEPREFIX=${WINEPREFIX:-$(cd "$host_build/../.." && pwd)/build/wine} WINEDEBUG=-all
mkdir -p "$scratch/run"
# run_launcher NAME EXPECTED_OUTPUT EXPECTED_STATUS ARGUMENTS...: runs
# NAME.exe from the scratch directory and checks its one line of output and
# its exit code; its listing is left in $listed.
run_launcher() {
  local exe=$project/build/$1.exe expected=$2 expected_status=$3 output status
  shift 3
  set +e
  output=$(cd "$scratch/run" && wine "$exe" "$@")
  status=$?
  set -e
  output=${output%$'\r'}
  [ "$output" = "$expected" ] || fail "$exe: output '$output'"
  [ "$status" -eq "$expected_status" ] || fail "$exe: exit code $status, not $expected_status"
  listed=$("$prefix/bin/onefile-pack" --list "$exe")
}
run_launcher Greeter "hello from a module with 3 arguments" 43 one two
grep -qx "company name: Outside Co" <<<"$listed" || fail "listing: $listed"
grep -qx "progress window: on" <<<"$listed" || fail "progress listing: $listed"
run_launcher GreetProgram "hello from a program with 6 arguments, HELLO" 56 one two three
grep -qx "program: greet.exe" <<<"$listed" || fail "program listing: $listed"
grep -qx "progress window: off" <<<"$listed" || fail "console program's progress listing: $listed"
grep -qx "argument: {PRODUCT}" <<<"$listed" || fail "arguments listing: $listed"
grep -qx "argument: " <<<"$listed" || fail "empty argument listing: $listed"
grep -qx "environment: GREET_HOME={TARGET_DIR}" <<<"$listed" || fail "environment listing: $listed"
grep -q "  shout.dll$" <<<"$listed" || fail "the program's DLL is not packed: $listed"
echo "outside_project_test: passed"
