#include "velk/internal/svg/path.h"

#include <cmath>
#include <numbers>
#include <optional>

namespace velk::svg {
namespace {

// The control distance of a quarter circle drawn as one cubic, 4·(√2 − 1)/3.
constexpr double kKappa = 0.5522847498307936;

}  // namespace

// Always appends a new Move, even right after another one. It records Start, the point Close
// returns to.
void Path::MoveTo(Point p) {
  Ops.push_back(PathOp::Move);
  Pts.push_back(p);
  Start = p;
  Cur = p;
  Open = true;
}

// After a Close, or on an empty path, a line or cubic opens a new subpath at Cur. For example, "M
// 10 10 L 20 20 Z L 30 30" gives MLZML, with the second move at (10, 10).
void Path::Begin() {
  if (!Open) MoveTo(Cur);
}

void Path::LineTo(Point p) {
  Begin();
  Ops.push_back(PathOp::Line);
  Pts.push_back(p);
  Cur = p;
}

void Path::CubicTo(Point c1, Point c2, Point p) {
  Begin();
  Ops.push_back(PathOp::Cubic);
  Pts.insert(Pts.end(), {c1, c2, p});
  Cur = p;
}

// Adds nothing when no subpath is open, so a second Z in a row is dropped.
void Path::Close() {
  if (!Open) return;
  Ops.push_back(PathOp::Close);
  Cur = Start;
  Open = false;
}

// Degree elevation: each cubic control lies two thirds of the way from an end point towards c.
// From (0, 0) with c (3, 3) to (6, 0), the controls are (2, 2) and (4, 2). Cur is read before
// CubicTo's Begin, which would move to that same Cur anyway.
void Path::QuadTo(Point c, Point p) {
  Point p0 = Cur;
  Point c1{p0.X + 2.0 / 3.0 * (c.X - p0.X), p0.Y + 2.0 / 3.0 * (c.Y - p0.Y)};
  Point c2{p.X + 2.0 / 3.0 * (c.X - p.X), p.Y + 2.0 / 3.0 * (c.Y - p.Y)};
  CubicTo(c1, c2, p);
}

// Converts the SVG end-point form to a centre form, then draws at most four cubics. Equal end
// points add nothing, negative radii count as their absolute values, and a zero radius becomes a
// straight line.
void Path::ArcTo(double rx, double ry, double rotation, bool large, bool sweep, Point p) {
  Point p0 = Cur;
  if (p0 == p) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    LineTo(p);
    return;
  }
  double phi = rotation * std::numbers::pi / 180;
  double s = std::sin(phi);
  double c = std::cos(phi);
  // The half-difference of the end points, rotated by −phi into the ellipse's own axes.
  double dx = (p0.X - p.X) / 2;
  double dy = (p0.Y - p.Y) / 2;
  double x1 = c * dx + s * dy;
  double y1 = -s * dx + c * dy;
  // lambda > 1 means the radii cannot reach from p0 to p. Scaling them by √lambda makes the
  // ellipse just fit, with its centre at the midpoint. For example, radius 1 across a distance of
  // 10 gives x1 = −5 and lambda = 25, so the radii become 5.
  double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  double rx2 = rx * rx;
  double ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1;
  double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  // den is zero only when both x1 and y1 are; the max with 0 absorbs a slightly negative ratio
  // that rounding leaves after the radii were scaled.
  double f = den > 0 ? std::sqrt(std::max(num / den, 0.0)) : 0;
  // Of the two possible centres, the sign picks the one that matches the large and sweep flags.
  if (large == sweep) f = -f;
  double cx1 = f * rx * y1 / ry;
  double cy1 = -f * ry * x1 / rx;
  // Rotates the centre back by phi and moves it to the midpoint of the chord.
  double cx = c * cx1 - s * cy1 + (p0.X + p.X) / 2;
  double cy = s * cx1 + c * cy1 + (p0.Y + p.Y) / 2;
  // u and v point from the centre to the start and end on the unit circle. theta is the start
  // angle and delta the signed angle between them.
  double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  double theta = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // The sweep flag fixes the direction: with sweep 1 delta is positive, with sweep 0 it is
  // negative, adding or removing a full turn where needed.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Coordinates past the doubles' range make the angles NaN; the segment
  // count saturates (NaN gives one segment) instead of converting NaN.
  int n = SaturatingCeil(std::abs(delta) / (std::numbers::pi / 2) - 1e-7, 1, 4);
  double step = delta / n;
  // The control length on the unit circle for an arc of angle step; for a quarter turn,
  // 4/3·tan(π/8) equals kKappa.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  // Maps a unit-circle point (a, b) onto the ellipse: scaled by rx and ry, rotated by phi, then
  // moved to the centre.
  auto ellipse = [&](double a, double b) -> Point {
    return {cx + c * rx * a - s * ry * b, cy + s * rx * a + c * ry * b};
  };
  double a0 = theta;
  for (int i = 0; i < n; ++i) {
    double a1 = a0 + step;
    double cos0 = std::cos(a0), sin0 = std::sin(a0);
    double cos1 = std::cos(a1), sin1 = std::sin(a1);
    // The last segment ends exactly on p, so rounding cannot leave a gap before the next command.
    Point end = i == n - 1 ? p : ellipse(cos1, sin1);
    // Each control point steps from its end along the circle's tangent: forward by k at a0,
    // backward by k at a1.
    CubicTo(ellipse(cos0 - k * sin0, sin0 + k * cos0), ellipse(cos1 + k * sin1, sin1 - k * cos1), end);
    a0 = a1;
  }
}

// Starts at (cx + rx, cy) and passes through (cx, cy + ry), then the left and top points, in four
// quarter cubics; Ellipse(10, 20, 4, 2) starts at (14, 20) with its first quarter ending at (10,
// 22).
void Path::Ellipse(double cx, double cy, double rx, double ry) {
  double kx = kKappa * rx;
  double ky = kKappa * ry;
  MoveTo({cx + rx, cy});
  CubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  CubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  CubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  CubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  Close();
}

// The negated test also sends NaN radii to the square outline. Rounded corners use rx and ry
// without clamping to w or h, so rx = 5 on a width of 10 still adds a zero-length top side.
void Path::Rect(double x, double y, double w, double h, double rx, double ry) {
  if (!(rx > 0 && ry > 0)) {
    MoveTo({x, y});
    LineTo({x + w, y});
    LineTo({x + w, y + h});
    LineTo({x, y + h});
    Close();
    return;
  }
  double r = x + w;
  double b = y + h;
  double kx = kKappa * rx;
  double ky = kKappa * ry;
  MoveTo({x + rx, y});
  LineTo({r - rx, y});
  // Each corner is a quarter-ellipse cubic with control offsets kx and ky, followed by the next
  // side.
  CubicTo({r - rx + kx, y}, {r, y + ry - ky}, {r, y + ry});
  LineTo({r, b - ry});
  CubicTo({r, b - ry + ky}, {r - rx + kx, b}, {r - rx, b});
  LineTo({x + rx, b});
  CubicTo({x + rx - kx, b}, {x, b - ry + ky}, {x, b - ry});
  LineTo({x, y + ry});
  CubicTo({x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y});
  Close();
}

namespace {

// The ten SVG path command letters in both cases; anything else, such as '#', ends parsing.
bool isCommand(char c) noexcept {
  switch (c) {
    case 'A': case 'C': case 'H': case 'L': case 'M': case 'Q': case 'S': case 'T': case 'V': case 'Z':
    case 'a': case 'c': case 'h': case 'l': case 'm': case 'q': case 's': case 't': case 'v': case 'z':
      return true;
    default:
      return false;
  }
}

// ASCII upper case only; any other byte is returned unchanged.
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Single use: run moves p_ out.
class pathReader {
 public:
  explicit pathReader(std::string_view d) : s_(d) {}

  Path run() {
    char cmd = 0;  // the command to repeat
    char prev = 0;  // upper-case letter of the last executed command
    Point lc;       // last control point
    for (;;) {
      s_.SkipSpace();
      if (s_.Done()) break;
      // A number with no letter before it repeats cmd. Before any command, or after a Z, it ends
      // parsing instead, so "M 0 0 Z 5 5" yields MZ.
      if (isCommand(s_.Peek())) {
        cmd = s_.Peek();
        s_.Eat(cmd);
      } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
        break;
      }
      // Path data must start with a moveto; "L 10 10" gives an empty path.
      if (p_.Empty() && cmd != 'M' && cmd != 'm') break;
      bool rel = cmd >= 'a' && cmd <= 'z';
      // Relative commands add Cur as it stood before the command, so all three points of a
      // relative C share the same origin.
      Point base = rel ? p_.Cur : Point{};
      char up = upper(cmd);
      // An incomplete argument group ends parsing, and commands already run are kept; "M 0 0 L 10"
      // gives just M.
      if (!exec(up, base, prev, lc)) break;
      // Further pairs after a moveto are linetos of the same case; "m 10 10 20 20" gives (10, 10)
      // and then (30, 30).
      if (up == 'M') cmd = rel ? 'l' : 'L';
      // Remembered so that S and T reflect a control point only after a curve of their own kind.
      prev = up;
    }
    return std::move(p_);
  }

 private:
  std::optional<double> num() {
    s_.SkipSep();
    return s_.Number();
  }
  std::optional<Point> point(Point base) {
    std::optional<double> x = num();
    if (!x) return std::nullopt;
    std::optional<double> y = num();
    if (!y) return std::nullopt;
    return Point{base.X + *x, base.Y + *y};
  }
  // A flag is a single '0' or '1' character, so "1110 10" reads flags 1 and 1 and then the number
  // 10; any other character, such as '2', fails the arc.
  std::optional<bool> flag() {
    s_.SkipSep();
    if (s_.Eat('0')) return false;
    if (s_.Eat('1')) return true;
    return std::nullopt;
  }

  // Reads the arguments of one command and runs it; false when they cannot be
  // read, and then nothing was added.
  bool exec(char up, Point base, char prev, Point& lc) {
    // Cur before this command: H and V keep its other coordinate, and S and T reflect around it.
    Point cur = p_.Cur;
    switch (up) {
      case 'M': {
        auto p = point(base);
        if (!p) return false;
        p_.MoveTo(*p);
        return true;
      }
      case 'L': {
        auto p = point(base);
        if (!p) return false;
        p_.LineTo(*p);
        return true;
      }
      case 'H': {
        auto x = num();
        if (!x) return false;
        p_.LineTo({base.X + *x, cur.Y});
        return true;
      }
      case 'V': {
        auto y = num();
        if (!y) return false;
        p_.LineTo({cur.X, base.Y + *y});
        return true;
      }
      case 'C': {
        auto c1 = point(base);
        if (!c1) return false;
        auto c2 = point(base);
        if (!c2) return false;
        auto p = point(base);
        if (!p) return false;
        p_.CubicTo(*c1, *c2, *p);
        // The second control point is kept for a following S to reflect.
        lc = *c2;
        return true;
      }
      case 'S': {
        auto c2 = point(base);
        if (!c2) return false;
        auto p = point(base);
        if (!p) return false;
        // Reflects the last control point through cur after a C or S, and otherwise uses cur
        // itself. For example, control (10, 10) with end (10, 0) gives (10, −10).
        Point c1 = prev == 'C' || prev == 'S' ? Point{2 * cur.X - lc.X, 2 * cur.Y - lc.Y} : cur;
        p_.CubicTo(c1, *c2, *p);
        lc = *c2;
        return true;
      }
      case 'Q': {
        auto c = point(base);
        if (!c) return false;
        auto p = point(base);
        if (!p) return false;
        p_.QuadTo(*c, *p);
        lc = *c;
        return true;
      }
      case 'T': {
        auto p = point(base);
        if (!p) return false;
        // After Q 3 3 6 0, the command T 12 0 reflects (3, 3) through (6, 0) to (9, −3), which
        // QuadTo turns into the controls (8, −2) and (10, −2).
        Point c = prev == 'Q' || prev == 'T' ? Point{2 * cur.X - lc.X, 2 * cur.Y - lc.Y} : cur;
        p_.QuadTo(c, *p);
        // Stores the quadratic control rather than the cubic ones, so a run of T commands keeps
        // reflecting correctly.
        lc = c;
        return true;
      }
      case 'A': {
        auto rx = num();
        if (!rx) return false;
        auto ry = num();
        if (!ry) return false;
        auto rot = num();
        if (!rot) return false;
        auto large = flag();
        if (!large) return false;
        auto sweep = flag();
        if (!sweep) return false;
        auto p = point(base);
        if (!p) return false;
        // An arc that ends on its start point adds nothing; "M 0 0 A 10 10 0 1 0 0 0" stays a lone
        // move.
        p_.ArcTo(*rx, *ry, *rot, *large, *sweep, *p);
        return true;
      }
      case 'Z':
        p_.Close();
        return true;
      default:
        return false;
    }
  }

  Scanner s_;
  Path p_;
};

}  // namespace

Path ParsePath(std::string_view d) { return pathReader(d).run(); }

}  // namespace velk::svg
