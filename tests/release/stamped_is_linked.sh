#!/usr/bin/env bash
# setup32.exe as tovipack build makes it from the stub equals, byte for
# byte, the installer linked from the same objects with the payload in its
# resource script and the checksum compiled in: the resource section, the
# sections behind it, every size in the headers and the PE checksum are
# what windres and the linker give.
#
# Inputs (environment): TOVI_STAMPED, TOVI_LINKED, TOVI_OBJDUMP.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
for f in "$TOVI_STAMPED" "$TOVI_LINKED"; do
  [ -f "$f" ] || release_die "no $f: build the cross tree first"
done
echo "stamped: $TOVI_STAMPED ($(stat -c %s "$TOVI_STAMPED") bytes)"
echo "linked:  $TOVI_LINKED ($(stat -c %s "$TOVI_LINKED") bytes)"
if cmp -s "$TOVI_STAMPED" "$TOVI_LINKED"; then
  release_ok "the stamped installer is the linked one, byte for byte ($(sha256sum <"$TOVI_STAMPED" | cut -c1-16)...)"
else
  release_fail "they differ in $(cmp -l "$TOVI_STAMPED" "$TOVI_LINKED" 2>/dev/null | wc -l) bytes; the first (offset, octal values):"
  cmp -l "$TOVI_STAMPED" "$TOVI_LINKED" 2>/dev/null | head -n 12 | sed 's/^/      /'
  diff <("$TOVI_OBJDUMP" -h -p "$TOVI_STAMPED" | tail -n +3) <("$TOVI_OBJDUMP" -h -p "$TOVI_LINKED" | tail -n +3) |
    head -n 30 | sed 's/^/    /'
fi
release_end
