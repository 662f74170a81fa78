#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need
# and builds the two cross-compiled dependencies (libzstd and GoogleTest for
# x86_64-w64-mingw32) below build/deps. Idempotent: a second run only checks.
#
#   scripts/setup.sh          everything: the product, the tests, the formatting check
#   scripts/setup.sh --demo   only what the packer and the example launcher need
#                             (no GoogleTest, no fuzzing, signing or resource tools)
set -euo pipefail

mode=all
case "${1:-}" in
  "") ;;
  --demo) mode=demo ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/build/deps"
# The packer, the launcher library and the example: host and cross compilers,
# libzstd (host, and its source for the cross build), CLI11, zlib (the default
# icon's PNG images), Wine to run it.
packages=(
  cmake make g++ pkg-config dpkg-dev
  g++-mingw-w64-x86-64-posix wine64 wine
  libzstd-dev libcli11-dev zlib1g-dev
)
if [ "$mode" = all ]; then
  # The tests: GoogleTest, the resource reader and signing tools, clang's
  # libFuzzer, the zstd tool, the formatter of `make format-check`, Python
  # with its YAML reader (the check of the Windows workflow), the X server of
  # the tests of visible windows with its window lister (xwininfo), the
  # benchmark's peer (nsis), and what `make dist` builds the wheels with (the
  # build front end and the setuptools backend of the system's Python) and
  # its tests install them into (venv).
  packages+=(
    zstd googletest icoutils
    osslsigncode openssl
    clang libclang-rt-14-dev clang-format-14
    python3 python3-yaml
    xvfb x11-utils
    nsis
    python3-build python3-setuptools python3-wheel python3-venv
  )
  # node and npm for the npm package: the machine's own where it has them
  # (a newer Node.js than Debian's), else Debian's.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

triple=x86_64-w64-mingw32
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"

# libzstd: the source of exactly the version that libzstd-dev has on the host,
# fetched through a private source list and apt state in build/deps/apt, built
# four times: for the triple without threads (the tests' compressor and
# decoder), as the decoder alone (the launcher stub and the program runner,
# which every launcher carries), with threads (the Windows packer), and for
# the host with them (the Linux packer, which links it statically). Both
# packers then compress with the same library source and write the same
# frames, whatever libzstd a machine has installed.
zstd_version=$(dpkg-query -W -f='${Version}' libzstd-dev)
zstd_stamp="$deps/zstd/.built-$zstd_version"
# The decoder's build, for the images that every launcher carries: no
# compressor, dictionary builder or deprecated API, no error strings (the
# launcher prints none); the single-symbol Huffman decoder and the sequence
# decoder without prefetching only (the one libzstd selects for windows up to
# 16 MiB), built once for every x86-64 processor instead of twice with a BMI2
# copy; each function in a section of its own and without unwind tables
# (nothing unwinds through libzstd), so that the images' --gc-sections drops
# what the launcher never calls (not each object: see cmake/windows.cmake).
# The hot loops keep -O2. Its stamp names the configuration, so that a tree
# built with another one builds it again.
zstd_decoder_cflags="-O2 -ffunction-sections -fno-asynchronous-unwind-tables -DZSTD_STRIP_ERROR_STRINGS \
-DHUF_FORCE_DECOMPRESS_X1 -DZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT -DDYNAMIC_BMI2=0"
zstd_decoder_options=(ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0)
zstd_decoder_config=$(echo "$zstd_decoder_cflags ${zstd_decoder_options[*]}" | md5sum | cut -c1-12)
zstd_decoder_stamp="$deps/zstd/.built-decoder-$zstd_decoder_config-$zstd_version"
zstd_mt_stamp="$deps/zstd/.built-mt-$zstd_version"
zstd_host_stamp="$deps/zstd/.built-host-mt-$zstd_version"
src="$deps/zstd/src"
fetch_zstd_source() {
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/zstd"
  cp "$top/deps/debian-sources.list" "$apt_dir/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=1"
  )
  apt-get "${apt_opts[@]}" -qq update
  rm -rf "$src" && mkdir -p "$src"
  # The exact Debian revision first; when the mirror lacks it (security
  # uploads often have no source there), another revision of the same
  # upstream release.
  upstream=${zstd_version%%-*}
  candidates=$(apt-cache "${apt_opts[@]}" showsrc libzstd | sed -n 's/^Version: //p' \
    | grep -F "$upstream-" | grep -vxF "$zstd_version" | sort -r -V || true)
  fetched=""
  for v in "$zstd_version" $candidates; do
    if (cd "$src" && apt-get "${apt_opts[@]}" -qq source --download-only "libzstd=$v" >/dev/null 2>&1); then
      fetched=$v; break
    fi
    rm -f "$src"/*
  done
  [ -n "$fetched" ] || { echo "setup: no source of libzstd $upstream could be fetched" >&2; exit 1; }
  (cd "$src" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
  echo "setup: libzstd source $fetched (host has $zstd_version)"
}
# build_zstd <lib dir> <make target> [host | decoder]: libzstd.a for the
# triple, or for the host (the target libzstd.a-nomt without threads,
# libzstd.a-mt with them); the decoder's configuration for the triple.
build_zstd() {
  local zcc=$cc zar=$triple-ar cflags="-O2" options=()
  [ "${3:-}" != host ] || { zcc=gcc; zar=ar; }
  [ "${3:-}" != decoder ] || { cflags=$zstd_decoder_cflags; options=("${zstd_decoder_options[@]}"); }
  rm -f "$src/tree/lib/libzstd.a"
  make -s -C "$src/tree/lib" -j"$(nproc)" "$2" >>"$deps/zstd/build.log" \
    CC="$zcc" AR="$zar" CFLAGS="$cflags" ZSTD_LEGACY_SUPPORT=0 "${options[@]}" 2>&1
  local into=$1
  mkdir -p "$into"
  cp "$src/tree/lib/libzstd.a" "$into/"
}
if [ ! -f "$zstd_stamp" ] || [ ! -f "$zstd_decoder_stamp" ] || [ ! -f "$zstd_mt_stamp" ] ||
  [ ! -f "$zstd_host_stamp" ]; then
  [ -f "$src/tree/lib/Makefile" ] || fetch_zstd_source
fi
if [ ! -f "$zstd_stamp" ]; then
  mkdir -p "$deps/zstd/include"
  cp "$src/tree/lib/zstd.h" "$src/tree/lib/zstd_errors.h" "$src/tree/lib/zdict.h" "$deps/zstd/include/"
  build_zstd "$deps/zstd/lib" libzstd.a-nomt
  touch "$zstd_stamp"
  echo "setup: libzstd built for $triple"
fi
if [ ! -f "$zstd_decoder_stamp" ]; then
  rm -f "$deps/zstd"/.built-decoder-*
  build_zstd "$deps/zstd/lib-decoder" libzstd.a-nomt decoder
  touch "$zstd_decoder_stamp"
  echo "setup: libzstd's decoder built for $triple"
fi
if [ ! -f "$zstd_mt_stamp" ]; then
  build_zstd "$deps/zstd/lib-mt" libzstd.a-mt
  touch "$zstd_mt_stamp"
  echo "setup: libzstd with workers built for $triple"
fi
if [ ! -f "$zstd_host_stamp" ]; then
  build_zstd "$deps/zstd/host-mt" libzstd.a-mt host
  touch "$zstd_host_stamp"
  echo "setup: libzstd with workers built for the host"
fi

[ "$mode" = all ] || exit 0

# GoogleTest from Debian's sources in /usr/src/googletest.
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gtest_stamp="$deps/googletest/.built-$gtest_version"
if [ ! -f "$gtest_stamp" ]; then
  rm -rf "$deps/googletest"
  cmake -S /usr/src/googletest -B "$deps/googletest/build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -Dgtest_disable_pthreads=OFF \
    -DCMAKE_INSTALL_PREFIX="$deps/googletest" >/dev/null
  cmake --build "$deps/googletest/build" -j"$(nproc)" >/dev/null
  cmake --install "$deps/googletest/build" >/dev/null
  touch "$gtest_stamp"
  echo "setup: GoogleTest $gtest_version built for $triple"
fi
