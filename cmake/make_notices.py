#!/usr/bin/env python3
"""Writes the program's notices as a C++ source: one section per component that the Windows
program links, each a heading naming the component and the Debian package it comes from,
then the licence text from that package's copyright file. Sections are separated by a blank
line; no line of a section is empty, so the blank lines stay separators."""

import sys

DOC = "/usr/share/doc"


def paragraphs(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out, cur = [], []
    for line in text.split("\n"):
        if line.strip() == "":
            if cur:
                out.append(cur)
            cur = []
        else:
            cur.append(line.rstrip())
    if cur:
        out.append(cur)
    return out


def field(par, name):
    """The field's first line value and its continuation lines."""
    for i, line in enumerate(par):
        if line.startswith(name + ":"):
            value = [line[len(name) + 1:].strip()]
            for more in par[i + 1:]:
                if not more[:1].isspace():
                    break
                value.append(more.strip())
            return value
    return None


def dep5(package, wanted, unwanted=()):
    """The Files paragraphs of a machine-readable copyright file that cover `wanted` paths,
    followed by the stand-alone texts of the licences that they name without text."""
    pars = paragraphs(f"{DOC}/{package}/copyright")
    standalone = {}
    for p in pars:
        if field(p, "Files") is None and p[0].startswith("License:"):
            standalone[p[0][len("License:"):].strip()] = p
    chosen, named = [], []
    for p in pars:
        files = field(p, "Files")
        if files is None:
            continue
        globs = " ".join(files).split()
        if not any(g == "*" or any(g.startswith(w) for w in wanted) for g in globs):
            continue
        if any(g.startswith(u) for g in globs for u in unwanted):
            continue
        chosen.append(p)
        lic = field(p, "License")
        if lic and len(lic) == 1:  # the licence's text is elsewhere in the file
            for name in lic[0].replace(" and ", " or ").split(" or "):
                name = name.strip()
                if name in standalone and name not in named:
                    named.append(name)
    lines = [l for p in chosen for l in p]
    for name in named:
        lines += standalone[name]
    return lines


def between(package, first, last):
    """The lines of a free-form copyright file from the one starting with `first` up to and
    including the one starting with `last`, blank lines left out."""
    with open(f"{DOC}/{package}/copyright", encoding="utf-8") as f:
        text = f.read().split("\n")
    start = next(i for i, l in enumerate(text) if l.startswith(first))
    end = next(i for i in range(start, len(text)) if text[i].startswith(last))
    return [l.rstrip() for l in text[start:end + 1] if l.strip()]


def sections():
    gcc = "gcc-mingw-w64-x86-64-posix"
    runtime = between(gcc, "GCC is free software", " - Various config files")
    runtime += between(gcc, "GCC RUNTIME LIBRARY EXCEPTION", "requirements of the license of GCC.")
    return [
        ("GCC C++ runtime: libstdc++, libgcc (Debian packages g++-mingw-w64-x86-64-posix, "
         "gcc-mingw-w64-x86-64-posix)", runtime),
        ("mingw-w64 runtime (Debian package mingw-w64-x86-64-dev)",
         dep5("mingw-w64-x86-64-dev", ["mingw-w64-crt/"],
              ["mingw-w64-libraries/"])),
        ("winpthreads (Debian package mingw-w64-x86-64-dev)",
         dep5("mingw-w64-x86-64-dev", ["mingw-w64-libraries/winpthreads/"],
              ["mingw-w64-libraries/winpthreads/tests_pthread/"])),
        ("zlib (Debian package libz-mingw-w64-dev)",
         dep5("libz-mingw-w64-dev", ["*"], ["contrib/"])),
    ]


def literal(line):
    out = []
    for b in (line + "\n").encode("utf-8"):
        c = chr(b)
        if c == "\\" or c == '"':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def main(path):
    lines = []
    for heading, text in sections():
        if lines:
            lines.append("")
        lines.append(heading)
        lines += text
    with open(path, "w", encoding="ascii") as f:
        f.write("// Generated from the Debian copyright files of the linked components.\n")
        f.write('#include "main_windows/notices.hpp"\n\nnamespace envio::win {\n\n')
        f.write("const std::string_view kOpenSourceNotices =\n")
        f.write("\n".join("    " + literal(l) for l in lines))
        f.write(";\n\n}  // namespace envio::win\n")


if __name__ == "__main__":
    main(sys.argv[1])
