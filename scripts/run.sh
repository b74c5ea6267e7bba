#!/usr/bin/env bash
# `make run`: the built setup32.exe under Wine, installing into a Wine prefix
# of its own under the build directory, never into the user's home or /.
#
#   with DISPLAY set   the installer opens on that display for you to use;
#                      the prefix build/wine/run/prefix is kept between runs
#                      (C:\tovi is build/wine/run/prefix/drive_c/tovi), so a
#                      second run shows a reinstallation; remove that folder
#                      to start afresh.
#   without DISPLAY    a fresh copy of that prefix on a private X server; the
#                      end-to-end driver goes through a complete installation
#                      with the default options and the files installed, the
#                      program group and a screenshot of each mode are listed.
#
# Settings: BUILD (default build/), TOVI_RUN_INSTALLER (default
# $BUILD/setup32.exe, e.g. $BUILD/setup32-large.exe).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
user_display=${DISPLAY:-}
user_xauthority=${XAUTHORITY:-${HOME:+$HOME/.Xauthority}}
# shellcheck source=e2e-lib.sh
source "$here/e2e-lib.sh"

wine_env_init "${BUILD:-$here/../build}"
installer=${TOVI_RUN_INSTALLER:-$TOVI_BUILD/setup32.exe}
driver=$TOVI_BUILD/cross/tests/e2e/tovidrive.exe
run_dir=$TOVI_WINE_ROOT/run
[ -f "$installer" ] || wine_die "no installer at $installer (make all first)"

say() { printf 'run: %s\n' "$*"; }

# Names and sizes of what the installer left on drive C.
report() {
  local c=$WINEPREFIX/drive_c dest group
  dest=$c/tovi
  if [ -d "$dest" ]; then
    say "installed in C:\\tovi = $dest:"
    (cd "$dest" && find . -mindepth 1 -printf '%P\t%s bytes\n' | sort | sed 's/^/      /')
  else
    say "nothing installed in C:\\tovi ($dest)"
  fi
  group=$(find "$c/users" -path '*/Start Menu/Programs/Tovi' -type d 2>/dev/null | head -1)
  if [ -n "$group" ]; then
    say "program group Tovi = $group:"
    (cd "$group" && ls -1 | sed 's/^/      /')
  fi
}

stage_installer() {
  cp "$installer" "$WINEPREFIX/drive_c/setup32.exe" || wine_die "cannot copy the installer into drive C"
}

run_on_display() {
  if [ ! -d "$run_dir/prefix/drive_c" ]; then
    wine_prefix_copy "$run_dir"
  fi
  wine_use "$run_dir"
  export DISPLAY=$user_display
  [ -n "$user_xauthority" ] && [ -f "$user_xauthority" ] && export XAUTHORITY=$user_xauthority
  wine_on_exit wine_server_stop
  # A desktop with a window manager: let it manage the windows.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d Y /f >/dev/null 2>&1
  stage_installer
  say "prefix $WINEPREFIX (C:\\tovi = $WINEPREFIX/drive_c/tovi)"
  say "starting C:\\setup32.exe on $DISPLAY"
  (cd "$WINEPREFIX/drive_c" && wine 'C:\setup32.exe')
  say "the installer ended"
  report
}

# From the picture of setup mode on: pictures of the dialog's screen area
# until it closes (or 20 s), into $run_dir/burst.
start_burst() {
  [ "$1" = run-setup-mode ] || return 0
  local geometry
  geometry=$(e2e_x_geometry "Tovi v5.5 32bit Installation")
  rm -rf "$run_dir/burst" "$E2E_SHOTS/run-installing-mode.png"
  mkdir -p "$run_dir/burst"
  (
    local i
    for ((i = 100; i < 200; i++)); do
      import -display "$DISPLAY" -window root -crop "$geometry" +repage "$run_dir/burst/$i.png" 2>/dev/null
      [ -n "$(e2e_x_geometry "Tovi v5.5 32bit Installation")" ] || break
    done
  ) &
  burst_pid=$!
}

# The first picture of the burst with the overall bar's fill colour in it.
pick_installing_shot() {
  local frame
  for frame in "$run_dir"/burst/*.png; do
    [ -f "$frame" ] || continue
    if convert "$frame" txt:- 2>/dev/null | grep -q '#0064C8'; then
      cp "$frame" "$E2E_SHOTS/run-installing-mode.png"
      break
    fi
  done
  rm -rf "$run_dir/burst"
}

run_headless() {
  [ -f "$driver" ] || wine_die "no driver at $driver (make all first)"
  wine_prefix_copy "$run_dir"
  wine_use "$run_dir"
  wine_on_exit xvfb_stop
  xvfb_start
  wine_on_exit wine_server_stop
  wine_session_start
  stage_installer
  # What e2e_run_driver needs of a scenario; the prefix is not a scenario's,
  # so it stays after the run for a look.
  E2E_DIR=$run_dir E2E_SHOTS=$TOVI_BUILD/screenshots E2E_DRIVER=$driver E2E_FAILURES=0
  mkdir -p "$E2E_DIR/scripts" "$E2E_DIR/acks" "$E2E_SHOTS"
  say "no DISPLAY: a private X server $DISPLAY, the prefix $WINEPREFIX"
  # The sample payload is scanned in about half a second: too short for the
  # driver to ask for a picture in time, so while it works the host takes
  # pictures of the dialog one after another and keeps the first that shows
  # the overall bar's fill.
  e2e_on_screenshot start_burst
  local rc
  e2e_run_driver - run <<SCRIPT >"$run_dir/run-driver.txt"
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
screenshot run-setup-mode
click ${IDOK}
wait-box "Tovi Installation" "Tovi Installation was successful!" 120000
screenshot run-success
press ok
wait-exit 20000
expect-exit 0
SCRIPT
  rc=$?
  [ -n "${burst_pid:-}" ] && wait "$burst_pid"
  if [ "$rc" -ne 0 ]; then
    cat "$run_dir/run-driver.txt"
    say "the driven installation failed (driver exit $rc); its log: $run_dir/run.log"
    return 1
  fi
  [ "$E2E_FAILURES" -eq 0 ] || say "$E2E_FAILURES screenshot(s) could not be taken"
  local took
  took=$(sed -n 's/.* wait-box "Tovi Installation" .* after \([0-9]*\) ms:.*/\1/p' "$run_dir/run.log")
  say "driven through a complete installation with the default options; Install to the success message: ${took:-?} ms"
  report
  pick_installing_shot
  say "screenshots:"
  local shot
  for shot in run-setup-mode run-installing-mode run-success; do
    if [ -f "$E2E_SHOTS/$shot.png" ]; then
      printf '      %s\n' "$E2E_SHOTS/$shot.png"
    else
      printf '      %s: not caught\n' "$shot"
    fi
  done
}

if [ -n "$user_display" ]; then
  run_on_display
else
  run_headless
fi
