# Sourced by scripts/run-tests.sh and bench/run.sh: an X server of the run's
# own (Xvfb, on a display that no other X server uses) and a Wine prefix with
# the X11 graphics driver on it, for what must run on a real display (the
# progress window's tests and benchmark). The caller sets x11_prefix and
# calls stop_x_server when it ends.
#
#   start_x_server            starts Xvfb; false without Xvfb or when it fails
#   prepare_x11_prefix KEEPER the prefix's own persistent server and settings,
#                             and the desktop keeper when KEEPER names one
#   x11_wine COMMAND...       runs COMMAND in that prefix on that display
#   stop_x_server             stops the prefix's server and Xvfb

x_server_pid=
x_display=

start_x_server() {
  command -v Xvfb >/dev/null || return 1
  local number_file number
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>&1 &
  x_server_pid=$!
  for _ in $(seq 100); do
    [ "$(wc -l <"$number_file")" -eq 0 ] || break
    kill -0 "$x_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  number=$(head -n 1 "$number_file")
  rm -f "$number_file"
  if [ -z "$number" ]; then
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
    x_server_pid=
    return 1
  fi
  x_display=:$number
}

# Everything run in that prefix. Wine quirk: on a display, a wineboot that
# does not find Mono and Gecko may ask in a dialog whether to install them,
# and nobody would answer; with those two DLLs disabled it asks nothing. That
# holds for the wineboot that Wine starts by itself after an update of Wine
# too, which the first program there starts.
x11_wine() {
  WINEPREFIX="$x11_prefix" DISPLAY="$x_display" WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}

prepare_x11_prefix() { # [keeper]
  mkdir -p "$x11_prefix"
  # A server left by a run that was killed would keep its desktop on a display
  # that is gone: this prefix's server is the run's own.
  x11_wine wineserver -k >/dev/null 2>&1 || true
  x11_wine wineserver -w 2>/dev/null || true
  x11_wine wineserver -p 2>/dev/null || true
  if [ ! -f "$x11_prefix/system.reg" ]; then
    echo "x-server: creating the Wine prefix in $x11_prefix" >&2
    x11_wine wineboot -i >/dev/null 2>&1 || true
  fi
  # No crash dialog: a crash ends the program with its exception code, as on
  # Windows without a debugger.
  if ! grep -qs '^"ShowCrashDialog"=dword:00000000' "$x11_prefix/user.reg"; then
    x11_wine wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  fi
  # Wine quirk: Wine leaves the windows with a caption to the window manager,
  # and the X server has none: their frame and caption would not be drawn, and
  # hiding or destroying one would wait 2 s for the manager's answer. Without
  # a manager Wine draws and places them itself, as Windows does.
  if ! grep -qs '^"Managed"="N"' "$x11_prefix/user.reg"; then
    x11_wine wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  fi
  # The desktop keeper (tests/support/wine_desktop_keeper.cpp), as in the
  # first prefix.
  if [ -n "${1:-}" ] && [ -f "$1" ]; then
    (x11_wine wine "$1" </dev/null >/dev/null 2>&1 &)
    x11_wine wine "$1" --once </dev/null >/dev/null 2>&1 || true
  fi
}

stop_x_server() {
  [ -n "$x_server_pid" ] || return 0
  WINEPREFIX="$x11_prefix" wineserver -k >/dev/null 2>&1 || true
  kill "$x_server_pid" 2>/dev/null || true
  wait "$x_server_pid" 2>/dev/null || true
  x_server_pid=
}
