#!/usr/bin/env python3
"""Builds a realistic stand-in for the installer's eleven files, with the
decoded lengths of the payload the installer ships, from data found on a
Debian machine with Wine: PE32 DLLs for the executables, a changelog and
licence texts for the text members, help files mixed from text and dense
binary, and made-up settings files. Deterministic: the same machine gives
the same bytes.

    bench/make_corpus.py OUTDIR
"""
import gzip
import os
import random
import struct
import sys

WINE_DIR = "/usr/lib/i386-linux-gnu/wine/i386-windows"
LICENSES = "/usr/share/common-licenses"
CHANGELOG = "/usr/share/doc/bash/changelog.gz"

SIZES = [
    ("tovi32.exe", 1099264),
    ("tovilink32.exe", 77824),
    ("tovi.hlp", 165586),
    ("ircintro.hlp", 68637),
    ("readme.txt", 4036),
    ("versions.txt", 262891),
    ("tovi.ini", 1257),
    ("aliases.ini", 293),
    ("popups.ini", 2398),
    ("servers.ini", 30027),
    ("urls.ini", 799),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pe_image(name):
    """A Wine PE file up to its debugging sections: code, data, resources and
    relocations, as a shipped executable has them."""
    data = read(os.path.join(WINE_DIR, name))
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    end = len(data)
    for i in range(sections):
        entry = table + 40 * i
        name_bytes = data[entry:entry + 8].rstrip(b"\0")
        raw = struct.unpack_from("<I", data, entry + 20)[0]
        if name_bytes.startswith(b".debug") or name_bytes.startswith(b"/"):
            end = min(end, raw)
    return data[:end]


def exactly(data, size):
    if len(data) < size:
        raise SystemExit("make_corpus: not enough source data for %d bytes" % size)
    return data[:size]


def licence_text():
    names = ["GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "GFDL-1.3", "Artistic", "BSD"]
    return b"".join(read(os.path.join(LICENSES, n)) for n in names)


def help_file(size, dense_share, seed):
    """Topic text in 512-byte blocks, some replaced by dense bytes, as the
    phrase-compressed topics of a help file are."""
    rng = random.Random(seed)
    text = licence_text()
    out = bytearray(b"?_\x03\x00" + bytes(12))
    pos = 0
    while len(out) < size:
        if rng.random() < dense_share:
            out += bytes(rng.getrandbits(8) for _ in range(512))
        else:
            out += text[pos:pos + 512]
            pos = (pos + 512 * 7) % (len(text) - 512)
    return exactly(bytes(out), size)


def ini(size, seed, make_section):
    rng = random.Random(seed)
    out = []
    n = 0
    while sum(len(s) for s in out) < size:
        out.append(make_section(rng, n))
        n += 1
    return exactly("".join(out).encode("ascii"), size)


NETWORKS = ["EFnet", "Undernet", "DALnet", "IRCnet", "Libera", "OFTC", "QuakeNet", "Rizon",
            "GameSurge", "SorceryNet", "AustNet", "StarLink", "ChatNet", "Kidsworld", "Galaxynet"]
PLACES = ["Amsterdam", "Stockholm", "London", "Chicago", "Dallas", "Paris", "Oslo", "Tokyo",
          "Sydney", "Toronto", "Vienna", "Zurich", "Helsinki", "Madrid", "Prague"]


def servers_section(rng, n):
    if n == 0:
        return "[timestamp]\nn0=1998-04-12\n\n[servers]\n"
    net = rng.choice(NETWORKS)
    place = rng.choice(PLACES)
    host = "irc.%s.%s.net" % (place.lower(), net.lower())
    low = rng.choice([6660, 6665, 6667, 7000])
    return "n%d=%s: %s, %s SERVER:%s:%d-%dGROUP:%s\n" % (
        n - 1, net, place, rng.choice(["EU", "US", "AU", "JP"]), host, low, low + rng.randint(0, 9), net)


def tovi_ini_section(rng, n):
    sections = [
        "[text]\ncommandchar=/\nlinesep=-\ntimestamp=[HH:nn]\ntheme=classic\n\n",
        "[files]\nservers=servers.ini\nurls=urls.ini\npopups=popups.ini\naliases=aliases.ini\n\n",
        "[options]\nn0=1,1,0,1,0,1,300,0,0,0,1,0,0,1,1,0,1,1,0,50,1,1,0,0\n"
        "n1=5,100,0,1,0,0,0,1,1,0,8,1,0,0,1,0,1,1,1,0,3,1,0\n"
        "n2=0,0,0,1,1,1,1,1,0,60,60,0,0,1,1,0,1,1,0,120,20,10\n\n",
        "[windows]\nmain=0,640,0,480,0,1,0\nstatus=0,600,0,400,0,0,0\nchannel=10,560,10,380,0,0,0\n\n",
        "[ident]\nactive=yes\nuserid=tovi\nsystem=WIN32\nport=113\n\n",
        "[dde]\nServerStatus=on\nServiceName=tovi\n\n",
    ]
    if n < len(sections):
        return sections[n]
    return "[extra%d]\nn0=%d,%d,%d\n\n" % (n, rng.randint(0, 9), rng.randint(0, 99), rng.randint(0, 999))


def aliases_section(rng, n):
    items = ["[aliases]\n", "n0=/op /mode # +ooo $1 $2 $3\n", "n1=/dop /mode # -ooo $1 $2 $3\n",
             "n2=/j /join #$1 $2-\n", "n3=/p /part #\n", "n4=/n /names #$1\n", "n5=/w /whois $1\n",
             "n6=/k /kick # $1 $2-\n", "n7=/q /query $1\n", "n8=/back /away\n"]
    return items[n] if n < len(items) else "n%d=/a%d /say %d\n" % (n - 1, n, rng.randint(0, 99))


def popups_section(rng, n):
    if n == 0:
        return "[mpopup]\nn0=Server\nn1=.Lusers:/lusers\nn2=.Motd:/motd\nn3=.Time:/time\n"
    if n == 1:
        return "[lpopup]\nn0=Info:/uwho $1\nn1=Whois:/whois $1\nn2=Query:/query $1\nn3=-\n"
    return "n%d=%s:/%s $1\n" % (n + 2, rng.choice(["Control", "CTCP", "DCC", "Slap", "Op", "Voice"]),
                                 rng.choice(["ctcp $1 ping", "dcc send $1", "mode # +o $1",
                                             "me slaps $1 around", "mode # +v $1", "ignore $1"]))


def urls_section(rng, n):
    if n == 0:
        return "[urls]\n"
    site = rng.choice(["www.example.org", "ftp.example.net", "help.example.com", "news.example.org"])
    return "n%d=http://%s/%s/%d.html\n" % (n - 1, site, rng.choice(["irc", "faq", "chat", "tovi"]),
                                           rng.randint(1, 999))


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_corpus.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "tovi32.exe": exactly(pe_image("comctl32.dll") + pe_image("riched20.dll"), 1099264),
        "tovilink32.exe": exactly(pe_image("taskmgr.exe"), 77824),
        "tovi.hlp": help_file(165586, 0.70, 1),
        "ircintro.hlp": help_file(68637, 0.20, 2),
        "readme.txt": exactly(read(os.path.join(LICENSES, "Apache-2.0")), 4036),
        "versions.txt": exactly(gzip.decompress(read(CHANGELOG)), 262891),
        "tovi.ini": ini(1257, 3, tovi_ini_section),
        "aliases.ini": ini(293, 4, aliases_section),
        "popups.ini": ini(2398, 5, popups_section),
        "servers.ini": ini(30027, 6, servers_section),
        "urls.ini": ini(799, 7, urls_section),
    }
    for name, size in SIZES:
        data = files[name]
        assert len(data) == size, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
