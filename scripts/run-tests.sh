#!/usr/bin/env bash
# Runs every test: the host tests, then the Windows tests under Wine with the
# build tree's private prefix. One persistent wineserver serves the whole run
# (a process start then costs milliseconds instead of seconds); it is stopped
# at the end, and only that prefix's server is touched. The tests of visible
# windows (onefile_add_test's X_SERVER) run in a second prefix on an X server
# of the run's own (Xvfb), with a server of their own. To run ctest by hand,
# set up the prefixes, the servers and the desktops as below first.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_WINEPREFIX="${ONEFILE_WINEPREFIX:-$top/build/wine}"
export WINEPREFIX="$ONEFILE_WINEPREFIX" WINEDEBUG=-all

# A small volume for the tests of starts that fail on a full disk: a 64 MiB
# tmpfs, mounted where this user may (root); the tests skip without it.
small_volume=$top/build/small-volume
mounted_volume=0
x11_prefix="${ONEFILE_X11_WINEPREFIX:-$top/build/wine-x11}"
unset ONEFILE_X11_WINEPREFIX ONEFILE_X11_DISPLAY
# shellcheck source=x_server.sh
source "$top/scripts/x_server.sh"
stop_wineserver() {
  wineserver -k >/dev/null 2>&1 || true
  stop_x_server
  if [ $mounted_volume -eq 1 ]; then umount "$small_volume" 2>/dev/null || true; fi
}
trap stop_wineserver EXIT

# The persistent server first, so that the prefix's creation uses it too; a
# server that already runs for this prefix is used as it is.
wineserver -p 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run-tests: creating the Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
# Wine quirk: without a display Wine creates no window, so the launcher would
# run without its session end window; with the null graphics driver it
# creates windows without one, and `wineboot --end-session` ends the session
# for them (tests/support/session_end.h). Set once in the prefix, then the
# server is started afresh, so that the prefix's desktop starts with it.
if ! grep -qs '^"Graphics"="null"' "$WINEPREFIX/user.reg"; then
  echo "run-tests: the null graphics driver for the Wine prefix"
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  wineserver -p 2>/dev/null || true
fi
# Wine quirk: a program that crashes gets winedbg's crash dialog, which with
# the null graphics driver waits for a click that never comes; without it
# winedbg ends the process with its exception code, as Windows does for a
# program without a debugger (tests of crashing programs and modules).
if ! grep -qs '^"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg"; then
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
fi
wine cmd /c exit >/dev/null 2>&1 || true
# Wine quirk: the prefix's desktop process keeps the standard error of the
# program that started it, and every launcher has a window; the keeper starts
# it with nothing of ours open and holds it up for the run (see
# tests/support/wine_desktop_keeper.cpp).
keeper=$top/build/windows/tests/support/wine_desktop_keeper.exe
if [ -f "$keeper" ]; then
  (wine "$keeper" </dev/null >/dev/null 2>&1 &)
  wine "$keeper" --once </dev/null >/dev/null 2>&1 || true
fi

# The X server of the tests of visible windows and its prefix
# (scripts/x_server.sh).
if start_x_server; then
  prepare_x11_prefix "$keeper"
  export ONEFILE_X11_WINEPREFIX="$x11_prefix" ONEFILE_X11_DISPLAY="$x_display"
else
  echo "run-tests: no X server: the progress window tests skip"
fi

if [ "$(id -u)" -eq 0 ] && mkdir -p "$small_volume"; then
  if mountpoint -q "$small_volume" || { mount -t tmpfs -o size=64m onefile-small-volume "$small_volume" \
       && mounted_volume=1; }; then
    ONEFILE_SMALL_VOLUME=$(winepath -w "$small_volume" 2>/dev/null | tr -d '\r')
    export ONEFILE_SMALL_VOLUME
  fi
fi
[ -n "${ONEFILE_SMALL_VOLUME:-}" ] || echo "run-tests: no small volume: the full disk tests skip"

cd "$top"
status=0
ctest --preset host "$@" || status=1
# A Windows test runs once; only the lost process starts of Wine run again
# (cmake/wine-run, every Windows test's emulator, says which in the log).
ctest --preset windows "$@" || status=1
exit $status
