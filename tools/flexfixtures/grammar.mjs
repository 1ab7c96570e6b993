// The seeded random grammar of flexible-box trees: boxes (rows, columns,
// wrapping, reversed, right to left) and fixed-size leaves, with grow,
// shrink, bases, limits, margins, gaps, padding, borders, relative offsets
// and absolute children. It stays inside what both engines intend alike;
// README.md lists each exclusion and its rule.

// A small fast generator (mulberry32) so that a seed always gives one tree.
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function grammar(r, opts = {}) {
  const maxDepth = opts.maxDepth ?? 4;
  const maxChildren = opts.maxChildren ?? 5;
  const leafChance = opts.leafChance ?? 0.45;
  const pick = (a) => a[Math.floor(r() * a.length)];
  const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
  const chance = (p) => r() < p;
  const sides = (hi) => [int(0, hi), int(0, hi), int(0, hi), int(0, hi)];
  let count = 0;

  // A container's own layout style.
  function container(s, rtl) {
    s.row = chance(0.5);
    if (chance(0.3)) {
      // (m) wrap-reversed containers are worked by hand: Yoga mirrors
      // their cross padding and margins.
      s.wrap = 1;
      s[s.row ? 'w' : 'h'] = [int(40, 240), 1];
      // (s) a wrapping column's width counts its widest item, not its
      // lines: it is given one.
      if (!s.row) s.w = [int(40, 240), 1];
    }
    if (chance(0.15)) s.reverse = true;
    if (rtl) s.rtl = true;
    s.justify = pick([0, 0, 1, 2, 4, 5, 6, 8]);
    s.align = pick([8, 0, 1, 2, 3]);
    // (k) a wrapping container may have one line, whose place Yoga leaves
    // at the start: align content is worked by hand (hand.json).
    s.content = s.wrap ? pick([8, 0]) : pick([8, 0, 1, 2, 3, 4]);
    if (chance(0.4)) s.gap = [pick([0, 4, 10]), pick([0, 4, 10])];
    // (m) no padding or border in a wrap-reversed container, whose cross
    // padding Yoga puts on the wrong side.
    if (chance(0.4) && s.wrap !== 2) s.pad = sides(10);
    if (chance(0.2) && s.wrap !== 2) s.border = sides(3);
  }

  // The item style of a child of parent, which is a row or a column.
  function item(s, parent, limited) {
    const row = !!parent.row;
    s.grow = pick([0, 0, 0, 1, 2, 3]);
    s.shrink = pick([1, 1, 1, 0, 2]);
    // (c) growing items carry a basis.
    if (s.grow > 0 || chance(0.25)) s.basis = chance(0.2) ? [int(0, 60), 2] : [int(0, 120), 1];
    if (chance(0.2)) s.self = pick([0, 1, 2, 3]);
    if (chance(0.3)) s.margin = sides(8);
    if (chance(0.05)) {
      s.margin = s.margin ?? [0, 0, 0, 0];
      // (r) auto margins on the main axis: Yoga lets align-self win over
      // an auto cross margin.
      s.margin[row ? pick([1, 3]) : pick([0, 2])] = null;
    }
    // (d) no automatic minimum: explicit minimums of 0.
    s.minW = [0, 1];
    s.minH = [0, 1];
    // (p) a wrapping container has its main size from the start: Yoga
    // breaks lines before its main size is flexed.
    if (s.wrap && (s.row ? s.w : s.h) && !!s.row === row) {
      s.grow = 0, s.shrink = 0;
      delete s.basis;
    }
    // (q) a box in a column has a basis or a height: Yoga caps a basis
    // measured from content at the column's height.
    if (!row && s.justify !== undefined && !s.basis && !s.h) s.basis = [int(0, 120), 1];
    // (j) a points basis in a row is also the item's width: a row's
    // intrinsic width counts widths, Yoga's counts bases.
    if (row && s.basis && s.basis[1] === 1) s.w = [s.basis[0], 1];
    // (f) one main-axis limit per line: per container.
    // (o) A limit never clamps the basis itself: Yoga shares the free space
    // from the clamped basis, velk (and CSS) from the basis.
    if (!limited.main && s.basis && s.basis[1] === 1 && chance(0.3)) {
      limited.main = true;
      const b = s.basis[0];
      if (chance(0.5)) s[row ? 'minW' : 'minH'] = [int(0, b), 1];
      else s[row ? 'maxW' : 'maxH'] = [int(b, b + 100), 1];
    }
    if (chance(0.1)) s[chance(0.5) ? (row ? 'minH' : 'minW') : (row ? 'maxH' : 'maxW')] = [int(10, 100), 1];
    // (e) shrinking items have no main-axis padding or border.
    if (s.shrink > 0) {
      for (const k of ['pad', 'border']) {
        if (!s[k]) continue;
        if (row) s[k][1] = s[k][3] = 0; else s[k][0] = s[k][2] = 0;
      }
    }
    // (i) relative offsets from one side per axis; (l) only in a
    // left-to-right container that is not reversed: Yoga reads relative
    // insets along the flex direction.
    if (!parent.reverse && !parent.rtl && !s.rtl && (parent.wrap ?? 0) !== 2 && chance(0.08)) {
      s.inset = [null, null, null, null];
      // (l) Yoga 3.2.1 applies relative insets along the parent's main axis
      // only, and drops right and bottom ones: left in a row, top in a column.
      s.inset[row ? 3 : 0] = [int(-10, 10), 1];
    }
  }

  // An absolute child: (h) at least one inset per axis, so that no static
  // position decides; with both, no size on that axis.
  function absolute(s, rtl) {
    s.abs = true;
    if (rtl) s.rtl = true;
    s.minW = [0, 1];
    s.minH = [0, 1];
    s.inset = [null, null, null, null];
    const len = () => (chance(0.2) ? [int(0, 50), 2] : [int(0, 40), 1]);
    for (const [a, b, size] of [[3, 1, 'w'], [0, 2, 'h']]) {
      // (h) never over-constrained right to left, where the right inset wins.
      const how = a === 3 && s.rtl ? int(0, 1) : int(0, 2);
      if (how !== 1) s.inset[a] = len();
      if (how !== 0) s.inset[b] = len();
      if (how !== 2) s[size] = [int(0, 60), 1];
    }
    if (chance(0.3)) s.margin = sides(6);
  }

  function node(depth, parent, limited, rtl) {
    count++;
    const s = {};
    const d = { s };
    if (chance(0.05)) rtl = !rtl;
    const abs = parent && chance(0.1);
    const leaf = depth >= maxDepth || (depth > 0 && chance(leafChance));
    if (abs) {
      absolute(s, rtl);
      if (leaf || s.w === undefined || s.h === undefined) return d;
    }
    if (leaf) {
      if (rtl) s.rtl = true;
      s.w = [int(0, 80), 1];
      s.h = [int(0, 60), 1];
    } else {
      container(s, rtl);
      if (!s.w && chance(0.2)) s.w = chance(0.3) ? [int(20, 100), 2] : [int(20, 220), 1];
      if (!s.h && chance(0.15)) s.h = chance(0.3) ? [int(20, 100), 2] : [int(20, 180), 1];
    }
    if (parent && !abs) item(s, parent, limited);
    if (!leaf) {
      const mine = { main: false };
      const k = int(0, maxChildren);
      d.c = [];
      for (let i = 0; i < k; i++) d.c.push(node(depth + 1, s, mine, rtl));
    }
    return d;
  }

  const tree = node(0, null, null, chance(0.2));
  definite(tree, {});
  return { tree, count };
}

// (n) Percent sizes and bases of in-flow items only against a parent size
// given in points: Yoga resolves them against an ancestor's size where the
// parent's own size comes from its content. (t) No margins on the items of
// a wrapping container.
function definite(d, parent, root = true) {
  const s = d.s;
  if (!root && !s.abs) {
    const points = (k) => parent[k] && parent[k][1] === 1;
    const fix = (k, axis) => {
      if (s[k] && s[k][1] === 2 && !points(axis)) s[k] = [s[k][0], 1];
    };
    for (const k of ['w', 'minW', 'maxW']) fix(k, 'w');
    for (const k of ['h', 'minH', 'maxH']) fix(k, 'h');
    if (s.basis && s.basis[1] === 2 && !points(parent.row ? 'w' : 'h')) {
      s.basis = [s.basis[0], 1];
      if (parent.row) s.w = [s.basis[0], 1];  // (j)
    }
    // Yoga leaves out the cross-start margin of a wrapping container's items.
    if (parent.wrap) delete s.margin;
    // (u) Yoga breaks a wrapping column's lines by its items' content
    // heights, not their bases: their sizes are heights that do not grow.
    if (parent.wrap && !parent.row && s.basis) {
      if (s.basis[1] === 1) s.h = [s.basis[0], 1];
      delete s.basis;
      s.grow = 0;
    }
  }
  for (const c of d.c ?? []) definite(c, s, false);
}
