#!/usr/bin/env bash
# A destination with a space in it, c:\program files\tovi: Install asks the
# spaces question.  No leaves setup mode exactly as it was and creates
# nothing; the next Install asks again, Yes installs there.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin spaces_question
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
[ -d "$(e2e_host_path 'C:\Program Files')" ] || e2e_fail "the prefix has no C:\\Program Files"
# After No, while the dialog waits: nothing was created.
after_no() { [ -e "$(e2e_host_path 'C:\Program Files\tovi')" ] && e2e_fail "c:\program files\tovi exists after No"; true; }
e2e_on_screenshot after_no
question='You have chosen to install to a directory path which has spaces in its name; this may affect the functioning of certain features in Tovi.\n\nIt is highly recommended that you install Tovi to a directory path that does NOT have spaces in its name.\n\nDo you wish to continue installing to this directory?'
{
  cat <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "c:\program files\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
answer "Tovi Installation Warning" "$question" no
expect-text ${IDC_DEST_DIR} "c:\program files\tovi"
expect-state ${IDC_MAKE_BACKUPS} checked
expect-state ${IDC_ADD_ICONS} unchecked
SCRIPT
  e2e_setup_mode_lines
  cat <<SCRIPT
no-box 500
screenshot spaces-after-no
click ${IDOK}
answer "Tovi Installation Warning" "$question" yes
wait-text ${IDCANCEL} "Abort!"
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 30000
wait-exit 10000
expect-exit 0
SCRIPT
} | e2e_drive - spaces
e2e_expect_box spaces "Tovi Installation Warning" yes,no "owned by the window" "$question"
e2e_expect_same_files 'C:\Program Files\tovi' "$TOVI_PAYLOAD_DIR"
e2e_expect_absent 'C:\tovi' "$(e2e_temp_file)"
e2e_end
