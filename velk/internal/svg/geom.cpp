/*
 * Implements the shared geometry and text reading: matrix product, application, inverse and
 * stretch; box union and transform; a byte scanner; number-list and transform-list parsing; and
 * saturating conversions to int. Scanner::Number finds a number's extent by hand and converts it
 * with fast_float. It calls overflows to tell a too-large range error, which fails, from a
 * too-small one, which reads as zero. ParseTransform multiplies each parsed item onto the right of
 * the running product, so the last item written acts on points first.
 */
#include "velk/internal/svg/geom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include <fast_float/fast_float.h>

namespace velk::svg {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether a decimal number found out of range is too large
// (rather than too small): its decimal exponent, counting the digits before
// the point from the first non-zero one, is positive. Range errors only come
// hundreds of decades away from 1, so the sign alone decides.
bool overflows(std::string_view text) noexcept {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // For "0.001e-400" two fraction zeros give mag = −2, the exponent is −400, and the sum −402
  // means underflow. "123e400" gives 3 + 400, which means overflow.
  long long mag = 0;  // digits before the point from the first non-zero, or minus leading fraction zeros
  bool seen = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (text[i] != '0') seen = true;
    if (seen) ++mag;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      if (seen) continue;
      if (text[i] != '0') {
        seen = true;
      } else {
        --mag;
      }
    }
  }
  // All digits were zero, so the value is zero and cannot overflow.
  if (!seen) return false;
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Clamping at 1e9 keeps very long exponent strings from overflowing long long.
      exp = std::min(exp * 10 + (text[i] - '0'), 1'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  return exp + mag > 0;
}

}  // namespace

Matrix Matrix::Mul(const Matrix& n) const noexcept {
  return {A * n.A + C * n.B, B * n.A + D * n.B, A * n.C + C * n.D,
          B * n.C + D * n.D, A * n.E + C * n.F + E, B * n.E + D * n.F + F};
}

Point Matrix::Apply(Point p) const noexcept { return {A * p.X + C * p.Y + E, B * p.X + D * p.Y + F}; }

std::optional<Matrix> Matrix::Invert() const noexcept {
  double det = A * D - B * C;
  // isfinite rejects both infinite and NaN determinants.
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  return Matrix{D / det, -B / det, -C / det, A / det, (C * F - D * E) / det, (B * E - A * F) / det};
}

double Matrix::Stretch() const noexcept {
  double s = A * A + B * B + C * C + D * D;
  double d = A * A + B * B - C * C - D * D;
  double e = A * C + B * D;
  // This is the square root of the larger eigenvalue of the linear part's Gram matrix. For {3, 0,
  // 0, 4}: s = 25 and d = −7, giving (25 + 7)/2 = 16 and a result of 4.
  return std::sqrt((s + std::sqrt(d * d + 4 * e * e)) / 2);
}

Matrix Translate(double tx, double ty) noexcept { return {1, 0, 0, 1, tx, ty}; }
Matrix Scale(double sx, double sy) noexcept { return {sx, 0, 0, sy, 0, 0}; }

Matrix Rotation(double degrees) noexcept {
  double t = std::numbers::pi * degrees / 180;
  double c = std::cos(t);
  double s = std::sin(t);
  // (1, 0) maps to (cos, sin), so positive angles turn +x towards +y.
  return {c, s, -s, c, 0, 0};
}

Box Box::Union(const Box& b) const noexcept {
  double x = std::min(X, b.X);
  double y = std::min(Y, b.Y);
  // The smaller near corner and larger far corner are taken, so even a zero-size box at the origin
  // widens the result.
  return {x, y, std::max(X + W, b.X + b.W) - x, std::max(Y + H, b.Y + b.H) - y};
}

Box Box::Transform(const Matrix& m) const noexcept {
  Point p = m.Apply({X, Y});
  Box r{p.X, p.Y, 0, 0};
  // All four corners are mapped, because under rotation or skew any corner can be extreme.
  for (Point q : {Point{X + W, Y}, Point{X, Y + H}, Point{X + W, Y + H}}) {
    Point t = m.Apply(q);
    r = r.Union({t.X, t.Y, 0, 0});
  }
  return r;
}

void Scanner::SkipSpace() noexcept {
  while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
}

void Scanner::SkipSep() noexcept {
  SkipSpace();
  // Only one comma is eaten, so "40,,50" stops reading at the second comma.
  if (Eat(',')) SkipSpace();
}

bool Scanner::Eat(char c) noexcept {
  if (i_ < s_.size() && s_[i_] == c) {
    ++i_;
    return true;
  }
  return false;
}

std::string_view Scanner::Ident() noexcept {
  size_t start = i_;
  while (i_ < s_.size()) {
    auto c = static_cast<unsigned char>(s_[i_]);
    // Bytes 0x80 and above are accepted so that multi-byte UTF-8 names pass whole.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(s_[i_]) || c == '-' || c == '_' || c >= 0x80;
    if (!ok) break;
    ++i_;
  }
  return s_.substr(start, i_ - start);
}

std::optional<double> Scanner::Number() noexcept {
  size_t i = i_;
  size_t n = s_.size();
  bool neg = false;
  if (i < n && (s_[i] == '+' || s_[i] == '-')) neg = s_[i++] == '-';
  // The converted text excludes the sign, so overflows and fast_float see only the magnitude.
  size_t body = i;  // the sign is applied below
  size_t digits = 0;
  for (; i < n && isDigit(s_[i]); ++i) ++digits;
  if (i < n && s_[i] == '.') {
    for (++i; i < n && isDigit(s_[i]); ++i) ++digits;
  }
  // A lone sign, a lone point or "+-1" has no digits and fails without consuming anything.
  if (digits == 0) return std::nullopt;
  if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s_[j] == '+' || s_[j] == '-')) ++j;
    // The exponent is taken only when a digit follows, so "1e" reads 1 and leaves the 'e'.
    if (j < n && isDigit(s_[j])) {
      while (j < n && isDigit(s_[j])) ++j;
      i = j;
    }
  }
  std::string_view text = s_.substr(body, i - body);
  double v = 0;
  // fast_float rounds exactly as strtod does, with no locale; the standard
  // from_chars for double is missing from the libc++ the product builds with.
  auto [ptr, ec] = fast_float::from_chars(text.data(), text.data() + text.size(), v, fast_float::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // i_ has not moved yet, so an overflow fails with the scanner still at the number's start.
    if (overflows(text)) return std::nullopt;
    v = 0;  // underflow reads as zero, as in Go
  } else if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  i_ = i;
  return neg ? -v : v;
}

std::vector<double> Numbers(std::string_view text) {
  std::vector<double> out;
  Scanner s(text);
  for (;;) {
    s.SkipSep();
    std::optional<double> v = s.Number();
    // Reading stops at the first non-number; the rest of the text is ignored.
    if (!v) break;
    out.push_back(*v);
  }
  return out;
}

Matrix ParseTransform(std::string_view text) {
  Matrix result;
  Scanner s(text);
  for (;;) {
    s.SkipSep();
    // Empty text or trailing separators end with the product so far, which is the identity for "".
    if (s.Done()) return result;
    std::string_view name = s.Ident();
    s.SkipSpace();
    // Any malformed item discards the whole list and returns the identity, not just that item.
    if (!s.Eat('(')) return {};
    double a[6];
    int n = 0;
    for (;;) {
      s.SkipSep();
      // SkipSep has already eaten a trailing comma, so "translate(10,)" is accepted.
      if (s.Eat(')')) break;
      std::optional<double> v = s.Number();
      // A seventh argument fails the list.
      if (!v || n == 6) return {};
      a[n++] = *v;
    }
    Matrix m;
    if (name == "matrix" && n == 6) {
      m = {a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      m = Translate(a[0], n == 2 ? a[1] : 0);
    } else if (name == "scale" && (n == 1 || n == 2)) {
      m = Scale(a[0], n == 2 ? a[1] : a[0]);
    } else if (name == "rotate" && n == 1) {
      m = Rotation(a[0]);
    } else if (name == "rotate" && n == 3) {
      // Rotating about (cx, cy): move the centre to the origin, rotate, then move it back.
      m = Translate(a[1], a[2]).Mul(Rotation(a[0])).Mul(Translate(-a[1], -a[2]));
    } else if (name == "skewX" && n == 1) {
      m = {1, 0, std::tan(std::numbers::pi * a[0] / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      m = {1, std::tan(std::numbers::pi * a[0] / 180), 0, 1, 0, 0};
    } else {
      return {};
    }
    // m acts before result, so "translate(10 0) scale(2)" maps (1, 1) to (12, 2).
    result = result.Mul(m);
  }
}

int SaturatingFloor(double v, int lo, int hi) noexcept {
  // The negated comparison also catches NaN, since every comparison with NaN is false.
  if (!(v > lo)) return lo;  // NaN too
  if (v >= hi) return hi;
  return static_cast<int>(std::floor(v));
}

int SaturatingCeil(double v, int lo, int hi) noexcept {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(std::ceil(v));
}

}  // namespace velk::svg
