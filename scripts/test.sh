#!/usr/bin/env bash
# Runs every test layer: native unit tests under sanitizers, the Windows
# tests under Wine, the end-to-end scenarios, the short damage sweep and the
# fuzz smoke run. Called by `make test` after the build.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-$PWD/build}
export BUILD
jobs=$(nproc)
start=$(date +%s)
status=0

section() { printf '\n==== %s\n' "$*"; }
run() {  # run NAME COMMAND...: runs a layer, remembers a failure, goes on
  local name=$1; shift
  section "$name"
  local t0=$(date +%s)
  if "$@"; then
    printf -- '---- %s: passed (%ss)\n' "$name" $(( $(date +%s) - t0 ))
  else
    printf -- '---- %s: FAILED (%ss)\n' "$name" $(( $(date +%s) - t0 ))
    status=1
  fi
}

run "native unit tests (ASan, UBSan)" ctest --test-dir "$BUILD/native" -j "$jobs" --output-on-failure --timeout 300
run "Windows tests under Wine" ctest --test-dir "$BUILD/cross" -j "$(( jobs > 8 ? 8 : jobs ))" --output-on-failure --timeout 600
for layer in scripts/e2e.sh scripts/reliability.sh scripts/fuzz.sh; do
  [ -f "$layer" ] || continue
  case $layer in
    scripts/e2e.sh) run "end-to-end scenarios under Wine" bash "$layer" ;;
    scripts/reliability.sh) run "damaged installer sweep (short)" bash "$layer" short ;;
    scripts/fuzz.sh) run "fuzz smoke" bash "$layer" smoke ;;
  esac
done

section "summary"
echo "all layers took $(( $(date +%s) - start ))s"
exit $status
