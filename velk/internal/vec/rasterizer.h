// Package vec turns vector paths (lines and Bézier curves) into 8-bit
// anti-aliased coverage masks by signed-area accumulation. UI painting fills
// and strokes its paths with it; the SVG renderer covers its shapes with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velk::vec {

// Rasterizer accumulates one path into a float buffer with one cell per pixel
// and folds it into a coverage mask. Keep one per painter and reuse it: the
// buffer only grows. Past 4,096 cells each row remembers the columns its
// cells were touched in, so that folding sums only those and Reset clears
// only those: a thin stroke costs its own cells, not its bounding box.
//
// Coordinates are pixels of the mask, x right, y down; pixel (x, y) covers
// [x, x+1) × [y, y+1). Call Reset, then any number of subpaths (MoveTo, then
// LineTo, QuadTo, CubeTo, optionally ClosePath), then Mask or MaskEvenOdd.
// Open subpaths are closed implicitly. Segments with a non-finite end are
// dropped; any finite coordinate, however large, costs bounded work.
class Rasterizer {
 public:
  // Sizes the mask and zeroes the buffer. The pen is left where it was.
  void Reset(int64_t w, int64_t h);

  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  // Flattened into at most 100 lines.
  void QuadTo(float cx, float cy, float x, float y);
  void CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void ClosePath();

  // Closes the open subpath and writes every pixel's non-zero coverage,
  // 0..255, to dst[y*stride + x]. dst must hold (h-1)*stride + w bytes.
  // Neither clears the buffer: a second call writes the same mask.
  void Mask(std::span<uint8_t> dst, int64_t stride);
  // The same with the even-odd rule.
  void MaskEvenOdd(std::span<uint8_t> dst, int64_t stride);

  int64_t Width() const { return w_; }
  int64_t Height() const { return h_; }

 private:
  template <bool kEvenOdd>
  void fold(std::span<uint8_t> dst, int64_t stride);
  template <bool kEvenOdd>
  void mask(std::span<uint8_t> dst, int64_t stride, const char* name);
  void line(float px, float py, float x, float y);
  template <bool kInside>
  void rows(int64_t row, int64_t end, float xa, float ya, float yb, float dxdy, float dir);

  int64_t w_ = 0;
  int64_t h_ = 0;
  // Every cell is zero but those of row y's columns lo_[y] ≤ x < hi_[y],
  // laid out (as the cells) for the size of the path that wrote them; a small
  // mask (sparse_ false) keeps no columns and is cleared whole.
  std::vector<float> acc_;
  std::vector<int64_t> lo_, hi_;
  bool sparse_ = false;
  float pen_x_ = 0, pen_y_ = 0;
  float first_x_ = 0, first_y_ = 0;
  bool open_ = false;
};

}  // namespace velk::vec
