#!/usr/bin/env bash
# One stub, several payloads: tovipack build makes an installer of the stub
# around the sample files, the corpus, eleven files of one byte and a member
# of 4 MiB. Each one passes verify; pefile reads each as the stub with its
# resource section rebuilt (tests/release/check_resources.py), as it reads
# the installer linked the old way; and Wine's loader runs the two new ones
# end to end, installing their files (the sample's and the corpus's are
# installed by the e2e scenarios, and a damaged one by e2e.damaged_member).
#
# Inputs (environment): TOVIPACK, TOVI_STUB, TOVI_PAYLOAD_DIR (the sample),
# TOVI_INSTALLER (setup32.exe), TOVI_LARGE_INSTALLER, TOVI_LARGE_PAYLOAD_DIR,
# TOVI_LINKED, and those of scripts/e2e-lib.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/e2e-lib.sh"
names=(tovi32.exe tovilink32.exe tovi.hlp ircintro.hlp readme.txt versions.txt
       tovi.ini aliases.ini popups.ini servers.ini urls.ini)

e2e_begin release_stamped_payloads
work=$E2E_DIR/payloads
mkdir -p "$work/one-byte" "$work/four-mib"
# Eleven files of one byte: the marker's letters among them.
bytes=(A R N I $'\r' $'\n' 0 x '~' ' ' z)
for i in "${!names[@]}"; do printf '%s' "${bytes[i]}" >"$work/one-byte/${names[i]}"; done
# A member of 4 MiB, of text and numbers like a log, beside the sample's files.
cp "$TOVI_PAYLOAD_DIR"/* "$work/four-mib/"
python3 - "$work/four-mib/tovi32.exe" <<'PY' || wine_die "cannot make the 4 MiB file"
import random, sys
rng = random.Random(55)
words = b"join part nick quit topic mode kick privmsg notice server channel".split()
out = bytearray()
while len(out) < 4 << 20:
    out += b"[%02d:%02d] %s #%s %s\r\n" % (rng.randrange(24), rng.randrange(60), rng.choice(words), rng.choice(words),
                                          b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 9))))
open(sys.argv[1], "wb").write(out[:4 << 20])
PY

for set in one-byte four-mib; do
  if "$TOVIPACK" build "$work/$set" -o "$work/setup32-$set.exe" --stub "$TOVI_STUB" \
       --checksum-header "$work/$set.h" >"$work/build-$set.log" 2>&1; then
    e2e_say "built setup32-$set.exe ($(stat -c %s "$work/setup32-$set.exe") bytes): $(grep '^build ' "$work/build-$set.log")"
  else
    e2e_fail "tovipack build of $set: $(tail -n 1 "$work/build-$set.log")"
  fi
  "$TOVIPACK" verify "$work/setup32-$set.exe" "$work/$set" --checksum-header "$work/$set.h" >/dev/null ||
    e2e_fail "verify of setup32-$set.exe"
done

if /usr/bin/python3 "$TOVI_SOURCE_DIR/tests/release/check_resources.py" "$TOVI_STUB" "$TOVI_INSTALLER" \
     "$TOVI_LARGE_INSTALLER" "$work/setup32-one-byte.exe" "$work/setup32-four-mib.exe" "$TOVI_LINKED" \
     >"$work/check_resources.log" 2>&1; then
  e2e_say "pefile: $(grep -c '^ok' "$work/check_resources.log") checks over five installers passed"
else
  grep -v '^ok' "$work/check_resources.log"
  e2e_fail "pefile does not read them as the stub with its resources rebuilt"
fi

for set in one-byte four-mib; do
  e2e_copy "$work/setup32-$set.exe" 'C:\setup32.exe'
  e2e_drive - "install-$set" <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
expect-text ${IDC_DEST_DIR} "c:\tovi"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
answer "Tovi Installation" "Tovi Installation was successful!" ok 120000
wait-exit 10000
expect-exit 0
SCRIPT
  e2e_expect_same_files 'C:\tovi' "$work/$set"
  rm -rf "$(e2e_host_path 'C:\tovi')"
done
e2e_end
