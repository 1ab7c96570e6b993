// Tooltips: the per-pass decision, the behaviour base and the bubble.
#include "velk/ui/widgets/tooltip.h"

#include <chrono>

#include "velk/ui/widgets/controls.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/core/extra.h"

namespace velk::ui::detail {

// Explicit instantiation, using the template bodies from lazy_impl.h, for the engine's tips
// member.
template class Lazy<Tooltips>;

namespace {

using std::chrono::milliseconds;

constexpr base::Duration kHoverDelay = milliseconds(600);
constexpr base::Duration kRecent = milliseconds(400);
// Bounds the walk up through anchors and parents to 1000 steps, even if the links form a cycle.
constexpr int kMaxWalk = 1000;

// The element was given a tooltip in this frame's build or the last one,
// and its last commit did not disable it.
bool hasTip(const Engine& e, const State* s) {
  // tipFrame 0 means never marked. A mark in frame 7 counts in frames 7 and 8, so an element built
  // after this pass's decision is still eligible from last frame's mark.
  return s && s->tipFrame != 0 && s->tipFrame + 1 >= e.frame() && !(s->flags & kDisabled);
}

// Whether a press that began on the element with this id lies in target
// (walking up through parents and the elements overlays are anchored to).
bool pressedIn(const Engine& e, std::uint64_t id, const Node& target) {
  const State* s = e.state(id);
  for (int step = 0; s && step < kMaxWalk; ++step) {
    if (s->id == target.id) return true;
    // An anchor is followed before the parent, so a press in content anchored to target counts as
    // inside target.
    const std::uint64_t up = s->anchor ? s->anchor : s->parent;
    s = up ? e.state(up) : nullptr;
  }
  return false;
}

}  // namespace

std::uint64_t showTooltip(Engine& e) {
  Tooltips& t = e.tips.get();
  // The decision is memoized per frame and build pass. Later callers in the same pass get the
  // cached shown id.
  if (t.frame == e.frame() && t.pass == e.passIndex()) return t.shown;
  t.frame = e.frame(), t.pass = e.passIndex();
  const base::Time now = e.now;
  // If the previous decision showed a bubble, now is stamped as lastShown. The recent check below
  // measures from this stamp.
  if (t.shown != 0) t.lastShown = now;

  std::uint64_t hover = 0;
  for (const State* s : e.committed.hover) {
    if (hasTip(e, s)) {
      hover = s->id;
      break;
    }
  }
  // The since times change only when the candidate changes, so staying hovered keeps the original
  // start.
  if (hover != t.hover) t.hover = hover, t.hoverSince = now;

  std::uint64_t focus = 0;
  e.in.focusRead = true;
  // Focus counts only when focus is visible and the window has focus. A click's focus therefore
  // never shows a bubble.
  if (e.paintState.get().focusVisible && e.in.windowFocused && e.committed.focused != 0) {
    const State* f = e.state(e.committed.focused);
    if (hasTip(e, f)) focus = f->id;
  }
  if (focus != t.focus) t.focus = focus, t.focusSince = now;

  // A dismissal lasts while the element stays hovered or focused.
  if (t.dismissed != t.hover && t.dismissed != t.focus) t.dismissed = 0;
  // A press while an element with a tooltip is hovered dismisses that element.
  if (e.in.pressed && t.hover != 0) t.dismissed = t.hover;

  t.shown = 0, t.byFocus = false;
  const std::uint64_t hv = t.hover != t.dismissed ? t.hover : 0;
  const std::uint64_t fc = t.focus != t.dismissed ? t.focus : 0;
  // Focus wins when nothing is hovered or when focus began no earlier than the hover, so a tie
  // goes to the focus.
  if (fc != 0 && (hv == 0 || t.focusSince >= t.hoverSince)) {
    t.shown = fc, t.byFocus = true;
    return fc;
  }
  if (hv == 0) return 0;
  // The hover counts as recent when it began at most 400 ms after lastShown. For example, 900 −
  // 600 = 300 shows at once, while 1400 − 900 = 500 waits.
  const bool recent = !t.lastShown.IsZero() && t.hoverSince.Sub(t.lastShown) <= kRecent;
  if (now.Sub(t.hoverSince) < kHoverDelay && !recent) {
    // Schedules a frame for the moment the delay ends, because nothing else would rebuild the view
    // then.
    e.scheduleAt(t.hoverSince.Add(kHoverDelay));
    return 0;
  }
  t.shown = hv;
  return hv;
}

TooltipBubble tooltipBase(Engine& e, Node& target, Callback<void(Node&)> build) {
  target.flags |= kPressTrack;
  // The mark is set before showTooltip runs, so if this call makes the pass's decision, target is
  // already eligible.
  if (target.st) target.st->tipFrame = e.frame();
  Tooltips& t = e.tips.get();
  // A click counted on target, or any press still down that began within target, dismisses its
  // tooltip.
  if (target.st && target.st->clicks > 0) {
    t.dismissed = target.id;
  } else {
    for (std::uint64_t id : e.in.downs) {
      if (pressedIn(e, id, target)) {
        t.dismissed = target.id;
        break;
      }
    }
  }
  // Inert builds still record the mark and the dismissal above, but never build a bubble.
  if (hooks::buildInert(e)) return {};
  if (showTooltip(e) != target.id || t.dismissed == target.id) return {};
  Node* bubble = nullptr;
  overlay(e, [&] {
    bubble = e.newElement(kBox, Here::current());
    bubble->flags |= kAbsolute | kPassThrough;
    extraOf(*bubble).role = 17;
    build(*bubble);
    // The default placement and gap apply only if build did not attach the bubble itself.
    if (bubble->attach == 0) {
      ops::AttachTo(*bubble, &target, 1, 7);
      bubble->margin[2] = e.passTheme.Space(1.5f);
    }
    // An Escape reaching the bubble's overlay dismisses the tooltip for as long as target stays
    // hovered or focused.
    if (ops::OverlayShortcut(*bubble, 0, KeyEscape)) t.dismissed = target.id;
  });
  return {bubble, t.byFocus};
}

namespace ops {

void Tooltip(Node& n, std::string_view text) {
  if (text.empty()) return;  // no tooltip, and no description either
  Engine& e = *n.rt;
  PaintExtra& px = extraOf(n);
  // The text is copied into engine storage, so the label and description remain valid after the
  // caller's view returns.
  const std::string_view kept = e.copy(text);
  // A description set earlier is kept. Otherwise the tooltip text becomes the description.
  if (px.description.empty()) px.description = kept;
  const ui::Theme& th = e.passTheme;
  const Color zero{};
  // A zero Inverse colour falls back to the Text colour, and a zero InverseText falls back to the
  // Background colour.
  const Color bg = th.Inverse == zero ? th.Text : th.Inverse;
  const Color fg = th.InverseText == zero ? th.Background : th.InverseText;
  Node* target = &n;
  // The Callback refers to this local lambda, which lives until tooltipBase returns below.
  auto bubble = [&e, target, kept, bg, fg](Node& b) {
    const ui::Theme& t = e.passTheme;
    b.maxW = Length{t.Space(80), 1};
    b.pad = {t.Space(1.25f), t.Space(2), t.Space(1.25f), t.Space(2)};
    const float r = t.Space(1.25f);
    b.radius = {r, r, r, r};
    Background(b, bg);
    TextColor(b, fg);
    FontSize(b, t.Rem(1) - 1);
    Shadow(b, 0, 2, 8, 0, RGBA(0, 0, 0, 0x33));
    // Parenting is swapped to the bubble so the label is created inside it, then restored.
    Node* saved = e.parent;
    e.parent = &b;
    Node* label = e.newElement(kText, Here::current());
    label->text = kept;
    e.parent = saved;
    // The bubble attaches itself, so tooltipBase skips its default placement.
    AttachTo(b, target, 1, 7);
    b.margin[2] = t.Space(1.5f);
  };
  tooltipBase(e, n, Callback<void(Node&)>(&bubble));
}

}  // namespace ops

}  // namespace velk::ui::detail
