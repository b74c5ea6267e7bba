#!/usr/bin/env bash
# The temporary directory for the member file, set through TMP and TEMP
# (Wine takes them from the registry's environment).  GetTempPathA hands
# back what they say, existing or not, and reports none when they are longer
# than the system takes.
#  missing     TMP names a folder that does not exist: message [11], the
#              installer ends, the earlier install in C:\tovi as it was
#  read-only   TMP is a read-only filesystem (drive T:, needs mount rights):
#              the same
#  too-long    TMP of 292 characters: GetTempPathA reports none, the member
#              file is c:\tovi.tmp, the install succeeds and removes it
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_temp_directory

expect_extract_failure() {  # NAME TEMPDIR
  fault_temp "$2"
  fault_prior 'C:\tovi'
  fault_snapshot 'C:\tovi' "before-$1"
  { fault_install_lines 'c:\tovi' on; fault_error_lines exit; } | e2e_drive - "$1"
  fault_expect_box "$1" "Tovi Installation Error [11]" "$FAULT_TEXT_EXTRACT"
  fault_snapshot 'C:\tovi' "after-$1"
  fault_expect_same "before-$1" "after-$1"
  e2e_expect_absent 'C:\tovi.tmp' "$FAULT_TEMP_FILE"
}

expect_extract_failure missing 'C:\no-such-folder'

if fault_drive T 64; then
  mount -o remount,ro "$FAULT_DRIVE_HOST" || e2e_fail "cannot make T: read-only"
  expect_extract_failure read-only 'T:\'
else
  e2e_say "read-only: SKIPPED: $FAULT_DRIVE_SKIP"
fi

long="C:\\$(printf 'q%.0s' $(seq 200))\\$(printf 'q%.0s' $(seq 88))"
mkdir -p "$(e2e_host_path "$long")"
fault_temp "$long"
rm -rf "$WINEPREFIX/drive_c/tovi"
e2e_drive - too-long <<SCRIPT
$(fault_install_lines 'c:\tovi' on)
answer "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
fault_expect_installed 'C:\tovi'
e2e_expect_absent 'C:\tovi.tmp' "$long\\tovi.tmp"
e2e_end
