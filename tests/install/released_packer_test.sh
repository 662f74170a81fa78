#!/usr/bin/env bash
# The packer as a release carries it:
#   released_packer_test.sh <host build dir> <built packer>
# Installs the host build into a scratch prefix, as `make install` and the
# release archive do, and checks that the installed packer is the built one,
# byte for byte (the Windows tests compare the built packer's launchers with
# onefile-pack.exe's), and that it needs no shared library but the C
# library: libzstd and the C++ runtime are linked in, so it runs and writes
# the same frames on any machine with a glibc.
set -euo pipefail

host_build=$1
built=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/onefile-released.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "released_packer_test: $*" >&2; exit 1; }

cmake --install "$host_build" --prefix "$scratch" >/dev/null
installed=$scratch/bin/onefile-pack
[ -x "$installed" ] || fail "no packer in the prefix"
cmp -s "$installed" "$built" || fail "the installed packer differs from $built"

needed=$(readelf -d "$installed" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' ')
[ -n "$needed" ] || fail "readelf shows no shared library at all"
for library in $needed; do
  case $library in
    libc.so.6 | ld-linux-x86-64.so.2) ;;
    *) fail "the packer needs more than the C library: $needed" ;;
  esac
done
"$installed" --version >/dev/null || fail "the installed packer does not run"
echo "released_packer_test: the installed packer is the built one and needs only: $needed"
