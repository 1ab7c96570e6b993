#!/usr/bin/env python3
"""Token totals of the sample team, computed independently of the C++ code.

Writes app/model/testdata/preview_totals.txt, which app_model's tests compare
with model::PreviewTeam at the same instant:

    python3 tools/previewusage/totals.py > app/model/testdata/preview_totals.txt

Each line: a Member ID (or "today"), then input, output, cache_read,
cache_write and the number of records.
"""
from datetime import datetime, timedelta, timezone

# The instant the tests build the sample at: 2026-10-22 01:30 at +08:00, so
# that part of the generated records fall before local midnight.
NOW = datetime(2026, 10, 22, 1, 30, tzinfo=timezone(timedelta(hours=8)))
MEMBERS = [("orchestrator", "claude"), ("researcher", "claude"), ("writer", "claude"),
           ("coder", "codex"), ("tester", "claude")]


def records(i, agent):
    for j in range(70):
        if (i + j) % (i + 2) == 0:
            continue
        k = (101 * i + 37 * j) % 97
        at = NOW + timedelta(minutes=3 * j + i - 212)
        if agent == "codex":
            yield at, (2000 + 90 * k, 120 + 9 * k, 15000 + 480 * k, 0)
        else:
            yield at, (2 + k % 7, 90 + 11 * k, 20000 + 720 * k, 400 + 60 * k)


def main():
    midnight = NOW.replace(hour=0, minute=0, second=0, microsecond=0)
    today = [0, 0, 0, 0, 0]
    for i, (member, agent) in enumerate(MEMBERS):
        total = [0, 0, 0, 0, 0]
        for at, counts in records(i, agent):
            for n in range(4):
                total[n] += counts[n]
                if at >= midnight:
                    today[n] += counts[n]
            total[4] += 1
            if at >= midnight:
                today[4] += 1
        print(member, *total)
    print("today", *today)


if __name__ == "__main__":
    main()
