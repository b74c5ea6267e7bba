#!/usr/bin/env python3
"""The builder's rooms use each other one way: every include of a room's
header from another room must be one the table allows, and every builder
header is included by its room's name. Exits 1 naming each include that
breaks the rule.

  rooms_one_way.py TOOLS_DIR
"""
import os
import re
import sys

# Which rooms each room may include from (besides itself and text_format.h).
MAY_USE = {
    "cli": {"encoder", "payload", "pe", "files"},
    "payload": {"encoder"},
    "pe": {"files"},
    "encoder": set(),
    "files": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    tools = sys.argv[1]
    headers = {}
    for room in MAY_USE:
        for name in os.listdir(os.path.join(tools, room)):
            if name.endswith(".h"):
                headers[name] = room
    found = [d for d in os.listdir(tools) if os.path.isdir(os.path.join(tools, d))]
    problems = ["%s/: a room the table does not know" % d for d in sorted(set(found) - set(MAY_USE))]
    for room in sorted(MAY_USE):
        for name in sorted(os.listdir(os.path.join(tools, room))):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(tools, room, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                where = "%s/%s includes \"%s\"" % (room, name, included)
                parts = included.split("/")
                if len(parts) == 1 and parts[0] in headers:
                    problems.append(where + ": name its room (\"%s/%s\")" % (headers[parts[0]], parts[0]))
                elif len(parts) == 2 and parts[0] in MAY_USE and parts[0] != room \
                        and parts[0] not in MAY_USE[room]:
                    problems.append(where + ": %s may not use %s" % (room, parts[0]))
    for p in problems:
        print(p)
    print("%d includes break the rooms' rule" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
