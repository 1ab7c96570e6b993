#!/usr/bin/env python3
"""Writes base/unicode_tables.cpp: the Unicode tables behind base::IsSpace,
base::ToLowerRune, base::EqualFold and base::Quote, from the Unicode Character
Database that Debian's unicode-data package installs (/usr/share/unicode),
with Go's definitions, so that those functions answer as a Go build of the
same Unicode version does:

- white space: the White_Space property (PropList.txt);
- printable (strconv.IsPrint, unicode.IsPrint): general categories L, M, N, P
  and S, and U+0020;
- case ranges (unicode.CaseRanges): the simple upper- and lower-case mappings
  of UnicodeData.txt, runs alternating upper and lower case folded into one
  range;
- case orbits (unicode.SimpleFold): the classes of runes equal under the
  simple and common foldings of CaseFolding.txt; listed are the runes whose
  next rune in their class is not their other case.

It also writes base/testdata/unicode_since_13.txt, the code points assigned
after Unicode 13.0 (Go 1.19's tables, which wrote the Go reference vectors of
base/testdata): the tests check those against the database instead.

Run from the repository root:

    python3 tools/unicode/generate.py [/usr/share/unicode] > base/unicode_tables.cpp
"""

import os
import re
import sys

MAX_RUNE = 0x10FFFF


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


def load(ucd):
    version = None
    with open(os.path.join(ucd, "ReadMe.txt"), encoding="utf-8") as f:
        m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
        if m:
            version = m.group(1)
    if version is None:
        m = None
        with open(os.path.join(ucd, "PropList.txt"), encoding="utf-8") as f:
            m = re.search(r"PropList-(\d+\.\d+\.\d+)\.txt", f.readline())
        version = m.group(1) if m else "unknown"

    category = {}
    upper = {}
    lower = {}
    first = None
    for fields in read_lines(os.path.join(ucd, "UnicodeData.txt")):
        c = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        if name.endswith(", First>"):
            first = c
            continue
        if name.endswith(", Last>"):
            for r in range(first, c + 1):
                category[r] = cat
            continue
        category[c] = cat
        if fields[12]:
            upper[c] = int(fields[12], 16)
        if fields[13]:
            lower[c] = int(fields[13], 16)

    white = set()
    for fields in read_lines(os.path.join(ucd, "PropList.txt")):
        if fields[1] == "White_Space":
            lo, hi = code_range(fields[0])
            white.update(range(lo, hi + 1))

    fold = {}
    for fields in read_lines(os.path.join(ucd, "CaseFolding.txt")):
        if fields[1] in ("C", "S"):
            fold[int(fields[0], 16)] = int(fields[2], 16)
    return version, category, upper, lower, white, fold


def runs(pred):
    out = []
    for r in range(MAX_RUNE + 1):
        if not pred(r):
            continue
        if out and out[-1][1] == r - 1:
            out[-1][1] = r
        else:
            out.append([r, r])
    return out


def case_ranges(upper, lower):
    deltas = {}
    for c in sorted(set(upper) | set(lower)):
        d = (upper.get(c, c) - c, lower.get(c, c) - c)
        if d != (0, 0):
            deltas[c] = d
    out = []  # [lo, hi, up, low, alternating]
    for c in sorted(deltas):
        d = deltas[c]
        if out and out[-1][1] == c - 1:
            last = out[-1]
            if last[4]:
                want = (0, 1) if (c - last[0]) % 2 == 0 else (-1, 0)
                if d == want:
                    last[1] = c
                    continue
            elif (last[2], last[3]) == d and not (d == (0, 1) and deltas.get(c + 1) == (-1, 0)):
                last[1] = c
                continue
        if d == (0, 1) and deltas.get(c + 1) == (-1, 0):
            out.append([c, c, 0, 0, True])
        else:
            out.append([c, c, d[0], d[1], False])
    return out


def write_ranges(out, name, rs):
    out.append(f"const RuneRange {name}[] = {{\n")
    for i, (lo, hi) in enumerate(rs):
        if i % 4 == 0:
            out.append("   ")
        out.append(f" {{0x{lo:04X}, 0x{hi:04X}}},")
        if i % 4 == 3 or i == len(rs) - 1:
            out.append("\n")
    out.append("};\n")
    out.append(f"const std::span<const RuneRange> {name}Table({name});\n\n")


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    version, category, upper, lower, white, fold = load(ucd)

    def printable(r):
        return r == 0x20 or category.get(r, "Cn")[0] in "LMNPS"

    classes = {}
    for r, f in fold.items():
        classes.setdefault(f, {f}).add(r)

    def simple_fold(r):
        members = classes.get(fold.get(r, r))
        if not members:
            return r
        bigger = [m for m in members if m > r]
        return min(bigger) if bigger else min(members)

    def to_lower(r):
        return lower.get(r, r)

    def to_upper(r):
        return upper.get(r, r)

    out = [
        f"// Code generated by tools/unicode/generate.py from the Unicode Character Database {version}\n"
        "// (Debian's unicode-data), with Go's definitions; DO NOT EDIT.\n"
        "// Regenerate: python3 tools/unicode/generate.py > base/unicode_tables.cpp\n\n"
        '#include "base/unicode_tables.h"\n\n'
        "namespace base::internal {\nnamespace {\n\n"
    ]
    write_ranges(out, "kWhiteSpace", runs(lambda r: r in white))
    write_ranges(out, "kPrint", runs(printable))

    out.append("const CaseRange kCase[] = {\n")
    for lo, hi, up, low, alternating in case_ranges(upper, lower):
        if alternating:
            out.append(f"    {{0x{lo:04X}, 0x{hi:04X}, 0, 0, true}},\n")
        else:
            out.append(f"    {{0x{lo:04X}, 0x{hi:04X}, {up}, {low}, false}},\n")
    out.append("};\nconst std::span<const CaseRange> kCaseTable(kCase);\n\n")

    out.append("const FoldPair kOrbit[] = {\n")
    for r in range(MAX_RUNE + 1):
        plain = to_lower(r)
        if plain == r:
            plain = to_upper(r)
        f = simple_fold(r)
        if f != plain:
            out.append(f"    {{0x{r:04X}, 0x{f:04X}}},\n")
    out.append("};\nconst std::span<const FoldPair> kOrbitTable(kOrbit);\n\n")

    out.append(
        "}  // namespace\n\n"
        "std::span<const RuneRange> WhiteSpaceRanges() noexcept { return kWhiteSpaceTable; }\n"
        "std::span<const RuneRange> PrintRanges() noexcept { return kPrintTable; }\n"
        "std::span<const CaseRange> CaseRanges() noexcept { return kCaseTable; }\n"
        "std::span<const FoldPair> CaseOrbit() noexcept { return kOrbitTable; }\n\n"
        "}  // namespace base::internal\n"
    )
    sys.stdout.write("".join(out))

    since = []
    for fields in read_lines(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = (int(x) for x in fields[1].split("."))
        if (major, minor) > (13, 0):
            since.append(code_range(fields[0]))
    since.sort()
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../base/testdata/unicode_since_13.txt"), "w", encoding="utf-8") as f:
        f.write(f"# Code points assigned after Unicode 13.0, up to {version} (DerivedAge.txt): first, last.\n")
        for lo, hi in since:
            f.write(f"{lo:04X} {hi:04X}\n")


if __name__ == "__main__":
    main()
