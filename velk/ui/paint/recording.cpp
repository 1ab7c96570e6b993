// Recording what a drawing function appended to the scene and appending it
// again in later frames.
#include "velk/ui/paint/recording.h"

#include "velk/internal/text/text.h"

namespace velk::ui {

Recording::where Recording::of(Painter& p) {
  where w;
  w.scale = p.scale, w.opacity = p.opacity, w.opaque = p.opaque;
  w.clip = p.clip, w.transform = p.transform;
  w.mask = p.s->MaskAtlas, w.color = p.s->ColorAtlas;
  // Glyph images only move when an atlas is repacked, grown or emptied,
  // and each of those starts a new generation.
  if (w.mask) w.maskGen = w.mask->Generation();
  if (w.color) w.colorGen = w.color->Generation();
  if (p.txt) w.textGen = p.txt->Generation();
  return w;
}

void Recording::begin(Painter& p) {
  ok_ = false;
  at_ = of(p);
  const scene::Scene& s = *p.s;
  op0_ = s.Ops.size(), glyph0_ = s.Glyphs.size(), stop0_ = s.Stops.size(), wide0_ = s.Wide.size();
  effect0_ = s.Effects.size(), words0_ = s.Words.size(), canvas0_ = s.Canvases.size();
  maskVersion_ = at_.mask ? at_.mask->Version() : 0;
  colorVersion_ = at_.color ? at_.color->Version() : 0;
}

void Recording::merge(scene::Scene& s) const {
  // Glyph runs that follow on from each other, alike in all else, draw the
  // same as one run: fewer items to keep, copy and compare every frame.
  std::size_t out = op0_;
  for (std::size_t i = op0_; i < s.Ops.size(); ++i) {
    scene::Op& op = s.Ops[i];
    if (out > op0_ && op.Kind == scene::Kind::GlyphRun) {
      scene::Op& prev = s.Ops[out - 1];
      if (prev.Kind == scene::Kind::GlyphRun && prev.End == op.Start) {
        const std::int32_t start = op.Start, end = op.End;
        op.Start = prev.Start, op.End = prev.End;
        const bool alike = op == prev;
        op.Start = start, op.End = end;
        if (alike) {
          prev.End = end;
          continue;
        }
      }
    }
    if (out != i) s.Ops[out] = std::move(op);
    ++out;
  }
  s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(out), s.Ops.end());
}

void Recording::end(Painter& p) {
  scene::Scene& s = *p.s;
  // An image written while recording may be one that lives for this frame
  // only (a path's first coverage mask), and a full atlas left glyphs out:
  // neither may be drawn again from here.
  if (!(of(p) == at_)) return;
  if (at_.mask && at_.mask->Version() != maskVersion_) return;
  if (at_.color && at_.color->Version() != colorVersion_) return;
  if (p.txt && p.txt->Full()) return;
  // Effects, their words and canvases belong to the frame that drew them.
  if (s.Effects.size() != effect0_ || s.Words.size() != words0_ || s.Canvases.size() != canvas0_) return;
  merge(s);
  const auto g0 = static_cast<std::int32_t>(glyph0_), st0 = static_cast<std::int32_t>(stop0_);
  const auto w0 = static_cast<std::uint16_t>(wide0_);
  auto ownWide = [&](std::uint16_t& w) {
    if (w == 0) return true;
    if (w <= w0) return false;  // an entry made before the recording began
    w = static_cast<std::uint16_t>(w - w0);
    return true;
  };
  // A block a scene still holds (the last frame is kept for captures)
  // stays as it is.
  if (!block_ || block_.use_count() > 1) block_ = std::make_shared<scene::Block>();
  scene::Block& b = *block_;
  b.Ops.assign(s.Ops.begin() + static_cast<std::ptrdiff_t>(op0_), s.Ops.end());
  b.Blocks.clear();
  for (scene::Op& op : b.Ops) {
    if (op.Kind == scene::Kind::Effect || op.Kind == scene::Kind::Hole) return;
    if (op.Kind == scene::Kind::Block) {
      // Recordings replayed while recording are kept by reference too.
      if (op.Start < 0 || static_cast<std::size_t>(op.Start) >= s.Blocks.size() || !s.Blocks[static_cast<std::size_t>(op.Start)]) return;
      b.Blocks.push_back(s.Blocks[static_cast<std::size_t>(op.Start)]);
      op.Start = static_cast<std::int32_t>(b.Blocks.size() - 1);
      continue;
    }
    if (op.Kind == scene::Kind::GlyphRun) {
      if (op.Start < g0) return;
      op.Start -= g0, op.End -= g0;
    }
    if (scene::HasStops(op.Paint)) {
      if (op.Stops[0] < st0) return;
      op.Stops[0] -= st0, op.Stops[1] -= st0;
    }
    if (!ownWide(op.Wide)) return;
  }
  b.Glyphs.assign(s.Glyphs.begin() + static_cast<std::ptrdiff_t>(glyph0_), s.Glyphs.end());
  for (scene::Glyph& g : b.Glyphs) {
    if (!ownWide(g.Wide)) return;
  }
  b.Stops.assign(s.Stops.begin() + static_cast<std::ptrdiff_t>(stop0_), s.Stops.end());
  b.Wide.assign(s.Wide.begin() + static_cast<std::ptrdiff_t>(wide0_), s.Wide.end());
  ok_ = true;
  shared_ = b.Seal();
  if (!shared_) return;
  // This frame already refers to the block, so that the next one, which
  // replays it, is found the same.
  s.Ops.resize(op0_), s.Glyphs.resize(glyph0_), s.Stops.resize(stop0_), s.Wide.resize(wide0_);
  refer(s);
}

void Recording::refer(scene::Scene& s) const {
  if (block_->Ops.empty()) return;
  // Copied from a made op: constructing one afresh clears it with a
  // string store that costs more, per op, than the rest of a replay.
  static const scene::Op kBlockOp = [] {
    scene::Op op;
    op.Kind = scene::Kind::Block;
    return op;
  }();
  scene::Op& op = s.Ops.emplace_back(kBlockOp);
  op.Start = static_cast<std::int32_t>(s.Blocks.size());
  s.Blocks.push_back(block_);
}

void Recording::append(Painter& p) const {
  if (shared_) {
    refer(*p.s);
  } else {
    scene::AppendBlock(*p.s, *block_);
  }
}

Recording::Place Recording::Here(Painter& p) {
  Place here;
  here.at_ = of(p);
  return here;
}

bool Recording::Replay(Painter& p) const { return Replay(p, Here(p)); }

bool Recording::Replay(Painter& p, const Place& here) const {
  if (!ok_ || !(here.at_ == at_)) return false;
  append(p);
  return true;
}

}  // namespace velk::ui
