#!/usr/bin/env python3
"""Writes the two sample help files, tovi.hlp and ircintro.hlp.

They are stand-ins in a small format of this project: a header, a table of
topic offsets and sizes, then the topics as text with a one-byte style code
in front of each line. Nothing reads them; they give the sample payload two
binary files of the kind the real package carries.

Usage: make_help.py OUTPUT_DIR
"""
import struct
import sys
import zlib
from pathlib import Path

MAGIC = b"TvHelp\x1a\x00"
HEADING, BODY, EXAMPLE = 1, 2, 3

TOVI_TOPICS = [
    ("Contents", [
        (HEADING, "Tovi 5.5 Help"),
        (BODY, "Connecting to a server"),
        (BODY, "Joining and leaving channels"),
        (BODY, "Private messages and queries"),
        (BODY, "Aliases and popup menus"),
        (BODY, "Colours in messages"),
        (BODY, "File transfers"),
    ]),
    ("Connecting to a server", [
        (HEADING, "Connecting to a server"),
        (BODY, "Open the connect dialog, pick a server from the list and press Connect."),
        (BODY, "Tovi tries the next server of the same network when a connection fails."),
        (EXAMPLE, "/server irc.example.net 6667"),
    ]),
    ("Joining and leaving channels", [
        (HEADING, "Joining and leaving channels"),
        (BODY, "Type /join followed by the channel's name. A channel name starts with #."),
        (EXAMPLE, "/join #tovi"),
        (EXAMPLE, "/part #tovi"),
    ]),
    ("Private messages and queries", [
        (HEADING, "Private messages and queries"),
        (BODY, "A query opens a window for a conversation with one person."),
        (EXAMPLE, "/query somebody"),
        (EXAMPLE, "/msg somebody Hello!"),
    ]),
    ("Aliases and popup menus", [
        (HEADING, "Aliases and popup menus"),
        (BODY, "Aliases live in aliases.ini, menus in popups.ini. Both are plain text."),
        (BODY, "$1 stands for the first word after the alias, $chan for the channel."),
        (EXAMPLE, "j = /join #$1"),
    ]),
    ("Colours in messages", [
        (HEADING, "Colours in messages"),
        (BODY, "Pick a colour from the toolbar's colour button before you type."),
        (BODY, "Colours can be switched off in the display settings."),
    ]),
    ("File transfers", [
        (HEADING, "File transfers"),
        (BODY, "Send a file with /dcc send, followed by the nickname and the file."),
        (BODY, "An interrupted transfer resumes where it stopped when both sides agree."),
        (EXAMPLE, "/dcc send somebody c:\\tovi\\readme.txt"),
    ]),
]

INTRO_TOPICS = [
    ("What is chat?", [
        (HEADING, "What is chat?"),
        (BODY, "Chat networks are groups of servers that pass messages between people."),
        (BODY, "People meet in channels, each about a subject, or talk one to one."),
    ]),
    ("Nicknames", [
        (HEADING, "Nicknames"),
        (BODY, "Everybody on a network has a nickname. Pick one that is not taken."),
        (EXAMPLE, "/nick new_name"),
    ]),
    ("Good manners", [
        (HEADING, "Good manners"),
        (BODY, "Read a channel for a while before you write. Do not repeat yourself."),
        (BODY, "Each channel has its own rules; its topic often says where to find them."),
    ]),
]


def topic_bytes(lines):
    return b"".join(bytes((style,)) + text.encode("ascii") + b"\r\n" for style, text in lines)


def help_file(title, topics):
    bodies = [topic_bytes(lines) for _, lines in topics]
    names = b"".join(name.encode("ascii") + b"\x00" for name, _ in topics)
    header_size = len(MAGIC) + 4 + 64 + 4
    table_size = 12 * len(topics)
    offset = header_size + table_size + len(names)
    table = b""
    for body in bodies:
        table += struct.pack("<III", offset, len(body), zlib.crc32(body))
        offset += len(body)
    header = MAGIC + struct.pack("<I", len(topics)) + title.encode("ascii").ljust(64, b"\x00")
    header += struct.pack("<I", header_size + table_size)
    return header + table + names + b"".join(bodies)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    (out / "tovi.hlp").write_bytes(help_file("Tovi 5.5 Help", TOVI_TOPICS))
    (out / "ircintro.hlp").write_bytes(help_file("Introduction to Chat", INTRO_TOPICS))


if __name__ == "__main__":
    main()
