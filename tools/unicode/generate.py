#!/usr/bin/env python3
"""Writes the text engine's Unicode tables from the Unicode Character Database.

    python3 tools/unicode/generate.py [/usr/share/unicode] [velk/internal/text]

The source is Debian's unicode-data package (Unicode 15.0), which installs the
database under /usr/share/unicode. The output is two files, unicode_tables.h
and unicode_tables.cpp: every code point's properties packed into 32 bits,
stored as a two-stage table (a block index by the high bits, then blocks of
indexes into a list of distinct values). The Line_Break classes are resolved
as the line-breaking rules' first step does (AI, SG, XX as AL; SA as CM for
marks, else AL; CJ as NS), so the segmenter never sees them.
"""

import os
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "velk", "internal", "text")
N = 0x110000

# Line_Break classes after resolution, in the order of the generated enum.
LB = ["BK", "CR", "LF", "NL", "SP", "ZW", "ZWJ", "CM", "WJ", "GL", "AL", "B2", "BA", "BB", "CB",
      "CL", "CP", "EB", "EM", "EX", "H2", "H3", "HL", "HY", "ID", "IN", "IS", "JL", "JT", "JV",
      "NS", "NU", "OP", "PO", "PR", "QU", "RI", "SY"]
GCB = ["Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
       "SpacingMark", "L", "V", "T", "LV", "LVT"]
# Script groups: what paragraph direction and underline ink skipping ask.
RTL_SCRIPTS = {"Hebrew", "Arabic", "Syriac", "Thaana", "Nko", "Samaritan", "Mandaic", "Adlam"}
SCRIPT_GROUPS = ["Other", "RTL", "Han", "Hiragana", "Katakana", "Hangul"]


def records(name):
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            lo, _, hi = fields[0].partition("..")
            yield int(lo, 16), int(hi or lo, 16), fields[1:]


def general_categories():
    gc = ["Cn"] * N
    first = None
    with open(os.path.join(UCD, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    gc[c] = cat
                continue
            gc[cp] = cat
    return gc


def main():
    gc = general_categories()

    lb = ["XX"] * N
    for lo, hi, v in [(0x3400, 0x4DBF, "ID"), (0x4E00, 0x9FFF, "ID"), (0xF900, 0xFAFF, "ID"),
                      (0x20000, 0x2FFFD, "ID"), (0x30000, 0x3FFFD, "ID"), (0x1F000, 0x1FAFF, "ID"),
                      (0x1FC00, 0x1FFFD, "ID"), (0x20A0, 0x20CF, "PR")]:
        for c in range(lo, hi + 1):
            lb[c] = v
    for lo, hi, f in records("LineBreak.txt"):
        for c in range(lo, hi + 1):
            lb[c] = f[0]

    ea = [False] * N
    for lo, hi in [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD),
                   (0x30000, 0x3FFFD)]:
        for c in range(lo, hi + 1):
            ea[c] = True
    for lo, hi, f in records("EastAsianWidth.txt"):
        for c in range(lo, hi + 1):
            ea[c] = f[0] in ("F", "W", "H")

    gcb = ["Other"] * N
    for lo, hi, f in records("auxiliary/GraphemeBreakProperty.txt"):
        for c in range(lo, hi + 1):
            gcb[c] = f[0]

    pict = [False] * N
    for lo, hi, f in records("emoji/emoji-data.txt"):
        if f[0] == "Extended_Pictographic":
            for c in range(lo, hi + 1):
                pict[c] = True

    space = [False] * N
    for lo, hi, f in records("PropList.txt"):
        if f[0] == "White_Space":
            for c in range(lo, hi + 1):
                space[c] = True

    script = [0] * N
    for lo, hi, f in records("Scripts.txt"):
        s = f[0]
        g = 1 if s in RTL_SCRIPTS else SCRIPT_GROUPS.index(s) if s in SCRIPT_GROUPS[2:] else 0
        for c in range(lo, hi + 1):
            script[c] = g

    values = []
    index = {}
    per_cp = [0] * N
    for c in range(N):
        cls = lb[c]
        if cls in ("AI", "SG", "XX"):
            cls = "AL"
        elif cls == "SA":
            cls = "CM" if gc[c] in ("Mn", "Mc") else "AL"
        elif cls == "CJ":
            cls = "NS"
        v = (LB.index(cls) | GCB.index(gcb[c]) << 6 | pict[c] << 10 | ea[c] << 11 |
             (gc[c][0] == "L") << 12 | (gc[c] == "Nd") << 13 | space[c] << 14 | (gc[c] == "Cn") << 15 |
             (gc[c] in ("Mn", "Mc")) << 16 | script[c] << 17)
        if v not in index:
            index[v] = len(values)
            values.append(v)
        per_cp[c] = index[v]
    assert len(values) < 65536

    best = None
    for shift in range(5, 10):
        size = 1 << shift
        blocks, block_index, stage1 = [], {}, []
        for b in range(0, N, size):
            blk = tuple(per_cp[b:b + size])
            if blk not in block_index:
                block_index[blk] = len(blocks)
                blocks.append(blk)
            stage1.append(block_index[blk])
        item = 1 if len(values) <= 256 else 2
        cost = len(stage1) * 2 + len(blocks) * size * item
        if best is None or cost < best[0]:
            best = (cost, shift, stage1, blocks, item)
    cost, shift, stage1, blocks, item = best
    assert len(blocks) < 65536
    stage2_type = "uint8_t" if item == 1 else "uint16_t"

    def enum(name, items, prefix):
        body = "".join(f"  {prefix}{x.replace('_', '')},\n" for x in items)
        return f"enum {name} : uint8_t {{\n{body}}};\n"

    header = f"""// Generated by tools/unicode/generate.py from the Unicode 15.0 character
// database; do not edit.
#pragma once

#include <cstdint>

namespace velk::text::unicode {{

// Line_Break classes, resolved: AI, SG and XX read as AL, SA as CM (marks) or
// AL, CJ as NS.
{enum("LineClass", LB, "lb")}
// Grapheme_Cluster_Break values.
{enum("GraphemeClass", GCB, "gb")}
// Script groups.
{enum("ScriptGroup", SCRIPT_GROUPS, "script")}
// A code point's properties, packed.
inline constexpr uint32_t kLineMask = 0x3F;
inline constexpr int kGraphemeShift = 6;
inline constexpr uint32_t kGraphemeMask = 0xF;
inline constexpr uint32_t kExtendedPictographic = 1u << 10;
inline constexpr uint32_t kEastAsian = 1u << 11;  // East_Asian_Width F, W or H
inline constexpr uint32_t kLetter = 1u << 12;     // General_Category L
inline constexpr uint32_t kDigit = 1u << 13;      // General_Category Nd
inline constexpr uint32_t kWhiteSpace = 1u << 14;
inline constexpr uint32_t kUnassigned = 1u << 15;  // General_Category Cn
inline constexpr uint32_t kMark = 1u << 16;        // General_Category Mn or Mc
inline constexpr int kScriptShift = 17;

inline constexpr int kBlockShift = {shift};
extern const uint16_t kStage1[{len(stage1)}];
extern const {stage2_type} kStage2[{len(blocks) << shift}];
extern const uint32_t kValues[{len(values)}];

// The properties of `r`; code points beyond U+10FFFF read as unassigned.
inline uint32_t Props(char32_t r) noexcept {{
  if (r > 0x10FFFF) r = 0x10FFFF;
  return kValues[kStage2[(uint32_t{{kStage1[r >> kBlockShift]}} << kBlockShift) | (r & ((1u << kBlockShift) - 1))]];
}}
inline LineClass Line(uint32_t p) noexcept {{ return static_cast<LineClass>(p & kLineMask); }}
inline GraphemeClass Grapheme(uint32_t p) noexcept {{
  return static_cast<GraphemeClass>((p >> kGraphemeShift) & kGraphemeMask);
}}
inline ScriptGroup Script(uint32_t p) noexcept {{ return static_cast<ScriptGroup>(p >> kScriptShift); }}

}}  // namespace velk::text::unicode
"""

    def rows(nums, per_line):
        out = []
        for i in range(0, len(nums), per_line):
            out.append("    " + ", ".join(str(x) for x in nums[i:i + per_line]) + ",")
        return "\n".join(out)

    flat = [x for blk in blocks for x in blk]
    source = f"""// Generated by tools/unicode/generate.py from the Unicode 15.0 character
// database; do not edit.
#include "velk/internal/text/unicode_tables.h"

namespace velk::text::unicode {{

const uint16_t kStage1[{len(stage1)}] = {{
{rows(stage1, 24)}
}};

const {stage2_type} kStage2[{len(flat)}] = {{
{rows(flat, 24)}
}};

const uint32_t kValues[{len(values)}] = {{
{rows(values, 12)}
}};

}}  // namespace velk::text::unicode
"""
    with open(os.path.join(OUT, "unicode_tables.h"), "w", encoding="utf-8") as f:
        f.write(header)
    with open(os.path.join(OUT, "unicode_tables.cpp"), "w", encoding="utf-8") as f:
        f.write(source)
    print(f"{len(values)} values, blocks of {1 << shift}: {len(blocks)} blocks, {cost} bytes", file=sys.stderr)


main()
