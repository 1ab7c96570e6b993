// The row-height table of a virtualised list: measured heights kept in
// blocks of 64 rows, present only where some row was measured, with prefix
// sums over the present blocks. Rows never measured count at the mean of
// the measured ones, so the table's size follows what was shown, not the
// row count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk::ui::detail {

// The heights of 64 consecutive rows.
struct heightBlock {
  std::array<float, 64> h{};
  std::uint64_t known = 0;  // bit k: h[k] holds a measurement
  double sum = 0;           // of the known heights
};

class listHeights {
 public:
  static constexpr std::int64_t kBlock = 64;

  // Rebuilds the prefixes when they are stale.
  void index();
  // The height of a row never measured: the mean of the known heights, or
  // def while none is known.
  double estimate();
  double height(std::int64_t i);
  // The offset of row i's top from the first row's (i clamped into 0..n),
  // with gap after every row.
  double top(std::int64_t i, double gap);
  // The row at offset y: 0 for a negative y, n-1 past the content.
  std::int64_t rowAt(double y, double gap);
  void set(std::int64_t i, float h);
  void resize(std::int64_t n);
  // Moves every measurement by d rows (rows that leave 0..n-1 are dropped).
  void shift(std::int64_t d);
  // Forgets every measurement.
  void clear();

  std::int64_t n() const { return n_; }
  void setDefault(double d) { def_ = d; }
  double defaultHeight() const { return def_; }
  std::size_t blocks() const { return ids_.size(); }
  bool dirty() const { return dirty_; }
  // Bytes held by the table (for the benchmark's memory figure).
  std::size_t bytes() const;

 private:
  // Position of the first present block whose number is at least b.
  std::size_t lower(std::int64_t b) const;
  heightBlock* find(std::int64_t b) const;
  // The height of row i from its block (which may be none).
  double rowHeight(const heightBlock* blk, std::int64_t i, double est) const;

  std::int64_t n_ = 0;
  std::vector<std::int64_t> ids_;
  std::vector<std::unique_ptr<heightBlock>> blocks_;
  double def_ = 32;
  std::vector<double> psum_;
  std::vector<std::int64_t> pcount_;
  bool dirty_ = true;
  std::vector<std::pair<std::int64_t, float>> scratch_;  // shift's storage
  std::vector<std::unique_ptr<heightBlock>> spare_;      // blocks kept for reuse
};

}  // namespace velk::ui::detail
