/*
 * Turns a scene into the GPU's instance and batch lists. Build flattens and optionally folds the
 * scene, then plans culling and converts each op in order. A stack of clip records tracks the
 * current scissor and mask while the ops run. add and addHole extend the last batch when its state
 * matches and otherwise start a new one. joinLast can merge a finished small batch into the one
 * before it. Gradient stops go into a shared float buffer, and backdrop effects record Backdrops
 * whose sizes size their textures. scene_ and image_texture_ point at Build's arguments only while
 * Build runs.
 */
#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/util.h"

namespace velk::gpu {

// ---- records ----------------------------------------------------------------

Pass ImageBlurPass(const scene::Backdrop& b, std::array<std::int32_t, 2> dir) {
  // Limit is the last valid texel of the area after downsampling, rounded up. Example: Dx = 100
  // and Down = 4 give 25 texels, so the limit is 24. Down below 1 counts as 1.
  Pass p;
  const std::int64_t d = std::max<std::int64_t>(b.Down, 1);
  p.Limit = {clampI32((b.Area.Dx() + d - 1) / d - 1), clampI32((b.Area.Dy() + d - 1) / d - 1)};
  p.Dir = dir;
  p.Radius = clampI32(b.Radius);
  p.Sigma = b.Sigma;
  p.Mode = 1;
  return p;
}

std::pair<Class, bool> ClassOf(const Instance& in) {
  // A set Transform0[3] lane sends the instance to the general class straight away, with the
  // second result false.
  if (in.Transform0[3] > 0.5f) return {Class::General, false};
  // Params[0] holds the kind as a float, so every kind test below compares against half-integers.
  // A negative clip radius sets the second result unless Transform1[3] is set.
  bool cont = in.Transform1[3] < 0.5f && anyNegative(in.ClipRadii);
  const float kind = in.Params[0];
  if (kind < 0.5f) {
    const bool border = in.UV[0] > 0 || in.UV[1] > 0 || in.UV[2] > 0 || in.UV[3] > 0;
    cont = cont || anyNegative(in.Radii) || anyNegative(in.Inner);
    // Plain needs paint 0, an opacity of exactly 1 and no border widths in UV. Any other fill is
    // Fill.
    if (in.Params[2] < 0.5f && in.Params[3] == 1 && !border) return {Class::Plain, cont};
    return {Class::Fill, cont};
  }
  if (kind < 1.5f) return {Class::Shadow, cont || anyNegative(in.Radii) || anyNegative(in.Inner)};
  if (kind < 2.5f) return {Class::Glyph, cont};
  if (kind < 3.5f) return {Class::Image, cont};
  // Kinds 3 and 4 are both images. Only kind 4 also looks at its own radii.
  if (kind < 4.5f) return {Class::Image, cont || anyNegative(in.Radii)};
  if (kind < 5.5f) return {Class::Subpixel, cont};
  return {Class::General, false};
}

std::pair<Class, bool> Builder::classOf(const Instance& in) const {
  // Classes being empty or NoClasses being set turns classing off: everything is general.
  if (!Classes || NoClasses) return {Class::General, false};
  const auto [c, cont] = ClassOf(in);
  // GeneralClasses is a bit mask over Class values. A set bit sends that class to general; for
  // example bit 3 affects the class whose value is 3.
  if ((GeneralClasses >> static_cast<unsigned>(c)) & 1u) return {Class::General, false};
  return {c, cont};
}

std::string Builder::Summary() const {
  std::array<int, 7> by{};
  int opaque = 0;
  for (const Batch& b : Batches) {
    by[static_cast<std::size_t>(b.Class)]++;
    if (b.Opaque) opaque++;
  }
  return fmt::format(
      "{} instances in {} batches ({} opaque; by class general {}, plain {}, fill {}, shadow {}, glyph {}, "
      "subpixel {}, image {}), {} ops culled, {} opaque cores",
      Instances.size(), Batches.size(), opaque, by[0], by[1], by[2], by[3], by[4], by[5], by[6], Culled, OpaqueCores);
}

std::pair<std::int64_t, std::int64_t> Builder::StopsSize() const {
  // Stops holds four floats per texel and each stop writes eight, so each stop takes two texels.
  const auto texels = static_cast<std::int64_t>(Stops.size() / 4);
  if (texels == 0) return {0, 0};
  // The stops texture is 1024 texels wide, with rows rounded up. Example: 10 stops use 20 texels
  // and give {1024, 1}; no stops gives {0, 0}.
  return {1024, (texels + 1023) / 1024};
}

// Returns the largest downsampled width and height over all backdrops, so a single texture of that
// size fits each one.
std::pair<std::int64_t, std::int64_t> Builder::BackdropSize() const {
  std::int64_t w = 0, h = 0;
  for (const scene::Backdrop& b : Backdrops) {
    const std::int64_t d = std::max<std::int64_t>(b.Down, 1);
    w = std::max(w, (b.Area.Dx() + d - 1) / d);
    h = std::max(h, (b.Area.Dy() + d - 1) / d);
  }
  return {w, h};
}

void Builder::Release() { *this = Builder{}; }

// ---- building ---------------------------------------------------------------

const scene::Scene& Builder::Build(const scene::Scene& in_scene, const ImageTextureFn& image_texture) {
  // flat_ and fold_ are builder-owned storage for the flattened and folded scene that is returned.
  const scene::Scene& flat = scene::Flat(in_scene, flat_);
  const scene::Scene& s = NoFold ? flat : fold_.Fold(flat);
  scene_ = &s;
  markEnclosing(s);
  // Kept only for this call and reset to null before returning, since it points at the caller's
  // argument.
  image_texture_ = &image_texture;
  mask_used_ = 0;
  frame_++;
  clip_shapes_.clear();
  Instances.clear();
  Batches.clear();
  Backdrops.clear();
  Stops.clear();
  OpaqueCores = 0;
  join_small_ = false;
  split_ = false;
  split_scissor_ = {};
  opaque_ = false;
  stack_.clear();
  // The root clip stays at the bottom of the stack; PopClip never removes it.
  stack_.push_back(rootClip(s));
  planCull(s);
  OpStart.clear();
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    // One entry per op plus a final sentinel, so op i's instances are OpStart[i] up to
    // OpStart[i+1]. A culled op gets an empty range.
    OpStart.push_back(static_cast<std::int32_t>(Instances.size()));
    if (i < culled_.size() && culled_[i] != 0) continue;
    current_op_ = i;
    convert(s, i);
  }
  OpStart.push_back(static_cast<std::int32_t>(Instances.size()));
  // The last batch gets no later add to trigger its join check, so the check runs here.
  joinLast();
  dropIdleMasks(33'554'432);
  image_texture_ = nullptr;
  scene_ = nullptr;
  return s;
}

clipRecord rootClip(const scene::Scene& s) {
  clipRecord c;
  c.rect = scene::kWholePlane;
  c.bounds = {0, 0, static_cast<float>(s.Width), static_cast<float>(s.Height)};
  c.scissor = {0, 0, clampI32(s.Width), clampI32(s.Height)};
  return c;
}

void Builder::colours(const scene::Scene& s, const scene::Op& op, Lane& c1, Lane& c2, Lane& border) const {
  c1 = straight(op.Color);
  c2 = straight(op.Color2);
  border = straight(op.BorderColor);
  // Wide colours apply only when Wide is on and op.Wide is a 1-based index into s.Wide; 0 means
  // none. Each override applies only when its own Set bit is present.
  if (!Wide || op.Wide < 1 || op.Wide > s.Wide.size()) return;
  const scene::WideColors& w = s.Wide[op.Wide - 1u];
  if (w.Set & scene::kWideColor) c1 = w.Color;
  if (w.Set & scene::kWideColor2) c2 = w.Color2;
  if (w.Set & scene::kWideBorder) border = w.Border;
}

void Builder::convert(const scene::Scene& s, std::size_t i) {
  const scene::Op& op = s.Ops[i];
  switch (op.Kind) {
    case scene::Kind::Fill:
      if (!op.Rect.Empty()) addFillOp(s, op);
      return;
    case scene::Kind::Shadow:
      addShadowOp(op);
      return;
    case scene::Kind::GlyphRun:
      addGlyphs(s, op);
      return;
    case scene::Kind::Image:
      addImage(op);
      return;
    case scene::Kind::PushClip: {
      clipRecord c = pushed(stack_, op, encloses_[i] != 0);
      // Masked clips take mask slots in push order, counted from 0 for each frame.
      if (c.masked) c.maskSlot = mask_used_++;
      // clip_shapes_ grows and shrinks with stack_ above the root record.
      clip_shapes_.push_back(c.shape);
      stack_.push_back(c);
      return;
    }
    case scene::Kind::PopClip:
      // A pop with no matching push is ignored, which keeps the root record in place.
      if (stack_.size() > 1) {
        stack_.pop_back();
        clip_shapes_.pop_back();
      }
      return;
    case scene::Kind::Effect:
      // The effect index must point to an existing entry with a non-null effect; otherwise the op
      // draws nothing.
      if (!op.Rect.Empty() && op.Start >= 0 && static_cast<std::size_t>(op.Start) < s.Effects.size() &&
          s.Effects[static_cast<std::size_t>(op.Start)].Effect != nullptr) {
        addEffect(s, op);
      }
      return;
    case scene::Kind::Hole:
      if (!op.Rect.Empty()) addHole(op);
      return;
    case scene::Kind::Block:
      return;  // none left once flattened
  }
}

void Builder::addFillOp(const scene::Scene& s, const scene::Op& op) {
  Instance in;
  in.Rect = rectLane(op.Rect);
  const scene::Float4 radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
  in.Radii = radii;
  Lane border_colour;
  colours(s, op, in.Color, in.Color2, border_colour);
  // A border with zero alpha counts as having no widths. UV then stays zero, and the fill can
  // still be classed Plain.
  const scene::Float4 widths = op.BorderColor.A == 0 ? scene::Float4{} : op.Border;
  if (widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0) {
    in.Inner = scene::InnerRadii(op.Rect, radii, widths).second;
  }
  in.Border = border_colour;
  in.Grad = op.Gradient;
  in.UV = widths;
  // Dashed adds 1 and BorderPaint adds 2, so the flags take values 0 to 3.
  const float flags = (op.Dashed ? 1.0f : 0.0f) + (op.BorderPaint ? 2.0f : 0.0f);
  // With gradient stops, Color2 carries the stops lane (start index and count) instead of a second
  // colour.
  if (scene::HasStops(op.Paint)) in.Color2 = addStops(s, op);
  in.Params = {kKindFill, flags, static_cast<float>(op.Paint), opacityOf(op)};
  addFill(s, op, in);
}

void Builder::addShadowOp(const scene::Op& op) {
  // Sigma is half the blur, and anything below 0.5 means no blur. Example: blur 0.8 gives 0.4,
  // which becomes 0.
  float sigma = op.Blur / 2;
  if (sigma < 0.5f) sigma = 0;
  const scene::Scene& s = *scene_;
  Lane c1, c2, border;
  colours(s, op, c1, c2, border);
  Instance in;
  in.Color = c1;
  // Outset shadow: Rect is the shape, and the optional Cast rect and radii ride in UV and Inner.
  // Params[1] = 0 marks it.
  if (!op.Inset) {
    if (op.Rect.Empty()) return;
    in.Rect = rectLane(op.Rect);
    in.Radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
    in.Params = {kKindShadow, 0, sigma, opacityOf(op)};
    if (!op.Cast.Empty()) {
      in.UV = rectLane(op.Cast);
      in.Inner = fittedRadii(op.Cast, op.CastRadii, op.Continuous);
    }
    addShadow(op, sigma, in);
    return;
  }
  // Inset shadow: the roles swap, with Cast as the shape and Rect in UV. Params[1] = 1 marks it,
  // and it goes to add rather than addShadow.
  if (op.Cast.Empty()) return;
  in.Rect = rectLane(op.Cast);
  in.Radii = fittedRadii(op.Cast, op.CastRadii, op.Continuous);
  in.Params = {kKindShadow, 1, sigma, opacityOf(op)};
  if (!op.Rect.Empty()) {
    in.UV = rectLane(op.Rect);
    in.Inner = fittedRadii(op.Rect, op.Radii, op.Continuous);
  }
  add(in, op.Transform, 0);
}

// A glyph's instance lanes; false when its atlas is absent.
bool glyphInstance(const scene::Scene& s, const scene::Glyph& g, bool wide, Instance& in) {
  // Coloured and subpixel glyphs sample the colour atlas; all others sample the mask atlas.
  const scene::Atlas* atlas = (g.Colored || g.Subpixel) ? s.ColorAtlas : s.MaskAtlas;
  if (atlas == nullptr || atlas->W <= 0 || atlas->H <= 0) return false;
  const float kind = g.Colored ? kKindColorGlyph : (g.Subpixel ? kKindSubpixel : kKindGlyph);
  // The position is rounded to whole pixels, and the size is the glyph's extent in the atlas.
  in.Rect = {std::round(g.X), std::round(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)};
  in.Radii = s.Text.GammaRatios;
  in.Inner = {g.Subpixel ? s.Text.SubpixelContrast : s.Text.Contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
  const auto aw = static_cast<float>(atlas->W), ah = static_cast<float>(atlas->H);
  // UVs are normalised by the atlas size. Example: U = 10, UW = 20 and a 1024-wide atlas give
  // 10/1024 to 30/1024.
  in.UV = {static_cast<float>(g.U) / aw, static_cast<float>(g.V) / ah, static_cast<float>(g.U + g.UW) / aw,
           static_cast<float>(g.V + g.VH) / ah};
  in.Color = straight(g.Color);
  if (wide && g.Wide >= 1 && g.Wide <= s.Wide.size()) in.Color = s.Wide[g.Wide - 1u].Color;
  in.Params = {kind, 0, 0, 1};
  return true;
}

void Builder::addGlyphs(const scene::Scene& s, const scene::Op& op) {
  const bool gradient = op.Paint == scene::Paint::Linear || op.Paint == scene::Paint::LinearOklab ||
                        scene::HasStops(op.Paint);
  Lane c1{}, c2{}, border{};
  if (gradient) {
    colours(s, op, c1, c2, border);
    // The stops are appended once for the op and shared by every glyph in it.
    if (scene::HasStops(op.Paint)) c2 = addStops(s, op);
  }
  const auto first = static_cast<std::size_t>(std::max(op.Start, 0));
  // The glyph range is clamped: a negative start becomes 0, the end stops at the glyph count, and
  // start ≥ end adds nothing.
  const std::size_t end = std::min(static_cast<std::size_t>(std::max(op.End, 0)), s.Glyphs.size());
  for (std::size_t k = first; k < end; k++) {
    const scene::Glyph& g = s.Glyphs[k];
    Instance in;
    if (!glyphInstance(s, g, Wide, in)) continue;
    if (gradient && !g.Colored) {
      in.Color = c1;
      in.Color2 = c2;
      in.Grad = op.Gradient;
      in.Params[2] = static_cast<float>(op.Paint);
      in.Params[3] = opacityOf(op);
    }
    add(in, op.Transform.Mul(g.Transform), 0);
  }
}

void Builder::addImage(const scene::Op& op) {
  if (op.Image == nullptr || op.Rect.Empty() || op.Image->W <= 0 || op.Image->H <= 0) return;
  const scene::Image& img = *op.Image;
  // A source holding no texel of the image draws nothing: sampling would
  // otherwise repeat the texture's nearest edge texel across the quad.
  auto holds = [](float origin, float length, std::int64_t n) {
    // A negative length is a flipped source and is turned into a positive span first. Example: X =
    // -5, W = 3 covers [-5, -2], which misses [0, n), so nothing is drawn.
    if (length < 0) origin += length, length = -length;
    return std::min(origin + length, static_cast<float>(n)) > std::max(origin, 0.0f);
  };
  if (!holds(op.Src.X, op.Src.W, img.W) || !holds(op.Src.Y, op.Src.H, img.H)) return;
  std::uintptr_t tex = 0;
  float tw = static_cast<float>(img.W), th = static_cast<float>(img.H);
  scene::Rect src = op.Src;
  if (op.Blur > 0 && BlurredImage) {
    // The blur's geometry is that of a backdrop; its area is the source's pixels.
    scene::Backdrop b = scene::BackdropOf({}, op.Blur, 1, 1);
    b.Area = scene::ImageArea(op.Src, img.W, img.H);
    const std::int64_t w = (b.Area.Dx() + b.Down - 1) / b.Down, h = (b.Area.Dy() + b.Down - 1) / b.Down;
    if (w < 1 || h < 1) return;
    tex = BlurredImage(img, b);
    tw = static_cast<float>(w);
    th = static_cast<float>(h);
    const auto down = static_cast<float>(b.Down);
    // Maps the source into the blurred texture's texels: relative to the area's minimum, divided
    // by Down. Example: Src.X = 40, MinX = 32 and Down = 4 give 2.
    src = {(op.Src.X - static_cast<float>(b.Area.MinX)) / down, (op.Src.Y - static_cast<float>(b.Area.MinY)) / down,
           op.Src.W / down, op.Src.H / down};
  } else if (image_texture_ != nullptr && *image_texture_) {
    tex = (*image_texture_)(img);
  }
  // No texture was produced, so nothing is drawn.
  if (tex == 0) return;
  Instance in;
  in.Rect = rectLane(op.Rect);
  in.Radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
  Lane c2, border;
  colours(*scene_, op, in.Color, c2, border);
  // An all-zero op colour means untinted, so the image is multiplied by white.
  if (op.Color == scene::Color{}) in.Color = {1, 1, 1, 1};
  in.UV = {src.X / tw, src.Y / th, (src.X + src.W) / tw, (src.Y + src.H) / th};
  in.Params = {kKindImage, op.Grayscale ? 1.0f : 0.0f, op.Pixelated ? 1.0f : 0.0f, opacityOf(op)};
  addCut(in, tex, op.Transform);
}

Lane Builder::addStops(const scene::Scene& s, const scene::Op& op) {
  const std::int64_t first = op.Stops[0];
  std::int64_t end = op.Stops[1];
  // A range that is out of bounds or empty returns a zero lane, meaning no stops.
  if (first < 0 || end > static_cast<std::int64_t>(s.Stops.size()) || end <= first) return {};
  // At most 32 stops are used per op; a range of 40 keeps its first 32.
  end = std::min(end, first + 32);
  // Each stop takes eight floats: straight RGBA, position and Oklab L, a and b. Example: 3 stops
  // already stored give index 3, and adding 5 more returns {3, 5, 0, 0}.
  const auto index = static_cast<float>(Stops.size() / 8);
  for (std::int64_t i = first; i < end; i++) {
    const scene::Stop& st = s.Stops[static_cast<std::size_t>(i)];
    const Lane c = straight(st.Color);
    const auto lab = scene::Oklab(st.Color);
    Stops.insert(Stops.end(), {c[0], c[1], c[2], c[3], st.At, lab[0], lab[1], lab[2]});
  }
  return {index, static_cast<float>(end - first), 0, 0};
}

void Builder::add(Instance in, const scene::Affine& t, std::uintptr_t image) {
  clipRecord& c = stack_.back();
  // prepare can reject the instance against the clip, and it sets prepared_mask_ for the batch
  // checks below.
  if (!prepare(in, t, c)) return;
  if (in.Params[0] < 0.5f) markFill(in, t.Set, c);
  const auto [cls, cont] = classOf(in);
  const Scissor sc = split_ ? split_scissor_ : c.scissor;
  Batch* last = Batches.empty() ? nullptr : &Batches.back();
  // Extends the last batch only when every piece of drawing state matches. A zero image on either
  // side is compatible with any image.
  if (last != nullptr && last->Scissor == sc && last->Effect == nullptr && !last->Hole && last->Opaque == opaque_ &&
      last->ClipMask == prepared_mask_ && last->Class == cls && (last->Image == 0 || image == 0 || last->Image == image)) {
    last->Continuous = last->Continuous || cont;
  } else {
    // The outgoing batch gets its chance to join the one before it before the new batch is pushed.
    joinLast();
    Batch b;
    b.Start = static_cast<std::int64_t>(Instances.size());
    b.Scissor = sc;
    b.Image = image;
    b.ClipMask = prepared_mask_;
    b.Opaque = opaque_;
    b.Class = cls;
    b.Continuous = cont;
    Batches.push_back(std::move(b));
  }
  // A batch started with no image adopts the first image added to it.
  if (image != 0) Batches.back().Image = image;
  Instances.push_back(in);
  Batches.back().Count++;
}

void Builder::joinLast() {
  if (Batches.empty() || !Classes || NoClasses || NoJoin) return;
  Batch& last = Batches.back();
  constexpr std::int64_t kSmall = 16'384;
  std::int64_t area = 0;
  // Sums the padded areas and stops once past kSmall. Shadows (kind 1) pad by 3·sigma + 1
  // (Params[2] is sigma) and everything else by 1. Example: one 100×100 fill gives 102·102 =
  // 10404, which is small.
  for (std::int64_t i = last.Start; i < last.Start + last.Count && area <= kSmall; i++) {
    const Instance& in = Instances[static_cast<std::size_t>(i)];
    const float e = in.Params[0] >= 0.5f && in.Params[0] < 1.5f ? 3 * in.Params[2] + 1 : 1.0f;
    area += static_cast<std::int64_t>((in.Rect[2] + 2 * e) * (in.Rect[3] + 2 * e));
  }
  const bool small = area <= kSmall;
  // Merges only when both this batch and the one finished before it were small, and their state is
  // compatible.
  if (Batches.size() >= 2 && join_small_ && small) {
    Batch& prev = Batches[Batches.size() - 2];
    if (prev.Scissor == last.Scissor && prev.ClipMask == last.ClipMask && prev.Opaque == last.Opaque &&
        prev.Effect == nullptr && last.Effect == nullptr && !prev.Hole && !last.Hole &&
        (prev.Image == 0 || last.Image == 0 || prev.Image == last.Image)) {
      const std::uint32_t set = prev.Classes() | last.Classes();
      // If the merged class set differs from prev's single class, or prev was already a join, prev
      // becomes general. Joined records the set, or 0 when the general bit is in it.
      if (set != (1u << static_cast<unsigned>(prev.Class)) || prev.Joined != 0) {
        prev.Class = Class::General;
        prev.Joined = (set & 1u) != 0 ? 0 : set;
      }
      prev.Count += last.Count;
      prev.Continuous = prev.Continuous || last.Continuous;
      if (prev.Image == 0) prev.Image = last.Image;
      Batches.pop_back();
    }
  }
  // Records this batch's smallness for the next joinLast call.
  join_small_ = small;
}

void Builder::addEffect(const scene::Scene& s, const scene::Op& op) {
  clipRecord& c = stack_.back();
  // An empty scissor means the effect is clipped away entirely.
  if (c.scissor.Empty()) return;
  const scene::EffectOp& e = s.Effects[static_cast<std::size_t>(op.Start)];
  Batch b;
  b.Scissor = c.scissor;
  b.Effect = e.Effect.get();
  b.EffectOp = &e;
  if (e.Effect->Shader) {
    // The wide uniform run replaces the normal one only when Wide is on and the wide run is
    // non-empty.
    const scene::WordRun run = (Wide && e.WideUniforms.Count != 0) ? e.WideUniforms : e.Uniforms;
    const auto words = run.In(s.Words);
    b.Uniforms.assign(words.begin(), words.end());
    b.Shader = &e;
    // Up to four image slots are bound; slots with no usable image or no texture callback stay
    // unset.
    for (std::size_t k = 0; k < 4; k++) {
      const auto& img = e.Images[k];
      if (img != nullptr && img->W > 0 && img->H > 0 && image_texture_ != nullptr && *image_texture_) {
        b.Textures[k] = (*image_texture_)(*img);
      }
    }
  }
  if (e.Masked()) {
    addMaskedEffect(s, op, e, b);
    return;
  }
  Instance in;
  in.Rect = rectLane(op.Rect);
  in.Radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
  in.Inner = e.Params[0];
  in.Color = e.Params[1];
  in.Color2 = e.Params[2];
  in.Border = e.Params[3];
  in.Grad = e.Params[4];
  in.Params = {kKindEffect, 0, 1, opacityOf(op)};
  if (!prepare(in, op.Transform, c)) return;
  b.Start = static_cast<std::int64_t>(Instances.size());
  b.Count = 1;
  b.ClipMask = prepared_mask_;
  if (e.Effect->Backdrop) {
    const scene::Rect bounds = op.Transform.Set ? op.Transform.Bounds(op.Rect) : op.Rect;
    // The backdrop is sized from the op's bounds after its transform. An empty area drops the
    // effect.
    const scene::Backdrop bd = s.BackdropOf(bounds, e.Blur, s.Width, s.Height);
    if (bd.Area.Empty()) return;
    Backdrops.push_back(bd);
    // Stored as the count after the push, so the backdrop index is 1-based and 0 means none.
    b.Backdrop = static_cast<std::int64_t>(Backdrops.size());
    const std::int64_t d = std::max<std::int64_t>(bd.Down, 1);
    in.UV = {static_cast<float>(bd.Area.MinX), static_cast<float>(bd.Area.MinY),
             static_cast<float>((bd.Area.Dx() + d - 1) / d), static_cast<float>((bd.Area.Dy() + d - 1) / d)};
    in.Params[2] = static_cast<float>(d);
  }
  // No join step: an effect batch joins nothing and nothing joins it.
  Batches.push_back(std::move(b));
  Instances.push_back(in);
}

void Builder::addMaskedEffect(const scene::Scene& s, const scene::Op& op, const scene::EffectOp& e, Batch& b) {
  // Needs the mask atlas and a shader effect without a backdrop; otherwise the op draws nothing.
  if (s.MaskAtlas == nullptr || !e.Effect->Shader || e.Effect->Backdrop) return;
  clipRecord& c = stack_.back();
  b.Start = static_cast<std::int64_t>(Instances.size());
  const auto first = static_cast<std::size_t>(std::max(e.Glyphs[0], 0));
  const std::size_t end = std::min(static_cast<std::size_t>(std::max(e.Glyphs[1], 0)), s.Glyphs.size());
  bool any = false;
  for (std::size_t k = first; k < end; k++) {
    const scene::Glyph& g = s.Glyphs[k];
    // Only plain mask glyphs take part; coloured and subpixel glyphs are skipped.
    if (g.Colored || g.Subpixel) continue;
    Instance in;
    if (!glyphInstance(s, g, Wide, in)) continue;
    in.Color = {};
    // Grad carries the effect's origin, and Color is cleared.
    in.Grad = {e.Origin[0], e.Origin[1], 1, 0};
    in.Params = {kKindEffect, 1, 0, opacityOf(op)};
    if (!prepare(in, op.Transform.Mul(g.Transform), c)) continue;
    // The batch takes the clip mask of the first accepted glyph.
    if (!any) b.ClipMask = prepared_mask_;
    any = true;
    Instances.push_back(in);
    b.Count++;
  }
  // If no glyph survived, no batch is added.
  if (!any) return;
  Batches.push_back(std::move(b));
}

void Builder::addHole(const scene::Op& op) {
  clipRecord& c = stack_.back();
  Instance in;
  in.Rect = rectLane(op.Rect);
  in.Radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
  // A hole is drawn as opaque black in the fill kind.
  in.Color = {0, 0, 0, 1};
  in.Params = {kKindFill, 0, 0, opacityOf(op)};
  if (!prepare(in, op.Transform, c)) return;
  const auto [cls, cont] = classOf(in);
  Batch* last = Batches.empty() ? nullptr : &Batches.back();
  // Holes join only a previous hole batch with the same scissor and mask. Mixed classes within it
  // become general.
  if (last != nullptr && last->Hole && last->Scissor == c.scissor && last->ClipMask == prepared_mask_) {
    if (last->Class != cls) last->Class = Class::General;
    last->Continuous = last->Continuous || cont;
  } else {
    Batch b;
    b.Start = static_cast<std::int64_t>(Instances.size());
    b.Scissor = c.scissor;
    b.ClipMask = prepared_mask_;
    b.Hole = true;
    b.Class = cls;
    b.Continuous = cont;
    Batches.push_back(std::move(b));
  }
  Instances.push_back(in);
  Batches.back().Count++;
}

}  // namespace velk::gpu
