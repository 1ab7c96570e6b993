// Commit and pruning: after layout, one walk in tree order fixes what the
// rest of the frame and the next frame's input routing read (boxes, clips,
// visible rectangles, the hit list, the focus order); after presenting, the
// states of elements the last build pass did not build are deleted.
#include <algorithm>
#include <utility>

#include "velk/ui/layout/geometry.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/core/transform.h"

namespace velk::ui::detail {

// Focus scopes and groups (focus.cpp).
void enterScope(Engine& e, Node& n);
void arrangeFocus(Engine& e);
void noteGroups(Engine& e);

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4, kExitGhost = 0x8000000, kPageRoot = 0x10000000;
constexpr std::uint32_t kClips = kScrollX | kScrollY | kClipX | kClipY;

ui::Rect intersect(const ui::Rect& a, const ui::Rect& b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (!(x1 > x0) || !(y1 > y0)) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// The rectangle the element clips its children to: its padding box, with
// an axis it does not clip left unbounded, and its radii less the borders.
std::pair<ui::Rect, std::array<float, 4>> clipOf(const Node& n) {
  ui::Rect r{n.x + n.border[3], n.y + n.border[0], n.w - n.border[1] - n.border[3], n.h - n.border[0] - n.border[2]};
  std::array<float, 4> radii{};
  if (scrolls(n) || (n.flags & (kClipX | kClipY)) == (kClipX | kClipY)) {
    radii = {std::max(0.0f, n.radius[0] - std::max(n.border[0], n.border[3])),
             std::max(0.0f, n.radius[1] - std::max(n.border[0], n.border[1])),
             std::max(0.0f, n.radius[2] - std::max(n.border[2], n.border[1])),
             std::max(0.0f, n.radius[3] - std::max(n.border[2], n.border[3]))};
    return {r, radii};
  }
  if (!(n.flags & kClipX)) r.X = -1'000'000, r.W = 2'000'000;
  if (!(n.flags & kClipY)) r.Y = -1'000'000, r.H = 2'000'000;
  return {r, radii};
}

// Hooks of the input, motion, editor and web-view work, called where the
// commit needs them.
void placeInline(Node& n) { placeInline(*n.rt, n, n, 0); }
void setInk(Node& n) { (void)n; }

void commitElement(Engine& e, Node& n, ui::Rect clip, bool hidden, float scale) {
  Committed& C = e.committed;
  State* st = n.st;
  if (!st) return;
  bool in_flow_text = n.parent && n.parent->kind == kText;
  if (n.kind == kText && n.first && !in_flow_text) placeInline(n);
  FocusScope saved_scope = C.commitScope;
  std::uint64_t saved_page = C.commitPage;
  enterScope(e, n);
  st->page = C.commitPage;
  if (n.flags & kPageRoot) C.commitPage = n.id;
  st->clips = (n.flags & kClips) != 0;
  ui::Rect own_clip;
  if (st->clips) {
    auto [r, radii] = clipOf(n);
    own_clip = r;
    st->clipRect = r, st->clipRadii = radii;
  }
  st->x = n.x, st->y = n.y, st->w = n.w, st->h = n.h;
  if (in_flow_text) {
    st->frags.assign(n.frags.begin(), n.frags.end());
  } else if (!st->frags.empty()) {
    st->frags.clear();
  }
  if (n.pose) samplePose(e, n);  // poses move before the world transform is composed
  // The world transform: the parent's, then the element's own about its
  // origin (the root and the overlay root take their own alone).
  const bool own_root = !n.parent || &n == e.overlay();
  n.world = own_root ? transformAt(n, n.x, n.y) : n.parent->world.Mul(transformAt(n, n.x, n.y));
  st->world = n.world;
  st->parent = n.parent ? n.parent->id : 0;
  st->flags = n.flags;
  st->rtl = rightToLeft(n);
  st->anchor = n.popover ? n.popover->id : 0;
  st->cursor = n.cursor;
  // What input routing reads until the next commit: the handler of this
  // pass, the caret, and the transform and clips for hit testing.
  st->in.handler = n.in.fn, st->in.handlerEpoch = n.epoch;
  st->in.caret = n.in.caret, st->in.takesText = n.in.takesText, st->in.noIME = n.in.noIME;
  commitTextClient(e, n, *st);
  const State* ps = n.parent ? n.parent->st : nullptr;
  st->in.world = st->world;
  st->in.invOK = true;
  if (st->in.world.Set) {
    auto inv = st->in.world.Inverse();
    st->in.invOK = inv.has_value();
    if (inv) st->in.inv = *inv;
  }
  st->in.roundClip = ps && (ps->in.roundClip || (ps->clips && ps->clipRadii != std::array<float, 4>{}));
  // Disabling is inherited down the tree.
  if (n.parent && n.parent->st && (n.parent->st->flags & kDisabled)) st->flags |= kDisabled;
  // Text that takes a caret or a selection shows the I-beam unless it has a cursor of its own.
  const bool text_cursor = (n.flags & kTextInputFlag) || ((n.flags & kSelectable) && st->edit.get() != nullptr);
  if (text_cursor && st->cursor == 0) st->cursor = platform::kCursorText + 1;
  // The visible rectangle and the clips are in window points: a transform
  // moves the element (and what it clips) before the clip applies.
  ui::Rect box{n.x, n.y, n.w, n.h};
  ui::Rect vis = intersect(transformRect(n.world, box), clip);
  st->cx = n.x + n.border[3] + n.pad[3], st->cy = n.y + n.border[0] + n.pad[0];
  st->cw = std::max(0.0f, n.w - padBorderX(n)), st->ch = std::max(0.0f, n.h - padBorderY(n));
  if (scrolls(n)) st->contentW = n.contentW, st->contentH = n.contentH, st->barInset = n.barInset;
  hidden = hidden || (n.flags & (kInvisible | kExitGhost)) != 0 || backHidden(n);
  if (hidden) {
    vis.W = vis.H = 0;
    if (C.focused == n.id) C.focused = 0;
  }
  st->vx = vis.X, st->vy = vis.Y, st->vw = vis.W, st->vh = vis.H;
  if (n.maximizeButton && !hidden && vis.W * vis.H > 0 && C.maxButton == ui::Rect{}) C.maxButton = vis;
  st->webView = n.webView;
  if (n.webView) noteWebViewPlace(e, n, clip, hidden, C.hits.size(), scale);
  if (!(n.flags & kPassThrough) && !hidden) C.hits.push_back({st, box, n.flags, st->in.world.Set});
  if ((n.flags & kFocusable) && !hidden && !(st->flags & kDisabled)) {
    C.focusOrder.push_back(n.id);
    C.focusScopes.push_back(C.commitScope);
  }
  ui::Rect child_clip = st->clips ? intersect(clip, transformRect(n.world, own_clip)) : clip;
  for (Node* c = n.first; c; c = c->next)
    if (!(c->flags & kAbsolute)) commitElement(e, *c, child_clip, hidden, scale);
  // Absolute children come later in the hit list: they lie above the flow.
  for (Node* c = n.first; c; c = c->next)
    if (c->flags & kAbsolute) commitElement(e, *c, child_clip, hidden, scale);
  setInk(n);
  C.commitScope = saved_scope, C.commitPage = saved_page;
}

}  // namespace

void commit(Engine& e, Node& root, float w, float h) {
  Committed& C = e.committed;
  C.hits.clear(), C.posed.clear(), C.focusOrder.clear(), C.focusScopes.clear();
  C.maxButton = {};
  C.modal = C.modalLayer = C.commitPage = 0;
  C.commitScope = {};
  e.in.groups.clear();
  for (auto& [field, f] : e.in.focusFields) f.committed = f.members;
  beginWebViewPlaces(e);
  float sw = 0, sh = 0, scale = 0;
  e.host().size(sw, sh, scale);
  commitElement(e, root, ui::Rect{0, 0, w, h}, false, scale);
  arrangeFocus(e);
  noteGroups(e);
}

namespace {

// The hit chain under the pointer: the topmost hit whose box holds the
// point, then its ancestors to the root.
void recomputeHover(Engine& e) {
  Committed& C = e.committed;
  e.in.chain.clear();
  if (C.pointerIn) e.appendHitChain(C.pointerX, C.pointerY, e.in.chain);
  e.setHover(e.in.chain);
}

}  // namespace

void Engine::prune() {
  Committed& C = committed;
  scratch_.clear();
  states_.Each([&](State* s) {
    if (s->seen != frame_ || s->pass != pass_) scratch_.push_back(s);
  });
  bool hover = false;
  for (State* s : scratch_) {
    if (s->pressed) s->pressed = false, hover = true;
    if (s == in.pressed) in.pressed = nullptr, hover = true;
    if (std::find(C.hover.begin(), C.hover.end(), s) != C.hover.end()) hover = true;
    if (s->in.noticeQueued) std::erase(in.notices, s);
    if (!C.kept.empty()) {
      // A state inside a kept page stays while that page is not built.
      bool stays = false;
      const State* at = s;
      for (int step = 0; step < 64 && at; ++step) {
        if (std::find(C.kept.begin(), C.kept.end(), at->id) != C.kept.end()) {
          stays = true;
          break;
        }
        if (at->page == 0) break;
        at = states_.Find(at->page);
      }
      if (stays) continue;
    }
    releaseState(s);
  }
  scratch_.clear();
  if (hover) recomputeHover(*this);
  // An element that left the focus to a text field takes it when the field
  // went (or is hidden) in this same frame, as it would have without one.
  if (const std::uint64_t held = std::exchange(C.heldAutoFocus, 0)) {
    const State* f = C.focused ? states_.Find(C.focused) : nullptr;
    const State* newcomer = states_.Find(held);
    const bool gone = !f || f->seen != frame_ || f->pass != pass_;
    if (gone && newcomer && newcomer->seen == frame_ && newcomer->pass == pass_) {
      C.focused = held, in.blinkStart = host_.now();
    }
  }
  // An overlay that went takes the focus back to its opener when the focused
  // element went too.
  std::erase_if(C.openers, [&](const std::pair<std::uint64_t, std::uint64_t>& o) {
    if (states_.Find(o.first)) return false;
    if (C.focused != 0 && !states_.Find(C.focused) && states_.Find(o.second)) C.focused = o.second;
    return true;
  });
  if (C.focused != 0) {
    State* f = states_.Find(C.focused);
    if (f && (f->seen != frame_ || f->pass != pass_)) C.focused = 0;
  }
}

}  // namespace velk::ui::detail
