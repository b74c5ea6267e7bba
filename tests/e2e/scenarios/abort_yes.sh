#!/usr/bin/env bash
# Abort asked once the first two members (1.1 MB) are decoded (as
# NAME.tovi-new, which take their places only at the end) into a new
# c:\tovi, answered Yes: the folder the installation created is gone, and so
# is the member file; the dialog is in setup mode again with its progress
# bars erased, and a second Install in the same run completes from the start.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin abort_yes
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
temp_file=$(e2e_temp_file)
# At each screenshot: what c:\tovi holds, and whether the member file exists.
record() {
  { e2e_tree 'C:\tovi'; [ -e "$(e2e_host_path "$temp_file")" ] && echo '(member file present)'; } >"$E2E_DIR/at-$1.txt"
}
e2e_on_screenshot record
members_0_and_1=$(cd "$TOVI_LARGE_PAYLOAD_DIR" && find tovi32.exe tovilink32.exe -printf '%p.tovi-new %s\n' | LC_ALL=C sort)
question='Are you sure you want to abort the installation?'
{
  cat <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
wait-text ${IDC_STATUS} "Scanning file: tovi.hlp" 20000
click ${IDCANCEL}
wait-box "Tovi Installation Warning" "$question"
screenshot abort-yes-question
press yes
wait-text ${IDCANCEL} "Cancel"
SCRIPT
  e2e_setup_mode_lines
  cat <<SCRIPT
expect-text ${IDC_DEST_DIR} "c:\tovi"
expect-text ${IDC_STATUS} "Scanning files..."
expect-state ${IDC_MAKE_BACKUPS} checked
expect-state ${IDC_ADD_ICONS} unchecked
screenshot abort-yes-setup-mode
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
} | e2e_drive - created
e2e_expect_box created "Tovi Installation Warning" yes,no "owned by the window" "$question"
[ "$(cat "$E2E_DIR/at-abort-yes-question.txt")" = "$members_0_and_1"$'\n''(member file present)' ] ||
  e2e_fail "while the question was open c:\\tovi held: $(cat "$E2E_DIR/at-abort-yes-question.txt")"
[ "$(cat "$E2E_DIR/at-abort-yes-setup-mode.txt")" = '(no folder)' ] ||
  e2e_fail "after Yes c:\\tovi holds: $(cat "$E2E_DIR/at-abort-yes-setup-mode.txt")"
e2e_expect_no_bar_colours abort-yes-setup-mode
e2e_expect_same_files 'C:\tovi' "$TOVI_LARGE_PAYLOAD_DIR"
e2e_expect_absent 'C:\tovi\backup' "$temp_file"
e2e_end
