#!/usr/bin/env bash
# The program group in Wine's shell, which answers "PROGMAN" and writes one
# .lnk per item into the Start Menu.  Three installs in one prefix:
#   1. "Add Icons" unchecked: no group, and the shell opens no window.
#   2. A new shell (win98): the group Tovi with its five items, each pointing
#      at the installed file with the destination as working directory; the
#      two text files carry no icon location.
#   3. An old shell (win7, 6.1) into a destination with blanks: the same five
#      items now point there, and the text files take their icon from
#      write.exe.
# The links are read with tests/e2e/shell_link.py.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/e2e-lib.sh"

e2e_begin progman
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
programs="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
group=$programs/Tovi

# Item name, then the file its command line names.
items=("Tovi32:Tovi32.exe" "Tovi Help:Tovi.hlp" "IRC Intro:IRCintro.hlp"
  "Readme.txt:readme.txt" "Versions.txt:versions.txt")

# The shell's folder windows (CreateGroup and ShowGroup open them): X windows
# of explorer.exe bigger than the desktop process's 1x1 helpers.
explorer_windows() {
  xwininfo -display "$DISPLAY" -root -tree 2>/dev/null |
    awk '/\("explorer\.exe" "explorer\.exe"\)/ && $0 !~ /\) +1x1[+]/ { n++ } END { print n + 0 }'
}

install() {  # install WINDIR ICONS(on|off) [answer to the blanks question]
  local blanks=
  [ -n "${3:-}" ] && blanks="answer \"Tovi Installation Warning\" \"spaces in its name\" $3"
  e2e_drive - <<SCRIPT
start C:\\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-text ${IDC_DEST_DIR} "$1"
set-check ${IDC_ADD_ICONS} $2
click ${IDOK}
$blanks
answer "Tovi Installation" "Tovi Installation was successful!" ok 30000
wait-exit 10000
expect-exit 0
SCRIPT
}

lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }

# expect_group WINDIR SHELL(new|old): exactly the five links, each one right.
expect_group() {
  local dest=$1 shell=$2 entry name file link fields want want_icon got
  if [ ! -d "$group" ]; then
    e2e_fail "no group folder $group"
    return
  fi
  got=$(cd "$group" && ls -A | sort | tr '\n' '|')
  want=$(printf '%s.lnk\n' "IRC Intro" "Readme.txt" "Tovi Help" "Tovi32" "Versions.txt" | tr '\n' '|')
  [ "$got" = "$want" ] || e2e_fail "group Tovi holds [$got], expected [$want]"
  for entry in "${items[@]}"; do
    name=${entry%%:*} file=${entry#*:} link=$group/$name.lnk
    [ -f "$link" ] || continue
    if ! fields=$(python3 "$here/../shell_link.py" "$link"); then
      e2e_fail "$name.lnk: not a shell link"
      continue
    fi
    field() { sed -n "s/^$1\t//p" <<<"$fields"; }
    # Paths compare without regard to case, as on Windows.
    [ "$(lower "$(field target)")" = "$(lower "$dest\\$file")" ] ||
      e2e_fail "$name.lnk points at '$(field target)', expected $dest\\$file"
    [ "$(lower "$(field idlist)")" = "$(lower "$dest\\$file")" ] ||
      e2e_fail "$name.lnk's item list spells '$(field idlist)', expected $dest\\$file"
    [ "$(lower "$(field workdir)")" = "$(lower "$dest")" ] ||
      e2e_fail "$name.lnk works in '$(field workdir)', expected $dest"
    [ "$(field description)" = "$name" ] || e2e_fail "$name.lnk is named '$(field description)'"
    want_icon=
    case $shell:$file in old:readme.txt | old:versions.txt) want_icon=write.exe ;; esac
    [ "$(field icon)" = "$want_icon" ] ||
      e2e_fail "$name.lnk ($shell shell) has the icon location '$(field icon)', expected '$want_icon'"
    [ "$(field iconindex)" = 0 ] || e2e_fail "$name.lnk has the icon index '$(field iconindex)'"
    e2e_say "$name.lnk: $(tr '\n\t' ' =' <<<"$fields")"
  done
}

# 1. Without icons.
before=$(cd "$programs" && ls -A)
install 'c:\noicons' off
e2e_expect_absent 'C:\users\'"$(id -un)"'\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Tovi'
[ "$(cd "$programs" && ls -A)" = "$before" ] || e2e_fail "the Start Menu changed without Add Icons"
[ "$(explorer_windows)" = 0 ] || e2e_fail "the shell opened a window without Add Icons"
e2e_expect_same_files 'C:\noicons' "$TOVI_PAYLOAD_DIR"

# 2. New shell.
e2e_windows_version setup32.exe win98
install 'c:\tovi' on
expect_group 'c:\tovi' new
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
[ "$(explorer_windows)" -gt 0 ] || e2e_fail "CreateGroup and ShowGroup opened no shell window"

# 3. Old shell, a destination with blanks, over the group of install 2.
e2e_windows_version setup32.exe win7
install 'c:\Program Files\Tovi Chat' on yes
expect_group 'c:\Program Files\Tovi Chat' old
e2e_expect_same_files 'C:\Program Files\Tovi Chat' "$TOVI_PAYLOAD_DIR"
e2e_end
