#!/usr/bin/env bash
# The destination browser on Wine's own open-file dialog.  The first Browse
# opens at the drive root and suggests c:\tovi; opening a directory in the
# list suggests "tovi" below it, or the directory itself when its path holds
# \tovi; picking a drive or a directory replaces what was typed; Cancel keeps
# the destination; OK takes the typed text, lower-cased; the second Browse
# opens in the full destination directory.  The installer lies in C:\Inst, so
# that the suggestion for an empty current directory (the installer's own
# directory) differs from every other one.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin browse
e2e_copy "$TOVI_INSTALLER" 'C:\Inst\Setup32.exe'
mkdir -p "$(e2e_host_path 'C:\apps')/Tovi32/Old"

e2e_drive - <<SCRIPT
start C:\Inst\Setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
click ${IDC_BROWSE}
wait-window "Destination Directory"
expect-text ${stc1} "c:\"
expect-text ${IDC_SUGGESTED_DIR} "c:\tovi"
expect-state ${IDC_SUGGESTED_DIR} focused
screenshot browser
select-list ${lst2} "[apps]" dblclick
wait-text ${stc1} "c:\apps" 5000
expect-text ${IDC_SUGGESTED_DIR} "c:\apps\tovi"
# Typed text gives way to the next suggestion; a path holding \tovi stays.
set-text ${IDC_SUGGESTED_DIR} "D:\typed"
select-list ${lst2} "[Tovi32]" dblclick
wait-text ${stc1} "c:\apps\tovi32" 5000
expect-text ${IDC_SUGGESTED_DIR} "c:\apps\tovi32"
set-text ${IDC_SUGGESTED_DIR} "D:\typed"
select-list ${lst2} "[..]" dblclick
wait-text ${IDC_SUGGESTED_DIR} "c:\apps\tovi" 5000
expect-text ${IDC_SUGGESTED_DIR} "c:\apps\tovi"
set-text ${IDC_SUGGESTED_DIR} "D:\typed"
select-list ${cmb2} "[-z-]"
wait-text ${IDC_SUGGESTED_DIR} "z:\tovi" 5000
expect-text ${stc1} "z:\"
# An empty or one-character current directory: the installer's directory,
# in its own letter case.  The hidden field is written here from outside;
# the hook sees the same EN_CHANGE as when the dialog writes it.
set-text ${stc1} ""
wait-text ${IDC_SUGGESTED_DIR} "C:\Inst\tovi" 3000
expect-text ${IDC_SUGGESTED_DIR} "C:\Inst\tovi"
set-text ${IDC_SUGGESTED_DIR} "D:\typed"
set-text ${stc1} "c"
wait-text ${IDC_SUGGESTED_DIR} "C:\Inst\tovi" 3000
# Cancel: the install dialog keeps its destination.
click ${IDCANCEL}
wait-closed 5000
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
# The second Browse starts in the full destination, lower-cased.
set-text ${IDC_DEST_DIR} "C:\Apps\Tovi32\Old"
click ${IDC_BROWSE}
wait-window "Destination Directory"
expect-text ${stc1} "c:\apps\tovi32\old"
expect-text ${IDC_SUGGESTED_DIR} "c:\apps\tovi32\old"
set-text ${IDC_SUGGESTED_DIR} "D:\Chat\Client"
click ${IDOK}
wait-closed 5000
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "d:\chat\client"
click ${IDCANCEL}
wait-exit 10000
expect-exit 0
SCRIPT

# The browser was centred (WM_SHOWWINDOW) and the picture shows it.
geometry=$(sed -n 's/^browser driver=\([^ ]*\) .*/\1/p' "$E2E_DIR/shots.log")
if [[ $geometry =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
  read -r sw sh < <(xdpyinfo -display "$DISPLAY" 2>/dev/null | sed -n 's/.*dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
  dx=$((2 * x + w - sw)) dy=$((2 * y + h - sh))
  if [ "${dx#-}" -gt 2 ] || [ "${dy#-}" -gt 2 ]; then
    e2e_fail "browser at $geometry is not centred on ${sw}x${sh}"
  fi
  png=$E2E_SHOTS/browser.png
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${w}x$h" ] || e2e_fail "browser.png is not ${w}x$h"
  [ "$(convert "$png" -colorspace Gray -format '%[fx:standard_deviation>0.01]' info: 2>/dev/null)" = 1 ] ||
    e2e_fail "browser.png is one flat colour"
else
  e2e_fail "no browser screenshot geometry in $E2E_DIR/shots.log"
fi
e2e_expect_absent 'C:\tovi' 'C:\apps\tovi'
e2e_end
