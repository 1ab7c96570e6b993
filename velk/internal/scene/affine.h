// The one transform type of the scene: a 2-D affine map with two projective
// terms, carried by every op and glyph.
#pragma once

#include <optional>

#include "velk/internal/scene/geom.h"

namespace velk::scene {

// Maps a local point (x, y) to ((A·x + C·y + X) / w, (B·x + D·y + Y) / w) with
// w = G·x + H·y + 1: the homogeneous matrix with rows (A, C, X), (B, D, Y),
// (G, H, 1). Set false means the identity whatever the other fields hold, so
// the zero value is the identity; every operation returns an unset transform
// when its result is exactly the identity.
struct Affine {
  float A = 0;
  float B = 0;
  float C = 0;
  float D = 0;
  float X = 0;
  float Y = 0;
  float G = 0;
  float H = 0;
  bool Set = false;

  // A translation by (dx, dy); unset for (0, 0).
  static Affine Translate(float dx, float dy);

  // The divisor at a local point; 1 when unset.
  float W(float x, float y) const;
  // Set, and G or H not 0.
  bool Perspective() const { return Set && (G != 0 || H != 0); }
  // The mapped point. A point at or behind the eye plane (w ≤ 1e-6) is mapped
  // as if it were just in front of it.
  Vec Point(float x, float y) const;
  // The mapped vector (dx, dy) at the point (x, y).
  Vec VectorAt(float x, float y, float dx, float dy) const;
  // The composition applying b first, then this: a.Mul(b)(p) = a(b(p)).
  // When a projective product cannot be normalised the result is the
  // collapsed transform (all coefficients 0, Set true).
  Affine Mul(const Affine& b) const;
  // The inverse, or none when the map is singular or not finite.
  std::optional<Affine> Inverse() const;
  // The axis-aligned bounds of the mapped rectangle; the whole plane
  // (−1e6, −1e6, 2e6, 2e6) when a corner lies behind the eye.
  Rect Bounds(const Rect& r) const;
  // The same map in pixels when it was made in layout points scaled by s.
  Affine Pixels(float s) const;
  // (dx, dy) when the transform is set and exactly a translation.
  std::optional<Vec> Translation() const;
  // The zoom when the transform is set and only zooms evenly and moves (A = D
  // above 0, no turn, skew or perspective); 0 otherwise.
  float EvenZoom() const { return Set && B == 0 && C == 0 && A == D && A > 0 && !Perspective() ? A : 0; }

  friend bool operator==(const Affine&, const Affine&) = default;
};

// The rotation about the origin by `degrees`, clockwise on screen (y down)
// for positive angles; quarter turns are exact.
Affine Rotation(float degrees);

// The whole plane, as Bounds reports it for a rectangle behind the eye.
inline constexpr Rect kWholePlane{-1'000'000.0f, -1'000'000.0f, 2'000'000.0f, 2'000'000.0f};

}  // namespace velk::scene
