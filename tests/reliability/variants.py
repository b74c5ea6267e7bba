#!/usr/bin/env python3
"""Damaged copies of one built installer, and the destination seeds the
reliability runs start from.

    variants.py make INSTALLER LIST OUTDIR [--short]
        LIST is the output of `tovipack list INSTALLER`.  Writes
        OUTDIR/v/<id>.exe and OUTDIR/variants.tsv, one line per variant:
        id, region, what was done, expected outcome, whether the reader's
        view of the payload changed.
    variants.py seed PAYLOAD_DIR OUTDIR
        OUTDIR/prior: a destination holding an earlier install (other
        bytes under the eleven names, older copies in backup\\, files of
        the user's own, attributes in _attrs.txt).

The expected outcome comes from a model of the reader kept here on purpose
apart from the installer's code: the marker matcher as the format describes
it, run from byte 0, and the bytes the weighted checksum covers.
  success  the reader sees exactly the original payload: the install must
           succeed and leave what the unchanged installer leaves
  reported the reader's view or the covered bytes changed: the install
           must report a failure and leave the destination as it was
  refused  the file is cut inside the sections the system maps: the system
           may refuse to start it; if it starts, the failure must be reported
"""
import os
import random
import re
import struct
import sys

MARKER = b"ARNI"
MEMBERS = 11
NAMES = ["tovi32.exe", "tovilink32.exe", "tovi.hlp", "ircintro.hlp", "readme.txt", "versions.txt",
         "tovi.ini", "aliases.ini", "popups.ini", "servers.ini", "urls.ini"]


def reader_markers(data):
    """Start offsets of the markers the reader finds, up to the twelfth."""
    found, s = [], 0
    for i, b in enumerate(data):
        if b == MARKER[s]:
            s += 1
            if s == 4:
                found.append(i - 3)
                s = 0
                if len(found) == MEMBERS + 1:
                    break
        else:
            s = 0  # the breaking byte is not looked at again
    return found


def list_offsets(text):
    """Member offsets (their markers' starts) from `tovipack list`."""
    rows = []
    for line in text.splitlines():
        m = re.match(r"\s*(\d+)\s+(\S+)\s+([\d,]+)\s+([\d,]+)\s+([\d,]+)\s*$", line)
        if m:
            rows.append((int(m.group(1)), m.group(2), int(m.group(4).replace(",", "")),
                         int(m.group(5).replace(",", ""))))
    if [r[0] for r in rows] != list(range(MEMBERS)) or [r[1] for r in rows] != NAMES:
        raise SystemExit("variants: the list does not name the eleven members in order")
    return rows


class Pe:
    """The few facts of a PE32 file needed to tell its regions apart."""

    def __init__(self, data):
        self.data = data
        self.lfanew = struct.unpack_from("<I", data, 0x3C)[0]
        coff = self.lfanew + 4
        self.timestamp_at = coff + 4
        count = struct.unpack_from("<H", data, coff + 2)[0]
        self.symbols_at = struct.unpack_from("<I", data, coff + 8)[0]
        opt = coff + 20
        self.checksum_at = opt + 64
        opt_size = struct.unpack_from("<H", data, coff + 16)[0]
        table = opt + opt_size
        self.sections = []
        for i in range(count):
            e = table + 40 * i
            name = data[e:e + 8].rstrip(b"\0").decode("latin-1")
            vsize, rva, rsize, raw = struct.unpack_from("<IIII", data, e + 8)
            self.sections.append((name, rva, vsize, raw, rsize))
        self.mapped_end = max(raw + rsize for _, _, _, raw, rsize in self.sections if rsize)
        self.resources = []  # (type id, file offset, size)
        rsrc = [s for s in self.sections if s[0] == ".rsrc"]
        if rsrc:
            self._walk(rsrc[0], 0, None, 0)

    def offset_of(self, rva):
        for _, srva, vsize, raw, rsize in self.sections:
            if srva <= rva < srva + max(vsize, rsize):
                return raw + rva - srva
        return None

    def _walk(self, sec, at, rtype, depth):
        _, _, _, raw, _ = sec
        base = raw
        named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
        for k in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * k)
            t = rtype if depth else (name & 0x7FFFFFFF)
            if target & 0x80000000:
                self._walk(sec, target & 0x7FFFFFFF, t, depth + 1)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                self.resources.append((t, self.offset_of(rva), size))

    def section(self, name):
        return [s for s in self.sections if s[0] == name]


def spread(lo, hi, count, rng):
    """count positions in [lo, hi): both ends, then evenly spread ones and a
    few drawn at random."""
    if hi <= lo:
        return []
    picks = {lo, hi - 1}
    even = max(0, count - 2 - count // 3)
    for k in range(1, even + 1):
        picks.add(lo + (hi - lo) * k // (even + 1))
    while len(picks) < min(count, hi - lo):
        picks.add(rng.randrange(lo, hi))
    return sorted(picks)


class Maker:
    def __init__(self, data, rows, outdir):
        self.data = data
        self.outdir = outdir
        self.markers = [r[3] for r in rows]
        found = reader_markers(data)
        # The thirteenth marker follows the twelfth at once, then CR LF.
        self.m12 = found[-1] + 4 if len(found) == MEMBERS + 1 else None
        if found[:MEMBERS] != self.markers or self.m12 is None or data[self.m12:self.m12 + 4] != MARKER \
                or data[self.m12 + 4:self.m12 + 6] != b"\r\n":
            raise SystemExit("variants: the list's offsets %s are not where the matcher finds the markers %s"
                             % (self.markers, found))
        self.markers.append(found[MEMBERS])  # the twelfth, closing member 10
        self.payload = self.markers[0]
        self.covered_end = self.markers[MEMBERS] + 4  # the last byte the reader reads, plus one
        self.payload_end = self.m12 + 6
        self.view = found
        self.pe = Pe(data)
        self.rows = []
        self.seen = set()

    def expect(self, variant):
        """The model's outcome for a variant (see the module's comment)."""
        view = reader_markers(variant)
        if len(variant) < self.pe.mapped_end:
            return "refused", view != self.view
        if view != self.view:
            return "reported", True
        n = self.covered_end
        if variant[self.payload:n] != self.data[self.payload:n]:
            return "reported", False
        return "success", False

    def add(self, region, what, variant):
        key = bytes(variant)
        if key in self.seen:
            return
        self.seen.add(key)
        vid = "v%04d" % (len(self.rows) + 1)
        expect, changed = self.expect(variant)
        with open(os.path.join(self.outdir, "v", vid + ".exe"), "wb") as f:
            f.write(variant)
        self.rows.append((vid, region, what, expect, "view-changed" if changed else "view-same"))

    def byte(self, region, at, value):
        v = bytearray(self.data)
        if v[at] == value:
            return
        old = v[at]
        v[at] = value
        self.add(region, "byte %d: %02x->%02x" % (at, old, value), v)

    def overwrite(self, region, at, text):
        v = bytearray(self.data)
        v[at:at + len(text)] = text
        self.add(region, "bytes %d..%d := %r" % (at, at + len(text) - 1, text), v)

    def truncate(self, region, length):
        if 0 < length < len(self.data):
            self.add(region, "cut to %d bytes" % length, bytearray(self.data[:length]))

    def append(self, region, what, tail):
        self.add(region, "%s appended (%d bytes)" % (what, len(tail)), bytearray(self.data + tail))


def make(installer, listfile, outdir, short):
    data = open(installer, "rb").read()
    rows = list_offsets(open(listfile).read())
    os.makedirs(os.path.join(outdir, "v"), exist_ok=True)
    for old in os.listdir(os.path.join(outdir, "v")):
        os.remove(os.path.join(outdir, "v", old))
    mk = Maker(data, rows, outdir)
    pe = mk.pe
    rng = random.Random(20240611)
    flip = lambda at: data[at] ^ 0xFF
    per = 1 if short else 3  # positions per small area
    M = mk.markers
    P = mk.payload

    # --- Ahead of the payload: bytes nothing reads as code or data.
    dos_stub = spread(0x40, pe.lfanew, 2 * per, rng)
    for at in dos_stub:
        mk.byte("ahead: headers", at, flip(at))
    mk.byte("ahead: headers", pe.timestamp_at, flip(pe.timestamp_at))
    if not short:
        mk.byte("ahead: headers", pe.checksum_at, flip(pe.checksum_at))
    for name, rva, vsize, raw, rsize in pe.sections:
        if raw and rsize > vsize and raw + rsize <= P and (not short or name == ".text"):
            for at in spread(raw + vsize, raw + rsize, per, rng):
                mk.byte("ahead: section padding", at, flip(at))
    icons = [(o, s) for t, o, s in pe.resources if t == 3 and o is not None and o + s <= P]
    for o, s in icons[: (1 if short else len(icons))]:
        for at in spread(o + 40, o + s, 2 * per, rng):  # pixels, behind the bitmap header
            mk.byte("ahead: icon pixels", at, flip(at))
    # Next to the payload: padding; an A there leaves a match pending that
    # swallows the first marker.
    mk.byte("ahead: next to the payload", P - 1, 0x51)
    mk.byte("ahead: makes a marker", P - 1, ord("A"))
    if not short:
        mk.byte("ahead: next to the payload", P - 2, ord("A"))  # broken by the 00 after it: harmless
        mk.overwrite("ahead: makes a marker", P - 2, b"AR")
        mk.overwrite("ahead: makes a marker", P - 3, b"ARN")
    # Three of the four marker bytes already in a row somewhere ahead: one
    # byte completes a marker.
    for i in range(P - 3):
        window = data[i:i + 4]
        wrong = [j for j in range(4) if window[j] != MARKER[j]]
        if len(wrong) == 1:
            mk.byte("ahead: makes a marker", i + wrong[0], MARKER[wrong[0]])
    mk.overwrite("ahead: makes a marker", dos_stub[0], MARKER)
    if icons and not short:
        mk.overwrite("ahead: makes a marker", icons[0][0] + 64, MARKER)

    # --- The payload: every marker, length field and member's coded bytes.
    values = (lambda b: [b ^ 0x20]) if short else (lambda b: [b ^ 0x20, (b + 1) & 0xFF])
    marker_list = range(len(M)) if not short else [0, 1, 6, MEMBERS]
    for k in marker_list:
        region = "first marker" if k == 0 else ("twelfth marker" if k == MEMBERS else "markers 2-11")
        for j in (range(4) if not short else [k % 4]):
            for v in values(data[M[k] + j]):
                mk.byte(region, M[k] + j, v)
    members = range(MEMBERS) if not short else [0, 4, 8, 10]
    for i in members:
        lf = M[i] + 4
        for j in (range(4) if not short else [0, 3]):
            for v in ([data[lf + j] ^ 0x01, data[lf + j] ^ 0x80] if not short else [data[lf + j] ^ 0x80]):
                mk.byte("length fields", lf + j, v)
        lo, hi = M[i] + 8, M[i + 1]
        for at in spread(lo, hi, 3 if short else 10, rng):
            mk.byte("coded bytes", at, flip(at))
        # The member's last byte made an A: the match it leaves pending
        # swallows the next marker.
        mk.byte("coded bytes", hi - 1, ord("A"))

    # --- What the reader never reads.
    for j in range(4):
        for v in values(data[mk.m12 + j]) if not short or j == 0 else []:
            mk.byte("thirteenth marker", mk.m12 + j, v)
    for j in range(2):
        mk.byte("CR LF", mk.m12 + 4 + j, flip(mk.m12 + 4 + j))
        if short:
            break
    behind = [(o, s) for t, o, s in pe.resources if o is not None and o >= mk.payload_end]
    for o, s in behind:
        for at in spread(o, o + s, 1 if short else 3, rng):
            mk.byte("behind: resources", at, flip(at))
        if short:
            break
    for name, rva, vsize, raw, rsize in pe.sections:
        if raw >= mk.payload_end and rsize:
            if name == ".reloc" or name.startswith(".debug") or name.startswith("/"):
                if short and name != ".reloc":
                    continue
                region = "behind: relocations" if name == ".reloc" else "behind: debugging sections"
                for at in spread(raw, raw + min(rsize, vsize or rsize), 1 if short else 2, rng):
                    mk.byte(region, at, flip(at))
    if pe.symbols_at and pe.symbols_at < len(data):
        for at in spread(max(pe.symbols_at, pe.mapped_end), len(data), 2 if short else 6, rng):
            mk.byte("behind: symbols", at, flip(at))

    # --- Truncations: around every marker, inside members, at the ends.
    cuts = []
    for k in range(len(M)):
        for d in ([-1, 0, 1, 2, 3, 4, 8] if not short else [0, 2]):
            if k == MEMBERS and d == 8:
                continue
            cuts.append((M[k] + d, "cut: at member boundaries"))
    for d in ([0, 2, 4, 5] if not short else [0]):
        cuts.append((mk.m12 + d, "cut: at member boundaries"))
    for i in (range(MEMBERS) if not short else [0, 5]):
        lo, hi = M[i] + 8, M[i + 1]
        for f in ((1, 2, 3) if not short else (2,)):
            cuts.append((lo + (hi - lo) * f // 4, "cut: inside members"))
    cuts.append((P // 2, "cut: ahead of the payload"))
    if not short:
        cuts.append((P - 1, "cut: ahead of the payload"))
        cuts.append((mk.payload_end, "cut: behind the payload"))
    if pe.mapped_end < len(data):
        cuts.append((pe.mapped_end, "cut: behind the payload"))
        cuts.append(((pe.mapped_end + len(data)) // 2, "cut: behind the payload"))
    for length, region in cuts:
        mk.truncate(region, length)

    # --- Tails.
    mk.append("appended tail", "one zero byte", b"\0")
    mk.append("appended tail", "a marker", MARKER)
    if not short:
        mk.append("appended tail", "random bytes", bytes(rng.randrange(256) for _ in range(777)))
        mk.append("appended tail", "markers and CR LF", MARKER * 5 + b"\r\n")
        mk.append("appended tail", "the payload again", data[P:mk.payload_end])
        mk.append("appended tail", "64 KiB of zeros", bytes(65536))

    with open(os.path.join(outdir, "variants.tsv"), "w") as f:
        f.write("# id\tregion\twhat\texpected\treader's view\n")
        f.write("# payload %d..%d, covered bytes up to %d, mapped sections end at %d, file %d bytes\n"
                % (P, mk.payload_end, mk.covered_end, pe.mapped_end, len(data)))
        for row in mk.rows:
            f.write("\t".join(row) + "\n")
    print("variants: %d variants of %s in %s" % (len(mk.rows), installer, outdir))


def seed(payload_dir, outdir):
    """An earlier install: other bytes under every name, older copies in
    backup\\, the user's own files, and attributes on some of them."""
    prior = os.path.join(outdir, "prior")
    for sub in ("", "backup", "logs"):
        os.makedirs(os.path.join(prior, sub), exist_ok=True)
    for name in NAMES:
        size = os.path.getsize(os.path.join(payload_dir, name))
        line = ("earlier release of %s\r\n" % name).encode()
        body = (line * (size // len(line) + 1))[: max(len(line), size // 2)]
        open(os.path.join(prior, name), "wb").write(body)
    for name in ("readme.txt", "tovi.ini", "tovi32.exe"):
        open(os.path.join(prior, "backup", name), "wb").write(("older copy of %s\r\n" % name).encode())
    open(os.path.join(prior, "backup", "mine.txt"), "wb").write(b"kept by the user in backup\r\n")
    open(os.path.join(prior, "notes.txt"), "wb").write(b"the user's own notes\r\n")
    open(os.path.join(prior, "logs", "today.log"), "wb").write(b"a log of the chat client\r\n")
    # Read-only, hidden and system files among the eleven, a settings file
    # among them, and an older backup copy that is read-only and hidden.
    attrs = {"readme.txt": "RA", "versions.txt": "HA", "tovi.hlp": "SA", "tovilink32.exe": "RHS",
             "tovi.ini": "RA", "servers.ini": "H", "backup\\readme.txt": "RH", "backup\\tovi32.exe": "S",
             "notes.txt": "R"}
    with open(os.path.join(prior, "_attrs.txt"), "w") as f:
        for rel, letters in attrs.items():
            f.write("%s %s\n" % (rel, letters))


def main(argv):
    if len(argv) >= 5 and argv[1] == "make":
        make(argv[2], argv[3], argv[4], "--short" in argv[5:])
    elif len(argv) == 4 and argv[1] == "seed":
        seed(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
