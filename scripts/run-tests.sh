#!/usr/bin/env bash
# Runs every test: the host tests, then the Windows tests under Wine with the
# build tree's private prefix. One persistent wineserver serves the whole run
# (a process start then costs milliseconds instead of seconds); it is stopped
# at the end, and only that prefix's server is touched.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_WINEPREFIX="${ONEFILE_WINEPREFIX:-$top/build/wine}"
export WINEPREFIX="$ONEFILE_WINEPREFIX" WINEDEBUG=-all

stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT

# The persistent server first, so that the prefix's creation uses it too; a
# server that already runs for this prefix is used as it is.
wineserver -p 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-tests: creating the Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
wine cmd /c exit >/dev/null 2>&1 || true

cd "$top"
status=0
ctest --preset host "$@" || status=1
ctest --preset windows "$@" || status=1
exit $status
