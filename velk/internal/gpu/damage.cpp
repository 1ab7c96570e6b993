/*
 * Damage bookkeeping for partial redraws: Ages gathers what changed since each drawable the layer
 * rotates through was last drawn. Partial turns damage into a redraw region or a whole-frame
 * redraw. Pipelines flags ops whose batch pipelines changed between frames.
 */
#include <algorithm>

#include "velk/internal/gpu/gpu.h"

namespace velk::gpu {

void Ages::Add(const scene::IRect& r, bool whole) {
  frame_++;
  for (int i = 0; i < n_; i++) {
    age& a = bufs_[static_cast<std::size_t>(i)];
    a.changed = a.changed.Union(r);
    a.whole = a.whole || whole;
  }
}

// An unknown id gets a fresh record and (empty, false), meaning a whole redraw; with four records
// held, the one least recently taken or added is evicted and passed to Forget.
std::pair<scene::IRect, bool> Ages::Take(std::uintptr_t id) {
  for (int i = 0; i < n_; i++) {
    age& a = bufs_[static_cast<std::size_t>(i)];
    if (a.id != id) continue;
    const std::pair<scene::IRect, bool> out{a.changed, !a.whole};
    a.changed = {};
    a.whole = false;
    a.used = frame_;
    return out;
  }
  if (n_ < 4) {
    bufs_[static_cast<std::size_t>(n_++)] = {id, {}, false, frame_};
    return {{}, false};
  }
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < 4; i++) {
    if (bufs_[i].used < bufs_[oldest].used) oldest = i;
  }
  if (Forget) Forget(bufs_[oldest].id);
  bufs_[oldest] = {id, {}, false, frame_};
  return {{}, false};
}

void Ages::Reset() {
  if (Forget) {
    for (int i = 0; i < n_; i++) Forget(bufs_[static_cast<std::size_t>(i)].id);
  }
  bufs_ = {};
  n_ = 0;
}

bool Ages::Has(std::uintptr_t id) const {
  for (int i = 0; i < n_; i++) {
    if (bufs_[static_cast<std::size_t>(i)].id == id) return true;
  }
  return false;
}

std::pair<scene::IRect, bool> Partial(const scene::IRect& d, std::int64_t w, std::int64_t h, const ExpandFn& expand) {
  const scene::IRect frame{0, 0, w, h};
  scene::IRect r = d.Intersect(frame);
  if (r.Empty()) return {{}, true};
  if (expand) {
    for (;;) {
      scene::IRect next;
      for (const scene::IRect& e : expand(std::span<const scene::IRect>(&r, 1))) next = next.Union(e);
      next = next.Intersect(frame);
      if (next == r) break;
      r = next;
    }
  }
  // The redraw is partial only below half the frame: in 100 × 100, a 60 × 60 region (3600) is
  // partial, while 80 × 80 (6400) redraws everything.
  if (w * h > 2 * r.Dx() * r.Dy()) return {r, true};
  return {{}, false};
}

std::vector<scene::IRect>& Pipelines::Damage(const Builder& b, const std::function<std::uint64_t(std::size_t)>& key,
                                             const scene::Differ& d, std::vector<scene::IRect>& damage, bool valid) {
  const std::size_t n = b.OpStart.empty() ? 0 : b.OpStart.size() - 1;
  keys_.assign(n, 0);
  std::size_t j = 0;
  for (std::size_t k = 0; k < b.Batches.size(); k++) {
    const Batch& batch = b.Batches[k];
    const std::int64_t s = batch.Start, e = batch.Start + batch.Count;
    while (j < n && b.OpStart[j + 1] <= s) j++;
    const std::uint64_t h = key(k);
    for (std::size_t i = j; i < n && b.OpStart[i] < e; i++) {
      // Ops with instances in this batch fold its key in by xor, then multiply with the 64-bit FNV
      // prime; ops without instances keep 0.
      if (b.OpStart[i + 1] > b.OpStart[i]) keys_[i] = (keys_[i] ^ h) * 1099511628211ull;
    }
  }
  if (!valid) return damage;
  const auto bounds = d.Bounds();
  for (std::size_t i = 0; i < n; i++) {
    const auto prev = d.Match(i);
    // Only ops matched to a previous op whose pipeline hash differs add their current bounds.
    if (!prev || *prev >= last_.size() || last_[*prev] == keys_[i]) continue;
    if (i < bounds.size()) damage.push_back(bounds[i]);
  }
  return damage;
}

}  // namespace velk::gpu
