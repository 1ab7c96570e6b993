// Builds Yoga nodes from a tree description and reads their boxes back.
//
// A description node: { s: style, c: [children] }. Style fields, all
// optional: row, reverse, rtl (bools), wrap (0 none, 1 wrap, 2 reverse),
// justify, align, self, content (velk Align values), gap [x, y], pad, border,
// margin (four numbers top, right, bottom, left; null for an auto margin),
// w, h, minW, minH, maxW, maxH, basis ([value, unit]: unit 1 points,
// 2 percent), grow, shrink (default 1), abs (bool), inset (four lengths or
// null, top, right, bottom, left).
import Yoga, {
  Align, Direction, Edge, Errata, FlexDirection, Gutter, Justify, PositionType, Wrap,
} from 'yoga-layout';

export function newConfig() {
  const config = Yoga.Config.create();
  config.setPointScaleFactor(0);  // no rounding
  config.setUseWebDefaults(false);
  config.setErrata(Errata.None);
  return config;
}

const edges = [Edge.Top, Edge.Right, Edge.Bottom, Edge.Left];

function justifyOf(a) {
  return { 1: Justify.Center, 2: Justify.FlexEnd, 4: Justify.SpaceBetween, 5: Justify.SpaceAround,
           6: Justify.SpaceEvenly }[a] ?? Justify.FlexStart;
}

// Align items and align self; an unset align items stretches, an unset align
// self follows the container.
function alignOf(a, unset) {
  if (a === 8 || a === undefined) return unset;
  return { 1: Align.Center, 2: Align.FlexEnd, 3: Align.Stretch, 7: Align.Baseline }[a] ?? Align.FlexStart;
}

// Align content; unset packs the lines at the start without stretching.
function contentOf(a) {
  return { 1: Align.Center, 2: Align.FlexEnd, 3: Align.Stretch, 4: Align.SpaceBetween, 5: Align.SpaceAround,
           6: Align.SpaceEvenly }[a] ?? Align.FlexStart;
}

function len(l) {
  if (!l) return undefined;
  return l[1] === 2 ? `${l[0]}%` : l[0];
}

export function build(config, d) {
  const s = d.s ?? {};
  const n = Yoga.Node.create(config);
  const row = !!s.row, rev = !!s.reverse;
  n.setFlexDirection(row ? (rev ? FlexDirection.RowReverse : FlexDirection.Row)
                         : (rev ? FlexDirection.ColumnReverse : FlexDirection.Column));
  n.setFlexWrap([Wrap.NoWrap, Wrap.Wrap, Wrap.WrapReverse][s.wrap ?? 0]);
  n.setDirection(s.rtl ? Direction.RTL : Direction.LTR);
  n.setJustifyContent(justifyOf(s.justify));
  n.setAlignItems(alignOf(s.align, Align.Stretch));
  n.setAlignSelf(alignOf(s.self, Align.Auto));
  n.setAlignContent(contentOf(s.content));
  n.setGap(Gutter.Column, s.gap ? s.gap[0] : 0);
  n.setGap(Gutter.Row, s.gap ? s.gap[1] : 0);
  for (let i = 0; i < 4; i++) {
    n.setPadding(edges[i], s.pad ? s.pad[i] : 0);
    n.setBorder(edges[i], s.border ? s.border[i] : 0);
    const m = s.margin ? s.margin[i] : 0;
    if (m === null) n.setMarginAuto(edges[i]); else n.setMargin(edges[i], m);
    n.setPosition(edges[i], s.inset ? len(s.inset[i]) : undefined);
  }
  n.setWidth(len(s.w) ?? 'auto');
  n.setHeight(len(s.h) ?? 'auto');
  n.setMinWidth(len(s.minW));
  n.setMinHeight(len(s.minH));
  n.setMaxWidth(len(s.maxW));
  n.setMaxHeight(len(s.maxH));
  n.setFlexBasis(len(s.basis) ?? 'auto');
  n.setFlexGrow(s.grow ?? 0);
  n.setFlexShrink(s.shrink ?? 1);
  n.setAspectRatio(undefined);
  n.setPositionType(s.abs ? PositionType.Absolute : PositionType.Relative);
  (d.c ?? []).forEach((c, i) => n.insertChild(build(config, c), i));
  return n;
}

// The boxes in tree order, in root coordinates: [x, y, w, h].
export function boxes(n, x = 0, y = 0, out = []) {
  const bx = x + n.getComputedLeft(), by = y + n.getComputedTop();
  const r = (v) => Math.round(v * 10000) / 10000;
  out.push([r(bx), r(by), r(n.getComputedWidth()), r(n.getComputedHeight())]);
  for (let i = 0; i < n.getChildCount(); i++) boxes(n.getChild(i), bx, by, out);
  return out;
}

export function layout(config, d, w, h) {
  const root = build(config, d);
  root.calculateLayout(w, h, Direction.LTR);
  const out = boxes(root);
  root.freeRecursive();
  return out;
}
