#!/usr/bin/env bash
# An existing file of the destination is held open without sharing by
# another process.  With backups it cannot be moved into backup\: message
# [7], back to setup mode.  Without backups it cannot be written over:
# message [4], and the installer ends.  The files are moved only at the
# commit, once every member is decoded, so the failure shows then, after
# the settings question.  Either way the members decoded and the files
# moved before it are rolled back, and the destination is what it was.
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_locked_file
for backups in on off; do
  fault_prior 'C:\tovi'
  fault_snapshot 'C:\tovi' "before-$backups"
  fault_hold 'C:\tovi\readme.txt'
  if [ $backups = on ]; then
    title="Tovi Installation Error [7]" text=$FAULT_TEXT_BACKUP end=setup
  else
    title="Tovi Installation Error [4]" text=$FAULT_TEXT_COPY end=exit
  fi
  {
    fault_install_lines 'c:\tovi' $backups
    echo 'answer "Tovi Installation Warning" "Would you like to KEEP your current Tovi settings?" no 60000'
    fault_error_lines $end
  } |
    e2e_run_driver - "backups-$backups" >/dev/null &
  driver=$!
  # Held until the failure is shown: the installer has tried the file then.
  for ((i = 0; i < 1200; i++)); do
    grep -q 'ok   wait-box' "$E2E_DIR/backups-$backups.log" 2>/dev/null && break
    sleep 0.05
  done
  fault_release
  wait $driver || e2e_fail "backups-$backups: driver exit $?"
  fault_expect_box "backups-$backups" "$title" "$text"
  fault_snapshot 'C:\tovi' "after-$backups"
  fault_expect_same "before-$backups" "after-$backups"
  e2e_expect_absent "$FAULT_TEMP_FILE"
done
e2e_end
