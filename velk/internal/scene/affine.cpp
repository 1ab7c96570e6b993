/*
 * Implements the scene transform's arithmetic: mapping points and vectors, composing, inverting,
 * bounding rectangles, rescaling to pixels and building rotations. Purely affine transforms take
 * float fast paths. Transforms with perspective terms go through a 3×3 double matrix instead:
 * toMatrix builds it, and fromMatrix normalises its last entry back to 1. Composition, inversion
 * and rotation pass their results through settle, directly or via Translate or fromMatrix. A
 * result that is exactly the identity therefore comes back with Set false and equals the default
 * value.
 */
#include "velk/internal/scene/affine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace velk::scene {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// The comparison is exact, so a product that lands a hair off 1 or 0 stays set.
bool isIdentity(const Affine& t) {
  return t.A == 1 && t.B == 0 && t.C == 0 && t.D == 1 && t.X == 0 && t.Y == 0 && t.G == 0 &&
         t.H == 0;
}

bool isTranslation(const Affine& t) {
  return t.A == 1 && t.B == 0 && t.C == 0 && t.D == 1 && t.G == 0 && t.H == 0;
}

// Clears Set when the coefficients are exactly the identity, so such a result compares equal to
// the default Affine.
Affine settle(Affine t) {
  t.Set = !isIdentity(t);
  return t;
}

// An unset transform may hold anything in its fields, so it becomes the identity matrix rather
// than its coefficients. Rows follow (A, C, X), (B, D, Y), (G, H, 1).
Matrix toMatrix(const Affine& t) {
  if (!t.Set) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const auto d = [](float v) { return static_cast<double>(v); };
  return {{{d(t.A), d(t.C), d(t.X)}, {d(t.B), d(t.D), d(t.Y)}, {d(t.G), d(t.H), 1}}};
}

// The matrix as a transform, normalised so that its last entry is 1; none
// when that entry is about 0 or a coefficient does not fit a float.
std::optional<Affine> fromMatrix(Matrix m) {
  const double w = m[2][2];
  // The negated comparison also rejects NaN, which fails every ordered test.
  if (!(std::abs(w) >= 1e-12) || !std::isfinite(w)) return std::nullopt;
  for (auto& row : m) {
    for (double& v : row) v /= w;
  }
  // B is m[1][0] and C is m[0][1], matching the layout toMatrix writes.
  const std::array<double, 8> c{m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2], m[2][0], m[2][1]};
  for (double v : c) {
    // As with the divisor, the negated test sends NaN to nullopt as well.
    if (!(std::abs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
  }
  return settle({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                 static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(c[5]),
                 static_cast<float>(c[6]), static_cast<float>(c[7]), true});
}

// The smallest divisor Point divides by, and the threshold at which Bounds stops trusting a
// corner.
constexpr float kMinDivisor = 1e-6f;

}  // namespace

Affine Affine::Translate(float dx, float dy) {
  // Returns the default value, so a zero move compares equal to an unset transform.
  if (dx == 0 && dy == 0) return {};
  return {1, 0, 0, 1, dx, dy, 0, 0, true};
}

float Affine::W(float x, float y) const {
  if (!Set) return 1;
  return G * x + H * y + 1;
}

Vec Affine::Point(float x, float y) const {
  if (!Set) return {x, y};
  const float px = A * x + C * y + X;
  const float py = B * x + D * y + Y;
  // Without perspective the divisor is exactly 1, so the division is skipped.
  if (G == 0 && H == 0) return {px, py};
  // Clamps w rather than dividing by zero or a negative value. With G = −1 at x = 2, w = −1
  // becomes 1e-6, so px = 2 becomes 2e6.
  const float w = std::max(1 + G * x + H * y, kMinDivisor);
  return {px / w, py / w};
}

Vec Affine::VectorAt(float x, float y, float dx, float dy) const {
  if (!Set) return {dx, dy};
  // An affine map moves vectors by its linear part only; the translation cancels.
  if (!Perspective()) return {A * dx + C * dy, B * dx + D * dy};
  // With perspective the result is the difference of the mapped endpoints, not a derivative. It
  // therefore depends on the length of (dx, dy) as well as on the point.
  const Vec p = Point(x, y);
  const Vec q = Point(x + dx, y + dy);
  return {q.X - p.X, q.Y - p.Y};
}

Affine Affine::Mul(const Affine& b) const {
  const Affine& a = *this;
  if (!a.Set) return b;
  if (!b.Set) return a;
  // Two moves add. Translate unsets the result when they cancel, e.g. (3, 4) then (−3, −4).
  if (isTranslation(a) && isTranslation(b)) return Translate(a.X + b.X, a.Y + b.Y);
  if (!a.Perspective() && !b.Perspective()) {
    // The 2×3 product of the toMatrix layouts. For example, A = a.A·b.A + a.C·b.B is row 0 of a
    // times column 0 of b.
    return settle({a.A * b.A + a.C * b.B, a.B * b.A + a.D * b.B, a.A * b.C + a.C * b.D,
                   a.B * b.C + a.D * b.D, a.A * b.X + a.C * b.Y + a.X, a.B * b.X + a.D * b.Y + a.Y,
                   0, 0, true});
  }
  // Perspective on either side needs the full 3×3 product. It is done in double so that fromMatrix
  // can see values beyond the float range before narrowing.
  const Matrix ma = toMatrix(a);
  const Matrix mb = toMatrix(b);
  Matrix m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += ma[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] *
                                       mb[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
      m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = s;
    }
  }
  // fromMatrix fails when the last entry is about 0. Perspective (1, 0) after a move of (−1, 0)
  // gives 1·(−1) + 0 + 1 = 0.
  if (auto t = fromMatrix(m)) return *t;
  // Nothing it carries can be drawn: every point goes to the origin.
  return {0, 0, 0, 0, 0, 0, 0, 0, true};
}

std::optional<Affine> Affine::Inverse() const {
  if (!Set) return Affine{};
  if (!Perspective()) {
    const auto a0 = static_cast<double>(A), b0 = static_cast<double>(B), c0 = static_cast<double>(C),
               d0 = static_cast<double>(D);
    // Computed in double so that small float coefficients do not underflow. A scale of 1e-39 gives
    // a determinant of 1e-78, still nonzero in double.
    const double det = a0 * d0 - c0 * b0;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    // The inverse of the block [[A, C], [B, D]] is [[D, −C], [−B, A]] / det.
    const auto a = static_cast<float>(d0 / det);
    const auto b = static_cast<float>(-b0 / det);
    const auto c = static_cast<float>(-c0 / det);
    const auto d = static_cast<float>(a0 / det);
    // The new translation is −M⁻¹·(X, Y), using the block already inverted.
    const float x = -a * X - c * Y;
    const float y = -b * X - d * Y;
    // A tiny but nonzero determinant can still push coefficients past the float range. A scale of
    // 1e-39 inverts to 1e39, which narrows to infinity and is rejected here.
    for (float v : {a, b, c, d, x, y}) {
      if (!std::isfinite(v)) return std::nullopt;
    }
    return settle({a, b, c, d, x, y, 0, 0, true});
  }
  const Matrix m = toMatrix(*this);
  Matrix adj{};
  // adj[i][j] is the cofactor of m[j][i].
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      // Taking the other two rows and columns in cyclic order gives each minor its cofactor sign
      // without a separate (−1)^(i+j) factor.
      const std::size_t r0 = (j + 1) % 3, r1 = (j + 2) % 3;
      const std::size_t c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
    }
  }
  // Expansion along row 0, where adj[k][0] is the cofactor of m[0][k].
  const double det = m[0][0] * adj[0][0] + m[0][1] * adj[1][0] + m[0][2] * adj[2][0];
  if (!(std::abs(det) >= 1e-12) || !std::isfinite(det)) return std::nullopt;
  // The adjugate is the inverse scaled by det. fromMatrix divides by its last entry, so that scale
  // drops out. The result is still none when that last entry is about 0.
  return fromMatrix(adj);
}

Rect Affine::Bounds(const Rect& r) const {
  if (!Set) return r;
  // Scale and move only, so the image is a rectangle given by two opposite corners. They are
  // ordered so a negative scale still gives a positive size: A = −2, X = 100 maps x 10..40 to
  // 80..20, giving X 20 and W 60.
  if (B == 0 && C == 0 && G == 0 && H == 0) {
    const float x0 = A * r.X + X, x1 = A * (r.X + r.W) + X;
    const float y0 = D * r.Y + Y, y1 = D * (r.Y + r.H) + Y;
    const float minx = std::min(x0, x1), miny = std::min(y0, y1);
    return {minx, miny, std::max(x0, x1) - minx, std::max(y0, y1) - miny};
  }
  const std::array<Vec, 4> corners{Vec{r.X, r.Y}, Vec{r.X + r.W, r.Y}, Vec{r.X + r.W, r.Y + r.H},
                                   Vec{r.X, r.Y + r.H}};
  if (Perspective()) {
    for (const Vec& c : corners) {
      // A clamped corner no longer lies where the mapped edges go, so the corners cannot bound the
      // image; the whole plane is reported instead.
      if (1 + G * c.X + H * c.Y <= kMinDivisor) return kWholePlane;
    }
  }
  // With every corner in front of the eye, the mapped quadrilateral is convex, so its four corners
  // bound it.
  Vec p = Point(corners[0].X, corners[0].Y);
  float minx = p.X, maxx = p.X, miny = p.Y, maxy = p.Y;
  for (std::size_t i = 1; i < 4; ++i) {
    p = Point(corners[i].X, corners[i].Y);
    minx = std::min(minx, p.X);
    maxx = std::max(maxx, p.X);
    miny = std::min(miny, p.Y);
    maxy = std::max(maxy, p.Y);
  }
  return {minx, miny, maxx - minx, maxy - miny};
}

// A pixel point is s times a layout point, so the linear block stays and the move scales by s. G
// and H divide by s because they multiply unscaled coordinates. For example, X 3, Y 4, G 0.5, H 1
// at s = 2 become 6, 8, 0.25, 0.5.
Affine Affine::Pixels(float s) const {
  if (!Set) return *this;
  Affine t = *this;
  t.X *= s;
  t.Y *= s;
  t.G /= s;
  t.H /= s;
  return t;
}

std::optional<Vec> Affine::Translation() const {
  if (!Set || !isTranslation(*this)) return std::nullopt;
  return Vec{X, Y};
}

Affine Rotation(float degrees) {
  // std::remainder brings the angle into [−180, 180], so 450 and −270 both become 90. An exact
  // half-way case rounds to an even quotient, so 540 gives −180 while 180 stays 180; hence both
  // signs are checked below.
  const double r = std::remainder(static_cast<double>(degrees), 360.0);
  if (r == 0) return {};
  // Quarter turns are written out because std::cos of π/2 in double is not exactly 0.
  if (r == 90) return {0, 1, -1, 0, 0, 0, 0, 0, true};
  if (r == -90) return {0, -1, 1, 0, 0, 0, 0, 0, true};
  if (r == 180 || r == -180) return {-1, 0, 0, -1, 0, 0, 0, 0, true};
  const double theta = r * std::numbers::pi / 180;
  const auto c = static_cast<float>(std::cos(theta));
  const auto s = static_cast<float>(std::sin(theta));
  // A = cos and B = sin map the x axis to (cos, sin), which turns towards +y for positive angles.
  return settle({c, s, -s, c, 0, 0, 0, 0, true});
}

}  // namespace velk::scene
