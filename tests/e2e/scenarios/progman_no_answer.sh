#!/usr/bin/env bash
# The program group when the Program Manager fails.  progman_stand_in.exe
# closes the DDE server of Wine's shell for the session.
#   1. Nobody answers "PROGMAN": message [15] after the install, again after
#      each Yes; No leads to the success message; the files stay, no group.
#   2. A stand-in answers, refusing ShowGroup and ReplaceItem always and the
#      AddItem of Tovi Help once: the first attempt stops at that AddItem,
#      [15], and Yes sends all twelve commands again, each in a conversation
#      of its own; the text items take the old shell's form (win2k).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/e2e-lib.sh"

e2e_begin progman_no_answer
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
e2e_copy "${TOVI_CROSS_DIR:-$TOVI_BUILD/cross}/tests/e2e/progman_stand_in.exe" 'C:\progman_stand_in.exe'
group=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Tovi

# stand_in_start NAME ARGS...: runs the stand-in in the background until
# stand_in_stop NAME; its log is C:\NAME.log.
declare -A stand_in_pid
stand_in_start() {
  local name=$1 out=$E2E_DIR/$1.out i
  shift
  wine 'C:\progman_stand_in.exe' --log "C:\\$name.log" --stop "C:\\$name.stop" "$@" </dev/null >"$out" 2>&1 &
  stand_in_pid[$name]=$!
  for ((i = 0; i < 200; i++)); do
    grep -q '^ready' "$out" && break
    kill -0 "${stand_in_pid[$name]}" 2>/dev/null || break
    sleep 0.05
  done
  sed 's/^/  /' "$out"
  grep -q '^ready' "$out" || { e2e_fail "$name: the stand-in did not get ready"; e2e_end; }
}
stand_in_stop() {
  touch "$(e2e_host_path "C:\\$1.stop")"
  timeout 10 tail --pid="${stand_in_pid[$1]}" -f /dev/null || e2e_fail "$1: the stand-in did not stop"
}

retry_title='Tovi Installation Error [15]'
retry_text='There seems to be a problem adding Tovi icons to the Program Manager!\n\nDo you want me to try again?'

# 1. Nobody answers: three attempts, the last declined.
stand_in_start nobody
e2e_drive - nobody <<SCRIPT
start C:\\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-state ${IDC_ADD_ICONS} checked
click ${IDOK}
wait-box "$retry_title" "$retry_text" 30000
press yes
wait-box "$retry_title" "$retry_text"
press yes
wait-box "$retry_title" "$retry_text"
press no
expect-box "Tovi Installation" "Tovi Installation was successful!" ok
wait-exit 10000
expect-exit 0
SCRIPT
# The whole text and the two buttons each time, owned by the main window
# (its class has the same name as its title; the dialog's is #32770).
asked=$(grep -cE "wait-box \"Tovi Installation Error \[15\]\" \[yes,no\] owned by [0-9a-fA-F]+ Tovi v5\.5 32bit Installation \"" "$E2E_DIR/nobody.log")
exact=$(grep -cF ": \"$retry_text\"" "$E2E_DIR/nobody.log")
[ "$asked" = 3 ] && [ "$exact" = 3 ] || e2e_fail "nobody: [15] asked $asked times with yes,no and $exact times with the exact text, expected 3"
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
[ -e "$group" ] && e2e_fail "nobody: a group Tovi appeared"

# 2. A stand-in that refuses some commands, on an old shell.
e2e_windows_version setup32.exe win2k
stand_in_start refusing --serve --fail ShowGroup --fail ReplaceItem --fail-first Tovi.hlp
stand_in_stop nobody
e2e_drive - refusing <<SCRIPT
start C:\\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "c:\\pm2"
click ${IDOK}
wait-box "$retry_title" "$retry_text" 30000
press yes
expect-box "Tovi Installation" "Tovi Installation was successful!" ok
wait-exit 10000
expect-exit 0
SCRIPT
stand_in_stop refusing

commands=(
  '[CreateGroup("Tovi")]'
  '[ShowGroup("Tovi",1)]'
  '[ReplaceItem("Tovi32")]'
  '[AddItem("c:\pm2\Tovi32.exe","Tovi32",,0,,,"c:\pm2")]'
  '[ReplaceItem("Tovi Help")]'
  '[AddItem("c:\pm2\Tovi.hlp","Tovi Help",,0,,,"c:\pm2")]'
  '[ReplaceItem("IRC Intro")]'
  '[AddItem("c:\pm2\IRCintro.hlp","IRC Intro",,0,,,"c:\pm2")]'
  '[ReplaceItem("Readme.txt")]'
  '[AddItem("c:\pm2\readme.txt","Readme.txt","write.exe",0,,,"c:\pm2")]'
  '[ReplaceItem("Versions.txt")]'
  '[AddItem("c:\pm2\versions.txt","Versions.txt","write.exe",0,,,"c:\pm2")]'
)
# What the stand-in answers to each command: (attempt, step) -> refused or ack.
answer() {
  case ${commands[$2]} in
    *ShowGroup* | *ReplaceItem*) echo refused ;;
    *Tovi.hlp*) [ "$1" = 1 ] && echo refused || echo ack ;;
    *) echo ack ;;
  esac
}
expected=$(
  for step in 0 1 2 3 4 5; do printf 'connect PROGMAN\nexecute %s -> %s\ndisconnect\n' "${commands[step]}" "$(answer 1 "$step")"; done
  for step in "${!commands[@]}"; do printf 'connect PROGMAN\nexecute %s -> %s\ndisconnect\n' "${commands[step]}" "$(answer 2 "$step")"; done
)
seen=$(tr -d '\r' <"$(e2e_host_path 'C:\refusing.log')")
if [ "$seen" != "$expected" ]; then
  e2e_fail "refusing: the stand-in saw other conversations than expected"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$seen") | head -40
else
  e2e_say "refusing: 6 commands, [15], Yes, then all 12 again, one conversation each"
fi
e2e_expect_same_files 'C:\pm2' "$TOVI_PAYLOAD_DIR"
[ -e "$group" ] && e2e_fail "refusing: Wine's shell made a group Tovi, so its server still answered"
e2e_end
