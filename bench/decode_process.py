#!/usr/bin/env python3
"""`tovipack decode` as a whole process against the classic decoder as a
whole process, on one large member stream made from the corpus.

    bench/decode_process.py TOVIPACK CLASSIC_DECODE CORPUS_DIR WORK_DIR [ROUNDS]

The stream: the corpus's eleven files in the payload's order, ten times
over (17 MB decoded, about 8 MB coded), encoded by tovipack. The two
programs take turns, one run each a round, for ROUNDS rounds (default 15);
each run is timed from its start to its exit, output file written. Prints
one line of figures, seconds: the best and the median run of each, their
ratio, the processor time of the best runs, and whether both outputs are
the original bytes.
"""
import os
import resource
import statistics
import subprocess
import sys
import time

MEMBERS = ["tovi32.exe", "tovilink32.exe", "tovi.hlp", "ircintro.hlp", "readme.txt", "versions.txt",
           "tovi.ini", "aliases.ini", "popups.ini", "servers.ini", "urls.ini"]
REPEATS = 10


def timed(command):
    """Wall seconds and processor seconds (user and system) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def main():
    tovipack, classic, corpus, work = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 15
    os.makedirs(work, exist_ok=True)
    original = os.path.join(work, "decode-process.bin")
    stream = os.path.join(work, "decode-process.tvm")
    with open(original, "wb") as out:
        for _ in range(REPEATS):
            for name in MEMBERS:
                with open(os.path.join(corpus, name), "rb") as f:
                    out.write(f.read())
    subprocess.run([tovipack, "encode", original, stream], check=True, stdout=subprocess.DEVNULL)

    by_tovipack = os.path.join(work, "decode-process.tovipack")
    by_classic = os.path.join(work, "decode-process.classic")
    runs = {"tovipack": [], "classic": []}
    for _ in range(rounds):
        runs["tovipack"].append(timed([tovipack, "decode", stream, by_tovipack]))
        runs["classic"].append(timed([classic, stream, by_classic]))
    exact = same_bytes(by_tovipack, original) and same_bytes(by_classic, original)

    best = {k: min(v) for k, v in runs.items()}
    median = {k: statistics.median(w for w, _ in v) for k, v in runs.items()}
    print("decode-process stream %d decoded %d rounds %d tovipack %.3f %.3f classic %.3f %.3f "
          "ratio %.3f %.3f cpu %.3f %.3f exact %s"
          % (os.path.getsize(stream), os.path.getsize(original), rounds,
             best["tovipack"][0], median["tovipack"], best["classic"][0], median["classic"],
             best["tovipack"][0] / best["classic"][0], median["tovipack"] / median["classic"],
             best["tovipack"][1], best["classic"][1], "yes" if exact else "NO"))
    for path in (original, by_tovipack, by_classic):
        os.remove(path)
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
