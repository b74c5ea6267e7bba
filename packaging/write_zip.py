#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on its members and one time.

write_zip.py OUT.zip SOURCE_DATE_EPOCH FILE=NAME...

Members keep the order given, carry the time in UTC, mode 0644 (0755 for an
.exe, which Windows ignores and unzip on Linux keeps) and no extra fields.
"""
import os
import sys
import time
import zipfile


def main():
    out, epoch = sys.argv[1], int(sys.argv[2])
    # A zip's DOS time cannot go below 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    temporary = out + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for pair in sys.argv[3:]:
            path, name = pair.rsplit("=", 1)
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as member:
                archive.writestr(info, member.read(), compresslevel=9)
    os.replace(temporary, out)


if __name__ == "__main__":
    main()
