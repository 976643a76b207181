#!/usr/bin/python3
"""What a ctest run did, from the JUnit file it wrote (ctest --output-junit FILE):

    tools/lib/ctest_summary.py FILE

prints "PASSED/TOTAL" on the first line, then a line for each skipped test, with the reason it
printed: a whole ctest test that was skipped, or a test case that GoogleTest skipped inside a test
program (under Wine a program is one ctest test).
"""

import re
import sys
import xml.etree.ElementTree as ET

# GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] Suite.Name (N ms)".
GTEST_SKIP = re.compile(r": Skipped\n(.*?)\n?\[  SKIPPED \] (\S+) \(", re.S)


def reason_of(out, fallback):
    for line in out.splitlines():
        if line.startswith("Skipped: "):  # the test scripts' form
            return line[len("Skipped: "):]
    found = GTEST_SKIP.search(out)
    return found.group(1).strip() if found else fallback


def main():
    root = ET.parse(sys.argv[1]).getroot()
    total = passed = 0
    skipped = []
    for case in root.iter("testcase"):
        total += 1
        out = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "run":
            passed += 1
            for reason, name in GTEST_SKIP.findall(out):
                skipped.append((name, reason.strip()))
        elif status in ("notrun", "disabled"):
            mark = case.find("skipped")
            fallback = mark.get("message", "") if mark is not None else status
            skipped.append((case.get("name"), reason_of(out, fallback)))
    print("%d/%d" % (passed, total))
    for name, reason in skipped:
        print("skipped %s: %s" % (name, reason or "no reason given"))


if __name__ == "__main__":
    main()
