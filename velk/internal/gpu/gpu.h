// Package gpu builds a frame's GPU work from a scene: instanced quads with
// the lanes the instance shader reads, the batches that draw them with
// pipelines specialised per shader class, gradient stops, backdrops, clip
// masks, occlusion culling and the splits that move pixels to cheap paths;
// and the damage bookkeeping of partial redraws. Plain computation: the
// Metal renderer uploads and draws what the builder leaves in its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/internal/scene/differ.h"
#include "velk/internal/scene/fold.h"
#include "velk/internal/scene/scene.h"

namespace velk::gpu {

// Four floats of an instance lane.
using Lane = std::array<float, 4>;

// The GPU-side record of one quad, exactly the shader's Inst.
struct Instance {
  Lane Rect{};
  Lane Radii{};
  Lane Inner{};
  Lane Color{};
  Lane Color2{};
  Lane Border{};
  Lane Grad{};
  Lane UV{};
  Lane Clip{};
  Lane ClipRadii{};
  Lane Params{};
  Lane Transform0{};
  Lane Transform1{};
  Lane Transform2{};
};
static_assert(sizeof(Instance) == 224, "the shader reads 14 lanes of 16 bytes");

// Instance kinds (x of Params).
inline constexpr float kKindFill = 0, kKindShadow = 1, kKindGlyph = 2, kKindColorGlyph = 3, kKindImage = 4,
                       kKindSubpixel = 5, kKindEffect = 6;

// A pixel rectangle, right and bottom exclusive.
struct Scissor {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

  Scissor Intersect(const Scissor& o) const {
    return {Left > o.Left ? Left : o.Left, Top > o.Top ? Top : o.Top, Right < o.Right ? Right : o.Right,
            Bottom < o.Bottom ? Bottom : o.Bottom};
  }
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  std::int64_t Area() const {
    return Empty() ? 0 : std::int64_t{Right - Left} * std::int64_t{Bottom - Top};
  }
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

// Shader class of a batch.
enum class Class : std::uint8_t { General = 0, Plain = 1, Fill = 2, Shadow = 3, Glyph = 4, Subpixel = 5, Image = 6 };

// One instanced draw.
struct Batch {
  std::int64_t Start = 0;
  std::int64_t Count = 0;
  gpu::Scissor Scissor;
  std::uintptr_t Image = 0;
  std::uintptr_t ClipMask = 0;
  const scene::Effect* Effect = nullptr;
  std::int64_t Backdrop = 0;  // 1-based into Builder::Backdrops; 0 for none
  const scene::EffectOp* Shader = nullptr;
  // The effect op an effect batch draws; none for other batches.
  const scene::EffectOp* EffectOp = nullptr;
  std::array<std::uintptr_t, 4> Textures{};
  std::vector<std::uint32_t> Uniforms;
  bool Hole = false;
  bool Opaque = false;
  gpu::Class Class = Class::General;
  bool Continuous = false;
  std::uint32_t Joined = 0;

  // The set of classes the batch draws (bit c for class c).
  std::uint32_t Classes() const { return Joined != 0 ? Joined : 1u << static_cast<unsigned>(Class); }
};

// The parameters of one backdrop pass, exactly the shader's Pass.
struct Pass {
  std::array<std::int32_t, 2> Origin{};
  std::array<std::int32_t, 2> Limit{};
  std::array<std::int32_t, 2> Shift{};
  std::array<std::int32_t, 2> Dir{};
  std::int32_t Down = 0;
  std::int32_t Radius = 0;
  float Sigma = 0;
  std::int32_t Mode = 0;  // bit 0: beyond the area or the texels reads transparent
};
static_assert(sizeof(Pass) == 48, "the shader reads 48 bytes");

// The blur pass over a blurred image's downsampled texture along dir.
Pass ImageBlurPass(const scene::Backdrop& b, std::array<std::int32_t, 2> dir);

// The texture of an image, uploaded when its version changed; 0 for none.
using ImageTextureFn = std::function<std::uintptr_t(const scene::Image&)>;
// The texture of an image's area downsampled and blurred; 0 on failure.
using BlurredImageFn = std::function<std::uintptr_t(const scene::Image&, const scene::Backdrop&)>;

// The class of an instance by the class rule, and whether it needs
// continuous corners.
std::pair<Class, bool> ClassOf(const Instance& in);

// One clip of the builder's stack.
struct clipRecord {
  scene::Rect rect;
  scene::Float4 radii{};
  scene::Rect bounds;
  gpu::Scissor scissor;
  scene::ClipShape shape;
  bool moved = false;
  bool masked = false;
  std::int64_t maskSlot = -1;
  std::uintptr_t maskTexture = 0;
};

struct clipMaskSlot {
  std::vector<scene::ClipShape> shapes;
  scene::IRect area;
  std::shared_ptr<scene::Image> image;
  std::uint64_t frame = 0;
  std::int64_t slot = -1;
};

struct cullInfo {
  gpu::Scissor vis;
  gpu::Scissor occ;
  bool barrier = false;
};

// Turns scenes into instances and batches, frame after frame, keeping its
// storage and its clip masks. One thread; options are set by the owner.
class Builder {
 public:
  std::vector<Instance> Instances;
  std::vector<Batch> Batches;
  std::vector<scene::Backdrop> Backdrops;
  std::vector<float> Stops;  // eight floats per stop: r, g, b, a, at, L, a, b
  BlurredImageFn BlurredImage;
  bool Wide = false;
  bool NoShadowSplit = false, NoRingSplit = false, NoCornerSplit = false;
  bool NoClasses = false, Classes = false;
  std::uint32_t GeneralClasses = 0;
  bool Opaque = false;
  bool NoCull = false;
  bool GeneralFill = false;
  bool NoClipSkip = false, ClipSkip = false;
  bool NoJoin = false;
  bool NoFold = false;
  std::vector<std::int32_t> OpStart;
  std::int64_t Culled = 0;
  std::int64_t OpaqueCores = 0;

  // Builds the frame; returns the scene the instances were made from (the
  // folded copy when folding applied), valid until the next Build.
  const scene::Scene& Build(const scene::Scene& s, const ImageTextureFn& image_texture);
  // Installs the corner splitter.
  void SplitCorners() { cut_corners_ = true; }
  // (width, height) of the stops texture.
  std::pair<std::int64_t, std::int64_t> StopsSize() const;
  // The largest downsampled backdrop the frame needs.
  std::pair<std::int64_t, std::int64_t> BackdropSize() const;
  // Back to a new builder: lists, options, statistics and masks dropped.
  void Release();
  // One line of statistics.
  std::string Summary() const;
  // The class rule under the builder's options.
  std::pair<Class, bool> classOf(const Instance& in) const;

  // The clip masks kept across frames (for tests and the renderer's trims).
  std::span<const clipMaskSlot> MaskSlots() const { return mask_slots_; }

 private:
  friend struct BuilderPeer;

  // Frame building.
  void convert(const scene::Scene& s, std::size_t i);
  void addFillOp(const scene::Scene& s, const scene::Op& op);
  void addShadowOp(const scene::Op& op);
  void addGlyphs(const scene::Scene& s, const scene::Op& op);
  void addImage(const scene::Op& op);
  void addEffect(const scene::Scene& s, const scene::Op& op);
  void addMaskedEffect(const scene::Scene& s, const scene::Op& op, const scene::EffectOp& e, Batch& b);
  void addHole(const scene::Op& op);
  void add(Instance in, const scene::Affine& t, std::uintptr_t image);
  void joinLast();
  Lane addStops(const scene::Scene& s, const scene::Op& op);
  void colours(const scene::Scene& s, const scene::Op& op, Lane& c1, Lane& c2, Lane& border) const;
  void scissorBatches(const gpu::Scissor& sc, bool on) {
    split_ = on;
    split_scissor_ = on ? sc : gpu::Scissor{};
  }

  // Clips.
  void markEnclosing(const scene::Scene& s);
  clipRecord pushed(std::span<const clipRecord> stack, const scene::Op& op, bool encloses) const;
  bool prepare(Instance& in, const scene::Affine& t, clipRecord& c);
  std::uintptr_t clipTexture(clipRecord& c, std::span<const scene::ClipShape> shapes);
  void dropIdleMasks(std::int64_t budget);
  void markFill(Instance& in, bool transformed, const clipRecord& c) const;

  // Culling.
  void planCull(const scene::Scene& s);
  gpu::Scissor occluderOf(const scene::Scene& s, const scene::Op& op, const clipRecord& c) const;

  // Splits.
  void addFill(const scene::Scene& s, const scene::Op& op, const Instance& in);
  void addShadow(const scene::Op& op, float sigma, const Instance& in);
  void addOpaque(const scene::Affine& t, const gpu::Scissor& occ, const Instance& in);
  void addAround(const scene::Affine& t, const gpu::Scissor& hole, const Instance& in);
  void addCut(const Instance& in, std::uintptr_t image, const scene::Affine& t);
  void addCorners(const Instance& in, std::uintptr_t image, const scene::Affine& t);

  // The scene with its shared blocks copied in, when it has some.
  scene::Scene flat_;
  scene::TranslationFolder fold_;
  std::vector<clipRecord> stack_;
  std::vector<std::uint8_t> encloses_;
  std::vector<std::size_t> pushes_;
  std::vector<scene::ClipShape> clip_shapes_;
  std::vector<clipMaskSlot> mask_slots_;
  std::vector<std::size_t> slot_order_;
  std::int64_t mask_used_ = 0;
  std::uint64_t frame_ = 0;
  std::uintptr_t prepared_mask_ = 0;
  const ImageTextureFn* image_texture_ = nullptr;
  bool split_ = false;
  gpu::Scissor split_scissor_;
  bool opaque_ = false;
  bool join_small_ = false;
  bool cut_corners_ = false;
  std::vector<std::uint8_t> culled_;
  std::vector<cullInfo> plan_;
  bool planned_ = false;       // plan_ holds this frame's occluders
  std::size_t current_op_ = 0;  // the op being converted
  std::vector<clipRecord> plan_stack_;
  std::vector<std::pair<gpu::Scissor, std::int64_t>> occluders_;
  const scene::Scene* scene_ = nullptr;
};

// The pixels an op bounded by b can touch within scissor s, grown by reach.
gpu::Scissor visibleOf(const gpu::Scissor& s, const scene::Rect& b, float reach);
// The pixels a glyph run's quads can touch within s.
gpu::Scissor glyphsVisible(const scene::Scene& s, const scene::Op& op, const gpu::Scissor& sc);
// Whether a split leaving out `core` of `bounds` pays for its draws.
bool worthSplitting(const gpu::Scissor& core, const gpu::Scissor& bounds);
// The pixels of a ring's transparent middle far from every curve.
gpu::Scissor ringCore(bool continuous, const scene::Rect& r, const scene::Float4& radii, const scene::Float4& widths);
// Columns left..right and rows top..bottom beyond the reach of every corner.
gpu::Scissor cornerLines(const scene::Rect& r, float px, float py, const scene::Float4& radii);

struct corners {
  gpu::Scissor inner;
  gpu::Scissor outer;
  std::int64_t weight = 1;
  bool split = false;
};
corners cornersOf(const Instance& in, bool transformed);

// ---- damage -----------------------------------------------------------------

// What changed in each of the drawables the layer rotates through since it
// was last drawn.
class Ages {
 public:
  // Called with a drawable's id when its record is dropped.
  std::function<void(std::uintptr_t)> Forget;

  void Add(const scene::IRect& r, bool whole);
  // The damage to redraw in drawable id; known false for a whole redraw.
  std::pair<scene::IRect, bool> Take(std::uintptr_t id);
  void Reset();
  bool Has(std::uintptr_t id) const;

 private:
  struct age {
    std::uintptr_t id = 0;
    scene::IRect changed;
    bool whole = false;
    std::uint64_t used = 0;
  };
  std::array<age, 4> bufs_{};
  int n_ = 0;
  std::uint64_t frame_ = 0;
};

// The part of a w × h frame to redraw for damage d, grown by expand to a
// fixpoint: (r, true) for a partial redraw (empty: nothing), (empty, false)
// for the whole frame.
using ExpandFn = std::function<std::span<const scene::IRect>(std::span<const scene::IRect>)>;
std::pair<scene::IRect, bool> Partial(const scene::IRect& d, std::int64_t w, std::int64_t h, const ExpandFn& expand);

// Pipeline hashes per op over two frames, so that ops whose pipeline changed
// are drawn again.
class Pipelines {
 public:
  std::vector<scene::IRect>& Damage(const Builder& b, const std::function<std::uint64_t(std::size_t)>& key,
                                    const scene::Differ& d, std::vector<scene::IRect>& damage, bool valid);
  void Remember() { std::swap(keys_, last_); }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint64_t> last_;
};

// ---- the instance shader ----------------------------------------------------

// The Metal source of the instance shader, embedded in the program.
std::string_view MetalSource();
// The digest that a precompiled library is matched against: the lower-case
// hexadecimal SHA-256 of the source with "\r\n" read as "\n".
std::string SourceSum(std::string_view source);

}  // namespace velk::gpu
