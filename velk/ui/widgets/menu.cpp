// Native menus across frames: an input asks for the menu of an element, the
// element's menu setter collects it in the next build pass (or the engine
// makes the standard edit menu of a text element), the menu is shown after
// that frame, and the host's choice reaches the menu function in a later
// pass or, for an edit entry, the text element's editor at once.
#include "velk/ui/widgets/menu.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "velk/internal/l10n/l10n.h"
#include "velk/internal/platform/records.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/input_layout.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace detail {

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4, kContextMenuFlag = 0x10000, kMenuButtonFlag = 0x1000000;
// An element whose press or key can open a context menu.
constexpr std::uint32_t kMenuTarget = kContextMenuFlag | kTextInputFlag | kSelectable;

// One entry of the native menu being collected, and the menu it opens.
struct nativeEntry {
  platform::MenuItem item;
  int submenu = -1;
};

}  // namespace

// One run of a menu function: collecting the native menu, or reporting the
// user's choice. Builders and items live here, at fixed addresses, until the
// run ends; so do the native entries, assembled into a platform::Menu once
// the function has returned.
struct menuRun {
  bool collect = false;
  int seq = 0;                        // the number of the last entry made
  std::vector<std::string> labels;    // collect: the label of every entry, by number - 1
  std::vector<std::string> commands;  // collect: the edit command of every entry, "" for none
  std::int64_t choice = 0;            // choose: the number picked
  std::string label;                  // choose: the label it had when shown
  bool chosen = false;                // choose: an item answered Chosen

  std::deque<ui::Menu> builders;
  std::deque<ui::MenuItem> items;
  std::deque<nativeEntry> entries;
  std::vector<std::vector<std::size_t>> menus;  // native menus (0 the root): their entries

  ui::Menu* builder(bool native, Engine* rt, State* text) {
    ui::Menu& m = builders.emplace_back(ui::Menu{});
    m.run_ = this;
    if (native && collect) {
      m.native_ = static_cast<int>(menus.size());
      menus.emplace_back();
    }
    m.rt_ = rt, m.text_ = text;
    return &m;
  }

  // The next numbered entry of m.
  ui::MenuItem* add(ui::Menu& m, std::string_view name, platform::MenuItemType type) {
    ++seq;
    ui::MenuItem& it = items.emplace_back(ui::MenuItem{});
    it.run_ = this, it.seq_ = seq, it.label_ = std::string(name), it.sub_ = type == platform::kMenuSubmenu;
    if (collect && m.native_ >= 0) {
      nativeEntry& e = entries.emplace_back();
      e.item.ID = seq, e.item.Type = type, e.item.Label = it.label_;
      e.item.Enabled = e.item.Visible = true;
      menus[static_cast<std::size_t>(m.native_)].push_back(entries.size() - 1);
      it.p_ = &e.item;
    }
    if (collect) {
      labels.push_back(type == platform::kMenuSeparator ? std::string() : it.label_);
      commands.emplace_back();
    }
    return &it;
  }

  platform::Menu assemble(std::size_t menu) const {
    platform::Menu out;
    out.Items.reserve(menus[menu].size());
    for (std::size_t i : menus[menu]) {
      const nativeEntry& e = entries[i];
      platform::MenuItem& it = out.Items.emplace_back(e.item);
      if (e.submenu >= 0) it.Submenu = assemble(static_cast<std::size_t>(e.submenu));
    }
    return out;
  }
};

// A collected menu waiting to be shown, then owned by the host's callback.
struct shownMenu {
  std::uint64_t id = 0;  // the element whose menu it is
  bool button = false;
  platform::Menu menu;
  std::vector<std::string> labels, commands;  // commands empty when no entry has one
  float x = 0, y = 0;
  std::uint64_t text = 0;  // the text element, 0 for none
};

namespace {

// One entry of the standard edit menu.
struct editItem {
  std::string label;
  std::string name;  // the edit command; "" makes a separator
  bool on = false;
};

editor* editorIn(const State* s) { return s ? s->edit.get() : nullptr; }

// The editor's selection as a range in text order: a visual selection from
// the start of its first range to the end of its last.
std::pair<int, int> selectionRange(const editor& ed) {
  if (ed.sel.visualSelection) {
    if (ed.sel.selected.empty()) return {ed.sel.caret, ed.sel.caret};
    return {ed.sel.selected.front().Start, ed.sel.selected.back().End};
  }
  return std::minmax(ed.sel.caret, ed.sel.anchor);
}

// The standard edit entries of a text element, labelled in the window's
// language.
std::vector<editItem> editCommands(Engine& e, State& s) {
  editor* ed = editorIn(&s);
  if (!ed) return {};
  const auto [lo, hi] = selectionRange(*ed);
  bool selected = lo != hi;
  if (std::optional<bool> in_scope = hooks::textSelectionSelected(e, s)) selected = *in_scope;
  const i18n::Catalog& cat = l10n::Catalog();
  const std::string& lang = e.lang();
  const bool copies = selected && !ed->password;
  std::vector<editItem> out;
  if (!ed->readOnly) out.push_back({cat.Format(lang, "cut"), "cut", copies});
  out.push_back({cat.Format(lang, "copy"), "copy", copies});
  if (!ed->readOnly) out.push_back({cat.Format(lang, "paste"), "paste", true});
  out.push_back({"", "", false});
  out.push_back({cat.Format(lang, "selectAll"), "selectAll", ed->buf.n > 0});
  return out;
}

// The first element of ids that can open a context menu: disabled elements
// are passed over, and an Unselectable element that is no menu target ends
// the search.
template <class Ids, class StateOf>
State* menuTarget(const Ids& ids, StateOf state_of) {
  for (const auto& id : ids) {
    State* s = state_of(id);
    if (!s || (s->flags & kDisabled)) continue;
    if (s->flags & kMenuTarget) return s;
    if (s->flags & kUnselectable) return nullptr;
  }
  return nullptr;
}

// The Selectable container whose static texts an input sits among: the
// first Selectable ancestor, unless a clickable, focusable, editable or
// Unselectable one comes first.
State* textScopeOf(Engine& e, const State& s) {
  for (State* p = s.parent ? e.state(s.parent) : nullptr; p; p = p->parent ? e.state(p->parent) : nullptr) {
    if (p->flags & (kClickable | kFocusable | kTextInputFlag | kUnselectable)) return nullptr;
    if (p->flags & kSelectable) return p;
  }
  return nullptr;
}

void askMenu(Engine& e, State& s, float x, float y, bool button) {
  MenuState& m = e.menu;
  m.asked = s.id, m.x = x, m.y = y, m.button = button, m.text = 0;
  // No click or drag follows the press that opened a menu.
  if (State* p = e.in.pressed) p->pressed = false, e.in.pressed = nullptr;
  e.requestFrame();
}

// Asks for the context menu of target at (x, y). A text element's menu is
// the menu of its Selectable container when the element has none of its own
// and the container has one; the text element stays the one edited.
void askContextMenu(Engine& e, State& target, float x, float y) {
  State* asked = &target;
  std::uint64_t text = 0;
  if (editorIn(&target)) {
    text = target.id;
    if (!(target.flags & kContextMenuFlag)) {
      State* scope = textScopeOf(e, target);
      if (scope && (scope->flags & kContextMenuFlag) && !(scope->flags & kDisabled)) asked = scope;
    }
  }
  askMenu(e, *asked, x, y, false);
  e.menu.text = text;
}

platform::Menu editMenuOf(const std::vector<editItem>& entries, std::vector<std::string>& labels,
                          std::vector<std::string>& commands) {
  platform::Menu m;
  m.Items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const editItem& it = entries[i];
    platform::MenuItem& p = m.Items.emplace_back();
    p.ID = static_cast<std::int64_t>(i) + 1;
    p.Type = it.name.empty() ? platform::kMenuSeparator : platform::kMenuNormal;
    p.Label = it.label, p.Enabled = it.on, p.Visible = true;
    labels.push_back(it.label), commands.push_back(it.name);
  }
  return m;
}

void editMenu(Engine& e, State& s) {
  std::vector<editItem> entries = editCommands(e, s);
  if (entries.empty()) return;
  auto shown = std::make_shared<shownMenu>();
  shown->id = s.id;
  shown->menu = editMenuOf(entries, shown->labels, shown->commands);
  shown->menu.RightToLeft = s.rtl;
  shown->x = e.menu.x, shown->y = e.menu.y, shown->text = e.menu.text;
  e.menu.pending = std::move(shown);
}

// The host picked entry n of a shown menu.
void menuChosen(Engine& e, const shownMenu& shown, std::int64_t n) {
  if (n < 1 || n > static_cast<std::int64_t>(shown.labels.size())) return;
  const auto at = static_cast<std::size_t>(n - 1);
  if (!shown.commands.empty() && !shown.commands[at].empty()) {
    // Edit entries act on the text element at once.
    State* s = e.state(shown.text ? shown.text : shown.id);
    if (s && editorIn(s)) {
      if (!hooks::textSelectionCommand(e, shown.commands[at])) {
        EditEvent ev;
        ev.kind = 3, ev.text = shown.commands[at];
        hooks::editorQueue(e, s, std::move(ev));
      }
      e.in.blinkStart = e.host().now();
    }
  } else {
    MenuState& m = e.menu;
    m.chosen = shown.id, m.choice = n, m.chosenButton = shown.button;
    m.label = shown.labels[at], m.chosenText = shown.text;
  }
  e.requestFrame();
}

bool disabledAbove(const Node& n) {
  for (const Node* p = &n; p; p = p->parent)
    if (p->flags & kDisabled) return true;
  return false;
}

// Runs the menu setter's function when its element's menu was asked for
// (collect) or had an entry chosen (choose).
void buildMenu(Node& n, bool button, const std::function<void(ui::Menu*)>& fn) {
  Engine& e = *n.rt;
  MenuState& m = e.menu;
  if (m.asked == n.id && m.button == button) {
    m.asked = 0;  // consumed, even when nothing is shown
    if (!n.st || e.closed() || disabledAbove(n) || (n.st->flags & kDisabled) || !fn) return;
    menuRun run;
    run.collect = true;
    ui::Menu* root = run.builder(true, &e, m.text ? e.state(m.text) : nullptr);
    fn(root);
    if (run.seq == 0) return;
    auto shown = std::make_shared<shownMenu>();
    shown->id = n.id, shown->button = button;
    shown->menu = run.assemble(0);
    shown->menu.RightToLeft = n.st->rtl;
    shown->labels = std::move(run.labels);
    if (std::ranges::any_of(run.commands, [](const std::string& c) { return !c.empty(); }))
      shown->commands = std::move(run.commands);
    shown->x = m.x, shown->y = m.y, shown->text = m.text;
    m.pending = std::move(shown);  // a later ask in the same frame replaces it
    return;
  }
  if (m.chosen == n.id && m.chosenButton == button) {
    m.chosen = 0;
    if (!fn) return;
    menuRun run;
    run.choice = m.choice, run.label = m.label;
    ui::Menu* root = run.builder(false, &e, m.chosenText ? e.state(m.chosenText) : nullptr);
    fn(root);
    if (run.chosen) e.consume();
  }
}

}  // namespace

void resolveMenu(Engine& e) {
  MenuState& m = e.menu;
  if (m.asked == 0) return;
  const std::uint64_t id = m.asked;
  m.asked = 0;
  State* s = e.state(id);
  if (s && s->seen == e.frame() && editorIn(s) && !m.button) editMenu(e, *s);
}

void showMenu(Engine& e) {
  if (!e.menu.pending) return;
  std::shared_ptr<shownMenu> shown = std::move(e.menu.pending);
  e.menu.pending = nullptr;
  // The callback owns the shown menu; it may come after the engine is gone.
  std::weak_ptr<Core> core = e.core();
  const platform::Menu& menu = shown->menu;
  const float x = shown->x, y = shown->y;
  e.host().popupMenu(menu, x, y, [core, shown](std::int64_t n) {
    std::shared_ptr<Core> c = core.lock();
    if (!c) return;
    Engine* rt = nullptr;
    {
      std::lock_guard lock(c->mu);
      if (!c->closed) rt = c->engine;
    }
    if (rt) menuChosen(*rt, *shown, n);
  });
}

namespace hooks {

bool menuPress(Engine& e, State*, float x, float y) {
  const std::vector<State*>& chain = e.committed.hover;
  State* target = menuTarget(chain, [](State* s) { return s; });
  if (!target) return false;
  if (e.listMenu) {
    std::vector<std::uint64_t> ids;
    ids.reserve(chain.size());
    for (const State* s : chain) ids.push_back(s->id);
    e.listMenu(e, ids, x, y);
  }
  if (!hooks::textSelectionMenu(e, target, x, y)) {
    editor* ed = editorIn(target);
    if (ed && (target->flags & (kTextInputFlag | kSelectable))) {
      e.setFocus(target->id, false);  // not shown as keyboard focus
      e.in.blinkStart = e.host().now();
      // A press outside the selection moves the caret there; one inside
      // keeps the selection for the menu to act on.
      int at = ed->sel.caret;
      if (ed->area ? ed->area->synced : ed->layout != nullptr) {
        const ui::Point p = local(*target, x, y);
        at = ed->hitPosition(p.X, p.Y).Index;
      }
      const auto [lo, hi] = selectionRange(*ed);
      if (lo == hi || at < lo || at > hi) {
        ed->commitCompose();
        ed->sel.caret = ed->sel.anchor = std::clamp(at, 0, ed->buf.n);
        ed->sel.caretAffinity = ed->sel.anchorAffinity = text::Downstream;
        ed->sel.visualSelection = false;
        ed->sel.selected.clear();
        ed->coalesce = false;
        if (ed->client) ed->client->publish();
      }
    }
  }
  askContextMenu(e, *target, x, y);
  return true;
}

bool menuKey(Engine& e, State*) {
  const std::vector<std::uint64_t>& chain = e.focusChain();
  State* target = menuTarget(chain, [&](std::uint64_t id) { return e.state(id); });
  if (!target) return false;
  float x = target->rtl ? target->vx + target->vw : target->vx;
  float y = target->vy + std::min(target->vh, 32.0f);
  if (editor* ed = editorIn(target); ed && (target->flags & (kTextInputFlag | kSelectable))) {
    const ui::Rect r = transformRect(target->world, caretRect(*ed, *target));
    x = r.X, y = r.Y + r.H;
  }
  askContextMenu(e, *target, x, y);
  return true;
}

bool openMenuButton(Engine& e, State* s) {
  if (!s) return false;
  askMenu(e, *s, s->rtl ? s->vx + s->vw : s->vx, s->vy + s->vh, true);
  return true;
}

bool menuRelease(Engine& e) {
  MenuState& m = e.menu;
  if (m.release == 0) return false;
  const std::uint64_t id = m.release, text = m.releaseText;
  m.release = m.releaseText = 0;
  if (State* s = e.state(id)) {
    askMenu(e, *s, e.committed.pointerX, e.committed.pointerY, false);
    m.text = text;
  }
  return true;
}

}  // namespace hooks

namespace ops {

void ContextMenu(Node& n, std::function<void(ui::Menu*)> fn) {
  n.flags |= kContextMenuFlag;
  buildMenu(n, false, fn);
}

void Menu(Node& n, std::function<void(ui::Menu*)> fn) {
  n.flags |= kMenuButtonFlag | kClickable | kFocusable;
  PaintExtra& px = extraOf(n);
  if (px.role == RoleDerived || px.role == RoleButton) px.role = RoleMenuButton;
  buildMenu(n, true, fn);
}

}  // namespace ops
}  // namespace detail

// ---- The builder -------------------------------------------------------------------

MenuItem* Menu::Item(std::string_view label) { return run_->add(*this, label, platform::kMenuNormal); }

void Menu::Separator() { run_->add(*this, "", platform::kMenuSeparator); }

MenuItem* Menu::Submenu(std::string_view label, const std::function<void(Menu*)>& fn) {
  MenuItem* it = run_->add(*this, label, platform::kMenuSubmenu);
  Menu* sub = run_->builder(native_ >= 0, nullptr, nullptr);
  if (sub->native_ >= 0) run_->entries.back().submenu = sub->native_;
  if (fn) fn(sub);
  return it;
}

void Menu::EditItems() {
  if (!rt_ || !text_ || !text_->edit.get()) return;
  for (const detail::editItem& c : detail::editCommands(*rt_, *text_)) {
    if (c.name.empty()) {
      Separator();
      continue;
    }
    MenuItem* it = Item(c.label);
    it->Disabled(!c.on);
    if (run_->collect) run_->commands[static_cast<std::size_t>(it->seq_ - 1)] = c.name;
  }
}

MenuItem* MenuItem::Disabled(bool b) {
  disabled_ = b;
  if (p_) p_->Enabled = !b;
  return this;
}

MenuItem* MenuItem::Checked(bool b) {
  if (p_ && !sub_) p_->Type = platform::kMenuCheckbox, p_->Checked = b;
  return this;
}

MenuItem* MenuItem::Shortcut(Modifiers mods, Key key) {
  if (p_) p_->Accelerator = accelerator(mods, key);
  return this;
}

MenuItem* MenuItem::PressedShortcut(Modifiers mods, Key key) {
  if (p_) p_->Accelerator = accelerator(mods, key), p_->AcceleratorPressed = true;
  return this;
}

bool MenuItem::Chosen() {
  if (run_->collect || disabled_ || sub_ || seq_ != run_->choice || label_ != run_->label) return false;
  run_->chosen = true;
  return true;
}

std::string accelerator(Modifiers mods, Key key) {
  const std::string_view name = KeyName(key);
  if (name.empty()) return {};
  std::string out;
  static constexpr std::pair<Modifiers, std::string_view> words[] = {
      {ModSuper, "Super+"}, {ModCtrl, "Ctrl+"}, {ModAlt, "Alt+"}, {ModShift, "Shift+"}};
  for (const auto& [bit, word] : words)
    if (mods & bit) out += word;
  out += name;
  return out;
}

}  // namespace velk::ui
