// Content transitions: a change of an element's text, picture or bitmap is
// blended at paint time; numbers roll only the characters that changed.
#include <algorithm>
#include <string_view>

#include "velk/internal/text/layout.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui::detail {

namespace ops {

void ContentTransition(Node& n, const ui::ContentTransition& ct) { n.content = ct, n.contentSet = true; }

}  // namespace ops

namespace {

// What one paint step yields: the record, the blend t from 0 (old content only) to 1 (new only),
// and whether a transition is drawing. The default means paint normally.
struct Step {
  contentRec* rec = nullptr;
  float t = 1;
  bool running = false;
};

// Without an animation on the element, content blends with a spring lasting 350 ms.
Animation contentAnimation(const Node& n) {
  if (n.content.Animation) return *n.content.Animation;
  Animation a;
  a.Spring.Duration = std::chrono::milliseconds(350);
  return a;
}

// Steps the element's record once per paint pass.
Step contentStep(Painter& p, Node& n, float x, float y, Color colour) {
  // Without a state or an engine there is nowhere to keep the record, so callers fall back to
  // normal painting.
  if (!n.st || !p.rt) return {};
  Engine& e = *p.rt;
  const std::uint64_t paints = e.paintState.get().paints;
  const base::Time now = e.now;
  Motions& mo = n.st->motion.get();
  const PaintExtra& px = extraIn(n);
  // Takes the current text, layout, picture and bitmap as the baseline the next pass compares
  // against.
  auto take = [&](contentRec& r) {
    r.text.assign(n.text.data(), n.text.size());
    r.tl = n.tl, r.svg = px.svg, r.image = px.image;
  };
  // The record's frame is the paint pass it was last stepped in. A record stepped in pass 7 and
  // read in pass 9 missed pass 8, so it restarts at rest instead of blending from stale content.
  if (!mo.crec || mo.crec->frame + 1 < paints) {
    // Not painted in the previous pass (new, hidden, culled): no transition.
    if (!mo.crec) mo.crec = std::make_unique<contentRec>();
    contentRec& r = *mo.crec;
    r.frame = paints;
    take(r);
    r.oldTL.reset(), r.oldSVG = nullptr, r.oldImg = Bitmap{};
    r.k = channel{};
    r.k.rest(1, now);
    return {&r, 1, false};
  }
  contentRec& r = *mo.crec;
  // Steps the record once per pass, even if the node is painted more than once.
  if (r.frame != paints) {
    r.frame = paints;
    bool changed = false;
    // Text compares by characters; images and icons compare picture and bitmap pointers. Other
    // kinds never count as changed.
    if (n.kind == kText) {
      changed = n.text != std::string_view(r.text);
    } else if (n.kind == kImage || n.kind == kIcon) {
      changed = px.svg != r.svg || px.image != r.image;
    }
    // In a frame with animations disabled the change lands at once: the channel rests at 1 and no
    // old content is kept.
    if (changed && e.instantFrame()) {
      r.k.rest(1, now);
    } else if (changed) {
      // Keeps the outgoing content with the position and colour it was drawn at, so it fades where
      // it stood.
      r.oldText = r.text, r.oldTL = r.tl, r.oldSVG = r.svg;
      r.oldImg = r.image ? *r.image : Bitmap{};
      r.oldX = x, r.oldY = y, r.oldColor = colour;
      // With reduced motion the change only cross-fades: no rolling or scaling.
      r.still = e.reduceMotion();
      r.k = channel{};
      r.k.at = now;
      headFor(r.k, 1, contentAnimation(n), now);
    }
    // Taken after the old copies, so the old fields hold the previous content and the current
    // fields the new.
    take(r);
    r.k.advance(now);
  }
  if (r.k.active()) {
    e.setRepainting();
    // Repainting continues while the channel moves. Clamping keeps t within 0..1 for the opacity
    // and offset arithmetic.
    return {&r, std::clamp(static_cast<float>(r.k.value), 0.0f, 1.0f), true};
  }
  // At rest the old content is released, which also ends the banded drawing.
  r.oldTL.reset(), r.oldSVG = nullptr, r.oldImg = Bitmap{};
  return {&r, 1, false};
}

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points by skipping continuation bytes: a two-byte character counts once, which is
// the unit Caret takes.
int codePoints(std::string_view s) {
  int n = 0;
  for (char c : s) n += continuation(c) ? 0 : 1;
  return n;
}

// Puts back the painter's opacity on every return path, so the blend's opacities don't leak into
// later painting.
struct OpacityRestore {
  Painter& p;
  float o;
  ~OpacityRestore() { p.opacity = o; }
};

// Paints inside the horizontal band [left, right).
template <class F>
void band(Painter& p, float left, float right, float y, F&& paint) {
  // An empty or inverted band draws nothing and pushes no clip.
  if (!(right > left)) return;
  const Rect saved = p.clip;
  // Only the horizontal extent is limited; the vertical extent is far larger than any line.
  p.pushClip({left, y - 100000, right - left, 200000}, {});
  paint();
  p.popClip(saved);
}

}  // namespace

bool contentText(Painter& p, Node& n, float x, float y, const TextStyle& ts) {
  if (n.first) return false;
  const Step s = contentStep(p, n, x, y, ts.color);
  // Both layouts are needed to blend; otherwise the caller paints the text normally.
  if (!s.running || !s.rec->oldTL || !s.rec->tl) return false;
  const contentRec& r = *s.rec;
  const float t = s.t;
  const OpacityRestore restore{p, p.opacity};
  const float o = p.opacity;
  const text::Layout& oldL = *r.oldTL;
  const text::Layout& newL = *r.tl;
  // Numbers roll only when both texts are one line and motion is not reduced; everything else
  // cross-fades below.
  if (n.content.Numeric && !r.still && oldL.Lines.size() == 1 && newL.Lines.size() == 1) {
    const std::string_view a = r.oldText, b = r.text;
    // i is the common prefix in bytes. It backs up so it never ends inside a character: a two-byte
    // character that differs only in its second byte gives i 0, not 1.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    while (i > 0 && i < b.size() && continuation(b[i])) --i;
    // most keeps the suffix from overlapping the prefix. For 1299 to 1300, i is 1 and j is 0. For
    // $9.99 to $10.99, i is 1 ("$") and j is 3 (".99"), leaving the middles 9 and 10.
    const std::size_t most = std::min(a.size() - i, b.size() - i);
    std::size_t j = 0;
    while (j < most && a[a.size() - 1 - j] == b[b.size() - 1 - j]) ++j;
    while (j > 0 && continuation(b[b.size() - j])) --j;
    // Caret positions by code point: a0..a1 spans the old middle, b0..b1 the new.
    const float a0 = oldL.Caret(codePoints(a.substr(0, i))).X;
    const float a1 = oldL.Caret(codePoints(a.substr(0, a.size() - j))).X;
    const float b0 = newL.Caret(codePoints(b.substr(0, i))).X;
    const float b1 = newL.Caret(codePoints(b.substr(0, b.size() - j))).X;
    const float h = newL.Lines[0].Height;
    const float dir = n.content.Down ? -1.0f : 1.0f;
    // The suffix starts at the old middle's end and slides to the new one: at t 0 it is offset by
    // a1-b1, at t 1 by nothing.
    const float slide = (1 - t) * (a1 - b1);
    // The prefix is identical in both texts, so it is drawn once from the new layout, clipped left
    // of b0.
    if (i > 0) band(p, x - 100000, x + b0, y, [&] { p.textLayout(&newL, x, y, ts.color, ts); });
    if (j > 0) band(p, x + b1 + slide, x + 100000, y, [&] { p.textLayout(&newL, x + slide, y, ts.color, ts); });
    p.opacity = o * (1 - t);
    // The old middle fades out while leaving by up to 0.6 line heights, upward unless Down flips
    // the direction.
    band(p, x + a0, x + a1, y, [&] { p.textLayout(&oldL, x, y - 0.6f * dir * h * t, r.oldColor, ts); });
    p.opacity = o * t;
    // The new middle fades in from 0.6 line heights away. Its right edge follows the sliding
    // suffix so the two never overlap.
    band(p, x + b0, x + b1 + slide, y, [&] { p.textLayout(&newL, x, y + 0.6f * dir * h * (1 - t), ts.color, ts); });
    return true;
  }
  // The cross-fade draws the old layout at its old position and colour under the new one.
  p.opacity = o * (1 - t);
  p.textLayout(&oldL, r.oldX, r.oldY, r.oldColor, ts);
  p.opacity = o * t;
  p.textLayout(&newL, x, y, ts.color, ts);
  return true;
}

bool contentIcon(Painter& p, Node& n, Rect box, Color colour) {
  const Step s = contentStep(p, n, box.X, box.Y, colour);
  if (!s.running) return false;
  const contentRec& r = *s.rec;
  const float t = s.t;
  const OpacityRestore restore{p, p.opacity};
  const float o = p.opacity;
  const float cx = box.X + box.W / 2, cy = box.Y + box.H / 2;
  const float rotate = extraIn(n).rotate;
  auto draw = [&](const SVG* svg, Color c, float f) {
    // At full scale, or with reduced motion, the icon is drawn as is; otherwise it is scaled about
    // its centre.
    if (r.still || f == 1) {
      p.drawIcon(svg, box, c, rotate);
      return;
    }
    ui::Transform sc;
    sc.m.A = f, sc.m.D = f, sc.m.Set = true;
    p.Transform(sc, cx, cy, [&] { p.drawIcon(svg, box, c, rotate); });
  };
  if (r.oldSVG) {
    p.opacity = o * (1 - t);
    // The old icon shrinks from 1 to 0.5 as it fades; the new grows from 0.5 to 1.
    draw(r.oldSVG, r.oldColor, 1 - 0.5f * t);
  }
  p.opacity = o * t;
  draw(extraIn(n).svg, colour, 0.5f + 0.5f * t);
  return true;
}

bool contentImage(Painter& p, Node& n) {
  const Rect box = contentBox(n);
  const PaintExtra& px = extraIn(n);
  const Color colour = resolvedText(n).color;
  const Step s = contentStep(p, n, box.X, box.Y, colour);
  if (!s.running) return false;
  const contentRec& r = *s.rec;
  const OpacityRestore restore{p, p.opacity};
  const float o = p.opacity;
  p.opacity = o * (1 - s.t);
  if (r.oldSVG) {
    p.drawSVG(r.oldSVG, box, n.radius, px.fit, px.gray, r.oldColor);
  } else if (r.oldImg.w > 0 && r.oldImg.h > 0) {
    p.drawBitmap(r.oldImg, box, px.fit, px.gray, n.radius);
  }
  p.opacity = o * s.t;
  p.image(n);
  return true;
}

}  // namespace velk::ui::detail
