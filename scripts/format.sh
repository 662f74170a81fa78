#!/usr/bin/env bash
# Formats every C++ source of the repository with .clang-format, using
# Debian's clang-format 14 (scripts/setup.sh installs it); the formatting
# depends on the version, so no other is used.
#
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   changes nothing; lists the files that differ and
#                               fails when there is one (make format-check)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "format: $formatter is missing (Debian package clang-format-14)" >&2; exit 1; }

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The tracked sources and the new ones not ignored, so that a file not yet
# added is checked too.
mapfile -t listed < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
files=()
for file in "${listed[@]}"; do
  [ -f "$file" ] && files+=("$file")
done
[ ${#files[@]} -gt 0 ] || exit 0

if ! $check; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
# One run over all files; each file that differs shows up in its warnings.
mapfile -t differing < <("$formatter" --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#differing[@]} -gt 0 ]; then
  echo "format-check: these files differ from .clang-format (make format rewrites them):" >&2
  printf '  %s\n' "${differing[@]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
