// The layout cache: each element's state keeps the inputs and results of its
// last layout; an element whose whole subtree has the same inputs as in the
// previous layout pass and that is given the same size is restored instead
// of computed.
#include <algorithm>

#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"

namespace velk::ui::detail {

namespace {

constexpr std::uint32_t kLayoutFlags = 0x601f0;  // scrolling, clipping, absolute, selectable, invisible
constexpr std::uint32_t kLayoutText = 0x866f;    // the text style bits that change text layout

bool textSame(const TextLayoutKey& k, const TextStyle& ts) {
  std::uint32_t set = ts.set & kLayoutText;
  if (k.set != set) return false;
  return ((set & 0x1) == 0 || k.family == ts.family) && ((set & 0x2) == 0 || k.size == ts.size) &&
         ((set & 0x4) == 0 || k.weight == ts.weight) && ((set & 0x8) == 0 || k.italic == ts.italic) &&
         ((set & 0x20) == 0 || (k.lineHeight == ts.lineHeight && k.fixedLine == ts.fixedLine)) &&
         ((set & 0x40) == 0 || k.align == ts.align) && ((set & 0x200) == 0 || k.spacing == ts.spacing) &&
         ((set & 0x400) == 0 || k.features == ts.features) && ((set & 0x8000) == 0 || k.lang == ts.lang);
}

// The key of a node's text style, its strings viewing the node's.
void layoutOfText(TextLayoutKey& k, const TextStyle& ts) {
  std::uint32_t set = ts.set & kLayoutText;
  k.set = set;
  k.family = set & 0x1 ? ts.family : std::string_view{};
  k.size = set & 0x2 ? ts.size : 0;
  k.weight = set & 0x4 ? ts.weight : 0;
  k.italic = (set & 0x8) && ts.italic;
  k.lineHeight = set & 0x20 ? ts.lineHeight : 0;
  k.fixedLine = (set & 0x20) && ts.fixedLine;
  k.align = set & 0x40 ? ts.align : Align{0};
  k.spacing = set & 0x200 ? ts.spacing : 0;
  k.features = set & 0x400 ? ts.features : std::string_view{};
  k.lang = set & 0x8000 ? ts.lang : std::string_view{};
}

std::array<float, 2> mediaOf(const Node& n) {
  if (n.kind != kImage && n.kind != kIcon) return {0, 0};
  auto [w, h] = intrinsicSize(n);
  return {w, h};
}

// Copies every string the record views from the node into its own buffer.
void own(LayoutRecord& rec, const Node& n, std::string_view spans) {
  std::string_view parts[6] = {n.text, n.ellipsis, spans, rec.ts.family, rec.ts.features, rec.ts.lang};
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  rec.owned.clear();
  rec.owned.reserve(size);  // no reallocation below: the views stay valid
  std::string_view* views[6] = {&rec.style.text, &rec.style.ellipsis, &rec.spans,
                                 &rec.ts.family, &rec.ts.features, &rec.ts.lang};
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t at = rec.owned.size();
    rec.owned.append(parts[i]);
    *views[i] = std::string_view(rec.owned).substr(at, parts[i].size());
  }
}

bool sameTracks(const LayoutRecord& rec, const Node& n) {
  if (rec.ncols != n.cols.size() || rec.tracks.size() != n.cols.size() + n.rows.size()) return false;
  auto mid = rec.tracks.begin() + static_cast<std::ptrdiff_t>(rec.ncols);
  return std::equal(rec.tracks.begin(), mid, n.cols.begin()) && std::equal(mid, rec.tracks.end(), n.rows.begin());
}

// Disables the record of a state two nodes of one pass share.
void disable(LayoutRecord& rec) { rec.ok = rec.sized = rec.boxed = rec.measuredOK = false; }

}  // namespace

void beginLayout(Engine& e, Node& root) {
  LayoutScratch& L = e.lay;
  ++L.layouts;
  bool invalidate = !L.layGenOK || e.textGen() != L.layGen;
  L.layGen = e.textGen(), L.layGenOK = true;
  sameLayout(root, 0, 0, invalidate);
}

void keepNoLayout(Node& n) {
  for (Node* c = n.first; c; c = c->next) {
    c->lay = 0;
    keepNoLayout(*c);
  }
}

bool sameLayout(Node& n, std::uint64_t parentID, std::int32_t index, bool invalidate) {
  const std::uint64_t layouts = n.rt->lay.layouts;
  if (!n.st) {
    n.lay = 0;
    std::int32_t i = 0;
    for (Node* c = n.first; c; c = c->next) sameLayout(*c, n.id, i++, true);
    return false;
  }
  LayoutRecord& rec = n.st->lay;
  if (rec.layout == layouts) {
    // Two nodes of this pass share the state: never cached.
    disable(rec);
    n.lay = 0;
    std::int32_t i = 0;
    for (Node* c = n.first; c; c = c->next) sameLayout(*c, n.id, i++, true);
    return false;
  }
  n.lay = 1;
  std::string_view spans = n.kind == kText && (!n.first || n.paragraph) ? textSpans(n) : std::string_view{};
  std::array<float, 2> media = mediaOf(n);
  std::uint64_t place_on = n.placeOn ? n.placeOn->id : 0;
  auto nchild = static_cast<std::int32_t>(n.nchild);
  // A record skipped by one pass never matches.
  bool prev_ok = rec.ok && rec.layout + 1 == layouts;
  bool text_same = prev_ok && textSame(rec.ts, n.ts);
  const LayoutStyle& style = n;
  bool same = prev_ok && rec.style == style && rec.flags == (n.flags & kLayoutFlags) && rec.attach == n.attach &&
              rec.spans == spans && rec.media == media && rec.placeOn == place_on && rec.parent == parentID &&
              rec.index == index && rec.nchild == nchild && sameTracks(rec, n);
  if (!same) {
    rec.ok = true;
    rec.style = style;
    rec.flags = n.flags & kLayoutFlags, rec.attach = n.attach;
    rec.tracks.assign(n.cols.begin(), n.cols.end());
    rec.tracks.insert(rec.tracks.end(), n.rows.begin(), n.rows.end());
    rec.ncols = static_cast<std::uint16_t>(n.cols.size());
    rec.media = media, rec.placeOn = place_on;
    rec.parent = parentID, rec.index = index, rec.nchild = nchild;
  }
  if (!same || !text_same) {
    // The style's and the text key's strings are equal to the node's where
    // unchanged: all are copied again from the node.
    rec.style.text = n.text, rec.style.ellipsis = n.ellipsis;
    layoutOfText(rec.ts, n.ts);
    own(rec, n, spans);
  }
  rec.layout = layouts;
  bool unchanged = same && text_same && !invalidate;
  bool never_reuse = n.kind == kTextInput || n.attach != 0 || n.ghosts;
  bool special = n.list || n.form || n.colFit || n.overflow || n.gridFit || n.leaving != 0 || (n.kind == kText && n.first);
  if (special) {
    // Their layouts place children their own way: nothing below is cached.
    keepNoLayout(n);
  } else {
    // A changed text style, or a stale record of n itself, invalidates the
    // subtree: text style is inherited.
    std::int32_t i = 0;
    for (Node* c = n.first; c; c = c->next) unchanged = sameLayout(*c, n.id, i++, invalidate || !text_same) && unchanged;
  }
  if (unchanged && !never_reuse && !special) {
    n.lay |= 2;
    if (rec.measuredOK) n.measured = rec.measured;
    return true;
  }
  rec.sized = rec.boxed = rec.measuredOK = false;
  return false;
}

void keepBox(Node& n, std::uint64_t seq, float w, float h) {
  LayoutRecord& rec = n.st->lay;
  rec.sized = true, rec.w = w, rec.h = h;
  rec.tl = n.tl;
  rec.contentW = n.contentW, rec.contentH = n.contentH;
  rec.measured = n.measured, rec.measuredOK = true;
  for (Node* c = n.first; c; c = c->next) {
    if (!(c->lay & 1) || !c->st) continue;
    LayoutRecord& cr = c->st->lay;
    cr.box = {c->x, c->y, c->w, c->h};
    cr.boxed = c->laid > seq;  // laid out during this computation
  }
}

void reuseBox(Node& n, const LayoutRecord& rec) {
  n.w = rec.w, n.h = rec.h;
  if (n.kind == kText) {
    n.tl = rec.tl;
    return;
  }
  if (n.kind == kImage || n.kind == kIcon) return;
  n.contentW = rec.contentW, n.contentH = rec.contentH;
  for (Node* c = n.first; c; c = c->next) {
    const LayoutRecord& cr = c->st->lay;
    c->x = cr.box.X, c->y = cr.box.Y;
    if (cr.boxed) {
      layoutBox(*c, cr.box.W, cr.box.H);
    } else {
      c->w = cr.box.W, c->h = cr.box.H;
    }
  }
}

}  // namespace velk::ui::detail
