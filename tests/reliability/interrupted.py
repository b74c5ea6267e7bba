#!/usr/bin/env python3
"""Randomized trials of interrupted installations, for scripts/reliability.sh.

  interrupted.py make FIRST COUNT OUT INSTALLER DEST PAYLOAD
      trials FIRST to FIRST + COUNT - 1: a seed folder each (OUT/seeds/SEED)
      and the jobs of tovirel.exe batch, a trial's runs one after another
      (OUT/jobs.txt), with what each trial is (OUT/trials.json)
  interrupted.py check OUT PAYLOAD RESULTS...
      the verdict on the results; exit status 0 when every trial holds

A trial starts from a random destination: each member absent, or present
with content of its own, read-only or hidden; sometimes older copies in
backup\\; sometimes what an unfinished installation leaves (NAME.tovi-undo,
backup\\NAME.tovi-undo, NAME.tovi-new, .tovi-old names, a journal) and names
that only resemble those; sometimes the member program tovi32.exe running
from it. Then two or three installations, backups on or off, the settings
question answered either way; each but the last is killed at a random
moment, by time or at the k-th change seen in the destination, or not at
all. After the last one, which must succeed, every content the destination
held before a run must still be somewhere in it, except what that run was
allowed to replace: the user's file at a member's name with backups off,
the older copy in backup\\ with backups on where the user's file is backed
up. A file at a member's name that a killed run put there is not the
user's; one the trial laid out or a finished run left there is. The eleven members are installed
(settings files kept where the last run was answered Yes), nothing set
aside is left, and every file of the destination that is not a member's is
as it was. A trial is rerun from its seed: make SEED 1.
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402
import variants  # noqa: E402

NAMES = variants.NAMES
SETTINGS = [n for n in NAMES if ".ini" in n]
JOURNAL = "tovi.tovi-journal"
LOOK_ALIKES = ["notes.tovi-undo.txt", "tovi.ini.tovi-undo.txt", "backup\\readme.txt.tovi-new.bak",
               "tovi.tovi-journal.txt", "tovi32.exe.tovi-old.txt", "logs\\today.tovi-undo"]


def unique(rng, label):
    body = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 17, 300, 2500])))
    return ("%s\r\n" % label).encode() + body


def make_trial(seed, payload, seeds_dir):
    """One trial's seed folder and runs, all from the seed."""
    rng = random.Random(seed)
    folder = os.path.join(seeds_dir, str(seed))
    files, attrs = {}, {}
    running = rng.random() < 0.15
    for name in NAMES:
        kind = rng.choice(["absent", "absent", "own", "own", "readonly", "hidden"])
        if running and name == "tovi32.exe":
            files[name] = open(os.path.join(payload, name), "rb").read()
        elif kind != "absent":
            files[name] = unique(rng, "trial %d: the user's %s" % (seed, name))
            if kind != "own":
                attrs[name] = "RA" if kind == "readonly" else "HA"
    if rng.random() < 0.5:
        for name in rng.sample(NAMES, rng.randint(1, len(NAMES))):
            rel = "backup\\" + name
            files[rel] = unique(rng, "trial %d: the user's older %s" % (seed, name))
            if rng.random() < 0.2:
                attrs[rel] = rng.choice(["RA", "HA"])
    if rng.random() < 0.6:
        for name in rng.sample(NAMES, rng.randint(1, 4)):
            for kind in rng.sample(["undo", "backup-undo", "new", "old", "backup-old", "recovered"], rng.randint(1, 3)):
                rel = {"undo": name + ".tovi-undo", "backup-undo": "backup\\" + name + ".tovi-undo",
                       "new": name + ".tovi-new", "old": name + ".tovi-old",
                       "backup-old": "backup\\" + name + ".tovi-old2",
                       "recovered": "backup\\" + name + ".recovered"}[kind]
                files[rel] = unique(rng, "trial %d: left at %s" % (seed, rel))
        if rng.random() < 0.3:
            files[JOURNAL] = rng.choice([b"tovi-journal 1\n0 5 deadbeef\nend 1\n", b"tovi-journal 1\n0 5",
                                         unique(rng, "not a journal")])
    for rel in rng.sample(LOOK_ALIKES, rng.randint(1, 3)):
        files[rel] = unique(rng, "trial %d: the user's %s" % (seed, rel))
    os.makedirs(folder, exist_ok=True)
    for rel, data in files.items():
        path = os.path.join(folder, *rel.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)
    with open(os.path.join(folder, "_attrs.txt"), "w") as f:
        for rel, letters in attrs.items():
            f.write("%s %s\n" % (rel, letters))
    runs = []
    count = 3 if rng.random() < 0.35 else 2
    for r in range(count):
        kill = "-"
        if r < count - 1:
            how = rng.random()
            if how < 0.35:
                kill = "kill@%d" % rng.randint(0, 700)
            elif how < 0.9:
                kill = "killchange@%d" % rng.randint(1, 70)
        runs.append({"backups": rng.randint(0, 1), "keep": rng.random() < 0.5, "kill": kill})
    return {"seed": seed, "running": running, "runs": runs}


def make(first, count, out, installer, dest, payload):
    seeds_dir = os.path.join(out, "seeds")
    trials = [make_trial(s, payload, seeds_dir) for s in range(first, first + count)]
    with open(os.path.join(out, "trials.json"), "w") as f:
        json.dump(trials, f)
    with open(os.path.join(out, "jobs.txt"), "w") as f:
        for t in trials:
            seed_win = winpath(os.path.join(seeds_dir, str(t["seed"])))
            for r, run in enumerate(t["runs"]):
                extras = [run["kill"]] + (["run=tovi32.exe"] if t["running"] else [])
                f.write("trial/%d/%d|%s|%s|%s|%d|%s|-|60000|%s\n" % (
                    t["seed"], r, installer, dest, seed_win if r == 0 else "keep", run["backups"],
                    "yes" if run["keep"] else "no", ",".join(extras)))


def winpath(p):
    return "Z:" + os.path.realpath(p).replace("/", "\\")


# --- The verdict -------------------------------------------------------------

def read_runs(paths):
    runs = {}
    for path in paths:
        current = None
        for line in open(path, errors="replace"):
            line = line.rstrip("\r\n")
            if line.startswith("R|"):
                p = line.split("|")
                current = {"id": p[1], "outcome": p[2], "exit": int(p[3]), "events": p[5].split(","),
                           "temp": p[7], "before": {}, "after": {}}
                runs[p[1]] = current
            elif current and line[:2] in ("B|", "A|"):
                f = line[2:].split("\t")
                if len(f) >= 5 and f[1] == "F":
                    side = current["before" if line[0] == "B" else "after"]
                    side[f[0].lower()] = {"name": f[0], "attrs": f[2], "id": f[3] + ":" + f[4]}
    return runs


def member_derived(rel):
    """A name the installer may make, move or delete for a member."""
    base = rel[7:] if rel.startswith("backup\\") else rel
    for name in NAMES:
        if base == name:
            return True
        if base.startswith(name + "."):
            tail = base[len(name):]
            if tail in (".tovi-undo", ".tovi-new") or (tail.startswith(".tovi-old") and tail[9:] in ("",) + tuple("23456789")):
                return True
            if tail.startswith(".recovered") and rel.startswith("backup\\"):
                return True
    return rel == JOURNAL


def installers_own(rel):
    base = rel[7:] if rel.startswith("backup\\") else rel
    for name in NAMES:
        tail = base[len(name):] if base.startswith(name + ".") else None
        if tail == ".tovi-new" or (tail is not None and tail.startswith(".tovi-old") and tail[9:] in ("",) + tuple("23456789")):
            return True
    return rel == JOURNAL


def allowed_losses(before, run, users):
    """What run may delete of before: users holds the contents that are the
    user's (what the trial laid out anywhere, what finished runs left at the
    members' names); a file at a member's name with any other content was
    put there by a killed run."""
    allowed = set()
    for name in NAMES:
        s = before.get(name)
        if s and s["id"] not in users:
            s = None  # what a killed run put there is not the user's
        if not s and run["backups"]:
            # A set-aside file goes back in place, and is then backed up.
            s = before.get(name + ".tovi-undo")
        if not s or (name in SETTINGS and run["keep"]):
            continue
        if not run["backups"]:
            allowed.add(s["id"])
        else:
            older = before.get("backup\\" + name) or before.get("backup\\" + name + ".tovi-undo")
            if older:
                allowed.add(older["id"])
    return allowed


def check_trial(trial, runs, payload_ids):
    problems = []
    seq = [runs.get("trial/%d/%d" % (trial["seed"], r)) for r in range(len(trial["runs"]))]
    if any(r is None for r in seq):
        return ["runs missing from the results"]
    # The user's contents: what the trial laid out (outside the installer's
    # own names), then what each finished run left at the members' names;
    # a killed run adds none.
    users = {e["id"] for n, e in seq[0]["before"].items() if not installers_own(n)}
    for k, (cfg, run) in enumerate(zip(trial["runs"], seq)):
        last = k == len(seq) - 1
        if run["outcome"] not in ("exited", "killed"):
            problems.append("run %d: outcome %s (%s)" % (k, run["outcome"], ",".join(run["events"])))
        if run["outcome"] == "exited" and run["exit"] != 0:
            problems.append("run %d: exit code %d" % (k, run["exit"]))
        if run["outcome"] == "exited" and run["temp"] != "clean":
            problems.append("run %d: temporary file %s" % (k, run["temp"]))
        if last and (run["outcome"] != "exited" or "success" not in run["events"]):
            problems.append("last run did not succeed: %s (%s)" % (run["outcome"], ",".join(run["events"])))
        allowed = allowed_losses(run["before"], cfg, users)
        after_ids = {e["id"] for e in run["after"].values()}
        for rel, e in sorted(run["before"].items()):
            if not installers_own(rel) and e["id"] not in after_ids and e["id"] not in allowed:
                problems.append("run %d (backups %d, %s, %s): lost %s" % (
                    k, cfg["backups"], "keep" if cfg["keep"] else "replace", run["outcome"], e["name"]))
        if last:
            start, end = run["before"], run["after"]
            for name in NAMES:
                s, got = start.get(name), end.get(name)
                want = {payload_ids[name]}
                if name in SETTINGS and cfg["keep"]:
                    undo = start.get(name + ".tovi-undo")
                    if s and s["id"] in users:
                        want = {s["id"]}
                    elif not s and undo:
                        # Put back in place and kept, unless a journal of
                        # an unfinished commit has the new member take it.
                        want = {undo["id"]} | (want if JOURNAL in start else set())
                if not got or got["id"] not in want:
                    problems.append("%s is not %s" % (name, "the payload's" if want == {payload_ids[name]}
                                                      else "the kept file"))
            for rel, e in end.items():
                own = installers_own(rel) or rel.endswith(".tovi-undo") and member_derived(rel)
                running_old = trial["running"] and ".tovi-old" in rel and "tovi32.exe" in rel
                if own and not running_old:
                    problems.append("%s left behind" % e["name"])
            for rel, e in seq[0]["before"].items():
                if not member_derived(rel):
                    now = end.get(rel)
                    if not now or now["id"] != e["id"] or now["attrs"] != e["attrs"]:
                        problems.append("the user's %s changed" % e["name"])
        # A run killed once its commit was done (its journal, the last to
        # go, gone, and nothing set aside or decoded left) has finished too.
        names = run["after"].keys()
        done = JOURNAL not in names and not any(n.endswith((".tovi-new", ".tovi-undo")) and member_derived(n)
                                                for n in names)
        if "success" in run["events"] or done:
            users |= {e["id"] for n, e in run["after"].items() if n in NAMES}
    return problems


def check(out, payload, result_paths):
    trials = json.load(open(os.path.join(out, "trials.json")))
    runs = read_runs(result_paths)
    payload_ids = {}
    for name in NAMES:
        data = open(os.path.join(payload, name), "rb").read()
        payload_ids[name] = "%d:%s" % (len(data), report.fnv(data))
    failed = []
    stats = {"runs": 0, "killed": 0, "by time": 0, "at a change": 0, "left .tovi-new": 0,
             "left a journal": 0, "left .tovi-undo": 0, "running": 0}
    for t in trials:
        problems = check_trial(t, runs, payload_ids)
        stats["running"] += t["running"]
        for r, cfg in enumerate(t["runs"]):
            run = runs.get("trial/%d/%d" % (t["seed"], r))
            stats["runs"] += 1
            if run and run["outcome"] == "killed":
                stats["killed"] += 1
                stats["by time" if cfg["kill"].startswith("kill@") else "at a change"] += 1
                names = run["after"].keys()
                stats["left .tovi-new"] += any(n.endswith(".tovi-new") for n in names)
                stats["left a journal"] += JOURNAL in names
                stats["left .tovi-undo"] += any(n.endswith(".tovi-undo") for n in names)
        if problems:
            failed.append((t["seed"], problems))
    print("interrupted runs: %d trials, %d runs, %d killed (%d by time, %d at a change); killed runs that left "
          "a .tovi-new: %d, a journal: %d, a .tovi-undo: %d; trials with tovi32.exe running: %d" % (
              len(trials), stats["runs"], stats["killed"], stats["by time"], stats["at a change"],
              stats["left .tovi-new"], stats["left a journal"], stats["left .tovi-undo"], stats["running"]))
    print("interrupted runs: seeds %d to %d" % (trials[0]["seed"], trials[-1]["seed"]) if trials else "no trials")
    for seed, problems in failed:
        print("FAILED trial %d (rerun: bash scripts/reliability.sh trials %d 1)" % (seed, seed))
        for p in problems[:12]:
            print("    " + p)
    print("interrupted runs: %d of %d trials %s" % (len(trials) - len(failed), len(trials),
                                                   "passed" if not failed else "passed, %d FAILED" % len(failed)))
    return 1 if failed or not trials else 0


def main(argv):
    if len(argv) == 8 and argv[1] == "make":
        make(int(argv[2]), int(argv[3]), argv[4], argv[5], argv[6], argv[7])
        return 0
    if len(argv) >= 5 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
