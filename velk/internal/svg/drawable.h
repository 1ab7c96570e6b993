// The drawable tree the compiler makes and the renderer walks: nodes with
// their transforms, shapes with resolved paints, gradients, clip paths and
// masks. Everything a document holds lives in its arena, is immutable once
// compiled, and is shared by reference where one element is referenced
// several times; several threads may read it at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "velk/internal/svg/geom.h"
#include "velk/internal/svg/path.h"
#include "velk/internal/svg/style.h"
#include "velk/internal/svg/values.h"

namespace velk::svg {

struct Gradient;
struct ClipDef;
struct MaskDef;
struct Shape;
struct Image;
struct Color;

// A compiled paint: kPaintNone, kPaintColor (Color), kPaintCurrent (the
// caller's colour at drawing time) or kPaintGradient (Grad, which has at
// least one stop).
struct Paint {
  uint8_t Kind = kPaintNone;
  Rgba Color;
  const Gradient* Grad = nullptr;
  // A gradient's fallback (kPaintNone, kPaintColor with FallbackColor, or
  // kPaintCurrent), painted where a bounding-box gradient has no box.
  uint8_t Fallback = kPaintNone;
  Rgba FallbackColor;
};

struct Stop {
  double Offset = 0;    // 0..1, never below the previous stop's
  Rgba Color;
  bool Current = false;  // the caller's colour instead of Color
  double Opacity = 1;    // stop-opacity, 0..1
};

struct Gradient {
  bool Radial = false;
  bool BBox = true;  // geometry in fractions of the painted shape's bounds
  Matrix M;          // gradientTransform
  uint8_t Spread = 0;  // 0 pad, 1 reflect, 2 repeat
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;               // linear
  double CX = 0, CY = 0, R = 0, FX = 0, FY = 0, FR = 0;  // radial; focus within 0.999·R of the centre
  std::vector<Stop> Stops;
};

struct Shape {
  const svg::Path* Path = nullptr;  // the outline, maybe shared with other shapes
  Paint Fill;
  Paint Stroke;
  double FillOpacity = 1;
  double StrokeOpacity = 1;
  bool EvenOdd = false;  // the fill rule; on a clip child the clip rule
  double Width = 1;      // stroke width in user units
  double Miter = 4;      // at least 1
  uint8_t Cap = 0;       // 0 butt, 1 round, 2 square
  uint8_t Join = 0;      // 0 miter, 1 round, 2 bevel
  std::span<const double> Dashes;  // even count, non-negative, positive sum; empty for solid
  double DashOffset = 0;
  bool StrokeFirst = false;
};

struct Node {
  Matrix M;  // own coordinates to the parent's
  double Opacity = 1;
  const ClipDef* Clip = nullptr;
  const MaskDef* Mask = nullptr;
  const svg::Shape* Shape = nullptr;  // on a shape node; else a group
  std::vector<const Node*> Kids;      // a group's children in document order
  Box BBox;                           // in own coordinates, when HasBox
  bool HasBox = false;
  // The content can take a group opacity directly, without a layer.
  bool Single = false;
  // Composites as one unit: Single, or it has a clip or a mask.
  bool Flat = false;
};

struct ClipDef {
  bool BBox = false;  // children in fractions of the clipped node's bounds
  Matrix M;           // the clipPath element's transform
  // Clip children: only M and either Shape (path and clip rule) or, for a
  // use, one kid are set.
  std::vector<const Node*> Kids;
  const ClipDef* Clip = nullptr;  // the clipPath's own clip-path
};

struct MaskDef {
  bool Units = true;     // Region in fractions of the masked node's bounds
  bool Content = false;  // Kids in fractions of the masked node's bounds
  Box Region;
  bool Alpha = false;    // mask-type alpha; else luminance
  std::vector<const Node*> Kids;
  const MaskDef* Mask = nullptr;  // the mask's own mask, applied to its content
};

// A compiled document. Its records live in its arena and refer to each other
// by pointer, so a Doc neither copies nor moves.
struct Doc {
  const Node* Root = nullptr;  // none when the root's display is none
  Box View;                    // the root's viewBox, or (0, 0, W, H)
  Aspect Par;                  // the root's preserveAspectRatio
  double W = 0, H = 0;         // intrinsic size in pixels, never negative
  bool Current = false;        // some paint or stop is the caller's colour

  Doc() = default;
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  // Drawing (render.cpp, declared for svg.h): the intrinsic size; whether
  // some paint is the caller's colour (when not, any colour gives the same
  // pixels); Draw fits the view box into the whole of dst (stretched in both
  // directions with `stretch`, else by the document's preserveAspectRatio);
  // DrawRotated fits it into a w × h box centred on dst and turned clockwise
  // by `degrees`. Drawing lays the picture over what dst holds.
  std::pair<double, double> Size() const noexcept { return {W, H}; }
  bool UsesCurrentColor() const noexcept { return Current; }
  void Draw(const Image& dst, Color current, bool stretch = false) const;
  void DrawRotated(const Image& dst, Color current, double w, double h, double degrees) const;
  // The common step: m maps user space to dst's pixels.
  void DrawMatrix(const Image& dst, Color current, const Matrix& m) const;

  // The arena.
  std::deque<Node> Nodes;
  std::deque<svg::Shape> Shapes;
  std::deque<Gradient> Gradients;
  std::deque<ClipDef> Clips;
  std::deque<MaskDef> Masks;
  std::deque<svg::Path> Paths;
  std::vector<std::shared_ptr<const std::vector<double>>> DashLists;
};

}  // namespace velk::svg
