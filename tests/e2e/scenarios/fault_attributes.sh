#!/usr/bin/env bash
# Read-only, hidden and system files among the existing ones (and an older
# backup copy that is read-only and hidden).
#  - Install with backups: they are moved into backup\ and the payload takes
#    their place.  Without backups: they are replaced; backup\ is untouched.
#    Settings kept: the settings files stay (they may lose their attributes).
#  - A damaged installer, reported only after every member was written
#    (message [13]), with and without backups: the rollback leaves every file
#    as it was, attributes included.
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_attributes

# setup-name backups settings-answer
for c in "prior-backups on no" "prior-nobackups off no" "prior-keep on yes"; do
  read -r setup backups answer <<<"$c"
  fault_prior 'C:\tovi'
  fault_snapshot 'C:\tovi' "before-$setup"
  e2e_drive - "install-$setup" <<SCRIPT
$(fault_install_lines 'c:\tovi' "$backups")
answer "Tovi Installation Warning" "Would you like to KEEP your current Tovi settings?" $answer 60000
answer "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT
  fault_snapshot 'C:\tovi' "after-$setup"
  fault_expect_install "before-$setup" "after-$setup" "$setup"
  e2e_expect_absent "$FAULT_TEMP_FILE"
done

fault_damaged "$E2E_DIR/damaged.exe"
e2e_copy "$E2E_DIR/damaged.exe" 'C:\setup32.exe'
for backups in on off; do
  fault_prior 'C:\tovi'
  fault_snapshot 'C:\tovi' "before-damaged-$backups"
  {
    fault_install_lines 'c:\tovi' "$backups"
    echo 'answer "Tovi Installation Warning" "Would you like to KEEP your current Tovi settings?" no 60000'
    echo 'expect-box "Tovi Installation Error [13]" "The installation file seems to be corrupt!\n\nPlease try running the installation program again or download a new version!" ok 60000'
    echo 'wait-exit 10000'
    echo 'expect-exit 0'
  } | e2e_drive - "damaged-$backups"
  fault_snapshot 'C:\tovi' "after-damaged-$backups"
  fault_expect_same "before-damaged-$backups" "after-damaged-$backups"
  e2e_expect_absent "$FAULT_TEMP_FILE"
done
e2e_end
