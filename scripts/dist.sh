#!/usr/bin/env bash
# The release files of `make dist`, from the built trees build/host and
# build/windows:
#   scripts/dist.sh [OUT]        (OUT: build/dist)
# writes in OUT, emptied first:
#   onefile-<version>-linux-x86_64.tar.gz, onefile-<version>-windows-x86_64.zip
#       the release archives (cpack; each with a .sha256)
#   onefile_pack-<version>-py3-none-manylinux_2_<N>_x86_64.whl
#   onefile_pack-<version>-py3-none-win_amd64.whl
#       a wheel per packer, built with the build front end and the setuptools
#       backend of the system's Python, offline (--no-isolation)
#   onefile-pack-<version>.tgz
#       the npm package (npm pack), with both packers
# The wheels and the npm package carry the packers of the archives, and the
# version is the project's. Nothing is uploaded. Without a Windows archive
# (a Windows build without onefile-pack.exe) only the Linux files are written.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/build/dist}")
host_build=$top/build/host
windows_build=$top/build/windows
templates=$top/packaging
# Debian's build front end and backend are installed for the system's
# Python; another python3 earlier on PATH (pyenv's, say) has neither.
python=/usr/bin/python3
fail() { echo "dist: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$host_build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $host_build/CMakeCache.txt (run make build)"

rm -rf "$out"
mkdir -p "$out"
cpack --config "$host_build/CPackConfig.cmake" -B "$out"
windows_zip=""
if [ -f "$windows_build/CPackConfig.cmake" ]; then
  cpack --config "$windows_build/CPackConfig.cmake" -B "$out"
  windows_zip=$out/onefile-$version-windows-x86_64.zip
else
  echo "dist: no Windows archive (the Windows build has no onefile-pack.exe)"
fi
rm -rf "$out/_CPack_Packages"

stage=$out/_stage
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/archives"
linux_archive=$out/onefile-$version-linux-x86_64.tar.gz
tar -xzf "$linux_archive" -C "$stage/archives"
linux_packer=$stage/archives/onefile-$version-linux-x86_64/bin/onefile-pack
[ -x "$linux_packer" ] || fail "no bin/onefile-pack in $linux_archive"
windows_packer=""
if [ -n "$windows_zip" ]; then
  (cd "$stage/archives" && cmake -E tar xf "$windows_zip")
  windows_packer=$stage/archives/onefile-$version-windows-x86_64/bin/onefile-pack.exe
  [ -f "$windows_packer" ] || fail "no bin/onefile-pack.exe in $windows_zip"
fi

# The manylinux tag that the Linux packer's glibc symbol versions allow: the
# newest version among them is the oldest glibc that runs it.
objdump -f "$linux_packer" | grep -q 'file format elf64-x86-64' || fail "$linux_packer is no x86-64 ELF"
glibc=$(objdump -T "$linux_packer" | grep -o 'GLIBC_2\.[0-9]*' | sort -u -V | tail -n 1)
[ -n "$glibc" ] || fail "no glibc symbol version in $linux_packer"
linux_tag=manylinux_2_${glibc#GLIBC_2.}_x86_64

# fill <template> <output> NAME=VALUE...: the template with each @NAME@
# replaced.
fill() {
  local template=$1 output=$2 expression=()
  shift 2
  for pair in "$@"; do expression+=(-e "s|@${pair%%=*}@|${pair#*=}|g"); done
  sed "${expression[@]}" "$template" >"$output"
}

# wheel <packer> <platform tag>: the wheel of one packer, in OUT.
wheel() {
  local packer=$1 tag=$2 project=$stage/wheel-$2
  mkdir -p "$project"
  mkdir -p "$project/onefile_pack"
  cp "$templates"/python/onefile_pack/*.py "$project/onefile_pack/"
  cp "$templates/README.md" "$project/"
  fill "$templates/python/pyproject.toml.in" "$project/pyproject.toml" VERSION="$version"
  fill "$templates/python/setup.cfg.in" "$project/setup.cfg" PLATFORM_TAG="$tag"
  cp -p "$packer" "$project/onefile_pack/"
  "$python" -m build --wheel --no-isolation --outdir "$out" "$project" >"$stage/wheel-$tag.log" 2>&1 ||
    { cat "$stage/wheel-$tag.log" >&2; fail "the $tag wheel did not build"; }
  echo "dist: wheel for $tag"
}
wheel "$linux_packer" "$linux_tag"
if [ -z "$windows_packer" ]; then
  echo "dist: no Windows wheel and no npm package (no onefile-pack.exe)"
  exit 0
fi
wheel "$windows_packer" win_amd64

# The npm package: the launcher script, and the packers below
# packers/<platform>-<arch> as Node.js names them.
package=$stage/npm
mkdir -p "$package/packers/linux-x64" "$package/packers/win32-x64"
cp -R "$templates/npm/bin" "$package/"
cp "$templates/README.md" "$package/"
fill "$templates/npm/package.json.in" "$package/package.json" VERSION="$version"
cp -p "$linux_packer" "$package/packers/linux-x64/"
cp -p "$windows_packer" "$package/packers/win32-x64/"
(cd "$package" && npm pack --pack-destination "$out" --loglevel=error >/dev/null) ||
  fail "npm pack failed"
echo "dist: npm package onefile-pack-$version.tgz"
