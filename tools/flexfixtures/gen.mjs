// Writes velk/ui/testdata/flex/*.json: per case a tree description and the
// boxes Yoga gives it. Run from this folder: npm ci && node gen.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { grammar, rng } from './grammar.mjs';
import { layout, newConfig } from './tree.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '..', '..', 'velk', 'ui', 'testdata', 'flex');
const config = newConfig();

// (g) A line that overflows its container keeps justify from starting
// before 0 in velk; the case is dropped when such a line would be justified.
function overflowsJustified(d, boxes, at = { i: 0 }) {
  const me = at.i++;
  const s = d.s ?? {};
  const kids = (d.c ?? []).map((c) => {
    const i = at.i;
    const bad = overflowsJustified(c, boxes, at);
    return { c, i, bad };
  });
  if (kids.some((k) => k.bad)) return true;
  if (![1, 2, 4, 5, 6].includes(s.justify) || !d.c) return false;
  const row = !!s.row;
  const [,, w, h] = boxes[me];
  const pad = s.pad ?? [0, 0, 0, 0], border = s.border ?? [0, 0, 0, 0];
  const inner = row ? w - pad[1] - pad[3] - border[1] - border[3] : h - pad[0] - pad[2] - border[0] - border[2];
  const gap = s.gap ? (row ? s.gap[0] : s.gap[1]) : 0;
  let sum = 0, n = 0;
  for (const k of kids) {
    const cs = k.c.s ?? {};
    if (cs.abs) continue;
    const m = cs.margin ?? [0, 0, 0, 0];
    const mm = row ? (m[1] ?? 0) + (m[3] ?? 0) : (m[0] ?? 0) + (m[2] ?? 0);
    const size = (row ? boxes[k.i][2] : boxes[k.i][3]) + mm;
    if (s.wrap) {
      if (size > inner + 0.01) return true;
    } else {
      sum += size + (n++ ? gap : 0);
    }
  }
  return !s.wrap && sum > inner + 0.01;
}

// Seeds whose trees meet Yoga's first-pass freezing (w: 307, 508, 520, 543)
// or its measuring of a box offered no room (x: 76); README.md explains both.
const yogaOnly = new Set([76, 307, 508, 520, 543]);

function random(count, seed0, opts = {}) {
  const cases = [];
  for (let seed = seed0; cases.length < count; seed++) {
    if (yogaOnly.has(seed)) continue;
    const r = rng(seed);
    const { tree } = grammar(r, opts);
    const w = 150 + Math.floor(r() * 350), h = 120 + Math.floor(r() * 280);
    tree.s.w = [w, 1];
    tree.s.h = [h, 1];
    const boxes = layout(config, tree, w, h);
    if (overflowsJustified(tree, boxes)) continue;
    // Yoga 3.2.1 now and then answers sizes out of all proportion.
    if (boxes.some((b) => b.some((v) => !Number.isFinite(v) || Math.abs(v) > 1e5))) continue;
    cases.push({ name: `seed ${seed}`, w, h, tree, boxes });
  }
  return cases;
}

// Trees written by hand: the main paths of the flexible box.
const px = (v) => [v, 1], pc = (v) => [v, 2];
const leaf = (w, h, s = {}) => ({ s: { w: px(w), h: px(h), minW: px(0), minH: px(0), ...s } });
const hand = [
  ['row grow 1 and 2', { s: { row: true, align: 0 }, c: [leaf(0, 10, { basis: px(50), grow: 1 }), leaf(0, 10, { basis: px(50), grow: 2 })] }],
  ['row shrink by bases', { s: { row: true, align: 0, w: px(200) }, c: [leaf(0, 10, { basis: px(100) }), leaf(0, 10, { basis: px(200) })] }],
  ['column of percent heights', { s: { h: px(200) }, c: [leaf(10, 0, { h: pc(25) }), leaf(10, 0, { h: pc(50) })] }],
  ['wrap with gap and align content center', {
    s: { row: true, wrap: 1, gap: [4, 6], content: 1, align: 0, w: px(100), h: px(100) },
    c: [leaf(60, 10), leaf(40, 10), leaf(10, 20)],
  }],
  ['wrap reverse, right to left', {
    s: { row: true, wrap: 2, rtl: true, w: px(100), h: px(80), align: 2 },
    c: [leaf(60, 10, { rtl: true }), leaf(40, 15, { rtl: true }), leaf(30, 20, { rtl: true })],
  }],
  ['justify space between, around, evenly', {
    s: {},
    c: [4, 5, 6].map((j) => ({ s: { row: true, justify: j, h: px(20), minW: px(0), minH: px(0) }, c: [leaf(20, 10), leaf(30, 10), leaf(10, 10)] })),
  }],
  ['auto margins centre an item', { s: { row: true, h: px(50) }, c: [leaf(20, 10, { margin: [null, null, null, null] })] }],
  ['stretch with cross limits', {
    s: { row: true, align: 3, h: px(80) },
    c: [{ s: { w: px(20), maxH: px(50), minW: px(0), minH: px(0) } }, { s: { w: px(20), minH: px(0), minW: px(0) } }],
  }],
  ['absolute by insets and percent', {
    s: { pad: [5, 5, 5, 5], border: [2, 2, 2, 2], w: px(200), h: px(100) },
    c: [
      { s: { abs: true, inset: [px(10), px(10), null, px(10)], h: px(20), minW: px(0), minH: px(0) } },
      { s: { abs: true, inset: [null, pc(10), pc(10), null], w: px(30), h: px(30), minW: px(0), minH: px(0) } },
    ],
  }],
  ['align content over several lines', {
    s: {},
    c: [2, 3, 4, 5, 6].map((a) => ({
      s: { row: true, wrap: 1, content: a, align: 0, w: px(100), h: px(60), minW: px(0), minH: px(0), shrink: 0 },
      c: [leaf(60, 10), leaf(60, 10), leaf(60, 10)],
    })),
  }],
  ['nested rows and columns', {
    s: { row: true, gap: [8, 8], pad: [4, 4, 4, 4] },
    c: [
      { s: { grow: 1, basis: px(0), minW: px(0), minH: px(0), gap: [0, 4] }, c: [leaf(30, 10), leaf(50, 10), leaf(20, 10)] },
      { s: { grow: 2, basis: px(0), minW: px(0), minH: px(0), row: true, wrap: 1 }, c: [leaf(70, 10), leaf(70, 10), leaf(70, 10)] },
    ],
  }],
];

function handCases() {
  return hand.map(([name, tree]) => {
    const w = 320, h = 240;
    tree.s.w = tree.s.w ?? px(w);
    tree.s.h = tree.s.h ?? px(h);
    return { name, w, h, tree, boxes: layout(config, tree, w, h) };
  });
}

fs.mkdirSync(out, { recursive: true });
const write = (name, cases) => {
  fs.writeFileSync(path.join(out, name), JSON.stringify({ generator: 'yoga-layout 3.2.1', cases }) + '\n');
  console.log(`${name}: ${cases.length} cases`);
};
write('random.json', random(400, 1));
write('hand.json', handCases());
