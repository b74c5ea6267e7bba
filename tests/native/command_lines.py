#!/usr/bin/env python3
"""Runs the builder's command lines of a table and compares what each does
with what the table says: its exit code, every line on stdout and stderr,
and every file it writes, changes or removes.

  command_lines.py --tovipack BIN --make-stub BIN --table FILE [--record]

The table, one case after another:
  == NAME           a case
  % SHELL           set-up run in the case's folder before the command
                    ($TOVIPACK and $MAKE_STUB name the two programs)
  $ tovipack ARGS   the command line (shell words; $W is the case's folder)
  ? CODE            the exit code
  | LINE            a line on stdout
  ! LINE            a line on stderr
  + PATH SIZE SHA   a file written or changed (SHA: its SHA-256's first 16)
  + PATH/           a folder made
  + PATH -> TARGET  a link made
  - PATH            a file removed
Each case runs in a fresh copy of one folder: files/ with the eleven files,
stub.exe (the small stub), setup32.exe, checksum.h, payload.bin and
readme.member made from them. tovipack runs from a folder of its own, with
the small stub beside it as setup32-stub.exe. Only the case's folder and
times are normalised (the case's folder shows as $W, the folder
of tovipack's as $T/bin). --record writes what the command lines did now into
the table, keeping its cases, set-ups and command lines.
"""
import argparse
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

NAMES = ["tovi32.exe", "tovilink32.exe", "tovi.hlp", "ircintro.hlp", "readme.txt", "versions.txt",
         "tovi.ini", "aliases.ini", "popups.ini", "servers.ini", "urls.ini"]


def file_bytes(index):
    """Deterministic contents: programs of mixed bytes, the rest text."""
    name = NAMES[index]
    if name.endswith(".exe"):
        state, out = 12345 + index, bytearray(b"MZ")
        words = [b"\x00\x00\x00\x00", b"\x55\x8b\xec", b"tovi", b"\xff\x15\x00\x10\x40\x00"]
        while len(out) < 3000 + 700 * index:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            if state % 3:
                out += words[state % len(words)]
            else:
                out.append((state >> 16) & 0xFF)
        return bytes(out)
    lines = []
    for k in range(20 + 7 * index):
        lines.append("[%s] key%d=value %d of %s" % (name, k % 9, k * index, "tovi settings" * (k % 3)))
    return ("\r\n".join(lines) + "\r\n").encode()


def run(cmd, cwd, stdin=subprocess.DEVNULL):
    return subprocess.run(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def make_fixture(base, tovipack, make_stub):
    os.makedirs(os.path.join(base, "files"))
    for k, name in enumerate(NAMES):
        with open(os.path.join(base, "files", name), "wb") as f:
            f.write(file_bytes(k))
    steps = [[make_stub, "stub.exe"],
             [tovipack, "build", "files", "-o", "setup32.exe", "--stub", "stub.exe", "--checksum-header", "checksum.h"],
             [tovipack, "pack", "files", "-o", "payload.bin"],
             [tovipack, "encode", "files/readme.txt", "readme.member"]]
    for step in steps:
        r = run(step, base)
        if r.returncode != 0:
            sys.exit("fixture: %s failed: %s" % (" ".join(step), r.stderr.decode(errors="replace")))


def snapshot(root):
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                seen[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                seen[rel] = ("dir",)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
                seen[rel] = ("file", len(data), hashlib.sha256(data).hexdigest()[:16])
            else:
                seen[rel] = ("other",)
    return seen


def changes(before, after):
    lines = []
    for rel in sorted(set(before) | set(after)):
        a, b = before.get(rel), after.get(rel)
        if a == b:
            continue
        if b is None:
            lines.append("- " + rel)
        elif b[0] == "dir":
            lines.append("+ " + rel + "/")
        elif b[0] == "link":
            lines.append("+ %s -> %s" % (rel, b[1]))
        elif b[0] == "file":
            lines.append("+ %s %d %s" % (rel, b[1], b[2]))
        else:
            lines.append("+ %s (not a file)" % rel)
    return lines


TIME = re.compile(r"\b\d+\.\d+( s\b| MB/s)")


def normalise(text, work):
    """Lines as printed, a CR shown as <CR>, a last line without its LF told."""
    if not text:
        return []
    scratch = os.path.dirname(work)
    lines = text.replace(work, "$W").replace(scratch, "$T").replace("\r", "<CR>").split("\n")
    if lines[-1]:
        lines.append("<no newline at the end>")
    return [TIME.sub(r"T\1", line) for line in lines[:-1]] + ([lines[-1]] if lines[-1].startswith("<no") else [])


def parse_table(path):
    cases, case = [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("== "):
                case = {"name": line[3:], "setup": [], "command": None, "expect": [], "line": number}
                cases.append(case)
            elif not line.strip() or line.startswith("#"):
                continue
            elif case is None:
                sys.exit("%s:%d: a line ahead of the first case" % (path, number))
            elif line.startswith("% "):
                case["setup"].append(line[2:])
            elif line.startswith("$ "):
                case["command"] = line[2:]
            elif line[:1] in "?|!+-" and (len(line) == 1 or line[1] == " "):
                case["expect"].append(line)
            else:
                sys.exit("%s:%d: cannot read %r" % (path, number, line))
    for c in cases:
        if not c["command"] or not c["command"].startswith("tovipack"):
            sys.exit("%s:%d: case %r has no tovipack command line" % (path, c["line"], c["name"]))
    return cases


def run_case(case, base, scratch, tovipack):
    work = os.path.join(scratch, "case")
    if os.path.exists(work):
        shutil.rmtree(work)
    shutil.copytree(os.path.join(base, "fixture"), work, symlinks=True)
    env = dict(os.environ, W=work, TOVIPACK=tovipack)
    for step in case["setup"]:
        r = subprocess.run(["sh", "-ec", step], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            return None, "set-up %r failed: %s" % (step, r.stdout.decode(errors="replace"))
    words = shlex.split(case["command"].replace("$W", work))
    words[0] = tovipack
    before = snapshot(work)
    r = run(words, work)
    got = ["? %d" % r.returncode]
    got += ["| " + l for l in normalise(r.stdout.decode("utf-8", "replace"), work)]
    got += ["! " + l for l in normalise(r.stderr.decode("utf-8", "replace"), work)]
    got += changes(before, snapshot(work))
    return [g.rstrip() for g in got], None


def write_table(path, cases, results):
    with open(path, encoding="utf-8") as f:
        head = []
        for line in f:
            if line.startswith("== "):
                break
            head.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(head))
        for c, got in zip(cases, results):
            f.write("== %s\n" % c["name"])
            for s in c["setup"]:
                f.write("% " + s + "\n")
            f.write("$ " + c["command"] + "\n")
            for g in got:
                f.write(g + "\n")
            f.write("\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tovipack", required=True)
    p.add_argument("--make-stub", required=True)
    p.add_argument("--table", required=True)
    p.add_argument("--record", action="store_true")
    a = p.parse_args()
    cases = parse_table(a.table)
    names = [c["name"] for c in cases]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        sys.exit("cases named twice: %s" % ", ".join(twice))
    scratch = tempfile.mkdtemp(prefix="tovipack-lines-")
    try:
        # tovipack in a folder of its own, with the small stub as its default.
        bindir = os.path.join(scratch, "bin")
        os.makedirs(bindir)
        tovipack = os.path.join(bindir, "tovipack")
        shutil.copy2(a.tovipack, tovipack)
        fixture = os.path.join(scratch, "fixture")
        make_fixture(fixture, tovipack, os.path.abspath(a.make_stub))
        shutil.copy2(os.path.join(fixture, "stub.exe"), os.path.join(bindir, "setup32-stub.exe"))
        # The cases see the stub tool as a shell command.
        os.environ["MAKE_STUB"] = os.path.abspath(a.make_stub)
        results, failed = [], 0
        for c in cases:
            got, problem = run_case(c, scratch, scratch, tovipack)
            if problem:
                print("FAIL %s: %s" % (c["name"], problem))
                failed += 1
                got = c["expect"]
            elif got != c["expect"] and not a.record:
                failed += 1
                print("FAIL %s (table line %d): %s" % (c["name"], c["line"], c["command"]))
                import difflib
                for d in difflib.unified_diff(c["expect"], got, "table", "now", lineterm="", n=2):
                    print("    " + d)
            results.append(got)
        if a.record:
            write_table(a.table, cases, results)
            print("recorded %d command lines into %s" % (len(cases), a.table))
            return 1 if failed else 0
        print("%d command lines, %d differ from the table" % (len(cases), failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
