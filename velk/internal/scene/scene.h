// Package scene is one frame's display list: a flat, ordered list of drawing
// operations with the side tables they point into (glyph quads, gradient
// stops, effect parameters, uniform words, wide-gamut colours), filled by the
// painter each frame and read by the CPU and GPU renderers and the damage
// tracker. Every field, its unit and its zero value is a contract between the
// painter and both renderers. Geometry is in device pixels of the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "velk/internal/scene/affine.h"
#include "velk/internal/scene/atlas.h"
#include "velk/internal/scene/effect.h"
#include "velk/internal/scene/geom.h"

namespace velk::scene {

struct Scene;

// What an op draws.
enum class Kind : std::uint8_t {
  Fill = 0,
  Shadow = 1,
  GlyphRun = 2,
  Image = 3,
  PushClip = 4,
  PopClip = 5,
  Effect = 6,
  Hole = 7,
  Block = 8,  // the ops of a shared Block, in its place
};

// How the inside of an op is painted.
enum class Paint : std::uint8_t {
  Plain = 0,             // Color
  Linear = 1,            // Color to Color2, mixed in sRGB
  LinearOklab = 2,       // Color to Color2, mixed in Oklab
  Stripes = 3,           // stripes of Color and Color2
  LinearStops = 4,       // the stops, mixed in sRGB
  LinearStopsOklab = 5,  // the stops, mixed in Oklab
  Conic = 6,             // conic gradient of the stops, mixed in sRGB
  ConicOklab = 7,        // the same, mixed in Oklab
};

// Paints 4 to 7 read their colours from a range of the scene's Stops.
constexpr bool HasStops(Paint p) { return p >= Paint::LinearStops && p <= Paint::ConicOklab; }

// A gradient stop: its colour and its position 0 to 1 (a fraction of a turn
// for conic gradients).
struct Stop {
  scene::Color Color;
  float At = 0;
  friend bool operator==(const Stop&, const Stop&) = default;
};

// A glyph quad. Its bitmap is in the colour atlas when Colored or Subpixel is
// set, else in the mask atlas.
struct Glyph {
  Affine Transform;  // the glyph's own transform; unset for none
  float X = 0;       // top-left corner of the quad in pixels
  float Y = 0;
  float W = 0;  // size of the quad in pixels
  float H = 0;
  std::uint16_t U = 0;  // the bitmap's rectangle in its atlas
  std::uint16_t V = 0;
  std::uint16_t UW = 0;
  std::uint16_t VH = 0;
  scene::Color Color;       // for a colour glyph only its alpha is used
  std::uint16_t Wide = 0;   // 1-based index into the scene's Wide; 0 for none
  bool Colored = false;     // a colour bitmap (emoji)
  bool Subpixel = false;    // one coverage per R, G, B
  bool Thin = false;        // extra contrast (TextCoverage's boost)
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

// Which colours of a WideColors are present.
using WideSet = std::uint8_t;
inline constexpr WideSet kWideColor = 1;
inline constexpr WideSet kWideColor2 = 2;
inline constexpr WideSet kWideBorder = 4;

// Wide-gamut colours of an op or glyph: red, green, blue in extended sRGB
// (the sRGB curve mirrored around 0) and straight alpha 0 to 1. A present
// colour replaces the 8-bit colour of the same role on wide-gamut targets.
struct WideColors {
  Float4 Color{};
  Float4 Color2{};
  Float4 Border{};
  WideSet Set = 0;
  friend bool operator==(const WideColors&, const WideColors&) = default;
};

// Glyph coverage correction of a frame; all zero uses coverage as it is.
struct TextParams {
  Float4 GammaRatios{};
  float Contrast = 0;
  float SubpixelContrast = 0;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

// One rounded-rectangle clip as the renderers keep pushed clips.
struct ClipShape {
  scene::Rect Rect;
  Float4 Radii{};
  Affine Transform;
  bool Continuous = false;
  friend bool operator==(const ClipShape&, const ClipShape&) = default;
};

// One drawing operation. Which fields a kind reads is the display list's
// contract; fields a kind does not read stay at their zero values.
struct Op {
  scene::Kind Kind = Kind::Fill;
  scene::Rect Rect;
  Affine Transform;   // local space to frame pixels; unset for none
  Float4 Radii{};     // top-left, top-right, bottom-right, bottom-left
  bool Continuous = false;
  scene::Color Color;  // fill, gradient start, first stripe, shadow, image tint
  scene::Paint Paint = Paint::Plain;
  scene::Color Color2;     // gradient end, stripe gaps
  std::uint16_t Wide = 0;  // 1-based index into the scene's Wide; 0 for none
  Float4 Gradient{};       // linear: x0, y0, x1, y1; conic: cx, cy, angle; stripes: dx, dy, width, period
  Float4 Border{};         // top, right, bottom, left; all 0 for none
  scene::Color BorderColor;
  bool Dashed = false;
  bool BorderPaint = false;  // the border shows the paint, the inside plain Color
  bool Inset = false;        // an inner shadow
  float Blur = 0;            // shadow blur radius; image blur deviation
  scene::Rect Cast;          // the box casting a shadow
  Float4 CastRadii{};
  std::int32_t Start = 0;  // glyph run: first glyph; effect: index into Effects; block: into Blocks
  std::int32_t End = 0;    // glyph run: one past the last glyph
  std::array<std::int32_t, 2> Stops{};  // [first, end) of the scene's Stops
  std::shared_ptr<scene::Image> Image;
  scene::Rect Src;  // image pixels; a negative size flips
  bool Grayscale = false;
  bool Pixelated = false;
  float Opacity = 0;  // multiplies what the op draws; 0 stands for 1

  friend bool operator==(const Op&, const Op&) = default;
};

// How a decoded image's pixels are laid out.
enum class ColorModel : std::uint8_t {
  RGBA = 0,   // 4 bytes, alpha-premultiplied
  NRGBA = 1,  // 4 bytes, straight alpha
  RGB = 2,    // 3 bytes, opaque
  Gray = 3,   // 1 byte, opaque
  Alpha = 4,  // 1 byte of alpha over white (premultiplied: every byte the alpha)
};

// A decoded image handed to NewImage: the bounds of its pixels, the bytes
// from one row to the next, the colour model, and the pixels starting at
// the bounds' minimum.
struct DecodedImage {
  IRect Bounds;
  std::int64_t Stride = 0;
  ColorModel Model = ColorModel::RGBA;
  std::vector<std::uint8_t> Pix;
};

// A picture shared by reference and identified by a process-wide id and a
// version that only grows; renderers compare versions, never pixels.
struct Image {
  std::int64_t W = 0;
  std::int64_t H = 0;
  // W × H pixels, 4 bytes each (RGBA, alpha-premultiplied), rows top to bottom.
  std::vector<std::uint8_t> Pix;
  // A canvas: the content is drawn from this scene before each frame that shows it.
  std::shared_ptr<scene::Scene> Scene;
  // A canvas drawn by the CPU renderer: the version whose drawing Pix holds.
  std::uint64_t PixVersion = 0;
  // Drawn briefly: the GPU renderer drops its texture once a frame does not draw it.
  bool Transient = false;

  // An image with a fresh id and version 1 and no pixels (a canvas, say).
  Image();

  std::uint64_t ID() const { return id_; }
  std::uint64_t Version() const { return version_; }
  // Bumps the version after the owner rewrote Pix.
  void Changed() { ++version_; }
  // Sets the size; makes Pix exactly w·h·4 bytes (old contents kept) unless
  // the image is a canvas without pixels; bumps the version.
  void Resize(std::int64_t w, std::int64_t h);

 private:
  std::uint64_t id_;
  std::uint64_t version_ = 1;
};

// A new image of the decoded one. A premultiplied RGBA source at origin (0, 0)
// with rows of exactly 4·width bytes gives up its buffer; any other is copied.
// A buffer shorter than its bounds and stride need stops the process.
std::shared_ptr<Image> NewImage(DecodedImage src);

// Part of a display list kept from frame to frame and drawn by reference (a
// Block op) rather than copied: ops whose glyph runs, stops and wide indexes
// point into the block's own lists. It holds only untransformed fills,
// shadows and glyph runs, and Block ops of sealed blocks (indexes into its
// own Blocks): a group of parts kept together, such as many rows of text,
// costs a frame one item while none of them changes. A renderer draws them
// where they lie and the damage tracker knows them unchanged by the block's
// ID. Its lists are never changed once sealed, unless sealed again, which
// gives it a new ID.
struct Block {
  std::vector<Op> Ops;
  std::vector<Glyph> Glyphs;
  std::vector<Stop> Stops;
  std::vector<WideColors> Wide;
  std::vector<std::shared_ptr<const Block>> Blocks;
  // Set by Seal: every pixel the ops may touch before antialiasing reach
  // (empty for no ops), the atlas texels the glyphs read, and an ID no
  // other sealing in the process gives (0 before).
  Rect Ink;
  IRect MaskTexels, ColorTexels;
  std::uint64_t ID = 0;
  // Whether the block may be drawn by reference (see above; its indexes in
  // range); sets Ink, the texel areas and the ID.
  bool Seal();
};

// One frame's display list. The scene owns its lists; the atlases belong to
// the text system and outlive frames.
struct Scene {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  float Scale = 0;  // device pixels per layout point
  scene::Color Clear;
  std::vector<Op> Ops;
  std::vector<Glyph> Glyphs;
  std::vector<Stop> Stops;
  std::vector<EffectOp> Effects;
  // Storage of effect uniform words; EffectOp runs point into it.
  std::vector<std::uint32_t> Words;
  // Referred to by 1-based indexes from ops and glyphs.
  std::vector<WideColors> Wide;
  // The blocks of Block ops.
  std::vector<std::shared_ptr<const Block>> Blocks;
  TextParams Text;
  Atlas* MaskAtlas = nullptr;   // one byte per pixel: glyph coverage masks
  Atlas* ColorAtlas = nullptr;  // RGBA: colour glyphs and subpixel masks
  // Canvas images drawn during this frame's paint, in the order drawn.
  std::vector<std::shared_ptr<Image>> Canvases;
  // A canvas's scene: the part drawn when smaller than the image; (0, 0) for all.
  IPoint Drawn;

  // Starts a new frame: sets the size and clear colour, Drawn to (0, 0), and
  // empties every list, keeping its storage. Scale, Text and the atlases stay.
  void Reset(std::int64_t width, std::int64_t height, scene::Color clear);
  // Appends n zeroed words to Words and returns their run.
  WordRun AddWords(std::size_t n);
  // Calls fn once for every canvas the frame needs, each after the canvases
  // its own scene shows; the canvases of Canvases first.
  void EachCanvas(const std::function<void(const std::shared_ptr<Image>&)>& fn) const;
  // BackdropOf within the drawn part of a canvas's scene.
  Backdrop BackdropOf(const scene::Rect& area, float blur, std::int64_t width,
                      std::int64_t height) const;
};

// Appends a copy of the block's ops with their side data, moved to the
// scene's lists, the blocks it holds copied in their places; wide colours that would take the scene's wide list past
// 65535 entries are left out (the 8-bit colours drawn).
void AppendBlock(Scene& s, const Block& b);
// Replaces the Block ops from op `from` on by copies of what they hold.
void InlineBlocks(Scene& s, std::size_t from = 0);
// The scene without Block ops, for readers that draw ops one by one: `s`
// itself when it has none, else `flat` filled with the copy (its storage
// reused) and `s` left as it was.
const Scene& Flat(const Scene& s, Scene& flat);

// Corner radii shrunk by one common factor so that adjacent corners fit each
// side; negative radii become 0.
Float4 FitRadii(const Rect& r, const Float4& radii);

// The inner rectangle of a border of widths (top, right, bottom, left) and
// its fitted radii; negative given radii (continuous corners) give negative
// results.
std::pair<Rect, Float4> InnerRadii(const Rect& r, const Float4& radii, const Float4& border);

// A glyph's coverage a with contrast enhancement and gamma correction, for
// the glyph's straight colour c (0 to 1) and the frame's ratios g.
float TextCoverage(float a, float contrast, float boost, const std::array<float, 3>& c,
                   const Float4& g);
// The same for the three coverages of a subpixel glyph.
std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, float contrast, float boost,
                                      const std::array<float, 3>& c, const Float4& g);

// The colour in Oklab (L, a, b) with the single-precision published matrices,
// as both renderers mix Oklab gradients.
std::array<float, 3> Oklab(Color c);

// A float colour component as a byte: 0 at most 0, 255 at least 1, else the
// floor of 255·v + 0.5.
std::uint8_t ToByte(float v);

}  // namespace velk::scene
