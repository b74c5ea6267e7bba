#!/usr/bin/env bash
# The driver's self-test: every *.tvd here against probe.exe, all in one
# scenario prefix.  The first line of a script says how the driver must end:
#   # outcome: met            every command met, exit 0
#   # outcome: unmet TEXT     exit 1, and a FAIL line contains TEXT
#   # outcome: error TEXT     exit 2, and an ERR line contains TEXT
# An optional "# options: ..." line passes driver options.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/e2e-lib.sh"

probe=${TOVI_E2E_PROBE:-${TOVI_CROSS_DIR:-$here/../../../build/cross}/tests/e2e/probe.exe}
e2e_begin driver_selftest
e2e_copy "$probe" 'C:\probe\probe.exe'

for script in "$here"/*.tvd; do
  name=$(basename "$script" .tvd)
  outcome=$(sed -n '1s/^# outcome: //p' "$script")
  kind=${outcome%% *}
  text=${outcome#"$kind"}
  text=${text# }
  E2E_DRIVER_ARGS=$(sed -n 's/^# options: //p' "$script")
  case $kind in
    met) want=0 mark=ok ;;
    unmet) want=1 mark=FAIL ;;
    error) want=2 mark=ERR ;;
    *) e2e_fail "$name: no outcome line"; continue ;;
  esac
  e2e_run_driver "$script" "$name"
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    e2e_fail "$name: driver exit $rc, expected $want"
  elif [ -n "$text" ] && ! grep -E "^ *[0-9]+ $mark " "$E2E_DIR/$name.log" | grep -qF -- "$text"; then
    e2e_fail "$name: no $mark line with: $text"
  fi
done
E2E_DRIVER_ARGS=

# The screenshots: the driver's rectangle is the X window's geometry, and the
# pictures show something (not one flat colour).
for shot in selftest-probe selftest-probe-question; do
  png=$E2E_SHOTS/$shot.png
  if [ ! -s "$png" ]; then
    e2e_fail "no screenshot $png"
    continue
  fi
  spread=$(convert "$png" -colorspace Gray -format '%[fx:standard_deviation>0.01]' info:)
  [ "$spread" = 1 ] || e2e_fail "$shot.png is one flat colour"
done
line=$(grep '^selftest-probe ' "$E2E_DIR/shots.log")
driver=$(sed -n 's/.* driver=\([^ ]*\).*/\1/p' <<<"$line")
xgeom=$(sed -n 's/.* x=\([^ ]*\).*/\1/p' <<<"$line")
if [ -z "$driver" ] || [ "$driver" != "$xgeom" ]; then
  e2e_fail "dialog geometry: driver $driver, X server $xgeom"
fi
size=$(identify -format '%wx%h' "$E2E_SHOTS/selftest-probe.png" 2>/dev/null)
[ "$size" = "${driver%%+*}" ] || e2e_fail "screenshot is $size, the window ${driver%%+*}"

# The Windows version a program is told follows e2e_windows_version.
e2e_windows_version probe.exe win2k
e2e_run_driver - version_win2k <<'SCRIPT' || e2e_fail "version_win2k: win2k was not reported as 5.0"
start C:\probe\probe.exe
wait-window "Probe Dialog"
expect-text 120 "Windows 5.0"
command 2
wait-exit
SCRIPT
e2e_windows_version probe.exe win98
e2e_run_driver - version_win98 <<'SCRIPT' || e2e_fail "version_win98: win98 was not reported as 4.10"
start C:\probe\probe.exe
wait-window "Probe Dialog"
expect-text 120 "Windows 4.10"
command 2
wait-exit
SCRIPT

# The host's file checks notice what they are for.  Names match without
# regard to case, as on drive C.
ref=$E2E_DIR/reference
copy=$(e2e_host_path 'C:\copy')
mkdir -p "$ref" "$copy"
printf 'one' >"$ref/a.txt"
printf 'two' >"$ref/B.TXT"
printf 'one' >"$copy/A.txt"
printf 'two' >"$copy/b.txt"
e2e_expect_same_files 'C:\copy' "$ref" || e2e_fail "equal files were reported as different"
printf 'twO' >"$copy/b.txt"
if (e2e_expect_same_files 'C:\copy' "$ref" >/dev/null); then e2e_fail "a changed byte went unnoticed"; fi
rm "$copy/A.txt"
if (e2e_expect_same_files 'C:\copy' "$ref" B.TXT a.txt >/dev/null); then e2e_fail "a missing file went unnoticed"; fi
if (e2e_expect_absent 'C:\copy\b.txt' >/dev/null); then e2e_fail "a present file was reported absent"; fi
e2e_expect_absent 'C:\copy\a.txt' || e2e_fail "a removed file was reported present"

e2e_end
