// The sparse row-height table of lists.
#include "velk/ui/list/list_heights.h"

#include <algorithm>
#include <bit>

namespace velk::ui::detail {

namespace {

// Adds only the known heights, visiting each set bit of known: countr_zero gives the lowest set
// row, and m &= m - 1 clears it.
double blockSum(const heightBlock& b) {
  double s = 0;
  for (std::uint64_t m = b.known; m != 0; m &= m - 1) s += static_cast<double>(b.h[static_cast<std::size_t>(std::countr_zero(m))]);
  return s;
}

}  // namespace

// Relies on ids_ being sorted, which holds because set inserts each new block at this position.
std::size_t listHeights::lower(std::int64_t b) const {
  return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), b) - ids_.begin());
}

heightBlock* listHeights::find(std::int64_t b) const {
  std::size_t p = lower(b);
  return p < ids_.size() && ids_[p] == b ? blocks_[p].get() : nullptr;
}

// psum_[k] and pcount_[k] hold the sum and the count of known heights in the first k present
// blocks; the size check also forces a rebuild after blocks were added or dropped.
void listHeights::index() {
  if (!dirty_ && psum_.size() == ids_.size() + 1) return;
  psum_.resize(ids_.size() + 1);
  pcount_.resize(ids_.size() + 1);
  psum_[0] = 0, pcount_[0] = 0;
  for (std::size_t k = 0; k < ids_.size(); ++k) {
    psum_[k + 1] = psum_[k] + blocks_[k]->sum;
    pcount_[k + 1] = pcount_[k] + std::popcount(blocks_[k]->known);
  }
  dirty_ = false;
}

double listHeights::estimate() {
  index();
  // With no measurement the default stands; otherwise, for example, known heights 30, 40 and 50
  // give 40.
  if (pcount_.back() == 0) return def_;
  return psum_.back() / static_cast<double>(pcount_.back());
}

double listHeights::rowHeight(const heightBlock* blk, std::int64_t i, double est) const {
  const auto k = static_cast<std::size_t>(i % kBlock);
  if (blk && (blk->known >> k & 1)) return static_cast<double>(blk->h[k]);
  return est;
}

// A negative row, or a row in no present block, gets the estimate.
double listHeights::height(std::int64_t i) {
  const heightBlock* blk = i >= 0 ? find(i / kBlock) : nullptr;
  const auto k = static_cast<std::size_t>(i >= 0 ? i % kBlock : 0);
  if (blk && (blk->known >> k & 1)) return static_cast<double>(blk->h[k]);
  return estimate();
}

double listHeights::top(std::int64_t i, double gap) {
  i = std::clamp<std::int64_t>(i, 0, n_);
  const double est = estimate();
  const std::int64_t b = i / kBlock;
  const std::size_t p = lower(b);
  // Rows before block b are the known ones in blocks before p, summed in psum_[p], plus the rest
  // at est. For example, with row 63 at 30, row 64 at 40 and est 40, top(65) starts block 1 at 30
  // + 63*40 and then adds row 64's 40.
  double y = psum_[p] + static_cast<double>(b * kBlock - pcount_[p]) * est;
  const heightBlock* blk = p < ids_.size() && ids_[p] == b ? blocks_[p].get() : nullptr;
  for (std::int64_t r = b * kBlock; r < i; ++r) y += rowHeight(blk, r, est);
  return y + static_cast<double>(i) * gap;
}

std::int64_t listHeights::rowAt(double y, double gap) {
  if (n_ <= 0) return 0;
  if (y < 0) return 0;
  // The last block whose first row's top is at most y.
  std::int64_t lo = 0, hi = (n_ - 1) / kBlock;
  // Searches for the last block whose first row starts at or before y; top(0) is 0, so lo = 0
  // always qualifies, and mid rounds up so that lo moves when hi is lo + 1.
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo + 1) / 2;
    if (top(mid * kBlock, gap) <= y) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  // The walk sums exactly as top does, so that a y at a row's top finds it.
  const double est = estimate();
  const std::size_t p = lower(lo);
  const heightBlock* blk = p < ids_.size() && ids_[p] == lo ? blocks_[p].get() : nullptr;
  double at = psum_[p] + static_cast<double>(lo * kBlock - pcount_[p]) * est;
  const std::int64_t end = std::min(n_, (lo + 1) * kBlock);
  for (std::int64_t r = lo * kBlock; r < end; ++r) {
    at += rowHeight(blk, r, est);
    // A y in the gap after row r still returns r, because r's bottom is taken with its gap; past
    // the last row, end - 1 is returned, which is n - 1 for the last block.
    if (at + static_cast<double>(r + 1) * gap > y) return r;
  }
  return end - 1;
}

void listHeights::set(std::int64_t i, float h) {
  // Rows outside 0..n-1 are ignored.
  if (i < 0 || i >= n_) return;
  const std::int64_t b = i / kBlock;
  const auto k = static_cast<std::size_t>(i % kBlock);
  std::size_t p = lower(b);
  if (p == ids_.size() || ids_[p] != b) {
    std::unique_ptr<heightBlock> blk;
    // A new block is taken from spare_ when one is kept and reset to empty; it is inserted where
    // lower pointed, so ids_ stays sorted.
    if (!spare_.empty()) {
      blk = std::move(spare_.back());
      spare_.pop_back();
      *blk = heightBlock{};
    } else {
      blk = std::make_unique<heightBlock>();
    }
    ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(p), b);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(p), std::move(blk));
    dirty_ = true;
  }
  heightBlock& blk = *blocks_[p];
  // Setting the height a row already has returns before dirty_ is set, so the prefixes stay valid.
  if ((blk.known >> k & 1) && blk.h[k] == h) return;
  blk.h[k] = h;
  blk.known |= std::uint64_t{1} << k;
  blk.sum = blockSum(blk);
  dirty_ = true;
}

void listHeights::resize(std::int64_t n) {
  n = std::max<std::int64_t>(n, 0);
  // keep is the number of blocks that hold rows below n, and blocks from keep on move to spare_.
  // For example, n = 100 keeps blocks 0 and 1, and in block 1 keeps bits 0..35 (100 % 64 = 36),
  // forgetting rows 100 to 127.
  const std::int64_t keep = (n + kBlock - 1) / kBlock;
  const std::size_t p = lower(keep);
  for (std::size_t k = p; k < blocks_.size(); ++k) spare_.push_back(std::move(blocks_[k]));
  ids_.resize(p), blocks_.resize(p);
  if (n % kBlock != 0) {
    if (heightBlock* blk = find((n - 1) / kBlock)) {
      blk->known &= (std::uint64_t{1} << (n % kBlock)) - 1;
      blk->sum = blockSum(*blk);
    }
  }
  n_ = n;
  dirty_ = true;
}

void listHeights::shift(std::int64_t d) {
  // Every measurement is copied out before clear, because set would otherwise write into the
  // blocks being read; set then drops rows whose new index leaves 0..n-1.
  scratch_.clear();
  for (std::size_t p = 0; p < ids_.size(); ++p) {
    const heightBlock& blk = *blocks_[p];
    for (std::uint64_t m = blk.known; m != 0; m &= m - 1) {
      const int k = std::countr_zero(m);
      scratch_.emplace_back(ids_[p] * kBlock + k, blk.h[static_cast<std::size_t>(k)]);
    }
  }
  clear();
  for (auto [r, h] : scratch_) set(r + d, h);
  dirty_ = true;
}

// n_ is kept; only the measurements go.
void listHeights::clear() {
  for (auto& b : blocks_) spare_.push_back(std::move(b));
  ids_.clear(), blocks_.clear();
  dirty_ = true;
}

// Counts vector capacities, so the figure includes reserved but unused space and the spare blocks.
std::size_t listHeights::bytes() const {
  return ids_.capacity() * sizeof(std::int64_t) + blocks_.capacity() * sizeof(void*) +
         (blocks_.size() + spare_.size()) * sizeof(heightBlock) + psum_.capacity() * sizeof(double) +
         pcount_.capacity() * sizeof(std::int64_t) + spare_.capacity() * sizeof(void*);
}

}  // namespace velk::ui::detail
