/*
 * Places a flyout beside an anchor rectangle and chooses the work area it must stay in. Gravities
 * turns Side and Align into a gravity of -1, 0 or 1 per axis for the anchor and for the flyout,
 * plus a gap offset. Place runs placeAxis on x and y independently. WorkAreaFor picks a display by
 * overlap, else by distance, and WebViewPlacement::At hit-tests a point against a clip and its
 * covers.
 */
#include <algorithm>

#include "velk/internal/platform/helpers.h"
#include "velk/internal/platform/window.h"

namespace velk::platform {

namespace {

// Integer halving toward zero, as the placement rules are written.
constexpr std::int64_t half(std::int64_t v) noexcept { return v / 2; }

struct AxisPlacement {
  std::int64_t pos = 0;
  std::int64_t len = 0;
  bool flipped = false;
};

// Places one axis: attach the flyout's gravity point to the anchor's, flip to
// the mirrored side when only that fits, then clamp into the work area.
AxisPlacement placeAxis(std::int64_t anchor_pos, std::int64_t anchor_len, std::int64_t anchor_gravity,
                        std::int64_t flyout_gravity, std::int64_t offset, std::int64_t len,
                        std::int64_t work_pos, std::int64_t work_len) noexcept {
  const std::int64_t work_end = work_pos + work_len;
  auto fits = [&](std::int64_t p) { return work_pos <= p && p + len <= work_end; };

  AxisPlacement out{.len = len};
  // A gravity of -1, 0 or 1 selects the start, middle or end through half((g+1)*len). Below with a
  // gap of 4: anchor y 100, height 20, anchor gravity 1 gives 120. Flyout gravity -1 adds nothing,
  // so p is 124.
  const std::int64_t p = offset + anchor_pos + half((anchor_gravity + 1) * anchor_len) -
                         half((flyout_gravity + 1) * len);
  out.pos = p;
  if (!fits(p)) {
    // Mirrors both gravities and subtracts the offset. For an anchor at y 700, height 20, a flyout
    // height of 100 and a gap of 4: p = 724 overflows 800, while q = 700 - (4 + 100) = 596 fits.
    const std::int64_t q = anchor_pos + half((1 - anchor_gravity) * anchor_len) -
                           (offset + half((1 - flyout_gravity) * len));
    if (fits(q)) {
      out.pos = q;
      out.flipped = true;
    }
  }

  // The clamp order matters: first pull the end back to work_end, then push the start to work_pos,
  // and only then cut the length. A 500-wide flyout in a 300-wide area goes to -200, then 0, then
  // gets length 300.
  if (out.pos + len > work_end) out.pos = work_end - len;
  if (out.pos < work_pos) out.pos = work_pos;
  if (out.pos + len > work_end) out.len = work_end - out.pos;
  // An empty or negative size still yields a one-point rectangle.
  if (out.len <= 0) out.len = 1;
  return out;
}

}  // namespace

FlyoutGravities Flyout::Gravities() const noexcept {
  // Start, centre and end become -1, 0 and 1, as the Gravities test rows show.
  const std::int64_t a = std::int64_t{Align} - 1;
  switch (Side) {
    case kSideAbove:
      return {.Anchor = {a, -1}, .Flyout = {a, 1}, .OffsetX = 0, .OffsetY = -Gap};
    case kSideRight:
      return {.Anchor = {1, a}, .Flyout = {-1, a}, .OffsetX = Gap, .OffsetY = 0};
    case kSideLeft:
      return {.Anchor = {-1, a}, .Flyout = {1, a}, .OffsetX = -Gap, .OffsetY = 0};
    // Any Side value besides the three above is placed below.
    default:  // below
      return {.Anchor = {a, 1}, .Flyout = {a, -1}, .OffsetX = 0, .OffsetY = Gap};
  }
}

FlyoutPlacement Flyout::Place(const Rect& anchor, const Size& size, const Rect& work_area) const noexcept {
  const FlyoutGravities g = Gravities();
  const AxisPlacement x = placeAxis(anchor.X, anchor.Width, g.Anchor.X, g.Flyout.X, g.OffsetX, size.Width,
                                    work_area.X, work_area.Width);
  const AxisPlacement y = placeAxis(anchor.Y, anchor.Height, g.Anchor.Y, g.Flyout.Y, g.OffsetY, size.Height,
                                    work_area.Y, work_area.Height);
  return {.Rect = {x.pos, y.pos, x.len, y.len}, .FlippedX = x.flipped, .FlippedY = y.flipped};
}

Rect WorkAreaFor(const Rect& anchor, const std::vector<Display>& displays) noexcept {
  if (displays.empty()) return {};

  // The display whose work area holds the largest part of the anchor.
  const Display* best = nullptr;
  // best_area starts at 0 and the test below is strict. So only a positive overlap counts, and on
  // equal overlaps the earlier display keeps the place.
  std::int64_t best_area = 0;
  for (const Display& d : displays) {
    const Rect& w = d.WorkArea;
    const std::int64_t width = std::min(anchor.X + anchor.Width, w.X + w.Width) - std::max(anchor.X, w.X);
    const std::int64_t height = std::min(anchor.Y + anchor.Height, w.Y + w.Height) - std::max(anchor.Y, w.Y);
    // An empty anchor yields a width or height of 0 here and overlaps nothing, so it falls through
    // to the distance search.
    const std::int64_t area = width >= 1 && height >= 1 ? width * height : 0;
    if (area > best_area) {
      best = &d;
      best_area = area;
    }
  }
  if (best) return best->WorkArea;

  // Else the display nearest the anchor's centre.
  const std::int64_t cx = anchor.X + half(anchor.Width);
  const std::int64_t cy = anchor.Y + half(anchor.Height);
  std::int64_t best_dist = 0;
  for (const Display& d : displays) {
    const Rect& b = d.Bounds;
    // Distance from the centre to the half-open bounds, 0 inside them. For a centre x of 2005 and
    // bounds 1000..1800, dx = 2005 - 1800 + 1 = 206.
    const std::int64_t dx = std::max({std::int64_t{0}, b.X - cx, cx - (b.X + b.Width) + 1});
    const std::int64_t dy = std::max({std::int64_t{0}, b.Y - cy, cy - (b.Y + b.Height) + 1});
    const std::int64_t dist = dx * dx + dy * dy;
    if (!best || dist < best_dist) {
      best = &d;
      best_dist = dist;
    }
  }
  return best->WorkArea;
}

// True only inside the clip and outside every cover.
bool WebViewPlacement::At(double x, double y) const noexcept {
  if (!Clip.Contains(x, y)) return false;
  return std::none_of(Covers.begin(), Covers.end(), [&](const RectF& c) { return c.Contains(x, y); });
}

}  // namespace velk::platform
