#!/usr/bin/env bash
# Reliability runs under Wine: damaged installers, aborts after every slice,
# and (full only) the fault scenarios at the destination; and the builder's
# encoder over the machine's own files.
#
#   reliability.sh short   part of `make test`: a sample of the damaged
#                          variants, every abort point of the sample installer,
#                          24 trials of interrupted runs
#   reliability.sh full    `make reliability`: 500+ variants in four
#                          destination set-ups, every abort point of a large
#                          installer, 600 trials of interrupted runs,
#                          tests/e2e/scenarios/fault_*.sh, and the encoder sweep
#   reliability.sh trials FIRST COUNT
#                          the trials of interrupted runs alone, seeds FIRST to
#                          FIRST + COUNT - 1 (a failing trial is rerun with its
#                          seed and 1)
#   reliability.sh sweep   the encoder sweep alone: every regular readable
#                          file of 1 byte to 4 MiB under RELIABILITY_SWEEP_ROOTS
#                          (default /usr/share /usr/lib), encoded with the
#                          default parse, decoded by the installer's decoder
#                          and compared, each in a process of its own under a
#                          time limit, on RELIABILITY_SWEEP_JOBS processes
#                          (default nproc - 1); needs only `make native`
#
# A trial of interrupted runs (tests/reliability/interrupted.py) lays out a
# random destination, runs the installer two or three times, killing all
# but the last run at a random moment (by time, or at the k-th change seen
# in the destination) or not, and checks after the last, successful one
# that nothing of the user's was lost.  RELIABILITY_TRIAL_SEED sets the
# first seed (default: from the clock); the seeds are printed.
#
# Every run goes through tovirel.exe (tests/reliability), a Windows-side
# runner that starts the installer in one running Wine session after the
# other, fills in its dialog, answers its boxes and snapshots the destination
# (names, bytes, attributes) before and after.  Jobs are spread over
# RELIABILITY_WORKERS sessions (default nproc - 1), each in its own copy of
# the golden prefix.  tests/reliability/report.py classifies the results and
# prints the tables; the exit status is 0 only when every run kept the promise.
#
# Inputs: BUILD (default build/), the installer and tools of `make all`.
# Output and logs: $BUILD/reliability/<mode>/.
set -u
cd "$(dirname "$0")/.." || exit 2
ROOT=$PWD
mode=${1:-short}
case $mode in
  short | full | sweep) ;;
  trials) [ $# -eq 3 ] || { echo "usage: $0 trials FIRST COUNT" >&2; exit 2; } ;;
  *) echo "usage: $0 short|full|sweep|trials FIRST COUNT" >&2; exit 2 ;;
esac
BUILD=$(realpath -m "${BUILD:-$ROOT/build}")

# The encoder over real files; the files stay where they are. Prints the
# sweep's own summary; the exit status says whether any file failed.
encoder_sweep() {
  local out=$BUILD/reliability/sweep sweeper=$BUILD/bin/tovi_encoder_sweep roots jobs t0 rc
  [ -x "$sweeper" ] || { echo "reliability: missing $sweeper (run make native BUILD=$BUILD first)" >&2; return 2; }
  read -r -a roots <<<"${RELIABILITY_SWEEP_ROOTS:-/usr/share /usr/lib}"
  jobs=${RELIABILITY_SWEEP_JOBS:-$(($(nproc) - 1))}
  [ "$jobs" -ge 1 ] || jobs=1
  rm -rf "$out" && mkdir -p "$out"
  t0=$(date +%s)
  find "${roots[@]}" -type f -readable -size +0c -size -4097k -print0 2>/dev/null >"$out/files.list"
  printf 'reliability: encoder sweep of %s on %s processes\n' "${roots[*]}" "$jobs"
  "$sweeper" --jobs "$jobs" "$out/results.tsv" <"$out/files.list" | tee "$out/summary.txt"
  rc=${PIPESTATUS[0]}
  printf 'reliability: encoder sweep took %s s (results in %s)\n' "$(($(date +%s) - t0))" "$out"
  return "$rc"
}
if [ "$mode" = sweep ]; then
  encoder_sweep
  exit $?
fi
# shellcheck source=wine-env.sh
source "$ROOT/scripts/wine-env.sh"
wine_env_init "$BUILD"

TOVIPACK=$BUILD/bin/tovipack
INSTALLER=$BUILD/setup32.exe
PAYLOAD=$BUILD/cross/shell/sample_payload
CHECKSUM_H=$BUILD/cross/shell/generated/payload_checksum.h
RUNNER_DIR=$BUILD/cross/tests/reliability
OUT=$BUILD/reliability/$mode
for f in "$TOVIPACK" "$INSTALLER" "$CHECKSUM_H" "$RUNNER_DIR/tovirel.exe" "$RUNNER_DIR/tovirelhook.dll"; do
  [ -f "$f" ] || { echo "reliability: missing $f (run make all BUILD=$BUILD first)" >&2; exit 2; }
done
[ -d "$PAYLOAD" ] || { echo "reliability: missing the sample payload $PAYLOAD" >&2; exit 2; }

start=$(wine_now_ms)
say() { printf 'reliability: %s\n' "$*"; }
winpath() { local p; p=$(realpath -m "$1"); p="Z:$p"; printf '%s\n' "${p//\//\\}"; }

rm -rf "$OUT"
mkdir -p "$OUT/work"

# --- Trials of interrupted runs ----------------------------------------------
case $mode in
  short) trial_first=${RELIABILITY_TRIAL_SEED:-$(($(date +%s) % 100000 * 1000))} trial_count=24 ;;
  full) trial_first=${RELIABILITY_TRIAL_SEED:-$(($(date +%s) % 100000 * 1000))} trial_count=600 ;;
  trials) trial_first=$2 trial_count=$3 ;;
esac
mkdir -p "$OUT/trials"
# RELIABILITY_TRIAL_INSTALLER: the trials of another build of the installer.
cp "${RELIABILITY_TRIAL_INSTALLER:-$INSTALLER}" "$OUT/work/trial.exe"
python3 tests/reliability/interrupted.py make "$trial_first" "$trial_count" "$OUT/trials" \
  "$(winpath "$OUT/work/trial.exe")" 'C:\rel\dest' "$PAYLOAD" || exit 2
say "interrupted runs: $trial_count trials, seeds $trial_first to $((trial_first + trial_count - 1))"

if [ "$mode" != trials ]; then
# --- The damaged variants, and what the builder's check says of each ------
"$TOVIPACK" list "$INSTALLER" >"$OUT/sample.list" || exit 2
short_flag=()
[ "$mode" = short ] && short_flag=(--short)
python3 tests/reliability/variants.py make "$INSTALLER" "$OUT/sample.list" "$OUT/variants" "${short_flag[@]}" || exit 2
python3 tests/reliability/variants.py seed "$PAYLOAD" "$OUT/seed" || exit 2
{
  printf '# id\tverify exit\tverify says\n'
  for v in "$OUT"/variants/v/*.exe; do
    said=$("$TOVIPACK" verify "$v" --checksum-header "$CHECKSUM_H" "$PAYLOAD" 2>&1)
    rc=$?
    said=${said%%$'\n'*}
    printf '%s\t%s\t%s\n' "$(basename "$v" .exe)" "$rc" "${said//$'\t'/ }"
  done
} >"$OUT/verify.tsv"
say "verify run on $(($(wc -l <"$OUT/verify.tsv") - 1)) variants"

# --- The installer for the abort runs --------------------------------------
# A large payload, so that "every slice" means about ninety of them.
if [ "$mode" = full ]; then
  big=$BUILD/reliability/big
  python3 bench/make_corpus.py "$big/corpus" >/dev/null || exit 2
  cmake -S "$ROOT" -B "$big/cross" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DTOVIPACK="$TOVIPACK" -DTOVI_BUILD_DIR="$big" -DPAYLOAD_DIR="$big/corpus" >/dev/null || exit 2
  cmake --build "$big/cross" -j "$(nproc)" --target setup32_verified >"$OUT/big-build.log" 2>&1 ||
    { tail -20 "$OUT/big-build.log"; exit 2; }
  ABORT_INSTALLER=$big/setup32.exe
  ABORT_PAYLOAD=$big/corpus
  mkdir -p "$OUT/seed-big"
  python3 tests/reliability/variants.py seed "$ABORT_PAYLOAD" "$OUT/seed-big" || exit 2
  ABORT_SEED=$OUT/seed-big/prior
else
  ABORT_INSTALLER=$INSTALLER
  ABORT_PAYLOAD=$PAYLOAD
  ABORT_SEED=$OUT/seed/prior
fi
cp "$INSTALLER" "$OUT/work/sample.exe"
cp "$ABORT_INSTALLER" "$OUT/work/abort.exe"
"$TOVIPACK" list "$ABORT_INSTALLER" >"$OUT/abort.list" || exit 2

# --- Jobs ---------------------------------------------------------------------
# Set-ups: a fresh destination; an earlier install with backups on, the
# settings question answered No (replace); the same with backups off; and
# (full) backups on with the settings kept.
setups="fresh prior-backups prior-nobackups"
[ "$mode" = full ] && setups="$setups prior-keep"
setup_fields() {  # SETUP SEED -> seed|backups|settings answer
  case $1 in
    fresh) echo "-|1|no" ;;
    prior-backups) echo "$(winpath "$2")|1|no" ;;
    prior-nobackups) echo "$(winpath "$2")|0|no" ;;
    prior-keep) echo "$(winpath "$2")|1|yes" ;;
  esac
}
dest='C:\rel\dest'
# Slices of a full install: the scan yields after every 10,001 bytes read
# and stops on the byte that completes the twelfth marker.
slices=$(python3 - "$ABORT_INSTALLER" "$OUT/abort.list" <<'EOF'
import sys
sys.path.insert(0, "tests/reliability")
import variants
data = open(sys.argv[1], "rb").read()
last = variants.reader_markers(data)[-1]
print((last + 3) // 10001)
EOF
) || exit 2
{
  for s in $setups; do
    f=$(setup_fields "$s" "$OUT/seed/prior")
    echo "ref/$s/sample|$(winpath "$OUT/work/sample.exe")|$dest|$f|-|60000"
    for v in "$OUT"/variants/v/*.exe; do
      echo "sweep/$s/$(basename "$v" .exe)|$(winpath "$v")|$dest|$f|-|60000"
    done
  done
  abort_setups="prior-backups fresh"
  [ "$mode" = full ] && abort_setups=$setups
  for s in $abort_setups; do
    f=$(setup_fields "$s" "$ABORT_SEED")
    echo "aref/$s/count|$(winpath "$OUT/work/abort.exe")|$dest|$f|count|180000"
    echo "noall/$s/all|$(winpath "$OUT/work/abort.exe")|$dest|$f|no:all|300000"
    # One past the last slice too: that Cancel never comes.
    for ((k = 0; k <= slices + 1; k++)); do
      echo "abort/$s/$k|$(winpath "$OUT/work/abort.exe")|$dest|$f|yes:$k|180000"
    done
  done
} >"$OUT/jobs.txt"
else
  : >"$OUT/jobs.txt"
  slices=0
fi
njobs=$(wc -l <"$OUT/jobs.txt")

# --- Workers --------------------------------------------------------------------
workers=${RELIABILITY_WORKERS:-$(($(nproc) - 1))}
[ "$workers" -ge 1 ] || workers=1
[ "$workers" -le "$((njobs + trial_count))" ] || workers=$((njobs + trial_count))
# Long jobs first, then round robin: the workers finish close together. A
# trial's runs stay together, in order, in one session.
sort -t"|" -k8,8nr -s "$OUT/jobs.txt" | awk -v n="$workers" -v dir="$OUT/work" \
  '{ print > (dir "/jobs" (NR - 1) % n ".txt") }'
awk -F'|' -v n="$workers" -v dir="$OUT/work" '{ split($1, id, "/"); print >> (dir "/jobs" (id[2] % n) ".txt") }' \
  "$OUT/trials/jobs.txt"
say "$mode: $njobs runs ($(grep -c '^sweep/' "$OUT/jobs.txt") damaged-installer runs, abort runs of $slices slices) and $(wc -l <"$OUT/trials/jobs.txt") runs of trials on $workers Wine sessions"

wine_golden
run_worker() {  # N: one prefix, one session, one batch
  local n=$1 dir=$OUT/work/w$1 rc
  (
    _wine_cleanups=()
    wine_session_in "$dir"
    cp "$RUNNER_DIR/tovirel.exe" "$RUNNER_DIR/tovirelhook.dll" "$dir/"
    timeout -k 10 3600 wine "$dir/tovirel.exe" batch "$(winpath "$OUT/work/jobs$n.txt")" \
      "$(winpath "$OUT/work/results$n.txt")" </dev/null >"$dir/batch.log" 2>&1
    rc=$?
    echo "exit $rc" >>"$dir/batch.log"
  )
}
t0=$(wine_now_ms)
pids=()
for ((n = 0; n < workers; n++)); do
  run_worker "$n" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
say "runs took $(($(wine_now_ms) - t0)) ms"
# A trial's records (R| and the B|/A| lines behind it) go apart.
cat "$OUT"/work/results*.txt 2>/dev/null | awk -v trials="$OUT/trials/results.txt" -v rest="$OUT/results.txt" '
  /^R\|/ { to = ($0 ~ /^R\|trial\//) ? trials : rest }
  { print > to }'
touch "$OUT/results.txt" "$OUT/trials/results.txt"

# --- Verdict ----------------------------------------------------------------------
status=0
if [ "$mode" != trials ]; then
  python3 tests/reliability/report.py --out "$OUT" --slices "$slices" \
    --payload "$PAYLOAD" --abort-payload "$ABORT_PAYLOAD" --jobs "$OUT/jobs.txt"
  status=$?
fi
python3 tests/reliability/interrupted.py check "$OUT/trials" "$PAYLOAD" "$OUT/trials/results.txt" ||
  status=1

if [ "$mode" = full ]; then
  # Each scenario has a prefix and an X server of its own: all at once.
  say "fault scenarios"
  names=()
  for scenario in tests/e2e/scenarios/fault_*.sh; do
    [ -f "$scenario" ] || continue
    name=$(basename "$scenario" .sh)
    names+=("$name")
    TOVI_BUILD=$BUILD bash "$scenario" >"$OUT/$name.log" 2>&1 &
  done
  wait
  for name in "${names[@]}"; do
    if grep -q "e2e: $name: PASS" "$OUT/$name.log"; then
      say "$name: passed ($(grep -o 'PASS in [0-9]* ms' "$OUT/$name.log"))"
    else
      say "$name: FAILED (log: $OUT/$name.log)"
      grep -A12 'e2e: FAIL' "$OUT/$name.log" | grep -E '^(e2e: FAIL|    )' | sed 's/^/  /'
      status=1
    fi
  done
fi
if [ "$mode" = full ]; then
  encoder_sweep || status=1
fi
say "$mode: done in $(($(wine_now_ms) - start)) ms, $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
