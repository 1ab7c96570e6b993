/*
 * Keeps a pixel atlas packed into horizontal shelves. Permanent allocations grow upward from the
 * bottom and transient ones downward from the top, both through allocIn and from one shared free
 * band. Put copies a bitmap into an allocated spot, zeroes its one-pixel right and bottom margin,
 * and logs the touched rectangle under a new version. Changes reads that log, so a consumer that
 * remembers a generation and version can reload only what changed. Grow, Repack and Reset move or
 * drop content, so they clear the log and bump the generation, which makes Changes report
 * everything.
 */
#include "velk/internal/scene/atlas.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "base/error.h"

namespace velk::scene {

namespace {

// Once the change log passes 512 entries it is cut to the newest 256; a consumer older than those
// gets All.
constexpr std::size_t kLogLimit = 512;
constexpr std::size_t kLogKeep = 256;
// Beyond this many pending rectangles, Changes merges them into one.
constexpr std::size_t kMaxRects = 32;
constexpr std::int64_t kMaxSide = 4096;

}  // namespace

// top_ starts at the full height, meaning the transient stack is empty.
Atlas::Atlas(std::int64_t bpp, std::int64_t w, std::int64_t h) : BPP(bpp), W(w), H(h), top_(h) {
  if (bpp <= 0 || w < 0 || h < 0) {
    base::Misusef("scene: an atlas of {}×{} pixels of {} bytes cannot be made; give a positive "
                  "pixel size and a size of at least 0",
                  w, h, bpp);
  }
  // Pixels start zeroed, stored as rows of W·BPP bytes with no padding.
  Pix.assign(static_cast<std::size_t>(w * h * bpp), 0);
}

namespace {

// The allocation rule shared by both stacks and by Repack: the fitting shelf
// of least height, else a new shelf taken from the free band.
template <bool kTransient, class Shelf>
std::optional<IPoint> allocIn(std::vector<Shelf>& shelves, std::int64_t aw, std::int64_t ah,
                              std::int64_t& bottom, std::int64_t& top, std::int64_t w, std::int64_t h) {
  // Each allocation takes one extra column and row as margin, so a spot needs w + 1 by h + 1. The
  // result is nullopt when that exceeds the atlas itself.
  if (w < 0 || h < 0 || w + 1 > aw || h + 1 > ah) return std::nullopt;
  // The tallest shelf that may be reused for height h, which limits wasted rows. For example, h =
  // 15 accepts shelves 16 to 22 tall.
  const std::int64_t most = h + (h + 1) / 4 + 3;
  Shelf* best = nullptr;
  for (Shelf& s : shelves) {
    // Best fit: among shelves tall enough, not too tall, and with room left at their right end,
    // the lowest wins. Ties keep the first one found.
    if (s.h >= h + 1 && s.h <= most && aw - s.x >= w + 1 && (best == nullptr || s.h < best->h)) {
      best = &s;
    }
  }
  if (best == nullptr) {
    // New shelves come from the band between the two stacks. When that band is shorter than h + 1
    // the allocation fails, even if an existing shelf has room but the wrong height.
    const std::int64_t band = top - bottom;
    if (band < h + 1) return std::nullopt;
    // The shelf height is rounded up to a multiple of g and capped by the band. For example, h =
    // 20 gives g = 4 and height 24, while h = 99 gives g = 12 and height 108.
    const std::int64_t g = std::max<std::int64_t>((h + 1) / 8, 4);
    const std::int64_t height = std::min((h + 1 + g - 1) / g * g, band);
    Shelf s;
    // Transient shelves take the top of the band and permanent ones its bottom, so ResetTransient
    // can free the transient stack just by moving top_ back.
    if constexpr (kTransient) {
      top -= height;
      s.y = top;
    } else {
      s.y = bottom;
      bottom += height;
    }
    s.h = height;
    s.x = 0;
    shelves.push_back(s);
    // The pointer is taken after push_back, since the push may move the vector's elements.
    best = &shelves.back();
  }
  const IPoint at{best->x, best->y};
  // Advances past the bitmap and its margin column.
  best->x += w + 1;
  return at;
}

}  // namespace

std::optional<IPoint> Atlas::Alloc(std::int64_t w, std::int64_t h) {
  return allocIn<false>(shelves_, W, H, bottom_, top_, w, h);
}

std::optional<IPoint> Atlas::AllocTransient(std::int64_t w, std::int64_t h) {
  return allocIn<true>(transient_, W, H, bottom_, top_, w, h);
}

void Atlas::Put(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                std::span<const std::uint8_t> src, std::int64_t stride) {
  // Only containment in the atlas is checked, not that the rectangle came from Alloc.
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > W || y + h > H) {
    base::Misusef("scene: Atlas.Put of {}×{} at ({}, {}) lies outside the {}×{} atlas; put only "
                  "rectangles that Alloc returned",
                  w, h, x, y, W, H);
  }
  const std::int64_t row = w * BPP;
  if (h > 0 && stride < row) {
    base::Misusef("scene: Atlas.Put with a stride of {} bytes, shorter than a row of {} bytes", stride,
                  row);
  }
  // The last row needs only row bytes, not a full stride.
  if (h > 0 && w > 0 && src.size() < static_cast<std::size_t>(stride * (h - 1) + row)) {
    base::Misusef("scene: Atlas.Put of {}×{} with stride {} needs {} bytes, given {}", w, h, stride,
                  stride * (h - 1) + row, src.size());
  }
  const auto at = [&](std::int64_t px, std::int64_t py) {
    return Pix.data() + static_cast<std::size_t>((py * W + px) * BPP);
  };
  for (std::int64_t r = 0; r < h; ++r) {
    if (row > 0) {
      std::memcpy(at(x, y + r), src.data() + static_cast<std::size_t>(r * stride),
                  static_cast<std::size_t>(row));
    }
    // Zeroes the margin column right of each row, unless the bitmap reaches the right edge.
    if (x + w < W) std::memset(at(x + w, y + r), 0, static_cast<std::size_t>(BPP));
  }
  const std::int64_t right = std::min(x + w + 1, W);
  // Zeroes the margin row below, across the bitmap and its margin column, clamped to the atlas.
  if (y + h < H) std::memset(at(x, y + h), 0, static_cast<std::size_t>((right - x) * BPP));
  ++version_;
  // The logged rectangle includes both margins, clamped to the atlas and given as min and max
  // corners.
  log_.push_back({version_, {x, y, right, std::min(y + h + 1, H)}});
  if (log_.size() > kLogLimit) {
    // Keeps the newest 256 entries. Versions stay increasing, which the upper_bound in Changes
    // relies on.
    log_.erase(log_.begin(), log_.end() - static_cast<std::ptrdiff_t>(kLogKeep));
  }
}

AtlasChanges Atlas::Changes(std::uint64_t generation, std::uint64_t version) const {
  AtlasChanges c;
  // A different generation means pixels may have moved, so everything is reported.
  if (generation != gen_) {
    c.All = true;
    return c;
  }
  if (version == version_) return c;
  // The log must still hold version + 1 for the answer to be complete. With logged versions 5..8,
  // version 3 gives All, while version 4 or 6 gives the rectangles after it.
  if (log_.empty() || log_.front().version > version + 1) {
    c.All = true;
    return c;
  }
  // Finds the first entry newer than the caller's version.
  const auto first = std::upper_bound(log_.begin(), log_.end(), version,
                                      [](std::uint64_t v, const Change& ch) { return v < ch.version; });
  const auto n = static_cast<std::size_t>(log_.end() - first);
  if (n > kMaxRects) {
    IRect u;
    for (auto it = first; it != log_.end(); ++it) u = u.Union(it->r);
    c.Rect[0] = u;
    c.Count = 1;
    return c;
  }
  for (auto it = first; it != log_.end(); ++it) c.Rect[c.Count++] = it->r;
  return c;
}

// Doubles each side up to 4096, so one side can keep growing after the other hits the limit.
// Returns false only when both have.
bool Atlas::Grow() {
  if (W >= kMaxSide && H >= kMaxSide) return false;
  const std::int64_t nw = std::min(2 * W, kMaxSide), nh = std::min(2 * H, kMaxSide);
  std::vector<std::uint8_t> pix(static_cast<std::size_t>(nw * nh * BPP));
  const auto row = static_cast<std::size_t>(W * BPP);
  // Rows are copied to the same coordinates at the new stride, so permanent spots and shelves stay
  // valid and every shelf gains width. The added area starts zero.
  for (std::int64_t y = 0; y < H; ++y) {
    std::memcpy(pix.data() + static_cast<std::size_t>(y * nw * BPP),
                Pix.data() + static_cast<std::size_t>(y) * row, row);
  }
  Pix = std::move(pix);
  W = nw;
  H = nh;
  // Transient shelves are dropped and top_ moves to the new height.
  transient_.clear();
  top_ = H;
  log_.clear();
  ++gen_;
  ++version_;
  return true;
}

// Lays out the given rectangles anew, compacted from the bottom, and returns each one's new corner
// at the same index. Returns none, with the atlas untouched, when they do not all fit.
std::optional<std::vector<IPoint>> Atlas::Repack(std::span<const IRect> live) {
  for (const IRect& r : live) {
    if (r.MinX < 0 || r.MinY < 0 || r.MaxX > W || r.MaxY > H || r.MaxX < r.MinX || r.MaxY < r.MinY) {
      base::Misusef("scene: Atlas.Repack of ({}, {})-({}, {}), not a rectangle inside the {}×{} atlas",
                    r.MinX, r.MinY, r.MaxX, r.MaxY, W, H);
    }
  }
  std::vector<std::size_t> order(live.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Tallest first, then widest. The stable sort keeps equal rectangles in input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (live[a].Dy() != live[b].Dy()) return live[a].Dy() > live[b].Dy();
    return live[a].Dx() > live[b].Dx();
  });
  std::vector<Shelf> shelves;
  std::int64_t bottom = 0, top = H;
  std::vector<IPoint> at(live.size());
  for (std::size_t i : order) {
    // Positions are found on a scratch shelf list before any pixel moves, so a failure leaves the
    // atlas unchanged.
    const auto p = allocIn<false>(shelves, W, H, bottom, top, live[i].Dx(), live[i].Dy());
    if (!p) return std::nullopt;
    at[i] = *p;
  }
  // Save every live bitmap, then lay them out anew on cleared pixels.
  std::vector<std::uint8_t> saved;
  // Saving every rectangle first lets new spots overlap old ones without overwriting pixels not
  // yet saved.
  for (const IRect& r : live) {
    const auto row = static_cast<std::size_t>(r.Dx() * BPP);
    for (std::int64_t y = r.MinY; y < r.MaxY; ++y) {
      const auto* p = Pix.data() + static_cast<std::size_t>((y * W + r.MinX) * BPP);
      saved.insert(saved.end(), p, p + row);
    }
  }
  std::fill(Pix.begin(), Pix.end(), std::uint8_t{0});
  std::size_t off = 0;
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto row = static_cast<std::size_t>(live[i].Dx() * BPP);
    // off advances in the same order the rows were saved, rectangle by rectangle in input order.
    for (std::int64_t y = 0; y < live[i].Dy(); ++y, off += row) {
      if (row == 0) continue;
      std::memcpy(Pix.data() + static_cast<std::size_t>(((at[i].Y + y) * W + at[i].X) * BPP),
                  saved.data() + off, row);
    }
  }
  // Only the packed shelves remain; transient shelves and their spots are dropped.
  shelves_ = std::move(shelves);
  bottom_ = bottom;
  transient_.clear();
  top_ = H;
  log_.clear();
  ++gen_;
  ++version_;
  return at;
}

// Drops every allocation and zeroes the pixels, so spots handed out earlier no longer hold their
// bitmaps.
void Atlas::Reset() {
  std::fill(Pix.begin(), Pix.end(), std::uint8_t{0});
  shelves_.clear();
  transient_.clear();
  bottom_ = 0;
  top_ = H;
  log_.clear();
  ++gen_;
  ++version_;
}

// Frees the transient stack for reuse. Pixels and the change log are left as they are, so old
// transient content stays until overwritten.
void Atlas::ResetTransient() {
  transient_.clear();
  top_ = H;
}

}  // namespace velk::scene
