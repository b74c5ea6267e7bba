#!/usr/bin/env bash
# Runs every test layer: native unit tests under sanitizers; the Windows
# tests, end-to-end scenarios and release checks under Wine (ctest of the
# cross build); the short damage sweep; the fuzz smoke run. Called by
# `make test` after the build.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-$PWD/build}
export BUILD
jobs=$(nproc)
start=$(date +%s)
status=0
passed=0
failed=0

section() { printf '\n==== %s\n' "$*"; }
run() {  # run NAME COMMAND...: runs a layer, remembers a failure, goes on
  local name=$1; shift
  section "$name"
  local t0=$(date +%s)
  if "$@"; then
    printf -- '---- %s: passed (%ss)\n' "$name" $(( $(date +%s) - t0 ))
    passed=$((passed + 1))
  else
    printf -- '---- %s: FAILED (%ss)\n' "$name" $(( $(date +%s) - t0 ))
    status=1
    failed=$((failed + 1))
  fi
}

run "native unit tests (ASan, UBSan)" ctest --test-dir "$BUILD/native" -j "$jobs" --output-on-failure --timeout 300
run "Windows tests under Wine" ctest --test-dir "$BUILD/cross" -j "$(( jobs > 8 ? 8 : jobs ))" --output-on-failure --timeout 600
run "damaged installers and aborts (short)" bash scripts/reliability.sh short
run "fuzz smoke" bash scripts/fuzz.sh smoke

section "summary"
echo "all layers took $(( $(date +%s) - start ))s"
echo "layers: $passed passed, $failed failed"
exit $status
