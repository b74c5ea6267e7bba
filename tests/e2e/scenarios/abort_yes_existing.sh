#!/usr/bin/env bash
# Abort asked once the first two members (1.1 MB) are decoded (as
# NAME.tovi-new, which take their places only at the end) into
# c:\existing, a folder that was there before with files of its own,
# answered Yes: the folder keeps exactly those files (and nothing of the
# installation), the dialog is in setup mode again with its bars erased, and
# Cancel then ends the installer at once with exit code 0.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin abort_yes_existing
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
temp_file=$(e2e_temp_file)
e2e_plant 'C:\existing\my notes.txt' 'notes of my own'
e2e_plant 'C:\existing\plugins\extra.dll' 'a plug-in'
before=$(e2e_tree 'C:\existing')
record() {
  { e2e_tree 'C:\existing'; [ -e "$(e2e_host_path "$temp_file")" ] && echo '(member file present)'; } >"$E2E_DIR/at-$1.txt"
}
e2e_on_screenshot record
members_0_and_1=$(cd "$TOVI_LARGE_PAYLOAD_DIR" && find tovi32.exe tovilink32.exe -printf '%p.tovi-new %s\n')
question='Are you sure you want to abort the installation?'
{
  cat <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
set-text ${IDC_DEST_DIR} "c:\existing"
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
wait-text ${IDC_STATUS} "Scanning file: tovi.hlp" 20000
click ${IDCANCEL}
wait-box "Tovi Installation Warning" "$question"
screenshot abort-yes-existing-question
press yes
wait-text ${IDCANCEL} "Cancel"
SCRIPT
  e2e_setup_mode_lines
  cat <<SCRIPT
expect-text ${IDC_DEST_DIR} "c:\existing"
screenshot abort-yes-existing-setup-mode
click ${IDCANCEL}
no-box 500
wait-exit 5000
expect-exit 0
SCRIPT
} | e2e_drive - existing
e2e_expect_box existing "Tovi Installation Warning" yes,no "owned by the window" "$question"
during=$(printf '%s\n%s\n' "$before" "$members_0_and_1" | LC_ALL=C sort)
[ "$(cat "$E2E_DIR/at-abort-yes-existing-question.txt")" = "$during"$'\n''(member file present)' ] ||
  e2e_fail "while the question was open c:\\existing held: $(cat "$E2E_DIR/at-abort-yes-existing-question.txt")"
[ "$(cat "$E2E_DIR/at-abort-yes-existing-setup-mode.txt")" = "$before" ] ||
  e2e_fail "after Yes c:\\existing holds: $(cat "$E2E_DIR/at-abort-yes-existing-setup-mode.txt")"
e2e_expect_no_bar_colours abort-yes-existing-setup-mode
[ "$(e2e_tree 'C:\existing')" = "$before" ] || e2e_fail "c:\\existing holds at the end: $(e2e_tree 'C:\existing')"
[ "$(cat "$(e2e_host_path 'C:\existing\my notes.txt')")" = 'notes of my own' ] || e2e_fail "my notes.txt changed"
e2e_expect_absent "$temp_file"
e2e_end
