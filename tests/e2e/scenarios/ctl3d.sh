#!/usr/bin/env bash
# The optional 3-D controls library.  Our logging Ctl3d32.dll goes into the
# system directory (Wine prefers its builtin one there unless told
# otherwise), and a planted copy that logs to C:\planted.log lies beside
# the installer, as a web page can leave one in a Downloads folder: it must
# never be loaded.  Each case runs twice: once ended by the driver while
# the dialog is open (killed, so the log holds only what start-up did), once
# cancelled normally (the whole run).  The log also places DdeInitializeA
# and DdeUninitialize, which the library sees by redirecting the
# installer's imports of them.
#   win2k (5.0, an old shell), full library: registered and auto-subclassed
#     with the installer's instance before the DDE instance is opened;
#     unregistered and freed after it was released.
#   win2k, a library without Ctl3dAutoSubclass: loaded and freed at once,
#     none of its entries called, nothing at shut-down.
#   win2k, only Wine's own library in the system directory: the planted
#     copy is the one native Ctl3d32.dll there is, and still not loaded.
#   win98 (4.10) and nt40 (4.0), new shells: nothing loaded.
# Seen on Wine 8 with that override: LoadLibraryA("Ctl3d32.dll") takes the
# copy beside the program; after SetDefaultDllDirectories(system directory
# only) it takes the one in the system directory, ours or (when that file is
# Wine's own) the builtin library, as a load by the full path does;
# SetDllDirectoryA("") alone still takes the copy beside the program.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/e2e-lib.sh"

e2e_begin ctl3d
e2e_copy "$TOVI_INSTALLER" 'C:\setup32.exe'
libraries=${TOVI_CROSS_DIR:-$TOVI_BUILD/cross}/tests/e2e/ctl3d
wine reg add 'HKCU\Software\Wine\AppDefaults\setup32.exe\DllOverrides' /v ctl3d32 /d native,builtin /f \
  >/dev/null 2>&1 || e2e_fail "cannot override ctl3d32 for setup32.exe"
log=$(e2e_host_path 'C:\ctl3d.log')
planted_log=$(e2e_host_path 'C:\planted.log')
system_copy=$(e2e_host_path 'C:\windows\system32\ctl3d32.dll')
wines_own=$E2E_DIR/wines-own-ctl3d32.dll
cp "$system_copy" "$wines_own" || e2e_fail "no Ctl3d32.dll of Wine's in the system directory"
e2e_copy "$libraries/planted/Ctl3d32.dll" 'C:\Ctl3d32.dll'

# run NAME: the installer up to its open dialog, then killed by the driver.
run_killed() {
  rm -f "$log" "$planted_log"
  e2e_drive - "$1" <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
SCRIPT
}

# run NAME: the installer cancelled in setup mode; it exits with 0.
run_cancelled() {
  rm -f "$log" "$planted_log"
  e2e_drive - "$1" <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
click ${IDCANCEL}
wait-exit 10000
expect-exit 0
SCRIPT
}

# expect_log WHAT LINE...: the log holds exactly these lines; an empty list
# means no log at all (the library was never loaded).  The planted copy is
# never loaded.
expect_log() {
  local what=$1 want seen
  shift
  if [ -e "$planted_log" ]; then
    e2e_fail "$what: the copy beside the installer was loaded: $(tr '\r\n' ' ;' <"$planted_log")"
  fi
  if [ $# -eq 0 ]; then
    [ -e "$log" ] && e2e_fail "$what: the library was loaded: $(tr '\r\n' ' ;' <"$log")"
    [ -e "$log" ] || e2e_say "$what: never loaded"
    return
  fi
  want=$(printf '%s\n' "$@")
  # The instance handle (the DLL checks it is the executable's) and the DDE
  # instance number vary: named INSTANCE and DDE, the same one throughout.
  seen=$(tr -d '\r' <"$log" 2>/dev/null | sed -E 's/ [0-9A-F]{8} module$/ INSTANCE module/')
  local dde
  dde=$(sed -n 's/^DdeInitializeA 00000000 \([0-9A-F]\{8\}\)$/\1/p' <<<"$seen")
  if [ -n "$dde" ] && [ "$dde" != 00000000 ]; then
    seen=$(sed "s/^DdeInitializeA 00000000 $dde\$/DdeInitializeA 00000000 DDE/; s/^DdeUninitialize $dde\$/DdeUninitialize DDE/" <<<"$seen")
  fi
  if [ "$seen" = "$want" ]; then
    e2e_say "$what: $(tr '\n' ';' <<<"$seen")"
  else
    e2e_fail "$what: the library logged other calls"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$seen")
  fi
}

e2e_copy "$libraries/full/Ctl3d32.dll" 'C:\windows\system32\ctl3d32.dll'
e2e_windows_version setup32.exe win2k
startup=('load' 'Ctl3dRegister INSTANCE module' 'hooked DDE' 'Ctl3dAutoSubclass INSTANCE module'
  'DdeInitializeA 00000000 DDE')
run_killed full_open
expect_log "win2k, full library, dialog open" "${startup[@]}"
run_cancelled full
expect_log "win2k, full library, whole run" "${startup[@]}" 'DdeUninitialize DDE' \
  'Ctl3dUnregister INSTANCE module' 'DDE instance released' 'unload by FreeLibrary'

e2e_copy "$libraries/no_autosubclass/Ctl3d32.dll" 'C:\windows\system32\ctl3d32.dll'
run_killed partial_open
expect_log "win2k, no Ctl3dAutoSubclass, dialog open" 'load' 'unload by FreeLibrary'
run_cancelled partial
expect_log "win2k, no Ctl3dAutoSubclass, whole run" 'load' 'unload by FreeLibrary'

cp "$wines_own" "$system_copy"
run_cancelled wines_own
expect_log "win2k, Wine's library in the system directory, a planted one beside"

e2e_copy "$libraries/full/Ctl3d32.dll" 'C:\windows\system32\ctl3d32.dll'
for version in win98 nt40; do
  e2e_windows_version setup32.exe "$version"
  run_cancelled "new_$version"
  expect_log "$version, full library in the system directory"
done
e2e_end
