#!/usr/bin/env bash
# Abort asked twice while installing and answered No both times: once while
# the first member is being collected, once after the first two are decoded
# (as NAME.tovi-new: members take their places only at the end).
# The scan goes on where it stopped each time, so the result is that of an
# uninterrupted installation: every file has the payload's bytes (a byte
# skipped or read twice would change a file or fail the checksum), the
# success message follows, and no member file or backup folder is left.
# While each question is open, drive C shows how far the scan had got, and
# the member file does not grow: the scan holds.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin abort_no
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
temp_file=$(e2e_temp_file)

# Drive C while a question is open: the member file and the finished files.
seen_at_question() {
  local dest
  dest=$(e2e_host_path 'C:\tovi')
  printf '%s: %s files in C:\\tovi (%s), member file %s\n' "$1" \
    "$(find "$dest" -maxdepth 1 -type f 2>/dev/null | wc -l)" \
    "$(cd "$dest" 2>/dev/null && ls | tr '\n' ' ')" \
    "$(stat -c 'present, %s bytes' "$(e2e_host_path "$temp_file")" 2>/dev/null || echo absent)" >>"$E2E_DIR/questions.txt"
}
e2e_on_screenshot seen_at_question

question='Are you sure you want to abort the installation?'
e2e_drive - abort <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDC_STATUS} "Scanning file: tovi32.exe" 20000
click ${IDCANCEL}
wait-box "Tovi Installation Warning" "$question"
expect-text ${IDCANCEL} "Abort!"
screenshot abort-no-first
sleep 500
screenshot abort-no-first-later
press no
expect-text ${IDCANCEL} "Abort!"
wait-text ${IDC_STATUS} "Scanning file: tovi.hlp" 20000
click ${IDCANCEL}
wait-box "Tovi Installation Warning" "$question"
screenshot abort-no-second
press no
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_box abort "Tovi Installation Warning" yes,no "owned by the window" "$question"
cat "$E2E_DIR/questions.txt"
first=$(sed -n 's/^abort-no-first: 0 files in C:\\tovi ( *), member file present, \([0-9]*\) bytes$/\1/p' "$E2E_DIR/questions.txt")
later=$(sed -n 's/^abort-no-first-later: 0 files in C:\\tovi ( *), member file present, \([0-9]*\) bytes$/\1/p' "$E2E_DIR/questions.txt")
[ -n "$first" ] || e2e_fail "at the first question: expected no finished file yet and the member file present"
[ "$first" = "$later" ] || e2e_fail "the member file grew from ${first:-?} to ${later:-?} bytes while the question was open"
grep -q '^abort-no-second: 2 files in C:\\tovi (tovi32.exe.tovi-new tovilink32.exe.tovi-new ), member file present' "$E2E_DIR/questions.txt" ||
  e2e_fail "at the second question: expected members 0 and 1 decoded and the member file present"
e2e_expect_same_files 'C:\tovi' "$TOVI_LARGE_PAYLOAD_DIR"
e2e_expect_absent 'C:\tovi\backup' "$temp_file"
e2e_end
