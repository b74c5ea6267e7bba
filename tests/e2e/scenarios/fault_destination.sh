#!/usr/bin/env bash
# Destinations that cannot take the install as it stands, one case each:
# the message the user gets, where the dialog ends up, and a destination
# left as it was before Install (or, where the install can go on, the files
# of the user moved into backup\ rather than lost).
#
#  case                   set-up                                   outcome
#  directory-no-backups   readme.txt is a folder holding a file    [4], ends
#  directory-backups      the same, backups on                     installs; the folder is in backup\
#  backup-is-a-file       earlier install, "backup" is a file      [7], back to setup
#  missing-parent         c:\no\such\tovi                          [1], back to setup
#  set-aside-taken        earlier install, a file where an older   reported; the destination
#                         backup copy is set aside, damaged        as it was, that file in
#                         installer                                backup\readme.txt.recovered
#  length-299             a destination of 299 characters          [1], back to setup
#  length-228             one character too long for the paths     [1], back to setup
#                         the installer builds below it
#  long-over-earlier      250 characters, an earlier install in    reported; the earlier
#                         it, a damaged installer                  install as it was
source "$(dirname "${BASH_SOURCE[0]}")/../../reliability/fault-lib.sh"

fault_begin fault_destination
c=$WINEPREFIX/drive_c
mkdir -p "$c/p"

# A folder of exactly N characters below C:\p\ (its parent exists).
long_dir() { local n=$1; printf 'c:\\p\\%s' "$(printf '%*s' $((n - 5)) '' | tr ' ' t)"; }

run_case() {  # NAME DEST BACKUPS EXPECT(title|success) TEXT END(exit|setup)
  local name=$1 dest=$2 backups=$3 title=$4 text=$5 end=$6
  fault_snapshot "$dest" "before-$name"
  if [ "$title" = success ]; then
    {
      fault_install_lines "$dest" "$backups"
      echo 'answer "Tovi Installation" "Tovi Installation was successful!" ok 60000'
      echo 'wait-exit 10000'
      echo 'expect-exit 0'
    } | e2e_drive - "$name"
  else
    { fault_install_lines "$dest" "$backups"; fault_error_lines "$end"; } | e2e_drive - "$name"
    fault_expect_box "$name" "$title" "$text"
    fault_snapshot "$dest" "after-$name"
    fault_expect_same "before-$name" "after-$name"
  fi
  e2e_expect_absent "$FAULT_TEMP_FILE"
}

# A folder where readme.txt should go, with a file of the user's inside.
folder_in_the_way() {
  rm -rf "$c/tovi"
  mkdir -p "$c/tovi/readme.txt"
  echo "the user's file" >"$c/tovi/readme.txt/inside.txt"
}

folder_in_the_way
run_case directory-no-backups 'c:\tovi' off "Tovi Installation Error [4]" "$FAULT_TEXT_COPY" exit

folder_in_the_way
run_case directory-backups 'c:\tovi' on success
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
[ "$(cat "$c/tovi/backup/readme.txt/inside.txt" 2>/dev/null)" = "the user's file" ] &&
  e2e_say "the folder readme.txt and its file are in backup\\" ||
  e2e_fail "the folder that stood at readme.txt is not in backup\\ with its file"

fault_prior 'C:\tovi'
rm -rf "$c/tovi/backup"
echo "a file named backup" >"$c/tovi/backup"
run_case backup-is-a-file 'c:\tovi' on "Tovi Installation Error [7]" "$FAULT_TEXT_BACKUP" setup

run_case missing-parent 'c:\no\such\tovi' on "Tovi Installation Error [1]" "$FAULT_TEXT_DIRECTORY" setup
e2e_expect_absent 'C:\no'

dest=$(long_dir 299)
[ ${#dest} -eq 299 ] || e2e_fail "the long destination has ${#dest} characters"
run_case length-299 "$dest" on "Tovi Installation Error [1]" "$FAULT_TEXT_DIRECTORY" setup

# A file left where the installer sets an older backup copy aside (a name
# of its own, but someone's file all the same), and a damaged installer:
# whatever is reported, and when, the older copy must survive.
fault_damaged "$E2E_DIR/damaged.exe"
e2e_copy "$E2E_DIR/damaged.exe" 'C:\setup32.exe'
fault_prior 'C:\tovi'
echo "a file of that name" >"$c/tovi/backup/readme.txt.tovi-undo"
fault_snapshot 'C:\tovi' before-set-aside-taken
fault_batch set-aside-taken 'C:\tovi' keep 1 no
fault_expect_reported
fault_snapshot 'C:\tovi' after-set-aside-taken
# A set-aside file of an unfinished installation whose place is taken is
# recovered under a name of its own, whatever becomes of this one.
sed 's/^backup\\readme\.txt\.tovi-undo\t/backup\\readme.txt.recovered\t/' "$E2E_DIR/before-set-aside-taken.snap" |
  LC_ALL=C sort -f >"$E2E_DIR/before-set-aside-recovered.snap"
# Attributes are fault_attributes' business: here the files count.
fault_expect_same before-set-aside-recovered after-set-aside-taken readme.txt versions.txt tovi.hlp \
  tovilink32.exe tovi.ini servers.ini 'backup\readme.txt' 'backup\tovi32.exe'

# One character more than the paths the installer builds below it leave
# room for: refused before anything is written.
run_case length-228 "$(long_dir 228)" on "Tovi Installation Error [1]" "$FAULT_TEXT_DIRECTORY" setup
e2e_expect_absent "$(long_dir 228)"

# 250 characters: the folder exists, but "\tovilink32.exe" below it is
# longer than the system's ANSI file calls take, while the C runtime still
# opens it.  Over an earlier install (laid out from the host: the ANSI calls
# cannot), with backups on and a damaged installer, whatever is reported,
# nothing of the earlier install may be lost.
dest=$(long_dir 250)
host=$(e2e_host_path "$dest")
mkdir -p "$host"
python3 "$FAULT_LIB_DIR/variants.py" seed "$TOVI_PAYLOAD_DIR" "$E2E_DIR/seed-long" || e2e_fail "no seed"
(cd "$E2E_DIR/seed-long/prior" && cp -r -- * "$host/" && rm -f "$host/_attrs.txt")
host_tree() { (cd "$host" && find . -type f -printf '%P %s ' -exec md5sum {} \; | awk '{ print $1, $2, $3 }' | sort); }
host_tree >"$E2E_DIR/before-long.tree"
fault_batch long-over-earlier "$dest" keep 1 no
fault_expect_reported
host_tree >"$E2E_DIR/after-long.tree"
if diff "$E2E_DIR/before-long.tree" "$E2E_DIR/after-long.tree" >"$E2E_DIR/long.diff"; then
  e2e_say "long-over-earlier: the earlier install is as it was"
else
  e2e_fail "long-over-earlier: the earlier install changed (< before, > after):"
  sed 's/^/    /' "$E2E_DIR/long.diff"
fi
e2e_end
