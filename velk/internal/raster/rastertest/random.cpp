/*
 * Generates the seeded scenes, ops and edits of the differential tests, and reports where two
 * images disagree. Every draw goes through Random, whose output depends only on its seed, so one
 * seed replays one sequence of scenes and edits. rect, radii and colour build single values; fill,
 * shadow and push combine them into ops, RandomOp picks among them, and RandomScene strings ops
 * together with balanced clips. RandomEdit changes a scene by one step, using depths and closing
 * to keep pushes and pops paired. Differences and SaveSideBySide turn a mismatch into a message
 * and a picture.
 */
#include "velk/internal/raster/rastertest/random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "velk/internal/raster/rastertest/png.h"

namespace velk::raster::rastertest {

// Each call advances state_ by a fixed step and returns a mixed copy of the new state, so the
// output depends only on the seed and the number of earlier calls.
std::uint64_t Random::Next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Plain modulo of the next output; n must be positive, since n = 0 divides by zero. Int(4) yields
// Next() % 4.
std::int64_t Random::Int(std::int64_t n) { return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(n)); }

float Random::Float(float lo, float hi) {
  // The top 53 bits scaled by 2^-53 give u in [0, 1); Float(2, 6) with u = 0.25 yields 3.
  const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  return lo + static_cast<float>(u * static_cast<double>(hi - lo));
}

float Random::Coord(float lo, float hi) {
  const float f = Float(lo, hi);
  switch (Int(4)) {
    case 0:
      return std::round(f);
    case 1:
      return std::round(f * 2) / 2;
    default:
      return std::round(f * 64) / 64;
  }
}

// Uses the same 53-bit fraction as Float, so p <= 0 never holds and p >= 1 always does.
bool Random::Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }

std::vector<std::uint64_t> Seeds(std::span<const std::uint64_t> fixed) {
  // The whole value must parse as decimal: "42x" prints a warning and falls back to fixed, and an
  // empty value counts as unset.
  if (const char* s = std::getenv("RANDOM_SEED"); s != nullptr && *s != 0) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (end != nullptr && *end == 0) return {v};
    std::fprintf(stderr, "rastertest: RANDOM_SEED %s is not a decimal number; running the fixed seeds\n", s);
  }
  return {fixed.begin(), fixed.end()};
}

namespace {

scene::Color colour(Random& r, bool opaque = false) {
  const auto byte = [&r] { return static_cast<std::uint8_t>(r.Int(256)); };
  scene::Color c{byte(), byte(), byte(), 255};
  // Unless opaque is requested, about a third of colours get alpha 40 + [0, 216), that is 40 to
  // 255.
  if (!opaque && r.Chance(0.35)) c.A = static_cast<std::uint8_t>(40 + r.Int(216));
  return c;
}

// Where ops may lie: the option's part of the frame.
std::int64_t spread(const RandomOptions& o, std::int64_t side) {
  // Spread 0.5 on a 640-pixel side gives 320.
  return o.Spread > 0 ? static_cast<std::int64_t>(static_cast<float>(side) * o.Spread) : side;
}

scene::Rect rect(Random& r, std::int64_t w, std::int64_t h, float min_side, float max_side) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float rw = r.Coord(min_side, max_side), rh = r.Coord(min_side, max_side);
  // Sides lie between min_side and max_side; the origin runs from -10 to where about half the op
  // stays inside, e.g. w = 200 and rw = 40 give X in [-10, 180).
  return {r.Coord(-10, fw - rw / 2), r.Coord(-10, fh - rh / 2), rw, rh};
}

scene::Float4 radii(Random& r, const scene::Rect& b, bool past_half) {
  const float side = std::min(b.W, b.H);
  scene::Float4 out{};
  // No rounding, one radius for every corner up to half the shorter side, or (two chances in four)
  // per-corner radii, each zero 30 % of the time, reaching the whole side when past_half.
  switch (r.Int(4)) {
    case 0:
      return out;
    case 1: {
      const float v = r.Coord(0, side / 2);
      return {v, v, v, v};
    }
    default:
      for (float& v : out) v = r.Chance(0.3) ? 0.0f : r.Coord(0, past_half ? side : side / 2);
      return out;
  }
}

float maxSide(const RandomOptions& o, std::int64_t w, std::int64_t h) {
  // A 640 × 420 frame with MaxSide 0 gives 252.
  return o.MaxSide > 0 ? o.MaxSide : static_cast<float>(std::min(w, h)) * 0.6f;
}

scene::Op fill(Random& r, std::int64_t w, std::int64_t h, const RandomOptions& o) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = rect(r, w, h, 2, maxSide(o, w, h));
  op.Radii = radii(r, op.Rect, false);
  op.Continuous = r.Chance(0.3);
  op.Color = colour(r);
  // The gradient runs from the rect's top-left to its right edge at a random height, so its
  // direction varies from horizontal to diagonal.
  if (r.Chance(0.3)) {
    op.Paint = r.Chance(0.5) ? scene::Paint::Linear : scene::Paint::LinearOklab;
    op.Color2 = colour(r);
    op.Gradient = {op.Rect.X, op.Rect.Y, op.Rect.X + op.Rect.W, op.Rect.Y + r.Float(0, op.Rect.H)};
  }
  if (r.Chance(0.5)) {
    const float b = r.Coord(0.5f, 6);
    op.Border = r.Chance(0.7) ? scene::Float4{b, b, b, b}
                              : scene::Float4{r.Coord(0, 6), r.Coord(0, 6), r.Coord(0, 6), r.Coord(0, 6)};
    op.BorderColor = colour(r);
    op.Dashed = r.Chance(0.2);
    // Set only when the fill's paint is not Plain.
    op.BorderPaint = op.Paint != scene::Paint::Plain && r.Chance(0.3);
  }
  if (r.Chance(0.4)) op.Opacity = r.Float(0.2f, 1);
  return op;
}

scene::Op shadow(Random& r, std::int64_t w, std::int64_t h, const RandomOptions& o) {
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = rect(r, w, h, 4, maxSide(o, w, h) * 0.8f);
  op.Radii = radii(r, op.Rect, true);
  op.Continuous = r.Chance(0.4);
  op.Color = colour(r);
  // Overrides colour's alpha, so every shadow alpha lies in 60 to 255.
  op.Color.A = static_cast<std::uint8_t>(60 + r.Int(196));
  op.Blur = r.Chance(0.15) ? 0.0f : r.Float(1, 30);
  if (r.Chance(0.25)) {
    // An inner shadow: the box casting it, and the hole inside it.
    op.Inset = true;
    op.Cast = op.Rect;
    op.CastRadii = op.Radii;
    const float d = r.Float(1, 8);
    // The hole shrinks by d on each side, shifts by up to 3 pixels, and keeps at least a 1 × 1
    // size.
    op.Rect = {op.Cast.X + d + r.Float(-3, 3), op.Cast.Y + d + r.Float(-3, 3), std::max(1.0f, op.Cast.W - 2 * d),
               std::max(1.0f, op.Cast.H - 2 * d)};
  } else if (r.Chance(0.5)) {
    // Knocked out by the box casting it.
    op.Cast = op.Rect;
    op.CastRadii = op.Radii;
    // Taken 0.75 × 0.5 = 37.5 % of the time; the shadow moves sideways and down from its caster.
    op.Rect.X += r.Float(-4, 4);
    op.Rect.Y += r.Float(0, 8);
  }
  if (r.Chance(0.2)) op.Opacity = r.Float(0.3f, 1);
  return op;
}

scene::Op push(Random& r, std::int64_t w, std::int64_t h, const RandomOptions& o) {
  w = spread(o, w);
  h = spread(o, h);
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  // Clips may exceed drawing ops: up to 2 × MaxSide, or the larger spread side.
  op.Rect = rect(r, w, h, 10, o.MaxSide > 0 ? 2 * o.MaxSide : static_cast<float>(std::max(w, h)));
  if (r.Chance(0.5)) {
    op.Radii = radii(r, op.Rect, false);
    op.Continuous = r.Chance(0.3);
  }
  if (o.Transforms && r.Chance(0.15)) {
    const float cx = op.Rect.X + op.Rect.W / 2, cy = op.Rect.Y + op.Rect.H / 2;
    op.Transform = scene::Affine::Translate(cx, cy).Mul(scene::Rotation(r.Float(-30, 30))).Mul(
        scene::Affine::Translate(-cx, -cy));
  }
  return op;
}

scene::Op pop() {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  return op;
}

// The clip depth before each op, and after the last (one more entry).
std::vector<int> depths(const scene::Scene& s) {
  // For [push, fill, pop] the result is {0, 1, 1, 0}.
  std::vector<int> d(s.Ops.size() + 1, 0);
  int k = 0;
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    d[i] = k;
    if (s.Ops[i].Kind == scene::Kind::PushClip) k++;
    if (s.Ops[i].Kind == scene::Kind::PopClip) k--;
  }
  d[s.Ops.size()] = k;
  return d;
}

// The pop that closes the push at i.
std::size_t closing(const scene::Scene& s, std::size_t i) {
  // Inner pushes and pops cancel out; for [push, fill, pop], closing(s, 0) is 2. An unclosed push
  // yields s.Ops.size().
  int k = 0;
  for (std::size_t j = i; j < s.Ops.size(); j++) {
    if (s.Ops[j].Kind == scene::Kind::PushClip) k++;
    if (s.Ops[j].Kind == scene::Kind::PopClip && --k == 0) return j;
  }
  return s.Ops.size();
}

bool clipOp(const scene::Op& op) { return op.Kind == scene::Kind::PushClip || op.Kind == scene::Kind::PopClip; }

}  // namespace

scene::Op RandomOp(Random& r, std::int64_t w, std::int64_t h, const RandomOptions& o) {
  w = spread(o, w);
  h = spread(o, h);
  scene::Op op;
  // Shadows take a quarter of draws when enabled; holes take 5 % of the rest when enabled, and
  // fills the remainder. Spread is already applied above, so the helpers get the reduced frame.
  if (o.Shadows && r.Chance(0.25)) {
    op = shadow(r, w, h, o);
  } else if (o.Holes && r.Chance(0.05)) {
    op.Kind = scene::Kind::Hole;
    op.Rect = rect(r, w, h, 4, 60);
    op.Radii = radii(r, op.Rect, false);
    if (r.Chance(0.3)) op.Opacity = r.Float(0.3f, 1);
  } else {
    op = fill(r, w, h, o);
  }
  if (o.Transforms && r.Chance(0.1)) {
    const float cx = op.Rect.X + op.Rect.W / 2, cy = op.Rect.Y + op.Rect.H / 2;
    op.Transform = scene::Affine::Translate(cx, cy).Mul(scene::Rotation(r.Float(-40, 40))).Mul(
        scene::Affine::Translate(-cx, -cy));
  }
  return op;
}

scene::Scene RandomScene(Random& r, std::int64_t w, std::int64_t h, int ops, const RandomOptions& o) {
  scene::Scene s;
  s.Reset(w, h, {250, 248, 245, 255});
  int open = 0;
  for (int i = 0; i < ops; i++) {
    // At most three clips are open at once; a push always precedes this iteration's op, so every
    // clip opened here holds at least one op.
    if (o.Clips && open < 3 && r.Chance(0.12)) {
      s.Ops.push_back(push(r, w, h, o));
      open++;
    }
    // Exactly one drawing op per iteration, so the scene holds exactly `ops` of them.
    s.Ops.push_back(RandomOp(r, w, h, o));
    if (open > 0 && r.Chance(0.2)) {
      s.Ops.push_back(pop());
      open--;
    }
  }
  // Clips still open are closed here, keeping the list balanced.
  for (; open > 0; open--) s.Ops.push_back(pop());
  return s;
}

std::string RandomEdit(Random& r, scene::Scene& s, const RandomOptions& o) {
  const auto n = static_cast<std::int64_t>(s.Ops.size());
  // Indexes of ops that draw.
  std::vector<std::size_t> drawing;
  std::vector<std::size_t> pushes;
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    if (!clipOp(s.Ops[i])) drawing.push_back(i);
    if (s.Ops[i].Kind == scene::Kind::PushClip) pushes.push_back(i);
  }
  const auto pick = [&r](const std::vector<std::size_t>& v) { return v[static_cast<std::size_t>(r.Int(static_cast<std::int64_t>(v.size())))]; };
  // Without clips only the first five kinds occur; with them, 5 and 6 share a case, making
  // wrapping twice as likely, and 11 falls to default.
  const int kinds = o.Clips ? 12 : 5;
  // A case that cannot apply continues and draws another kind; insert always applies, so the loop
  // ends. n, drawing and pushes describe the unedited scene, and every case that edits returns at
  // once.
  for (;;) {
    switch (r.Int(kinds)) {
      case 0: {  // insert
        const auto at = static_cast<std::size_t>(r.Int(n + 1));
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), RandomOp(r, s.Width, s.Height, o));
        return fmt::format("insert at {}", at);
      }
      case 1: {  // delete
        if (drawing.empty()) continue;
        const std::size_t i = pick(drawing);
        s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(i));
        return fmt::format("delete {}", i);
      }
      case 2: {  // move to another place in the list (perhaps under other clips)
        if (drawing.empty()) continue;
        const std::size_t i = pick(drawing);
        // Copied before erase, which would invalidate a reference.
        const scene::Op op = s.Ops[i];
        s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(i));
        // Drawn over the shortened list, so the op can land at the end or inside another clip.
        const auto at = static_cast<std::size_t>(r.Int(static_cast<std::int64_t>(s.Ops.size()) + 1));
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), op);
        return fmt::format("move {} to {}", i, at);
      }
      case 3: {  // shift
        if (drawing.empty()) continue;
        const std::size_t i = pick(drawing);
        scene::Op& op = s.Ops[i];
        const float dx = r.Coord(-20, 20), dy = r.Coord(-20, 20);
        op.Rect.X += dx;
        op.Rect.Y += dy;
        // Cast and the gradient points move with the rect so a knock-out or gradient keeps its
        // place relative to the op.
        op.Cast.X += dx;
        op.Cast.Y += dy;
        op.Gradient[0] += dx, op.Gradient[2] += dx, op.Gradient[1] += dy, op.Gradient[3] += dy;
        return fmt::format("shift {} by ({}, {})", i, dx, dy);
      }
      case 4: {  // recolour
        if (drawing.empty()) continue;
        const std::size_t i = pick(drawing);
        s.Ops[i].Color = colour(r);
        return fmt::format("recolour {}", i);
      }
      case 5:
      case 6: {  // push a clip around a run of ops at one depth
        const std::vector<int> d = depths(s);
        const auto a = static_cast<std::size_t>(r.Int(n + 1));
        std::size_t b = a;
        // Extend while the run stays at a's depth or deeper and ends at it.
        std::vector<std::size_t> ends;
        // ends always holds a itself, so the clip may be empty. With d = {0, 1, 1, 0} and a = 1, j
        // = 1 and 2 have depth 1 and j = 3 drops to 0, so b is 1 or 2.
        for (std::size_t j = a; j <= s.Ops.size(); j++) {
          if (d[j] < d[a]) break;
          if (d[j] == d[a]) ends.push_back(j);
        }
        b = ends[static_cast<std::size_t>(r.Int(static_cast<std::int64_t>(ends.size())))];
        // New clips open only at depth 3 or less.
        if (d[a] >= 4) continue;
        // The pop goes in first, since inserting the push at a <= b first would shift b by one.
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(b), pop());
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(a), push(r, s.Width, s.Height, o));
        return fmt::format("push a clip around [{}, {})", a, b);
      }
      case 7: {  // move a clip's pop, so that the ops after it enter or leave the clip
        if (pushes.empty()) continue;
        const std::size_t i = pick(pushes);
        const std::size_t j = closing(s, i);
        if (j >= s.Ops.size()) continue;
        s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(j));
        // Places after the push where the pop keeps the list balanced.
        const std::vector<int> d = depths(s);
        std::vector<std::size_t> places;
        for (std::size_t k = i + 1; k <= s.Ops.size(); k++) {
          if (d[k] < d[i + 1]) break;
          if (d[k] == d[i + 1]) places.push_back(k);
        }
        const std::size_t at = places[static_cast<std::size_t>(r.Int(static_cast<std::int64_t>(places.size())))];
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), pop());
        return fmt::format("move the pop of the clip at {} from {} to {}", i, j, at);
      }
      case 8: {  // an empty clip, or one around a single op
        const auto at = static_cast<std::size_t>(r.Int(n + 1));
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), pop());
        // Inserting at one index in reverse order leaves push, the optional op, then pop.
        if (r.Chance(0.5)) s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), RandomOp(r, s.Width, s.Height, o));
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), push(r, s.Width, s.Height, o));
        return fmt::format("a small clip at {}", at);
      }
      case 9: {  // split a clip in two: what follows the split lies under a new clip
        const std::vector<int> d = depths(s);
        std::vector<std::size_t> inside;
        for (std::size_t k = 0; k <= s.Ops.size(); k++) {
          if (d[k] > 0) inside.push_back(k);
        }
        if (inside.empty()) continue;
        const std::size_t at = pick(inside);
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), push(r, s.Width, s.Height, o));
        // The pop lands before the push: the current clip ends and a fresh one with a new rect
        // opens at the same depth.
        s.Ops.insert(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), pop());
        return fmt::format("split a clip at {}", at);
      }
      case 10: {  // join a clip with the one after it: its ops move into the first
        std::vector<std::size_t> joins;
        for (std::size_t k = 0; k + 1 < s.Ops.size(); k++) {
          if (s.Ops[k].Kind == scene::Kind::PopClip && s.Ops[k + 1].Kind == scene::Kind::PushClip) joins.push_back(k);
        }
        if (joins.empty()) continue;
        const std::size_t at = pick(joins);
        // Removing a pop and the push right after it puts the second clip's ops under the first
        // clip.
        s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(at), s.Ops.begin() + static_cast<std::ptrdiff_t>(at + 2));
        return fmt::format("join the clips at {}", at);
      }
      default: {  // take a clip away
        if (pushes.empty()) continue;
        const std::size_t i = pick(pushes);
        const std::size_t j = closing(s, i);
        // The pop comes out first; j > i, so i stays valid. An unclosed push is removed alone.
        if (j < s.Ops.size()) s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(j));
        s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(i));
        return fmt::format("take away the clip at {}", i);
      }
    }
  }
}

// Counts channels, not pixels; the reported place is the first channel, in row order, with the
// largest difference.
std::string Differences(const Image& got, const Image& want, int tolerance) {
  if (got.W != want.W || got.H != want.H) {
    return fmt::format("sizes differ: {} × {} and {} × {}", got.W, got.H, want.W, want.H);
  }
  std::int64_t count = 0, wx = -1, wy = -1;
  int worst = 0;
  for (std::int64_t y = 0; y < got.H; y++) {
    for (std::int64_t x = 0; x < got.W; x++) {
      for (int c = 0; c < 4; c++) {
        const auto i = static_cast<std::size_t>(y * got.Stride + x * 4 + c);
        const int v = std::abs(int{got.Pix[i]} - int{want.Pix[i]});
        if (v <= tolerance) continue;
        count++;
        if (v > worst) worst = v, wx = x, wy = y;
      }
    }
  }
  if (count == 0) return {};
  return fmt::format("{} channels differ by more than {}, the worst by {} at ({}, {})", count, tolerance, worst, wx,
                     wy);
}

std::string SaveSideBySide(const Image& got, const Image& want, std::string_view name) {
  const std::int64_t w = std::max(got.W, want.W), h = std::max(got.H, want.H);
  Image side = NewImage(w * 3, h);
  const auto blit = [&](const Image& src, std::int64_t ox) {
    for (std::int64_t y = 0; y < src.H; y++) {
      std::copy_n(src.Pix.data() + y * src.Stride, src.W * 4, side.Pix.data() + y * side.Stride + ox * 4);
    }
  };
  blit(got, 0);
  blit(want, w);
  // Only the shared area gets a difference; the rest of the third panel is left unwritten.
  for (std::int64_t y = 0; y < std::min(got.H, want.H); y++) {
    for (std::int64_t x = 0; x < std::min(got.W, want.W); x++) {
      int d = 0;
      for (int c = 0; c < 4; c++) {
        d = std::max(d, std::abs(int{got.Pix[static_cast<std::size_t>(y * got.Stride + x * 4 + c)]} -
                                 int{want.Pix[static_cast<std::size_t>(y * want.Stride + x * 4 + c)]}));
      }
      std::uint8_t* p = side.Pix.data() + y * side.Stride + (2 * w + x) * 4;
      const auto g = static_cast<std::uint8_t>(std::min(255, d * 40));
      // The threshold is fixed at 1: d = 1 shows as grey 40, while d = 2 shows red.
      if (d > 1) {
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
      } else {
        p[0] = g, p[1] = g, p[2] = g, p[3] = 255;
      }
    }
  }
  std::filesystem::path dir;
  if (const char* d = std::getenv("VELK_RASTER_PNG"); d != nullptr && *d != 0) {
    dir = d;
  } else {
    dir = std::filesystem::temp_directory_path() / "velk-raster";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / (std::string(name) + ".png")).string();
  (void)WritePNG(path, side);
  return path;
}

}  // namespace velk::raster::rastertest
