#!/usr/bin/env bash
# Ways out.  In setup mode Cancel, Escape, the close box and Alt+F4 each end
# the installer at once, with no question, exit code 0 and nothing created.
# While installing, the close box and Escape ask the abort question: Yes
# after the close box returns to setup mode (where the close box then ends
# the installer), No after Escape lets the installation complete.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin close_and_cancel
e2e_use_large_installer
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\large\setup32.exe'
question='Are you sure you want to abort the installation?'
{
  for way in "click ${IDCANCEL}" 'key escape' 'close' 'key alt+f4'; do
    cat <<SCRIPT
echo setup mode: $way
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
$way
no-box 300
wait-exit 3000
expect-exit 0
SCRIPT
  done
  cat <<SCRIPT
echo installing: the close box, then Yes
start C:\large\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "c:\large\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDC_STATUS} "Scanning file: tovi32.exe" 20000
close
answer "Tovi Installation Warning" "$question" yes
wait-text ${IDCANCEL} "Cancel"
expect-state ${IDOK} enabled visible focused
close
no-box 300
wait-exit 3000
expect-exit 0
echo installing: Escape, then No
start C:\large\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "c:\large\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDC_STATUS} "Scanning file: tovi32.exe" 20000
key escape
answer "Tovi Installation Warning" "$question" no
expect-text ${IDCANCEL} "Abort!"
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
} | e2e_drive - ways
e2e_expect_box ways "Tovi Installation Warning" yes,no "owned by the window" "$question"
e2e_expect_absent 'C:\tovi'
e2e_expect_same_files 'C:\large\tovi' "$TOVI_LARGE_PAYLOAD_DIR"
e2e_end
