#!/usr/bin/env bash
# Two installers at once.  Both collect their members in the one temporary
# file "tovi.tmp", which an installer holds open without write sharing from
# the start of a member's collection to the end of its decoding.  A second
# installer started meanwhile cannot collect its first member: message
# [11], and its destination stays as it was.  The first one goes on and
# installs exactly its payload.
#   question  A installs over an earlier install in c:\tovi and waits at
#             the settings question (member 6, tovi.ini, in tovi.tmp); B
#             is started for c:\tovi2, where only urls.ini exists.
#   decode    A, the large installer, is stopped in the middle of decoding
#             its 1.1 MB first member into c:\big\tovi32.exe.tovi-new; B, a second
#             large installer, is started for c:\big2.
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_second_installer
e2e_use_large_installer
c=$WINEPREFIX/drive_c

# LOG TEXT: the driver's log NAME.log holds a line with TEXT (within 60 s).
wait_for_line() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qF -- "$2" "$E2E_DIR/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# NAME EXE DEST WINDIR BEFORE: the second installer, while the first one
# holds the temporary file: [11], then it ends; its destination as before.
second_installer() {
  { fault_install_lines "$3" off "$2"; fault_error_lines exit; } | e2e_drive - "$1"
  fault_expect_box "$1" "Tovi Installation Error [11]" "$FAULT_TEXT_EXTRACT"
  fault_snapshot "$4" "after-$1"
  fault_expect_same "$5" "after-$1"
}

# --- The first installer at its settings question ---------------------------
fault_prior 'C:\tovi'
fault_snapshot 'C:\tovi' before-a
mkdir -p "$c/tovi2"
echo "the user's urls" >"$c/tovi2/urls.ini"
fault_snapshot 'C:\tovi2' before-b
e2e_copy "$TOVI_INSTALLER" 'C:\second\setup32.exe'
{
  fault_install_lines 'c:\tovi' on
  echo 'wait-box "Tovi Installation Warning" "Would you like to KEEP your current Tovi settings?" 60000'
  echo 'wait-file C:\go-a 120000'
  echo 'press no'
  echo 'answer "Tovi Installation" "Tovi Installation was successful!" ok 60000'
  echo 'wait-exit 10000'
  echo 'expect-exit 0'
} | e2e_run_driver - first >/dev/null &
first=$!
wait_for_line first 'ok   wait-box "Tovi Installation Warning"' ||
  e2e_fail "the first installer never asked about its settings"
[ -e "$(e2e_host_path "$FAULT_TEMP_FILE")" ] || e2e_fail "no temporary file while the first one asks"
second_installer second 'C:\second\setup32.exe' 'c:\tovi2' 'C:\tovi2' before-b
: >"$c/go-a"
wait $first || e2e_fail "first: driver exit $?"
fault_snapshot 'C:\tovi' after-a
fault_expect_install before-a after-a prior-backups

# --- The first installer stopped while it decodes its largest member ----------
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\large\setup32.exe'
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\large2\setup32.exe'
mkdir -p "$c/big2"
echo "the user's notes" >"$c/big2/notes.txt"
fault_snapshot 'C:\big2' before-big2
full=$(stat -c %s "$TOVI_LARGE_PAYLOAD_DIR/tovi32.exe")
target=$c/big/tovi32.exe.tovi-new
{
  fault_install_lines 'c:\big' off 'C:\large\setup32.exe'
  echo 'wait-file C:\big\tovi32.exe.tovi-new 120000'
  echo 'suspend'
  echo 'wait-file C:\go-big 120000'
  echo 'resume'
  echo 'answer "Tovi Installation" "Tovi Installation was successful!" ok 60000'
  echo 'wait-exit 10000'
  echo 'expect-exit 0'
} | e2e_run_driver - large >/dev/null &
large=$!
wait_for_line large 'ok   suspend' || e2e_fail "the large installer never wrote c:\\big\\tovi32.exe.tovi-new"
written=$(stat -c %s "$target" 2>/dev/null || echo none)
if [ "$written" != none ] && [ "$written" -lt "$full" ]; then
  e2e_say "stopped while decoding tovi32.exe: $written of $full bytes written"
else
  e2e_fail "not stopped during the decode of tovi32.exe: $written of $full bytes written"
fi
[ -e "$(e2e_host_path "$FAULT_TEMP_FILE")" ] || e2e_fail "no temporary file during the decode"
second_installer second-large 'C:\large2\setup32.exe' 'c:\big2' 'C:\big2' before-big2
[ "$(stat -c %s "$target" 2>/dev/null)" = "$written" ] ||
  e2e_fail "the first installer went on while it was stopped"
: >"$c/go-big"
wait $large || e2e_fail "large: driver exit $?"
e2e_expect_same_files 'C:\big' "$TOVI_LARGE_PAYLOAD_DIR"
e2e_expect_absent "$FAULT_TEMP_FILE"
e2e_end
