#include "velk/internal/vec/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/error.h"

namespace velk::vec {

namespace {

// Column indices are kept well inside int64 so that differences of two never
// overflow; any coordinate past this is far outside every mask.
constexpr int64_t kIndexLimit = int64_t{1} << 60;

// Masks of at most this many cells are folded and cleared whole.
constexpr size_t kDenseCells = 64 * 64;

// float → int64 without undefined behaviour: NaN gives 0, and values beyond
// the limit give the limit.
int64_t saturate(float v) {
  if (!(v == v)) return 0;
  if (v >= 1e18f) return kIndexLimit;
  if (v <= -1e18f) return -kIndexLimit;
  return std::clamp(static_cast<int64_t>(v), -kIndexLimit, kIndexLimit);
}

// Coverage 0..1 (or anything, NaN included) → byte, as trunc(a*255 + 0.5).
uint8_t toByte(float a) {
  float v = a * 255 + 0.5f;
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// The byte of a running sum under the winding rule.
template <bool kEvenOdd>
uint8_t coverage(float sum) {
  float a = std::fabs(sum);
  if constexpr (kEvenOdd) {
    a = a - 2 * std::trunc(a / 2);
    if (a > 1) a = 2 - a;
    return toByte(a);
  } else {
    // min(a, 1) without branches (NaN becomes 0); then trunc(a·255 + 0.5).
    a = a > 0 ? a : 0.0f;
    a = a < 1 ? a : 1.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(a * 255 + 0.5f));
  }
}

int curveSteps(double v) {
  double n = std::ceil(v);
  if (!(n >= 1)) return 1;
  if (n > 100) return 100;
  return static_cast<int>(n);
}

}  // namespace

void Rasterizer::Reset(int64_t w, int64_t h) {
  if (w < 0 || h < 0) base::Misusef("vec: Rasterizer.Reset({}, {}): the size must not be negative", w, h);
  // Clear what the last path wrote, in the last path's layout.
  if (!sparse_) {
    std::fill(acc_.begin(), acc_.begin() + static_cast<ptrdiff_t>(w_ * h_), 0.0f);
  } else {
    for (int64_t y = 0; y < h_; y++) {
      const size_t yi = static_cast<size_t>(y);
      if (lo_[yi] < hi_[yi]) std::fill(acc_.data() + y * w_ + lo_[yi], acc_.data() + y * w_ + hi_[yi], 0.0f);
    }
  }
  w_ = w;
  h_ = h;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (acc_.size() < n) acc_ = std::vector<float>(n);
  sparse_ = n > kDenseCells;
  if (sparse_) {
    lo_.assign(static_cast<size_t>(h), w);
    hi_.assign(static_cast<size_t>(h), 0);
  }
  open_ = false;
}

void Rasterizer::MoveTo(float x, float y) {
  if (open_) line(pen_x_, pen_y_, first_x_, first_y_);
  first_x_ = pen_x_ = x;
  first_y_ = pen_y_ = y;
  open_ = true;
}

void Rasterizer::LineTo(float x, float y) {
  float px = pen_x_, py = pen_y_;
  pen_x_ = x;
  pen_y_ = y;
  line(px, py, x, y);
}

void Rasterizer::ClosePath() {
  if (!open_) return;
  LineTo(first_x_, first_y_);
  open_ = false;
}

void Rasterizer::QuadTo(float cx, float cy, float x, float y) {
  const float x0 = pen_x_, y0 = pen_y_;
  const double ddx = static_cast<double>(x0) - 2 * static_cast<double>(cx) + static_cast<double>(x);
  const double ddy = static_cast<double>(y0) - 2 * static_cast<double>(cy) + static_cast<double>(y);
  int n = curveSteps(std::sqrt(2 * std::sqrt(ddx * ddx + ddy * ddy)));
  for (int i = 1; i <= n; i++) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1 - t;
    float a = u * u, b = 2 * u * t, c = t * t;
    LineTo(a * x0 + b * cx + c * x, a * y0 + b * cy + c * y);
  }
}

void Rasterizer::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  const float x0 = pen_x_, y0 = pen_y_;
  float ax = x0 - 2 * c1x + c2x, ay = y0 - 2 * c1y + c2y;
  float bx = c1x - 2 * c2x + x, by = c1y - 2 * c2y + y;
  float dd = std::max(ax * ax + ay * ay, bx * bx + by * by);
  int n = curveSteps(std::sqrt(3 * std::sqrt(static_cast<double>(dd))));
  for (int i = 1; i <= n; i++) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    LineTo(a * x0 + b * c1x + c * c2x + d * x, a * y0 + b * c1y + c * c2y + d * y);
  }
}

void Rasterizer::line(float px, float py, float x, float y) {
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(x) || !std::isfinite(y)) return;
  float dir = 1;
  float xa = px, ya = py, xb = x, yb = y;
  if (py > y) {
    dir = -1;
    std::swap(xa, xb);
    std::swap(ya, yb);
  }
  const float hf = static_cast<float>(h_);
  if (w_ == 0) return;
  if (yb - ya <= 0 || yb <= 0 || ya >= hf) return;
  const float dxdy = (xb - xa) / (yb - ya);
  // Only a segment less than a hair high can be this steep; it adds nothing
  // a byte of the mask could show.
  if (!std::isfinite(dxdy)) return;
  int64_t row = saturate(std::floor(ya));
  if (row < 0) {
    xa = xa + (0 - ya) * dxdy;
    ya = 0;
    row = 0;
  }
  const int64_t end = yb >= hf ? h_ : std::min(saturate(std::ceil(yb)), h_);
  // A segment well inside the mask's columns needs no clipping of cells.
  const float xmin = std::min(xa, xb), xmax = std::max(xa, xb);
  if (xmin >= 1 && xmax <= static_cast<float>(w_) - 3) {
    rows<true>(row, end, xa, ya, yb, dxdy, dir);
  } else {
    rows<false>(row, end, xa, ya, yb, dxdy, dir);
  }
}

template <bool kInside>
void Rasterizer::rows(int64_t row, int64_t end, float xa, float ya, float yb, float dxdy, float dir) {
  const int64_t w = w_;
  float xr = xa;
  for (int64_t r = row; r < end; r++) {
    float* cells = acc_.data() + r * w;
    // Cells left of the mask raise the running sum from column 0; cells at
    // or past the right edge change no pixel of it.
    auto add = [&](int64_t i, float v) {
      if constexpr (kInside) {
        cells[i] += v;
      } else {
        if (i >= w) return;
        cells[i < 0 ? 0 : i] += v;
      }
    };
    const float rf = static_cast<float>(r);
    const float dy = std::min(rf + 1, yb) - std::max(rf, ya);
    const float xn = xr + dxdy * dy;
    const float d = dir * dy;
    if (kInside || (std::isfinite(xr) && std::isfinite(xn))) {
      const float lo = std::min(xr, xn), hi = std::max(xr, xn);
      // Arithmetic on the float floor and ceiling (exact for every float);
      // the saturated integers only pick cells.
      const float fi0 = std::floor(lo), fi1 = std::ceil(hi);
      const int64_t i0 = kInside ? static_cast<int64_t>(fi0) : saturate(fi0);
      const int64_t i1 = kInside ? static_cast<int64_t>(fi1) : saturate(fi1);
      if (sparse_) {
        // The cells written lie in i0..max(i1, i0 + 1), clamped to the row;
        // a column marked but left untouched holds zero, which is harmless.
        const size_t ri = static_cast<size_t>(r);
        const int64_t first = kInside ? i0 : std::clamp(i0, int64_t{0}, w - 1);
        const int64_t last = kInside ? std::max(i1, i0 + 1) : std::clamp(std::max(i1, i0 + 1), int64_t{0}, w - 1);
        lo_[ri] = std::min(lo_[ri], first);
        hi_[ri] = std::max(hi_[ri], last + 1);
      }
      if (i1 <= i0 + 1) {
        const float m = (xr + xn) / 2 - fi0;
        add(i0, d - d * m);
        add(i0 + 1, d * m);
      } else {
        const float s = 1 / (hi - lo);
        const float f0 = lo - fi0;
        const float f1 = hi - fi1 + 1;
        const float a0 = 0.5f * s * (1 - f0) * (1 - f0);
        const float am = 0.5f * s * f1 * f1;
        add(i0, d * a0);
        if (i1 == i0 + 2) {
          add(i0 + 1, d * (1 - a0 - am));
        } else {
          const float a1 = s * (1.5f - f0);
          add(i0 + 1, d * (a1 - a0));
          const float ds = d * s;
          int64_t from = i0 + 2;
          const int64_t to = std::min(i1 - 2, w - 1);  // inclusive
          if (!kInside && from < 0 && from <= to) {
            // Every cell left of the mask lands in column 0: one step for all.
            const float left = static_cast<float>(std::min(to, int64_t{-1})) - (fi0 + 2) + 1;
            cells[0] += left * ds;
            from = 0;
          }
          for (int64_t i = from; i <= to; i++) cells[i] += ds;
          add(i1 - 1, d * (1 - (a1 + s * (fi1 - fi0 - 3)) - am));
        }
        add(i1, d * am);
      }
    }
    xr = xn;
  }
}

// Each row's running sum is zero left of its touched columns and constant
// right of them: only the touched columns are summed, the rest is one byte
// repeated. Small masks are summed whole.
template <bool kEvenOdd>
void Rasterizer::fold(std::span<uint8_t> dst, int64_t stride) {
  // The columns lo..hi of rows y..y+n-1 that hold touched cells.
  auto range = [&](int64_t y, int64_t n) -> std::pair<int64_t, int64_t> {
    if (!sparse_) return {0, w_};
    int64_t lo = w_, hi = 0;
    for (int64_t j = 0; j < n; j++) {
      lo = std::min(lo, lo_[static_cast<size_t>(y + j)]);
      hi = std::max(hi, hi_[static_cast<size_t>(y + j)]);
    }
    return lo < hi ? std::pair{lo, hi} : std::pair{int64_t{0}, int64_t{0}};
  };
  const uint8_t none = coverage<kEvenOdd>(0.0f);
  int64_t y = 0;
  // Four rows side by side: four independent running sums keep the adder
  // busy; each row's sum is still taken left to right.
  for (; y + 4 <= h_; y += 4) {
    const auto [lo, hi] = range(y, 4);
    const float* c0 = acc_.data() + y * w_;
    const float* c1 = c0 + w_;
    const float* c2 = c1 + w_;
    const float* c3 = c2 + w_;
    uint8_t* o0 = dst.data() + y * stride;
    uint8_t* o1 = o0 + stride;
    uint8_t* o2 = o1 + stride;
    uint8_t* o3 = o2 + stride;
    for (uint8_t* o : {o0, o1, o2, o3}) std::memset(o, none, static_cast<size_t>(lo));
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int64_t x = lo;
    // Runs of exactly zero cells leave the sums as they are: one byte per row
    // for all of them. Most cells of a filled shape are such runs.
    auto zeros = [](const float* c) {
      uint32_t bits[8];
      std::memcpy(bits, c, sizeof bits);
      uint32_t any = 0;
      for (uint32_t b : bits) any |= b;
      return any == 0;
    };
    while (x < hi) {
      if (x + 8 <= hi && zeros(c0 + x) && zeros(c1 + x) && zeros(c2 + x) && zeros(c3 + x)) {
        std::memset(o0 + x, coverage<kEvenOdd>(s0), 8);
        std::memset(o1 + x, coverage<kEvenOdd>(s1), 8);
        std::memset(o2 + x, coverage<kEvenOdd>(s2), 8);
        std::memset(o3 + x, coverage<kEvenOdd>(s3), 8);
        x += 8;
        continue;
      }
      const int64_t stop = std::min(x + 8, hi);
      for (; x < stop; x++) {
        s0 += c0[x];
        s1 += c1[x];
        s2 += c2[x];
        s3 += c3[x];
        o0[x] = coverage<kEvenOdd>(s0);
        o1[x] = coverage<kEvenOdd>(s1);
        o2[x] = coverage<kEvenOdd>(s2);
        o3[x] = coverage<kEvenOdd>(s3);
      }
    }
    const size_t rest = static_cast<size_t>(w_ - hi);
    std::memset(o0 + hi, coverage<kEvenOdd>(s0), rest);
    std::memset(o1 + hi, coverage<kEvenOdd>(s1), rest);
    std::memset(o2 + hi, coverage<kEvenOdd>(s2), rest);
    std::memset(o3 + hi, coverage<kEvenOdd>(s3), rest);
  }
  for (; y < h_; y++) {
    const auto [lo, hi] = range(y, 1);
    const float* cells = acc_.data() + y * w_;
    uint8_t* out = dst.data() + y * stride;
    std::memset(out, none, static_cast<size_t>(lo));
    float sum = 0;
    for (int64_t x = lo; x < hi; x++) {
      sum += cells[x];
      out[x] = coverage<kEvenOdd>(sum);
    }
    std::memset(out + hi, coverage<kEvenOdd>(sum), static_cast<size_t>(w_ - hi));
  }
}

template <bool kEvenOdd>
void Rasterizer::mask(std::span<uint8_t> dst, int64_t stride, const char* name) {
  if (open_) ClosePath();
  if (w_ == 0 || h_ == 0) return;
  if (stride < 0 || (h_ > 1 && stride < w_) ||
      static_cast<uint64_t>((h_ - 1) * stride + w_) > dst.size()) {
    base::Misusef(
        "vec: Rasterizer.{} got {} bytes with stride {} for a {}×{} mask; pass at least (h-1)*stride + w bytes "
        "and a stride of at least w",
        name, dst.size(), stride, w_, h_);
  }
  fold<kEvenOdd>(dst, stride);
}

void Rasterizer::Mask(std::span<uint8_t> dst, int64_t stride) { mask<false>(dst, stride, "Mask"); }
void Rasterizer::MaskEvenOdd(std::span<uint8_t> dst, int64_t stride) { mask<true>(dst, stride, "MaskEvenOdd"); }

}  // namespace velk::vec
