// Damage tracking: the differ remembers the scene last drawn, compares the
// next one with it and yields a short list of damaged pixel rectangles, or
// says that the whole frame must be drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velk/internal/scene/scene.h"

namespace velk::scene {

// Ops are compared by value; glyph runs, stops, effect parameters and wide
// colours by content wherever they lie in the side tables; images by
// version; blocks by ID; glyph pixels by the atlas change logs. Per frame: Diff, then
// optionally AddBackdrops, drawing (with Bounds and Match), then Remember
// with the same scene. One differ per render target, no locks.
class Differ {
 public:
  // The margin in pixels added around every op's bounds (antialiasing reach).
  float Reach = 0;
  // The owner draws wide-gamut colours, so they take part in comparisons.
  bool Wide = false;

  // The damage since the remembered scene (at most 8 rectangles), or none
  // when the whole frame must be drawn. The list lives until the next call.
  std::optional<std::span<const IRect>> Diff(const Scene& s);
  // The damage widened by the read-and-draw regions of backdrop effects it
  // touches, to a fixpoint. The list lives until the next call.
  std::span<const IRect> AddBackdrops(const Scene& s, std::span<const IRect> damage);
  // Makes the scene just drawn the reference for the next Diff.
  void Remember(const Scene& s);
  // The pixel bounds of each op of the scene of the last Diff.
  std::span<const IRect> Bounds() const { return next_; }
  // The remembered op known to draw the same as new op j, if any: the same
  // place in the unchanged prefix and suffix, and every place when the op
  // count stayed; none inside a changed middle of another count.
  std::optional<std::size_t> Match(std::size_t j) const;
  // The remembered op new op j was lined up with by the last Diff: Match,
  // and inside a changed middle the op the line-up paired it with (none for
  // an op inserted or changed there).
  std::optional<std::size_t> LinedUp(std::size_t j) const;
  // Forgets the remembered scene, keeping storage.
  void Invalidate();
  // Drops everything, storage included, keeping Reach and Wide.
  void Release();

 private:
  struct AtlasMark {
    const Atlas* atlas = nullptr;
    std::uint64_t gen = 0;
    std::uint64_t version = 0;
  };

  // Whether remembered op i and new op j draw the same; push clips' enclosing
  // marks are compared only when `encloses` is set (they are final only once
  // every op's bounds are known).
  bool same(const Scene& s, std::size_t i, std::size_t j, bool encloses = true) const;
  // Whether a remembered glyph and a new one draw the same: equal fields and
  // no rewrite of their atlas texels since remembered.
  bool sameGlyph(const Scene& s, const Glyph& a, const Glyph& b) const;
  // Whether remembered wide colour wa and new wb are the same.
  bool sameWide(const Scene& s, std::uint16_t wa, std::uint16_t wb) const;
  // When op i of both scenes is a glyph run differing only in its glyphs,
  // damages the glyphs between the runs' equal leading and trailing glyphs
  // and answers true: a letter typed at the end of a line damages that
  // letter, not the line.
  bool damageGlyphs(const Scene& s, std::size_t i);
  // Computes the bounds of every op into next_; with `prefix`, also returns
  // the common prefix with the remembered ops, ignoring enclosing marks.
  std::size_t computeBounds(const Scene& s, bool prefix = false);
  // Marks every clip-pushing op open around op j as enclosing a moved op.
  void markEnclosing(std::size_t j);
  // Folds a clip-pushing op into the digest of the clips open around it.
  static std::uint64_t clipDigest(std::uint64_t outer, const Op& push);
  // Lines the remembered ops [pre, n − suf) up with the new ops [pre, m − suf)
  // by the fewest removals and insertions, at most `edits` of them; fills
  // lined_ and answers whether such a line-up was found.
  bool align(const Scene& s, std::size_t pre, std::size_t suf, std::size_t edits);

  bool valid_ = false;
  std::int64_t w_ = 0;
  std::int64_t h_ = 0;
  Color clear_;
  TextParams text_;
  std::vector<Op> ops_;
  std::vector<Glyph> glyphs_;
  std::vector<Stop> stops_;
  std::vector<EffectOp> effects_;
  std::vector<WideColors> wide_;
  // The IDs of the remembered scene's blocks.
  std::vector<std::uint64_t> blocks_;
  std::vector<std::uint32_t> words_;
  std::vector<IRect> bounds_;
  std::vector<IRect> next_;
  std::vector<bool> encloses_;
  std::vector<bool> encloses2_;
  // For each remembered op, and each op of the scene last passed to Diff:
  // a digest of the clips it is drawn under (0 for none), so that an op
  // that moves into another clip, its own fields unchanged, is damaged.
  std::vector<std::uint64_t> under_;
  std::vector<std::uint64_t> under2_;
  std::vector<std::uint64_t> unders_;  // scratch: the digests of the clip stack
  std::vector<std::int64_t> pushes_;
  std::vector<std::uint64_t> versions_;
  AtlasMark mask_;
  AtlasMark color_;
  std::vector<IRect> damage_;
  std::vector<IRect> clips_;
  // The line-up of the changed middle by the last Diff, when it found one:
  // for each remembered op of the middle, then each new one, the index of
  // the op it draws the same as on the other side (−1 for none).
  std::vector<std::int32_t> lined_;
  bool aligned_ = false;
  // Scratch of align: the furthest remembered op reached on each diagonal
  // after each number of edits.
  std::vector<std::int32_t> reach_x_;
  std::size_t pre_ = 0;
  std::size_t suf_ = 0;
  std::size_t n_ = 0;
  std::size_t m_ = 0;
  // The Reach the remembered bounds were computed with.
  float reach_ = 0;
  // Changes of the two atlases since they were remembered, found by Diff.
  AtlasChanges mask_changes_;
  AtlasChanges color_changes_;
};

// Adds a rectangle to a damage list: an empty one is ignored; the first
// rectangle that overlaps it grown by 8 pixels absorbs it; else it is
// appended; a ninth makes the two whose union adds the fewest pixels merge.
void AddDamage(std::vector<IRect>& list, const IRect& r);

}  // namespace velk::scene
