#!/usr/bin/env python3
"""Writes the emulator's byte corpus: one file per feature and seeded mixes.

    python3 tools/vtref/gen.py [velk/plugins/terminal/internal/standin/testdata/corpus]

Every file is meant for an 80x24 terminal. The feature files exercise one area
each; mix_<seed>.vt strings random pieces from a fixed vocabulary with Python's
seeded generator, so the output is the same on every run. The oracle test
compares the stand-in's screen after each file with libvterm's.
"""

import os
import random
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "velk", "plugins", "terminal", "internal", "standin",
    "testdata", "corpus")
E = "\x1b"
CSI = E + "["

FEATURES = {
    "cursor": "".join(f"{CSI}{y};{x}H*" for y, x in [(1, 1), (5, 10), (24, 80), (12, 40)]) +
              f"{CSI}3Aup{CSI}2Bdown{CSI}5Cright{CSI}4Dleft{CSI}2Enext{CSI}Fprev{CSI}20Gcol{CSI}7dline",
    "sgr": "".join(f"{CSI}{p}mX{CSI}0m " for p in
                   ["1", "3", "4", "7", "9", "31", "42", "93", "104", "38;5;123", "48;5;200", "38;2;10;20;30",
                    "48;2;200;100;50", "1;4;31;47", "38:5:33", "22", "39;49"]) + "\r\nplain",
    "autowrap": "x" * 200 + "\r\n" + "y" * 80 + "z" + f"{CSI}?7l" + "w" * 100 + f"{CSI}?7h",
    "scroll": "".join(f"line {i}\r\n" for i in range(60)) + "end",
    "scroll_region": "".join(f"row {i}\r\n" for i in range(23)) + f"{CSI}5;15r{CSI}15;1H" +
                     "".join(f"in region {i}\r\n" for i in range(20)) + f"{CSI}r{CSI}24;1Hbottom",
    "insert_delete": "".join(f"{i:02d} abcdefghijklmnop\r\n" for i in range(20)) +
                     f"{CSI}3;5H{CSI}4@ins{CSI}5;1H{CSI}2L{CSI}10;1H{CSI}3M{CSI}12;3H{CSI}5P{CSI}14;2H{CSI}6X",
    "erase": "".join("#" * 80 for _ in range(24)) + f"{CSI}5;10H{CSI}K{CSI}6;10H{CSI}1K{CSI}7;10H{CSI}2K" +
             f"{CSI}15;40H{CSI}J{CSI}3;3H{CSI}1J",
    "tabs": "a\tb\tc\td\r\n" + f"{CSI}3g{CSI}5G{E}H{CSI}15G{E}H\rx\ty\tz\r\n" + f"{CSI}40G{CSI}2Zback",
    "alt_screen": "main screen text\r\nmore" + f"{CSI}?1049h" + "alt text\r\n" * 5 + f"{CSI}?1049l" + " after",
    "charsets": f"{E}(0lqqk\r\nx  x\r\nmqqj{E}(B normal {E})0\x0eqqq\x0f done",
    "utf8": "caf\u00e9 na\u00efve \u00fcber \u2603 \u2764 \u00e9\u0301 \u0915\u094d\u0937",
    "wide": "\u4e2d\u6587\u5b57\u7b26 mixed \u4e2d a\u4e2db" + f"{CSI}1;79H\u4e2d" + f"{CSI}3;1H" + "\u3042" * 45,
    "origin": f"{CSI}5;10r{CSI}?6h{CSI}HO1{CSI}3;3HO2{CSI}?6l{CSI}HO3",
    "save_restore": f"{CSI}5;5H{CSI}1msaved{E}7{CSI}20;20H{CSI}0mmoved{E}8 restored{CSI}s{CSI}1;1H{CSI}u!",
    "reverse_index": "".join(f"r{i}\r\n" for i in range(5)) + f"{CSI}H{E}M{E}Mtop",
    "rep": f"ab{CSI}5b\r\n-{CSI}78b",
    "decaln": f"{E}#8{CSI}5;5Hhole{CSI}10;10H{CSI}K",
    "margins": "".join(f"{i:02d} " + "abcdefghij" * 7 + "\r\n" for i in range(23)) +
               f"{CSI}?69h{CSI}10;40s{CSI}5;15r{CSI}15;20H" + "".join(f"in {i}\n" for i in range(4)) +
               f"{CSI}6;12H{CSI}3@ins{CSI}7;12H{CSI}4P{CSI}8;12H{CSI}2L{CSI}12;12H{CSI}M" +
               f"{CSI}2S{CSI}T{CSI}20;5H{CSI}3@{CSI}20;45H{CSI}2P{CSI}?6h{CSI}2;3HO{CSI}?6l" +
               f"{CSI}9;45H{CSI}L{CSI}10;20H\rcr",
    "margins_wrap": f"{CSI}?69h{CSI}5;15s{CSI}3;5H" + "0123456789" * 3 + f"{CSI}8;1H" + "edge " * 20 +
                    f"{CSI}?69l{CSI}20;1Hfull width again" + f"{CSI}s{CSI}21;1H{CSI}u saved",
    "controls": "bell\x07 back\x08\x08XY cr\rCR\r\nvt\x0bff\x0cend\x00\x7f",
}

VOCAB = [
    "hello", "world", "\r\n", "\n", "\r", "\t", "\x08", "x" * 30, "\u4e2d", "\u00e9", "\u2500\u2502",
    CSI + "1m", CSI + "0m", CSI + "31m", CSI + "44m", CSI + "7m", CSI + "4m", CSI + "38;5;200m",
    CSI + "48;2;1;2;3m", CSI + "K", CSI + "1K", CSI + "2J", CSI + "J", CSI + "H", CSI + "10;10H",
    CSI + "5A", CSI + "3B", CSI + "7C", CSI + "2D", CSI + "2L", CSI + "M", CSI + "3P", CSI + "4@",
    CSI + "2X", CSI + "S", CSI + "T", E + "M", E + "D", E + "E", E + "7", E + "8", CSI + "3;20r",
    CSI + "r", CSI + "4h", CSI + "4l", CSI + "20G", CSI + "12d", CSI + "?7l", CSI + "?7h",
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in FEATURES.items():
        with open(os.path.join(OUT, name + ".vt"), "wb") as f:
            f.write(text.encode("utf-8"))
    for seed in range(1, 9):
        rng = random.Random(seed)
        text = "".join(rng.choice(VOCAB) for _ in range(400)) + CSI + "r" + CSI + "0m" + CSI + "4l" + CSI + "?7h"
        with open(os.path.join(OUT, f"mix_{seed}.vt"), "wb") as f:
            f.write(text.encode("utf-8"))


main()
