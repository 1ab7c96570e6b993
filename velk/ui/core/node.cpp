// The node setters: what each builder method stores in the element's record.
#include <algorithm>
#include <cmath>

#include "velk/ui/core/engine.h"
#include "velk/ui/core/extra.h"

namespace velk::ui::detail::ops {

namespace {

// One value for all sides, two for (vertical, horizontal), three for (top,
// horizontal, bottom), four as given; any other count gives zeros.
std::array<float, 4> sides(std::span<const float> v) {
  // The array runs top, right, bottom, left, as the inset setters index it; for example {4, 8}
  // gives {4, 8, 4, 8}, and {1, 2, 3} gives {1, 2, 3, 2}.
  switch (v.size()) {
    case 1: return {v[0], v[0], v[0], v[0]};
    case 2: return {v[0], v[1], v[0], v[1]};
    case 3: return {v[0], v[1], v[2], v[1]};
    case 4: return {v[0], v[1], v[2], v[3]};
    default: return {0, 0, 0, 0};
  }
}

// Bit 1 of dir is right-to-left; setDir sets bit 2 when the direction was given explicitly.
bool rtl(const Node& n) { return (n.dir & 1) != 0; }
// The start side is the right (1) in right-to-left and the left (3) otherwise; the end side is the
// other one, 4 - 1 = 3 or 4 - 3 = 1.
std::size_t startSide(const Node& n) { return rtl(n) ? 1 : 3; }
std::size_t endSide(const Node& n) { return 4 - startSide(n); }

// The logical marks come in pairs (start, end) for padding 0x1/0x2, margin 0x4/0x8, border
// 0x10/0x20 and inset 0x40/0x80. When the direction flips, a box with either mark swaps its right
// and left values, so start and end values follow the new sides.
void swapLogical(Node& n) {
  if (n.logical & 0x3) std::swap(n.pad[1], n.pad[3]);
  if (n.logical & 0xC) std::swap(n.margin[1], n.margin[3]);
  if (n.logical & 0x30) std::swap(n.border[1], n.border[3]);
  if (n.logical & 0xC0) std::swap(n.inset[1], n.inset[3]);
}

// The second field is the unit: 1 points, 2 percent; Grow treats 0 as unset.
Length pt(float v) { return {v, 1}; }
Length pct(float v) { return {v, 2}; }

// Setting a physical right or left inset clears the logical mark of the
// side that maps onto it.
void physicalInset(Node& n, std::size_t side, Length v) {
  n.inset[side] = v;
  bool is_start = side == startSide(n);
  n.logical = static_cast<std::uint8_t>(n.logical & ~(is_start ? 0x40 : 0x80));
}

void logicalInset(Node& n, bool start, Length v) {
  n.inset[start ? startSide(n) : endSide(n)] = v;
  n.logical |= start ? 0x40 : 0x80;
}

}  // namespace

// A row centres its items only when no alignment was chosen; an explicit one stays.
void Row(Node& n) {
  n.row = true, n.grid = false;
  if (n.align == AlignUnset) n.align = AlignCenter;
}
void Column(Node& n) { n.row = false, n.grid = false; }
// An AlignCenter that was set explicitly on a row is also cleared here, since it cannot be told
// apart from the implicit one.
void Grid(Node& n) {
  // A row's implicit centring does not carry over to a grid.
  if (n.row && n.align == AlignCenter) n.align = AlignUnset;
  n.grid = true, n.row = false;
}
void JustifyItems(Node& n, Align a) { n.justifyItems = a; }
void JustifySelf(Node& n, Align a) { n.justifySelf = a; }
void Reverse(Node& n) { n.reverse = true; }
void Wrap(Node& n) { n.wrap = true; }
void WrapReverse(Node& n) { n.wrap = true, n.wrapReverse = true; }
void Gap(Node& n, float g) { n.gapX = n.gapY = g; }
void GapX(Node& n, float g) { n.gapX = g; }
void GapY(Node& n, float g) { n.gapY = g; }
void Justify(Node& n, Align a) { n.justify = a; }
void AlignItems(Node& n, Align a) { n.align = a; }
void AlignContent(Node& n, Align a) { n.alignContent = a; }
void Center(Node& n) { n.justify = AlignCenter, n.align = AlignCenter; }
// An unset basis becomes 0%; a basis set before or after stands, since Basis overwrites it.
void Grow(Node& n, float g) {
  n.grow = g;
  if (n.basis.u == 0) n.basis = pct(0);
}
void Shrink(Node& n, float s) { n.shrink = s; }
void Basis(Node& n, float v) { n.basis = pt(v); }
void BasisPercent(Node& n, float v) { n.basis = pct(v); }
void AlignSelf(Node& n, Align a) { n.self = a; }
void AspectRatio(Node& n, float r) { n.aspect = r; }
void Width(Node& n, float v) { n.width = pt(v); }
void Height(Node& n, float v) { n.height = pt(v); }
void MinWidth(Node& n, float v) { n.minW = pt(v); }
void MinHeight(Node& n, float v) { n.minH = pt(v); }
void MaxWidth(Node& n, float v) { n.maxW = pt(v); }
void MaxHeight(Node& n, float v) { n.maxH = pt(v); }
void WidthPercent(Node& n, float v) { n.width = pct(v); }
void HeightPercent(Node& n, float v) { n.height = pct(v); }
void MinWidthPercent(Node& n, float v) { n.minW = pct(v); }
void MinHeightPercent(Node& n, float v) { n.minH = pct(v); }
void MaxWidthPercent(Node& n, float v) { n.maxW = pct(v); }
void MaxHeightPercent(Node& n, float v) { n.maxH = pct(v); }
void Size(Node& n, float w, float h) { n.width = pt(w), n.height = pt(h); }
void FillWidth(Node& n) { n.width = pct(100); }
void FillHeight(Node& n) { n.height = pct(100); }
void Fill(Node& n) { n.width = pct(100), n.height = pct(100); }

// Setting the horizontal sides physically drops the start and end marks, so a later direction
// change does not swap them; PaddingY touches only top and bottom and keeps the marks.
void Padding(Node& n, std::span<const float> v) { n.pad = sides(v), n.logical &= static_cast<std::uint8_t>(~0x3); }
void PaddingX(Node& n, float v) { n.pad[1] = n.pad[3] = v, n.logical &= static_cast<std::uint8_t>(~0x3); }
void PaddingY(Node& n, float v) { n.pad[0] = n.pad[2] = v; }
// In left-to-right this writes pad[3], in right-to-left pad[1]; the mark lets setDir move it when
// the direction changes.
void PaddingStart(Node& n, float v) { n.pad[startSide(n)] = v, n.logical |= 0x1; }
void PaddingEnd(Node& n, float v) { n.pad[endSide(n)] = v, n.logical |= 0x2; }
void Margin(Node& n, std::span<const float> v) { n.margin = sides(v), n.logical &= static_cast<std::uint8_t>(~0xC); }
void MarginX(Node& n, float v) { n.margin[1] = n.margin[3] = v, n.logical &= static_cast<std::uint8_t>(~0xC); }
void MarginY(Node& n, float v) { n.margin[0] = n.margin[2] = v; }
void MarginStart(Node& n, float v) { n.margin[startSide(n)] = v, n.logical |= 0x4; }
void MarginEnd(Node& n, float v) { n.margin[endSide(n)] = v, n.logical |= 0x8; }
void BorderWidth(Node& n, std::span<const float> v) {
  n.border = sides(v), n.logical &= static_cast<std::uint8_t>(~0x30);
}
// All four widths become width, and their logical marks are dropped.
void Border(Node& n, float width, Color c) {
  n.border = {width, width, width, width}, n.borderC = c, n.logical &= static_cast<std::uint8_t>(~0x30);
}
void BorderStartWidth(Node& n, float v) { n.border[startSide(n)] = v, n.logical |= 0x10; }
void BorderEndWidth(Node& n, float v) { n.border[endSide(n)] = v, n.logical |= 0x20; }
void ScrollbarInsets(Node& n, std::span<const float> v) { n.barInset = sides(v); }
// Only one or four values take effect; any other count leaves the radius as it was, unlike sides,
// which zeroes it.
void Radius(Node& n, std::span<const float> v) {
  if (v.size() == 1) n.radius = {v[0], v[0], v[0], v[0]};
  if (v.size() == 4) n.radius = {v[0], v[1], v[2], v[3]};
}

// dir becomes the right-to-left bit plus 2 when explicit. Sides swap, and the walk goes down, only
// when the direction really changes. Children that set their own direction keep it, and their
// subtrees are not visited. For example, Direction(rtl) on a left-to-right parent flips an
// unmarked child to dir 1 and swaps its marked sides.
void setDir(Node& n, bool r, bool explicit_) {
  bool was = rtl(n);
  n.dir = static_cast<std::uint8_t>((r ? 1 : 0) + (explicit_ ? 2 : 0));
  if (was == r) return;
  swapLogical(n);
  for (Node* c = n.first; c; c = c->next)
    if ((c->dir & 2) == 0) setDir(*c, r, false);
}
// A direction value of 1 is right-to-left.
void Direction(Node& n, ui::Direction d) { setDir(n, d == 1, true); }

void Absolute(Node& n) { n.flags |= kAbsolute; }
void Top(Node& n, float v) { n.inset[0] = pt(v); }
void Bottom(Node& n, float v) { n.inset[2] = pt(v); }
void Right(Node& n, float v) { physicalInset(n, 1, pt(v)); }
void Left(Node& n, float v) { physicalInset(n, 3, pt(v)); }
void Start(Node& n, float v) { logicalInset(n, true, pt(v)); }
void End(Node& n, float v) { logicalInset(n, false, pt(v)); }
void TopPercent(Node& n, float v) { n.inset[0] = pct(v); }
void BottomPercent(Node& n, float v) { n.inset[2] = pct(v); }
void RightPercent(Node& n, float v) { physicalInset(n, 1, pct(v)); }
void LeftPercent(Node& n, float v) { physicalInset(n, 3, pct(v)); }
void StartPercent(Node& n, float v) { logicalInset(n, true, pct(v)); }
void EndPercent(Node& n, float v) { logicalInset(n, false, pct(v)); }
// Each anchor is capped at 14 and packed as 15 * a + b + 1, so 0 means no attachment; a = 2, b = 3
// gives 34, and the largest, 225, fits the byte.
void Attach(Node& n, Anchor a, Anchor b) {
  n.flags |= kAbsolute;
  n.attach = static_cast<std::uint8_t>(15 * std::min<int>(a, 14) + std::min<int>(b, 14) + 1);
}
// A null target changes nothing. Without an explicit direction, the node takes the target's.
void AttachTo(Node& n, Node* target, Anchor a, Anchor b) {
  if (!target) return;
  Attach(n, a, b);
  n.popover = target;
  if ((n.dir & 2) == 0) setDir(n, rtl(*target), false);
}

void Clip(Node& n) { n.flags |= kClipX | kClipY; }
void ClipX(Node& n) { n.flags |= kClipX; }
void ClipY(Node& n) { n.flags |= kClipY; }
void Invisible(Node& n) { n.flags |= kInvisible; }
void Debug(Node& n) { n.flags |= kDebug; }
void Focusable(Node& n) { n.flags |= kFocusable; }
void DragWindow(Node& n) { n.flags |= kDragWindow; }
void PassThrough(Node& n) { n.flags |= kPassThrough; }
void KeepFocus(Node& n) { n.flags |= kKeepFocus; }
void Modal(Node& n) { n.flags |= kModal; }
// Inside a text element selection belongs to that element; only boxes and
// texts carry the marks.
void Selectable(Node& n) {
  // Setting one mark clears the other, so at most one of the two holds.
  if ((n.parent && n.parent->kind == kText) || (n.kind != kBox && n.kind != kText)) return;
  n.flags = (n.flags & ~kUnselectable) | kSelectable;
}
void Unselectable(Node& n) {
  // Unlike Selectable, this applies to any kind of element outside a text.
  if (n.parent && n.parent->kind == kText) return;
  n.flags = (n.flags & ~kSelectable) | kUnselectable;
}
// A negative width counts as 0; any positive width turns horizontal scrolling on, and 0 turns it
// off.
void RowWidth(Node& n, float w) {
  n.rowMinW = std::max(w, 0.0f);
  n.rowMinW > 0 ? n.flags |= kScrollX : n.flags &= ~kScrollX;
}
void Disabled(Node& n, bool b) { b ? n.flags |= kDisabled : n.flags &= ~kDisabled; }
// The flag stores the opposite: showing the ring clears kNoRing.
void FocusRing(Node& n, bool show) { show ? n.flags &= ~kNoRing : n.flags |= kNoRing; }
void MaximizeButton(Node& n) { n.maximizeButton = true; }
// A disabled ancestor disables every element below it.
bool IsDisabled(Node& n) {
  for (const Node* p = &n; p; p = p->parent)
    if (p->flags & kDisabled) return true;
  return false;
}

// A fill kind of 1 (set by Gradient) or 4 falls back to 0 so the colour shows; stripes (2) stay.
void Background(Node& n, Color c) {
  n.bg = c;
  if (n.fill == 1 || n.fill == 4) n.fill = 0;
}
// The gradient goes into both records; the paint view is emptied first so no earlier field
// remains.
void Gradient(Node& n, Color from, Color to, float angle) {
  rareOf(n).grad = {from, to, angle};
  LinearView& g = extraOf(n).grad;
  g = {};
  g.From = from, g.To = to, g.Angle = angle;
  n.fill = 1;
}
void Stripes(Node& n, Color c, float width, float gap, float angle) { rareOf(n).stripes = {c, width, gap, angle}, n.fill = 2; }
void BorderColor(Node& n, Color c) { n.borderC = c; }
void BorderStyle(Node& n, ui::BorderStyle s) { n.borderStyle = s; }
// A blur or opacity that is not a number is no setting at all.
void Blur(Node& n, float r) {
  // A negative radius counts as 0.
  if (!std::isnan(r)) n.blur = std::max(r, 0.0f);
}
void Shadow(Node& n, float x, float y, float blur, float spread, Color c) {
  // Each call adds another shadow; none is replaced.
  n.shadows.push_back({x, y, blur, spread, c, false});
}
void InsetShadow(Node& n, float x, float y, float blur, float spread, Color c) {
  n.shadows.push_back({x, y, blur, spread, c, true});
}
void Opacity(Node& n, float o) {
  if (std::isnan(o)) return;
  // Values outside 0 to 1 are clamped; opacitySet tells a set 1 apart from the default.
  n.opacity = std::clamp(o, 0.0f, 1.0f);
  n.opacitySet = true;
}
// The cursor is stored one higher, so that 0 stays free to mean none.
void Cursor(Node& n, ui::Cursor c) { n.cursor = static_cast<ui::Cursor>(c + 1); }
void Dividers(Node& n, float width, Color c) {
  // A width that is zero, negative or NaN, or a fully transparent colour, sets nothing.
  if (!(width > 0) || c.A == 0) return;
  n.flags |= kDividers;
  // The first call's width and colour hold.
  PaintExtra& px = extraOf(n);
  if (!px.dividers) px.dividers = true, px.dividerW = width, px.dividerC = c;
}

// Each text setter sets its own bit in ts.set, recording which properties this element set itself.
void Font(Node& n, std::string_view family) { n.ts.family = n.rt->copy(family), n.ts.set |= 0x1; }
void FontSize(Node& n, float points) { n.ts.size = points, n.ts.set |= 0x2; }
void FontWeight(Node& n, int weight) { n.ts.weight = weight, n.ts.set |= 0x4; }
void Bold(Node& n) { FontWeight(n, 700); }
void Italic(Node& n) { n.ts.italic = true, n.ts.set |= 0x8; }
void TextColor(Node& n, Color c) { n.ts.color = c, n.ts.set |= 0x10; }
void SelectionColor(Node& n, Color c) { n.ts.selection = c, n.ts.set |= 0x4000; }
// Both line-height setters share the field and bit 0x20; fixedLine tells points from a multiple,
// and the last call wins.
void LineHeight(Node& n, float m) { n.ts.lineHeight = m, n.ts.fixedLine = false, n.ts.set |= 0x20; }
void FixedLineHeight(Node& n, float points) { n.ts.lineHeight = points, n.ts.fixedLine = true, n.ts.set |= 0x20; }
void TextAlign(Node& n, Align a) { n.ts.align = a, n.ts.set |= 0x40; }
// Both underline kinds share bit 0x80; the last call chooses plain or wavy.
void Underline(Node& n) { n.ts.underline = true, n.ts.wavy = false, n.ts.set |= 0x80; }
void WavyUnderline(Node& n) { n.ts.underline = true, n.ts.wavy = true, n.ts.set |= 0x80; }
void Strikethrough(Node& n) { n.ts.strike = true, n.ts.set |= 0x100; }
void LetterSpacing(Node& n, float points) { n.ts.spacing = points, n.ts.set |= 0x200; }
void DecorationColor(Node& n, Color c) { n.ts.decoColor = c, n.ts.set |= 0x800; }
void DecorationThickness(Node& n, float points) { n.ts.decoThick = points, n.ts.set |= 0x1000; }
void TextBackground(Node& n, Color c) { n.ts.background = c, n.ts.set |= 0x2000; }
void MaxLines(Node& n, int v) { n.maxLines = v; }
// SingleLine also caps the lines at one; a later MaxLines changes only the cap.
void SingleLine(Node& n) { n.single = true, n.maxLines = 1; }
void NoWrap(Node& n) { n.noWrap = true; }

// The features are joined by commas, so {"liga", "kern"} gives "liga,kern"; the reserve counts
// each feature plus one separator.
void FontFeatures(Node& n, std::span<const std::string_view> features) {
  std::size_t size = 0;
  for (auto f : features) size += f.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (auto f : features) {
    if (!joined.empty()) joined += ',';
    joined += f;
  }
  n.ts.features = n.rt->copy(joined), n.ts.set |= 0x400;
}
void Lang(Node& n, std::string_view tag) {
  n.ts.lang = n.rt->copy(tag);
  // An empty tag clears bit 0x8000, so no language counts as set.
  tag.empty() ? n.ts.set &= ~0x8000u : n.ts.set |= 0x8000u;
}
void Ellipsis(Node& n, std::string_view text) { n.ellipsis = n.rt->copy(text); }
void Label(Node& n, std::string_view text) { rareOf(n).label = n.rt->copy(text); }
ui::Rect Bounds(Node& n) {
  // The result is an empty rect when the node has no runtime, its runtime is closed, or it has no
  // state record yet.
  if (!n.rt || n.rt->closed() || !n.st) return {};
  return {n.st->x, n.st->y, n.st->w, n.st->h};
}

}  // namespace velk::ui::detail::ops
