#!/usr/bin/env bash
# An installer with one byte changed inside member 3's coded bytes: the
# members still decode, the payload's checksum differs, and the installer
# rolls back before it says so with message [13] and its exact text.  While
# that message is open nothing of the installation is left (not c:\tovi,
# which it created, nor the member file); then it ends with exit code 0,
# without the success message.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin damaged_member
tovipack=${TOVIPACK:-$TOVI_BUILD/bin/tovipack}
[ -x "$tovipack" ] || wine_die "no tovipack at $tovipack"
damaged=$E2E_DIR/setup32-damaged.exe
cp "$TOVI_INSTALLER" "$damaged"
# "   3  ircintro.hlp  decoded  coded  offset": the offset is the marker's.
read -r offset coded < <("$tovipack" list "$damaged" | awk '$1 == 3 { gsub(",", ""); print $5, $4 }')
[ -n "$offset" ] || wine_die "tovipack list shows no member 3"
python3 - "$damaged" $((offset + 8 + coded / 2)) <<'PY' || wine_die "cannot damage the installer"
import sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, "rb").read())
new = data[at] ^ 0x10
if new in b"ARNI":  # never a marker byte: the members must still split as before
    new = data[at] ^ 0x20
data[at] = new
assert b"ARNI" not in data[at - 3:at + 4]
open(path, "wb").write(data)
print("byte %d of setup32.exe changed to 0x%02x" % (at, new))
PY
cmp -l "$TOVI_INSTALLER" "$damaged" | wc -l | grep -qx 1 || e2e_fail "the copy differs in more than one byte"
e2e_copy "$damaged" 'C:\setup32.exe'

record_at_error() {
  { e2e_ls 'C:\tovi'; [ -e "$(e2e_host_path "$(e2e_temp_file)")" ] && echo '(member file present)'; } >"$E2E_DIR/at-$1.txt" 2>&1
}
e2e_on_screenshot record_at_error
corrupt='The installation file seems to be corrupt!\n\nPlease try running the installation program again or download a new version!'
e2e_drive - damaged <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
wait-box "Tovi Installation Error [13]" "corrupt" 30000
screenshot damaged-error-13
press ok
wait-exit 10000
expect-exit 0
SCRIPT
e2e_expect_box damaged "Tovi Installation Error [13]" ok "owned by the window" "$corrupt"
[ "$(cat "$E2E_DIR/at-damaged-error-13.txt")" = '(no directory C:\tovi)' ] ||
  e2e_fail "while message [13] was open: $(cat "$E2E_DIR/at-damaged-error-13.txt")"
grep -q 'Tovi Installation was successful' "$E2E_DIR/damaged.log" && e2e_fail "a success message appeared"
e2e_expect_absent 'C:\tovi' "$(e2e_temp_file)"
e2e_end
