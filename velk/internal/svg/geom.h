// Package svg reads SVG documents and draws them into RGBA images.
//
// This header holds the geometric vocabulary every stage shares: the 2-D
// affine matrix, the axis-aligned box, the small scanner that reads SVG
// numbers and separators, and the parser of transform lists.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velk::svg {

struct Point {
  double X = 0;
  double Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// An affine matrix [A B C D E F] in SVG order: (x, y) maps to
// (A·x + C·y + E, B·x + D·y + F). The default value is the identity.
struct Matrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;

  // this·n: n applies first, then this.
  Matrix Mul(const Matrix& n) const noexcept;
  Point Apply(Point p) const noexcept;
  // The inverse; none when the determinant is 0, infinite or NaN.
  std::optional<Matrix> Invert() const noexcept;
  // The largest factor by which the linear part lengthens any vector.
  double Stretch() const noexcept;

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

Matrix Translate(double tx, double ty) noexcept;
Matrix Scale(double sx, double sy) noexcept;
// A rotation by `degrees` (positive turns +x towards +y).
Matrix Rotation(double degrees) noexcept;

// The rectangle from (X, Y) to (X + W, Y + H). There is no empty box: whoever
// needs one keeps a flag beside it.
struct Box {
  double X = 0, Y = 0, W = 0, H = 0;

  // The smallest box holding both; a box of size 0 takes part like any other.
  Box Union(const Box& b) const noexcept;
  // The bounds of the four corners mapped by m.
  Box Transform(const Matrix& m) const noexcept;

  friend bool operator==(const Box&, const Box&) = default;
};

// Space, tab, line feed, form feed and carriage return.
constexpr bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Reads SVG numbers, names and separators forward through a text; each method
// advances only past what it accepts.
class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept : s_(text) {}

  void SkipSpace() noexcept;
  // White space, at most one comma, white space.
  void SkipSep() noexcept;
  // The next byte, 0 at the end.
  char Peek() const noexcept { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Done() const noexcept { return i_ >= s_.size(); }
  // Consumes c when it is next.
  bool Eat(char c) noexcept;
  // A run of letters, digits, '-', '_' and bytes 0x80 and above; maybe empty.
  std::string_view Ident() noexcept;
  // One number: optional sign, digits with an optional point (at least one
  // digit), an exponent only when a digit follows its 'e'. Fails, consuming
  // nothing, when there is none or it overflows; an underflow reads as 0.
  std::optional<double> Number() noexcept;

  size_t Pos() const noexcept { return i_; }
  std::string_view Rest() const noexcept { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Numbers separated by white space and single commas, up to the first thing
// that is not a number; the rest of the text is ignored.
std::vector<double> Numbers(std::string_view text);

// The product of a transform list (the last transform written acts first),
// or the identity when any part of the list is malformed.
Matrix ParseTransform(std::string_view text);

// The integer nearest below v within [lo, hi]; NaN gives lo. Converting an
// unbounded double straight to int is undefined; every count taken from
// document data goes through this.
int SaturatingFloor(double v, int lo, int hi) noexcept;
// Likewise rounding up.
int SaturatingCeil(double v, int lo, int hi) noexcept;

}  // namespace velk::svg
