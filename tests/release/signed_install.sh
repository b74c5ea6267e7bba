#!/usr/bin/env bash
# The signed installer of build_trees.sh installs end to end under Wine:
# default destination, no icons, the success message, exit code 0, and the
# eleven files with the payload's bytes.
#
# Inputs (environment): TOVI_RELEASE_WORK and those of scripts/e2e-lib.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/e2e-lib.sh"
TOVI_INSTALLER=$TOVI_RELEASE_WORK/b/setup32.exe

e2e_begin release_signed_install
e2e_say "installer: $TOVI_INSTALLER ($(stat -c %s "$TOVI_INSTALLER") bytes, signed)"
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
e2e_drive - install <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
answer "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
e2e_expect_absent 'C:\tovi\backup' "$(e2e_temp_file)"
e2e_ls 'C:\tovi'
e2e_end
