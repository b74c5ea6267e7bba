# shellcheck shell=bash
# Host helpers of the fault_* scenarios, on top of scripts/e2e-lib.sh: an
# earlier install in the destination, snapshots of a tree (names, bytes and
# attributes, read under Wine by tovirel.exe) and their comparison, a file
# held open by another process, a small filesystem as a Wine drive.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"
#   fault_begin NAME                  e2e_begin, and the tools copied in
#   fault_prior WINDIR                an earlier install (other bytes, backup\,
#                                     the user's files, attributes)
#   fault_snapshot WINDIR NAME        the tree into $E2E_DIR/NAME.snap
#   fault_expect_same A B [NAME...]   snapshots A and B are equal; NAMEs may
#                                     differ in their attributes only
#   fault_expect_installed WINDIR     the eleven files hold the payload's bytes
#   fault_hold WINPATH                another process holds it open, no sharing
#   fault_release                     ... and lets it go
#   fault_drive LETTER KIB            a tmpfs of that size as drive LETTER:
#   fault_temp WINDIR                 the temporary directory Wine gives programs
#   fault_install_lines DEST on|off [EXE]  driver lines: fill in the dialog, Install
#   fault_error_lines exit|setup      driver lines: the error box, whatever its
#                                     title, is shown in full and answered, then
#                                     the installer ends or is back in setup mode
#   fault_expect_box DRIVE TITLE TEXT that box had this title and text
#   fault_batch NAME DEST SEED B S    one run of the batch runner (any boxes)
#   fault_expect_reported             ... which reported a failure and ended well
FAULT_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/e2e-lib.sh
source "$FAULT_LIB_DIR/../../scripts/e2e-lib.sh"

fault_begin() {
  e2e_begin "$1"
  local dir=${TOVI_CROSS_DIR:-$TOVI_BUILD/cross}/tests/reliability
  [ -f "$dir/tovirel.exe" ] || wine_die "no tovirel.exe in $dir (build the cross tree first)"
  e2e_copy "$dir/tovirel.exe" 'C:\rel\tovirel.exe'
  e2e_copy "$dir/tovirelhook.dll" 'C:\rel\tovirelhook.dll'
  FAULT_REL='C:\rel\tovirel.exe'
  e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
}

# tovirel.exe ARGS... in the scenario's session.
fault_rel() { wine "$(e2e_host_path "$FAULT_REL")" "$@" </dev/null 2>&1; }

fault_prior() {
  local seed=$E2E_DIR/seed
  python3 "$FAULT_LIB_DIR/variants.py" seed "$TOVI_PAYLOAD_DIR" "$seed" || wine_die "no seed"
  fault_rel prepare "$1" "$(wine_path "$seed/prior")" >/dev/null || e2e_fail "could not lay out an earlier install in $1"
}

fault_snapshot() {
  fault_rel snapshot "$1" | tr -d '\r' >"$E2E_DIR/$2.snap"
}

fault_expect_same() {
  local a=$E2E_DIR/$1.snap b=$E2E_DIR/$2.snap an=$1 bn=$2
  shift 2
  local d
  d=$(python3 - "$a" "$b" "$@" <<'EOF'
import os, sys
sys.path.insert(0, os.environ["FAULT_LIB_DIR"])
import report
was = open(sys.argv[1]).read().splitlines()
now = open(sys.argv[2]).read().splitlines()
for line in report.differences(was, now, {n.lower() for n in sys.argv[3:]}):
    print(line)
EOF
)
  if [ -n "$d" ]; then
    e2e_fail "$an and $bn differ:"
    sed 's/^/    /' <<<"$d" | head -30
    return 1
  fi
  e2e_say "same: $an and $bn ($(wc -l <"$a") entries)"
}
export FAULT_LIB_DIR

fault_expect_installed() {
  e2e_expect_same_files "$1" "$TOVI_PAYLOAD_DIR"
}

fault_hold() {
  local ready=$E2E_DIR/acks/held.ready i
  FAULT_RELEASE=$E2E_DIR/acks/held.release
  rm -f "$ready" "$FAULT_RELEASE"
  fault_rel hold "$1" "$(wine_path "$ready")" "$(wine_path "$FAULT_RELEASE")" 120000 >"$E2E_DIR/hold.log" &
  FAULT_HOLDER=$!
  for ((i = 0; i < 200; i++)); do
    [ -f "$ready" ] && { e2e_say "held open without sharing: $1"; return 0; }
    sleep 0.05
  done
  e2e_fail "the holder did not open $1: $(cat "$E2E_DIR/hold.log")"
  return 1
}

fault_release() {
  [ -n "${FAULT_HOLDER:-}" ] || return 0
  : >"$FAULT_RELEASE"
  wait "$FAULT_HOLDER"
  FAULT_HOLDER=
  e2e_say "released"
}

# A tmpfs of KIB kibibytes mounted under the scenario and mapped as drive
# LETTER: (a new one each time).  Needs mount rights; FAULT_DRIVE_SKIP says
# why when there are none.
_fault_drives=0
fault_drive() {
  local letter=${1,,} kib=$2 mnt=$E2E_DIR/drive_$1_$((++_fault_drives))
  mkdir -p "$mnt"
  if ! mount -t tmpfs -o "size=${kib}k" tmpfs "$mnt" 2>"$E2E_DIR/mount.log"; then
    FAULT_DRIVE_SKIP="cannot mount a tmpfs here: $(cat "$E2E_DIR/mount.log")"
    return 1
  fi
  wine_on_exit "umount '$mnt' 2>/dev/null || umount -l '$mnt' 2>/dev/null || true"
  ln -sfn "$mnt" "$WINEPREFIX/dosdevices/$letter:"
  FAULT_DRIVE_HOST=$mnt
  e2e_say "drive $1: is a tmpfs of $kib KiB ($(df -k "$mnt" | awk 'NR==2 { print $4 }') KiB free)"
}

# The temporary directory of programs started from now on, through the
# registry's environment (Wine takes TMP and TEMP from there, not from Unix).
fault_temp() {
  wine reg add 'HKCU\Environment' /v TMP /d "$1" /f >/dev/null 2>&1 &&
    wine reg add 'HKCU\Environment' /v TEMP /d "$1" /f >/dev/null 2>&1 ||
    wine_die "cannot set the temporary directory"
  e2e_say "temporary directory: $(fault_rel tempdir | tr -d '\r')"
}

# Driver lines that start the installer (C:\setup32.exe unless EXE is
# given), fill in the dialog and press Install:
#   fault_install_lines DEST BACKUPS(on|off) [EXE]
fault_install_lines() {
  cat <<EOF
start ${3:-C:\\setup32.exe}
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "$1"
set-check ${IDC_MAKE_BACKUPS} $2
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
EOF
}

# Any error box is answered, so that a wrong one still lets the installer
# roll back before the destination is compared; its title is checked from
# the log by fault_expect_box.
fault_error_lines() {
  echo 'wait-box "" "There seems to be a problem" 60000'
  echo 'dump'
  echo 'press ok'
  if [ "$1" = setup ]; then
    echo "expect-state ${IDOK} enabled visible"
    echo "expect-text ${IDCANCEL} \"Cancel\""
    echo "click ${IDCANCEL}"
  fi
  echo 'wait-exit 10000'
  echo 'expect-exit 0'
}

fault_expect_box() {
  local seen text
  seen=$(sed -n 's/^.* -- *dump [^ ]* #32770 "\(.*\)" [0-9]*x[0-9]* at .*$/\1/p' "$E2E_DIR/$1.log" | head -1)
  text=$(sed -n 's/^.* ok *wait-box "" .* after [0-9]* ms: "\(.*\)"$/\1/p' "$E2E_DIR/$1.log" | head -1)
  if [ "$seen" = "$2" ] && [ "$text" = "$3" ]; then
    e2e_say "$1: the box \"$2\" said \"$3\""
  else
    e2e_fail "$1: the box \"$seen\" said \"$text\"; expected \"$2\" saying \"$3\""
  fi
}

# The error texts, as the driver prints them (line breaks as \n).
FAULT_TEXT_COPY='There seems to be a problem copying files to their destination.\n\nPlease try running the installation program again!'
FAULT_TEXT_READ='There seems to be a problem reading the installation file.\n\nPlease try running the installation program again!'
FAULT_TEXT_EXTRACT='There seems to be a problem extracting files from the installation file.\n\nPlease try running the installation program again!'
FAULT_TEXT_DIRECTORY='There seems to be a problem creating the directory you specified.\n\nPlease try using a different directory name!'
FAULT_TEXT_BACKUP_DIR='There seems to be a problem creating the backup directory.\n\nPlease try installing to a different directory!'
FAULT_TEXT_BACKUP='There seems to be a problem backing up your original files.\n\nPlease try installing to a different directory!'
FAULT_TEMP_FILE='C:\users\'"$(id -un)"'\Temp\tovi.tmp'

# fault_expect_install BEFORE AFTER SETUP: snapshot AFTER is a successful
# install over BEFORE: the payload's bytes under the eleven names, the
# earlier files in backup\ (SETUP prior-backups) or replaced
# (prior-nobackups), settings files kept (prior-keep), the user's own files
# untouched, nothing set aside left behind.
fault_expect_install() {
  local d
  d=$(python3 - "$E2E_DIR/$1.snap" "$E2E_DIR/$2.snap" "$3" "$TOVI_PAYLOAD_DIR" <<'EOF'
import os, sys, types
sys.path.insert(0, os.environ["FAULT_LIB_DIR"])
import report
run = types.SimpleNamespace(before=open(sys.argv[1]).read().splitlines(),
                            after=open(sys.argv[2]).read().splitlines(), setup=sys.argv[3])
for p in report.check_install(run, sys.argv[4]):
    print(p)
EOF
)
  if [ -n "$d" ]; then
    e2e_fail "$2 is not a complete install over $1 ($3):"
    sed 's/^/    /' <<<"$d" | head -30
    return 1
  fi
  e2e_say "$2: a complete install over $1 ($3)"
}

# fault_damaged OUT: the installer with one coded byte of its last member
# changed; the scan reports it only at its end, after every member is written.
fault_damaged() {
  local list
  list=$("$TOVI_BUILD/bin/tovipack" list "$TOVI_INSTALLER") || wine_die "tovipack list failed"
  python3 - "$TOVI_INSTALLER" "$1" "$list" <<'EOF'
import os, sys
sys.path.insert(0, os.environ["FAULT_LIB_DIR"])
import variants
data = bytearray(open(sys.argv[1], "rb").read())
rows = variants.list_offsets(sys.argv[3])
at = rows[10][3] + 8 + rows[10][2] // 2
data[at] ^= 0xFF
open(sys.argv[2], "wb").write(data)
EOF
}

# fault_batch NAME DEST SEED BACKUPS SETTINGS: one run of tovirel.exe's batch
# runner, which answers whatever boxes come; FAULT_RESULT is its record
# (R|id|outcome|exit|ms|events|slices|temp|...), its snapshots in NAME.result.
fault_batch() {
  local jobs=$E2E_DIR/$1.job out=$E2E_DIR/$1.result
  printf '%s|C:\\setup32.exe|%s|%s|%s|%s|-|90000\n' "$1" "$2" "$3" "$4" "$5" >"$jobs"
  fault_rel batch "$(wine_path "$jobs")" "$(wine_path "$out")" >/dev/null
  FAULT_RESULT=$(grep '^R|' "$out" 2>/dev/null)
  e2e_say "$1: $FAULT_RESULT"
}

# fault_expect_reported: the batch run showed an error box, no success, exit
# code 0, no temporary file left, no hang.
fault_expect_reported() {
  local outcome code events temp
  IFS='|' read -r _ _ outcome code _ events _ temp _ <<<"$FAULT_RESULT"
  [ "$outcome" = exited ] && [ "$code" = 0 ] && [ "$temp" = clean ] &&
    [[ $events == *E[0-9]* ]] && [[ $events != *success* ]] ||
    e2e_fail "expected a reported failure, exit 0, no temporary file: $FAULT_RESULT"
}

# fault_expect_error N: the batch run reported message [N] (and ended well).
fault_expect_error() {
  local events
  fault_expect_reported
  IFS='|' read -r _ _ _ _ _ events _ <<<"$FAULT_RESULT"
  [[ ,$events, == *,E$1,* ]] || e2e_fail "expected message [$1], the run showed: $events"
}

# fault_expect_kept_or_installed WINDIR BEFORE AFTER: after the batch run,
# either it succeeded and WINDIR holds exactly the payload, or it reported a
# failure and WINDIR is as in snapshot BEFORE (AFTER is taken here).
fault_expect_kept_or_installed() {
  fault_snapshot "$1" "$3"
  if [[ $FAULT_RESULT == *success* ]]; then
    e2e_say "said it succeeded"
    fault_expect_installed "$1"
  else
    fault_expect_reported
    fault_expect_same "$2" "$3"
  fi
}
