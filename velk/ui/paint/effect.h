// Custom effects and shader items: extension points through which an
// application paints what the toolkit does not know how to paint (with
// materials, material.h).
//
// An Effect paints an element through an off-screen layer: the element and its subtree
// are first painted upright into a canvas, and PaintEffect then draws that
// layer, typically as a shader item:
//
//   struct Ripple : ui::Effect {
//     ui::Point EffectMargin() override { return {8, 8}; }
//     void PaintEffect(ui::Painter& p, ui::Rect box, ui::Bitmap& layer, ui::Point at) override {
//       ui::ShaderInput in;
//       in.Images[0] = &layer;
//       p.ShaderEffect(ripple, box, 0, in);
//     }
//   };
//
// The application owns its effects; the element keeps a pointer for the
// frames that show it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "velk/ui/paint/material.h"
#include "velk/ui/ui.h"

namespace velk::ui {

class Painter;
struct Bitmap;

class Effect {
 public:
  virtual ~Effect() = default;
  // How far, in layout units, the effect may draw outside the element's box;
  // negative values count as 0.
  virtual Point EffectMargin() = 0;
  // Paints the effect. The painter is in the element's space; layer holds the
  // element upright at device resolution with the margins around it, and
  // offset is where box's top-left corner lies in it, in layer pixels.
  virtual void PaintEffect(Painter& p, Rect box, Bitmap& layer, Point offset) = 0;
};

// The inputs of a shader item.
struct ShaderInput {
  std::span<const std::uint32_t> Uniforms;
  // Used instead of Uniforms when the window renders extended-range colour.
  std::span<const std::uint32_t> WideUniforms;
  std::array<const Bitmap*, 4> Images{};
  // The blur of the backdrop the renderer prepares for the effect.
  float Blur = 0;
};

// Where an effect finds the blurred backdrop.
struct EffectBackdrop {
  // Maps a point of the effect's own space to window pixels (2 × 3, row-major).
  std::array<std::array<float, 3>, 2> ToFrame{};
  Point Origin;    // the backdrop area's top-left corner, window pixels
  float Down = 1;  // the backdrop's downsampling factor
  int W = 0, H = 0;
};

}  // namespace velk::ui
