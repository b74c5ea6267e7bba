#!/usr/bin/env bash
# Two installers at once.  Both collect their members in the one temporary
# file "tovi.tmp".  A installs over an earlier install in c:\tovi and waits
# at the settings question (member 6, tovi.ini, collected in tovi.tmp); B is
# started meanwhile for c:\tovi2, where only urls.ini exists, and waits at
# its own question (member 10, urls.ini, now in tovi.tmp).  A is answered
# first, then B.  Whatever each one reports, neither may install a file with
# bytes other than its member's: an installer that says it succeeded has
# installed exactly the payload, and one that failed has left its
# destination as it was.
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_second_installer
c=$WINEPREFIX/drive_c
fault_prior 'C:\tovi'
mkdir -p "$c/tovi2"
echo "the user's urls" >"$c/tovi2/urls.ini"
fault_snapshot 'C:\tovi' before-a
fault_snapshot 'C:\tovi2' before-b

# SCRIPT DEST PAUSE-MS: install, wait at the settings question, then answer
# No and take whatever box comes at the end.
paused_install() {
  fault_install_lines "$1" on
  echo 'wait-box "Tovi Installation Warning" "Would you like to KEEP your current Tovi settings?" 60000'
  echo "sleep $2"
  echo 'press no'
  echo 'wait-box "" "" 60000'
  echo 'dump'
  echo 'press ok'
  echo 'wait-exit 10000'
  echo 'expect-exit 0'
}
waiting_at_question() {  # NAME: its driver has found the question
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q 'ok   wait-box "Tovi Installation Warning"' "$E2E_DIR/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

paused_install 'c:\tovi' 20000 | e2e_run_driver - first >/dev/null &
first=$!
waiting_at_question first || e2e_fail "the first installer never asked about its settings"
e2e_copy "$TOVI_INSTALLER" 'C:\second\setup32.exe'
paused_install 'c:\tovi2' 30000 | sed 's/^start .*/start C:\\second\\setup32.exe/' |
  e2e_run_driver - second >/dev/null &
second=$!
waiting_at_question second || e2e_fail "the second installer never asked about its settings"
e2e_say "both installers wait at their settings question"
wait $first || e2e_fail "first: driver exit $?"
wait $second || e2e_fail "second: driver exit $?"

# The box each one ended with, and its destination.
verdict() {  # NAME WINDIR BEFORE
  local title
  title=$(sed -n 's/^.* -- *dump [^ ]* #32770 "\(.*\)" [0-9]*x[0-9]* at .*$/\1/p' "$E2E_DIR/$1.log" | tail -1)
  fault_snapshot "$2" "after-$1"
  case $title in
    "Tovi Installation")
      e2e_say "$1: said it succeeded"
      fault_expect_installed "$2" ;;
    "Tovi Installation Error ["*)
      e2e_say "$1: reported \"$title\""
      # Attributes are fault_attributes' business: here the bytes count.
      fault_expect_same "$3" "after-$1" readme.txt versions.txt tovi.hlp tovilink32.exe tovi.ini \
        servers.ini 'backup\readme.txt' 'backup\tovi32.exe' ;;
    *) e2e_fail "$1: ended with \"$title\"" ;;
  esac
}
verdict first 'C:\tovi' before-a
verdict second 'C:\tovi2' before-b
e2e_expect_absent "$FAULT_TEMP_FILE"
e2e_end
