#!/usr/bin/env bash
# Runs a cross-built console program under Wine: the emulator CMake and ctest
# use for the Windows build.  Arguments and the exit code pass through (Wine
# gives the low 8 bits of the exit code).
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# Each run gets a prefix of its own, so ctest -j is safe:
#   TOVI_WINE_RUN=pool   (default) one of a few slots, each a copy of the golden
#                        prefix with its own TMPDIR, Xvfb and wineserver, taken
#                        under a lock.  A slot's session stays up a few seconds
#                        after a run, so the next run skips Wine's start-up;
#                        drive C's top level and the temp folders are put back
#                        between runs, and a slot whose last run did not end
#                        cleanly is copied afresh.
#   TOVI_WINE_RUN=fresh  a throw-away copy of the golden prefix per run, with
#                        its own Xvfb; everything is stopped and removed after.
# Other settings: TOVI_BUILD (found from the program's CMake cache when unset),
# TOVI_WINE_SLOTS (default 8), TOVI_WINE_TIMEOUT (seconds, default 900),
# TOVI_WINEDEBUG (default -all).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"

[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }
program=$(realpath "$1") || exit 2
shift
[ -f "$program" ] || { echo "wine-run.sh: no such program: $program" >&2; exit 2; }

# The build directory the program belongs to: TOVI_BUILD_DIR of the nearest
# CMake cache above it, else the parent of that CMake build directory.
build_of() {
  local d
  d=$(dirname "$1")
  while [ "$d" != / ]; do
    if [ -f "$d/CMakeCache.txt" ]; then
      local v
      v=$(sed -n 's/^TOVI_BUILD_DIR:[A-Z]*=//p' "$d/CMakeCache.txt")
      printf '%s\n' "${v:-$(dirname "$d")}"
      return
    fi
    d=$(dirname "$d")
  done
  printf '%s\n' "$here/../build"
}

wine_env_init "${TOVI_BUILD:-$(build_of "$program")}"
wine_golden
limit=${TOVI_WINE_TIMEOUT:-900}

run_program() {
  timeout -k 10 "$limit" wine "$program" "$@"
}

# A slot's session outlives a run by PERSIST seconds; its X server stops after
# XIDLE seconds without clients, so it is still up whenever a session is.
PERSIST=5
XIDLE=30

run_fresh() {
  local dir rc
  dir=$(mktemp -d "$TOVI_WINE_ROOT/run.XXXXXX")
  wine_on_exit "rm -rf '$dir'"
  wine_prefix_copy "$dir"
  wine_use "$dir"
  wine_on_exit xvfb_stop
  xvfb_start
  wine_on_exit wine_server_stop
  wine_session_start
  run_program "$@"
  rc=$?
  return $rc
}

# Puts back what a test program may have changed: new entries at the top of
# drive C and the contents of the temp folders.
slot_reset() {
  local c=$1/prefix/drive_c entry keep
  keep=$(ls -A "$TOVI_WINE_ROOT/golden/drive_c")
  for entry in "$c"/* "$c"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    grep -qxF "$(basename "$entry")" <<<"$keep" || rm -rf "$entry"
  done
  rm -rf "$c"/users/*/Temp/* "$c"/windows/temp/*
}

slot_stop_session() {
  local slot=$1 pid
  (wine_use "$slot" && wine_server_stop)
  pid=$(cat "$slot.xvfb" 2>/dev/null)
  if [ -n "$pid" ] && grep -qa Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid" 2>/dev/null
  fi
  rm -f "$slot.xvfb" "$slot.display"
}

run_pool() {
  local pool=$TOVI_WINE_ROOT/pool n=${TOVI_WINE_SLOTS:-8} i slot="" state pid rc xalive=0
  mkdir -p "$pool"
  for ((i = 0; i < n; i++)); do
    exec 9>"$pool/slot$i.lock"
    if flock -n 9; then slot=$pool/slot$i; break; fi
    exec 9>&-
  done
  if [ -z "$slot" ]; then
    i=$(($$ % n))
    exec 9>"$pool/slot$i.lock"
    flock -w "$limit" 9 || wine_die "no free Wine slot in $pool"
    slot=$pool/slot$i
  fi

  state=$(cat "$slot.state" 2>/dev/null)
  rm -f "$slot.state"
  if [[ $state == clean\ * ]] && [ -f "$slot/prefix/system.reg" ]; then
    slot_reset "$slot"
    # The X server outlives the session by XIDLE seconds.
    pid=$(cat "$slot.xvfb" 2>/dev/null)
    if [ $(($(wine_now_ms) - ${state#clean })) -lt $(((XIDLE - 5) * 1000)) ] && [ -n "$pid" ] &&
       grep -qa Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
      xalive=1
    fi
  else
    slot_stop_session "$slot"
    wine_prefix_copy "$slot"
  fi
  wine_use "$slot"
  if [ $xalive -eq 0 ]; then
    slot_stop_session "$slot"
    # Outlives this script on purpose (own session, not in the test's group);
    # -terminate ends it once no client is left.
    setsid -f bash -c 'source "$1"; TOVI_WINE_ROOT=$2; xvfb_start -terminate "$3" &&
      printf "%s\n" "$XVFB_PID" >"$4.xvfb" && printf "%s\n" "$DISPLAY" >"$4.display"' \
      _ "$here/wine-env.sh" "$TOVI_WINE_ROOT" "$XIDLE" "$slot" </dev/null >/dev/null 2>&1 9>&-
    for ((i = 0; i < 200; i++)); do
      [ -s "$slot.display" ] && break
      sleep 0.05
    done
    [ -s "$slot.display" ] || wine_die "no X server for $slot"
  fi
  DISPLAY=$(cat "$slot.display")
  export DISPLAY
  # The lock is this script's alone: no child may hold fd 9.
  wine_session_start "$PERSIST" 9>&-
  run_program "$@" 9>&-
  rc=$?
  # 124/137: the time limit struck; the session may hold the hung program.
  if [ $rc -ne 124 ] && [ $rc -ne 137 ]; then
    printf 'clean %s\n' "$(wine_now_ms)" >"$slot.state"
  fi
  return $rc
}

case ${TOVI_WINE_RUN:-pool} in
  pool) run_pool "$@" ;;
  fresh) run_fresh "$@" ;;
  *) wine_die "TOVI_WINE_RUN must be pool or fresh" ;;
esac
exit $?
