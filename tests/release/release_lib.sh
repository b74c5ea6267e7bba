# shellcheck shell=bash
# Shared by the release.* tests: a verdict that names what failed.
RELEASE_FAILURES=0
release_die() { printf 'release: FAIL %s\n' "$*"; exit 1; }
release_fail() {
  RELEASE_FAILURES=$((RELEASE_FAILURES + 1))
  printf 'release: FAIL %s\n' "$*"
}
release_ok() { printf 'release: ok   %s\n' "$*"; }
# release_check TEXT COMMAND...: COMMAND must succeed.
release_check() {
  local text=$1
  shift
  if "$@"; then release_ok "$text"; else release_fail "$text"; fi
}
# release_contains NAME TEXT NEEDLE...: every NEEDLE is a substring of TEXT.
release_contains() {
  local name=$1 text=$2 needle
  shift 2
  for needle in "$@"; do
    if [[ $text == *"$needle"* ]]; then
      release_ok "$name: has \"$needle\""
    else
      release_fail "$name: lacks \"$needle\""
      printf '%s\n' "$text" | sed 's/^/    | /'
    fi
  done
}
# release_win EXE ARGS...: EXE under Wine, started in $d, its output
# redirected into $dir; sets code, text (stdout) and err, without the
# console's CRs.
release_win() {
  local exe=$1
  shift
  (cd "$d" && wine "$exe" "$@") >"$dir/stdout" 2>"$dir/stderr" </dev/null
  code=$?
  text=$(tr -d '\r' <"$dir/stdout")
  err=$(tr -d '\r' <"$dir/stderr")
}
# fails CODE FILE TEXT: after release_win, exit CODE and one line on stderr
# naming FILE, with TEXT.
fails() {
  local want=$1 file=$2 says=$3
  if [ "$code" -eq "$want" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] &&
     [[ $err == "tovipack: $file: "*"$says"* ]]; then
    release_ok "exit $want: $err"
  else
    release_fail "wanted exit $want, 'tovipack: $file: ...$says...'; got exit $code:"
    printf '%s\n' "$err" "$text" | sed 's/^/    | /'
  fi
}
release_end() {
  if [ "$RELEASE_FAILURES" -eq 0 ]; then
    echo "release: passed"
    exit 0
  fi
  echo "release: $RELEASE_FAILURES check(s) failed"
  exit 1
}
