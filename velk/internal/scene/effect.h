// Custom shader effects of effect ops and the backdrops they read: the effect
// description, the per-op parameters, the backdrop geometry and the small
// routines both renderers share to sample and blur it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velk/internal/scene/affine.h"
#include "velk/internal/scene/geom.h"

namespace velk::scene {

struct Image;
struct EffectOp;
struct BackdropImage;

// A run of uniform words: Count words from Offset of a word list (the
// scene's Words, or the differ's copy). Runs stay valid while the list grows.
struct WordRun {
  std::uint32_t Offset = 0;
  std::uint32_t Count = 0;

  // The run's words in `words`; the part that lies outside is left off.
  std::span<const std::uint32_t> In(std::span<const std::uint32_t> words) const;
  std::span<std::uint32_t> In(std::span<std::uint32_t> words) const;

  friend bool operator==(const WordRun&, const WordRun&) = default;
};

// The CPU fallback of one effect. Begin is called on the drawing thread before
// the op's pixels of each damage rectangle the op overlaps; Color is then
// called for pixel centres, possibly from several threads at once, and must
// be safe to call so.
class EffectPixels {
 public:
  virtual ~EffectPixels() = default;
  // The op, its uniform words (the run of op.Uniforms), the op's rectangle
  // (for a masked effect with X and Y replaced by Origin) and its corner
  // radii fitted to it.
  virtual void Begin(const EffectOp& op, std::span<const std::uint32_t> uniforms, const Rect& rect,
                     const Float4& radii) = 0;
  // The premultiplied colour (0 to 1) at the pixel centre (x, y), given the
  // backdrop when the effect reads it (else null).
  virtual Float4 Color(float x, float y, const BackdropImage* backdrop) const = 0;
};

// Shader code of one renderer: the source, a precompiled library (may be
// empty) and the lower-case hexadecimal SHA-256 of the source it was built
// from. The library is used only when Sum matches the source compiled.
struct EffectCode {
  std::string Source;
  std::vector<std::uint8_t> Compiled;
  std::string Sum;
};

// The uniform block of a complete shader: the byte offset of each uniform
// word, and the block's size in bytes.
struct ShaderLayout {
  std::vector<std::int32_t> Lanes;
  std::int64_t Size = 0;

  // Makes dst exactly Size zeroed bytes and writes each word little-endian at
  // its lane; bytes at or past Size are dropped. Returns dst's bytes.
  std::span<const std::uint8_t> Pack(std::vector<std::uint8_t>& dst,
                                     std::span<const std::uint32_t> words) const;
};

// One kind of effect, shared by all its ops and compared by identity.
struct Effect {
  std::string Name;
  // The effect reads the blurred backdrop.
  bool Backdrop = false;
  EffectCode Metal;
  EffectCode HLSL;
  std::string GLSL;
  // Makes the CPU fallback; without it the CPU renderer cannot draw the effect.
  std::function<std::unique_ptr<EffectPixels>()> Pixels;
  // With a layout, the Metal source is a complete shader ("shader_ps") fed
  // the block Pack makes; without one, an effect function ("effect_ps").
  std::optional<ShaderLayout> Shader;
};

// The parameters of one effect op; the scene's Effects list holds them.
struct EffectOp {
  std::shared_ptr<const scene::Effect> Effect;
  // Standard deviation in pixels of the backdrop's blur; 0 for none.
  float Blur = 0;
  std::array<Float4, 5> Params{};
  // A run of the scene's Words.
  WordRun Uniforms;
  std::array<std::shared_ptr<Image>, 4> Images{};
  // A run of the scene's Words used instead of Uniforms on wide-gamut
  // targets; empty for none.
  WordRun WideUniforms;
  // Half-open range of the scene's Glyphs whose coverage masks the effect.
  std::array<std::int32_t, 2> Glyphs{};
  // For a masked effect, the top-left corner handed to it.
  std::array<float, 2> Origin{};

  bool Masked() const { return Glyphs[0] < Glyphs[1]; }
  // Whether the two draw the same; this op's runs are in `words`, b's in
  // `b_words`. An op binding an image is never the same as anything.
  bool Same(std::span<const std::uint32_t> words, const EffectOp& b,
            std::span<const std::uint32_t> b_words) const;
};

// The geometry of the backdrop an effect reads: the frame pixels read, the
// downsampling factor (1, 2, 4 or 8), the blur's standard deviation and
// reach in downsampled pixels.
struct Backdrop {
  IRect Area;
  std::int64_t Down = 1;
  float Sigma = 0;
  std::int64_t Radius = 0;

  // Width and height of the downsampled image (rounded up).
  IPoint Size() const;
  // A rectangle of frame pixels in the downsampled image's pixels.
  Rect ImageSrc(const Rect& r) const;

  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

// A blurred backdrop made for one effect op: W × H downsampled pixels of
// four floats (red, green, blue, alpha), rows top to bottom.
struct BackdropImage {
  scene::Backdrop Backdrop;
  // Maps the effect's coordinates to frame pixels (the op's transform).
  Affine Transform;
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::vector<float> Pix;

  // Red, green and blue at (x, y), bilinear, clamped to the image's edges.
  std::array<float, 3> Sample(float x, float y) const;
};

// The backdrop read by an effect over `area` with a blur of `blur` pixels in
// a width × height frame.
Backdrop BackdropOf(const Rect& area, float blur, std::int64_t width, std::int64_t height);

// The pixels of a w × h image a source rectangle covers; a negative width or
// height covers the same pixels as its mirror.
IRect ImageArea(const Rect& src, std::int64_t w, std::int64_t h);

// The unnormalised Gaussian weight at offset i: 1 when sigma ≤ 0.
float BlurWeight(float i, float sigma);

// The signed distance from (x, y) to the rounded rectangle's edge, negative
// inside. Radii are used as given.
float SDRoundRect(const Rect& r, float x, float y, const Float4& radii);

}  // namespace velk::scene
