#!/usr/bin/env python3
"""No interface of the platform (a class of src/platform/ with pure virtual calls) has more
than a dozen calls: an interface is what one kind of caller needs. Each is listed with its
count, and the test fails for one that passes the limit.

    interface_sizes_test.py SOURCE_DIR
"""

import os
import re
import sys

LIMIT = 12
CLASS = re.compile(r"^class (\w+)\b[^;{]*\{(.*?)^\};", re.M | re.S)
PURE = re.compile(r"\bvirtual\b[^;]*\)\s*(const\s*)?=\s*0\s*;", re.S)


def main():
    platform = os.path.join(sys.argv[1], "src", "platform")
    over = 0
    for name in sorted(os.listdir(platform)):
        if not name.endswith(".h"):
            continue
        with open(os.path.join(platform, name), encoding="utf-8") as file:
            text = file.read()
        for found in CLASS.finditer(text):
            calls = len(PURE.findall(found.group(2)))
            if calls == 0:
                continue
            print(f"{found.group(1)} ({name}): {calls} calls")
            if calls > LIMIT:
                print(f"  more than {LIMIT}: split it along its callers")
                over += 1
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
