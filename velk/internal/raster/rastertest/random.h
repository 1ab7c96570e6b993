// Seeded random scenes and edits for the renderers' differential tests: a
// partial redraw must equal a whole one, and the GPU path must equal the
// CPU renderer. The same seed gives the same scenes with every compiler and
// standard library (the generator and its draws are our own arithmetic).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/scene.h"

namespace velk::raster::rastertest {

// A small deterministic generator (SplitMix64) with the draws the scenes need.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next();
  // An integer in [0, n), n > 0.
  std::int64_t Int(std::int64_t n);
  // A float in [lo, hi).
  float Float(float lo, float hi);
  // A float in [lo, hi) on a grid of 1/64, so that geometry lands on whole,
  // half and quarter pixels as often as on fractional ones.
  float Coord(float lo, float hi);
  // True with probability p.
  bool Chance(double p);

 private:
  std::uint64_t state_;
};

// The seeds a differential test runs: the one RANDOM_SEED names (a decimal
// number, to search further by hand) when it is set, else `fixed`.
std::vector<std::uint64_t> Seeds(std::span<const std::uint64_t> fixed);

// What a random scene may hold.
struct RandomOptions {
  // Fills with borders (solid, dashed, translucent, painted), gradients and
  // opacity; always on.
  bool Shadows = true;     // outer and inset shadows, both corner kinds, radii past half a side
  bool Clips = true;       // square, rounded and continuous clips with fractional edges
  bool Transforms = false; // rotated fills and clips
  bool Holes = false;      // holes
  // The longest side of an op, 0 for 0.6 of the frame's shorter side; clips
  // reach to twice it. Small ops in a large frame keep damage partial.
  float MaxSide = 0;
  // The part of the frame (from its top-left corner) where ops lie, as a
  // fraction of each side; 0 for the whole frame.
  float Spread = 0;
};

// A random scene of w × h pixels with about `ops` drawing ops.
scene::Scene RandomScene(Random& r, std::int64_t w, std::int64_t h, int ops, const RandomOptions& o = {});

// One random edit of the scene, keeping its pushes and pops balanced:
// insert, delete, move to another place in the list, shift, recolour, or
// push a rectangular or rounded clip around a run of ops, or take one away.
// Returns what it did, for a failure's message.
std::string RandomEdit(Random& r, scene::Scene& s, const RandomOptions& o = {});

// A random drawing op (not a clip) for a w × h frame.
scene::Op RandomOp(Random& r, std::int64_t w, std::int64_t h, const RandomOptions& o = {});

// Writes `got`, `want` and their difference side by side to "<name>.png" in
// VELK_RASTER_PNG, else the system's temporary folder; returns the path.
std::string SaveSideBySide(const Image& got, const Image& want, std::string_view name);

// The number of channels of two images of one size that differ by more than
// `tolerance`, the worst difference and where it is, as a message; empty when
// none does.
std::string Differences(const Image& got, const Image& want, int tolerance);

}  // namespace velk::raster::rastertest
