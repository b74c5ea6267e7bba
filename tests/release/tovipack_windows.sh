#!/usr/bin/env bash
# tovipack.exe under Wine, in one session: it imports system DLLs only; each
# command's main path on paths with spaces and drive letters (C:, D:, Z:,
# relative), the help, and the errors a user meets, each one line naming
# the file, with nothing left behind; the file safety on Windows' terms
# (outputs that are inputs or each other by any spelling, devices, pipes,
# the standard output's file, temporary names within MAX_PATH, interrupts
# and kills); and it makes the same bytes as the Linux tovipack from the
# same files: installers (with its own stub or one given), payloads,
# member streams, checksum headers.
#
# Inputs (environment): TOVIPACK (Linux), TOVIPACK_EXE, TOVI_STUB,
# TOVI_PAYLOAD_DIR, TOVI_INSTALLER (the build's unsigned setup32.exe),
# TOVI_OBJDUMP, TOVI_BUILD, TOVI_SOURCE_DIR.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
source "$TOVI_SOURCE_DIR/scripts/wine-env.sh"
for f in "$TOVIPACK" "$TOVIPACK_EXE" "$TOVI_STUB" "$TOVI_INSTALLER"; do
  [ -f "$f" ] || release_die "no $f: build the native and the cross tree first"
done

# --- Its imports: the system's DLLs only, the runtime linked in ---
dlls=$("$TOVI_OBJDUMP" -p "$TOVIPACK_EXE" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
release_check "tovipack.exe imports only kernel32 and msvcrt ($dlls)" \
  bash -c "[ -n '$dlls' ] && ! grep -Eqv '^(kernel32|msvcrt)\.dll$' <<<'$(tr ' ' '\n' <<<"$dlls" | sed '/^$/d')'"
release_check "tovipack.exe is a 32-bit console program" \
  bash -c "'$TOVI_OBJDUMP' -p '$TOVIPACK_EXE' | grep -q 'Magic[[:space:]]*010b' &&
           '$TOVI_OBJDUMP' -p '$TOVIPACK_EXE' | grep -q 'Subsystem[[:space:]]*00000003'"

# --- One Wine session for everything below ---
wine_env_init "$TOVI_BUILD"
dir=$TOVI_WINE_ROOT/release-tovipack-windows
rm -rf "$dir"
mkdir -p "$dir"
wine_session_in "$dir"

c=$WINEPREFIX/drive_c
d=$dir/d-drive
mkdir -p "$c/Program Files/Tovi Builder" "$c/Tovi Files/tovi 5.5" "$d/out dir" "$d/rel files"
ln -s "$d" "$WINEPREFIX/dosdevices/d:"
cp "$TOVIPACK_EXE" "$c/Program Files/Tovi Builder/tovipack.exe"
cp "$TOVI_PAYLOAD_DIR"/* "$c/Tovi Files/tovi 5.5/"
cp "$TOVI_PAYLOAD_DIR"/* "$d/rel files/"
files='C:\Tovi Files\tovi 5.5'
out='D:\out dir'
scratch=$dir/linux
mkdir -p "$scratch"

# win ARGS...: tovipack.exe, started in D:\.
win() { release_win "$c/Program Files/Tovi Builder/tovipack.exe" "$@"; }
# win_start ARGS...: tovipack.exe in the background, started in D:\; sets pid.
win_start() {
  (cd "$d" && exec wine "$c/Program Files/Tovi Builder/tovipack.exe" "$@") >"$dir/stdout" 2>"$dir/stderr" </dev/null &
  pid=$!
}
# temporary_in DIR: the first temporary file in DIR once there is one (10 s at most).
temporary_in() {
  local i t
  for ((i = 0; i < 1000; i++)); do
    t=$(ls -A "$1" | grep -m1 '\.tmp-') && { printf '%s\n' "$t"; return 0; }
    sleep 0.01
  done
  return 1
}
same() {  # same NAME A B
  if cmp -s "$2" "$3"; then release_ok "$1: the same bytes"; else release_fail "$1: $2 and $3 differ"; fi
}

# --- Help ---
win --help
release_check "--help: exit 0, with build" test "$code" -eq 0 -a -n "$(grep -F '  build DIR -o INSTALLER' <<<"$text")"
for command in build pack verify summary list extract encode decode; do
  win "$command" --help
  release_check "$command --help" test "$code" -eq 0 -a -n "$(grep -F "Usage: tovipack $command" <<<"$text")"
done
win
release_check "no command: usage on stderr, exit 2" test "$code" -eq 2 -a -n "$(grep -F 'Usage:' <<<"$err")"
win frobnicate
release_check "an unknown command: exit 2" test "$code" -eq 2 -a -n "$(grep -F "unknown command 'frobnicate'" <<<"$err")"

# --- build: the same installer as on Linux, and as the build's ---
"$TOVIPACK" build "$TOVI_PAYLOAD_DIR" -o "$scratch/setup32.exe" --stub "$TOVI_STUB" \
  --checksum-header "$scratch/payload_checksum.h" >"$scratch/build.log" 2>&1 || release_die "the Linux build failed"
win build "$files" -o "$out\\setup32.exe" --checksum-header "$out\\payload checksum.h"
release_check "build with its own stub: exit 0 ($(grep '^build ' <<<"$text"))" test "$code" -eq 0
release_contains "build" "$text" "D:\\out dir\\setup32.exe: ok, the installer is intact" \
  "(its resource TOVISTUB)" "members    each decodes to its file in C:\\Tovi Files\\tovi 5.5" \
  "Publish setup32.exe with"
same "tovipack.exe build and tovipack build" "$d/out dir/setup32.exe" "$scratch/setup32.exe"
same "tovipack.exe build and the cross build's setup32.exe" "$d/out dir/setup32.exe" "$TOVI_INSTALLER"
same "their checksum headers" "$d/out dir/payload checksum.h" "$scratch/payload_checksum.h"
win build "$files" -o "$out\\given.exe" --stub "$(wine_path "$TOVI_STUB")"
release_check "build with --stub on Z:: exit 0" test "$code" -eq 0
same "with the stub given" "$d/out dir/given.exe" "$scratch/setup32.exe"
win build "rel files" -o relative.exe
release_check "build with relative paths: exit 0" test "$code" -eq 0
same "with relative paths" "$d/relative.exe" "$scratch/setup32.exe"

# --- The other commands' main paths ---
win verify "$out\\setup32.exe" "$files" --checksum-header "$out\\payload checksum.h"
release_check "verify: exit 0" test "$code" -eq 0
release_contains "verify" "$text" "ok, the installer is intact"
digest=$(sha256sum "$scratch/setup32.exe" | cut -d' ' -f1)
size=$(stat -c %s "$scratch/setup32.exe")
win verify "$out\\setup32.exe" --expect-size "$size" --expect-sha256 "$digest"
release_check "verify against the published size and SHA-256: exit 0" test "$code" -eq 0
win summary "$out\\setup32.exe" "$files" --checksum-header "$out\\payload checksum.h"
release_check "summary: exit 0" test "$code" -eq 0
release_contains "summary" "$text" "sha256     $digest" "installer  setup32.exe, " "Publish setup32.exe with" \
  "tovipack verify setup32.exe --expect-size $size --expect-sha256 $digest"
win list "$out\\setup32.exe"
release_check "list: the members as on Linux" test "$code" -eq 0 -a \
  "$(tail -n +2 <<<"$text")" = "$("$TOVIPACK" list "$scratch/setup32.exe" | tail -n +2)"
win extract "$out\\setup32.exe" "D:\\extracted files"
release_check "extract: exit 0" test "$code" -eq 0
for f in "$TOVI_PAYLOAD_DIR"/*; do
  cmp -s "$f" "$d/extracted files/$(basename "$f")" || release_fail "extract: $(basename "$f") differs"
done
release_ok "extract: the eleven files, checked"
win pack "$files" -o "$out\\payload.bin"
"$TOVIPACK" pack "$TOVI_PAYLOAD_DIR" -o "$scratch/payload.bin" >/dev/null
release_check "pack: exit 0" test "$code" -eq 0
same "pack" "$d/out dir/payload.bin" "$scratch/payload.bin"
win encode "$files\\versions.txt" "$out\\versions.member"
"$TOVIPACK" encode "$TOVI_PAYLOAD_DIR/versions.txt" "$scratch/versions.member" >/dev/null
release_check "encode: exit 0" test "$code" -eq 0
same "encode" "$d/out dir/versions.member" "$scratch/versions.member"
win decode "$out\\versions.member" "$out\\versions.txt"
release_check "decode: exit 0" test "$code" -eq 0
same "decode" "$d/out dir/versions.txt" "$TOVI_PAYLOAD_DIR/versions.txt"

# --- Outputs that are an input, or each other, by any spelling; inputs that are no file ---
win build "$files" -o 'C:\Tovi Files/no such\..\tovi 5.5/urls.ini'
fails 1 'C:\Tovi Files/no such\..\tovi 5.5/urls.ini' "is C:\Tovi Files\tovi 5.5\urls.ini, an input of the build"
win pack "$files" -o "$out\\same.bin" --checksum-header "$out\\SAME.BIN."
fails 1 "$out\\SAME.BIN." "is the payload's file $out\\same.bin as well"
ln "$d/rel files/readme.txt" "$d/out dir/hard.txt"
win encode 'D:\rel files\readme.txt' "$out\\hard.txt"
fails 1 "$out\\hard.txt" "is the input D:\rel files\readme.txt as well"
mkdir -p "$d/x"
cp "$scratch/setup32.exe" "$d/x/TOVI32.EXE"
win extract 'D:\x\TOVI32.EXE' 'D:\x'
fails 1 'D:\x\tovi32.exe' "is the installer being extracted"
rm "$d/x/TOVI32.EXE"
printf 'old\n' >"$d/x/tovi.ini"
ln "$d/x/tovi.ini" "$d/x/urls.ini"
win extract "$out\\setup32.exe" 'D:\x'
fails 1 'D:\x\urls.ini' "is the same file as D:\x\tovi.ini"
printf 'kept\n' >"$d/linked.txt"
ln -s "$d/linked.txt" "$d/out dir/link.member"
win encode "$files\\readme.txt" "$out\\link.member"
release_check "encode into a symbolic link: exit 0, the link replaced, the file it led to kept" \
  test "$code" -eq 0 -a -f "$d/out dir/link.member" -a ! -L "$d/out dir/link.member" -a "$(cat "$d/linked.txt")" = kept
win encode "$files\\readme.txt" "$out\\readme.member:stream"
fails 1 "$out\\readme.member:stream" "a ':' past the drive names a stream"
win encode 'C:\Tovi Files' "$out\\x.member"
fails 1 'C:\Tovi Files' "is a directory, not a file"
win encode 'C:\Tovi Files\nul.txt' "$out\\x.member"
fails 1 'C:\Tovi Files\nul.txt' "is a device (NUL), not a file"
win decode '\\.\pipe\tovi-nobody' "$out\\x.member"
fails 1 '\\.\pipe\tovi-nobody' "is a named pipe, not a file"
mkdir -p "$c/dir files"
cp "$TOVI_PAYLOAD_DIR"/* "$c/dir files/"
rm "$c/dir files/urls.ini" && mkdir "$c/dir files/urls.ini"
win pack 'C:\dir files' -o "$out\\x.bin"
fails 1 'C:\dir files\urls.ini' "is a directory, not a file"
release_check "nothing written by the refused commands" \
  test -z "$(ls "$d/out dir" | grep -E '^(same\.bin|SAME\.BIN|x\.member|x\.bin|readme\.member)')" -a \
  "$(ls "$d/x")" = "$(printf 'tovi.ini\nurls.ini')"

# --- A temporary name fits wherever the final name fits ---
# The ANSI calls take whole paths of MAX_PATH - 1 = 259 characters: a name
# of 20 in a folder whose path takes the other 239, while it is written.
for ((i = 0; i < 200; i++)); do cat "$TOVI_PAYLOAD_DIR"/*; done | head -c 4000000 >"$d/large.bin"
long=$(printf 'l%.0s' $(seq 1 235))
mkdir -p "$d/$long"
target="D:\\$long\\$(printf 'n%.0s' $(seq 1 16)).mem"
win_start encode 'D:\large.bin' "$target"
temp=$(temporary_in "$d/$long")
wait "$pid"
code=$?
release_check "encode into a path of ${#target} characters: exit 0, its temporary name $temp of ${#temp}" \
  test "$code" -eq 0 -a "${#target}" -eq 259 -a -n "$temp" -a $(( 3 + 235 + 1 + ${#temp} )) -le 259 -a \
  -f "$d/$long/$(printf 'n%.0s' $(seq 1 16)).mem"

# --- An interrupt, or the process killed, leaves no temporary file ---
# Wine turns SIGINT into the console's Ctrl+C; the process then ends with
# STATUS_CONTROL_C_EXIT (0xC000013A, of which the shell sees 0x3A).
for how in INT KILL; do
  win_start encode 'D:\large.bin' "$out\\interrupted.mem"
  temp=$(temporary_in "$d/out dir")
  kill -s "$how" "$pid"
  wait "$pid"
  code=$?
  sleep 0.5  # the server closes a killed process's handles
  left=$(ls -A "$d/out dir" | grep -E '\.tmp-|^interrupted')
  release_check "encode stopped by SIG$how once ${temp:-no temporary file} was there: exit $code, nothing left${left:+: $left}" \
    test -n "$temp" -a -z "$left" -a "$code" -eq "$([ "$how" = INT ] && echo 58 || echo 137)"
done

# --- Devices, pipes and the file the standard output goes to: written through ---
win encode "$files\\versions.txt" NUL
release_check "encode into NUL: exit 0, no file made" test "$code" -eq 0 -a -z "$(ls "$d" | grep -i '^nul')"
win build "$files" -o "$out\\NUL"
release_check "build into NUL in a folder: exit 0, no file made" test "$code" -eq 0 -a ! -e "$d/out dir/NUL"
win pack "$files" -o NUL --checksum-header nul
fails 1 nul "is the payload's file NUL as well"
win encode "$files\\versions.txt" '\\.\pipe\tovi-nobody'
fails 1 '\\.\pipe\tovi-nobody' "is a named pipe that no program reads"
# Through cmd, whose redirection gives the program a handle it can identify.
printf 'first\n' >"$d/log.txt"
cp "$d/out dir/versions.member" "$d/versions.member"
(cd "$c/Program Files/Tovi Builder" &&
  wine cmd /c tovipack.exe decode 'D:\versions.member' 'D:\log.txt' '>>' 'D:\log.txt') >/dev/null 2>&1 </dev/null
release_check "decode into the file cmd appends its output to: appended there" \
  cmp -s "$d/log.txt" <(printf 'first\n'; cat "$TOVI_PAYLOAD_DIR/versions.txt")

# --- Errors ---
win build 'C:\no such dir' -o "$out\\x.exe"
fails 1 'C:\no such dir' "no such directory"
mkdir -p "$c/ten files"
cp "$TOVI_PAYLOAD_DIR"/* "$c/ten files/"
rm "$c/ten files/tovi.ini"
win build 'C:\ten files' -o "$out\\x.exe"
fails 1 'C:\ten files\tovi.ini' "no such file; C:\\ten files must hold all eleven files"
win build "$files" -o "$out\\x.exe" --stub "$files\\readme.txt"
fails 1 "$files\\readme.txt" "is not a Windows program: it does not start with MZ"
win build "$files" -o "$out\\x.exe" --stub "$out\\setup32.exe"
fails 1 "$out\\setup32.exe" "already carries a payload"
win build "$files" -o "$out\\x.exe" --stub 'C:\nothing.exe'
fails 1 'C:\nothing.exe' "no such file"
win build "$files" -o 'D:\no such dir\x.exe'
fails 1 'D:\no such dir\x.exe' "cannot be written"
win build "$files" -o "$out"
fails 1 "$out" "is a directory, not a file"
win build "$files" -o 'C:\TOVI FILES\Tovi 5.5\TOVI32.EXE'
fails 1 'C:\TOVI FILES\Tovi 5.5\TOVI32.EXE' "is C:\Tovi Files\tovi 5.5\tovi32.exe, an input of the build"
same "tovi32.exe, after a build told to write over it" "$c/Tovi Files/tovi 5.5/tovi32.exe" "$TOVI_PAYLOAD_DIR/tovi32.exe"
win build "$files"
release_check "build without -o: exit 2" test "$code" -eq 2 -a -n "$(grep -F 'needs -o INSTALLER' <<<"$err")"
release_check "nothing written by the failed builds" test ! -e "$d/out dir/x.exe"

cp "$scratch/setup32.exe" "$d/out dir/damaged.exe"
at=$(( $("$TOVIPACK" list "$scratch/setup32.exe" | sed -n 's/.*payload at offset \([0-9,]*\),.*/\1/p' | tr -d ,) + 3000 ))
printf '\x7e' | dd of="$d/out dir/damaged.exe" bs=1 seek="$at" conv=notrunc status=none
win verify "$out\\damaged.exe" --checksum-header "$out\\payload checksum.h"
fails 1 "$out\\damaged.exe" "payload checksum"
head -c 50000 "$scratch/setup32.exe" >"$d/out dir/cut.exe"
win verify "$out\\cut.exe" --checksum-header "$out\\payload checksum.h"
fails 1 "$out\\cut.exe" "is cut short"
win list "$files\\readme.txt"
fails 1 "$files\\readme.txt" "marker"
win extract "$out\\cut.exe" 'D:\not extracted'
release_check "extract of a copy cut short: exit 1, no folder made" test "$code" -eq 1 -a ! -e "$d/not extracted"
win decode "$files\\readme.txt" "$out\\readme.out"
release_check "decode of a file that is no member stream: exit 1, nothing written" \
  test "$code" -eq 1 -a ! -e "$d/out dir/readme.out"
win pack 'C:\ten files' -o "$out\\ten.bin"
fails 1 'C:\ten files\tovi.ini' "no such file; C:\\ten files must hold all eleven files"
win summary "$out\\setup32.exe" "$files"
release_check "summary without a checksum checks the record: exit 0" \
  test "$code" -eq 0 -a -n "$(grep -F 'equal to its .tovisum record' <<<"$text")"
# The program that carries the stub is an input too: never replaced.
win build "$files" -o 'c:\program files\tovi builder\TOVIPACK.EXE'
fails 1 'c:\program files\tovi builder\TOVIPACK.EXE' "is C:\Program Files\Tovi Builder\tovipack.exe (its resource TOVISTUB), an input of the build"

# --- Two builds to one installer and header take turns at their commit ---
# The first waits between its two renames (a pause for tests only); the
# second, started then, commits once the first is done: the pair found is
# the second's whole, and both succeed.
mkdir -p "$d/race"
cp -r "$d/rel files" "$d/other files"
printf 'other\r\n' >"$d/other files/readme.txt"
(cd "$d" && TOVIPACK_TEST_COMMIT_PAUSE_MS=4000 wine "$c/Program Files/Tovi Builder/tovipack.exe" build "$files" \
   -o 'D:\race\setup32.exe' --checksum-header 'D:\race\setup32.h' >"$dir/race-first" 2>&1 </dev/null) &
first=$!
for _ in $(seq 1 1200); do [ -e "$d/race/setup32.exe" ] && break; sleep 0.05; done
win build 'D:\other files' -o 'D:\race\setup32.exe' --checksum-header 'D:\race\setup32.h'
second=$code
wait "$first"
first_code=$?
"$TOVIPACK" verify "$d/race/setup32.exe" "$d/other files" --checksum-header "$d/race/setup32.h" >"$dir/race-verify" 2>&1
verified=$?
left=$(ls -A "$d/race" | tr '\n' ' ')
release_check "two builds to one installer and header: both exit 0 (first $first_code, second $second), the pair is the second's (verify $verified), only it is left ($left)" \
  test "$first_code" -eq 0 -a "$second" -eq 0 -a "$verified" -eq 0 -a "$left" = "setup32.exe setup32.h "
win encode 'C:\nothing.txt' "$out\\nothing.member"
fails 1 'C:\nothing.txt' "no such file"
leftovers=$(find "$d" "$c/Tovi Files" -name '*.tmp-*' | head -n 5)
release_check "no temporary file left anywhere${leftovers:+: $leftovers}" test -z "$leftovers"
release_end
