#!/usr/bin/env bash
# The builder's face, through the built binary on the built installer: the
# help says what each command does with an example; the summary shows each
# file with its real size, the totals, the installer's size, its checksum
# and SHA-256 as they are; verify says plainly what is wrong with a copy cut
# short (how many bytes are missing), grown, or changed; errors name the
# file and what to do.
#
# Inputs (environment): TOVIPACK, TOVI_INSTALLER, TOVI_PAYLOAD_HEADER,
# TOVI_PAYLOAD_DIR, TOVI_RELEASE_SCRATCH.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
scratch=$TOVI_RELEASE_SCRATCH
rm -rf "$scratch"
mkdir -p "$scratch"
installer=$TOVI_INSTALLER
size=$(stat -c %s "$installer")
digest=$(sha256sum "$installer" | cut -d' ' -f1)

grouped() { printf '%s' "$1" | rev | sed 's/[0-9]\{3\}/&,/g; s/,$//' | rev; }
# run ARGS...: sets code, out, err.
run() {
  "$TOVIPACK" "$@" >"$scratch/out" 2>"$scratch/err"
  code=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}
# one_line_failure NAME: exit 1 and exactly one line on stderr, naming the file.
one_line_failure() {
  local name=$1 file=$2
  if [ "$code" -eq 1 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ $err == "tovipack: $file: "* ]]; then
    release_ok "$name: exit 1, one line naming $file"
  else
    release_fail "$name: exit $code, stderr:"
    printf '%s\n' "$err" | sed 's/^/    | /'
  fi
}

# --- Help ---
run --help
release_check "tovipack --help exits 0" test "$code" -eq 0
release_contains "tovipack --help" "$out" "Usage: tovipack COMMAND" "  pack DIR" "  verify INSTALLER" \
  "  summary INSTALLER" "  list INSTALLER" "  extract INSTALLER DIR" "  encode IN OUT" "  decode IN OUT" \
  "Example:" "Exit codes" "make installer"
for command in pack verify summary list extract encode decode; do
  run "$command" --help
  release_check "tovipack $command --help exits 0" test "$code" -eq 0
  release_contains "tovipack $command --help" "$out" "Usage: tovipack $command" "Example:"
done
run verify --help
release_contains "tovipack verify --help" "$out" "--expect-size BYTES" "--expect-sha256 HEX" "What a failure means"
run
release_check "tovipack alone: usage on stderr, exit 2" test "$code" -eq 2 -a -n "$(grep 'Usage:' <<<"$err")"

# --- The summary, against the facts ---
checksum=$(sed -n 's/^#define PAYLOAD_CHECKSUM \(0x[0-9A-Fa-f]*\).*/\1/p' "$TOVI_PAYLOAD_HEADER")
run summary "$installer" "$TOVI_PAYLOAD_DIR" --checksum-header "$TOVI_PAYLOAD_HEADER" --started "$(date +%s.%N)"
printf '%s\n' "$out" | sed 's/^/    /'
release_check "summary exits 0" test "$code" -eq 0
total=0
for name in tovi32.exe tovilink32.exe tovi.hlp ircintro.hlp readme.txt versions.txt \
            tovi.ini aliases.ini popups.ini servers.ini urls.ini; do
  bytes=$(stat -c %s "$TOVI_PAYLOAD_DIR/$name")
  total=$((total + bytes))
  if grep -Eq "^ +[0-9]+  $name +$(grouped "$bytes") +[0-9,]+ +[0-9.]+%$" <<<"$out"; then
    release_ok "summary: $name with its $bytes bytes, coded size and ratio"
  else
    release_fail "summary: no line for $name with $(grouped "$bytes") bytes"
  fi
done
release_check "summary: the total of the eleven sizes" \
  grep -Eq "^ +total +$(grouped "$total") +[0-9,]+ +[0-9.]+%$" <<<"$out"
release_contains "summary" "$out" "installer  $(basename "$installer"), $(grouped "$size") bytes" \
  "checksum   $checksum" "sha256     $digest" "time " \
  "tovipack verify $(basename "$installer") --expect-size $size --expect-sha256 $digest"

# --- verify on damaged copies ---
payload_at=$("$TOVIPACK" list "$installer" | sed -n 's/.*payload at offset \([0-9,]*\),.*/\1/p' | tr -d ,)
payload_end=$(( payload_at + $("$TOVIPACK" list "$installer" | sed -n 's/.*, \([0-9,]*\) bytes, checksum.*/\1/p' | tr -d ,) ))
member5=$("$TOVIPACK" list "$installer" | awk '$2 == "versions.txt" { gsub(",", "", $5); print $5 }')
# name, bytes kept: each copy lacks the rest, and verify says how much.
cuts=("in member 5 of the payload:$((member5 + 100))"
      "just behind the payload:$payload_end"
      "by one byte:$((size - 1))")
for c in "${cuts[@]}"; do
  name=${c%%:*} keep=${c##*:}
  head -c "$keep" "$installer" >"$scratch/cut.exe"
  missing=$((size - keep))
  word=bytes; [ $missing -eq 1 ] && word=byte
  verb=are; [ $missing -eq 1 ] && verb=is
  run verify "$scratch/cut.exe" --checksum-header "$TOVI_PAYLOAD_HEADER"
  one_line_failure "cut $name" "$scratch/cut.exe"
  release_contains "cut $name" "$err" \
    "is cut short: $(grouped "$missing") $word $verb missing (it has $(grouped "$keep") of the $(grouped "$size") bytes its PE header gives); get the file again"
  run verify "$scratch/cut.exe" --expect-size "$size" --expect-sha256 "$digest"
  release_contains "cut $name, against the published size" "$err" \
    "is cut short: $(grouped "$missing") $word $verb missing (it has $(grouped "$keep") of the $(grouped "$size") bytes published)"
done
# Cut inside the PE header itself: only the published size can tell.
head -c 300 "$installer" >"$scratch/cut.exe"
run verify "$scratch/cut.exe" --checksum-header "$TOVI_PAYLOAD_HEADER"
one_line_failure "cut inside the PE header" "$scratch/cut.exe"
release_contains "cut inside the PE header" "$err" "holds no marker"
run verify "$scratch/cut.exe" --expect-size "$size" --expect-sha256 "$digest"
release_contains "cut inside the PE header, against the published size" "$err" \
  "is cut short: $(grouped $((size - 300))) bytes are missing"

# Grown by three bytes: the installer never reads them, the published size
# and SHA-256 tell it is not the published file.
{ cat "$installer"; printf 'xyz'; } >"$scratch/grown.exe"
run verify "$scratch/grown.exe" --checksum-header "$TOVI_PAYLOAD_HEADER" "$TOVI_PAYLOAD_DIR"
release_check "grown: verify against the checksum holds" test "$code" -eq 0
release_contains "grown" "$out" "3 bytes more than its PE header gives"
run verify "$scratch/grown.exe" --expect-size "$size" --expect-sha256 "$digest"
one_line_failure "grown, against the published size" "$scratch/grown.exe"
release_contains "grown, against the published size" "$err" "is 3 bytes longer than the $(grouped "$size") bytes published"

# A byte of code changed: the payload checksum does not cover code, the
# published SHA-256 does.
cp "$installer" "$scratch/changed.exe"
printf '\x90' | dd of="$scratch/changed.exe" bs=1 seek=$((0x700)) conv=notrunc status=none
run verify "$scratch/changed.exe" --checksum-header "$TOVI_PAYLOAD_HEADER"
release_check "code changed: the payload checksum alone cannot tell" test "$code" -eq 0
run verify "$scratch/changed.exe" --expect-sha256 "$digest"
one_line_failure "code changed, against the published SHA-256" "$scratch/changed.exe"
release_contains "code changed, against the published SHA-256" "$err" "not the published $digest" "get the file again"

run verify "$installer" --expect-size "$size" --expect-sha256 "$(tr a-f A-F <<<"$digest")"
release_check "the intact file against its published size and SHA-256 (in capitals)" test "$code" -eq 0
release_contains "intact" "$out" "ok, the installer is intact" "as published"

# --- Usage and input errors say what to do ---
# The installer compares its payload with its .tovisum record: that alone
# is a complete check, and a record one off fails every check against the
# header, as the installer would fail.
run verify "$installer"
release_check "verify without a reference checks the record: exit 0" test "$code" -eq 0
release_contains "verify without a reference" "$out" "checksum   $checksum, equal to its .tovisum record"
record_at=$(( $(grep -obUa TOVISUM1 "$installer" | head -n 1 | cut -d: -f1) + 8 ))
cp "$installer" "$scratch/record.exe"
one_more=$(printf '%08x' $(( (checksum + 1) & 0xFFFFFFFF )))
printf "\\x${one_more:6:2}\\x${one_more:4:2}\\x${one_more:2:2}\\x${one_more:0:2}" |
  dd of="$scratch/record.exe" bs=1 seek="$record_at" conv=notrunc status=none
for how in "--checksum-header $TOVI_PAYLOAD_HEADER" "--checksum $checksum" ""; do
  # shellcheck disable=SC2086
  run verify "$scratch/record.exe" $how
  one_line_failure "the record one off, verify ${how:-alone}" "$scratch/record.exe"
  release_contains "the record one off, verify ${how:-alone}" "$err" \
    "its .tovisum record holds the payload checksum 0x${one_more^^}, but its payload's checksum is $checksum" \
    "\"The installation file seems to be corrupt!\""
done
run list "$scratch/record.exe"
one_line_failure "the record one off, list" "$scratch/record.exe"
run extract "$scratch/record.exe" "$scratch/extracted"
one_line_failure "the record one off, extract" "$scratch/record.exe"
release_check "the record one off: extract writes nothing" test ! -e "$scratch/extracted"
run verify "$installer" --expect-sha256 1234
release_contains "verify with a short SHA-256" "$err" "--expect-sha256 takes 64 hex digits, not '1234'"
mkdir -p "$scratch/ten"
cp "$TOVI_PAYLOAD_DIR"/* "$scratch/ten/"
rm "$scratch/ten/tovi.ini"
run pack "$scratch/ten" -o "$scratch/payload.bin"
one_line_failure "pack without tovi.ini" "$scratch/ten/tovi.ini"
release_contains "pack without tovi.ini" "$err" "no such file; $scratch/ten must hold all eleven files"
release_end
