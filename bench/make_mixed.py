#!/usr/bin/env python3
"""One MiB of mixed data for the decoder benchmark, cut deterministically
from a corpus made by bench/make_corpus.py: 16 KiB blocks taken in turn from
program code, text, help files and settings files, each source read on from
where its last block ended (and from its start again at its end).

    bench/make_mixed.py CORPUS_DIR OUT_FILE
"""
import os
import sys

SIZE = 1 << 20
BLOCK = 16 << 10
# Three eighths code, two text, two help, one settings.
PATTERN = ["code", "text", "help", "code", "settings", "text", "code", "help"]
SOURCES = {
    "code": ["tovi32.exe", "tovilink32.exe"],
    "text": ["versions.txt", "readme.txt"],
    "help": ["tovi.hlp", "ircintro.hlp"],
    "settings": ["servers.ini", "tovi.ini", "popups.ini", "urls.ini", "aliases.ini"],
}


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_mixed.py CORPUS_DIR OUT_FILE")
    corpus, out_path = sys.argv[1], sys.argv[2]
    data = {}
    for kind, names in SOURCES.items():
        blob = b""
        for name in names:
            with open(os.path.join(corpus, name), "rb") as f:
                blob += f.read()
        data[kind] = blob
    where = {kind: 0 for kind in SOURCES}
    out = bytearray()
    turn = 0
    while len(out) < SIZE:
        kind = PATTERN[turn % len(PATTERN)]
        turn += 1
        blob, pos = data[kind], where[kind]
        block = bytearray()
        while len(block) < BLOCK:
            take = blob[pos:pos + BLOCK - len(block)]
            block += take
            pos = (pos + len(take)) % len(blob)
        where[kind] = pos
        out += block
    with open(out_path, "wb") as f:
        f.write(bytes(out[:SIZE]))


if __name__ == "__main__":
    main()
