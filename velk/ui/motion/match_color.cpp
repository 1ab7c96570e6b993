// Matched-element and colour transitions on the transition record: an
// element taking over a Match key glides from the window box of the key's
// previous holder, and an element's background and border colours fade to
// new values, mixed with premultiplied alpha.
#include <algorithm>
#include <cmath>

#include "velk/ui/layout/layout.h"
#include "velk/ui/motion/transition.h"
#include "velk/ui/paint/wide.h"

namespace velk::ui::detail {

// Interpolates alpha directly and the colour channels premultiplied, then divides by the mixed
// alpha, so fading to transparent does not darken. For example, opaque red to fully transparent
// black at t 0.5 gives alpha 128 while R stays at 255. An alpha of zero or NaN gives the default
// colour.
Color mixPremultiplied(Color a, Color b, float t) {
  const float aa = static_cast<float>(a.A) / 255, ba = static_cast<float>(b.A) / 255;
  const float alpha = aa + t * (ba - aa);
  if (!(alpha > 0)) return {};
  const auto alphaByte = static_cast<std::uint8_t>(alpha >= 1 ? 255.0f : std::trunc(255 * alpha + 0.5f));
  if (!a.wide.Zero() || !b.wide.Zero()) {
    // For wide colours, b's share of the premultiplied mix is t·ba/alpha. With b transparent that
    // share is 0, so a's colour is kept as it fades.
    Color c = mixWide(a, b, t * ba / alpha);
    c.A = alphaByte;
    return c;
  }
  auto ch = [&](std::uint8_t x, std::uint8_t y) {
    const float fx = x, fy = y;
    const float v = (aa * fx + t * (ba * fy - aa * fx)) / alpha + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), alphaByte, {}};
}

void showAt(Node& n, float x, float y, float w, float h) {
  // At the same size the subtree is only moved, which is cheaper than laying it out again.
  if (w == n.w && h == n.h) {
    shift(n, x - n.x, y - n.y);
    return;
  }
  // Laid out again at the new size, then placed from (x, y): children come
  // back parent-relative from layout.
  layoutBox(n, w, h);
  // The position is reset before placing, so place starts from the origin.
  n.x = 0, n.y = 0;
  place(n, x, y);
}

namespace {

matchRec* findMatch(Transitions& T, const MatchKey& k) {
  auto it = T.matched.find(k);
  return it != T.matched.end() ? &it->second : nullptr;
}

}  // namespace

void animateMatches(Engine& e) {
  Transitions* tp = e.tx.peek();
  if (!tp) return;
  Transitions& T = *tp;
  const std::uint64_t frame = e.frame();
  // 1. Holders older than the previous frame are forgotten.
  std::erase_if(T.matched, [&](const auto& m) { return m.second.frame + 1 < frame; });
  // 2.
  const bool reduce = e.reduceMotion(), instant = e.instantFrame();
  const base::Time now = e.now;
  // 3. The uses of this build in build order: the records declared now.
  for (Node* np : T.matchUses) {
    Node& n = *np;
    if (!transitionDeclared(e, n)) continue;
    transition& r = *n.st->trec;
    if (!r.t.Match.Set()) continue;
    ui::Rect box{n.x, n.y, n.w, n.h};
    matchRec* m = findMatch(T, r.t.Match);
    if (reduce || instant) {
      r.matching = false;
    } else if (r.fresh && m && m->id != n.id && m->frame + 1 == frame) {
      const float from[4] = {m->box.X, m->box.Y, m->box.W, m->box.H};
      for (std::size_t i = 0; i < 4; ++i) r.match[i].rest(static_cast<double>(from[i]), now);
      r.matching = true;
      // The previous holder's colours are carried over as if this record had shown them last
      // frame. animateColors then fades from them to the new element's colours.
      if (m->colors != std::array<Color, 2>{}) {
        r.colorSet = true;
        r.colorTarget = r.colorShown = m->colors;
        // colorFrame is set to the previous frame so that animateColors sees a target from one
        // frame back, which is the condition for starting a fade.
        r.colorFrame = frame - 1;
      }
    }
    if (r.matching) {
      const ui::Animation a = r.animation();
      const float to[4] = {box.X, box.Y, box.W, box.H};
      bool active = false;
      for (std::size_t i = 0; i < 4; ++i) {
        headFor(r.match[i], static_cast<double>(to[i]), a, now);
        active = active || r.match[i].active();
      }
      // Matching stops once all four channels rest.
      if (!active) {
        r.matching = false;
      } else {
        // The width and height are floored at 0, so a spring overshoot never lays the node out at
        // a negative size.
        box = {static_cast<float>(r.match[0].value), static_cast<float>(r.match[1].value),
               std::max(static_cast<float>(r.match[2].value), 0.0f),
               std::max(static_cast<float>(r.match[3].value), 0.0f)};
        showAt(n, box.X, box.Y, box.W, box.H);
        e.setAnimating();
      }
    }
    if (!m) m = &T.matched[r.t.Match];
    // A new holder starts with no colours. Its own colours are stored later by animateColors.
    if (m->id != n.id) m->colors = {};
    // The box recorded is the one shown this frame, even mid-glide, so a later taker of the key
    // starts from where this element appeared.
    m->frame = frame, m->id = n.id, m->box = box;
  }
}

void animateColorsOf(Engine& e, Node& n) {
  if (n.st && n.st->trec && transitionDeclared(e, n)) animateColors(e, n, *n.st->trec);
}

void animateColors(Engine& e, Node& n, transition& tr) {
  if (!(tr.animated() & 4)) return;
  const std::uint64_t frame = e.frame();
  // colorFrame equal to the current frame means the colours were already handled this frame, and
  // only the match publish and the write to the node run again.
  if (tr.colorFrame != frame) {
    const std::array<Color, 2> cur{n.bg, n.borderC};
    const base::Time now = e.now;
    // A fade starts only when the last target is from the previous frame and the colours changed.
    // A gap of more than one frame shows the new colours at once.
    if (tr.colorSet && tr.colorFrame + 1 == frame) {
      if (!(cur == tr.colorTarget)) {
        if (e.instantFrame()) {
          tr.colorMoving = false;
        } else {
          // The fade starts from what was shown, so a change made mid-fade continues from the
          // colours on screen.
          tr.colorFrom = tr.colorShown;
          tr.colorMoving = true;
          tr.colorK = channel{};
          tr.colorK.rest(0, now);
          // colorK runs from 0 to 1 as the mix weight, using the transition's own animation.
          headFor(tr.colorK, 1, tr.animation(), now);
        }
      }
    } else {
      tr.colorMoving = false;
    }
    tr.colorSet = true, tr.colorTarget = cur, tr.colorFrame = frame, tr.colorShown = cur;
    if (tr.colorMoving) {
      tr.colorK.advance(now);
      if (tr.colorK.active()) {
        const float t = std::clamp(static_cast<float>(tr.colorK.value), 0.0f, 1.0f);
        tr.colorShown = {mixPremultiplied(tr.colorFrom[0], cur[0], t), mixPremultiplied(tr.colorFrom[1], cur[1], t)};
        e.setAnimating();
      } else {
        tr.colorMoving = false;
      }
    }
  }
  // 7.
  if (tr.matchSet) {
    if (Transitions* T = e.tx.peek()) {
      // The colours shown are stored on the Match holder, so the next element to take the key
      // fades from them.
      if (matchRec* m = findMatch(*T, tr.t.Match); m && m->id == n.id) m->colors = tr.colorShown;
    }
  }
  // Writes the mixed colours over the node's own colours for painting.
  n.bg = tr.colorShown[0], n.borderC = tr.colorShown[1];
}

}  // namespace velk::ui::detail
