#include "velk/internal/scene/differ.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "velk/internal/scene/fold.h"

namespace velk::scene {

namespace {

constexpr std::size_t kMaxDamage = 8;
constexpr std::int64_t kNear = 8;
constexpr float kTransformedReach = 3;
// The most removals and insertions the line-up of a changed middle looks
// through; its work grows with their square.
constexpr std::size_t kMaxEdits = 128;

// The floor and ceiling of a float as integers, the float first kept within a
// range that converts safely (a not-a-number becomes the lower limit). Done by
// truncation, which is one instruction on every target.
inline float limited(float v) {
  constexpr float kLimit = 1099511627776.0f;  // 2^40, far beyond any frame
  v = v > -kLimit ? v : -kLimit;
  return v < kLimit ? v : kLimit;
}
inline std::int64_t floorInt(float v) {
  v = limited(v);
  const auto i = static_cast<std::int64_t>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}
inline std::int64_t ceilInt(float v) {
  v = limited(v);
  const auto i = static_cast<std::int64_t>(v);
  return static_cast<float>(i) < v ? i + 1 : i;
}

// The pixel box of the float box (x0, y0)-(x1, y1) grown by r.
inline IRect grownBox(float x0, float y0, float x1, float y1, float r) {
  return {floorInt(x0 - r), floorInt(y0 - r), ceilInt(x1 + r), ceilInt(y1 + r)};
}

// The pixel box of a float rectangle mapped by t, grown by r.
inline IRect box(const Rect& rect, const Affine& t, float r) {
  if (!t.Set) return grownBox(rect.X, rect.Y, rect.X + rect.W, rect.Y + rect.H, r);
  const Rect m = t.Bounds(rect);
  return grownBox(m.X, m.Y, m.X + m.W, m.Y + m.H, r);
}

// b ∩ c, the zero rectangle when they miss.
inline IRect clipTo(const IRect& b, const IRect& c) {
  const IRect r{std::max(b.MinX, c.MinX), std::max(b.MinY, c.MinY), std::min(b.MaxX, c.MaxX),
                std::min(b.MaxY, c.MaxY)};
  return r.Empty() ? IRect{} : r;
}

// Sixteen bytes as one vector (GCC and Clang vector extensions, SSE2 or NEON).
using Bytes16 = std::uint64_t __attribute__((vector_size(16)));

inline Bytes16 load16(const unsigned char* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// Whether the bytes from offset From to offset To of two records are equal;
// the range holds no padding (checked below), and its constant size lets the
// comparison be unrolled.
template <std::size_t From, std::size_t To, class T>
inline bool sameBytes(const T& a, const T& b) {
  constexpr std::size_t n = To - From;
  static_assert(From < To && To <= sizeof(T) && n >= 16);
  const auto* pa = reinterpret_cast<const unsigned char*>(&a) + From;
  const auto* pb = reinterpret_cast<const unsigned char*>(&b) + From;
  // Whole vectors, unrolled, then the last vector again ending at the
  // range's end (overlapping is harmless for equality).
  Bytes16 diff = load16(pa + n - 16) ^ load16(pb + n - 16);
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((diff |= load16(pa + 16 * K) ^ load16(pb + 16 * K)), ...);
  }(std::make_index_sequence<n / 16>{});
  return (diff[0] | diff[1]) == 0;
}

inline bool validRange(std::int32_t first, std::int32_t end, std::size_t size) {
  return first >= 0 && first <= end && static_cast<std::size_t>(end) <= size;
}

#define VELK_SPAN(T, first, last) offsetof(T, first), offsetof(T, last) + sizeof(T::last)

// The byte ranges compared at once hold no padding.
static_assert(std::is_standard_layout_v<Op> && std::is_standard_layout_v<Glyph>);
static_assert(offsetof(Op, Transform) == offsetof(Op, Rect) + sizeof(Rect));
static_assert(offsetof(Op, Transform) + offsetof(Affine, Set) == offsetof(Op, Rect) + 12 * sizeof(float));
static_assert(offsetof(Op, Color2) + sizeof(Color) - offsetof(Op, Radii) == 16 + 1 + 4 + 1 + 4);
static_assert(offsetof(Op, Inset) + 1 - offsetof(Op, Gradient) == 16 + 16 + 4 + 3);
static_assert(offsetof(Op, CastRadii) + 16 - offsetof(Op, Blur) == 4 + 16 + 16);
static_assert(offsetof(Affine, Set) == 8 * sizeof(float));
static_assert(offsetof(Glyph, Color) + sizeof(Color) - offsetof(Glyph, X) == 16 + 8 + 4);

// Every field but the ones that only locate side data (Start, End, Stops, Wide).
// Equal bytes are taken as equal fields (a not-a-number then equals itself);
// otherwise floats are compared as floats, so that 0 and −0 are equal.
bool sameFieldsExact(const Op& a, const Op& b);
inline bool sameFields(const Op& a, const Op& b) {
  if (a.Kind == b.Kind && a.Transform.Set == b.Transform.Set && a.Image == b.Image &&
      a.Grayscale == b.Grayscale && a.Pixelated == b.Pixelated && a.Opacity == b.Opacity &&
      sameBytes<offsetof(Op, Rect), offsetof(Op, Transform) + offsetof(Affine, Set)>(a, b) &&
      sameBytes<VELK_SPAN(Op, Radii, Color2)>(a, b) && sameBytes<VELK_SPAN(Op, Gradient, Inset)>(a, b) &&
      sameBytes<VELK_SPAN(Op, Blur, CastRadii)>(a, b) && sameBytes<VELK_SPAN(Op, Src, Src)>(a, b)) {
    return true;
  }
  return sameFieldsExact(a, b);
}
bool sameFieldsExact(const Op& a, const Op& b) {
  return a.Kind == b.Kind && a.Rect == b.Rect && a.Transform == b.Transform && a.Radii == b.Radii &&
         a.Continuous == b.Continuous && a.Color == b.Color && a.Paint == b.Paint &&
         a.Color2 == b.Color2 && a.Gradient == b.Gradient && a.Border == b.Border &&
         a.BorderColor == b.BorderColor && a.Dashed == b.Dashed && a.BorderPaint == b.BorderPaint &&
         a.Inset == b.Inset && a.Blur == b.Blur && a.Cast == b.Cast && a.CastRadii == b.CastRadii &&
         a.Image == b.Image && a.Src == b.Src && a.Grayscale == b.Grayscale &&
         a.Pixelated == b.Pixelated && a.Opacity == b.Opacity;
}

// Every field of two glyphs but the wide index, bytes first as for ops.
bool sameGlyphFieldsExact(const Glyph& a, const Glyph& b);
inline bool sameGlyphFields(const Glyph& a, const Glyph& b) {
  if (a.Transform.Set == b.Transform.Set && a.Colored == b.Colored && a.Subpixel == b.Subpixel &&
      a.Thin == b.Thin && sameBytes<offsetof(Glyph, Transform), offsetof(Glyph, Transform) + offsetof(Affine, Set)>(a, b) &&
      sameBytes<VELK_SPAN(Glyph, X, Color)>(a, b)) {
    return true;
  }
  return sameGlyphFieldsExact(a, b);
}
bool sameGlyphFieldsExact(const Glyph& a, const Glyph& b) {
  return a.Transform == b.Transform && a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H &&
         a.U == b.U && a.V == b.V && a.UW == b.UW && a.VH == b.VH && a.Color == b.Color &&
         a.Colored == b.Colored && a.Subpixel == b.Subpixel && a.Thin == b.Thin;
}

// The pixel box of a glyph of a run drawn under t, grown by reach, as the
// run's own bounds take it.
inline IRect glyphBox(const Glyph& gl, const Affine& t, float reach) {
  const Rect q{gl.X, gl.Y, std::max(gl.W, static_cast<float>(gl.UW)), std::max(gl.H, static_cast<float>(gl.VH))};
  if (gl.Transform.Set) return box(q, t.Mul(gl.Transform), reach + kTransformedReach);
  return box(q, t, reach + (t.Set ? kTransformedReach : 0));
}

const Block* blockAt(std::span<const std::shared_ptr<const Block>> blocks, std::int32_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= blocks.size()) return nullptr;
  return blocks[static_cast<std::size_t>(i)].get();
}

bool touchesChanges(const AtlasChanges& c, const IRect& r) {
  for (const IRect& ch : c.Rects()) {
    if (ch.Overlaps(r)) return true;
  }
  return false;
}

#undef VELK_SPAN

}  // namespace

void AddDamage(std::vector<IRect>& list, const IRect& r) {
  if (r.Empty()) return;
  const IRect grown = r.Inset(-kNear);
  for (IRect& d : list) {
    if (d.Overlaps(grown)) {
      d = d.Union(r);
      return;
    }
  }
  list.push_back(r);
  if (list.size() <= kMaxDamage) return;
  // One too many: merge the two whose union draws the fewest pixels beyond
  // their own, so that a few small changes far apart (a title line, a card)
  // stay small instead of becoming the box spanning them all. Overlapping
  // rectangles count their shared pixels once, so they merge first.
  const auto area = [](const IRect& d) { return static_cast<double>(d.Dx()) * static_cast<double>(d.Dy()); };
  std::size_t best_a = 0, best_b = 1;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t a = 0; a < list.size(); ++a) {
    for (std::size_t b = a + 1; b < list.size(); ++b) {
      const double added = area(list[a].Union(list[b])) - area(list[a]) - area(list[b]) +
                           area(list[a].Intersect(list[b]));
      if (added < best) best = added, best_a = a, best_b = b;
    }
  }
  list[best_a] = list[best_a].Union(list[best_b]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(best_b));
}

std::size_t Differ::computeBounds(const Scene& s, bool prefix) {
  // The prefix is found in the same pass, while each op and its glyphs are
  // still in cache.
  const std::size_t both = prefix ? std::min(s.Ops.size(), ops_.size()) : 0;
  std::size_t pre = 0;
  const std::size_t m = s.Ops.size();
  next_.resize(m);
  encloses2_.assign(m, false);
  clips_.clear();
  pushes_.clear();
  IRect c{0, 0, s.Width, s.Height};
  under2_.resize(m);
  unders_.clear();
  std::uint64_t under = 0;
  const std::span<const Glyph> glyphs = s.Glyphs;
  const bool cached = prefix && reach_ == Reach;
  for (std::size_t j = 0; j < m; ++j) {
    const Op& op = s.Ops[j];
    under2_[j] = under;
    if (op.Kind == Kind::PushClip) {
      unders_.push_back(under);
      under = clipDigest(under, op);
    } else if (op.Kind == Kind::PopClip && !unders_.empty()) {
      under = unders_.back();
      unders_.pop_back();
    }
    if (pre == j && j < both && same(s, j, j, false)) {
      pre = j + 1;
      if (cached) {
        // An op of the common prefix lies under the same clips as the
        // remembered one and draws the same: its bounds are the remembered ones.
        const IRect b = bounds_[j];
        next_[j] = b;
        if (op.Kind == Kind::PushClip) {
          clips_.push_back(c);
          pushes_.push_back(static_cast<std::int64_t>(j));
          c = b;
        } else if (op.Kind == Kind::PopClip) {
          if (!clips_.empty()) {
            c = clips_.back();
            clips_.pop_back();
            pushes_.pop_back();
          }
          continue;
        }
        if ((op.Transform.Set || op.Kind == Kind::GlyphRun) && Moved(op, glyphs)) markEnclosing(j);
        continue;
      }
    }
    const float r = Reach + (op.Transform.Set ? kTransformedReach : 0);
    IRect b;
    bool turned = false;  // a glyph of the run has its own transform
    switch (op.Kind) {
      case Kind::Fill:
      case Kind::Image:
      case Kind::Effect:
      case Kind::Hole:
        b = box(op.Rect, op.Transform, r);
        break;
      case Kind::PushClip:
        b = box(op.Rect, op.Transform, r);
        clips_.push_back(c);
        pushes_.push_back(static_cast<std::int64_t>(j));
        c = clipTo(c, b);
        break;
      case Kind::PopClip:
        if (!clips_.empty()) {
          c = clips_.back();
          clips_.pop_back();
          pushes_.pop_back();
        }
        break;
      case Kind::Shadow:
        if (op.Inset) {
          b = box(op.Cast, op.Transform, r);
        } else {
          const float g = 1.5f * op.Blur + 1;
          b = box({op.Rect.X - g, op.Rect.Y - g, op.Rect.W + 2 * g, op.Rect.H + 2 * g}, op.Transform, r);
        }
        break;
      case Kind::Block:
        // Its ops' boxes, known when it was made (its ops are untransformed
        // and it lies where it was made).
        if (const Block* bl = blockAt(s.Blocks, op.Start); bl && !bl->Ops.empty()) {
          const Rect& k = bl->Ink;
          b = grownBox(k.X, k.Y, k.X + k.W, k.Y + k.H, Reach);
        }
        break;
      case Kind::GlyphRun: {
        if (!validRange(op.Start, op.End, glyphs.size())) break;
        bool any = false;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (auto g = static_cast<std::size_t>(op.Start); g < static_cast<std::size_t>(op.End); ++g) {
          const Glyph& gl = glyphs[g];
          const Rect q{gl.X, gl.Y, std::max(gl.W, static_cast<float>(gl.UW)),
                       std::max(gl.H, static_cast<float>(gl.VH))};
          if (gl.Transform.Set) {
            b = b.Union(box(q, op.Transform.Mul(gl.Transform), Reach + kTransformedReach));
            turned = true;
            continue;
          }
          if (!any) {
            x0 = q.X, y0 = q.Y, x1 = q.X + q.W, y1 = q.Y + q.H;
            any = true;
          } else {
            x0 = std::min(x0, q.X), y0 = std::min(y0, q.Y);
            x1 = std::max(x1, q.X + q.W), y1 = std::max(y1, q.Y + q.H);
          }
        }
        if (any) b = b.Union(box({x0, y0, x1 - x0, y1 - y0}, op.Transform, r));
        break;
      }
    }
    next_[j] = op.Kind == Kind::PushClip ? c : clipTo(b, c);
    // Moved, with the run's glyphs already looked at.
    const bool moved =
        turned || (op.Transform.Set && !(TranslationFoldingEnabled() && Folds(op, glyphs)));
    if (op.Kind != Kind::PopClip && moved) markEnclosing(j);
  }
  return pre;
}

std::uint64_t Differ::clipDigest(std::uint64_t outer, const Op& push) {
  // What a clip does to the ops under it: its shape and its transform. A
  // float enters by its value (0 and −0 alike, as the field comparison has
  // them), mixed with a 64-bit multiply-xorshift step.
  std::uint64_t h = outer ^ 0x9e3779b97f4a7c15ull;
  const auto mix = [&h](std::uint64_t v) {
    h = (h ^ v) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  };
  const auto word = [&mix](float f) {
    std::uint32_t bits;
    f = f == 0 ? 0.0f : f;
    std::memcpy(&bits, &f, 4);
    mix(bits);
  };
  for (const float f : {push.Rect.X, push.Rect.Y, push.Rect.W, push.Rect.H}) word(f);
  for (const float f : push.Radii) word(f);
  mix(push.Continuous ? 1 : 2);
  if (push.Transform.Set) {
    const Affine& t = push.Transform;
    for (const float f : {t.A, t.B, t.C, t.D, t.X, t.Y, t.G, t.H}) word(f);
  }
  // Never 0, the digest of no clip.
  return h | 1;
}

void Differ::markEnclosing(std::size_t j) {
  for (auto k = pushes_.size(); k-- > 0;) {
    const auto p = static_cast<std::size_t>(pushes_[k]);
    if (p == j || encloses2_[p]) break;
    encloses2_[p] = true;
  }
}

inline bool Differ::sameWide(const Scene& s, std::uint16_t wa, std::uint16_t wb) const {
  if (!Wide) return true;
  if (wa == 0 || wb == 0) return wa == 0 && wb == 0;
  if (wa > wide_.size() || wb > s.Wide.size()) return false;
  return wide_[wa - 1u] == s.Wide[wb - 1u];
}

inline bool Differ::sameGlyph(const Scene& s, const Glyph& a, const Glyph& b) const {
  if (!sameGlyphFields(a, b) || !sameWide(s, a.Wide, b.Wide)) return false;
  // A subpixel mask lives in the colour atlas as a colour glyph does.
  const AtlasChanges& changes = b.Colored || b.Subpixel ? color_changes_ : mask_changes_;
  return changes.Count == 0 || !touchesChanges(changes, {b.U, b.V, b.U + b.UW, b.V + b.VH});
}

bool Differ::same(const Scene& s, std::size_t i, std::size_t j, bool encloses) const {
  const Op& a = ops_[i];
  const Op& b = s.Ops[j];
  if (!sameFields(a, b) || under_[i] != under2_[j]) return false;
  if (encloses && a.Kind == Kind::PushClip && encloses_[i] != encloses2_[j]) return false;

  // Stops, wherever they lie (most ops have none).
  if ((a.Stops[0] | a.Stops[1] | b.Stops[0] | b.Stops[1]) != 0) {
    const std::int32_t la = a.Stops[1] - a.Stops[0], lb = b.Stops[1] - b.Stops[0];
    const bool va = validRange(a.Stops[0], a.Stops[1], stops_.size());
    const bool vb = validRange(b.Stops[0], b.Stops[1], s.Stops.size());
    if (!va || !vb) {
      if (!(va == vb && la == 0 && lb == 0)) return false;
    } else if (la != lb || !std::equal(stops_.begin() + a.Stops[0], stops_.begin() + a.Stops[1],
                                       s.Stops.begin() + b.Stops[0])) {
      return false;
    }
  }

  if (!sameWide(s, a.Wide, b.Wide)) return false;

  // Glyphs by content, and not rewritten in their atlas since remembered.
  const auto sameGlyphs = [&](std::int32_t fa, std::int32_t ea, std::int32_t fb, std::int32_t eb) {
    if (!validRange(fa, ea, glyphs_.size()) || !validRange(fb, eb, s.Glyphs.size())) return false;
    if (ea - fa != eb - fb) return false;
    for (std::int32_t k = 0; k < ea - fa; ++k) {
      if (!sameGlyph(s, glyphs_[static_cast<std::size_t>(fa + k)], s.Glyphs[static_cast<std::size_t>(fb + k)])) {
        return false;
      }
    }
    return true;
  };

  switch (b.Kind) {
    case Kind::GlyphRun:
      return sameGlyphs(a.Start, a.End, b.Start, b.End);
    case Kind::Image:
      return !b.Image || versions_[i] == b.Image->Version();
    case Kind::Block: {
      // A sealed block's content never changes under its ID; only glyph
      // images rewritten under it since remembered change what it draws.
      const Block* bb = blockAt(s.Blocks, b.Start);
      const bool known = a.Start >= 0 && static_cast<std::size_t>(a.Start) < blocks_.size();
      if (bb == nullptr || bb->ID == 0 || !known || blocks_[static_cast<std::size_t>(a.Start)] != bb->ID) {
        return false;
      }
      return !(mask_changes_.Count != 0 && touchesChanges(mask_changes_, bb->MaskTexels)) &&
             !(color_changes_.Count != 0 && touchesChanges(color_changes_, bb->ColorTexels));
    }
    case Kind::Effect: {
      if (a.Start < 0 || b.Start < 0 || static_cast<std::size_t>(a.Start) >= effects_.size() ||
          static_cast<std::size_t>(b.Start) >= s.Effects.size()) {
        return false;
      }
      const EffectOp& ea = effects_[static_cast<std::size_t>(a.Start)];
      const EffectOp& eb = s.Effects[static_cast<std::size_t>(b.Start)];
      if (!ea.Same(words_, eb, s.Words)) return false;
      return !eb.Masked() || sameGlyphs(ea.Glyphs[0], ea.Glyphs[1], eb.Glyphs[0], eb.Glyphs[1]);
    }
    default:
      return true;
  }
}

bool Differ::damageGlyphs(const Scene& s, std::size_t i) {
  const Op& a = ops_[i];
  const Op& b = s.Ops[i];
  if (a.Kind != Kind::GlyphRun || b.Kind != Kind::GlyphRun || !sameFields(a, b) || under_[i] != under2_[i] ||
      (a.Stops[0] | a.Stops[1] | b.Stops[0] | b.Stops[1]) != 0 || !sameWide(s, a.Wide, b.Wide) ||
      !validRange(a.Start, a.End, glyphs_.size()) || !validRange(b.Start, b.End, s.Glyphs.size())) {
    return false;
  }
  const std::span<const Glyph> was(glyphs_.data() + a.Start, static_cast<std::size_t>(a.End - a.Start));
  const std::span<const Glyph> is(s.Glyphs.data() + b.Start, static_cast<std::size_t>(b.End - b.Start));
  const std::size_t both = std::min(was.size(), is.size());
  std::size_t lead = 0;
  while (lead < both && sameGlyph(s, was[lead], is[lead])) ++lead;
  std::size_t trail = 0;
  while (trail < both - lead && sameGlyph(s, was[was.size() - 1 - trail], is[is.size() - 1 - trail])) ++trail;
  // Every changed pixel lies under a glyph of either middle; a glyph's box
  // lies inside its run's, so clipping to the run's bounds clips it as the
  // run is clipped. Unchanged glyphs overlapping the middle are drawn again
  // where the damage covers them, as any op is.
  IRect gone, come;
  for (std::size_t k = lead; k < was.size() - trail; ++k) gone = gone.Union(glyphBox(was[k], a.Transform, reach_));
  for (std::size_t k = lead; k < is.size() - trail; ++k) come = come.Union(glyphBox(is[k], b.Transform, Reach));
  AddDamage(damage_, gone.Intersect(bounds_[i]));
  AddDamage(damage_, come.Intersect(next_[i]));
  return true;
}

std::optional<std::span<const IRect>> Differ::Diff(const Scene& s) {
  pre_ = suf_ = n_ = 0;
  aligned_ = false;
  m_ = s.Ops.size();
  damage_.clear();

  const auto atlasChanged = [](const Atlas* now, const AtlasMark& mark, AtlasChanges& out) {
    if (now != mark.atlas) return true;
    if (now == nullptr) {
      out = {};
      return false;
    }
    out = now->Changes(mark.gen, mark.version);
    return out.All;
  };
  if (!valid_ || s.Width != w_ || s.Height != h_ || s.Clear != clear_ || s.Text != text_ ||
      atlasChanged(s.MaskAtlas, mask_, mask_changes_) || atlasChanged(s.ColorAtlas, color_, color_changes_)) {
    computeBounds(s);
    return std::nullopt;
  }

  std::size_t pre = computeBounds(s, true);
  // A push clip of the prefix whose enclosing mark differs ends it.
  for (std::size_t i = 0; i < pre; ++i) {
    if (s.Ops[i].Kind == Kind::PushClip && encloses_[i] != encloses2_[i]) {
      pre = i;
      break;
    }
  }
  const std::size_t n = ops_.size(), m = m_;
  const std::size_t both = std::min(n, m);
  std::size_t suf = 0;
  while (suf < both - pre && same(s, n - 1 - suf, m - 1 - suf)) ++suf;
  pre_ = pre;
  suf_ = suf;
  n_ = n;

  // Ops that draw the same on both sides cost nothing, wherever they moved
  // in the list; the ops of either side left unmatched are damaged.
  const auto damageUnmatched = [&] {
    damage_.clear();
    const std::size_t old_middle = n - suf - pre;
    for (std::size_t i = 0; i < old_middle; ++i) {
      if (lined_[i] < 0) AddDamage(damage_, bounds_[pre + i]);
    }
    for (std::size_t j = 0; j < m - suf - pre; ++j) {
      if (lined_[old_middle + j] < 0) AddDamage(damage_, next_[pre + j]);
    }
  };
  if (n != m) {
    // Ops inserted or removed shift every later op's place: line the two
    // middles up, else damage them whole.
    if (align(s, pre, suf, kMaxEdits)) {
      damageUnmatched();
    } else {
      for (std::size_t i = pre; i < n - suf; ++i) AddDamage(damage_, bounds_[i]);
      for (std::size_t j = pre; j < m - suf; ++j) AddDamage(damage_, next_[j]);
    }
  } else {
    std::size_t changed = 0;
    for (std::size_t i = pre; i < n - suf; ++i) {
      // A run whose glyphs alone changed is damaged where they changed; it
      // stays out of the count below, as a line-up would damage it whole.
      if (same(s, i, i) || damageGlyphs(s, i)) continue;
      AddDamage(damage_, bounds_[i]);
      AddDamage(damage_, next_[i]);
      ++changed;
    }
    // Place by place costs two ops per changed place; content moved within
    // the list (one run out, another in) may line up with fewer.
    if (changed >= 2 && align(s, pre, suf, std::min(kMaxEdits, 2 * changed - 1))) damageUnmatched();
  }
  return std::span<const IRect>(damage_);
}

bool Differ::align(const Scene& s, std::size_t pre, std::size_t suf, std::size_t edits) {
  // Myers' greedy search over the edit graph of the two middles: after d
  // edits, the furthest remembered op reached on each diagonal k (x − y),
  // following equal ops for free. Edits stay inside the graph: no removal
  // past the last remembered op, no insertion past the last new one.
  const auto big_n = static_cast<std::int64_t>(n_ - suf - pre);
  const auto big_m = static_cast<std::int64_t>(m_ - suf - pre);
  const auto max_d = static_cast<std::int64_t>(std::min<std::size_t>(edits, static_cast<std::size_t>(big_n + big_m)));
  if (big_n + big_m > std::numeric_limits<std::int32_t>::max()) return false;
  // Row d holds diagonals −d, −d + 2, …, d; row d starts at d(d + 1)/2.
  const auto row = [](std::int64_t d) { return static_cast<std::size_t>(d * (d + 1) / 2); };
  if (reach_x_.size() < row(max_d + 1)) reach_x_.resize(row(max_d + 1));
  const auto at = [&](std::int64_t d, std::int64_t k) -> std::int32_t& {
    return reach_x_[row(d) + static_cast<std::size_t>((k + d) / 2)];
  };
  // Where the d-th edit on diagonal k starts from: the furthest of an
  // insertion from diagonal k + 1 and a removal from diagonal k − 1, as
  // the point after the edit; x < 0 when neither fits in the graph.
  struct Step {
    std::int64_t x;
    bool insertion;
  };
  const auto step = [&](std::int64_t d, std::int64_t k) -> Step {
    Step best{-1, false};
    if (k + 1 <= d - 1) {
      const std::int64_t x = at(d - 1, k + 1);
      if (x >= 0 && x - (k + 1) < big_m) best = {x, true};
    }
    if (k - 1 >= -(d - 1)) {
      const std::int64_t x = at(d - 1, k - 1);
      if (x >= 0 && x < big_n && x + 1 > best.x) best = {x + 1, false};
    }
    return best;
  };
  std::int64_t found = -1;
  for (std::int64_t d = 0; d <= max_d && found < 0; ++d) {
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = 0;
      if (d > 0) {
        const Step st = step(d, k);
        x = st.x;
      }
      if (x < 0 || k < -big_m || k > big_n) {
        at(d, k) = -1;
        continue;
      }
      std::int64_t y = x - k;
      while (x < big_n && y < big_m &&
             same(s, pre + static_cast<std::size_t>(x), pre + static_cast<std::size_t>(y))) {
        ++x, ++y;
      }
      at(d, k) = static_cast<std::int32_t>(x);
      if (x == big_n && y == big_m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;

  // Walk the edits back, marking the equal ops of each stretch between them.
  lined_.assign(static_cast<std::size_t>(big_n + big_m), -1);
  const auto pair = [&](std::int64_t x, std::int64_t y) {
    lined_[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(pre + static_cast<std::size_t>(y));
    lined_[static_cast<std::size_t>(big_n + y)] = static_cast<std::int32_t>(pre + static_cast<std::size_t>(x));
  };
  std::int64_t k = big_n - big_m;
  for (std::int64_t d = found; d >= 0; --d) {
    const std::int64_t x = at(d, k);
    std::int64_t from_x = 0;
    std::int64_t next_k = k;
    if (d > 0) {
      const Step st = step(d, k);
      from_x = st.x;
      next_k = st.insertion ? k + 1 : k - 1;
    }
    for (std::int64_t t = from_x; t < x; ++t) pair(t, t - k);
    k = next_k;
  }
  aligned_ = true;
  return true;
}

std::span<const IRect> Differ::AddBackdrops(const Scene& s, std::span<const IRect> damage) {
  if (s.Effects.empty() || damage.empty()) return damage;
  if (damage.data() != damage_.data()) damage_.assign(damage.begin(), damage.end());
  const std::size_t ops = std::min(s.Ops.size(), next_.size());
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t j = 0; j < ops; ++j) {
      const Op& op = s.Ops[j];
      if (op.Kind != Kind::Effect || op.Start < 0 || static_cast<std::size_t>(op.Start) >= s.Effects.size()) {
        continue;
      }
      const EffectOp& e = s.Effects[static_cast<std::size_t>(op.Start)];
      if (next_[j].Empty() || !e.Effect || !e.Effect->Backdrop) continue;
      const IRect region =
          s.BackdropOf(op.Transform.Bounds(op.Rect), e.Blur, s.Width, s.Height).Area.Union(next_[j]);
      const bool partly = std::any_of(damage_.begin(), damage_.end(), [&](const IRect& d) {
        return d.Overlaps(region) && !d.Contains(region);
      });
      if (!partly) continue;
      // A region absorbed by a rectangle that already holds it changes nothing.
      const IRect grown = region.Inset(-kNear);
      const auto absorber = std::find_if(damage_.begin(), damage_.end(),
                                         [&](const IRect& d) { return d.Overlaps(grown); });
      if (absorber != damage_.end() && absorber->Contains(region)) continue;
      AddDamage(damage_, region);
      changed = true;
    }
    // Merge overlapping rectangles until none overlap.
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t a = 0; a < damage_.size() && !merged; ++a) {
        for (std::size_t b = a + 1; b < damage_.size(); ++b) {
          if (damage_[a].Overlaps(damage_[b])) {
            damage_[a] = damage_[a].Union(damage_[b]);
            damage_.erase(damage_.begin() + static_cast<std::ptrdiff_t>(b));
            merged = true;
            changed = true;
            break;
          }
        }
      }
    }
  }
  return damage_;
}

void Differ::Remember(const Scene& s) {
  if (next_.size() != s.Ops.size()) computeBounds(s);
  valid_ = true;
  w_ = s.Width;
  h_ = s.Height;
  clear_ = s.Clear;
  text_ = s.Text;
  ops_.assign(s.Ops.begin(), s.Ops.end());
  glyphs_.assign(s.Glyphs.begin(), s.Glyphs.end());
  stops_.assign(s.Stops.begin(), s.Stops.end());
  if (Wide) {
    wide_.assign(s.Wide.begin(), s.Wide.end());
  } else {
    wide_.clear();
  }
  blocks_.resize(s.Blocks.size());
  for (std::size_t i = 0; i < s.Blocks.size(); ++i) blocks_[i] = s.Blocks[i] ? s.Blocks[i]->ID : 0;
  effects_.assign(s.Effects.begin(), s.Effects.end());
  words_.clear();
  const std::span<const std::uint32_t> words = s.Words;
  for (EffectOp& e : effects_) {
    for (WordRun* run : {&e.Uniforms, &e.WideUniforms}) {
      const auto w = run->In(words);
      const auto off = static_cast<std::uint32_t>(words_.size());
      words_.insert(words_.end(), w.begin(), w.end());
      *run = {off, static_cast<std::uint32_t>(w.size())};
    }
  }
  std::swap(bounds_, next_);
  reach_ = Reach;
  std::swap(encloses_, encloses2_);
  std::swap(under_, under2_);
  versions_.resize(s.Ops.size());
  for (std::size_t i = 0; i < s.Ops.size(); ++i) {
    versions_[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
  }
  const auto mark = [](const Atlas* a) {
    return a ? AtlasMark{a, a->Generation(), a->Version()} : AtlasMark{};
  };
  mask_ = mark(s.MaskAtlas);
  color_ = mark(s.ColorAtlas);
}

std::optional<std::size_t> Differ::Match(std::size_t j) const {
  if (j < pre_) return j;
  if (j < m_ && j + suf_ >= m_) return j + n_ - m_;
  if (n_ == m_ && j < m_) return j;
  return std::nullopt;
}

std::optional<std::size_t> Differ::LinedUp(std::size_t j) const {
  if (aligned_ && j >= pre_ && j < m_ && j + suf_ < m_) {
    const std::int32_t i = lined_[n_ - suf_ - pre_ + (j - pre_)];
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
  }
  return Match(j);
}

void Differ::Invalidate() { valid_ = false; }

void Differ::Release() {
  Differ fresh;
  fresh.Reach = Reach;
  fresh.Wide = Wide;
  *this = std::move(fresh);
}

}  // namespace velk::scene
