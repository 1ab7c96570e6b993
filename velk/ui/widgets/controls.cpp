// The look of the basic controls and the overlay layer entry.
#include "velk/ui/widgets/controls.h"

#include "velk/ui/widgets/base.h"

#include <algorithm>
#include <cmath>

#include "velk/ui/layout/layout.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

namespace {

Node* make(Engine& e, Kind kind, const Here& at) { return e.newElement(kind, at); }

// Runs fn with n as the current parent.
template <class F>
void inside(Engine& e, Node& n, F&& fn) {
  // Restores the previous parent after fn returns, so only the elements made inside fn become
  // children of n.
  Node* saved = e.parent;
  e.parent = &n;
  fn();
  e.parent = saved;
}

Node* label(Engine& e, std::string_view s, const Here& at) {
  Node* t = make(e, kText, at);
  t->text = e.copy(s);
  return t;
}

}  // namespace

// ---- Rows, spacers, dividers ------------------------------------------------------

Node* coreRow(Engine& e, const Here& at) {
  Node* n = make(e, kBox, at);
  n->row = true, n->grid = false;
  // Align becomes centre only if it is still unset after the element is made.
  if (n->align == AlignUnset) n->align = AlignCenter;
  return n;
}

Node* coreSpacer(Engine& e, const Here& at) {
  Node* n = make(e, kBox, at);
  // A spacer grows with weight 1, and its basis is replaced only when the basis u field is 0.
  n->grow = 1;
  if (n->basis.u == 0) n->basis = Length{0, 2};
  return n;
}

Node* coreDivider(Engine& e, const Here& at) {
  // Read before the divider is made. The divider is 1 thick across the parent's main axis: its
  // width in a row, its height otherwise. It stretches along the other axis.
  const bool in_row = e.parent && e.parent->row;
  Node* n = make(e, kBox, at);
  ops::Background(*n, e.passTheme.Border);
  n->shrink = 0, n->self = AlignStretch;
  (in_row ? n->width : n->height) = Length{1, 1};
  return n;
}

// ---- Buttons -----------------------------------------------------------------------

Node* buttonBase(Engine& e, const Here& at) {
  Node* n = coreRow(e, at);
  // Overrides the row's default alignment so that content is centred on both axes.
  n->justify = n->align = AlignCenter;
  n->flags |= kClickable | kFocusable | kPressTrack;
  n->shrink = 0;
  return n;
}

void styleButton(Engine& e, Node& n, bool primary) {
  const ui::Theme& t = e.passTheme;
  n.pad = {t.Space(1.5f), t.Space(3.5f), t.Space(1.5f), t.Space(3.5f)};
  n.gapX = n.gapY = t.Space(1.5f);
  n.radius = {t.Radius, t.Radius, t.Radius, t.Radius};
  const Color base = primary ? t.Accent : t.Surface;
  const Color hover = primary ? t.AccentHover : t.SurfaceHover;
  const Color pressed = primary ? t.AccentPressed : t.SurfacePressed;
  const Color border = primary ? Color{} : t.Border;
  ops::Background(n, base);
  ops::TextColor(n, primary ? t.AccentText : t.Text);
  // Only a border with a nonzero alpha is drawn, so a button with the Color{} border gets no
  // border fields set.
  if (border.A != 0) {
    n.border = {1, 1, 1, 1}, n.borderC = border;
    n.logical &= static_cast<std::uint8_t>(~0x30);
  }
  // The colour this function painted last: a background that is neither
  // it nor the base one was set by the program and stays.
  setStyle(n, [base, hover, pressed, shown = base](Node& b) mutable {
    if (b.bg != base && b.bg != shown) return;
    // A disabled button, whether judged by the engine or by its state flags, falls back to the
    // base colour and shows no hover or press colour.
    if (b.rt->disabledNow(b) || (b.st && (b.st->flags & kDisabled))) {
      b.bg = shown = base;
      return;
    }
    // Pressed takes precedence over hovered: a button that is hovered and pressed shows the
    // pressed colour.
    shown = ops::Pressed(b) ? pressed : ops::Hovered(b) ? hover : base;
    b.bg = shown;
  });
}

Node* button(Engine& e, std::string_view text, bool primary, const Here& at) {
  Node* n = buttonBase(e, at);
  n->widget = "Button";
  styleButton(e, *n, primary);
  if (!text.empty()) {
    inside(e, *n, [&] {
      Node* l = label(e, text, at);
      l->single = true, l->maxLines = 1;
    });
  }
  return n;
}

// ---- Links -------------------------------------------------------------------------

Node* coreLink(Engine& e, std::string_view text, std::string_view url, const Here& at) {
  Node* n = make(e, kText, at);
  n->text = e.copy(text);
  ops::TextColor(*n, e.passTheme.Accent);
  n->cursor = 2;
  n->flags |= kFocusable;
  n->widget = "Link";
  extraOf(*n).role = 5;
  const std::string_view target = e.copy(url);
  // Runs with the registered action. On a click with a non-empty target, routerPush is tried
  // first, and openURL is called only when it returns false. A hovered link is underlined.
  auto follow = [n, target] {
    Engine& rt = *n->rt;
    if (ops::Clicked(*n) && !target.empty()) {
      if (!hooks::routerPush(rt, target)) rt.host().openURL(std::string(target), nullptr);
    }
    if (ops::Hovered(*n)) ops::Underline(*n);
  };
  registerAction(*n, store<void()>(e.handle(*n), follow));
  return n;
}

// ---- Checkboxes --------------------------------------------------------------------

ui::Path checkPath(float x, float y, float w, float h) {
  // A three-point tick placed by fractions of the rectangle, so it scales with the box.
  ui::Path p;
  p.MoveTo(x + 0.22f * w, y + 0.52f * h);
  p.LineTo(x + 0.42f * w, y + 0.71f * h);
  p.LineTo(x + 0.78f * w, y + 0.31f * h);
  return p;
}

Node* coreCheckbox(Context& c, bool* value, std::string_view text, const Here& at) {
  Node* n = coreCheckboxBase(c, value, at);
  if (!n) return nullptr;
  Engine& e = *n->rt;
  const ui::Theme& t = e.passTheme;
  n->gapX = n->gapY = t.Space(2);
  n->flags |= kNoRing;
  // The box shows the value the program holds now: a click's write-back
  // runs when the constructor returns, and the next pass draws it.
  const bool on = *value;
  Node* box = nullptr;
  // Made before the label, so the box is the row's first child.
  inside(e, *n, [&] { box = make(e, kBox, at); });
  const float side = t.Space(4), r = t.Space(1);
  box->width = box->height = Length{side, 1};
  box->radius = {r, r, r, r};
  box->shrink = 0;
  if (on) {
    ops::Background(*box, t.Accent);
  } else {
    ops::Background(*box, t.Background);
    // An unchecked box gets a 1-point border whose colour mixes Border toward Text by 0.25.
    box->border = {1, 1, 1, 1}, box->borderC = t.Border.Mix(t.Text, 0.25f);
  }
  const Color mark = t.AccentText, accent = t.Accent;
  const float stroke = t.Space(0.5f);
  // Drawn after the box: the tick only when checked, and the focus ring only when the row is
  // focused and focus is currently shown.
  auto after = [on, mark, stroke, n, box](Painter& p, Rect rc) {
    if (on) p.StrokePath(checkPath(rc.X, rc.Y, rc.W, rc.H), stroke, mark);
    // The row draws no ring: the box shows the keyboard focus.
    if (ops::Focused(*n) && n->rt->paintState.get().focusVisible) p.FocusRing(rc, box->radius);
  };
  rareOf(*box).paintAfterFn = store<void(Painter&, Rect)>(e.handle(*box), after);
  setStyle(*box, [on, n, accent](Node& b) {
    // Hovering anywhere over the row, not just the box, turns an unchecked box's border to the
    // accent colour.
    if (!on && ops::Hovered(*n)) b.borderC = accent;
  });
  if (!text.empty()) inside(e, *n, [&] { label(e, text, at); });
  return n;
}

// ---- Progress bars -----------------------------------------------------------------

Node* coreProgress(Engine& e, double value, const Here& at) {
  const ui::Theme& t = e.passTheme;
  Node* n = make(e, kBox, at);
  // The corner radius Space(0.75) is half the bar height Space(1.5), so the ends are fully
  // rounded.
  const float r = t.Space(0.75f);
  n->height = Length{t.Space(1.5f), 1};
  n->radius = {r, r, r, r};
  ops::Background(*n, t.Border);
  n->flags |= kClipX | kClipY;
  extraOf(*n).role = 10;
  ops::Range(*n, 0, 1, value);
  const Color fill = t.Accent;
  Node* self = n;
  auto paint = [self, value, r, fill](Painter& p, Rect box) {
    // The bar fills from the far edge when exactly one of reverse and right-to-left holds.
    const bool mirrored = self->reverse != rightToLeft(*self);
    const float x = box.X, w = box.W;
    if (value >= 0) {
      // Values above 1 are clamped. For example, w = 200 and value 0.25 give fw = 50, drawn at x,
      // or at x + 150 when mirrored. A value of 0 gives fw 0 and draws nothing.
      const float f = static_cast<float>(std::min(value, 1.0));
      const float fw = w * f;
      if (!(fw > 0)) return;
      p.Fill({mirrored ? x + w - fw : x, box.Y, fw, box.H}, r, fill);
      return;
    }
    // Indeterminate (negative or NaN): a segment 0.3 w wide crossing the
    // bar every 1400 ms, entering at the start edge.
    p.AnimationFrame();
    const std::int64_t ms = p.Now().UnixMilli() % 1400;
    // The modulo can be negative for times before the epoch, so adding 1400 keeps ms in [0, 1400);
    // tt then lies in [0, 1).
    const float tt = static_cast<float>(ms < 0 ? ms + 1400 : ms) / 1400.0f;
    const float seg = 0.3f * w;
    // The segment travels 1.3 w, its own 0.3 w plus the bar width. At tt = 0 it starts fully
    // outside the start edge (x − 0.3 w), and as tt nears 1 it leaves past the far edge (x + w).
    // When mirrored, the motion is reversed.
    const float left = mirrored ? x + w - 1.3f * w * tt : x - seg + 1.3f * w * tt;
    p.Clip(box, r, [&] { p.Fill({left, box.Y, seg, box.H}, r, fill); });
  };
  rareOf(*n).paintFn = store<void(Painter&, Rect)>(e.handle(*n), paint);
  return n;
}

// ---- Chevron --------------------------------------------------------------------------

Node* chevron(Engine& e, const Here& at) {
  const ui::Theme& t = e.passTheme;
  Node* n = make(e, kBox, at);
  const float side = t.Space(2.5f);
  n->width = n->height = Length{side, 1};
  n->shrink = 0;
  const Color c = t.TextMuted;
  auto paint = [c](Painter& p, Rect r) {
    // Reused from paint to paint: a steady frame with a select in it
    // draws its chevron without allocating.
    static thread_local ui::Path path;
    // The path is static and shared, so it must be emptied before this paint adds its own points.
    path.Reset();
    path.MoveTo(r.X + 0.1f * r.W, r.Y + 0.3f * r.H);
    path.LineTo(r.X + 0.5f * r.W, r.Y + 0.7f * r.H);
    path.LineTo(r.X + 0.9f * r.W, r.Y + 0.3f * r.H);
    p.StrokePath(path, 1.5f, c);
  };
  rareOf(*n).paintFn = store<void(Painter&, Rect)>(e.handle(*n), paint);
  return n;
}

// ---- Overlay layer and panels -----------------------------------------------------------

void coreOverlay(Engine& e, FnRef content) {
  Node* saved = e.parent;
  Node* root = e.overlayRoot();
  // Taken before content runs, so the scan below visits only the children that this content
  // appended.
  Node* last = root->last;
  const std::uint64_t had = e.committed.focused;
  const std::uint8_t dir = root->dir;
  // For the duration of the content build, the overlay root takes the current parent's dir with
  // bit 0x2 cleared; the root's own dir is restored afterwards.
  root->dir = static_cast<std::uint8_t>((saved ? saved->dir : dir) & ~0x2);
  e.parent = root;
  content();
  root->dir = dir;
  e.parent = saved;
  // When buildInert returns true, the focus return of the new children is not recorded.
  if (hooks::buildInert(e)) return;
  // Focus goes back to the element that had it when the overlay went.
  auto& openers = e.committed.openers;
  // Each new overlay child born in this frame whose id is not already in openers is paired with
  // the element focused before the overlay ran. An overlay that stays open across frames therefore
  // keeps its first opener.
  for (Node* c = last ? last->next : root->first; c; c = c->next) {
    if (!c->st || c->st->born != e.frame()) continue;
    const bool known = std::any_of(openers.begin(), openers.end(), [&](const auto& o) { return o.first == c->id; });
    if (!known) openers.emplace_back(c->id, had);
  }
}

void stylePanel(Engine& e, Node& panel) {
  const ui::Theme& t = e.passTheme;
  panel.margin = {t.Space(1), 0, 0, 0};
  const float pad = t.Space(1);
  panel.pad = {pad, pad, pad, pad};
  const float r = t.Radius + 2;
  panel.radius = {r, r, r, r};
  ops::Background(panel, t.Background);
  panel.border = {1, 1, 1, 1}, panel.borderC = t.Border;
  ops::Shadow(panel, 0, 6, 20, 0, RGBA(0, 0, 0, 0x2E));
}

// ---- Select -------------------------------------------------------------------------

Node* coreSelect(Context& c, std::string* value, std::span<const std::string> options, const Here& at) {
  SelectParts<std::string> parts = coreSelectBase(c, value, at);
  Node* n = parts.Trigger;
  if (!n) return nullptr;
  Engine& e = *n->rt;
  const ui::Theme& t = e.passTheme;
  // The trigger is styled as a plain button, and space-between pushes the value label and the
  // chevron to opposite ends.
  styleButton(e, *n, false);
  n->justify = AlignSpaceBetween;
  n->minW = Length{t.Space(35), 1};
  inside(e, *n, [&] {
    // The trigger label shows the value the program holds at this pass.
    Node* l = label(e, *value, at);
    l->single = true, l->maxLines = 1;
    chevron(e, at);
  });
  Node* panel = parts.Popup([&] {
    for (const std::string& option : options) {
      Node* row = parts.Item(option, at);
      if (!row) continue;
      row->pad = {t.Space(1.5f), t.Space(2.5f), t.Space(1.5f), t.Space(2.5f)};
      row->radius = {t.Radius, t.Radius, t.Radius, t.Radius};
      // The highlighted row takes the accent colours. Otherwise the row equal to the current value
      // gets the Surface background, so the highlight wins when a row is both.
      if (row->highlighted) {
        ops::Background(*row, t.Accent);
        ops::TextColor(*row, t.AccentText);
      } else if (option == *value) {
        ops::Background(*row, t.Surface);
      }
      inside(e, *row, [&] {
        Node* l = label(e, option, at);
        l->single = true, l->maxLines = 1;
      });
    }
  });
  // The panel is styled only when Popup returned a node, and it scrolls vertically with press
  // tracking.
  if (panel) {
    stylePanel(e, *panel);
    panel->flags |= kScrollY | kPressTrack;
  }
  return n;
}

}  // namespace velk::ui::detail
