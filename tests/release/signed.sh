#!/usr/bin/env bash
# Tree b of build_trees.sh was built with `make installer SIGN_CERT=... 
# SIGN_KEY=...`. Its signature verifies; signing changed only the header's
# checksum and certificate directory ahead of the payload and appended the
# certificate table behind it, so the payload, its checksum and `tovipack
# verify` still hold; the signature covers the payload, and the installer
# never reads the signature.
#
# Inputs (environment): TOVI_RELEASE_WORK, TOVI_PAYLOAD_DIR, TOVIPACK, TOVI_SOURCE_DIR.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
work=$TOVI_RELEASE_WORK
signed=$work/b/setup32.exe
unsigned=$work/b/cross/shell/setup32.exe
header=$work/b/cross/shell/generated/payload_checksum.h
cert=$work/cert/cert.pem
scratch=$work/signed-test
rm -rf "$scratch"
mkdir -p "$scratch"

out=$(osslsigncode verify -CAfile "$cert" -in "$signed" 2>&1)
rc=$?
printf '%s\n' "$out" | grep -E 'Subject|Signature verification|Message digest:' | sed 's/^[[:space:]]*/    /'
release_check "osslsigncode verify accepts the signature (self-signed: -CAfile the same certificate)" \
  test $rc -eq 0 -a -n "$(grep -x 'Signature verification: ok' <<<"$out")"

out=$("$TOVIPACK" verify "$signed" --checksum-header "$header" "$TOVI_PAYLOAD_DIR" 2>&1)
rc=$?
printf '%s\n' "$out" | sed 's/^/    /'
release_check "tovipack verify holds on the signed file" test $rc -eq 0
release_contains "tovipack verify" "$out" "ok, the installer is intact" "signature  Authenticode"

# Ahead of the appended table, only the checksum (optional header + 64) and
# the certificate directory (optional header + 96 + 4 * 8) changed.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
optional=$(( $(u32 "$unsigned" 60) + 24 ))
size=$(stat -c %s "$unsigned")
changed=$(cmp -l "$unsigned" <(head -c "$size" "$signed") | awk '{ print $1 - 1 }' | tr '\n' ' ')
outside=""
for at in $changed; do
  if ! { [ "$at" -ge $((optional + 64)) ] && [ "$at" -lt $((optional + 68)) ]; } &&
     ! { [ "$at" -ge $((optional + 128)) ] && [ "$at" -lt $((optional + 136)) ]; }; then
    outside="$outside $at"
  fi
done
echo "    bytes changed ahead of the table: ${changed:-none}(checksum at $((optional + 64)), directory at $((optional + 128)))"
release_check "signing changed nothing but the header's checksum and certificate directory" test -z "$outside"
cert_at=$(u32 "$signed" $((optional + 128)))
release_check "the certificate table starts where the unsigned file ended (offset $cert_at, 8-aligned)" \
  test "$cert_at" -ge "$size" -a $((cert_at % 8)) -eq 0
release_check "the payload lies where it lay, with the same checksum" \
  test "$("$TOVIPACK" list "$signed" | head -n 1 | cut -d: -f2-)" = "$("$TOVIPACK" list "$unsigned" | head -n 1 | cut -d: -f2-)"

# A byte changed inside the payload breaks both the signature and the
# payload checksum; one changed inside the certificate table breaks the
# signature only: the installer and verify never read it.
payload_at=$("$TOVIPACK" list "$signed" | sed -n 's/.*payload at offset \([0-9,]*\),.*/\1/p' | tr -d ,)
flip() {  # flip IN OUT OFFSET
  cp "$1" "$2"
  printf "$(printf '\\%03o' $(( $(od -An -tu1 -j "$3" -N1 "$1") ^ 0x20 )))" |
    dd of="$2" bs=1 seek="$3" conv=notrunc status=none
}
flip "$signed" "$scratch/payload-flipped.exe" $((payload_at + 1000))
osslsigncode verify -CAfile "$cert" -in "$scratch/payload-flipped.exe" >"$scratch/payload-flipped.log" 2>&1
release_check "a byte changed in the payload: osslsigncode verify refuses it" test $? -ne 0
err=$("$TOVIPACK" verify "$scratch/payload-flipped.exe" --checksum-header "$header" 2>&1 >/dev/null)
release_contains "a byte changed in the payload: tovipack verify" "$err" "payload checksum"
flip "$signed" "$scratch/table-flipped.exe" $((cert_at + 200))
osslsigncode verify -CAfile "$cert" -in "$scratch/table-flipped.exe" >"$scratch/table-flipped.log" 2>&1
release_check "a byte changed in the certificate table: osslsigncode verify refuses it" test $? -ne 0
"$TOVIPACK" verify "$scratch/table-flipped.exe" --checksum-header "$header" "$TOVI_PAYLOAD_DIR" >/dev/null
release_check "a byte changed in the certificate table: tovipack verify still holds (never read)" test $? -eq 0

# Signed again with the same key and SOURCE_DATE_EPOCH (tree b's), the
# signed file repeats byte for byte.
SOURCE_DATE_EPOCH=1234567890 bash "$TOVI_SOURCE_DIR/shell/sign_installer.sh" "$(command -v osslsigncode)" \
  "$unsigned" "$scratch/signed-again.exe" "$cert" "$work/cert/key.pem" >/dev/null
release_check "signed again with the same key and SOURCE_DATE_EPOCH: the same bytes" \
  cmp -s "$signed" "$scratch/signed-again.exe"

# What make installer printed for publishing is what the file is.
digest=$(sha256sum "$signed" | cut -d' ' -f1)
release_contains "make installer's summary" "$(cat "$work/b.log")" \
  "sha256     $digest" "signature  Authenticode" "--expect-size $(stat -c %s "$signed") --expect-sha256 $digest"
release_check "build/setup32.exe.sha256 checks with sha256sum -c" \
  bash -c "cd '$work/b' && sha256sum --quiet -c setup32.exe.sha256"
release_end
