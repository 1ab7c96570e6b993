// Small value types of the scene: colours, float and integer rectangles,
// points. Geometry is in device pixels, x to the right and y down; pixel
// centres lie at (x + 0.5, y + 0.5).
#pragma once

#include <array>
#include <cstdint>

namespace velk::scene {

// Four floats: corner radii (top-left, top-right, bottom-right, bottom-left),
// border widths (top, right, bottom, left), gradient geometry, colours.
using Float4 = std::array<float, 4>;

// A straight (not premultiplied) 8-bit sRGB colour.
struct Color {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  // (R/255·a, G/255·a, B/255·a, a) with a = A/255.
  Float4 Premul() const;

  friend bool operator==(const Color&, const Color&) = default;
};

// A float point or vector.
struct Vec {
  float X = 0;
  float Y = 0;
  friend bool operator==(const Vec&, const Vec&) = default;
};

// An integer point.
struct IPoint {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  friend bool operator==(const IPoint&, const IPoint&) = default;
};

// A float rectangle: top-left corner and size.
struct Rect {
  float X = 0;
  float Y = 0;
  float W = 0;
  float H = 0;

  // W ≤ 0 or H ≤ 0.
  bool Empty() const { return !(W > 0) || !(H > 0); }
  // The overlap; when the two only touch or miss, the overlap's top-left
  // corner with width and height 0.
  Rect Intersect(const Rect& o) const;
  // X ≤ x < X + W and Y ≤ y < Y + H.
  bool Contains(float x, float y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// An integer rectangle of pixels, minimum inclusive, maximum exclusive. It is
// empty when a maximum does not exceed its minimum.
struct IRect {
  std::int64_t MinX = 0;
  std::int64_t MinY = 0;
  std::int64_t MaxX = 0;
  std::int64_t MaxY = 0;

  bool Empty() const { return MaxX <= MinX || MaxY <= MinY; }
  std::int64_t Dx() const { return MaxX - MinX; }
  std::int64_t Dy() const { return MaxY - MinY; }
  // The overlap, or the zero rectangle when there is none.
  IRect Intersect(const IRect& o) const;
  // The smallest rectangle holding both; an empty operand is ignored.
  IRect Union(const IRect& o) const;
  // Whether the two share at least one pixel.
  bool Overlaps(const IRect& o) const {
    return !Empty() && !o.Empty() && MinX < o.MaxX && o.MinX < MaxX && MinY < o.MaxY && o.MinY < MaxY;
  }
  // Whether every pixel of o is inside this one (an empty o always is).
  bool Contains(const IRect& o) const {
    return o.Empty() || (MinX <= o.MinX && o.MaxX <= MaxX && MinY <= o.MinY && o.MaxY <= MaxY);
  }
  // Shrunk by n pixels on every side (grown for a negative n: Inset(-8) is
  // the rectangle 8 pixels wider on each side).
  IRect Inset(std::int64_t n) const { return {MinX + n, MinY + n, MaxX - n, MaxY - n}; }

  friend bool operator==(const IRect&, const IRect&) = default;
};

// The pixel box of a float rectangle: the floor of its left and top, the
// ceiling of its right and bottom.
IRect PixelBox(const Rect& r);

}  // namespace velk::scene
