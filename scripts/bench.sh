#!/usr/bin/env bash
# Benchmarks, printed as Markdown tables: the decoder natively and under
# Wine against the classic decoder, the encoder against its greedy
# baseline, the builder's memory, and the installer end to end under Wine
# against the floor its own timer sets. Called by `make bench` after the
# build (BUILD as for make). Everything it makes stays in $BUILD/bench.
#
#   TOVI_BENCH_RUNS=N   installs of each build (default 3)
set -eu
cd "$(dirname "$0")/.."
REPO=$PWD
BUILD=${BUILD:-$PWD/build}
[ -d "$BUILD" ] || { echo "bench: no build directory $BUILD" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
BENCH=$BUILD/bench
RUNS=${TOVI_BENCH_RUNS:-3}

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

[ -x "$BUILD/bin/tovipack" ] && [ -x "$BUILD/bin/tovi_decoder_bench" ] && [ -x "$BUILD/bin/tovi_classic_decode" ] ||
  die "build the native tree first (make native BUILD=$BUILD)"
rm -rf "$BENCH/data" "$BENCH/members" "$BENCH/work" "$BENCH/logs" "$BENCH"/steps-*.txt \
  "$BENCH/installs.txt" "$BENCH/payload-sizes.txt"
mkdir -p "$BENCH/data" "$BENCH/members" "$BENCH/work" "$BENCH/logs"

{
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), nproc $(nproc),"
  echo "$(uname -sr), $(wine --version 2>/dev/null || echo 'no wine'), load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$BENCH/machine.txt"

# --- Corpus: the eleven lengths of the payload, and 1 MiB of mixed data ---
say "corpus"
python3 bench/make_corpus.py "$BENCH/corpus"
cp "$BENCH"/corpus/* "$BENCH/data/"
python3 bench/make_mixed.py "$BENCH/corpus" "$BENCH/data/mixed.bin"
NAMES="mixed.bin tovi32.exe tovilink32.exe tovi.hlp ircintro.hlp readme.txt versions.txt tovi.ini aliases.ini popups.ini servers.ini urls.ini"
for name in $NAMES; do
  "$BUILD/bin/tovipack" encode "$BENCH/data/$name" "$BENCH/members/$name.tvm" >/dev/null
done

# --- Decoder, native ------------------------------------------------------
say "decoder, native"
# shellcheck disable=SC2086
"$BUILD/bin/tovi_decoder_bench" --runs 15 "$BENCH/work" "$BENCH/data" "$BENCH/members" $NAMES \
  >"$BENCH/decoder-native.txt"

# --- tovipack decode as a whole process, against the classic decoder -------
say "tovipack decode against the classic decoder, as processes"
python3 bench/decode_process.py "$BUILD/bin/tovipack" "$BUILD/bin/tovi_classic_decode" "$BENCH/corpus" \
  "$BENCH/work" 15 >"$BENCH/decode-process.txt"

# --- Encoder and the builder's memory --------------------------------------
say "encoder"
"$BUILD/bin/tovipack_bench" "$BENCH/corpus" >"$BENCH/encoder.txt"
python3 - "$BUILD/bin/tovipack" "$BENCH" >"$BENCH/builder-memory.txt" <<'EOF'
import resource, subprocess, sys, time
tool, bench = sys.argv[1], sys.argv[2]
start = time.time()
subprocess.run([tool, "pack", bench + "/corpus", "-o", bench + "/work/payload.bin",
                "--checksum-header", bench + "/work/payload_checksum.h"], check=True, stdout=subprocess.DEVNULL)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
print("peak resident memory %.1f MB (target below 64 MB), %.2f s" % (peak, time.time() - start))
EOF

# --- tovipack build of the corpus: its own work beyond the encoding -------
# Medians of five builds into the stub, added to the builder's line.
if [ -f "$BUILD/bin/setup32-stub.exe" ]; then
  for i in 1 2 3 4 5; do
    "$BUILD/bin/tovipack" build "$BENCH/corpus" -o "$BENCH/work/setup32-corpus.exe" \
      --stub "$BUILD/bin/setup32-stub.exe" | sed -n 's/^build //p'
  done | python3 -c '
import re, statistics, sys
runs = [[float(x) for x in re.findall(r"([0-9.]+) s", line)] for line in sys.stdin if line.strip()]
own, enc, stamp, verify, total = (statistics.median(f(r) for r in runs) for f in
    (lambda r: r[1] + r[2], lambda r: r[0], lambda r: r[1], lambda r: r[2], lambda r: r[3]))
print("; `tovipack build` of it into the stub: %.3f s of its own beyond %.2f s of encoding (%.3f s building the installer around the stub, %.3f s verifying it), %.2f s in all, medians of %d runs" % (own, enc, stamp, verify, total, len(runs)))' \
    >>"$BENCH/builder-memory.txt"
  # Its peak with a payload that does not shrink: the stub, the payload and
  # the installer are each held about once, whatever their size.
  python3 - "$BUILD/bin/tovipack" "$BUILD/bin/setup32-stub.exe" "$BENCH" >>"$BENCH/builder-memory.txt" <<'EOF'
import os, resource, shutil, subprocess, sys
tool, stub, bench = sys.argv[1:4]
files = bench + "/work/incompressible"
shutil.rmtree(files, ignore_errors=True)
shutil.copytree(bench + "/corpus", files)
with open(files + "/tovi32.exe", "wb") as f:
    f.write(os.urandom(48 << 20))
out = bench + "/work/setup32-incompressible.exe"
subprocess.run([tool, "build", files, "-o", out, "--stub", stub], check=True, stdout=subprocess.DEVNULL)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
size = os.path.getsize(out) / 1048576.0
bound = 3 * (os.path.getsize(stub) / 1048576.0 + size) + 64
print("; `tovipack build` around 48 MiB that does not compress (a %.1f MiB installer): peak resident memory %.1f MiB, "
      "bound 3 x (stub + payload) + 64 MiB = %.1f MiB%s" % (size, peak, bound, "" if peak < bound else " EXCEEDED"))
shutil.rmtree(files)
os.remove(out)
EOF
fi

# --- What the cross build made --------------------------------------------
CROSS=$BUILD/cross
LARGE=$BUILD/setup32-large.exe             # the shipped installer, corpus payload
LARGE_PAYLOAD=$CROSS/shell/large_payload
DRIVER=$CROSS/tests/e2e/tovidrive.exe
WINE_BENCH=$CROSS/bench/wine
[ -f "$LARGE" ] && [ -f "$DRIVER" ] || die "build the cross tree first (make all BUILD=$BUILD)"
have_wine_bench=1
for exe in tovi_decoder_bench setup32_timed setup32_timed_large; do
  [ -f "$WINE_BENCH/$exe.exe" ] || have_wine_bench=0
done
[ $have_wine_bench = 1 ] ||
  say "the cross build has no bench/wine (cmake/cross.cmake): no Wine decoder figures, no step timings"

# shellcheck source=wine-env.sh
source "$REPO/scripts/wine-env.sh"

# --- Decoder under Wine ---------------------------------------------------
if [ $have_wine_bench = 1 ]; then
  say "decoder, under Wine"
  (
    wine_env_init "$BUILD"
    wine_prefix_copy "$TOVI_WINE_ROOT/bench-decoder"
    wine_use "$TOVI_WINE_ROOT/bench-decoder"
    wine_on_exit wine_server_stop
    # shellcheck disable=SC2086
    wine "$WINE_BENCH/tovi_decoder_bench.exe" --runs 15 "$(wine_path "$BENCH/work")" \
      "$(wine_path "$BENCH/data")" "$(wine_path "$BENCH/members")" $NAMES </dev/null
  ) | tr -d '\r' >"$BENCH/decoder-wine.txt"
fi

# --- The installer end to end under Wine ------------------------------------
# install_run NAME INSTALLER PAYLOAD_DIR [STEPS_FILE]: one installation driven
# like a user would; appends "BUILD RUN MS" (Install to the success message)
# to installs.txt.
install_run() {
  local name=$1 installer=$2 payload=$3 steps=${4:-} log=$BENCH/logs/$1.log ms
  (
    export TOVI_BUILD=$BUILD TOVI_E2E_DRIVER=$DRIVER
    export TOVI_STEP_TIMING='C:\steps.txt'
    export TOVI_DRIVE_POLL_MS=5  # the success message is a measurement here
    # shellcheck source=e2e-lib.sh
    source "$REPO/scripts/e2e-lib.sh"
    e2e_begin "bench_$name"
    e2e_copy "$installer" 'C:\setup32.exe'
    e2e_drive - <<SCRIPT
start C:\setup32.exe
wait-window "Tovi v5.5 32bit Installation"
set-check ${IDC_ADD_ICONS} off
click ${IDOK}
answer "Tovi Installation" "Tovi Installation was successful!" ok 120000
wait-exit 20000
expect-exit 0
SCRIPT
    if [ -n "$steps" ]; then
      cp "$(e2e_host_path 'C:\steps.txt')" "$steps" || e2e_fail "no step timings"
    fi
    e2e_expect_same_files 'C:\tovi' "$payload"
    e2e_end
  ) >"$log" 2>&1 || die "installation $name failed; see $log"
  ms=$(sed -n 's/.*answer "Tovi Installation" .* after \([0-9]*\) ms.*/\1/p' "$log" | head -1)
  echo "${name%-*} ${name##*-} ${ms:-?}" >>"$BENCH/installs.txt"
}

say "installs under Wine ($RUNS of each build)"
for ((i = 1; i <= RUNS; i++)); do
  install_run "shipped-$i" "$LARGE" "$LARGE_PAYLOAD"
  if [ $have_wine_bench = 1 ]; then
    install_run "timed-$i" "$WINE_BENCH/setup32_timed_large.exe" "$LARGE_PAYLOAD" "$BENCH/steps-corpus-$i.txt"
  fi
done
# The same timed build around the installer's own payload (the small sample
# unless PAYLOAD_DIR was given): its heap must not differ from the corpus's.
own_payload=$(sed -n 's/^PAYLOAD_DIR:[A-Z]*=//p' "$CROSS/CMakeCache.txt")
[ -n "$own_payload" ] || own_payload=$CROSS/shell/sample_payload
payload_bytes() { cat "$1"/* | wc -c; }
echo "corpus $(payload_bytes "$LARGE_PAYLOAD")" >>"$BENCH/payload-sizes.txt"
if [ $have_wine_bench = 1 ]; then
  echo "own $(payload_bytes "$own_payload")" >>"$BENCH/payload-sizes.txt"
  install_run "own-1" "$WINE_BENCH/setup32_timed.exe" "$own_payload" "$BENCH/steps-own-1.txt"
fi
cp "$LARGE" "$BENCH/setup32-large.exe"

python3 bench/summarize.py "$BENCH" | tee "$BENCH/results.md"
say "tables in $BENCH/results.md, logs in $BENCH/logs"
