#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan), makes their
# seeds and runs them, all targets at once.
#   fuzz.sh smoke   60 s each (FUZZ_SMOKE_SECONDS), the journal's 20 s at
#                   most; part of `make test`
#   fuzz.sh long    10 million executions each (FUZZ_RUNS), spread over
#                   nproc - 1 workers in all (FUZZ_WORKERS), or until
#                   FUZZ_LONG_SECONDS (default 28800) have passed: the
#                   encoder's ten million take about five hours on its
#                   share of a 15-core machine, the others far less
# FUZZ_TARGETS picks some of the targets (a list separated by spaces).
# Exits non-zero when a target crashed or broke a property; the inputs are
# kept under build/fuzz/artifacts. Reproduce one with
#   TOVI_FUZZ_TMP=build/fuzz/tmp build/fuzz/bin/TARGET FILE
# (for fuzz_scanner, TOVI_FUZZ_VERBOSE=1 also prints the installation's outcome;
# for fuzz_encoder, what the input became and how long it took).
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
mode=${1:-smoke}
case $mode in
  smoke | long) ;;
  *) echo "usage: $0 smoke|long" >&2; exit 2 ;;
esac

BUILD=${BUILD:-$ROOT/build}
FUZZ=$BUILD/fuzz
TARGETS=${FUZZ_TARGETS:-fuzz_member_decoder fuzz_memory_decoder fuzz_member_codes fuzz_scanner fuzz_stub fuzz_payload_reader fuzz_encoder fuzz_journal}
for t in $TARGETS; do
  case $t in
    fuzz_member_decoder | fuzz_memory_decoder | fuzz_member_codes | fuzz_scanner | fuzz_stub | fuzz_payload_reader | fuzz_encoder | fuzz_journal) ;;
    *) echo "fuzz: no target $t (FUZZ_TARGETS)" >&2; exit 2 ;;
  esac
done
cores=$(nproc)

# The scanner writes and deletes a dozen files per input: on a private
# tmpfs (a mount namespace of this script alone, gone when it ends) it runs
# more than twice as fast as on disk. Without the rights for that, the same
# directory on disk does.
# TOVI_FUZZ_NAMESPACE names the namespace made for this run, so that the
# mount happens only inside it, never in the machine's own.
mkdir -p "$FUZZ/tmp"
namespace=$(readlink /proc/self/ns/mnt 2>/dev/null || true)
if [ "${TOVI_FUZZ_NAMESPACE:-}" != "$namespace" ] && [ "$(id -u)" -eq 0 ] &&
   unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private bash -c \
    'export TOVI_FUZZ_NAMESPACE=$(readlink /proc/self/ns/mnt); exec bash "$0" "$@"' "$0" "$@"
fi
tmpfs=no
if [ -n "$namespace" ] && [ "${TOVI_FUZZ_NAMESPACE:-}" = "$namespace" ] &&
   mount -t tmpfs -o size=4g,mode=0755 tovi-fuzz "$FUZZ/tmp" 2>/dev/null; then
  tmpfs=yes
fi
rm -rf "${FUZZ:?}/tmp/"*
export TOVI_FUZZ_TMP=$FUZZ/tmp

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (make deps installs clang)" >&2; exit 1; }
cmake -S fuzz -B "$FUZZ/cmake" -DCMAKE_CXX_COMPILER=clang++ -DFUZZ_BIN_DIR="$FUZZ/bin" >/dev/null
cmake --build "$FUZZ/cmake" -j "$(( cores > 8 ? 8 : cores ))" >"$FUZZ/build.log" 2>&1 ||
  { cat "$FUZZ/build.log" >&2; exit 1; }

# Seeds: the test support's builders always; the builder's own encoder and
# packer too when it has been built (make native).
seeds=$FUZZ/seeds
rm -rf "$seeds"
"$FUZZ/bin/make_seeds" "$seeds" >/dev/null
mkdir -p "$seeds/fuzz_payload_reader"  # installer files from tovipack's payloads, below
TOVIPACK=${TOVIPACK:-$BUILD/bin/tovipack}
# Installer files around the builder's payloads (control bytes: see
# fuzz_scanner.cpp), and its member streams of the sample files.
tovipack_seeds() {
  local ahead=$seeds/ahead.bin set parse payload control f
  printf 'MZ\220\000 the program ahead of its payload \000' >"$ahead"
  for set in tiny sample; do
    for parse in optimal greedy; do
      payload=$seeds/$set-$parse.payload
      "$TOVIPACK" pack "$seeds/plain/$set" -o "$payload" --parse $parse >/dev/null || return 1
      { cat "$ahead" "$payload"; printf 'behind'; } >"$seeds/fuzz_payload_reader/tovipack-$set-$parse"
      for control in 40 06 4e 16; do
        { printf "\\x$control"; cat "$ahead" "$payload"; printf 'behind'; } \
          >"$seeds/fuzz_scanner/tovipack-$set-$parse-$control"
      done
    done
  done
  for f in "$seeds/plain/sample/"*; do
    "$TOVIPACK" encode "$f" "$seeds/fuzz_member_decoder/tovipack-$(basename "$f")" >/dev/null || return 1
  done
}
# The installer stub the cross build made, for the stub reader, beside
# the test support's.
mkdir -p "$seeds/fuzz_stub"
[ -f "$BUILD/bin/setup32-stub.exe" ] && cp "$BUILD/bin/setup32-stub.exe" "$seeds/fuzz_stub/"
seeded_by="test support builders"
if [ -x "$TOVIPACK" ]; then
  if tovipack_seeds; then
    seeded_by="test support builders and $TOVIPACK"
  else
    echo "fuzz: $TOVIPACK could not make seeds (see above); going on without them" >&2
  fi
fi

# Inputs up to a few slices for the scanner; for the decoders just enough
# codes for tree rebuilds (32,454 codes of a bit or more), since their time
# grows with the output (up to 48 bytes for each byte of input); for the
# encoder two of its parse's segments as raw bytes (its generators make
# longer inputs from a few bytes).
max_len() {
  case $1 in
    fuzz_scanner | fuzz_payload_reader) echo 24576 ;;
    fuzz_member_codes) echo 2048 ;;
    fuzz_stub) echo 131072 ;;  # the whole stub
    fuzz_encoder) echo 9000 ;;
    fuzz_journal) echo 2048 ;;  # layouts and a journal, a little longer than the longest one read
    *) echo 4608 ;;
  esac
}

if [ "$mode" = smoke ]; then
  seconds=${FUZZ_SMOKE_SECONDS:-60}
else
  seconds=${FUZZ_LONG_SECONDS:-28800}
  total_runs=${FUZZ_RUNS:-10000000}
  # One core for the rest of the machine, split by the time each target
  # needs for its executions: the scanner is about three times slower than
  # the decoder and the code lists, the encoder (inputs of a few KiB,
  # encoded and decoded) about five times; at least one worker each.
  all=${FUZZ_WORKERS:-$(( cores > 2 ? cores - 1 : 2 ))}
  declare -A weight_of=([fuzz_member_decoder]=1 [fuzz_memory_decoder]=1 [fuzz_member_codes]=1 [fuzz_scanner]=3
                        [fuzz_stub]=1 [fuzz_payload_reader]=1 [fuzz_encoder]=5 [fuzz_journal]=1)
  weights=0
  for t in $TARGETS; do weights=$(( weights + weight_of[$t] )); done
  declare -A workers_of
  for t in $TARGETS; do
    n=$(( all * weight_of[$t] / weights ))
    workers_of[$t]=$(( n > 0 ? n : 1 ))
  done
  declare -A runs_of=([fuzz_member_decoder]=$total_runs [fuzz_memory_decoder]=$total_runs
                      [fuzz_scanner]=$total_runs [fuzz_member_codes]=$total_runs [fuzz_stub]=$total_runs
                      [fuzz_payload_reader]=$total_runs [fuzz_encoder]=$total_runs [fuzz_journal]=$total_runs)
fi
if [ "$mode" = smoke ]; then
  describe="1 worker per target"
else
  describe=""
  for t in $TARGETS; do
    w=${workers_of[$t]}
    plural=s
    [ "$w" -gt 1 ] || plural=
    describe="$describe$t $w worker$plural ${runs_of[$t]} executions, "
  done
  describe=${describe%, }
fi
echo "fuzz $mode: $describe, ${seconds}s at most, seeds from the $seeded_by, temporary files on $([ $tmpfs = yes ] && echo tmpfs || echo disk)"

stamp=$FUZZ/.run-started
touch "$stamp"
declare -A pid start
for t in $TARGETS; do
  corpus=$FUZZ/corpus/$t
  logs=$FUZZ/logs/$t
  mkdir -p "$corpus" "$logs" "$FUZZ/artifacts/$t"
  rm -f "$logs"/*.log
  dirs=("$corpus" "$seeds/$t")
  # Both decoders' targets start from the member streams.
  [ $t = fuzz_memory_decoder ] && dirs=("$corpus" "$seeds/fuzz_member_decoder")
  [ -d "$ROOT/fuzz/regressions/$t" ] && dirs+=("$ROOT/fuzz/regressions/$t")
  budget=$seconds
  # The journal's reader is small: a short smoke run covers it.
  if [ "$mode" = smoke ] && [ $t = fuzz_journal ] && [ "$budget" -gt 20 ]; then budget=20; fi
  flags=(-max_len="$(max_len $t)" -timeout=30 -rss_limit_mb=2048 -max_total_time="$budget"
         -artifact_prefix="$FUZZ/artifacts/$t/" -print_final_stats=1)
  [ $t = fuzz_scanner ] && flags+=(-dict="$ROOT/fuzz/scanner.dict")
  start[$t]=$(date +%s)
  if [ "$mode" = smoke ]; then
    (cd "$logs" && exec "$FUZZ/bin/$t" "${flags[@]}" "${dirs[@]}" >fuzz-0.log 2>&1) &
  else
    # Each job runs its share of the executions; they share one corpus.
    workers=${workers_of[$t]}
    runs=$(( (${runs_of[$t]} + workers - 1) / workers ))
    (cd "$logs" && exec "$FUZZ/bin/$t" "${flags[@]}" -runs="$runs" -jobs="$workers" -workers="$workers" \
      "${dirs[@]}" >parent.log 2>&1) &
  fi
  pid[$t]=$!
done

# Executions of one job: its final statistics, or the last status line
# when it ended without them.
job_runs() {
  local n
  n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$1" | tail -n 1)
  [ -n "$n" ] || n=$(sed -n 's/^#\([0-9]*\)[[:space:]].*/\1/p' "$1" | tail -n 1)
  echo "${n:-0}"
}

# What a finding was, and where in our code: the sanitizer's or the
# property's own line, then the first frames in the engine or the targets.
describe_finding() {
  grep -E 'property violated|runtime error|ERROR: |SUMMARY: ' "$1" | head -n 4 | sed 's/^/    /'
  grep -E "in .* $ROOT/(engine|fuzz|tests)/" "$1" | head -n 6 | sed 's/^/    /'
}

# Seconds one job ran, by its own account; 0 when it did not say.
job_seconds() {
  local s
  s=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$1" | tail -n 1)
  echo "${s:-0}"
}

status=0
passed=0
failed=0
for t in $TARGETS; do
  rc=0
  wait "${pid[$t]}" || rc=$?
  # The jobs ran side by side: the longest of them is the target's time.
  total=0
  elapsed=0
  for log in "$FUZZ/logs/$t"/fuzz-*.log; do
    [ -f "$log" ] || continue
    total=$(( total + $(job_runs "$log") ))
    s=$(job_seconds "$log")
    if [ "$s" -gt "$elapsed" ]; then elapsed=$s; fi
  done
  [ "$elapsed" -gt 0 ] || elapsed=$(( $(date +%s) - start[$t] ))
  findings=$(find "$FUZZ/artifacts/$t" -type f -newer "$stamp" \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  rate=$(( total / (elapsed > 0 ? elapsed : 1) ))
  if [ $rc -ne 0 ] || [ -n "$findings" ]; then
    failed=$(( failed + 1 ))
    status=1
    echo "$t: FAILED (exit $rc) after $total executions in ${elapsed}s"
    for log in "$FUZZ/logs/$t"/fuzz-*.log; do
      grep -q -E 'ERROR: |property violated' "$log" 2>/dev/null || continue
      echo "  from $log:"
      describe_finding "$log"
    done
    for f in $findings; do echo "  reproduce: TOVI_FUZZ_TMP=$FUZZ/tmp $FUZZ/bin/$t $f"; done
  else
    passed=$(( passed + 1 ))
    echo "$t: $total executions in ${elapsed}s ($rate exec/s), no finding"
  fi
done
# A long run leaves many inputs of overlapping coverage; keep the fewest
# that cover the same, so that later runs start quickly.
if [ "$mode" = long ]; then
  for t in $TARGETS; do
    corpus=$FUZZ/corpus/$t
    rm -rf "$corpus.min" && mkdir -p "$corpus.min"
    if (cd "$FUZZ/logs/$t" && "$FUZZ/bin/$t" -merge=1 -max_len="$(max_len $t)" "$corpus.min" "$corpus" >merge.log 2>&1); then
      echo "$t: corpus of $(ls "$corpus" | wc -l) inputs reduced to $(ls "$corpus.min" | wc -l)"
      rm -rf "$corpus" && mv "$corpus.min" "$corpus"
    else
      echo "$t: corpus left as it is (merge failed, see $FUZZ/logs/$t/merge.log)"
      rm -rf "$corpus.min"
    fi
  done
fi

echo "fuzz: $passed passed, $failed failed"
exit $status
