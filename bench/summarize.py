#!/usr/bin/env python3
"""The figures of scripts/bench.sh as Markdown tables.

    bench/summarize.py BENCH_DIR

Reads what bench.sh left in BENCH_DIR: machine.txt, decoder-native.txt,
decoder-wine.txt, encoder.txt, builder-memory.txt, the install runs
(installs.txt and the step timings steps-*.txt) and the installers, and
prints the tables. A part whose output is missing is left out with a note.
"""
import os
import re
import statistics
import sys

SLICE_BYTES = 10001      # bytes a scan step reads before it yields
TIMER_MS = 25            # the pause between two steps
MARKER = b"A" + b"RNI"   # written apart, like everywhere else
MEMBERS = ["tovi32.exe", "tovilink32.exe", "tovi.hlp", "ircintro.hlp", "readme.txt", "versions.txt",
           "tovi.ini", "aliases.ini", "popups.ini", "servers.ini", "urls.ini"]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def decoder_rows(text):
    """file -> (bytes, MB/s, classic MB/s, exact) from tovi_decoder_bench."""
    rows = {}
    for line in (text or "").splitlines():
        parts = line.split()
        if len(parts) == 6 and parts[1].isdigit():
            rows[parts[0]] = (int(parts[1]), float(parts[2]), float(parts[3]), parts[5])
        if len(parts) == 6 and parts[0] == "total":
            rows["total"] = (int(float(parts[1])), float(parts[2]), float(parts[3]), parts[5])
    return rows


def decode_process(text):
    """The line of bench/decode_process.py, by name."""
    p = (text or "").split()
    if len(p) < 21 or p[0] != "decode-process":
        return None
    return {"stream": int(p[2]), "decoded": int(p[4]), "rounds": int(p[6]),
            "tovipack": (float(p[8]), float(p[9])), "classic": (float(p[11]), float(p[12])),
            "ratio": (float(p[14]), float(p[15])), "exact": p[20]}


def state_sizes(text):
    m = re.search(r"DecoderState (\d+) bytes, InstallSession (\d+) bytes, pointer (\d+)", text or "")
    return m.groups() if m else None


def yields_of(installer):
    """Steps that end with a pause: the scan reads up to the byte that closes
    the eleventh member, and that byte is not counted."""
    with open(installer, "rb") as f:
        data = f.read()
    at, found = 0, 0
    while found < 12:
        at = data.find(MARKER, at)
        if at < 0:
            return None
        found += 1
        at += len(MARKER)
    return (at - 1) // SLICE_BYTES


def member_names(before, after):
    names = MEMBERS[before:after]
    return ", ".join(names) if names else "none"


def steps_of(path):
    text = read(path)
    if text is None:
        return None
    lines = text.splitlines()
    memory = {}
    header = None
    rows = []
    for line in lines:
        if line.startswith("# memory"):
            parts = line.split()
            memory = {parts[i]: int(parts[i + 1]) for i in range(2, len(parts) - 1, 2)}
        elif line.startswith("# start"):
            header = line[2:].split()
        elif header and line.strip():
            rows.append(dict(zip(header, map(float, line.split()))))
    return {"memory": memory, "rows": rows}


def fmt_ms(us):
    return "%.1f" % (us / 1000.0)


def main():
    bench = sys.argv[1]
    out = []
    say = out.append

    machine = read(os.path.join(bench, "machine.txt")) or ""
    say("Machine: " + " ".join(machine.split("\n")).strip())
    say("")

    # Decoder.
    native = decoder_rows(read(os.path.join(bench, "decoder-native.txt")))
    wine = decoder_rows(read(os.path.join(bench, "decoder-wine.txt")))
    say("Decoder: MB/s of decoded output, member file to target file through stdio (fopen), best of the runs; "
        "classic = one stdio call per byte and one function call per bit, on the same files.")
    say("")
    say("| file | bytes | native | classic | speed-up | Wine | classic | speed-up | bit-exact |")
    say("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for name in ["mixed.bin"] + MEMBERS + ["total"]:
        n = native.get(name)
        w = wine.get(name)
        if not n and not w:
            continue
        size = (n or w)[0]
        cells = [name if name != "mixed.bin" else "mixed (1 MiB)", "{:,}".format(size)]
        for r in (n, w):
            cells += ["%.1f" % r[1], "%.1f" % r[2], "%.2fx" % (r[1] / r[2])] if r else ["-", "-", "-"]
        exact = [r[3] for r in (n, w) if r]
        cells.append("yes" if exact and all(e == "yes" for e in exact) else "NO")
        say("| " + " | ".join(cells) + " |")
    if not wine:
        say("")
        say("(No Wine figures: the cross build has no bench/wine.)")
    say("")

    # Encoder.
    encoder = read(os.path.join(bench, "encoder.txt"))
    if encoder:
        say("Encoder (tovipack_bench): coded bytes and MB/s of input, greedy parse against the optimal one.")
        say("")
        say("| file | bytes | greedy | greedy MB/s | optimal | optimal MB/s | optimal smaller by |")
        say("|---|---:|---:|---:|---:|---:|---:|")
        for line in encoder.splitlines():
            p = line.split()
            if len(p) >= 9 and p[1].isdigit():
                say("| %s | %s | %s | %s | %s | %s | %s |" % (p[0], "{:,}".format(int(p[1])),
                    "{:,}".format(int(p[2])), p[4], "{:,}".format(int(p[5])), p[7], p[8]))
        say("")
    process = decode_process(read(os.path.join(bench, "decode-process.txt")))
    if process:
        say("Builder: `tovipack decode` of one stream as a whole process (start to exit, output file written) "
            "against the classic decoder as a whole process, taking turns, %d runs each; the stream is the "
            "corpus ten times over." % process["rounds"])
        say("")
        say("| stream | decoded | tovipack decode, best / median | classic, best / median | ratio of the best "
            "(target 0.5) | ratio of the medians | bit-exact |")
        say("|---:|---:|---:|---:|---:|---:|---|")
        say("| {:,} | {:,} | {:.3f} / {:.3f} s | {:.3f} / {:.3f} s | {:.2f} | {:.2f} | {} |".format(
            process["stream"], process["decoded"], process["tovipack"][0], process["tovipack"][1],
            process["classic"][0], process["classic"][1], process["ratio"][0], process["ratio"][1],
            process["exact"]))
        say("")
    memory = read(os.path.join(bench, "builder-memory.txt"))
    if memory:
        # One figure a line, each but the first led by "; ": one sentence.
        say("Builder: `tovipack pack` of the corpus, " + "".join(l.strip() for l in memory.splitlines() if l.strip()))
        say("")

    # Installer.
    installs = read(os.path.join(bench, "installs.txt")) or ""
    walls = {}
    for line in installs.splitlines():
        p = line.split()
        if len(p) == 3 and p[2].isdigit():
            walls.setdefault(p[0], []).append(int(p[2]))
    shipped = os.path.join(bench, "setup32-large.exe")
    if walls.get("shipped") and os.path.exists(shipped):
        yields = yields_of(shipped)
        floor = yields * TIMER_MS
        wall = statistics.median(walls["shipped"])
        runs_text = "1 run" if len(walls["shipped"]) == 1 else "%d runs" % len(walls["shipped"])
        say("Installer under Wine, corpus payload, Make Backups on, Add Icons off; %s of each build, "
            "median (all runs in brackets)." % runs_text)
        say("")
        say("| figure | value |")
        say("|---|---|")
        say("| setup32-large.exe: Install to the success message (driver, 5 ms polling) | %d ms (%s) |"
            % (wall, ", ".join(map(str, walls["shipped"]))))
        say("| timer floor: %d pauses x %d ms | %d ms |" % (yields, TIMER_MS, floor))
        say("| ratio to the floor (target 1.2) | %.2f |" % (wall / floor))
        runs = []
        for name in sorted(os.listdir(bench)):
            if name.startswith("steps-corpus-"):
                s = steps_of(os.path.join(bench, name))
                if s and s["rows"]:
                    runs.append(s)
        if runs and walls.get("timed"):
            say("| setup32_timed_large.exe: Install to the success message | %d ms (%s) |"
                % (statistics.median(walls["timed"]), ", ".join(map(str, walls["timed"]))))
            spans, gaps, totals, plains, longest = [], [], [], [], []
            for s in runs:
                rows = s["rows"]
                spans.append(rows[-1]["start"] + rows[-1]["length"])
                g = [rows[i + 1]["start"] - rows[i]["start"] - rows[i]["length"] for i in range(len(rows) - 1)]
                gaps.append(statistics.mean(g))
                totals.append(sum(r["length"] for r in rows))
                plains.append(statistics.median(r["length"] for r in rows
                                                if r["members_before"] == r["members_after"]))
                longest.append(max(rows, key=lambda r: r["length"]))
            timed_yields = sum(1 for r in runs[0]["rows"] if r["result"] == 3)
            say("| timed build: pauses counted | %d |" % timed_yields)
            say("| timed build: Install to the end of the last step | %s ms |" % fmt_ms(statistics.median(spans)))
            say("| pause between steps, mean (timer set for 25 ms) | %s ms |" % fmt_ms(statistics.median(gaps)))
            say("| all steps together | %s ms |" % fmt_ms(statistics.median(totals)))
            say("| a step that completes no member, median | %s ms |" % fmt_ms(statistics.median(plains)))
            worst = max(longest, key=lambda r: r["length"])
            say("| longest step (target 50 ms), worst run | %s ms: %s (decode %s ms, of it file bar %s ms) |"
                % (fmt_ms(worst["length"]), member_names(int(worst["members_before"]), int(worst["members_after"])),
                   fmt_ms(worst["decode"]), fmt_ms(worst["file_bar"])))
            say("")
            say("Steps that complete members, median over the runs (ms):")
            say("")
            cols = ["length", "decode", "file_bar", "overall", "status", "open", "delete", "prepare", "commit"]
            say("| members | step | decode | file bar | overall bar | status | open | delete | prepare | commit |")
            say("|---|" + "---:|" * len(cols))
            keyed = {}
            for s in runs:
                for r in s["rows"]:
                    if r["members_before"] != r["members_after"]:
                        key = (int(r["members_before"]), int(r["members_after"]))
                        keyed.setdefault(key, []).append(r)
            for key in sorted(keyed):
                rs = keyed[key]
                say("| %s | %s |" % (member_names(*key), " | ".join(
                    fmt_ms(statistics.median(r.get(c, 0) for r in rs)) for c in cols)))
        say("")
    elif walls:
        say("(Installer runs incomplete; see the logs.)")
        say("")

    # Memory of the installer.
    sizes = state_sizes(read(os.path.join(bench, "decoder-wine.txt")))
    native_sizes = state_sizes(read(os.path.join(bench, "decoder-native.txt")))
    say("Installer state: static, one instance each, no heap of its own.")
    say("")
    say("| figure | value |")
    say("|---|---|")
    if sizes:
        say("| sizeof(DecoderState), sizeof(InstallSession), 32-bit installer | %s bytes, %s bytes |"
            % (sizes[0], sizes[1]))
    if native_sizes:
        say("| %s, 64-bit native build | %s bytes, %s bytes |" % (
            "the same" if sizes else "sizeof(DecoderState), sizeof(InstallSession)", native_sizes[0],
            native_sizes[1]))
    shown = False
    payload = {}
    for line in (read(os.path.join(bench, "payload-sizes.txt")) or "").splitlines():
        p = line.split()
        if len(p) == 2 and p[1].isdigit():
            payload[p[0]] = int(p[1])
    for kind, prefix in (("own", "steps-own-"), ("corpus", "steps-corpus-")):
        label = {"own": "its own payload", "corpus": "corpus payload"}[kind]
        if kind in payload:
            label += " (%s bytes)" % "{:,}".format(payload[kind])
        peaks = []
        for name in sorted(os.listdir(bench)):
            if name.startswith(prefix):
                s = steps_of(os.path.join(bench, name))
                if s and s["memory"]:
                    peaks.append(s["memory"])
        if peaks:
            shown = True
            say("| timed installer, %s: heap in use after a decode, most | %s bytes |" % (
                label, ", ".join("{:,}".format(p.get("heap_in_use", 0)) for p in peaks)))
            say("| timed installer, %s: peak private bytes, peak working set | %s KB; %s KB |" % (
                label, ", ".join(str(p["peak_private"] // 1024) for p in peaks),
                ", ".join(str(p["peak_working_set"] // 1024) for p in peaks)))
    if shown:
        say("")
        say("Private bytes differ by about the size of the payload resource: the loader holds the image's "
            "sections, resources included, in the process. The heap in use does not depend on the payload.")
    print("\n".join(out))


if __name__ == "__main__":
    main()
