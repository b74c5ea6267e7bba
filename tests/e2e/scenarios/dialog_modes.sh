#!/usr/bin/env bash
# The install dialog's texts when it opens, and every control's state in its
# two modes: setup mode as it opens, installing mode once Install is pressed
# (checked again while the abort question is open, which holds the scan, so
# a fast machine cannot end the scan under the checks).  The question is
# answered No and the installation completes.  Screenshots of both modes and
# of the question for the documentation.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin dialog_modes
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
# The product notice's wording is the program's own: take it from its header.
notice=$(sed -n '/#define NOTICE_TEXT/{n;s/^ *"\(.*\)"$/\1/p}' "$E2E_LIB_DIR/../ui/ui_ids.h")
[ -n "$notice" ] || e2e_fail "no NOTICE_TEXT in ui/ui_ids.h"
{
  cat <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_WELCOME} "Welcome to the Tovi Installation program!"
expect-text ${IDC_INTRO} "This program will install Tovi v5.5 32bit edition to the following directory."
expect-text ${IDC_DEST_FRAME} "Destination directory:"
expect-text ${IDC_DEST_DIR} "c:\tovi"
expect-text ${IDOK} "&Install"
expect-text ${IDC_BROWSE} "&Browse"
expect-state ${IDC_MAKE_BACKUPS} checked
expect-state ${IDC_ADD_ICONS} checked
expect-text ${IDC_STATUS} "Scanning..."
expect-text ${IDC_LICENSE_NOTE} ""
expect-text ${IDC_NOTICE} "$notice"
SCRIPT
  e2e_setup_mode_lines
  cat <<SCRIPT
screenshot dialog-setup-mode
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
expect-state ${IDCANCEL} focused
expect-state ${IDOK} disabled
expect-state ${IDC_BROWSE} disabled
wait-text ${IDC_STATUS} "Scanning file: tovi32.exe" 20000
screenshot dialog-installing-mode
click ${IDCANCEL}
wait-box "Tovi Installation Warning" "Are you sure you want to abort the installation?"
SCRIPT
  e2e_installing_mode_lines nofocus
  cat <<SCRIPT
expect-text ${IDC_WELCOME} "Welcome to the Tovi Installation program!"
expect-text ${IDC_DEST_DIR} "c:\tovi"
expect-text ${IDC_NOTICE} "$notice"
screenshot dialog-abort-question
press no
expect-state ${IDCANCEL} enabled visible focused
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
} | e2e_drive - modes
e2e_expect_same_files 'C:\tovi' "$TOVI_LARGE_PAYLOAD_DIR"
e2e_end
