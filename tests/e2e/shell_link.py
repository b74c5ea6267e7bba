#!/usr/bin/env python3
"""Reads the fields of a shell link (.lnk) file, for checks from the host.

    shell_link.py FILE

prints one "name<TAB>value" line for each field the link has:
  target       the local base path of its link information
  idlist       the path spelled by its item list (drive, then each entry)
  description  the name string (the item's name as the shell shows it)
  relpath, workdir, arguments, icon
  iconindex    only when the link has an icon location
  show         the show command
Missing fields print nothing; a link may carry an empty icon location.  A file that is not a shell link exits with 2.
"""
import struct
import sys

HEADER_SIZE = 0x4C
HAS_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
VOLUME_AND_BASE_PATH = 0x01


class BadLink(Exception):
    pass


def c_string(data, offset):
    end = data.find(b"\0", offset)
    if end < 0:
        raise BadLink("unterminated string at %d" % offset)
    return data[offset:end].decode("latin-1")


def id_list_path(data):
    """Drive item ("C:\\"), then file and folder entries; others are skipped."""
    parts = []
    pos = 0
    while pos + 2 <= len(data):
        (size,) = struct.unpack_from("<H", data, pos)
        if size == 0:
            break
        item = data[pos + 2:pos + size]
        pos += size
        if not item:
            continue
        kind = item[0] & 0x70
        if kind == 0x20:  # a drive: its root path follows the type byte
            parts.append(c_string(item, 1))
        elif kind == 0x30:  # a file or folder: the name after size, date, attributes
            name = c_string(item, 12)
            parts.append(name if not parts or parts[-1].endswith("\\") else "\\" + name)
    return "".join(parts)


def link_info_path(data):
    if len(data) < 0x1C:
        raise BadLink("short link information")
    flags, = struct.unpack_from("<I", data, 8)
    if not flags & VOLUME_AND_BASE_PATH:
        return None
    base, = struct.unpack_from("<I", data, 0x10)
    suffix, = struct.unpack_from("<I", data, 0x18)
    return c_string(data, base) + c_string(data, suffix)


def read_link(blob):
    if len(blob) < HEADER_SIZE or struct.unpack_from("<I", blob, 0)[0] != HEADER_SIZE:
        raise BadLink("no shell link header")
    flags, = struct.unpack_from("<I", blob, 0x14)
    icon_index, show = struct.unpack_from("<iI", blob, 0x38)
    fields = {"show": str(show)}
    pos = HEADER_SIZE
    if flags & HAS_ID_LIST:
        (size,) = struct.unpack_from("<H", blob, pos)
        fields["idlist"] = id_list_path(blob[pos + 2:pos + 2 + size])
        pos += 2 + size
    if flags & HAS_LINK_INFO:
        (size,) = struct.unpack_from("<I", blob, pos)
        target = link_info_path(blob[pos:pos + size])
        if target is not None:
            fields["target"] = target
        pos += size
    wide = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relpath"),
                       (HAS_WORKING_DIR, "workdir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        if pos + 2 > len(blob):
            raise BadLink("string data cut short")
        (count,) = struct.unpack_from("<H", blob, pos)
        pos += 2
        length = count * 2 if wide else count
        raw = blob[pos:pos + length]
        if len(raw) != length:
            raise BadLink("string data cut short")
        # Wine counts the terminating zero too.
        fields[name] = raw.decode("utf-16-le" if wide else "latin-1").rstrip("\0")
        pos += length
    if flags & HAS_ICON_LOCATION:
        fields["iconindex"] = str(icon_index)
    return fields


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            fields = read_link(f.read())
    except (OSError, BadLink, struct.error) as e:
        print("shell_link.py: %s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    for name in ("target", "idlist", "description", "relpath", "workdir", "arguments", "icon",
                 "iconindex", "show"):
        if name in fields:
            print("%s\t%s" % (name, fields[name]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
