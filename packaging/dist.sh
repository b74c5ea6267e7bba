#!/usr/bin/env bash
# Writes the release packages of tovipack into OUT, the same bytes on any
# machine, path and clock: every file time is SOURCE_DATE_EPOCH, every
# owner root, every mode one of two, every list of members sorted, and the
# compressors run without time stamps or threads.
#
#   dist.sh OUT VERSION TOVIPACK TOVIPACK_EXE STUB
#
# TOVIPACK is the Linux builder with the C++ runtime linked in (the .deb and
# the tarball carry the same program); SOURCE_DATE_EPOCH must be set.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: dist.sh OUT VERSION TOVIPACK TOVIPACK_EXE STUB" >&2; exit 2; }
out=$1 version=$2 tovipack=$3 tovipack_exe=$4 stub=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${SOURCE_DATE_EPOCH:?dist.sh: set SOURCE_DATE_EPOCH (make dist takes it from the last commit)}"
for f in "$tovipack" "$tovipack_exe" "$stub"; do
  [ -f "$f" ] || { echo "dist.sh: $f: no such file; build it first" >&2; exit 1; }
done
export LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH
umask 022

deb=tovipack_${version}_amd64.deb
zip=tovipack-${version}-win32.zip
tarball=tovipack-${version}-linux-x86_64.tar.gz
stage=$out/.stage
rm -rf "$stage"
mkdir -p "$stage"
rm -f "$out/$deb" "$out/$zip" "$out/$tarball" "$out/SHA256SUMS"

# One program for the .deb and the tarball, without the compiler's notes.
objcopy --remove-section=.comment "$tovipack" "$stage/tovipack"
tovipack=$stage/tovipack

# The manual page, dated by the release's commit.
day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$day/g" "$here/tovipack.1" >"$stage/tovipack.1"

# Files get the release's time and one of two modes, so that neither the
# checkout nor the umask shows in a package.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  local x
  for x in "${@:2}"; do chmod 0755 "$x"; done
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# --- The Debian package -----------------------------------------------------
root=$stage/deb
doc=$root/usr/share/doc/tovipack
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/tovipack" "$root/usr/share/man/man1" \
  "$doc" "$root/usr/share/bash-completion/completions"
cp "$tovipack" "$root/usr/bin/tovipack"
cp "$stub" "$root/usr/share/tovipack/setup32-stub.exe"
gzip -9n <"$stage/tovipack.1" >"$root/usr/share/man/man1/tovipack.1.gz"
cp "$here/debian/copyright" "$doc/copyright"
gzip -9n <"$here/debian/changelog" >"$doc/changelog.gz"
cp "$here/tovipack.bash-completion" "$root/usr/share/bash-completion/completions/tovipack"

# The libraries the program needs, as Debian's own tool words them.
shlibs=$stage/shlibs
mkdir -p "$shlibs/debian"
printf 'Source: tovipack\n\nPackage: tovipack\nArchitecture: amd64\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$root/usr/bin/tovipack" 2>"$stage/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') ||
  { cat "$stage/shlibdeps.log" >&2; echo "dist.sh: dpkg-shlibdeps failed on $tovipack" >&2; exit 1; }
[ -n "$depends" ] || { echo "dist.sh: dpkg-shlibdeps found no libraries for $tovipack" >&2; exit 1; }
size=$(du -k -s --apparent-size "$root/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$here/debian/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
normalise "$root" "$root/usr/bin/tovipack"
dpkg-deb --root-owner-group --threads-max=1 -Zxz -z9 --build "$root" "$out/$deb" >/dev/null

# --- The portable Linux tarball: tovipack with the stub beside it --------------
tree=$stage/tar/tovipack-$version-linux-x86_64
mkdir -p "$tree"
cp "$tovipack" "$tree/tovipack"
cp "$stub" "$tree/setup32-stub.exe"
cp "$stage/tovipack.1" "$tree/tovipack.1"
normalise "$stage/tar" "$tree/tovipack"
tar -C "$stage/tar" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner -cf - "tovipack-$version-linux-x86_64" | gzip -9n >"$out/$tarball"

# --- The Windows zip --------------------------------------------------------
win=$stage/win
mkdir -p "$win"
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$here/README-windows.txt" >"$win/README.txt"
python3 "$here/write_zip.py" "$out/$zip" "$SOURCE_DATE_EPOCH" \
  "$tovipack_exe=tovipack.exe" "$stub=setup32-stub.exe" "$win/README.txt=README.txt"

(cd "$out" && sha256sum "$deb" "$tarball" "$zip" >SHA256SUMS)
rm -rf "$stage"
(cd "$out" && for f in "$deb" "$tarball" "$zip" SHA256SUMS; do
  printf '%-40s %10s bytes  %s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
done)
