#!/usr/bin/env bash
# make dist in the two trees of build_trees.sh (other paths, file times,
# time zones, locales, umasks and clocks) wrote the same four files, byte
# for byte, and SHA256SUMS holds for them.
#
# Inputs (environment): TOVI_RELEASE_WORK, TOVI_VERSION.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
work=$TOVI_RELEASE_WORK
v=$TOVI_VERSION
files=("tovipack_${v}_amd64.deb" "tovipack-${v}-win32.zip" "tovipack-${v}-linux-x86_64.tar.gz" SHA256SUMS)
for f in "${files[@]}"; do
  for tree in a b; do
    [ -f "$work/$tree/dist/$f" ] || release_die "no $work/$tree/dist/$f: run release.trees first"
  done
done
for f in "${files[@]}"; do
  printf '  %-40s %9s bytes  %s\n' "$f" "$(stat -c %s "$work/a/dist/$f")" "$(sha256sum "$work/a/dist/$f" | cut -d' ' -f1)"
  if cmp -s "$work/a/dist/$f" "$work/b/dist/$f"; then
    release_ok "$f: the same bytes from both trees"
  else
    release_fail "$f differs between the trees ($(cmp -l "$work/a/dist/$f" "$work/b/dist/$f" 2>/dev/null | wc -l) bytes; sizes $(stat -c %s "$work/a/dist/$f") and $(stat -c %s "$work/b/dist/$f"))"
    case $f in
      *.deb) diff <(dpkg-deb -c "$work/a/dist/$f") <(dpkg-deb -c "$work/b/dist/$f") | head -n 20 ;;
      *.tar.gz) diff <(tar tvzf "$work/a/dist/$f") <(tar tvzf "$work/b/dist/$f") | head -n 20 ;;
      *.zip) diff <(unzip -lv "$work/a/dist/$f") <(unzip -lv "$work/b/dist/$f") | head -n 20 ;;
    esac
  fi
done
release_check "SHA256SUMS names the three packages and holds for them" \
  bash -c "cd '$work/a/dist' && [ \$(wc -l <SHA256SUMS) -eq 3 ] && sha256sum --quiet -c SHA256SUMS"
release_end
