#!/usr/bin/env bash
# The two trees of build_trees.sh and the main build, built at other paths,
# times and clocks from the same sources and the same eleven files, made the
# same unsigned setup32.exe, byte for byte; and it carries no time stamp,
# no debug sections and no build path.
#
# Inputs (environment): TOVI_RELEASE_WORK, TOVI_MAIN_UNSIGNED (the main
# build's setup32.exe before any signing), TOVI_MAIN_STUB, TOVI_OBJDUMP,
# TOVI_SOURCE_DIR.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
work=$TOVI_RELEASE_WORK
a=$work/a/setup32.exe
b=$work/b/cross/shell/setup32.exe

sha() { sha256sum "$1" | cut -d' ' -f1; }
same_bytes() {  # same_bytes A B: equal, or say where they differ
  if cmp -s "$1" "$2"; then return 0; fi
  echo "    $1: $(stat -c %s "$1") bytes, sha256 $(sha "$1")"
  echo "    $2: $(stat -c %s "$2") bytes, sha256 $(sha "$2")"
  echo "    $(cmp -l "$1" "$2" 2>/dev/null | wc -l) bytes differ; the first (offset, octal values):"
  cmp -l "$1" "$2" 2>/dev/null | head -n 8 | sed 's/^/      /'
  diff <("$TOVI_OBJDUMP" -p "$1" | head -n 40) <("$TOVI_OBJDUMP" -p "$2" | head -n 40) | head -n 20 | sed 's/^/    /'
  return 1
}

for f in "$a" "$b" "$TOVI_MAIN_UNSIGNED" "$TOVI_MAIN_STUB" "$work/a/bin/setup32-stub.exe" "$work/b/bin/setup32-stub.exe"; do
  [ -f "$f" ] || release_die "no $f: build the cross tree, and run release.trees first"
done
echo "tree a:     $a"
echo "tree b:     $b (2031 by its clock, sources dated 2001, SOURCE_DATE_EPOCH set, another path)"
echo "main build: $TOVI_MAIN_UNSIGNED"
release_check "tree a and tree b built the same bytes ($(sha "$a"))" same_bytes "$a" "$b"
if same_bytes "$a" "$TOVI_MAIN_UNSIGNED" >"$work/main-compare.txt"; then
  release_ok "the main build made the same bytes too"
else
  cat "$work/main-compare.txt"
  release_fail "the main build differs (if its sources changed since it was built, build it again first)"
fi

# The stub, which a release may ship instead (tovipack build makes the rest).
release_check "tree a and tree b built the same stub" same_bytes "$work/a/bin/setup32-stub.exe" "$work/b/bin/setup32-stub.exe"
if same_bytes "$work/a/bin/setup32-stub.exe" "$TOVI_MAIN_STUB" >"$work/main-stub-compare.txt"; then
  release_ok "and the main build the same stub too"
else
  cat "$work/main-stub-compare.txt"
  release_fail "the main build's stub differs (if its sources changed since it was built, build it again first)"
fi

# No time stamps: the PE header's (at e_lfanew + 8), the export directory's,
# the resource directories'.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
pe_at=$(u32 "$a" 60)
release_check "the PE header's TimeDateStamp is 0" test "$(u32 "$a" $((pe_at + 8)))" = 0
dump=$("$TOVI_OBJDUMP" -p "$a")
release_check "the export directory's Time/Date stamp is 0" \
  grep -Eq '^Time/Date stamp[[:space:]]+0$' <<<"$dump"
stamps=$(grep -Eo 'Time: [0-9a-fA-F]+' <<<"$dump" | sort -u)
release_check "every resource directory's time stamp is 0 ($(grep -c 'Time: ' <<<"$dump") directories)" \
  test "$stamps" = "Time: 00000000"
release_check "no debug sections" bash -c "! '$TOVI_OBJDUMP' -h '$a' | grep -q '\.debug'"

# No build paths: none of the trees' or the main build's folders appear.
leaks=0
for path in "$work" "$TOVI_SOURCE_DIR" "$(dirname "$TOVI_MAIN_UNSIGNED")"; do
  if grep -Fqa "$path" "$a"; then
    release_fail "$a holds the path $path"
    leaks=1
  fi
done
[ $leaks -eq 0 ] && release_ok "no source or build path in the file"

echo "both trees took $(cat "$work/seconds" 2>/dev/null || echo '?') s to build, side by side"
release_end
