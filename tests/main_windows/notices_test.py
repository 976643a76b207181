#!/usr/bin/env python3
"""Every component linked into the program has its section in the notices: the linker map
names each archive and object file taken from the system, dpkg names the package that holds
it, and a section heading must name that package."""

import ast
import os
import re
import subprocess
import sys


def notices(generated):
    with open(generated, encoding="ascii") as f:
        lits = re.findall(r'^    (".*")$', f.read(), re.M)
    return "".join(ast.literal_eval(l) for l in lits).encode("latin-1").decode("utf-8")


def linked(map_path):
    files = set()
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^(/usr/\S+?\.a)\(", line)
            if m:
                files.add(os.path.realpath(m.group(1)))
            m = re.match(r"^LOAD (/usr/\S+\.o)$", line.strip())
            if m:
                files.add(os.path.realpath(m.group(1)))
    return files


def package_of(path):
    out = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return out.stdout.split(":")[0].strip()


def main(map_path, generated):
    text = notices(generated)
    failures = []
    if "\r" in text or not text.endswith("\n"):
        failures.append("lines must end with a bare line feed")
    sections = text[:-1].split("\n\n")
    headings = [s.split("\n")[0] for s in sections]
    for s in sections:
        if s.count("\n") < 3:
            failures.append("section without licence text: " + s.split("\n")[0])
    files = linked(map_path)
    if not files:
        failures.append("the map names no system library")
    packages = {}
    for path in sorted(files):
        pkg = package_of(path)
        if pkg is None:
            failures.append("no package holds " + path)
        else:
            packages.setdefault(pkg, path)
    for pkg, path in sorted(packages.items()):
        if not any(re.search(r"\b" + re.escape(pkg) + r"\b", h) for h in headings):
            failures.append(f"{pkg} (for {path}) has no section")
    # Packages that hold more than one component: the component itself needs its section.
    for path in files:
        if re.search(r"/lib(win)?pthread\.a$", path) and not any("winpthreads" in h for h in headings):
            failures.append("winpthreads has no section")
    print("sections:", *headings, sep="\n  ")
    print("linked packages:", *sorted(packages), sep="\n  ")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
