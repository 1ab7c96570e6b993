// A shelf-packed pixel atlas (one byte per pixel for coverage masks, four for
// RGBA) with a log of the rectangles written, so that a consumer refreshes
// only what changed since it last looked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velk/internal/scene/geom.h"

namespace velk::scene {

// What a consumer must refresh: everything, or the rectangles written since
// the version it saw (at most 32; more collapse into their union).
struct AtlasChanges {
  bool All = false;
  std::size_t Count = 0;
  std::array<IRect, 32> Rect{};

  std::span<const IRect> Rects() const { return {Rect.data(), Count}; }
};

// Permanent entries stack in shelves from the top edge down, transient ones
// from the bottom edge up; every entry keeps one free column to its right and
// one free row below it. Used on one thread (the UI thread) at a time.
class Atlas {
 public:
  // Bytes per pixel (1 or 4), size in pixels, and W × H × BPP bytes, rows top
  // to bottom without padding.
  std::int64_t BPP = 0;
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::vector<std::uint8_t> Pix;

  // An empty atlas of zeroed pixels at generation 1, so that a consumer that
  // has seen nothing (generation 0) refreshes everything.
  Atlas(std::int64_t bpp, std::int64_t w, std::int64_t h);

  // A w × h permanent entry's top-left corner, or none when it does not fit.
  std::optional<IPoint> Alloc(std::int64_t w, std::int64_t h);
  // The same among the transient shelves.
  std::optional<IPoint> AllocTransient(std::int64_t w, std::int64_t h);
  // Copies a w × h bitmap whose rows lie `stride` bytes apart in `src` to
  // (x, y), zeroes the padding right of and below it, and logs the change.
  // Writing outside the atlas or a stride shorter than a row stops the process.
  void Put(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
           std::span<const std::uint8_t> src, std::int64_t stride);
  // What a consumer whose copy is at (generation, version) must refresh.
  AtlasChanges Changes(std::uint64_t generation, std::uint64_t version) const;
  // Doubles each side up to 4096, keeping permanent entries in place;
  // false when both sides are already 4096.
  bool Grow();
  // Packs the live rectangles anew, tallest first; their new top-left
  // corners in input order, or none (the atlas untouched) when they do not fit.
  std::optional<std::vector<IPoint>> Repack(std::span<const IRect> live);
  // Empties the atlas.
  void Reset();
  // Drops every transient entry.
  void ResetTransient();

  std::uint64_t Generation() const { return gen_; }
  std::uint64_t Version() const { return version_; }

 private:
  struct Shelf {
    std::int64_t y = 0;
    std::int64_t h = 0;
    std::int64_t x = 0;
    friend bool operator==(const Shelf&, const Shelf&) = default;
  };
  struct Change {
    std::uint64_t version = 0;
    IRect r;
  };

  friend struct AtlasTestPeer;

  std::uint64_t gen_ = 1;
  std::uint64_t version_ = 0;
  std::vector<Change> log_;
  std::vector<Shelf> shelves_;
  std::vector<Shelf> transient_;
  std::int64_t bottom_ = 0;
  std::int64_t top_ = 0;
};

}  // namespace velk::scene
