#!/usr/bin/env python3
"""verify, summary, list and build with --json against their text reports,
on a good installer and on damaged ones made from it: the same exit code,
the failure's sentence and file as the text report tells them with the code
the table expects, and the values the text report prints (sizes, offsets,
checksum, members, SHA-256) equal to the document's.

Environment: TOVIPACK, TOVI_INSTALLER (a built, unsigned setup32.exe),
TOVI_PAYLOAD_HEADER, TOVI_PAYLOAD_DIR, TOVI_STUB, TOVI_JSON_SCRATCH.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

TOVIPACK = os.environ["TOVIPACK"]
INSTALLER = os.environ["TOVI_INSTALLER"]
HEADER = os.environ["TOVI_PAYLOAD_HEADER"]
FILES = os.environ["TOVI_PAYLOAD_DIR"]
STUB = os.environ["TOVI_STUB"]
SCRATCH = os.environ["TOVI_JSON_SCRATCH"]
failures = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def run(*args):
    done = subprocess.run([TOVIPACK, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def grouped(n):
    return f"{n:,}"


# --- Fixtures, made from the good installer ---------------------------------
def scratch(name):
    return os.path.join(SCRATCH, name)


def fixture(name, edit):
    data = bytearray(open(INSTALLER, "rb").read())
    data = edit(data)
    path = scratch(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def flip(offset):
    def edit(data):
        data[offset] ^= 0x55
        return data
    return edit


def put(offset, text):
    def edit(data):
        data[offset:offset + len(text)] = text
        return data
    return edit


def layout():
    code, out, _ = run("list", INSTALLER, "--json")
    return json.loads(out)


def main():
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    good = layout()
    size = good["size"]
    sha = hashlib.sha256(open(INSTALLER, "rb").read()).hexdigest()
    member0 = good["members"][0]["offset"]
    truncated = fixture("truncated.exe", lambda d: d[: size * 9 // 10])
    appended = fixture("appended.exe", lambda d: d + b"\0" * 512)
    flipped = fixture("flipped.exe", flip(member0 + 40))
    changed_header = fixture("dos-text.exe", flip(0x50))
    marker_ahead = fixture("marker-ahead.exe", put(0x50, b"ARN" + b"I"))
    empty = scratch("empty.exe")
    open(empty, "wb").close()
    other_dir = scratch("other files")
    shutil.copytree(FILES, other_dir)
    with open(os.path.join(other_dir, "readme.txt"), "ab") as f:
        f.write(b"one more line\r\n")
    short_dir = scratch("ten files")
    shutil.copytree(FILES, short_dir)
    os.remove(os.path.join(short_dir, "urls.ini"))
    missing = scratch("no such installer.exe")
    record_at = open(INSTALLER, "rb").read().find(b"TOVISUM1")
    no_record = fixture("no-record.exe", put(record_at, b"X"))
    published = ["--expect-size", str(size), "--expect-sha256", sha]

    # command, arguments, exit code, failure code (None: the verdict is ok)
    cases = [
        ("verify", [INSTALLER, FILES, "--checksum-header", HEADER], 0, None),
        ("verify", [INSTALLER, *published], 0, None),
        ("verify", [truncated, "--checksum-header", HEADER], 1, "cut-short"),
        ("verify", [truncated, *published], 1, "cut-short"),
        ("verify", [appended, *published], 1, "longer-than-published"),
        ("verify", [flipped, "--checksum-header", HEADER], 1, "record-differs"),
        ("verify", [INSTALLER, "--checksum", "1"], 1, "checksum-differs"),
        ("verify", [changed_header, "--expect-sha256", sha], 1, "sha256-differs"),
        ("verify", [marker_ahead, "--checksum-header", HEADER], 1, "marker-ahead"),
        ("verify", [INSTALLER, other_dir, "--checksum-header", HEADER], 1, "member-differs"),
        ("verify", [INSTALLER, short_dir, "--checksum-header", HEADER], 1, "member-file-missing"),
        ("verify", [INSTALLER, scratch("no such dir"), "--checksum-header", HEADER], 1, "dir-missing"),
        ("verify", [INSTALLER, "--checksum-header", scratch("none.h")], 1, "checksum-header-unusable"),
        ("verify", [STUB, "--checksum", "0"], 1, "not-an-installer"),
        ("verify", [missing, "--checksum", "0"], 1, "cannot-read"),
        ("verify", [empty, "--checksum", "0"], 1, "empty"),
        ("summary", [INSTALLER, FILES, "--checksum-header", HEADER], 0, None),
        ("summary", [flipped, FILES, "--checksum-header", HEADER], 1, "record-differs"),
        ("summary", [INSTALLER, FILES, "--checksum", "1"], 1, "checksum-differs"),
        ("summary", [truncated, "--checksum-header", HEADER], 1, "cut-short"),
        ("list", [INSTALLER], 0, None),
        ("list", [flipped], 1, "record-differs"),
        ("verify", [flipped, *published], 1, "record-differs"),
        ("verify", [no_record], 1, "no-reference"),
        ("list", [STUB], 1, "not-an-installer"),
        ("list", [truncated], 1, "cut-short"),
        ("list", [missing], 1, "cannot-read"),
    ]
    for command, args, want_exit, want_code in cases:
        name = f"{command} {os.path.basename(args[0])}" + (f" ({want_code})" if want_code else "")
        text_exit, text_out, text_err = run(command, *args)
        json_exit, json_out, json_err = run(command, *args, "--json")
        try:
            doc = json.loads(json_out)
        except ValueError as e:
            check(False, f"{name}: --json printed no JSON document ({e}): {json_out[:200]!r}")
            continue
        check(text_exit == json_exit == want_exit == doc["exit_code"],
              f"{name}: exit {want_exit}, text {text_exit}, JSON {json_exit} (document {doc['exit_code']})")
        check(doc["command"] == command and doc["installer"] == args[0], f"{name}: command and installer named")
        if want_code is None:
            check(doc["verdict"] == "ok" and doc["failure"] is None, f"{name}: verdict ok, no failure")
            check(text_err == json_err == "", f"{name}: nothing on stderr")
        else:
            failure = doc["failure"] or {}
            line = f"tovipack: {failure.get('file')}: {failure.get('message')}\n"
            check(doc["verdict"] == "failed" and failure.get("code") == want_code,
                  f"{name}: verdict failed, code {failure.get('code')}")
            check(text_err == line and json_err == line,
                  f"{name}: the text report's line is the failure's file and message: {text_err.strip()}")
        compare_values(name, command, args[0], text_out, doc)
    check_names()
    check_build(sha)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("passed")
    return 0


def compare_values(name, command, path, text, doc):
    """The values a text report shows, against the document's."""
    if doc.get("expected", True) is None:
        # The request failed before the installer was read.
        check(doc["size"] is None and doc["members"] is None, f"{name}: the installer unread, its facts null")
    elif os.path.isfile(path) and os.path.getsize(path):
        data = open(path, "rb").read()
        check(doc["size"] == len(data) and doc["sha256"] == hashlib.sha256(data).hexdigest(),
              f"{name}: size {doc['size']} and SHA-256 of the file")
    members = doc.get("members")
    if members:
        check([m["index"] for m in members] == list(range(11)), f"{name}: eleven members in order")
        for m in members:
            if abs(m["ratio"] - m["coded"] / m["size"]) > 1e-6:
                check(False, f"{name}: member {m['index']} ratio {m['ratio']} is coded / size")
    if command == "list" and members:  # list prints them also before what the installer would refuse
        head = re.match(r"(.*): payload at offset ([\d,]+), ([\d,]+) bytes, checksum (0x[0-9A-F]{8})\n", text)
        check(head is not None and head.group(2) == grouped(doc["payload"]["offset"])
              and head.group(3) == grouped(doc["payload"]["size"]) and head.group(4) == doc["checksum"]["hex"],
              f"{name}: payload offset, size and checksum as list prints them")
        rows = re.findall(r"^ +(\d+)  (\S+) +([\d,]+) +([\d,]+) +([\d,]+)$", text, re.M)
        want = [(str(m["index"]), m["name"], grouped(m["size"]), grouped(m["coded"]), grouped(m["offset"]))
                for m in members]
        check(rows == want, f"{name}: each member's name, sizes and offset as list prints them")
    if command == "verify" and doc["verdict"] == "ok":
        payload = doc["payload"]
        check(f"  payload    11 members at offsets {grouped(payload['offset'])} to {grouped(payload['end'])} "
              f"({grouped(payload['size'])} bytes)" in text, f"{name}: payload's offsets as verify prints them")
        check(f"  checksum   {doc['checksum']['hex']}" in text, f"{name}: checksum as verify prints it")
        check(f"  sha256     {doc['sha256']}" in text, f"{name}: SHA-256 as verify prints it")
        check(f"  size       {grouped(doc['size'])} bytes" in text and doc["pe_size"] == doc["size"],
              f"{name}: size as verify prints it, as its PE header gives")
        check(doc["signature"] is None and "  signature  none" in text, f"{name}: no signature, as verify says")
    if command == "summary" and doc["verdict"] == "ok":
        rows = re.findall(r"^ +(\d+)  (\S+) +([\d,]+) +([\d,]+) +([\d.]+)%$", text, re.M)
        want = [(str(m["index"]), m["name"], grouped(m["size"]), grouped(m["coded"]), f"{100 * m['coded'] / m['size']:.1f}")
                for m in members]
        check(rows == want, f"{name}: the members' sizes and ratios as summary prints them")
        totals = doc["totals"]
        check(re.search(rf"^ +total +{grouped(totals['size'])} +{grouped(totals['coded'])} +"
                        rf"{100 * totals['coded'] / totals['size']:.1f}%$", text, re.M) is not None,
              f"{name}: the totals as summary prints them")
        check(f"  {doc['publish']['check']}\n" in text, f"{name}: the check to publish, as summary prints it")
        check(f"sha256     {doc['sha256']}" in text, f"{name}: SHA-256 as summary prints it")


def check_names():
    """File names that need escaping or are not UTF-8 still make valid JSON."""
    raw = os.fsencode(SCRATCH)
    for name, shown in ((b'quote " back\\slash \t tab.exe', 'quote " back\\slash \t tab.exe'),
                        ("установщик \u2713.exe".encode(), "установщик \u2713.exe"),
                        (b"latin \xe9\xff\xc3.exe", "latin \u00e9\u00ff\u00c3.exe")):
        path = os.path.join(raw, name)
        shutil.copyfile(INSTALLER, path)
        done = subprocess.run([TOVIPACK, "list", path, "--json"], capture_output=True)
        try:
            doc = json.loads(done.stdout.decode("utf-8"))
            ok = done.returncode == 0 and doc["installer"] == os.fsdecode(raw) + "/" + shown
        except ValueError:
            ok = False
        check(ok, f"list --json of {name!r}: valid JSON naming it as {shown!r}")


def check_build(sha):
    out = scratch("built.exe")
    header = scratch("built.h")
    text_exit, text_out, _ = run("build", FILES, "-o", out, "--stub", STUB, "--checksum-header", header)
    text_bytes = open(out, "rb").read()
    os.remove(out)
    json_exit, json_out, json_err = run("build", FILES, "-o", out, "--stub", STUB, "--checksum-header", header, "--json")
    doc = json.loads(json_out)
    check(text_exit == json_exit == 0 and doc["verdict"] == "ok" and doc["verify"] == "ok" and json_err == "",
          "build --json: exit 0, verdict ok, its check ok")
    check(open(out, "rb").read() == text_bytes and doc["installer"]["sha256"] == sha,
          "build --json: the same installer as without, make's, whose SHA-256 it gives")
    check(doc["output"] == out and doc["header"] == header and doc["stub"]["name"] == STUB
          and doc["stub"]["sha256"] == hashlib.sha256(open(STUB, "rb").read()).hexdigest() and not doc["stub"]["embedded"],
          "build --json: what it wrote and the stub it used")
    check(f"checksum record set to {doc['checksum']['hex']}" in text_out
          and f"sha256     {doc['installer']['sha256']}" in text_out,
          "build --json: checksum and SHA-256 as the text report gives them")
    times = doc["seconds"]
    check(all(times[k] >= 0 for k in ("encoding", "stub", "verifying")) and times["total"] >= times["encoding"],
          f"build --json: its times ({times})")
    for args, code in ([FILES, "-o", scratch("b.exe"), "--stub", INSTALLER], "stub-unusable"), \
                      ([scratch("no such dir"), "-o", scratch("b.exe"), "--stub", STUB], "input-unusable"), \
                      ([FILES, "-o", SCRATCH, "--stub", STUB], "output-unwritable"):
        text_exit, _, text_err = run("build", *args)
        json_exit, json_out, json_err = run("build", *args, "--json")
        doc = json.loads(json_out)
        failure = doc["failure"] or {}
        check(text_exit == json_exit == 1 and failure.get("code") == code and doc["installer"] is None
              and text_err == json_err == f"tovipack: {failure.get('file')}: {failure.get('message')}\n",
              f"build --json: {code}: {text_err.strip()}")
    check(run("build", FILES, "-o", out, "--json=yes")[0] == 2 and run("list", INSTALLER, "--json", "--json")[0] == 2,
          "--json takes no value and is given once (exit 2)")


if __name__ == "__main__":
    sys.exit(main())
