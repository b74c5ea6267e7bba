#!/usr/bin/env bash
# The dialog opens in setup mode with the default destination of an installer
# on drive C; Cancel there ends the installer at once, without a question,
# with exit code 0 and nothing written.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin cancel_in_setup_mode
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
e2e_drive - <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation" 10000
expect-text ${IDC_DEST_DIR} "c:\tovi"
expect-text ${IDC_WELCOME} "Welcome to the Tovi Installation program!"
expect-state ${IDOK} enabled visible focused
expect-state ${IDC_MAKE_BACKUPS} enabled visible checked
expect-state ${IDC_ADD_ICONS} enabled visible checked
expect-state ${IDC_STATUS} disabled hidden
expect-text ${IDCANCEL} "Cancel"
screenshot setup_mode
click ${IDCANCEL}
no-box 500
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_absent 'C:\tovi'
e2e_end
