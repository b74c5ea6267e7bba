#!/usr/bin/env bash
# Builds the installer twice more, with `make installer`, around the same
# eleven files as the main build: each tree from its own copy of the sources
# at another path, with other file times, time zone, locale and
# SOURCE_DATE_EPOCH, and tree b under a clock years ahead (faketime) and
# signed with a throw-away certificate; then `make dist` in each, dated by
# the sources' last commit as a release is. The release.* tests compare and
# use what it leaves in $TOVI_RELEASE_WORK.
#
# Inputs (environment): TOVI_SOURCE_DIR, TOVI_RELEASE_WORK, TOVI_PAYLOAD_DIR,
# TOVI_RELEASE_JOBS (jobs per tree).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/release_lib.sh"

work=$TOVI_RELEASE_WORK
# Half the machine for each tree, at most 4 jobs: the other tests run too.
jobs=${TOVI_RELEASE_JOBS:-$(n=$(( $(nproc) / 2 )); [ $n -lt 1 ] && n=1; [ $n -gt 4 ] && n=4; echo $n)}
rm -rf "$work"
mkdir -p "$work/src" "$work/cert"
t0=$(date +%s.%N)

# The sources as the repository has them: tracked and new files, no build
# output (git knows which; without git, everything but build/ and .git/).
copy_sources() {
  local dest=$1
  mkdir -p "$dest"
  local top
  top=$(git -C "$TOVI_SOURCE_DIR" rev-parse --show-toplevel 2>/dev/null)
  if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$TOVI_SOURCE_DIR")" ]; then
    (cd "$TOVI_SOURCE_DIR" && git ls-files -co --exclude-standard -z |
      while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf -) | tar -C "$dest" -xf -
  else
    tar -C "$TOVI_SOURCE_DIR" --exclude=./build --exclude=./.git -cf - . | tar -C "$dest" -xf -
  fi
}
a_src=$work/src/a
b_src=$work/src/tree-b/at/a/longer/path
copy_sources "$a_src" || release_die "cannot copy the sources to $a_src"
copy_sources "$b_src" || release_die "cannot copy the sources to $b_src"
# Other file times: today in tree a, a day in 2001 in tree b.
find "$a_src" -exec touch {} +
find "$b_src" -exec touch -d '2001-02-03 04:05:06' {} +

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tovi Release Test" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/cert/key.pem" -out "$work/cert/cert.pem" >"$work/cert/openssl.log" 2>&1 ||
  release_die "openssl could not make the test certificate (see $work/cert/openssl.log)"

later=()
if command -v faketime >/dev/null 2>&1; then
  later=(faketime '2031-07-08 09:10:11')
else
  echo "release: faketime is missing (scripts/install-deps.sh installs it): tree b runs after tree a instead"
fi

# The packages' date: the last commit's, as make dist takes it in a clone.
release_date=${SOURCE_DATE_EPOCH:-$(git -C "$TOVI_SOURCE_DIR" log -1 --format=%ct 2>/dev/null)}
[ -n "$release_date" ] || release_die "no git history in $TOVI_SOURCE_DIR to date the packages: set SOURCE_DATE_EPOCH"

build_a() {
  env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C \
    make -C "$a_src" --no-print-directory installer BUILD="$work/a" JOBS="$jobs" PAYLOAD_DIR="$TOVI_PAYLOAD_DIR" &&
  env SOURCE_DATE_EPOCH="$release_date" TZ=UTC LC_ALL=C \
    make -C "$a_src" --no-print-directory dist BUILD="$work/a" JOBS="$jobs"
}
build_b() {
  env SOURCE_DATE_EPOCH=1234567890 TZ=Pacific/Auckland LC_ALL=C.UTF-8 "${later[@]}" \
    make -C "$b_src" --no-print-directory installer BUILD="$work/b" JOBS="$jobs" PAYLOAD_DIR="$TOVI_PAYLOAD_DIR" \
      SIGN_CERT="$work/cert/cert.pem" SIGN_KEY="$work/cert/key.pem" &&
  env SOURCE_DATE_EPOCH="$release_date" TZ=Pacific/Auckland LC_ALL=C.UTF-8 "${later[@]}" \
    bash -c 'umask 077 && exec "$@"' umask make -C "$b_src" --no-print-directory dist BUILD="$work/b" JOBS="$jobs"
}

status=0
if [ ${#later[@]} -gt 0 ]; then
  build_a >"$work/a.log" 2>&1 &
  pid_a=$!
  build_b >"$work/b.log" 2>&1 || status=1
  wait "$pid_a" || status=1
else
  build_a >"$work/a.log" 2>&1 || status=1
  sleep 1
  build_b >"$work/b.log" 2>&1 || status=1
fi
t1=$(date +%s.%N)
printf '%s\n' "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')" >"$work/seconds"
for tree in a b; do
  echo "---- tree $tree (last lines of $work/$tree.log)"
  tail -n 25 "$work/$tree.log"
done
[ $status -eq 0 ] || release_die "a tree did not build (logs: $work/a.log, $work/b.log)"
for f in "$work/a/setup32.exe" "$work/b/setup32.exe" "$work/b/cross/shell/setup32.exe" \
  "$work/a/dist/SHA256SUMS" "$work/b/dist/SHA256SUMS"; do
  [ -f "$f" ] || release_die "the build left no $f"
done
echo "release: both trees built in $(cat "$work/seconds") s"
