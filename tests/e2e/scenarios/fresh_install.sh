#!/usr/bin/env bash
# A first installation of eleven files of the real sizes into the default
# c:\tovi, icons off: every file has the payload's bytes, the success message
# has exactly its text and is the only box, the installer's full 32-bit exit
# code is 0, and neither the member file nor a backup folder is left.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin fresh_install
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
success='Tovi Installation was successful!\n\nPlease take the time to browse through the readme.txt, versions.txt, and tovi.hlp files!\n\nHave fun!'
e2e_drive - install <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-text ${IDCANCEL} "Abort!"
expect-box "Tovi Installation" "$success" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_box install "Tovi Installation" ok "" "$success"
e2e_say "install wall time (Install to the success box): $(sed -n 's/.* expect-box "Tovi Installation" .* after \([0-9]*\) ms:.*/\1/p' "$E2E_DIR/install.log") ms"
e2e_expect_same_files 'C:\tovi' "$TOVI_LARGE_PAYLOAD_DIR"
count=$(find "$(e2e_host_path 'C:\tovi')" -mindepth 1 | wc -l)
[ "$count" -eq 11 ] || e2e_fail "C:\\tovi holds $count entries, expected the 11 files"
e2e_expect_absent 'C:\tovi\backup' "$(e2e_temp_file)" 'C:\tovi.tmp'
e2e_end
