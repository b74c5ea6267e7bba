# shellcheck shell=bash
# Wine on a private Xvfb, with prefixes under the build directory.  Sourced by
# wine-run.sh, e2e-lib.sh and the scenario scripts; defines functions only,
# apart from the environment that every Wine call needs (wine_env_init).
#
#   wine_env_init [BUILD]      environment; TOVI_BUILD, TOVI_WINE_ROOT
#   wine_on_exit CMD...        run CMD when the shell exits (last in, first out)
#   xvfb_start [EXTRA ARGS]    private X server on a free display; exports DISPLAY
#   wine_golden                the one 32-bit golden prefix of TOVI_WINE_ROOT
#   wine_prefix_copy DIR       DIR/prefix as a copy of the golden one, DIR/tmp
#   wine_use DIR               WINEPREFIX=DIR/prefix, TMPDIR=DIR/tmp
#   wine_server_start [SECS]   wineserver -p for the prefix in use
#   wine_session_start [SECS]  the same, and a new session's desktop up, detached
#   wine_server_stop           wineserver -k for the prefix in use
#   wine_session_in DIR        all of it for a prefix of its own in DIR: copied,
#                              X server, session; stopped and removed on exit
#
# Two Wine processes see each other only with the same WINEPREFIX and TMPDIR:
# Debian's wine keeps its server socket under TMPDIR.

# Bump when the recipe in _wine_golden_make changes: old golden prefixes are remade.
WINE_GOLDEN_RECIPE=1
WINE_SCRIPTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wine_log() { printf 'wine-env: %s\n' "$*" >&2; }
wine_die() { wine_log "$*"; exit 1; }
wine_now_ms() { date +%s%3N; }

# BUILD defaults to $TOVI_BUILD, else the repository's build/.  The Wine
# things live in $BUILD/wine unless TOVI_WINE_ROOT says otherwise.
wine_env_init() {
  local build=${1:-${TOVI_BUILD:-$WINE_SCRIPTS_DIR/../build}}
  mkdir -p "$build" || wine_die "cannot create $build"
  TOVI_BUILD=$(cd "$build" && pwd)
  TOVI_WINE_ROOT=${TOVI_WINE_ROOT:-$TOVI_BUILD/wine}
  mkdir -p "$TOVI_WINE_ROOT/home" || wine_die "cannot create $TOVI_WINE_ROOT"
  TOVI_WINE_ROOT=$(cd "$TOVI_WINE_ROOT" && pwd)
  export TOVI_BUILD TOVI_WINE_ROOT
  export WINEARCH=win32
  export WINEDEBUG=${TOVI_WINEDEBUG:--all}
  # No Mono or Gecko installers, no menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${TOVI_WINEDLLOVERRIDES:+;$TOVI_WINEDLLOVERRIDES}"
  # Nothing Wine does may land in the user's home or on the user's display.
  export HOME=$TOVI_WINE_ROOT/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  unset DISPLAY XAUTHORITY WINEPREFIX WINESERVER WINELOADER
  export TMPDIR=$TOVI_WINE_ROOT/tmp
  mkdir -p "$TMPDIR"
}

# One EXIT trap for everything the sourcing shell starts.
_wine_cleanups=()
wine_on_exit() {
  _wine_cleanups+=("$*")
  if [ ${#_wine_cleanups[@]} -eq 1 ]; then
    trap _wine_run_cleanups EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
  fi
}
_wine_run_cleanups() {
  local i
  for ((i = ${#_wine_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${_wine_cleanups[i]}" || true
  done
  _wine_cleanups=()
}

# Private X server.  -displayfd lets Xvfb take the first free display itself
# (no race with other servers) and reports it once it accepts connections.
# Extra arguments go to Xvfb (e.g. -terminate 5).
xvfb_start() {
  local numfile n pid i
  numfile=$(mktemp "$TOVI_WINE_ROOT/tmp/xvfb.XXXXXX")
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 "$@" 3>"$numfile" >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 200; i++)); do
    [ -s "$numfile" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  n=$(tr -dc '0-9' <"$numfile")
  rm -f "$numfile"
  if [ -z "$n" ]; then
    kill "$pid" 2>/dev/null
    wine_die "Xvfb did not start"
  fi
  for ((i = 0; i < 100; i++)); do
    xdpyinfo -display ":$n" >/dev/null 2>&1 && break
    sleep 0.05
  done
  [ $i -lt 100 ] || { kill "$pid" 2>/dev/null; wine_die "Xvfb :$n does not answer"; }
  XVFB_PID=$pid
  export DISPLAY=:$n
}

xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=
  unset DISPLAY
}

wine_use() {
  export WINEPREFIX=$1/prefix TMPDIR=$1/tmp
  mkdir -p "$TMPDIR"
}

# Persistent server before any program starts: without it two servers for one
# prefix were seen when a program and its driver started together.
# It fails (status 2) when the prefix's server is running already.
wine_server_start() {
  wineserver -p"${1:-}" </dev/null >/dev/null 2>&1
}

# A running session for the prefix in use: server, services and the desktop.
# The first program of a session starts those, and they keep its stdout and
# stderr open until the session ends (a ctest run then waits for them), so a
# new session is started here with no output attached.
wine_session_start() {
  if wine_server_start "${1:-}"; then
    timeout 60 wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
  fi
}

# -k, not -w: -w can wait forever once Explorer windows are open.
wine_server_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  timeout 20 wineserver -k >/dev/null 2>&1 || true
}

_wine_golden_stamp() {
  printf 'recipe %s\n%s\n%s\n' "$WINE_GOLDEN_RECIPE" "$(wine --version 2>/dev/null)" "$(id -un)"
}

# The golden prefix, made once per TOVI_WINE_ROOT (under a lock, so parallel
# tests wait for the first one) and reused while its stamp matches.
wine_golden() {
  local root=$TOVI_WINE_ROOT golden=$TOVI_WINE_ROOT/golden
  if [ -d "$golden" ] && [ "$(cat "$root/golden.stamp" 2>/dev/null)" = "$(_wine_golden_stamp)" ]; then
    return 0
  fi
  (
    flock 9
    if [ -d "$golden" ] && [ "$(cat "$root/golden.stamp" 2>/dev/null)" = "$(_wine_golden_stamp)" ]; then
      exit 0
    fi
    _wine_golden_make "$root"
  ) 9>"$root/golden.lock" || wine_die "could not make the golden prefix in $golden"
}

_wine_golden_make() {
  local root=$1 work=$1/golden.new start p
  start=$(wine_now_ms)
  wine_log "making the golden prefix in $root/golden"
  rm -rf "$work" "$root/golden" "$root/golden.stamp"
  mkdir -p "$work/tmp"
  (
    set -e
    _wine_cleanups=()
    wine_on_exit xvfb_stop
    xvfb_start
    export WINEPREFIX=$work/prefix TMPDIR=$work/tmp
    wineboot -i >/dev/null 2>&1
    timeout 120 wineserver -w
    # No window manager on Xvfb: unmanaged windows, or every hidden
    # top-level window costs 2 s.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    timeout 60 wineserver -w
  ) || return 1
  p=$work/prefix
  [ -f "$p/drive_c/windows/system32/kernel32.dll" ] || { wine_log "wineboot left no system32"; return 1; }
  grep -q '^"Managed"="N"' "$p/user.reg" || { wine_log "Managed=N is not in user.reg"; return 1; }
  # Wine loads fonts only from C:\windows\Fonts: its own faces give dialogs
  # the platform's metrics.
  cp /usr/share/wine/fonts/* "$p/drive_c/windows/Fonts/" || return 1
  # Profile folders point into $HOME: make them real folders of the prefix.
  local link
  for link in "$p"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm -f "$link" && mkdir "$link" || return 1
    fi
  done
  # The server directory recorded for this prefix; each copy gets its own.
  rm -f "$p/wineserver"
  mv "$p" "$root/golden" || return 1
  rm -rf "$work"
  _wine_golden_stamp >"$root/golden.stamp"
  wine_log "golden prefix made in $(( $(wine_now_ms) - start )) ms, $(du -sm "$root/golden" | cut -f1) MB"
}

# DIR/prefix becomes a fresh copy of the golden prefix; DIR/tmp its TMPDIR.
# cp -a, never hard links: Wine rewrites user.reg and system.reg in place.
wine_prefix_copy() {
  local dir=$1
  wine_golden
  rm -rf "$dir/prefix" "$dir/tmp"
  mkdir -p "$dir/tmp"
  cp -a "$TOVI_WINE_ROOT/golden" "$dir/prefix" || wine_die "cannot copy the golden prefix to $dir"
}

# Unix path -> Windows path inside a prefix's drive C, or Z: otherwise.
wine_path() {
  local p
  p=$(realpath -m "$1")
  if [ -n "${WINEPREFIX:-}" ] && [[ $p == "$WINEPREFIX/drive_c"* ]]; then
    p=${p#"$WINEPREFIX/drive_c"}
    p="C:${p:-/}"
  else
    p="Z:$p"
  fi
  printf '%s\n' "${p//\//\\}"
}

# A console program's session, for a script that runs many Wine commands in
# one: DIR/prefix a fresh copy of the golden prefix, in use, with its own X
# server and a running session; all stopped and the prefix removed when the
# shell exits.
wine_session_in() {
  local dir=$1
  wine_prefix_copy "$dir"
  wine_use "$dir"
  wine_on_exit "rm -rf '$dir/prefix' '$dir/tmp'"
  wine_on_exit xvfb_stop
  xvfb_start
  wine_on_exit wine_server_stop
  wine_session_start
}
