// Toolbar overflow.
#include "velk/ui/layout/toolbar.h"

#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"

namespace velk::ui::detail {

namespace {

// Forgets the measurements of n and its ancestors: hiding or restoring an
// item changes what they measure.
void forgetMeasures(Node& n) {
  for (Node* a = &n; a; a = a->parent) a->measured.intrOK = 0, a->measured.nmeasure = 0;
}

void hide(Node& item) {
  item.flags |= kAbsolute | kInvisible;
  item.collapsed = true;
}

float outerWidth(Node& n) { return intrinsic(n, true) + marginX(n); }

bool disabledUp(const Node& n) {
  for (const Node* a = &n; a; a = a->parent)
    if (a->flags & kDisabled) return true;
  return false;
}

}  // namespace

std::vector<ToolbarItem>& appendToolbarItems(std::vector<ToolbarItem>& list, const Node& n) {
  if (n.flags & (kClickable | kMenuButtonItem)) {
    ToolbarItem it;
    it.id = n.id;
    std::string_view label = rareIn(n).label;
    it.label = label.empty() ? innerText(n) : std::string(label);
    it.toggle = (n.flags & kToggleItem) != 0;
    it.checked = rareIn(n).checked == 2;
    it.menu = (n.flags & kMenuButtonItem) != 0;
    it.disabled = disabledUp(n);
    list.push_back(std::move(it));
    return list;
  }
  for (const Node* c = n.first; c; c = c->next) appendToolbarItems(list, *c);
  return list;
}

void layoutToolbar(Node& t, float width) {
  // Items hidden by an earlier layout come back first.
  bool restored = false;
  for (Node* c = t.first; c; c = c->next) {
    if (!c->collapsed) continue;
    c->flags &= ~(kAbsolute | kInvisible);
    c->collapsed = false;
    restored = true;
  }
  if (restored) forgetMeasures(t);
  // The in-flow children: the last is the overflow button.
  Node* button = nullptr;
  std::size_t k = 0;
  for (Node* c = t.first; c; c = c->next) {
    if (c->flags & kAbsolute) continue;
    if (button) ++k;
    button = c;
  }
  if (!button) return;
  float total = 0;
  std::size_t i = 0;
  for (Node* c = t.first; c != button; c = c->next) {
    if (c->flags & kAbsolute) continue;
    total += outerWidth(*c) + (i++ > 0 ? t.gapX : 0);
  }
  std::size_t shown = k;
  if (total > width + 0.5f) {
    const float avail = width - outerWidth(*button) - t.gapX + 0.5f;
    float run = 0;
    shown = 0;
    for (Node* c = t.first; c != button; c = c->next) {
      if (c->flags & kAbsolute) continue;
      run += outerWidth(*c) + (shown > 0 ? t.gapX : 0);
      if (run > avail) break;
      ++shown;
    }
  }
  std::vector<ToolbarItem>& list = *t.overflow;
  list.clear();
  bool prevGroup = false;  // the previous hidden item added several entries
  i = 0;
  for (Node* c = t.first; c != button; c = c->next) {
    if (c->flags & kAbsolute) continue;
    if (i++ < shown) continue;
    const std::size_t before = list.size();
    appendToolbarItems(list, *c);
    hide(*c);
    const std::size_t added = list.size() - before;
    if (added == 0) continue;  // the previous item's mark stays in force
    if (added > 1 || prevGroup) list[before].startsGroup = true;
    prevGroup = added > 1;
  }
  if (shown == k) hide(*button);
  forgetMeasures(t);  // something was always hidden
}

}  // namespace velk::ui::detail
