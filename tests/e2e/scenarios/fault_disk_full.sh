#!/usr/bin/env bash
# The disk fills up during a member.  Drive E: is a tmpfs of a few pages
# (mounting it needs root; without it the scenario says so and checks
# nothing else).
#  fresh-full     a fresh E:\tovi; the second member no longer fits:
#                 message [5], E:\tovi removed again, E: as empty as before
#  earlier-full   E:\tovi holds an earlier install, backups on; the new
#                 files do not all fit: message [5], the earlier install as
#                 it was
#  temp-full      the temporary directory on a full E:, the destination on C:
#                 (an earlier install there): a member cannot be collected
#                 whole; either that is reported and C:\tovi left as it was,
#                 or the files installed are the payload's
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_disk_full
if ! fault_drive E 32; then
  e2e_say "SKIPPED: $FAULT_DRIVE_SKIP"
  e2e_end
fi
free_kib() { df -k "$FAULT_DRIVE_HOST" | awk 'NR == 2 { print $4 }'; }
empty=$(free_kib)

# The tovi32.exe member fits in 32 KiB, tovilink32.exe after it does not.
fault_batch fresh-full 'E:\tovi' - 1 no
fault_expect_error 5
[ ! -e "$FAULT_DRIVE_HOST/tovi" ] || e2e_fail "E:\\tovi is still there after the rollback"
[ "$(free_kib)" = "$empty" ] && e2e_say "E: is empty again ($empty KiB free)" ||
  e2e_fail "E: has $(free_kib) KiB free after the rollback, $empty before"

# An earlier install and room for about one member more.  Moving the
# earlier files into backup\ takes no room; tovi32.exe still fits,
# tovilink32.exe does not.
fault_drive E 100
fault_prior 'E:\tovi'
e2e_say "the earlier install leaves $(free_kib) KiB free"
fault_snapshot 'E:\tovi' before-earlier-full
fault_batch earlier-full 'E:\tovi' keep 1 no
fault_expect_error 5
fault_snapshot 'E:\tovi' after-earlier-full
fault_expect_same before-earlier-full after-earlier-full

# The temporary directory on a nearly full E:.
fault_drive E 16
head -c $((12 * 1024)) /dev/zero >"$FAULT_DRIVE_HOST/filler"
e2e_say "E: has $(free_kib) KiB free for the temporary file"
fault_temp 'E:\'
fault_prior 'C:\tovi'
fault_snapshot 'C:\tovi' before-temp-full
fault_batch temp-full 'C:\tovi' keep 1 no
fault_expect_kept_or_installed 'C:\tovi' before-temp-full after-temp-full
e2e_expect_absent 'C:\tovi.tmp'
[ ! -e "$FAULT_DRIVE_HOST/tovi.tmp" ] || e2e_fail "E:\\tovi.tmp was left behind"
e2e_end
