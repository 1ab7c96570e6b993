/*
 * Rewrites ops whose transform is exactly a translation into plain shifted geometry, on a copy of
 * the scene. Folds decides this per op, and Moved tells the renderer whether an op still needs a
 * transformed path. TranslationFolder::Fold does the work only after EnableTranslationFolding has
 * been called. The switch is process-wide and is only ever set to true here. Ops that fold have
 * their rect, cast box, glyph positions and gradient points shifted, and their transform is
 * cleared.
 */
#include "velk/internal/scene/fold.h"

#include <atomic>
#include <cmath>

namespace velk::scene {

namespace {

// Written with release ordering and read with acquire ordering. Nothing here sets it back to
// false.
std::atomic<bool> folding{false};

// Returns true for 2.0 and false for 0.5. A NaN is never whole, because floor(NaN) == NaN is
// false.
bool whole(float v) { return std::floor(v) == v; }

// An empty run with Start == End is valid. Start ≥ 0 is checked before Start ≤ End, so End is
// known to be non-negative before it is cast.
bool validRun(const Op& op, std::size_t glyphs) {
  return op.Start >= 0 && op.Start <= op.End && static_cast<std::size_t>(op.End) <= glyphs;
}

// A run with an invalid range reports no glyph transform. Folds rejects such runs separately
// through validRun.
bool runHasTransform(const Op& op, std::span<const Glyph> glyphs) {
  if (!validRun(op, glyphs.size())) return false;
  for (auto i = static_cast<std::size_t>(op.Start); i < static_cast<std::size_t>(op.End); ++i) {
    if (glyphs[i].Transform.Set) return true;
  }
  return false;
}

// These paints keep two points in Gradient, so both points shift when the op folds.
bool linear(Paint p) {
  return p == Paint::Linear || p == Paint::LinearOklab || p == Paint::LinearStops ||
         p == Paint::LinearStopsOklab;
}

}  // namespace

void EnableTranslationFolding() { folding.store(true, std::memory_order_release); }

bool TranslationFoldingEnabled() { return folding.load(std::memory_order_acquire); }

bool Folds(const Op& op, std::span<const Glyph> glyphs) {
  if (!op.Transform.Set) return false;  // most ops: no call below
  // Empty when the transform is anything other than a translation.
  const auto t = op.Transform.Translation();
  if (!t) return false;
  switch (op.Kind) {
    case Kind::Fill:
    case Kind::Shadow:
      return true;
    case Kind::Image:
      return whole(t->X) && whole(t->Y);
    case Kind::GlyphRun:
      // Folds on the original scene and on the copy give the same answer for each op, because the
      // copy holds the same ops and glyphs.
      return whole(t->X) && whole(t->Y) && validRun(op, glyphs.size()) && !runHasTransform(op, glyphs);
    default:
      return false;
  }
}

// A rotated glyph makes its run Moved even when the op has no transform of its own, so this check
// comes first. While folding is off, any set transform counts as moved.
bool Moved(const Op& op, std::span<const Glyph> glyphs) {
  if (op.Kind == Kind::GlyphRun && runHasTransform(op, glyphs)) return true;
  if (!op.Transform.Set) return false;
  return !(TranslationFoldingEnabled() && Folds(op, glyphs));
}

const Scene& TranslationFolder::Fold(const Scene& s) {
  if (!TranslationFoldingEnabled()) return s;
  // Ops before `first` do not fold, so they are copied as they are, and the loop below starts at
  // `first`.
  std::size_t first = 0;
  while (first < s.Ops.size() && !Folds(s.Ops[first], s.Glyphs)) ++first;
  if (first == s.Ops.size()) return s;

  // The copy reuses the folder's storage, so a steady frame allocates nothing.
  s_.Width = s.Width;
  s_.Height = s.Height;
  s_.Scale = s.Scale;
  s_.Clear = s.Clear;
  s_.Ops.assign(s.Ops.begin(), s.Ops.end());
  s_.Glyphs.assign(s.Glyphs.begin(), s.Glyphs.end());
  s_.Stops.assign(s.Stops.begin(), s.Stops.end());
  s_.Effects.assign(s.Effects.begin(), s.Effects.end());
  s_.Words.assign(s.Words.begin(), s.Words.end());
  s_.Wide.assign(s.Wide.begin(), s.Wide.end());
  s_.Blocks.assign(s.Blocks.begin(), s.Blocks.end());
  s_.Text = s.Text;
  s_.MaskAtlas = s.MaskAtlas;
  s_.ColorAtlas = s.ColorAtlas;
  s_.Canvases.assign(s.Canvases.begin(), s.Canvases.end());
  s_.Drawn = s.Drawn;

  for (std::size_t i = first; i < s_.Ops.size(); ++i) {
    Op& op = s_.Ops[i];
    if (!Folds(op, s_.Glyphs)) continue;
    // Dereferencing is valid because Folds returned true, which requires a translation.
    const Vec d = *op.Transform.Translation();
    op.Transform = {};
    op.Rect.X += d.X;
    op.Rect.Y += d.Y;
    // An empty cast box stays where it is; for example, {7, 7, 0, 4} is not shifted.
    if (op.Kind == Kind::Shadow && op.Cast.W > 0 && op.Cast.H > 0) {
      op.Cast.X += d.X;
      op.Cast.Y += d.Y;
    }
    if (op.Kind == Kind::GlyphRun) {
      for (auto g = static_cast<std::size_t>(op.Start); g < static_cast<std::size_t>(op.End); ++g) {
        Glyph& gl = s_.Glyphs[g];
        // The old position is rounded before the whole-pixel shift is added, so the glyph lands on
        // a whole pixel. std::round takes halves away from zero: -0.5 plus a shift of 2 gives 1.
        gl.X = d.X + std::round(gl.X);
        gl.Y = d.Y + std::round(gl.Y);
      }
    }
    if (op.Kind == Kind::Fill || op.Kind == Kind::GlyphRun) {
      if (linear(op.Paint)) {
        op.Gradient[0] += d.X;
        op.Gradient[1] += d.Y;
        op.Gradient[2] += d.X;
        op.Gradient[3] += d.Y;
      } else if (op.Paint == Paint::Conic || op.Paint == Paint::ConicOklab) {
        op.Gradient[0] += d.X;
        op.Gradient[1] += d.Y;
      }
    }
  }
  return s_;
}

}  // namespace velk::scene
