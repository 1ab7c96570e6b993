#!/usr/bin/env python3
"""Writes velk/ui/testdata/grid/*.json: per case a grid description and the
boxes headless Chromium's CSS Grid gives it. Run from anywhere:

    python3 tools/gridfixtures/gen.py [--chromium PATH]

See README.md for the trees, the exclusions and why each exists."""

import argparse
import html
import json
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', '..', 'velk', 'ui', 'testdata', 'grid')

# Every length goes to the browser multiplied by SCALE and comes back divided
# by it: Chromium lays out in 1/64 px units, which would round thirds and
# sevenths by up to 0.016 px; scaled, the rounding is far below 0.01 pt.
SCALE = 256

AUTO, FIXED, FRACTION = 0, 1, 2
UNSET = 8
CONTENT = {0: 'start', 1: 'center', 2: 'end', 4: 'space-between', 5: 'space-around', 6: 'space-evenly',
           UNSET: 'normal'}
ITEMS = {0: 'start', 1: 'center', 2: 'end', 3: 'stretch', UNSET: 'normal'}


# ---- The grammar -----------------------------------------------------------------

def track(r):
    k = r.random()
    if k < 0.4:
        return [AUTO, 0]
    if k < 0.7:
        return [FIXED, r.randint(10, 120)]
    return [FRACTION, r.randint(1, 3)]  # (b) weights of at least 1


def sides(r, lo, hi, p):
    return [r.randint(lo, hi) for _ in range(4)] if r.random() < p else [0, 0, 0, 0]


def item(r, ncols, nrows):
    it = {}
    if r.random() < 0.5:
        it['w'] = r.randint(5, 80)
    if r.random() < 0.5:
        it['h'] = r.randint(5, 60)
    if r.random() < 0.3:
        it['margin'] = [None if r.random() < 0.15 else r.randint(0, 8) for _ in range(4)]
    if r.random() < 0.4:
        it['col'] = r.randint(1, ncols + 1)  # (a) lines of at least 1
    if r.random() < 0.3:
        it['row'] = r.randint(1, nrows + 1)
    for key, n in (('colSpan', ncols), ('rowSpan', nrows)):
        k = r.random()
        if k < 0.2:
            it[key] = r.randint(2, 3)
        elif k < 0.25 and n > 0:
            it[key] = -1  # up to the last explicit track
    if r.random() < 0.3:
        it['jself'] = r.choice([0, 1, 2, 3])
    if r.random() < 0.3:
        it['aself'] = r.choice([0, 1, 2, 3])
    return it


def grammar(seed):
    r = random.Random(seed)
    g = {
        'w': r.randint(150, 500),
        'cols': [track(r) for _ in range(r.randint(0, 4))],
        'rows': [track(r) for _ in range(r.randint(0, 3))],
        'pad': sides(r, 0, 10, 0.3),
        'border': sides(r, 0, 6, 0.2),
        'gap': [r.randint(0, 12), r.randint(0, 12)] if r.random() < 0.5 else [0, 0],
        'justify': r.choice([0, 1, 2, 4, 5, 6]) if r.random() < 0.4 else UNSET,
        'content': r.choice([0, 1, 2, 4, 5, 6]) if r.random() < 0.4 else UNSET,
        'jitems': r.choice([0, 1, 2, 3]) if r.random() < 0.4 else UNSET,
        'aitems': r.choice([0, 1, 2, 3]) if r.random() < 0.4 else UNSET,
        'rtl': r.random() < 0.2,
    }
    if r.random() < 0.5:
        g['h'] = r.randint(100, 400)
    g['items'] = [item(r, len(g['cols']), len(g['rows'])) for _ in range(r.randint(0, 8))]
    fix(g)
    return g


# ---- Placement, as the grid places, to keep the trees inside the subset -----------

def span_of(stored, start, explicit):
    if not stored:
        return 1
    if stored < 0:
        return max(1, explicit - max(start, 0))
    return stored


def place(g):
    """The cells of every item: (col, row, colSpan, rowSpan), 0-based, the column
    count, and per item whether a row-only item found free cells."""
    ec, er = len(g['cols']), len(g['rows'])
    items = []
    cols = max(ec, 1)
    for it in g['items']:
        col, row = it.get('col', 0) - 1, it.get('row', 0) - 1
        cs, rs = span_of(it.get('colSpan', 0), col, ec), span_of(it.get('rowSpan', 0), row, er)
        cols = max(cols, max(col, 0) + cs)
        items.append([col, row, cs, rs])
    occ = set()

    def free(r, c, rs, cs):
        return all((rr, cc) not in occ for rr in range(r, r + rs) for cc in range(c, c + cs))

    def put(p, r, c):
        p[0], p[1] = c, r
        for rr in range(r, r + p[3]):
            for cc in range(c, c + p[2]):
                occ.add((rr, cc))

    fitted = [True] * len(items)
    for p in items:
        if p[0] >= 0 and p[1] >= 0:
            put(p, p[1], p[0])
    for i, p in enumerate(items):
        if p[1] < 0 or p[0] >= 0:
            continue
        last, c = cols - p[2], 0
        while c < last and not free(p[1], c, p[3], p[2]):
            c += 1
        fitted[i] = free(p[1], c, p[3], p[2])
        put(p, p[1], c)
    r = c = 0
    for p in items:
        if p[1] >= 0:
            continue
        if p[0] >= 0:
            if c > p[0]:
                r += 1
            while not free(r, p[0], p[3], p[2]):
                r += 1
            put(p, r, p[0])
            c = p[0] + p[2]
            continue
        while True:
            if c + p[2] > cols:
                r, c = r + 1, 0
            elif not free(r, c, p[3], p[2]):
                c += 1
            else:
                put(p, r, c)
                c += p[2]
                break
    return items, cols, fitted


def kind(tracks, i):
    return tracks[i][0] if i < len(tracks) else AUTO


def fix(g):
    """Brings a tree inside the subset: (c) an item spanning several tracks
    spans no auto track; (d) an item with a row but no column finds free
    cells and is its row's only such item. Repeats until placement is stable."""
    while True:
        items, _, fitted = place(g)
        changed = False
        seen_rows = set()
        for it, (c, r, cs, rs), ok in zip(g['items'], items, fitted):
            if cs > 1 and any(kind(g['cols'], k) == AUTO for k in range(c, c + cs)):
                it.pop('colSpan', None)
                changed = True
            if rs > 1 and any(kind(g['rows'], k) == AUTO for k in range(r, r + rs)):
                it.pop('rowSpan', None)
                changed = True
            if 'row' in it and 'col' not in it:
                rows = set(range(r, r + rs))
                if not ok or rows & seen_rows:
                    it.pop('row')
                    changed = True
                seen_rows |= rows
        if not changed:
            return


# ---- The page ------------------------------------------------------------------------

def px(v):
    return f'{v * SCALE}px'


def four(v):
    return ' '.join('auto' if x is None else px(x) for x in v)


def tracks_css(tracks):
    out = []
    for k, v in tracks:
        if k == FIXED:
            out.append(px(v))
        elif k == FRACTION:
            out.append(f'minmax(0px, {v}fr)')  # (e) no content minimum
        else:
            out.append('auto')
    return ' '.join(out) if out else 'none'


def case_html(i, g, win_w, win_h):
    ec, er = len(g['cols']), len(g['rows'])
    gs = [
        'display:grid', 'box-sizing:border-box', 'flex:none', 'min-width:0', 'min-height:0',
        f'width:{px(g["w"])}', f'height:{px(g["h"])}' if 'h' in g else 'height:auto',
        f'padding:{four(g["pad"])}', f'border-style:solid', f'border-width:{four(g["border"])}',
        f'column-gap:{px(g["gap"][0])}', f'row-gap:{px(g["gap"][1])}',
        f'grid-template-columns:{tracks_css(g["cols"])}', f'grid-template-rows:{tracks_css(g["rows"])}',
        'grid-auto-columns:auto', 'grid-auto-rows:auto', 'grid-auto-flow:row',
        f'justify-content:{CONTENT[g["justify"]]}', f'align-content:{CONTENT[g["content"]]}',
        f'justify-items:{ITEMS[g["jitems"]]}', f'align-items:{ITEMS[g["aitems"]]}',
        f'direction:{"rtl" if g["rtl"] else "ltr"}',
    ]
    kids = []
    for it in g['items']:
        s = ['box-sizing:border-box', 'margin:' + four(it.get('margin', [0, 0, 0, 0]))]
        s.append(f'width:{px(it["w"])}' if 'w' in it else 'width:auto')
        s.append(f'height:{px(it["h"])}' if 'h' in it else 'height:auto')
        col, row = it.get('col', 0) - 1, it.get('row', 0) - 1
        cs = span_of(it.get('colSpan', 0), col, ec)
        rs = span_of(it.get('rowSpan', 0), row, er)
        s.append(f'grid-column:{col + 1 if col >= 0 else "auto"} / span {cs}')
        s.append(f'grid-row:{row + 1 if row >= 0 else "auto"} / span {rs}')
        s.append(f'justify-self:{ITEMS[it.get("jself", UNSET)]}'.replace('normal', 'auto'))
        s.append(f'align-self:{ITEMS[it.get("aself", UNSET)]}'.replace('normal', 'auto'))
        kids.append(f'<div style="{";".join(s)}"></div>')
    outer = (f'position:absolute;left:0;top:0;width:{px(win_w)};height:{px(win_h)};display:flex;'
             'flex-direction:column;align-items:flex-start;justify-content:flex-start')
    return (f'<div class="case" id="c{i}" style="{outer}"><div style="{";".join(gs)}">'
            + ''.join(kids) + '</div></div>')


SCRIPT = """
const out = [];
for (const c of document.querySelectorAll('.case')) {
  const o = c.getBoundingClientRect();
  const g = c.firstElementChild;
  const boxes = [g, ...g.children].map((e) => {
    const b = e.getBoundingClientRect();
    return [b.left - o.left, b.top - o.top, b.width, b.height];
  });
  const cs = getComputedStyle(g);
  const sum = (v) => v === 'none' ? 0 : v.split(' ').reduce((a, x) => a + parseFloat(x), 0);
  const n = (v) => v === 'none' ? 0 : v.split(' ').length;
  out.push({ boxes, cols: sum(cs.gridTemplateColumns), ncols: n(cs.gridTemplateColumns),
             rows: sum(cs.gridTemplateRows), nrows: n(cs.gridTemplateRows) });
}
document.getElementById('out').textContent = JSON.stringify(out);
"""


def run_chromium(chromium, pages):
    body = ''.join(pages)
    doc = (f'<!doctype html><html><head><meta charset="utf-8"><style>body{{margin:0}} div{{margin:0}}'
           f'</style></head><body>{body}<pre id="out"></pre><script>{SCRIPT}</script></body></html>')
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'grids.html')
        with open(path, 'w') as f:
            f.write(doc)
        res = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--dump-dom',
                              f'--user-data-dir={os.path.join(tmp, "profile")}', 'file://' + path],
                             capture_output=True, text=True, timeout=300)
    m = re.search(r'<pre id="out">(.*?)</pre>', res.stdout, re.S)
    if not m or not m.group(1):
        sys.exit(f'chromium gave no boxes:\n{res.stderr[-2000:]}')
    return json.loads(html.unescape(m.group(1)))


# ---- Exclusions found after layout ----------------------------------------------------

def overflowing_distribution(g, res):
    """(f) Content distribution of tracks larger than the grid: velk starts
    them at 0, the browser lets center and end start before it."""
    pad, border, gap = g['pad'], g['border'], g['gap']
    inner_w = g['w'] - pad[1] - pad[3] - border[1] - border[3]
    if g['justify'] != UNSET:
        total = res['cols'] / SCALE + gap[0] * max(res['ncols'] - 1, 0)
        if total > inner_w + 0.001:
            return True
    if g['content'] != UNSET and 'h' in g:
        inner_h = g['h'] - pad[0] - pad[2] - border[0] - border[2]
        total = res['rows'] / SCALE + gap[1] * max(res['nrows'] - 1, 0)
        if total > inner_h + 0.001:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--chromium', default='chromium')
    ap.add_argument('--count', type=int, default=400)
    args = ap.parse_args()
    win_w, win_h = 600, 600
    cases = []
    seed = 1
    dropped = 0
    while len(cases) < args.count:
        batch = [(s, grammar(s)) for s in range(seed, seed + 200)]
        seed += 200
        results = run_chromium(args.chromium, [case_html(i, g, win_w, win_h) for i, (_, g) in enumerate(batch)])
        for (s, g), res in zip(batch, results):
            if overflowing_distribution(g, res):
                dropped += 1
                continue
            boxes = [[round(v / SCALE, 4) for v in b] for b in res['boxes']]
            cases.append({'name': f'seed {s}', 'w': win_w, 'h': win_h, 'grid': g, 'boxes': boxes})
            if len(cases) == args.count:
                break
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, 'random.json'), 'w') as f:
        f.write('{"cases": [\n' + ',\n'.join(json.dumps(c, separators=(',', ':')) for c in cases) + '\n]}\n')
    print(f'{len(cases)} cases written, {dropped} dropped by (f)')


if __name__ == '__main__':
    main()
