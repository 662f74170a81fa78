#!/usr/bin/env bash
# Packs examples/hello into one launcher exe (the build did that) and runs it
# under Wine with a few arguments, showing what the launcher did.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ONEFILE_WINEPREFIX:-$top/build/wine}" WINEDEBUG=-all
exe="$top/build/windows/examples/hello/hello.exe"
[ -f "$exe" ] || { echo "demo: $exe is missing; run make build-demo" >&2; exit 1; }

echo "== packed launcher: ${exe#"$top"/} ($(stat -c %s "$exe") bytes)"
echo "== running: hello.exe \"two words\" x café"
set +e
output=$(wine "$exe" "two words" x café)
status=$?
set -e
printf '%s\n' "$output"
echo "== exit code: $status (the application returns its argument count)"

module=$(printf '%s\n' "$output" | sed -n 's/^module: //p' | tr -d '\r')
if [ -n "$module" ]; then
  directory=$(winepath -u "${module%\\*}" 2>/dev/null)
  if [ -e "$directory" ]; then
    echo "== target directory still there: $directory"
  else
    echo "== target directory ${module%\\*} is gone"
  fi
fi
