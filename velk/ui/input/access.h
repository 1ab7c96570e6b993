// The accessibility tree: each window's element tree as the flat list of
// nodes that assistive technology reads, built over the committed tree of
// the last frame. Roles are set per element or derived from what the
// element is; states and actions come from its properties and state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/internal/platform/window.h"
#include "velk/ui/ui.h"

namespace velk::ui {

// Element roles: 0 derives the role from the element, 1 hides the element
// (not its children) from assistive technology, and every other value is the
// platform role plus 2.
inline constexpr Role RoleDerived = 0, RoleHidden = 1;
inline constexpr Role RoleGroup = 2, RoleStaticText = 3, RoleButton = 4, RoleLink = 5, RoleCheckbox = 6,
                      RoleRadioButton = 7, RoleSwitch = 8, RoleSlider = 9, RoleProgressIndicator = 10,
                      RoleTextField = 11, RoleImage = 12, RoleList = 13, RoleScrollArea = 14, RoleDialog = 15,
                      RolePopover = 16, RoleTooltip = 17, RolePopUpButton = 18, RoleTabList = 19, RoleTab = 20,
                      RoleSplitter = 21, RoleStatus = 22, RoleTable = 23, RoleTableRow = 24, RoleCell = 25,
                      RoleColumnHeader = 26, RoleTree = 27, RoleTreeItem = 28, RoleListItem = 29,
                      RoleMenuButton = 30, RoleToolbar = 31, RoleRadioGroup = 32, RoleToggleButton = 33,
                      RoleComboBox = 34, RoleDisclosure = 35, RoleMeter = 36, RoleSpinButton = 37,
                      RoleColorWell = 38, RoleAlertDialog = 39, RoleMenu = 40, RoleMenuBar = 41, RoleMenuItem = 42,
                      RoleCheckboxMenuItem = 43, RoleRadioMenuItem = 44, RoleHeading = 45;

}  // namespace velk::ui

namespace velk::ui::detail {

struct Node;
class Engine;

namespace access {

// What the tree shows of one platform role.
struct RoleInfo {
  bool leaf = false;       // its descendants are not exposed under it
  bool fromText = false;   // without a label it is named by its visible text
};

inline constexpr std::size_t kRoles = 44;
inline constexpr std::array<RoleInfo, kRoles> kRoleTable = [] {
  std::array<RoleInfo, kRoles> t{};
  using namespace platform;
  for (AccessRole r : {kRoleStaticText, kRoleButton, kRoleLink, kRoleCheckbox, kRoleRadioButton, kRoleSwitch,
                       kRoleSlider, kRoleProgressIndicator, kRoleTextField, kRoleImage, kRoleTooltip,
                       kRolePopUpButton, kRoleTab, kRoleSplitter, kRoleColumnHeader, kRoleTreeItem,
                       kRoleMenuButton, kRoleToggleButton, kRoleComboBox, kRoleDisclosure, kRoleMeter,
                       kRoleSpinButton, kRoleColorWell, kRoleMenuItem, kRoleCheckboxMenuItem, kRoleRadioMenuItem,
                       kRoleHeading}) {
    t[r] = {true, true};
  }
  for (AccessRole r : {kRoleStatus, kRoleTableRow, kRoleListItem}) t[r].fromText = true;
  return t;
}();

constexpr RoleInfo Info(platform::AccessRole r) noexcept { return r < kRoles ? kRoleTable[r] : RoleInfo{}; }

// The state bits the engine sets beside those the backend interprets.
// (The engine's names for the contract's selectable, scrolled-out, invalid and
// sort bits are aliases of the platform's.)
inline constexpr platform::AccessStates kStateFocusable = 0x1, kStateReadOnly = 0x100,
                                        kStateChoosesItems = platform::kStateSelectable,
                                        kStateOffScreen = platform::kStateScrolledOut, kStateMultiSelect = 0x800,
                                        kStateInvalid = platform::kStateInvalid,
                                        kStateSortedUp = platform::kStateSortedAscending,
                                        kStateSortedDown = platform::kStateSortedDescending,
                                        kStateExpandable = 0x20000;
// The scroll-into-view action of the contract.
inline constexpr platform::AccessActions kActionScrollIntoView = platform::kActionScrollIntoView;

// Action kinds of the platform's accessibility-action event.
inline constexpr platform::AccessActionKind kPress = 0, kFocus = 1, kIncrement = 2, kDecrement = 3, kSetValue = 4,
                                            kScrollIntoView = 5, kExpand = 6, kCollapse = 7, kSetSelection = 8,
                                            kReplaceSelection = 9;

// The id of the node that stands for an element's embedded web view.
inline constexpr std::uint64_t kWebViewSalt = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t WebViewNodeID(std::uint64_t element) noexcept { return element ^ kWebViewSalt; }

}  // namespace access

// What a virtualised list tells the tree of one of its elements; defined by
// the lists (list/access_list.cpp).
struct AccessList {
  bool row = false;        // a row of its parent's list
  std::int64_t index = 0;  // the row's index
  bool container = false;  // the list element itself
  std::int64_t count = 0;  // the list's row count
  std::uint8_t selection = 0;  // the list's selection: 0 none, 1 single, 2 multiple
  std::uint64_t chosen = 0;    // the selected (single) or lead (multiple) row's element, 0 none
};
AccessList accessListOf(const Node& n);

// What an editable text input tells the tree; defined by the text inputs
// (text/access_text.cpp), false for an element without an editor.
// Positions count UTF-16 units.
struct AccessText {
  bool readOnly = false, multiLine = false, password = false;
  std::string placeholder, value;
  std::int64_t selStart = 0, selEnd = 0;
};
bool accessTextOf(const Node& n, AccessText& out);
// Sets an editable input's selection to [start, end) (clamped to its text)
// and brings its caret into view; false when the element has no editor.
bool accessSetSelection(Engine& e, std::uint64_t id, std::int64_t start, std::int64_t end);

// The element's platform role and whether it is exposed.
std::pair<platform::AccessRole, bool> accessRole(const Node& n);

// What the tree needs beyond the committed tree.
struct AccessInputs {
  bool windowFocused = true;
  // The platform view an element shows, or none.
  std::function<platform::WebView*(std::uint64_t element)> webView;
};

// The tree of the engine's last committed frame, with its queued
// announcements.
platform::AccessTree accessTree(Engine& e, const AccessInputs& in = {});

// The engine's window focus and the platform views of its web views.
AccessInputs accessInputs(Engine& e);

// The window's accessibility switch: off until the platform first asks;
// from then on a tree follows every frame. Announcements queued while off
// are dropped at the end of the frame.
class Accessibility {
 public:
  bool On() const { return on_; }
  // The platform's first request: switches on and answers the tree now.
  platform::AccessTree TurnOn(Engine& e, const AccessInputs& in = {});
  // After every frame: the tree to send while on (none while off); the
  // engine's announcement queue is cleared either way.
  std::optional<platform::AccessTree> AfterFrame(Engine& e, const AccessInputs& in = {});

 private:
  bool on_ = false;
};

}  // namespace velk::ui::detail
