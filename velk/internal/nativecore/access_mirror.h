// AccessMirror keeps the accessibility tree a backend last handed to the
// operating system and answers each new tree with what changed: the elements
// to create and remove, for each node the attribute groups whose inputs
// changed, parents and child lists, the rows of tables, layout, focus and
// announcements. A backend walks the delta and sends only that to its
// accessibility layer (AppKit's elements, ATK objects), so an unchanged frame
// costs comparisons only. Main thread only, like every surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/internal/platform/access.h"

namespace velk::nativecore {

// The attribute groups of an element, a set. Each group is sent as a whole;
// its comment names the inputs it reads.
using AccessGroups = std::uint32_t;
inline constexpr AccessGroups kGroupRole = 1 << 0;         // Role; segment, search, protected, multi-line
inline constexpr AccessGroups kGroupTitle = 1 << 1;        // Label and Role: title or label
inline constexpr AccessGroups kGroupEnabled = 1 << 2;      // disabled
inline constexpr AccessGroups kGroupExpanded = 1 << 3;     // expanded
inline constexpr AccessGroups kGroupOrientation = 1 << 4;  // sliders: vertical
inline constexpr AccessGroups kGroupRange = 1 << 5;        // ranged roles: Min, Max
inline constexpr AccessGroups kGroupValue = 1 << 6;        // the value (AccessValueOf's inputs)
inline constexpr AccessGroups kGroupLevel = 1 << 7;        // Level above 0, not a heading: disclosure level
inline constexpr AccessGroups kGroupDisclosed = 1 << 8;    // tree items: expanded
inline constexpr AccessGroups kGroupIndex = 1 << 9;        // PosInSet above 0
inline constexpr AccessGroups kGroupSelected = 1 << 10;    // selectable rows: selected
inline constexpr AccessGroups kGroupPlaceholder = 1 << 11;
inline constexpr AccessGroups kGroupSort = 1 << 12;  // column headers: sort states
inline constexpr AccessGroups kGroupHelp = 1 << 13;  // Description
inline constexpr AccessGroups kGroupText = 1 << 14;  // text roles: Value, SelStart, SelEnd

// Role groups the backends share.
constexpr bool AccessTitled(platform::AccessRole r) noexcept {
  return (r >= 2 && r <= 6) || r == 16 || r == 18 || r == 28 || r == 31 || (r >= 40 && r <= 42);
}
constexpr bool AccessToggle(platform::AccessRole r) noexcept {
  return r == 4 || r == 5 || r == 6 || r == 18 || r == 31;
}
constexpr bool AccessText(platform::AccessRole r) noexcept { return r == 9 || r == 32; }
constexpr bool AccessRow(platform::AccessRole r) noexcept { return r == 22 || r == 26 || r == 27; }
constexpr bool AccessTableLike(platform::AccessRole r) noexcept { return r == 11 || r == 21 || r == 25; }
constexpr bool AccessMenuItem(platform::AccessRole r) noexcept { return r >= 40 && r <= 42; }

// What one node needs sent.
struct AccessNodeDelta {
  std::size_t Index = 0;  // in the tree's Nodes
  AccessGroups Groups = 0;
  bool ValueChanged = false;  // the value was re-applied to an existing element
};

// A node whose accessibility parent changed: the node at Parent, or the root
// when Parent is negative.
struct AccessParentDelta {
  std::size_t Index = 0;
  std::int64_t Parent = -1;
};

// A node whose children changed: the claimed web view first (when there is
// one), then the child nodes in order.
struct AccessChildrenDelta {
  std::size_t Index = 0;
  platform::WebView* WebView = nullptr;
  std::vector<std::size_t> Children;  // node indexes
};

// A table-like node's rows, sent on every tree.
struct AccessTableDelta {
  std::size_t Index = 0;
  std::vector<std::size_t> Rows, VisibleRows, SelectedRows;  // node indexes
  std::int64_t Count = 0;
  bool CountChanged = false;
  // Rows without a position and the index each gets among the rows.
  std::vector<std::pair<std::size_t, std::int64_t>> Unpositioned;
  // The selection differs from the last one reported (never for a table
  // created by this tree).
  bool SelectionChanged = false;
};

struct AccessDelta {
  std::vector<std::uint64_t> Created;  // node IDs, in tree order
  std::vector<std::uint64_t> Removed;  // node IDs no longer in the tree
  std::vector<AccessNodeDelta> Nodes;  // nodes with groups to send, in tree order
  std::vector<AccessParentDelta> Parents;
  std::vector<AccessChildrenDelta> Children;
  std::vector<AccessTableDelta> Tables;
  std::vector<std::size_t> TopLevel;  // node indexes of the top-level nodes
  bool TopLevelChanged = false;
  bool LayoutChanged = false;
  bool FocusChanged = false;  // the focus moved to a node of the tree
  std::vector<std::string> Announcements;
};

class AccessMirror {
 public:
  // Whether a node may claim a web view (one embedded in this window, open).
  using Claimable = std::function<bool(platform::WebView*)>;

  // Applies a tree: answers what changed since the tree last applied. The
  // answer stays valid until the next Apply or Clear.
  const AccessDelta& Apply(const platform::AccessTree& tree, const Claimable& claimable = {});

  // Forgets every element (the surface is gone); the next tree creates all.
  void Clear();

  // The nodes last applied, in tree order, and the focus.
  const std::vector<platform::AccessNode>& Nodes() const noexcept { return nodes_; }
  std::uint64_t Focus() const noexcept { return focus_; }
  // The node last applied with this ID; null when none.
  const platform::AccessNode* Find(std::uint64_t id) const;
  // The node that claimed a web view in the last tree; null when none.
  const platform::AccessNode* Claimer(const platform::WebView* web_view) const;
  // The index of the deepest node whose bounds hold the point (nodes come
  // after their parents); negative when none.
  std::int64_t HitTest(double x, double y) const;

 private:
  struct State {
    bool skip = false;    // repeats an earlier node's ID: left out
    bool placed = false;  // its parent was reported
    bool top = false;
    std::uint64_t parent_id = 0;
    std::vector<std::uint64_t> children;
    platform::WebView* web_view = nullptr;  // the web view it claimed
    std::vector<std::uint64_t> chosen;      // selected rows last reported
    std::int64_t count = -1;                // row count last reported
    std::uint64_t born = 0;                 // the application that created it
  };

  void noteFocus(std::uint64_t focus);

  std::vector<platform::AccessNode> nodes_;  // the tree last applied
  std::vector<State> states_;                // beside nodes_
  std::unordered_map<std::uint64_t, std::size_t> index_;  // ID to position in nodes_
  std::uint64_t focus_ = 0;
  std::uint64_t serial_ = 0;  // applications so far
  // The structure last computed holds for an identical tree: no node named
  // a web view (whose claim may change outside the tree) or repeated an ID.
  bool reusable_ = false;
  std::vector<std::uint64_t> top_ids_;
  AccessDelta delta_;
  // Scratch reused across trees.
  std::vector<std::uint64_t> ids_;        // per node: its ID
  std::vector<std::int64_t> parent_of_;   // per node: its parent's index, -1 top-level
  std::vector<platform::WebView*> web_of_;  // per node: the web view it names
  std::vector<std::size_t> child_start_;  // per node: its children's span in child_list_
  std::vector<std::size_t> child_list_;
  std::vector<std::size_t> cursor_;
  std::vector<std::size_t> table_nodes_;
  std::vector<platform::WebView*> claimed_;
  std::vector<std::uint64_t> chosen_;
};

// The value of a node as its accessibility value: what kind it is.
enum class AccessValueKind : std::uint8_t { None, Number, Text };
struct AccessValue {
  AccessValueKind Kind = AccessValueKind::None;
  double Number = 0;
  std::string_view Text;  // into the node
};
// The value a node shows: expanded for disclosures, 2/1/0 for toggles, Now
// for ranged roles (none below Min), the label of static text, a heading's
// level, else the text value.
AccessValue AccessValueOf(const platform::AccessNode& node);

// UTF-16 helpers over a node's Value. Ranges of units saturate: a length
// that would run past the end stops at the end.
std::size_t UTF16Length(std::string_view value) noexcept;
// The selection (characters, clamped, the end raised to the start) as a
// UTF-16 location and length.
struct UnitRange {
  std::uint64_t Location = 0;
  std::uint64_t Length = 0;
  friend bool operator==(const UnitRange&, const UnitRange&) = default;
};
UnitRange AccessSelectionUnits(std::string_view value, std::int64_t sel_start, std::int64_t sel_end) noexcept;
// A range of units clamped to the text: start and end units.
struct UnitSpan {
  std::size_t Start = 0;
  std::size_t End = 0;
};
UnitSpan ClampUnits(std::size_t units, std::uint64_t location, std::uint64_t length) noexcept;
// The text of a unit range (unpaired surrogates at its edges as U+FFFD).
std::string AccessStringForRange(std::string_view value, std::uint64_t location, std::uint64_t length);
// A unit range turned into characters: From, To.
struct CharRange {
  std::int64_t From = 0;
  std::int64_t To = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};
CharRange AccessUnitsToCharacters(std::string_view value, std::uint64_t location, std::uint64_t length);
// Entry i: the UTF-16 units before character i; one entry more than there
// are characters.
std::vector<std::size_t> UTF16Offsets(std::string_view value);

}  // namespace velk::nativecore
