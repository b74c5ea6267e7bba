#!/usr/bin/env bash
# The three packages of make dist, each used as a user would: the .deb's
# content unpacked into a root of its own (never into this machine), the
# tarball unpacked, the zip unpacked and run under Wine. Each builds an
# installer from the eleven files with its own tovipack and stub and no
# option naming them, and each installer is make installer's, byte for
# byte. Also: lintian reports no error on the .deb, the packages hold what
# they should, the tarball's tovipack needs no C++ runtime and no newer glibc
# than the README says, the zip's README has CR LF line ends.
#
# Inputs (environment): TOVI_RELEASE_WORK (tree a's dist/ and setup32.exe),
# TOVI_VERSION, TOVI_PAYLOAD_DIR, TOVI_INSTALLER (the main build's unsigned
# setup32.exe), TOVI_BUILD, TOVI_SOURCE_DIR.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"
source "$TOVI_SOURCE_DIR/scripts/wine-env.sh"
v=$TOVI_VERSION
dist=$TOVI_RELEASE_WORK/a/dist
made=$TOVI_RELEASE_WORK/a/setup32.exe
deb=$dist/tovipack_${v}_amd64.deb
tarball=$dist/tovipack-${v}-linux-x86_64.tar.gz
zip=$dist/tovipack-${v}-win32.zip
for f in "$deb" "$tarball" "$zip" "$made" "$TOVI_INSTALLER"; do
  [ -f "$f" ] || release_die "no $f: run release.trees first"
done
scratch=$TOVI_RELEASE_WORK/packages
rm -rf "$scratch"
mkdir -p "$scratch"

same_installer() {  # same_installer NAME FILE
  if cmp -s "$2" "$made" && cmp -s "$2" "$TOVI_INSTALLER"; then
    release_ok "$1: make installer's setup32.exe, byte for byte"
  else
    release_fail "$1: $2 is not make installer's setup32.exe ($made)"
  fi
}
# build_with NAME TOVIPACK OUT: an installer from the eleven files with no
# --stub, from a folder of no relation to the program, with a bare PATH.
build_with() {
  if (cd "$scratch" && env -i PATH=/usr/bin:/bin "$2" build "$TOVI_PAYLOAD_DIR" -o "$3") >"$3.log" 2>&1; then
    same_installer "$1" "$3"
  else
    release_fail "$1: build failed:"
    sed 's/^/    | /' "$3.log"
  fi
}
# version_says NAME STUB-TEXT COMMAND...: COMMAND --version exits 0 and names
# the version and the stub as STUB-TEXT with the stub's size and SHA-256.
stub_digest=$(sha256sum "$TOVI_RELEASE_WORK/a/bin/setup32-stub.exe" | cut -d' ' -f1)
stub_size=$(stat -c %s "$TOVI_RELEASE_WORK/a/bin/setup32-stub.exe" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta')
version_says() {
  local name=$1 stub=$2 said status
  shift 2
  (cd "$scratch" && "$@" --version) >"$scratch/version.txt" 2>&1 </dev/null
  status=$?
  said=$(tr -d '\r' <"$scratch/version.txt")
  local want="tovipack $v
stub     $stub, $stub_size bytes, sha256 $stub_digest"
  if [ "$status" -eq 0 ] && [ "$said" = "$want" ]; then
    release_ok "$name: --version names $v and its stub: $stub"
  else
    release_fail "$name: --version (exit $status) says"
    printf '%s\n' "$said" | sed 's/^/    | /'
    printf '  not\n%s\n' "$want" | sed 's/^/    | /'
  fi
}
# manual_renders NAME FILE: man -l shows it, and groff finds nothing to warn of.
manual_renders() {
  local warnings
  warnings=$(groff -ww -man -Tutf8 -z "$2" 2>&1)
  release_check "$1: groff -ww has no warning${warnings:+: $warnings}" test -z "$warnings"
  release_check "$1: man -l renders it, lexgrog reads its NAME" \
    bash -c "MANWIDTH=80 man -l '$2' 2>/dev/null | grep -q '^NAME' && lexgrog '$2' >/dev/null"
}

# --- The .deb ---
lintian --fail-on error --tag-display-limit 0 -I "$deb" >"$scratch/lintian.txt" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.txt" | sed '/^$/d; s/^/    lintian: /'
release_check "lintian reports no error on the .deb (exit $lintian_status)" \
  bash -c "[ $lintian_status -eq 0 ] && ! grep -q '^E:' '$scratch/lintian.txt'"
want="./usr/bin/tovipack
./usr/share/bash-completion/completions/tovipack
./usr/share/doc/tovipack/changelog.gz
./usr/share/doc/tovipack/copyright
./usr/share/man/man1/tovipack.1.gz
./usr/share/tovipack/setup32-stub.exe"
got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
release_check "the .deb holds the program, the stub, the manual, the completion, copyright and changelog" \
  test "$got" = "$want"
release_check "the .deb is version $v for amd64" \
  test "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = "Package: tovipack Version: $v Architecture: amd64 "
root=$scratch/deb-root
dpkg -x "$deb" "$root" || release_die "dpkg -x $deb failed"
version_says "the .deb's tovipack" "$root/usr/share/tovipack/setup32-stub.exe" env -i "$root/usr/bin/tovipack"
build_with "the .deb's tovipack, unpacked into $root" "$root/usr/bin/tovipack" "$scratch/from-deb.exe"
# The same tree anywhere: the stub is found relative to the program.
mv "$root" "$scratch/elsewhere"
build_with "the same tree moved to $scratch/elsewhere" "$scratch/elsewhere/usr/bin/tovipack" "$scratch/moved.exe"
zcat "$scratch/elsewhere/usr/share/man/man1/tovipack.1.gz" >"$scratch/deb-manual.1"
manual_renders "the .deb's manual page" "$scratch/deb-manual.1"
# The completion offers the commands and each command's options.
completions() {  # completions WORD...: what bash would offer for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tovipack; printf "%s\n" "${COMPREPLY[@]}"' \
    completion "$scratch/elsewhere/usr/share/bash-completion/completions/tovipack" "$@" | sort | tr '\n' ' '
}
release_check "completion: tovipack ver -> verify, --ver -> --version" \
  test "$(completions tovipack ver)$(completions tovipack --ver)" = "verify --version "
release_check "completion: tovipack build --st -> --stub, --parse g -> greedy" \
  test "$(completions tovipack build --st)$(completions tovipack build --parse g)" = "--stub greedy "

# --- The tarball ---
tar -C "$scratch" -xzf "$tarball" || release_die "cannot unpack $tarball"
tree=$scratch/tovipack-$v-linux-x86_64
release_check "the tarball holds tovipack, the stub beside it and the manual page" \
  test "$(cd "$tree" && ls | tr '\n' ' ')" = "setup32-stub.exe tovipack tovipack.1 "
version_says "the tarball's tovipack" "$tree/setup32-stub.exe" env -i "$tree/tovipack"
build_with "the tarball's tovipack" "$tree/tovipack" "$scratch/from-tarball.exe"
# Alone, it says where it looked, and build fails naming the stub.
mkdir -p "$scratch/alone/bin"
cp "$tree/tovipack" "$scratch/alone/bin/"
alone=$(env -i PATH=/usr/bin:/bin "$scratch/alone/bin/tovipack" --version | tail -n 1)
release_check "alone, --version says where it looked: $alone" test "$alone" = \
  "stub     $scratch/alone/bin/setup32-stub.exe: no such file, nor $scratch/alone/share/tovipack/setup32-stub.exe; tovipack looks for the stub beside itself and in ../share/tovipack/ from its folder: give it with --stub FILE"
(cd "$scratch" && "$scratch/alone/bin/tovipack" build "$TOVI_PAYLOAD_DIR" -o "$scratch/alone.exe") >"$scratch/alone.log" 2>&1
status=$?
release_check "alone, build fails (exit $status) naming the stub, and writes nothing" \
  bash -c "[ $status -eq 1 ] && grep -q '^tovipack: $scratch/alone/bin/setup32-stub.exe: no such file' '$scratch/alone.log' && [ ! -e '$scratch/alone.exe' ]"
manual_renders "the tarball's manual page" "$tree/tovipack.1"
needed=$(readelf -d "$tree/tovipack" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
release_check "the tarball's tovipack needs only the C library ($needed)" \
  bash -c "! grep -Eq 'libstdc|libgcc_s|libm\.' <<<'$needed' && grep -q 'libc.so.6' <<<'$needed'"
newest=$(objdump -T "$tree/tovipack" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
release_check "the README names glibc $newest, the newest GLIBC_ symbol version it needs" \
  grep -Fq "glibc $newest or later" "$TOVI_SOURCE_DIR/README.md"

# --- The zip, under Wine ---
mkdir -p "$scratch/zip"
unzip -q "$zip" -d "$scratch/zip" || release_die "cannot unpack $zip"
release_check "the zip holds tovipack.exe, setup32-stub.exe and README.txt" \
  test "$(unzip -Z1 "$zip" | tr '\n' ' ')" = "tovipack.exe setup32-stub.exe README.txt "
readme=$scratch/zip/README.txt
release_check "README.txt: every line ends in CR LF ($(wc -l <"$readme") lines)" \
  bash -c "[ -s '$readme' ] && [ \$(grep -c \$'\r\$' '$readme') -eq \$(wc -l <'$readme') ] && [ \"\$(tail -c 2 '$readme' | od -An -tx1 | tr -d ' ')\" = 0d0a ]"
release_check "README.txt names version $v" grep -q "tovipack $v" "$readme"
wine_env_init "$TOVI_BUILD"
wdir=$TOVI_WINE_ROOT/release-dist-packages
rm -rf "$wdir"
mkdir -p "$wdir"
wine_session_in "$wdir"
tools="$WINEPREFIX/drive_c/Tools/tovipack"
mkdir -p "$tools" "$WINEPREFIX/drive_c/out"
cp "$scratch/zip/"* "$tools/"
files=$(wine_path "$TOVI_PAYLOAD_DIR")
version_says "the zip's tovipack.exe under Wine" \
  'embedded in C:\Tools\tovipack\tovipack.exe (its resource TOVISTUB)' wine "$tools/tovipack.exe"
for how in embedded given; do
  stub=()
  [ $how = given ] && stub=(--stub 'C:\Tools\tovipack\setup32-stub.exe')
  if (cd "$WINEPREFIX/drive_c/out" && wine "$tools/tovipack.exe" build "$files" -o "C:\\out\\$how.exe" "${stub[@]}") \
    >"$scratch/zip-$how.log" 2>&1 </dev/null; then
    same_installer "the zip's tovipack.exe under Wine, its stub $how" "$WINEPREFIX/drive_c/out/$how.exe"
  else
    release_fail "the zip's tovipack.exe under Wine, its stub $how: build failed:"
    tr -d '\r' <"$scratch/zip-$how.log" | sed 's/^/    | /'
  fi
done
# Its JSON names Windows paths as they were given.
(cd "$WINEPREFIX/drive_c/out" && wine "$tools/tovipack.exe" list 'C:\out\embedded.exe' --json) \
  >"$scratch/zip-list.json" 2>"$scratch/zip-list.err" </dev/null
release_check "the zip's tovipack.exe: list --json is JSON naming C:\\out\\embedded.exe" \
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(d["installer"] != "C:\\out\\embedded.exe" or d["verdict"] != "ok")' \
  "$scratch/zip-list.json"
release_end
