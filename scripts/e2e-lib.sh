# shellcheck shell=bash
# Host side of the end-to-end scenarios: a prefix of their own, the program
# and tovidrive.exe in one Wine session on a private X server, screenshots,
# and checks of what ended up on drive C.  Sourced by scenario scripts:
#
#   source scripts/e2e-lib.sh
#   e2e_begin cancel_in_setup_mode        # prefix, X server, Wine session
#   e2e_copy "$TOVI_INSTALLER"            # -> C:\setup32.exe
#   e2e_drive - <<EOF                     # a driver script (file or stdin),
#   start C:\setup32.exe                  # unquoted for the control ids below
#   wait-window "Tovi v5.5 32bit Installation"
#   click ${IDOK}
#   ...
#   EOF
#   e2e_expect_same_files 'C:\tovi' "$payload_dir" readme.txt ...
#   e2e_end                               # verdict; cleanup always runs
#
# Inputs (environment): TOVI_BUILD (build directory; its wine/ holds the
# golden prefix), TOVI_E2E_DRIVER (tovidrive.exe; default under
# $TOVI_BUILD/cross), TOVI_INSTALLER (default $TOVI_BUILD/setup32.exe),
# TOVI_PAYLOAD_DIR (the files it carries; default the sample payload),
# TOVI_E2E_KEEP=1 keeps a failed scenario's prefix for a look.
# Screenshots go to $TOVI_BUILD/screenshots/NAME.png, logs and prefixes to
# $TOVI_BUILD/wine/e2e/SCENARIO/.

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$E2E_LIB_DIR/wine-env.sh"

E2E_FAILURES=0
E2E_ENDED=0

# Control ids for the driver scripts, by their names in the installer's
# code: the dialogs' own read from ui/ui_ids.h, so that scenarios and dialog
# cannot drift apart (in the browser IDC_SUGGESTED_DIR shares 102 with
# IDC_WELCOME); the platform's IDOK and IDCANCEL (winuser.h); and the open-
# file dialog's stc1 (current directory), lst2 (folders) and cmb2 (drives)
# of dlgs.h, which the browser keeps.
while read -r _e2e_name _e2e_value; do
  printf -v "$_e2e_name" '%s' "$_e2e_value"
done < <(sed -n 's/^#define \(ID[CD]_[A-Z_]*\) \([0-9][0-9]*\)$/\1 \2/p' "$E2E_LIB_DIR/../ui/ui_ids.h")
unset _e2e_name _e2e_value
[ -n "${IDC_STATUS:-}" ] && [ -n "${IDC_SUGGESTED_DIR:-}" ] ||
  wine_die "no control ids in $E2E_LIB_DIR/../ui/ui_ids.h"
IDOK=1
IDCANCEL=2
stc1=1088
lst2=1121
cmb2=1137
# The install dialog's controls by mode: the hints and options of setup
# mode, the controls that take their place while installing, and the
# placeholders that only lend their rectangles.
E2E_SETUP_CONTROLS="$IDC_HINT_BROWSE $IDC_HINT_BACKUPS $IDC_MAKE_BACKUPS $IDC_HINT_ICONS $IDC_ADD_ICONS $IDC_HINT_INSTALL"
E2E_INSTALLING_CONTROLS="$IDC_STATUS $IDC_OVERALL_LABEL $IDC_LICENSE_NOTE $IDC_NOTICE"
E2E_PLACEHOLDERS="$IDC_OVERALL_BAR $IDC_FILE_BAR $IDC_ICON_SPOT"

e2e_say() { printf 'e2e: %s\n' "$*"; }
e2e_fail() {
  E2E_FAILURES=$((E2E_FAILURES + 1))
  printf 'e2e: FAIL %s\n' "$*"
}

# e2e_begin NAME: a fresh scenario directory with a copy of the golden prefix,
# an X server and a running Wine session.  Everything is stopped on exit.
e2e_begin() {
  E2E_NAME=$1
  wine_env_init "${TOVI_BUILD:-}"
  E2E_DIR=$TOVI_WINE_ROOT/e2e/$E2E_NAME
  E2E_SHOTS=$TOVI_BUILD/screenshots
  E2E_DRIVER=${TOVI_E2E_DRIVER:-$TOVI_BUILD/cross/tests/e2e/tovidrive.exe}
  TOVI_INSTALLER=${TOVI_INSTALLER:-$TOVI_BUILD/setup32.exe}
  TOVI_PAYLOAD_DIR=${TOVI_PAYLOAD_DIR:-$TOVI_BUILD/cross/shell/sample_payload}
  [ -f "$E2E_DRIVER" ] || wine_die "no driver at $E2E_DRIVER (build the cross tree first)"
  E2E_START_MS=$(wine_now_ms)
  rm -rf "$E2E_DIR"
  mkdir -p "$E2E_DIR/scripts" "$E2E_DIR/acks" "$E2E_SHOTS"
  wine_on_exit _e2e_cleanup
  local t0 t1
  t0=$(wine_now_ms)
  wine_prefix_copy "$E2E_DIR"
  t1=$(wine_now_ms)
  wine_use "$E2E_DIR"
  xvfb_start
  wine_session_start
  e2e_say "$E2E_NAME: prefix copied in $((t1 - t0)) ms, session up in $(($(wine_now_ms) - t1)) ms ($DISPLAY)"
}

_e2e_cleanup() {
  wine_server_stop
  xvfb_stop
  if [ "$E2E_ENDED" -eq 0 ]; then
    e2e_fail "$E2E_NAME: the scenario stopped before e2e_end"
  fi
  if [ "$E2E_FAILURES" -eq 0 ] || [ "${TOVI_E2E_KEEP:-0}" != 1 ]; then
    rm -rf "$E2E_DIR/prefix" "$E2E_DIR/tmp"
  else
    e2e_say "kept the prefix: $E2E_DIR/prefix"
  fi
}

# Windows path -> host path in the scenario's prefix (C: only; case as given).
e2e_host_path() {
  local p=$1
  case $p in
    [cC]:\\*) p=${p:3} ;;
    [cC]:) p= ;;
    *) wine_die "e2e_host_path: not a C: path: $1" ;;
  esac
  printf '%s/drive_c/%s\n' "$WINEPREFIX" "${p//\\//}"
}

# e2e_copy FILE [WINPATH]: FILE into the prefix, by default as C:\<its name>.
e2e_copy() {
  local src=$1 dest=${2:-C:\\$(basename "$1")} host
  [ -f "$src" ] || wine_die "e2e_copy: no such file: $src"
  host=$(e2e_host_path "$dest")
  mkdir -p "$(dirname "$host")"
  cp "$src" "$host" || wine_die "e2e_copy: cannot copy $src to $dest"
}

# e2e_windows_version EXE VERSION: the Windows version Wine reports to
# programs of that file name (win95, win98, nt40, win2k, winxp, win7, win10).
e2e_windows_version() {
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$1" /v Version /d "$2" /f >/dev/null 2>&1 ||
    wine_die "cannot set the Windows version of $1"
}

# e2e_drive SCRIPT|- [NAME]: runs tovidrive.exe on a driver script (stdin
# with -) in this scenario's session; a non-zero exit is a failure.
e2e_drive() {
  local rc
  e2e_run_driver "$@"
  rc=$?
  [ "$rc" -eq 0 ] || e2e_fail "$E2E_LAST_DRIVE: driver exit $rc"
  return "$rc"
}

# e2e_run_driver SCRIPT|- [NAME]: the same without a verdict; returns the
# driver's exit code.  Its lines are printed and kept in NAME.log; the
# screenshots it asks for are taken.  E2E_DRIVER_ARGS: more driver options.
e2e_run_driver() {
  local src=$1 name=${2:-drive$((++_e2e_drives))} script start line rc
  E2E_LAST_DRIVE=$name
  script=$E2E_DIR/scripts/$name.tvd
  if [ "$src" = - ]; then cat >"$script"; else cp "$src" "$script" || return 2; fi
  : >"$E2E_DIR/$name.log"
  start=$(wine_now_ms)
  local shot sx sy sw sh stitle
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "@shot "*)
        read -r _ shot sx sy sw sh stitle <<<"$line"
        e2e_screenshot "$shot" "$sx" "$sy" "$sw" "$sh"
        printf '%s driver=%sx%s+%s+%s x=%s\n' "$shot" "$sw" "$sh" "$sx" "$sy" \
          "$(e2e_x_geometry "$stitle")" >>"$E2E_DIR/shots.log"
        : >"$E2E_DIR/acks/$shot.done"
        ;;
      # The last line: programs the driver started inside Wine (the shell's
      # folder windows, a restarted desktop) may hold the pipe open for good.
      "@rc "*) rc=${line#@rc }; break ;;
      *) printf '%s\n' "$line" | tee -a "$E2E_DIR/$name.log" ;;
    esac
  done < <(
    # stdin closed: the driver waits for the host only through the acks.
    # shellcheck disable=SC2086
    timeout -k 5 "${TOVI_E2E_TIMEOUT:-300}" wine "$E2E_DRIVER" ${E2E_DRIVER_ARGS:-} \
      --shots "$(wine_path "$E2E_DIR/acks")" "$(wine_path "$script")" </dev/null 2>&1
    echo "@rc $?"
  )
  e2e_say "$name: driver exit ${rc:-?} after $(($(wine_now_ms) - start)) ms"
  return "${rc:-255}"
}
_e2e_drives=0

# e2e_screenshot NAME X Y W H: that screen area into screenshots/NAME.png.
# import -window root: other ways showed message boxes black or blacked out
# covered parts.
e2e_screenshot() {
  local name=$1 x=$2 y=$3 w=$4 h=$5 out
  out=$E2E_SHOTS/$name.png
  if import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out" 2>/dev/null; then
    e2e_say "screenshot $out (${w}x${h}+${x}+${y})"
  else
    e2e_fail "screenshot $name: import failed"
  fi
}

# e2e_x_geometry TITLE: "WxH+X+Y" of the mapped X window with that title and a
# real size (the installer's hidden main window shares the dialog's title).
e2e_x_geometry() {
  xwininfo -display "$DISPLAY" -root -tree 2>/dev/null |
    awk -v t="\"$1\":" 'index($0, t) { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { split($i, a, "x"); if (a[1] > 1) { print $i; exit } } }'
}

# e2e_ls WINDIR: "name size" of the files in a directory of the prefix.
e2e_ls() {
  local host
  host=$(e2e_host_path "$1")
  [ -d "$host" ] || { echo "(no directory $1)"; return 1; }
  (cd "$host" && find . -maxdepth 1 -mindepth 1 -printf '%f %s\n' | sort)
}

# e2e_expect_same_files WINDIR DIR [NAME...]: each NAME (default: every file
# of DIR) in WINDIR has the same bytes as in DIR.  Names match without regard
# to case, as on Windows.
e2e_expect_same_files() {
  local windir=$1 dir=$2 host name found bad=0
  shift 2
  host=$(e2e_host_path "$windir")
  if [ $# -eq 0 ]; then
    local names=()
    while IFS= read -r name; do names+=("$name"); done < <(cd "$dir" && ls -A)
    set -- "${names[@]}"
  fi
  for name in "$@"; do
    found=$(find "$host" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
    if [ -z "$found" ]; then
      e2e_fail "missing: $windir\\$name"
      bad=1
    elif ! cmp -s "$found" "$dir/$name"; then
      e2e_fail "differs: $windir\\$name from $dir/$name"
      bad=1
    fi
  done
  [ $bad -eq 0 ] && e2e_say "same as $dir: $windir\\{$*}"
  return $bad
}

# e2e_expect_absent WINPATH...: none of them exists in the prefix.
e2e_expect_absent() {
  local p bad=0
  for p in "$@"; do
    if [ -e "$(e2e_host_path "$p")" ]; then
      e2e_fail "should not exist: $p"
      bad=1
    fi
  done
  [ $bad -eq 0 ] && e2e_say "absent: $*"
  return $bad
}

# e2e_end: the verdict; exit status 0 only when nothing failed.
e2e_end() {
  E2E_ENDED=1
  if [ "$E2E_FAILURES" -eq 0 ]; then
    e2e_say "$E2E_NAME: PASS in $(($(wine_now_ms) - E2E_START_MS)) ms"
    exit 0
  fi
  e2e_say "$E2E_NAME: FAILED ($E2E_FAILURES) after $(($(wine_now_ms) - E2E_START_MS)) ms; logs in $E2E_DIR"
  exit 1
}

# ---------------------------------------------------------------------------
# Installer scenarios: the large installer, exact message box texts, planted
# files, and a look at drive C while the driver waits for a screenshot.
# ---------------------------------------------------------------------------

# e2e_use_large_installer: TOVI_LARGE_INSTALLER and TOVI_LARGE_PAYLOAD_DIR,
# the second installer of the cross build, around eleven files of the real
# sizes (a scan of about 90 slices, long enough to be interrupted).
e2e_use_large_installer() {
  local cross=${TOVI_CROSS_DIR:-$TOVI_BUILD/cross}
  TOVI_LARGE_INSTALLER=${TOVI_LARGE_INSTALLER:-$TOVI_BUILD/setup32-large.exe}
  TOVI_LARGE_PAYLOAD_DIR=${TOVI_LARGE_PAYLOAD_DIR:-$cross/shell/large_payload}
  [ -f "$TOVI_LARGE_INSTALLER" ] || wine_die "no large installer at $TOVI_LARGE_INSTALLER (build the cross tree)"
  [ -d "$TOVI_LARGE_PAYLOAD_DIR" ] || wine_die "no large payload at $TOVI_LARGE_PAYLOAD_DIR"
}

# e2e_expect_box LOG TITLE BUTTONS OWNER TEXT: the driver's log LOG (the NAME
# of e2e_drive) shows a box with that title, exactly those buttons ("yes,no"),
# that owner note ("owned by the window" = the dialog; "" = any) and exactly
# TEXT (line breaks written \n).
e2e_expect_box() {
  local log=$E2E_DIR/$1.log title=$2 buttons=$3 owner=$4 text=$5 line found=0
  while IFS= read -r line; do
    case $line in *" \"$title\" [$buttons] $owner"*": \"$text\"") found=1; break ;; esac
  done < <(grep -E '^ *[0-9]+ ok +(answer|expect-box|wait-box) ' "$log")
  if [ $found -eq 1 ]; then
    e2e_say "box \"$title\" [$buttons] with the exact text"
    return 0
  fi
  e2e_fail "no box \"$title\" [$buttons] ${owner:+($owner) }with exactly \"$text\" in $1.log"
  return 1
}

# e2e_plant WINPATH TEXT: a file of the prefix with that content.
e2e_plant() {
  local host
  host=$(e2e_host_path "$1")
  mkdir -p "$(dirname "$host")"
  printf '%s' "$2" >"$host" || wine_die "e2e_plant: cannot write $1"
}

# e2e_on_screenshot FUNCTION: FUNCTION NAME runs after each screenshot the
# driver asks for, while the driver still waits (the program is wherever the
# script left it, e.g. with a question open).
e2e_on_screenshot() {
  E2E_SHOT_HOOK=$1
  if ! declare -F _e2e_screenshot_only >/dev/null; then
    eval "_e2e_screenshot_only() $(declare -f e2e_screenshot | tail -n +2)"
    e2e_screenshot() {
      _e2e_screenshot_only "$@"
      "$E2E_SHOT_HOOK" "$1"
    }
  fi
}

# e2e_temp_file: the Windows path of the installer's member file in the
# prefix's temporary folder.
e2e_temp_file() {
  printf 'C:\\users\\%s\\Temp\\tovi.tmp\n' "$(id -un)"
}

# e2e_setup_mode_lines, e2e_installing_mode_lines [nofocus]: driver lines
# that check the install dialog's controls against its two modes.  Setup:
# Install enabled with the focus, Browse enabled, Cancel, the hints and
# options shown and enabled, the installing controls hidden and disabled.
# Installing: the reverse, Install and Browse disabled, "Abort!" with the
# focus (not checked with nofocus, e.g. while a question has it).  The
# placeholders are never shown.
e2e_setup_mode_lines() {
  _e2e_mode_lines enabled ' focused' Cancel '' 'enabled visible' 'disabled hidden'
}
e2e_installing_mode_lines() {
  local focus=' focused'
  [ "${1:-}" = nofocus ] && focus=''
  _e2e_mode_lines disabled '' 'Abort!' "$focus" 'disabled hidden' 'enabled visible'
}
# _e2e_mode_lines BUTTONS OK_FOCUS CANCEL_TEXT CANCEL_FOCUS SETUP INSTALLING:
# Install and Browse BUTTONS (enabled or disabled), the states of the two
# modes' controls; a focus word is ' focused' or empty.
_e2e_mode_lines() {
  local id
  echo "expect-state $IDOK $1 visible$2"
  echo "expect-state $IDC_BROWSE $1 visible"
  echo "expect-text $IDCANCEL \"$3\""
  echo "expect-state $IDCANCEL enabled visible$4"
  for id in $E2E_SETUP_CONTROLS; do echo "expect-state $id $5"; done
  for id in $E2E_INSTALLING_CONTROLS; do echo "expect-state $id $6"; done
  for id in $E2E_PLACEHOLDERS; do echo "expect-state $id hidden"; done
}

# e2e_tree WINDIR: every entry below a folder of the prefix, "path size"
# sorted, or "(no folder)".
e2e_tree() {
  local host
  host=$(e2e_host_path "$1")
  if [ -d "$host" ]; then (cd "$host" && find . -mindepth 1 -printf '%P %s\n' | LC_ALL=C sort); else echo '(no folder)'; fi
}

# e2e_expect_no_bar_colours SHOT: the screenshot shows none of the progress
# bars' colours (the two fills, the red percentage): the bars are erased.
e2e_expect_no_bar_colours() {
  local n
  n=$(convert "$E2E_SHOTS/$1.png" txt:- | grep -c -E '#0064C8|#00C864|#FF0000') || true
  [ "$n" -eq 0 ] || e2e_fail "$1.png still shows $n pixels of the progress bars"
}
