#!/usr/bin/env python3
"""Classifies the reliability runs of scripts/reliability.sh and prints the
tables.  Exit status 0 only when every run kept the promise:

  - a damaged installer is reported (an error box) or, where the system
    refuses to start a cut file, not started; one the reader cannot tell
    from the original installs exactly what the original installs;
  - after a failure or a confirmed abort the destination is what it was
    before Install (names, bytes, attributes; only settings files the user
    chose to keep may have lost their attributes);
  - no temporary member file is left, no run hangs, every exit code is 0;
  - `tovipack verify` fails every variant whose payload the reader would
    see differently (a marker made or broken ahead of the payload included)
    and passes every one it would not.

    report.py --out DIR --slices N --payload DIR --abort-payload DIR --jobs FILE
"""
import argparse
import collections
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import variants  # noqa: E402

SETTINGS = [n for n in variants.NAMES if ".ini" in n]
BACKUP_SETUPS = ("prior-backups", "prior-keep")


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class Run:
    def __init__(self, fields):
        (_, self.id, self.outcome, code, ms, events, slices, self.temp, self.before_hash,
         self.after_hash) = fields
        self.exit_code = int(code)
        self.ms = int(ms)
        self.events = [] if events == "-" else events.split(",")
        self.slices = int(slices)
        self.before, self.after = [], []
        self.kind, self.setup, self.name = (self.id.split("/") + ["", "", ""])[:3]

    def errors(self):
        return [e[1:] for e in self.events if e.startswith("E")]

    def observed(self):
        if self.outcome.startswith("nostart"):
            return "refused by the system (error %s)" % self.outcome.split(":")[-1]
        if self.outcome != "exited":
            return self.outcome
        errors = self.errors()
        if errors:
            return "reported [%s]" % ",".join(errors)
        if "success" in self.events:
            return "succeeded"
        if "setup" in self.events:
            return "back in setup"
        return "ended silently"


def read_results(path):
    runs = {}
    current = None
    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        if line.startswith("R|"):
            current = Run(line.split("|"))
            runs[current.id] = current
        elif line.startswith("B|") and current:
            current.before.append(line[2:])
        elif line.startswith("A|") and current:
            current.after.append(line[2:])
    return runs


def entries(lines):
    out = {}
    for line in lines:
        f = line.split("\t")
        out[f[0].lower()] = f
    return out


def differences(was, now, may_lose_attributes=()):
    """What differs between two snapshots, one text per entry."""
    a, b = entries(was), entries(now)
    diffs = []
    for name in sorted(set(a) | set(b)):
        if name not in b:
            diffs.append("%s gone" % a[name][0])
        elif name not in a:
            diffs.append("%s new" % b[name][0])
        elif a[name] != b[name]:
            x, y = a[name], b[name]
            if x[1:2] == y[1:2] and x[3:] == y[3:] and x[2] != y[2]:
                if name in may_lose_attributes and set(y[2]) <= set(x[2] + "-"):
                    continue
                diffs.append("%s attributes %s->%s" % (x[0], x[2], y[2]))
            else:
                diffs.append("%s changed (%s -> %s)" % (x[0], " ".join(x[1:]), " ".join(y[1:])))
    return diffs


def kept_settings(setup):
    return set(SETTINGS) if setup == "prior-keep" else set()


def check_install(run, payload_dir):
    """A successful install: the eleven files hold the payload's bytes (kept
    settings files excepted), the earlier ones are in backup\\ (backups on)
    or gone with backup\\ untouched, nothing set aside is left, and the
    user's own files are untouched."""
    problems = []
    after = entries(run.after)
    before = entries(run.before)
    for name in variants.NAMES:
        want = fnv(open(os.path.join(payload_dir, name), "rb").read())
        kept = run.setup == "prior-keep" and name in SETTINGS
        got = after.get(name)
        if kept:
            if not got or got[3:] != before[name][3:]:
                problems.append("kept %s changed" % name)
        elif not got or got[4:5] != [want]:
            problems.append("%s does not hold the payload's bytes" % name)
        if run.setup in BACKUP_SETUPS and not kept:
            saved = after.get("backup\\" + name)
            if not saved or saved[3:] != before[name][3:]:
                problems.append("backup\\%s is not the earlier %s" % (name, name))
    for name, f in after.items():
        if name.endswith(".tovi-undo"):
            problems.append("%s left behind" % f[0])
        if name.lower() not in [n.lower() for n in variants.NAMES] and not name.startswith("backup") \
                and name != "." and name not in before:
            problems.append("unexpected %s" % f[0])
    if run.setup not in BACKUP_SETUPS:
        for name, f in before.items():
            if name.startswith("backup") and after.get(name) != f:
                problems.append("%s changed without backups" % f[0])
    for name in ("notes.txt", "logs\\today.log", "backup\\mine.txt"):
        if name in before and after.get(name) != before[name]:
            problems.append("the user's %s changed" % name)
    return problems


def common_checks(run):
    problems = []
    if run.outcome.startswith("nostart"):
        return problems
    if run.outcome != "exited":
        problems.append("outcome %s (%s)" % (run.outcome, ",".join(run.events)))
    elif run.exit_code != 0:
        problems.append("exit code %d" % run.exit_code)
    if run.temp != "clean":
        problems.append("temporary file %s" % run.temp)
    if "nohook" in run.events:
        problems.append("the message hook could not be set")
    if any(e.startswith("box?") or e == "info?" for e in run.events):
        problems.append("an unexpected box: %s" % ",".join(run.events))
    return problems


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p * (len(values) - 1))))] if values else 0


def table(headers, rows, out=sys.stdout):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) if rows else len(str(h))
              for i, h in enumerate(headers)]
    line = lambda cells: "  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(headers), file=out)
    print("  ".join("-" * w for w in widths), file=out)
    for r in rows:
        print(line(r), file=out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--slices", type=int, required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--abort-payload", required=True)
    ap.add_argument("--jobs", required=True)
    a = ap.parse_args()

    manifest = {}
    for line in open(os.path.join(a.out, "variants", "variants.tsv")):
        if line.startswith("#"):
            continue
        vid, region, what, expect, view = line.rstrip("\n").split("\t")
        manifest[vid] = dict(region=region, what=what, expect=expect, view=view)
    verify = {}
    for line in open(os.path.join(a.out, "verify.tsv")):
        if not line.startswith("#"):
            vid, rc, said = line.rstrip("\n").split("\t", 2)
            verify[vid] = (int(rc), said)
    runs = read_results(os.path.join(a.out, "results.txt"))
    wanted = [l.split("|", 1)[0] for l in open(a.jobs) if l.strip()]
    failures = collections.defaultdict(list)  # signature -> ids

    def fail(run_id, text):
        failures[text].append(run_id)

    for jid in wanted:
        if jid not in runs:
            fail(jid, "no result (the batch stopped early)")

    # --- References: the unchanged installers, one per set-up.
    refs = {}
    for r in runs.values():
        if r.kind in ("ref", "aref"):
            payload = a.payload if r.kind == "ref" else a.abort_payload
            problems = common_checks(r) + check_install(r, payload)
            if r.observed() != "succeeded":
                problems.append("did not succeed: %s" % r.observed())
            if r.kind == "aref" and r.slices != a.slices:
                problems.append("%d slices, the scan rule gives %d" % (r.slices, a.slices))
            for p in problems:
                fail(r.id, "reference: " + p)
            refs[(r.kind, r.setup)] = r

    # --- The damaged variants.
    counts = collections.defaultdict(collections.Counter)
    region_variants = collections.defaultdict(set)
    verify_fails = collections.Counter()
    times = collections.defaultdict(list)
    outcome_names = []
    for vid, m in manifest.items():
        region_variants[m["region"]].add(vid)
        rc, said = verify.get(vid, (None, "not run"))
        fails = rc not in (0, None)
        if fails:
            verify_fails[m["region"]] += 1
        changed = m["expect"] != "success" and not m["region"].startswith("cut")
        if m["region"].startswith("ahead") and fails != changed:
            fail(vid, "verify %s a change ahead of the payload that %s the reader's view"
                 % ("fails" if fails else "passes", "changes" if changed else "keeps"))
        if m["expect"] == "reported" and not fails:
            fail(vid, "verify passes a variant the installer rejects (%s)" % m["region"])
    for r in runs.values():
        if r.kind != "sweep":
            continue
        m = manifest[r.name]
        seen = r.observed()
        if seen not in outcome_names:
            outcome_names.append(seen)
        counts[m["region"]][seen] += 1
        times[seen.split(" [")[0]].append(r.ms)
        ref = refs.get(("ref", r.setup))
        problems = common_checks(r)
        diffs_before = differences(r.before, r.after, kept_settings(r.setup))
        same_as_ref = ref is not None and differences(ref.after, r.after) == []
        intact = m["view"] == "view-same" and m["expect"] != "reported"
        if m["expect"] == "success" or (m["expect"] == "refused" and intact and seen == "succeeded"):
            if seen != "succeeded":
                problems.append("should install like the original; %s" % seen)
            elif not same_as_ref:
                problems.append("installed something else than the original: "
                                + "; ".join(differences(ref.after, r.after)[:6]))
        else:
            if seen == "succeeded":
                problems.append("NOT REPORTED: installed without a message")
            elif not (seen.startswith("reported") or (m["expect"] == "refused" and seen.startswith("refused"))):
                problems.append("not reported: %s" % seen)
            if diffs_before:
                problems.append("destination differs: " + "; ".join(diffs_before[:8]))
        if problems:
            only_attributes = not any(p for p in problems if not p.startswith("destination differs")) and \
                all(" attributes " in d for d in diffs_before)
            counts[m["region"]]["attributes lost" if only_attributes else "FAILED"] += 1
        for p in problems:
            fail(r.id, p)

    # --- Aborts.
    abort_rows = []
    for setup in sorted({r.setup for r in runs.values() if r.kind == "abort"}):
        ref = refs.get(("aref", setup))
        ok_yes = bad_yes = ok_late = attrs_only = 0
        for r in sorted((r for r in runs.values() if r.kind == "abort" and r.setup == setup),
                        key=lambda r: int(r.name)):
            k = int(r.name)
            problems = common_checks(r)
            if k <= a.slices:
                if "Qabort:yes" not in r.events or "setup" not in r.events or "success" in r.events:
                    problems.append("abort after slice %d: events %s" % (k, ",".join(r.events)))
                d = differences(r.before, r.after, kept_settings(setup))
                if d:
                    problems.append("destination differs after the abort: " + "; ".join(d[:8]))
                if r.errors():
                    problems.append("an error box during the abort: %s" % ",".join(r.errors()))
            else:
                if r.observed() != "succeeded" or ref is None or differences(ref.after, r.after):
                    problems.append("a Cancel that never came changed the install: %s" % r.observed())
            for p in problems:
                fail(r.id, p)
            if k <= a.slices:
                ok_yes, bad_yes = ok_yes + (not problems), bad_yes + bool(problems)
                attrs_only += bool(problems) and all(
                    p.startswith("destination differs") for p in problems) and all(
                    " attributes " in d for d in differences(r.before, r.after, kept_settings(setup)))
            else:
                ok_late += not problems
        no = runs.get("noall/%s/all" % setup)
        no_note = "not run"
        if no:
            problems = common_checks(no)
            asked = [e for e in no.events if e.startswith("Qabort:no*")]
            n = int(asked[0].split("*")[1]) if asked else 0
            if no.observed() != "succeeded":
                problems.append("Cancel-No after every slice: %s" % no.observed())
            if n != a.slices:
                problems.append("asked %d times, expected once per slice (%d)" % (n, a.slices))
            if ref is None or differences(ref.after, no.after):
                problems.append("the result differs from an uninterrupted install: "
                                + "; ".join(differences(ref.after, no.after)[:6] if ref else ["no reference"]))
            for p in problems:
                fail(no.id, p)
            no_note = "%d questions, %s, %d ms" % (n, "identical to an uninterrupted install"
                                                    if not problems else "FAILED", no.ms)
        ab_ms = [r.ms for r in runs.values() if r.kind == "abort" and r.setup == setup]
        abort_rows.append((setup, "%d/%d%s" % (ok_yes, ok_yes + bad_yes,
                                               " (%d: attributes lost)" % attrs_only if attrs_only else ""),
                           ok_late, no_note,
                           "%d..%d" % (min(ab_ms), max(ab_ms)) if ab_ms else "-"))

    # --- Tables.
    sweep = [r for r in runs.values() if r.kind == "sweep"]
    setups = sorted({r.setup for r in sweep})
    print("\n== Damaged installer sweep: %d variants x %d set-ups (%s) = %d runs"
          % (len(manifest), len(setups), ", ".join(setups), len(sweep)))
    order = ["succeeded"] + sorted(o for o in outcome_names if o.startswith("reported")) + \
            [o for o in outcome_names if o != "succeeded" and not o.startswith("reported")]
    headers = ["region", "variants", "expected", "verify fails"] + order + ["attributes lost", "FAILED"]
    rows = []
    for region in sorted(region_variants, key=lambda g: min(region_variants[g])):
        exp = sorted({manifest[v]["expect"] for v in region_variants[region]})
        rows.append([region, len(region_variants[region]), "/".join(exp), verify_fails[region]]
                    + [counts[region][o] for o in order]
                    + [counts[region]["attributes lost"], counts[region]["FAILED"]])
    rows.append(["total", len(manifest), "", sum(verify_fails.values())]
                + [sum(counts[g][o] for g in counts) for o in order]
                + [sum(counts[g]["attributes lost"] for g in counts), sum(counts[g]["FAILED"] for g in counts)])
    table(headers, rows)
    print("(outcome columns count runs; 'attributes lost': runs whose only fault is a destination whose files\n"
          " are all there with their bytes, but with attributes cleared; 'FAILED': any other fault)")

    print("\n== Time per run (ms)")
    table(["outcome", "runs", "median", "p95", "max"],
          [[k, len(v), int(statistics.median(v)), percentile(v, 0.95), max(v)] for k, v in sorted(times.items())])

    print("\n== Aborts: Cancel after slice k, answered Yes, for every k from 0 to %d; then Cancel after"
          " every slice answered No" % a.slices)
    table(["set-up", "Yes: destination as before", "Cancel too late (k > slices)", "No after every slice",
           "ms per run"], abort_rows)

    refrows = []
    for (kind, setup), r in sorted(refs.items()):
        refrows.append(["sample" if kind == "ref" else "abort installer", setup, r.observed(), r.slices, r.ms])
    print("\n== Unchanged installers (references)")
    table(["installer", "set-up", "outcome", "slices", "ms"], refrows)

    total = sum(len(v) for v in failures.values())
    if failures:
        print("\n== FAILURES: %d (%d kinds)" % (total, len(failures)))
        for text, ids in sorted(failures.items(), key=lambda kv: (-len(kv[1]), kv[0])):
            print("- %s\n    %d: %s%s" % (text, len(ids), " ".join(ids[:12]), " ..." if len(ids) > 12 else ""))
            for i in ids[:3]:
                vid = i.split("/")[-1]
                if vid in manifest:
                    m = manifest[vid]
                    print("      %s: %s, %s (expected %s; verify: %s)" % (
                        vid, m["region"], m["what"], m["expect"], verify.get(vid, (None, "?"))[1][:90]))
    else:
        print("\nno failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
