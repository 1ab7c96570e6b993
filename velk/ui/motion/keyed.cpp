// Keyed element animations: tweens toward a target and repeating loops,
// kept in the element's state under the program's key.
#include <algorithm>
#include <chrono>

#include "base/error.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui::detail {

namespace {

constexpr base::Duration kMinPeriod = std::chrono::milliseconds(1);

}  // namespace

float animateFor(const Element& e, const KeyValue& key, float target, base::Duration d, Easing ease) {
  // The duration is raised to at least 1 ms, so the request always takes the eased-curve path in
  // animateTo and never the spring path. A zero duration runs over 1 ms.
  if (!nodeOf(e)) return 0;
  Animation a;
  a.Duration = std::max(d, kMinPeriod);
  a.Ease = ease;
  return animateTo(e, key, target, a);
}

float loop(const Element& e, const KeyValue& key, base::Duration period, Easing ease) {
  // Checked before the handle is resolved, so a missing easing is reported even for a stale
  // element.
  if (!ease) base::Misuse("ui: Loop needs an easing; pass ui::Linear for a plain ramp");
  Node* n = nodeOf(e);
  if (!n || !n->rt || !n->st || n->rt->closed()) return 0;
  Engine& rt = *n->rt;
  Motions& mo = n->st->motion.get();
  anim* a = mo.anims.Find(key.h);
  if (!a) {
    // The start time is stored only on the first request for the key. Later requests measure from
    // that start.
    a = &mo.anims.Put(key.h);
    a->start = rt.now;
  }
  rt.setAnimating();
  const base::Duration p = std::max(period, kMinPeriod);
  const base::Duration elapsed = std::max(rt.now.Sub(a->start), base::Duration{});
  // Uses the fraction of the current period. For 2750 ms with a 1 s period the remainder is 750
  // ms, which gives 0.75.
  const auto t = static_cast<float>(static_cast<double>((elapsed % p).count()) / static_cast<double>(p.count()));
  return ease(t);
}

}  // namespace velk::ui::detail
