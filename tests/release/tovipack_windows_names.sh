#!/usr/bin/env bash
# tovipack.exe under Wine with names outside the system's code page
# (Cyrillic, Japanese, an emoji) as its input folder, its outputs, its stub
# and the folder it extracts into: it builds the same installer as the
# Linux tovipack from the same files, prints those names as written (UTF-8
# when redirected, the characters themselves on a console), and keeps its
# file promises on them: equal names by letter case, read-only targets,
# devices, temporary names within MAX_PATH, and nothing left by an
# interrupt. The program asks for no UTF-8 code page in its manifest: Wine
# honours one, and the ANSI calls alone would then pass all of this.
#
# Inputs (environment): TOVIPACK (Linux), TOVIPACK_EXE, TOVI_STUB,
# TOVI_PAYLOAD_DIR, TOVI_BUILD, TOVI_SOURCE_DIR.
set -u
# Wine takes the arguments and the Unix file names in the locale's charset.
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
source "$TOVI_SOURCE_DIR/scripts/wine-env.sh"
for f in "$TOVIPACK" "$TOVIPACK_EXE" "$TOVI_STUB"; do
  [ -f "$f" ] || release_die "no $f: build the native and the cross tree first"
done
release_check "tovipack.exe asks for no UTF-8 code page in its manifest" \
  bash -c "! grep -aq activeCodePage '$TOVIPACK_EXE'"

wine_env_init "$TOVI_BUILD"
dir=$TOVI_WINE_ROOT/release-tovipack-windows-names
rm -rf "$dir"
mkdir -p "$dir"
wine_session_in "$dir"

folder='Файлы 日本語 🎉'
outdir='выход ☃'
stubdir='заглушка'
c=$WINEPREFIX/drive_c
d=$dir/d-drive
mkdir -p "$c/$folder" "$c/$stubdir" "$d/$outdir"
ln -s "$d" "$WINEPREFIX/dosdevices/d:"
cp "$TOVIPACK_EXE" "$c/tovipack.exe"
cp "$TOVI_PAYLOAD_DIR"/* "$c/$folder/"
cp "$TOVI_STUB" "$c/$stubdir/スタブ.exe"
files="C:\\$folder"
out="D:\\$outdir"
scratch=$dir/linux/$folder
mkdir -p "$scratch"
cp "$TOVI_PAYLOAD_DIR"/* "$scratch/"

# win ARGS...: tovipack.exe, started in D:\.
win() { release_win "$c/tovipack.exe" "$@"; }
same() {  # same NAME A B
  if cmp -s "$2" "$3"; then release_ok "$1: the same bytes"; else release_fail "$1: $2 and $3 differ"; fi
}

# --- build: input folder, output, checksum header and stub so named ---
"$TOVIPACK" build "$scratch" -o "$dir/linux/setup32.exe" --stub "$TOVI_STUB" \
  --checksum-header "$dir/linux/payload_checksum.h" >"$dir/linux/build.log" 2>&1 || release_die "the Linux build failed"
win build "$files" -o "$out\\установка 🎉.exe" --checksum-header "$out\\контрольная сумма.h"
release_check "build from $files: exit $code" test "$code" -eq 0
release_contains "build's report, in UTF-8" "$text" "$out\\установка 🎉.exe: ok, the installer is intact" \
  "members    each decodes to its file in $files"
same "tovipack.exe build and tovipack build" "$d/$outdir/установка 🎉.exe" "$dir/linux/setup32.exe"
same "their checksum headers" "$d/$outdir/контрольная сумма.h" "$dir/linux/payload_checksum.h"
win build "$files" -o "$out\\с заглушкой.exe" --stub "C:\\$stubdir\\スタブ.exe"
release_check "build with the stub C:\\$stubdir\\スタブ.exe: exit $code" test "$code" -eq 0
release_contains "its report" "$text" "C:\\$stubdir\\スタブ.exe"
same "with the stub given" "$d/$outdir/с заглушкой.exe" "$dir/linux/setup32.exe"
win build "C:\\$folder\\..\\$folder" -o "выход ☃\\относительно.exe"
release_check "build with a relative output: exit $code" test "$code" -eq 0
same "with a relative output" "$d/$outdir/относительно.exe" "$dir/linux/setup32.exe"

# --- The other commands on such names ---
win verify "$out\\установка 🎉.exe" "$files" --checksum-header "$out\\контрольная сумма.h"
release_check "verify: exit $code" test "$code" -eq 0
win extract "$out\\установка 🎉.exe" "$out\\распаковано 日本"
release_check "extract into $out\\распаковано 日本: exit $code" test "$code" -eq 0
bad=0
for f in "$TOVI_PAYLOAD_DIR"/*; do
  cmp -s "$f" "$d/$outdir/распаковано 日本/$(basename "$f")" || { release_fail "extract: $(basename "$f") differs"; bad=1; }
done
[ "$bad" -eq 0 ] && release_ok "extract: the eleven files, checked"
win pack "$files" -o "$out\\пакет.bin"
"$TOVIPACK" pack "$scratch" -o "$dir/linux/payload.bin" >/dev/null
release_check "pack: exit $code" test "$code" -eq 0
same "pack" "$d/$outdir/пакет.bin" "$dir/linux/payload.bin"

# --- File promises on such names ---
win pack "$files" -o "$out\\Ёлка.bin" --checksum-header "$out\\ЁЛКА.BIN. "
fails 1 "$out\\ЁЛКА.BIN. " "is the payload's file $out\\Ёлка.bin as well"
win encode "$files\\НЕТ ТАКОГО.txt" "$out\\x.member"
fails 1 "$files\\НЕТ ТАКОГО.txt" "no such file"
win encode "$files\\readme.txt" "D:\\нет такой папки\\x.member"
fails 1 "D:\\нет такой папки\\x.member" "no such directory"
printf 'old\n' >"$d/$outdir/только чтение.member"
chmod a-w "$d/$outdir/только чтение.member"
win encode "$files\\readme.txt" "$out\\только чтение.member"
fails 1 "$out\\только чтение.member" "is read-only"
win encode "$files\\readme.txt" "$out\\nul.ノート"
release_check "encode into $out\\nul.ノート, the device NUL: exit $code, no file made" \
  test "$code" -eq 0 -a ! -e "$d/$outdir/nul.ノート"

# A temporary name fits within MAX_PATH - 1 = 259 characters, counted as
# Windows counts them (here one each, where UTF-8 takes two bytes): a name
# of 124 in a folder whose path takes 3 + 127 + 1, so that the name with
# the temporary's dot and suffix would not fit.
for ((i = 0; i < 200; i++)); do cat "$TOVI_PAYLOAD_DIR"/*; done | head -c 4000000 >"$d/large.bin"
long=$(printf 'ж%.0s' $(seq 1 127))
mkdir -p "$d/$long"
name="$(printf 'я%.0s' $(seq 1 120)).mem"
temporary_in() {  # the first temporary file in DIR once there is one (10 s at most)
  local i t
  for ((i = 0; i < 1000; i++)); do
    t=$(ls -A "$1" | grep -m1 '\.tmp-') && { printf '%s\n' "$t"; return 0; }
    sleep 0.01
  done
  return 1
}
(cd "$d" && exec wine "$c/tovipack.exe" encode 'D:\large.bin' "D:\\$long\\$name") >"$dir/stdout" 2>"$dir/stderr" </dev/null &
pid=$!
temp=$(temporary_in "$d/$long")
wait "$pid"
code=$?
release_check "encode into a path of $((3 + 127 + 1 + ${#name})) characters: exit $code, its temporary name of ${#temp}" \
  test "$code" -eq 0 -a -n "$temp" -a $((3 + 127 + 1 + ${#temp})) -le 259 -a -f "$d/$long/$name"
(cd "$d" && exec wine "$c/tovipack.exe" encode 'D:\large.bin' "$out\\прервано 🎉.mem") >"$dir/stdout" 2>"$dir/stderr" </dev/null &
pid=$!
temp=$(temporary_in "$d/$outdir")
kill -s INT "$pid"
wait "$pid"
code=$?
left=$(ls -A "$d/$outdir" | grep -E '\.tmp-|^прервано')
release_check "encode stopped by SIGINT once ${temp:-no temporary file} was there: exit $code, nothing left${left:+: $left}" \
  test -n "$temp" -a -z "$left" -a "$code" -eq 58

# --- On a console: the characters, whatever its code page ---
# script(1) gives Wine a terminal, which it makes the program's console.
# Wine draws it with cursor moves, some of them in place of spaces: the
# text is compared without its escapes and spaces.
onscreen() { tr -d '\r ' <"$dir/console" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'; }
rm -f "$d/$outdir/консоль.exe"
(cd "$d" && script -qec "wine '$c/tovipack.exe' build '$files' -o '$out\\консоль.exe'" /dev/null) \
  >"$dir/console" 2>&1 </dev/null
code=$?
release_check "build on a console: exit $code" test "$code" -eq 0
release_contains "what the console shows" "$(onscreen)" "${out// /}\\консоль.exe:ok,theinstallerisintact"
(cd "$d" && script -qec "wine '$c/tovipack.exe' list '$out\\нет.exe'" /dev/null) >"$dir/console" 2>&1 </dev/null
release_contains "an error on the console" "$(onscreen)" "tovipack:${out// /}\\нет.exe:nosuchfile"

leftovers=$(find "$d" "$c" -name '*.tmp-*' | head -n 5)
release_check "no temporary file left anywhere${leftovers:+: $leftovers}" test -z "$leftovers"
release_end
