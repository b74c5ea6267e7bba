#!/usr/bin/env bash
# What earlier installations leave behind never makes a later one fail or
# lose a file of the user's, and one that succeeds leaves nothing set aside.
# A member is decoded as NAME.tovi-new and takes NAME's place at the commit,
# which sets the file there aside as NAME.tovi-undo; one a finished
# installation could not delete (a running program) is renamed
# NAME.tovi-old for the next one.
#   running   install into c:\t4 with backups off; start c:\t4\tovi32.exe;
#             reinstall with backups off, then on, while it runs; close it
#             and install again.  Then the same with the older copy in
#             backup\ running, backups on.
#   killed    the large installer over an earlier install, killed while it
#             writes its first member (backups on, and off): the earlier
#             files are untouched; an aborted install then leaves them so;
#             a successful one with the other setting is what it would have
#             been without the kill (with backups, the earlier files are in
#             backup\).
#   created   the user's copy of tovi.hlp only in backup\: a run killed while
#             it decodes tovi.hlp, or inside its commit once tovi.hlp stands
#             in its place (a held versions.txt stops it at message [7]), and
#             the next with backups leaves the user's copy in backup\.
#   settings  a run killed while message [7] (a held aliases.ini) is shown
#             at its commit, the user's settings changed, then a run with
#             the settings kept, and one with them replaced: the current
#             settings in place, or in backup\; the ones before the kill kept.
#   planted   a leftover in backup\ (backup\tovi32.exe.tovi-undo beside
#             backup\tovi32.exe), one beside its file (tovi.ini.tovi-undo)
#             and an old name (backup\readme.txt.tovi-old): a damaged
#             installer recovers the two set-aside files into
#             backup\NAME.recovered and leaves the old one; a good one with
#             the settings kept installs, keeps tovi.ini and leaves no
#             set-aside name.  (A set-aside file beside its own was once
#             deleted as the unfinished run's; it may be the user's only
#             copy.)
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_leftovers
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\large\setup32.exe'
c=$WINEPREFIX/drive_c
question='Would you like to KEEP your current Tovi settings?'

# NAME DEST BACKUPS ANSWER(yes|no|none) [EXE]: an installation that
# succeeds; ANSWER is given to the settings question (none: not asked).
install_ok() {
  {
    fault_install_lines "$2" "$3" "${5:-C:\\setup32.exe}"
    [ "$4" = none ] || echo "answer \"Tovi Installation Warning\" \"$question\" $4 60000"
    echo 'answer "Tovi Installation" "Tovi Installation was successful!" ok 120000'
    echo 'wait-exit 10000'
    echo 'expect-exit 0'
  } | e2e_drive - "$1"
}

# WINDIR: the names set aside below it, one a line ("" when none).
set_aside_in() {
  local host
  host=$(e2e_host_path "$1")
  (cd "$host" 2>/dev/null && find . -iname '*.tovi-*' -printf '%P\n' | LC_ALL=C sort)
}

# WINDIR WHAT ALLOWED...: no set-aside file below WINDIR but the ALLOWED ones.
expect_set_aside() {
  local dir=$1 what=$2 left allowed
  shift 2
  left=$(set_aside_in "$dir")
  allowed=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort)
  if [ "$left" = "$allowed" ]; then
    e2e_say "$what: set aside in $dir: ${left:-nothing}"
  else
    e2e_fail "$what: set aside in $dir: ${left:-nothing}; expected ${allowed:-nothing}"
  fi
}

# SNAP: the snapshot without the installer's own decoded members.
without_new() { grep -vi '\.tovi-new' "$E2E_DIR/$1.snap" >"$E2E_DIR/$1-own.snap"; }

# HOSTFILE TEXT WHAT: the file holds exactly TEXT.
expect_content() {
  if [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; then
    e2e_say "$3: ${1#"$c/"} holds \"$2\""
  else
    e2e_fail "$3: ${1#"$c/"} holds \"$(cat "$1" 2>/dev/null || echo '<missing>')\", not \"$2\""
  fi
}

# NAME WINPATH: a program started and kept running until NAME.stop exists
# in the scenario's folder; it is then closed like a user would.
program_start() {
  {
    echo "start $2"
    echo 'wait-window "Tovi 5.5 stand-in"'
    echo "wait-file $(wine_path "$E2E_DIR/$1.stop") 300000"
    echo 'close'
    echo 'wait-exit 10000'
    echo 'expect-exit 0'
  } | e2e_run_driver - "$1" >/dev/null &
  eval "program_$1=\$!"
  local i
  for ((i = 0; i < 300; i++)); do
    grep -q 'ok   wait-window' "$E2E_DIR/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  e2e_fail "$2 did not start"
}
program_close() {
  local pid
  : >"$E2E_DIR/$1.stop"
  eval "pid=\$program_$1"
  wait "$pid" || e2e_fail "$1: the program did not close"
}

# --- A program of the installation running ----------------------------------
install_ok t4-first 'c:\t4' off none
program_start running 'C:\t4\tovi32.exe'
install_ok t4-running-nobackups 'c:\t4' off no
e2e_expect_same_files 'C:\t4' "$TOVI_PAYLOAD_DIR"
# Wine, like Windows, cannot delete a running program, but can rename it.
expect_set_aside 'C:\t4' "while it runs, backups off" tovi32.exe.tovi-old
install_ok t4-running-backups 'c:\t4' on no
e2e_expect_same_files 'C:\t4' "$TOVI_PAYLOAD_DIR"
e2e_expect_same_files 'C:\t4\backup' "$TOVI_PAYLOAD_DIR"
expect_set_aside 'C:\t4' "while it runs, backups on" tovi32.exe.tovi-old
program_close running
install_ok t4-closed 'c:\t4' off no
e2e_expect_same_files 'C:\t4' "$TOVI_PAYLOAD_DIR"
expect_set_aside 'C:\t4' "after it was closed"

# The older copy in backup\ running: it cannot be deleted when a newer one
# replaces it.
program_start running_backup 'C:\t4\backup\tovi32.exe'
install_ok t4-backup-running 'c:\t4' on no
e2e_expect_same_files 'C:\t4' "$TOVI_PAYLOAD_DIR"
expect_set_aside 'C:\t4' "older copy running" backup/tovi32.exe.tovi-old
program_close running_backup
install_ok t4-backup-closed 'c:\t4' on no
e2e_expect_same_files 'C:\t4' "$TOVI_PAYLOAD_DIR"
e2e_expect_same_files 'C:\t4\backup' "$TOVI_PAYLOAD_DIR"
expect_set_aside 'C:\t4' "after the older copy was closed"

# --- Killed while it writes its first member ----------------------------------
for killed in on off; do
  next=$([ $killed = on ] && echo off || echo on)
  setup=$([ $next = on ] && echo prior-backups || echo prior-nobackups)
  rm -rf "$c/big"
  TOVI_PAYLOAD_DIR=$TOVI_LARGE_PAYLOAD_DIR fault_prior 'C:\big'
  fault_snapshot 'C:\big' "before-killed-$killed"
  earlier=$E2E_DIR/earlier-tovi32.exe
  cp "$c/big/tovi32.exe" "$earlier"
  {
    fault_install_lines 'c:\big' $killed 'C:\large\setup32.exe'
    echo 'wait-file C:\big\tovi32.exe.tovi-new 120000'
    echo 'kill'
  } | e2e_drive - "killed-$killed"
  fault_snapshot 'C:\big' "after-kill-$killed"
  if cmp -s "$earlier" "$c/big/tovi32.exe"; then
    e2e_say "killed, backups $killed: the earlier tovi32.exe is in place; tovi32.exe.tovi-new is $(stat -c %s "$c/big/tovi32.exe.tovi-new" 2>/dev/null || echo absent) bytes"
  else
    e2e_fail "killed, backups $killed: the earlier tovi32.exe is not in place"
  fi
  # Aborted once the first two members are written: as the kill left it.
  {
    fault_install_lines 'c:\big' $next 'C:\large\setup32.exe'
    echo "wait-text ${IDC_STATUS} \"Scanning file: tovi.hlp\" 60000"
    echo "click ${IDCANCEL}"
    echo 'answer "Tovi Installation Warning" "Are you sure you want to abort the installation?" yes'
    echo "wait-text ${IDCANCEL} \"Cancel\" 30000"
    echo "click ${IDCANCEL}"
    echo 'wait-exit 10000'
    echo 'expect-exit 0'
  } | e2e_drive - "aborted-after-kill-$killed"
  fault_snapshot 'C:\big' "after-abort-$killed"
  without_new "after-kill-$killed"
  without_new "after-abort-$killed"
  fault_expect_same "after-kill-$killed-own" "after-abort-$killed-own"
  install_ok "after-kill-$killed" 'c:\big' $next no 'C:\large\setup32.exe'
  fault_snapshot 'C:\big' "after-next-$killed"
  TOVI_PAYLOAD_DIR=$TOVI_LARGE_PAYLOAD_DIR fault_expect_install "before-killed-$killed" "after-next-$killed" $setup
  expect_set_aside 'C:\big' "killed with backups $killed, then installed with backups $next"
done

# --- A member the killed run created -----------------------------------------
# Killed while it decodes tovi.hlp, and killed inside its commit once tovi.hlp
# stands in its place: a held versions.txt stops the commit at a box, so the
# kill lands there however slow the machine is.
rm -rf "$c/ia"
e2e_plant 'C:\ia\backup\tovi.hlp' "the user's older tovi.hlp"
{
  fault_install_lines 'c:\ia' on 'C:\large\setup32.exe'
  echo 'wait-file C:\ia\tovi.hlp.tovi-new 120000'
  echo 'kill'
} | e2e_drive - "created-killed-decoding"
install_ok "created-next-decoding" 'c:\ia' on none 'C:\large\setup32.exe'
expect_content "$c/ia/backup/tovi.hlp" "the user's older tovi.hlp" "killed while decoding"
TOVI_PAYLOAD_DIR=$TOVI_LARGE_PAYLOAD_DIR e2e_expect_same_files 'C:\ia' "$TOVI_LARGE_PAYLOAD_DIR"
expect_set_aside 'C:\ia' "killed while decoding, then installed"

rm -rf "$c/ia"
e2e_plant 'C:\ia\backup\tovi.hlp' "the user's older tovi.hlp"
e2e_plant 'C:\ia\versions.txt' "the user's versions.txt"
fault_hold 'C:\ia\versions.txt'
{
  fault_install_lines 'c:\ia' on
  echo 'wait-box "" "There seems to be a problem backing up" 60000'
  echo 'kill'
} | e2e_drive - "created-killed-committing"
fault_release
if [ -f "$c/ia/tovi.hlp" ] && [ -f "$c/ia/tovi.tovi-journal" ]; then
  e2e_say "killed inside the commit: tovi.hlp in place, the journal beside it"
else
  e2e_fail "killed inside the commit: tovi.hlp or the journal is missing"
fi
install_ok "created-next-committing" 'c:\ia' on none
expect_content "$c/ia/backup/tovi.hlp" "the user's older tovi.hlp" "killed inside the commit"
expect_content "$c/ia/backup/versions.txt" "the user's versions.txt" "killed inside the commit"
e2e_expect_same_files 'C:\ia' "$TOVI_PAYLOAD_DIR"
expect_set_aside 'C:\ia' "killed inside the commit, then installed"

# --- Settings changed after a run killed at its commit --------------------------
for answer in yes no; do
  rm -rf "$c/ib"
  fault_prior 'C:\ib'
  cp "$c/ib/tovi.ini" "$E2E_DIR/earlier-tovi.ini"
  fault_hold 'C:\ib\aliases.ini'
  {
    fault_install_lines 'c:\ib' on
    echo "answer \"Tovi Installation Warning\" \"$question\" no 60000"
    echo 'wait-box "" "There seems to be a problem backing up" 60000'
    echo 'kill'
  } | e2e_drive - "settings-killed-$answer"
  fault_release
  e2e_plant 'C:\ib\tovi.ini' 'the current settings'
  install_ok "settings-next-$answer" 'c:\ib' on "$answer"
  if [ "$answer" = yes ]; then
    expect_content "$c/ib/tovi.ini" 'the current settings' "kept after the kill"
  else
    expect_content "$c/ib/backup/tovi.ini" 'the current settings' "replaced after the kill"
  fi
  found=
  for f in "$c/ib/backup"/*; do cmp -s "$E2E_DIR/earlier-tovi.ini" "$f" && found=${f##*/}; done
  if [ -n "$found" ]; then
    e2e_say "settings $answer: the settings from before the kill are in backup\\$found"
  else
    e2e_fail "settings $answer: the settings from before the kill are lost"
  fi
  expect_set_aside 'C:\ib' "killed at the commit, settings changed, answered $answer"
done

# --- Planted beside their files ------------------------------------------------------
fault_prior 'C:\tovi'
e2e_plant 'C:\tovi\backup\tovi32.exe.tovi-undo' 'an older copy a finished installation could not delete'
e2e_plant 'C:\tovi\tovi.ini.tovi-undo' 'the settings an unfinished installation set aside'
e2e_plant 'C:\tovi\backup\readme.txt.tovi-old' 'a copy left for deletion'
current_ini=$(cat "$c/tovi/tovi.ini")
fault_snapshot 'C:\tovi' before-planted
fault_damaged "$E2E_DIR/damaged.exe"
e2e_copy "$E2E_DIR/damaged.exe" 'C:\damaged\setup32.exe'
{
  fault_install_lines 'c:\tovi' on 'C:\damaged\setup32.exe'
  echo "answer \"Tovi Installation Warning\" \"$question\" no 60000"
  echo 'wait-box "" "The installation file seems to be corrupt!" 60000'
  echo 'dump'
  echo 'press ok'
  echo 'wait-exit 10000'
  echo 'expect-exit 0'
} | e2e_drive - planted-damaged
fault_expect_box planted-damaged "Tovi Installation Error [13]" \
  'The installation file seems to be corrupt!\n\nPlease try running the installation program again or download a new version!'
expect_content "$c/tovi/backup/tovi32.exe.recovered" 'an older copy a finished installation could not delete' "damaged"
expect_content "$c/tovi/backup/tovi.ini.recovered" 'the settings an unfinished installation set aside' "damaged"
expect_set_aside 'C:\tovi' "planted, then a damaged installer" backup/readme.txt.tovi-old
install_ok planted 'c:\tovi' on yes
fault_snapshot 'C:\tovi' after-planted
expect_content "$c/tovi/tovi.ini" "$current_ini" "planted, settings kept"
expect_content "$c/tovi/backup/tovi32.exe.recovered" 'an older copy a finished installation could not delete' "planted"
expect_content "$c/tovi/backup/tovi.ini.recovered" 'the settings an unfinished installation set aside' "planted"
expect_set_aside 'C:\tovi' "planted, then installed with backups"
e2e_end
