#!/usr/bin/env bash
# A reinstallation over an earlier one, backups on, settings question
# answered Yes (keep).  The question comes once, with its exact text; the five
# settings files stay exactly as they were and are not backed up; the six
# others are installed, their earlier versions moved into backup\ under their
# own names, replacing a copy an even earlier run left there; a file of the
# user's own in backup\ stays.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin reinstall_keep_settings
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
settings=(tovi.ini aliases.ini popups.ini servers.ini urls.ini)
others=(tovi32.exe tovilink32.exe tovi.hlp ircintro.hlp readme.txt versions.txt)
earlier=$E2E_DIR/earlier
mkdir -p "$earlier"
for name in "${settings[@]}" "${others[@]}"; do
  printf 'the earlier %s, as the user left it\r\n' "$name" >"$earlier/$name"
  e2e_copy "$earlier/$name" "C:\\tovi\\$name"
done
e2e_plant 'C:\tovi\backup\readme.txt' 'a backup from an even earlier run'
e2e_plant 'C:\tovi\backup\kept by the user.txt' 'mine'

question='The Tovi installation comes with INI files but if I install them you will lose your current Tovi settings.\n\nWould you like to KEEP your current Tovi settings?'
e2e_drive - reinstall <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-state ${IDC_MAKE_BACKUPS} checked
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-box "Tovi Installation Warning" "$question" 30000
screenshot settings-question
press yes
# A second question would hold the installation and this box would not come.
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 30000
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_box reinstall "Tovi Installation Warning" yes,no "owned by the window" "$question"
e2e_expect_same_files 'C:\tovi' "$earlier" "${settings[@]}"
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR" "${others[@]}"
e2e_expect_same_files 'C:\tovi\backup' "$earlier" "${others[@]}"
listing=$(cd "$(e2e_host_path 'C:\tovi')" && find . -mindepth 1 -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${settings[@]}" "${others[@]}" backup "${others[@]/#/backup/}" 'backup/kept by the user.txt' | sort)
[ "$listing" = "$wanted" ] || e2e_fail "C:\\tovi holds:"$'\n'"$listing"
[ "$(cat "$(e2e_host_path 'C:\tovi\backup\kept by the user.txt')")" = mine ] || e2e_fail "backup\\kept by the user.txt changed"
e2e_expect_absent "$(e2e_temp_file)"
e2e_end
