#!/usr/bin/env bash
# Libraries on a system without SetDefaultDllDirectories (XP, Vista, 7
# without its update), in the test build whose start takes that branch.
# A logging copy of each library the system's own libraries load by name
# lies beside the installer, in C:\Downloads, as a web page can leave one;
# each library is overridden native,builtin (Wine prefers its builtin ones
# otherwise) for setup32.exe.  The test build writes "WinMain" into the log
# when WinMain starts, then asks for each DLL beside it by name, as system
# libraries do, and logs the file each name led to.  From WinMain on, no
# planted copy may run, and every name leads into the system directory.
# One whole run: Browse (the file dialog) and back, an installation with
# the program group (DDE, Wine's shell) and the success box.
# Seen on Wine 8: its own libraries load uxtheme.dll by name before WinMain
# (the planted copy, which lacks Wine's entry points, is freed at once);
# its own version.dll is loaded before WinMain too, and a planted one
# there would be taken and called before the installer runs at all, so
# none is planted.  With SetDllDirectoryA("") alone each name leads to the
# planted copy.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/e2e-lib.sh"

e2e_begin library_fallback
built=${TOVI_CROSS_DIR:-$TOVI_BUILD/cross}/tests/e2e/library_fallback
installer=${TOVI_FALLBACK_INSTALLER:-$built/setup32_fallback.exe}
e2e_copy "$installer" 'C:\Downloads\setup32.exe'
planted=()
for library in "$built"/planted/*.dll; do
  name=$(basename "$library" .dll)
  planted+=("$name")
  e2e_copy "$library" "C:\\Downloads\\$name.dll"
  wine reg add 'HKCU\Software\Wine\AppDefaults\setup32.exe\DllOverrides' /v "$name" /d native,builtin /f \
    >/dev/null 2>&1 || e2e_fail "cannot override $name for setup32.exe"
done
[ ${#planted[@]} -ge 8 ] || e2e_fail "only ${#planted[@]} planted libraries under $built/planted"
log=$(e2e_host_path 'C:\planted.log')
rm -f "$log"

e2e_drive - run <<SCRIPT
start C:\Downloads\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
click ${IDC_BROWSE}
wait-window "Destination Directory"
click ${IDCANCEL}
wait-closed 5000
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} on
click ${IDOK}
answer "Tovi Installation" "Tovi Installation was successful!" ok 30000
wait-exit 10000
expect-exit 0
SCRIPT

if [ ! -f "$log" ]; then
  e2e_fail "no log: the test build did not start"
else
  lines=$(tr -d '\r' <"$log")
  e2e_say "log:"$'\n'"$lines"
  grep -qx WinMain <<<"$lines" || e2e_fail "the log has no WinMain line: not the test build"
  # Before WinMain is the platform's doing; from WinMain on, the installer's.
  before=$(sed '/^WinMain$/,$d' <<<"$lines")
  after=$(sed '1,/^WinMain$/d' <<<"$lines")
  ran=$(grep -v '^by name ' <<<"$after")
  [ -z "$ran" ] || e2e_fail "planted libraries ran after WinMain started:"$'\n'"$ran"
  for name in "${planted[@]}"; do
    found=$(grep -i "^by name $name\.dll: " <<<"$after")
    if [ -z "$found" ]; then
      e2e_fail "$name.dll was not asked for by name"
    elif ! grep -qi '^by name [^:]*: C:\\windows\\system32\\' <<<"$found"; then
      e2e_fail "$found (not the system directory)"
    fi
  done
  [ -z "$before" ] || e2e_say "loaded before WinMain (by Wine, not the installer): $(tr '\n' ';' <<<"$before")"
fi
e2e_expect_same_files 'C:\tovi' "$TOVI_PAYLOAD_DIR"
e2e_end
