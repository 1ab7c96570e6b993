// Toolbar overflow: a row whose items stay on one line. When it is too
// narrow, its trailing items are hidden and described in the overflow list
// the toolbar's maker owns, from which its overflow button (the row's last
// in-flow child) can offer them as a menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// Node flags a toolbar entry reads.
inline constexpr std::uint32_t kToggleItem = 0x100000, kMenuButtonItem = 0x1000000;

// One hidden item of a toolbar.
struct ToolbarItem {
  std::uint64_t id = 0;
  std::string label;  // the accessibility label, or the inner text
  bool toggle = false, checked = false, menu = false, disabled = false;
  bool startsGroup = false;  // a separator belongs before this entry
  friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

// Hides the items of toolbar t that do not fit in width (points) and lists
// them in t's overflow list; called before t's children are laid out.
void layoutToolbar(Node& t, float width);
// Appends the entries of n: one for a clickable element or menu button, else
// those of its children in order.
std::vector<ToolbarItem>& appendToolbarItems(std::vector<ToolbarItem>& list, const Node& n);

}  // namespace velk::ui::detail
