#!/usr/bin/env bash
# Install into the default destination without icons: the status line moves,
# the success message follows, the installer exits with 0, and the eleven
# files in c:\tovi are the payload's bytes.  No backup directory, no member
# file left behind.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin install_default
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
e2e_drive - <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
expect-state ${IDC_STATUS} enabled visible
answer "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
e2e_expect_absent 'C:\tovi\backup' 'C:\users\'"$(id -un)"'\Temp\tovi.tmp'
e2e_ls 'C:\tovi'
e2e_end
