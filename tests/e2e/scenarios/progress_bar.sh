#!/usr/bin/env bash
# The overall progress bar on the screen while installing, at two points of
# the scan: a black frame on the placeholder's rectangle, the fill colour RGB
# 0,100,200 up to the fill edge, white behind it with the red percentage
# starting 4 pixels or more behind the edge, nothing of the bars' colours
# outside them, and a fill edge that moved on between the two pictures.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/e2e-lib.sh"

e2e_begin progress_bar
e2e_use_large_installer
e2e_copy "$TOVI_LARGE_INSTALLER" 'C:\setup32.exe'
e2e_drive - bar <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
dump
click ${IDOK}
wait-text ${IDC_STATUS} "Scanning file: tovi32.exe" 20000
screenshot progress-early
wait-text ${IDC_STATUS} "Scanning file: tovi.hlp" 20000
screenshot progress-late
expect-box "Tovi Installation" "Tovi Installation was successful!" ok 60000
wait-exit 10000
expect-exit 0
SCRIPT

# Placeholder rectangles from the dump, relative to the window, which is
# exactly the picture: "  115 Button ... WxH+X+Y".
geometry() {
  awk -v id="$1" '$3 == id && $4 == "Button" { split($NF, g, /[x+]/); printf "%d,%d,%d,%d\n", g[3], g[4], g[1], g[2]; exit }' "$E2E_DIR/bar.log"
}
overall=$(geometry 115)
file_bar=$(geometry 116)
[ -n "$overall" ] && [ -n "$file_bar" ] || e2e_fail "no geometry of the bars in the dump"
edges=()
for shot in progress-early progress-late; do
  png=$E2E_SHOTS/$shot.png
  if out=$(python3 "$(dirname "${BASH_SOURCE[0]}")/progress_pixels.py" "$png" "$overall" "$file_bar" 2>&1); then
    e2e_say "$shot: $out"
  else
    e2e_fail "$shot: $out"
  fi
  edges+=("$(sed -n 's/.*fill edge at x=\([0-9]*\).*/\1/p' <<<"$out" | head -1)")
done
if [ -n "${edges[0]}" ] && [ -n "${edges[1]}" ] && [ "${edges[1]}" -le "${edges[0]}" ]; then
  e2e_fail "the fill edge did not move on: x=${edges[0]} early, x=${edges[1]} late"
fi
e2e_end
