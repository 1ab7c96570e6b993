// Keyboard routing: who gets a key press and in which order (a drag, the
// focused element's handler, text editing, menus, type-ahead, focus groups,
// Tab, activation, scrolling, then shortcuts declared during the build,
// routed at the start of the next frame with one retry), focus traversal and
// the focus queries.
#include <algorithm>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace detail {

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4, kToggle = 0x100000, kTypeAhead = 0x800000, kMenuButton = 0x1000000;

bool typesText(Modifiers m, Key k) {
  if (m & ~(ModShift | ModAlt)) return false;
  return k == 0 || k == KeySpace || (k >= KeyMinus && k <= KeyBackquote) || (k >= Key0 && k <= Key9) ||
         (k >= KeyA && k <= KeyZ);
}

// The registration a key press goes to: the focus chain's innermost, then
// the newest overlay, then the window.
bool routeKey(const std::vector<ShortcutReg>& regs, const std::vector<std::uint64_t>& chain, const KeyPress& k,
              std::uint64_t* id) {
  for (std::uint64_t c : chain)
    for (const ShortcutReg& r : regs)
      if (!r.overlay && r.id == c && r.mods == k.mods && r.key == k.key) return *id = c, true;
  const ShortcutReg* best = nullptr;
  for (const ShortcutReg& r : regs)
    if (r.overlay && r.mods == k.mods && r.key == k.key && (!best || r.serial >= best->serial)) best = &r;
  if (best) return *id = best->id, true;
  for (const ShortcutReg& r : regs)
    if (!r.overlay && r.id == 0 && r.mods == k.mods && r.key == k.key) return *id = 0, true;
  return false;
}

}  // namespace

const std::vector<std::uint64_t>& Engine::focusChain() {
  in.focusChain.clear();
  for (State* s = committed.focused ? states_.Find(committed.focused) : nullptr; s;
       s = s->parent ? states_.Find(s->parent) : nullptr) {
    in.focusChain.push_back(s->id);
    if (in.focusChain.size() > 4096) break;
  }
  return in.focusChain;
}

bool Engine::claimedBy(Modifiers m, Key k, bool window_too) {
  bool chained = false;
  for (const ShortcutReg& r : regs_) {
    if (r.overlay || r.mods != m || r.key != k) continue;
    if (r.id == 0) {
      if (window_too) return true;
      continue;
    }
    if (!chained) focusChain(), chained = true;
    if (std::find(in.focusChain.begin(), in.focusChain.end(), r.id) != in.focusChain.end()) return true;
  }
  return false;
}

bool Engine::keyDownPhysical(Modifiers m, Key k, Key physical, bool repeat, std::optional<Modifiers> pressed) {
  // Positional keys: shortcuts keep working on layouts whose character
  // for the key has no code.
  if (k == 0 && physical != 0 && (m & (ModCtrl | ModAlt | ModSuper))) {
    k = physical;
    if (std::find(in.byPosition.begin(), in.byPosition.end(), physical) == in.byPosition.end()) {
      in.byPosition.push_back(physical);
    }
  } else if (!repeat) {
    std::erase(in.byPosition, physical);
  }
  const base::Time at = host_.now();
  // 1. Escape cancels a value drag.
  if (k == KeyEscape && m == 0 && hooks::dragCancel(*this)) return true;
  State* f = committed.focused ? states_.Find(committed.focused) : nullptr;
  // 2. The focused element's own handler.
  if (f && hasInput(f)) {
    in.focusRead = true;
    if (in.windowFocused && !claimedBy(m, k, true)) {
      InputEvent ev;
      ev.Kind = InputKeyDown, ev.Key = k, ev.PhysicalKey = physical, ev.Mods = m, ev.Repeat = repeat;
      ev.PhysicalMods = pressed;
      if (deliver(f, std::move(ev))) {
        in.blinkStart = at;
        return true;
      }
    }
  }
  const bool editor = f && hooks::hasEditor(f);
  // 3. A text field's key callback.
  if (editor && hooks::editorHasTextKey(f) && (f->flags & kTextInputFlag) && !typesText(m, k)) {
    if ((hooks::editorWants(*this, f, m, k) || !claimedBy(m, k, true)) && hooks::editorTextKey(*this, f, m, k)) {
      in.blinkStart = at;
      requestFrame();
      return true;
    }
  }
  // 4. The menu key.
  if (f && ((k == KeyContextMenu && m == 0) || (k == KeyF(10) && m == ModShift)) && !claimedBy(m, k, true) &&
      hooks::menuKey(*this, f)) {
    return true;
  }
  // 5. The editor.
  if (editor && (f->flags & (kTextInputFlag | kSelectable)) && hooks::editorWants(*this, f, m, k)) {
    if (hooks::textSelectionKey(*this, m, k)) {
      requestFrame();
    } else {
      EditEvent ev;
      ev.kind = 0, ev.mods = m, ev.key = k;
      hooks::editorQueue(*this, f, std::move(ev));
      in.blinkStart = at;
      requestFrame();
    }
    return true;
  }
  // 6. Type-ahead search of lists.
  if (f && (f->flags & kTypeAhead) && !claimedBy(m, k, true)) {
    StateInput& si = f->in;
    if (at.Sub(si.typedAt) >= std::chrono::seconds(1)) si.typed.clear();
    char c = 0;
    if ((m & ~ModShift) == 0) {
      if (k >= KeyA && k <= KeyZ) c = static_cast<char>('a' + (k - KeyA));
      if (k >= Key0 && k <= Key9) c = static_cast<char>('0' + (k - Key0));
      if (k == KeySpace && !si.typed.empty()) c = ' ';
    }
    if (c) {
      si.typed.push_back(c);
      si.typedAt = at, si.typing = true;
      if (!si.noticeQueued) si.noticeQueued = true, in.notices.push_back(f);
      requestFrame();
      return true;
    }
  }
  // 7. Arrow keys inside a focus group.
  if (f && !claimedBy(m, k, false) && groupKey(m, k)) return true;
  // 8. Tab.
  if (k == KeyTab && (m == 0 || m == ModShift) && !claimedBy(m, k, true)) {
    moveFocus(m == ModShift);
    requestFrame();
    return true;
  }
  // 9. A menu button opens from the keyboard.
  if (f && (f->flags & kMenuButton) && !(f->flags & kDisabled) && !claimedBy(m, k, false) &&
      (((k == KeyEnter || k == KeySpace || k == KeyDown) && m == 0) || (k == KeyDown && m == ModAlt))) {
    paintState.get().focusVisible = true;
    hooks::openMenuButton(*this, f);
    return true;
  }
  // 10. Enter and Space activate: a window's Enter wins over a toggle.
  if ((k == KeyEnter || k == KeySpace) && m == 0 && f) {
    bool window_too = k == KeyEnter && (f->flags & kToggle);
    if (!claimedBy(m, k, window_too) && (f->flags & kClickable) && !(f->flags & kDisabled)) {
      ++f->clicks, f->clickMods = 0;
      noteInput(f);
      paintState.get().focusVisible = true;
      requestFrame();
      return true;
    }
  }
  // 11. Keyboard scrolling.
  if (!claimedBy(m, k, true) && hooks::scrollKey(*this, m, k)) return true;
  // 12. Shortcuts, at the start of the next frame. Taken at once only when
  // a shortcut of the last build answers it: a key nothing here takes is
  // left to the platform's own (a window's menus) as well.
  in.keys.push_back({m, k});
  requestFrame();
  std::uint64_t id = 0;
  return routeKey(regs_, focusChain(), KeyPress{m, k}, &id);
}

void Engine::routeKeys() {
  in.unrouted.clear();
  if (in.keys.empty() && in.retried.empty()) return;
  focusChain();
  auto route = [&](const KeyPress& k, bool retried) {
    std::uint64_t id = 0;
    bool found = routeKey(regs_, in.focusChain, k, &id);
    (found ? in.delivered : in.unrouted).push_back({found ? id : 0, k.mods, k.key, false, 0, retried});
  };
  for (const KeyPress& k : in.retried) route(k, true);
  for (const KeyPress& k : in.keys) route(k, false);
  in.keys.clear(), in.retried.clear();
}

void Engine::settleKeys() {
  if (!in.unrouted.empty()) {
    focusChain();
    for (const ShortcutReg& u : in.unrouted) {
      std::uint64_t id = 0;
      KeyPress k{u.mods, u.key};
      if (routeKey(nextRegs_, in.focusChain, k, &id)) {
        if (!u.retried) in.retried.push_back(k);
      } else if (u.key == KeyEscape && u.mods == 0) {
        host_.escape();
      }
    }
    in.unrouted.clear();
  }
}

void Engine::moveFocus(bool backward) {
  const Committed& C = committed;
  const std::size_t total = C.focusOrder.size();
  std::size_t n = 0;
  // The candidates, in order: inside the open modal scope only.
  auto candidate = [&](std::size_t i) { return C.modal == 0 || C.focusScopes[i].modal == C.modal; };
  thread_local std::vector<std::size_t> idx;
  idx.clear();
  for (std::size_t i = 0; i < total; ++i)
    if (candidate(i)) idx.push_back(i);
  n = idx.size();
  if (n == 0) return;
  std::int64_t at = -1;
  for (std::size_t i = 0; i < n; ++i)
    if (C.focusOrder[idx[i]] == C.focused) at = static_cast<std::int64_t>(i);
  std::uint64_t group = 0;
  if (auto g = in.memberOf.find(C.focused); g != in.memberOf.end()) group = g->second;
  const auto nn = static_cast<std::int64_t>(n);
  for (std::int64_t k = 1; k <= nn; ++k) {
    std::int64_t i = at < 0 ? (backward ? nn - k : k - 1) : (at + 2 * nn + k * (backward ? -1 : 1)) % nn;
    std::uint64_t id = C.focusOrder[idx[static_cast<std::size_t>(i)]];
    if (!tabStop(id)) continue;
    if (group != 0) {
      auto g = in.memberOf.find(id);
      if (g != in.memberOf.end() && g->second == group) continue;
    }
    committed.focused = id;
    paintState.get().focusVisible = true;
    in.blinkStart = host_.now();
    if (State* s = states_.Find(id)) {
      if (hooks::hasEditor(s)) hooks::editorSelectAll(*this, s);
      hooks::reveal(*this, id);
      hooks::tabIntoWebView(*this, s, backward);
    }
    return;
  }
}

// ---- Shortcuts of the build -----------------------------------------------------

namespace {

bool takeDelivered(Engine& e, std::uint64_t id, Modifiers mods, Key key) {
  auto& d = e.in.delivered;
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (it->id == id && it->mods == mods && it->key == key) {
      d.erase(it);
      e.consume();
      return true;
    }
  }
  return false;
}

}  // namespace

namespace ops {

bool Shortcut(Node& n, Modifiers mods, Key key) {
  Engine& e = *n.rt;
  if (!n.st || e.closed() || e.disabledNow(n) || (n.st->flags & kDisabled)) return false;
  e.nextRegs_.push_back({n.id, mods, key, false, n.serial, false});
  return takeDelivered(e, n.id, mods, key);
}

bool OverlayShortcut(Node& n, Modifiers mods, Key key) {
  Engine& e = *n.rt;
  if (!n.st || e.closed() || e.inert) return false;
  e.nextRegs_.push_back({n.id, mods, key, true, n.serial, false});
  return takeDelivered(e, n.id, mods, key);
}

bool Focused(Node& n) {
  Engine& e = *n.rt;
  if (!n.st || e.closed() || e.committed.focused != n.id) return false;
  e.in.focusRead = true;
  return e.in.windowFocused;
}

bool FocusVisible(Node& n) { return Focused(n) && n.rt->paintState.get().focusVisible; }

bool FocusWithin(Node& n) {
  Engine& e = *n.rt;
  if (!n.st || e.closed()) return false;
  int steps = 0;
  for (State* s = e.committed.focused ? e.state(e.committed.focused) : nullptr; s && steps < 4096; ++steps) {
    if (s->id == n.id) return true;
    if (s->parent == 0) return false;
    s = e.state(s->parent);
  }
  return false;
}

void Focus(Node& n) {
  n.flags |= kFocusable;
  Engine& e = *n.rt;
  if (!n.st || e.closed() || e.committed.focused == n.id) return;
  e.committed.focused = n.id;
  e.in.blinkStart = e.host().now();
}

namespace {

// True when the element focused now is a text field the user can type in and
// an element shown for the first time must leave it there: content that
// appears while the user types (rows added above a terminal, a terminal
// reconnected) does not take the keys from under the caret. A modal the
// field lies outside of takes the keyboard all the same.
bool typingElsewhere(const Node& n) {
  Engine& e = *n.rt;
  const std::uint64_t id = e.committed.focused;
  if (id == 0 || id == n.id) return false;
  const State* f = e.state(id);
  if (!f || !(f->flags & kTextInputFlag) || (f->flags & kDisabled) || !hooks::hasEditor(f) ||
      hooks::editorReadOnly(f)) {
    return false;
  }
  for (const Node* p = n.parent; p; p = p->parent)
    if ((p->flags & kModal) && f->in.scope != p->id) return false;
  return true;
}

}  // namespace

void AutoFocus(Node& n) {
  if (!n.st || n.st->born != n.rt->frame()) return;
  if (typingElsewhere(n)) {
    n.rt->committed.heldAutoFocus = n.id;
    return;
  }
  Focus(n);
}

}  // namespace ops
}  // namespace detail

bool Context::Shortcut(ui::Modifiers mods, ui::Key key) const {
  detail::Engine* e = building();
  if (!e || e->inert) return false;
  if (std::uint64_t modal = e->committed.modal) {
    // Inside an open modal element only: walk up through attachments.
    bool inside = false;
    int steps = 0;
    for (const detail::Node* p = e->parent; p && steps < 4096; ++steps) {
      if (p->id == modal) {
        inside = true;
        break;
      }
      p = p->popover ? p->popover : p->parent;
    }
    if (!inside) return false;
  }
  e->nextRegs_.push_back({0, mods, key, false, 0, false});
  return detail::takeDelivered(*e, 0, mods, key);
}

}  // namespace velk::ui
