// The accessibility tree and the input-method contract that travel through a
// window's surface between the UI engine and the backend. All text positions
// count UTF-16 code units.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/platform/records.h"

namespace velk::platform {

class WebView;

struct TextRange {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextSelection {
  TextRange Range;
  bool Reversed = false;  // the caret is at Start
  // The caret: the start of Range when reversed, else its end.
  std::int64_t Caret() const noexcept { return Reversed ? Range.Start : Range.End; }
};

// What BoundsForRange answers: the first line's rectangle of a range, the
// part of the range it covers, and whether the rectangle lies inside the
// element (the rectangle is given either way: the candidate window needs it
// even while the caret is scrolled out of view).
struct RangeBounds {
  RectF Bounds;
  TextRange Actual;
  bool Ok = false;
};

// What TextForRange answers: the text of a range clipped to the text, and the
// range it covers.
struct RangeText {
  std::string Text;
  TextRange Actual;
};

// An editor's side of the input method, called by the backend's input-method
// bridge on the main thread.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;

  // The first line of `range` in the surface.
  virtual RangeBounds BoundsForRange(TextRange range) = 0;
  // The text position nearest a point of the surface; none when unknown.
  virtual std::optional<std::int64_t> IndexForPoint(double x, double y) = 0;
  // The composition's range; none when nothing is being composed.
  virtual std::optional<TextRange> MarkedRange() = 0;
  // Commits text replacing `range`, or the composition, or the selection when
  // no range is given.
  virtual void ReplaceText(std::optional<TextRange> range, const std::string& text) = 0;
  virtual TextSelection Selection() = 0;
  // Sets the composition text; `selected` is the selection inside it.
  virtual void SetMarkedText(std::optional<TextRange> range, const std::string& text,
                             TextRange selected) = 0;
  virtual RangeText TextForRange(TextRange range) = 0;
  // Accepts the composition as committed text.
  virtual void UnmarkText() = 0;
};

struct TextInputState {
  bool Active = false;  // an editable text has the keyboard focus
  RectF Caret;          // where input-method windows are placed
  std::string Text;     // the editor's text as the input method may see it
  std::int64_t Start = 0;
  std::int64_t End = 0;  // the selection in Text
  std::shared_ptr<TextInputClient> Client;
  bool NoInputMethod = false;  // keys go straight to the editor (password fields)
  // The focused element reads keys itself (a terminal): a chord of the Ctrl
  // key reaches it before the window's menus, where Ctrl is the command
  // modifier.
  bool RawKeys = false;
};

// The role of an accessibility node (the UI engine's role numbers are these
// plus 2).
using AccessRole = std::uint8_t;
inline constexpr AccessRole kRoleGroup = 0;
inline constexpr AccessRole kRoleStaticText = 1;
inline constexpr AccessRole kRoleButton = 2;
inline constexpr AccessRole kRoleLink = 3;
inline constexpr AccessRole kRoleCheckbox = 4;
inline constexpr AccessRole kRoleRadioButton = 5;
inline constexpr AccessRole kRoleSwitch = 6;
inline constexpr AccessRole kRoleSlider = 7;
inline constexpr AccessRole kRoleProgressIndicator = 8;
inline constexpr AccessRole kRoleTextField = 9;
inline constexpr AccessRole kRoleImage = 10;
inline constexpr AccessRole kRoleList = 11;
inline constexpr AccessRole kRoleScrollArea = 12;
inline constexpr AccessRole kRoleDialog = 13;
inline constexpr AccessRole kRolePopover = 14;
inline constexpr AccessRole kRoleTooltip = 15;
inline constexpr AccessRole kRolePopUpButton = 16;
inline constexpr AccessRole kRoleTabList = 17;
inline constexpr AccessRole kRoleTab = 18;
inline constexpr AccessRole kRoleSplitter = 19;
inline constexpr AccessRole kRoleStatus = 20;
inline constexpr AccessRole kRoleTable = 21;
inline constexpr AccessRole kRoleTableRow = 22;
inline constexpr AccessRole kRoleCell = 23;
inline constexpr AccessRole kRoleColumnHeader = 24;
inline constexpr AccessRole kRoleTree = 25;
inline constexpr AccessRole kRoleTreeItem = 26;
inline constexpr AccessRole kRoleListItem = 27;
inline constexpr AccessRole kRoleMenuButton = 28;
inline constexpr AccessRole kRoleToolbar = 29;
inline constexpr AccessRole kRoleRadioGroup = 30;
inline constexpr AccessRole kRoleToggleButton = 31;
inline constexpr AccessRole kRoleComboBox = 32;
inline constexpr AccessRole kRoleDisclosure = 33;
inline constexpr AccessRole kRoleMeter = 34;
inline constexpr AccessRole kRoleSpinButton = 35;
inline constexpr AccessRole kRoleColorWell = 36;
inline constexpr AccessRole kRoleAlertDialog = 37;
inline constexpr AccessRole kRoleMenu = 38;
inline constexpr AccessRole kRoleMenuBar = 39;
inline constexpr AccessRole kRoleMenuItem = 40;
inline constexpr AccessRole kRoleCheckboxMenuItem = 41;
inline constexpr AccessRole kRoleRadioMenuItem = 42;
inline constexpr AccessRole kRoleHeading = 43;

// Whether a role carries a range (Min, Max, Now, Step): slider, progress
// indicator, meter and spin button.
constexpr bool Ranged(AccessRole role) noexcept {
  return role == kRoleSlider || role == kRoleProgressIndicator || role == kRoleMeter ||
         role == kRoleSpinButton;
}

// The actions a node offers (a set); AccessActionKind names one of them.
using AccessActions = std::uint8_t;
using AccessActionKind = std::uint8_t;
inline constexpr AccessActions kActionPress = 1;
inline constexpr AccessActions kActionFocus = 2;
inline constexpr AccessActions kActionIncrement = 4;
inline constexpr AccessActions kActionDecrement = 8;
inline constexpr AccessActions kActionSetValue = 16;  // editable text
inline constexpr AccessActions kActionScrollIntoView = 32;
inline constexpr AccessActions kActionExpand = 64;  // expand or collapse

// A node's states (a set). These are the bits a backend interprets; the UI
// engine sets further bits of its own.
using AccessStates = std::uint32_t;
inline constexpr AccessStates kStateDisabled = 2;
inline constexpr AccessStates kStateChecked = 4;
inline constexpr AccessStates kStateMixed = 8;
inline constexpr AccessStates kStateExpanded = 32;
inline constexpr AccessStates kStateMultiLine = 64;
inline constexpr AccessStates kStateSecure = 128;
inline constexpr AccessStates kStateSelectable = 512;    // a row that carries a selection state
inline constexpr AccessStates kStateScrolledOut = 1024;  // a row scrolled out of view
inline constexpr AccessStates kStateSegment = 4096;
inline constexpr AccessStates kStateSearchField = 8192;
inline constexpr AccessStates kStateInvalid = 16384;  // an invalid entry
inline constexpr AccessStates kStateSortedAscending = 32768;
inline constexpr AccessStates kStateSortedDescending = 65536;
inline constexpr AccessStates kStateVertical = 262144;

// A run of styled text in a node's Value.
struct AccessTextRun {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::string Family;
  float Size = 0;
  std::int64_t Weight = 0;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  std::uint8_t Color[4] = {};       // RGBA
  std::uint8_t Background[4] = {};  // RGBA
  std::string Link;                 // URL of a link
  std::int64_t Heading = 0;         // heading level, 0 none
};

struct AccessNode {
  std::uint64_t ID = 0;        // stable across frames
  std::int64_t Parent = -1;    // index of the parent in AccessTree::Nodes, -1 at the top
  AccessRole Role = kRoleGroup;
  std::string Label;
  std::string Value;
  RectF Bounds;
  AccessStates States = 0;
  double Min = 0;
  double Max = 0;
  double Now = 0;
  double Step = 0;  // the range of a ranged role
  std::int64_t SelStart = 0;
  std::int64_t SelEnd = 0;  // text selection
  std::string Placeholder;
  std::string Description;
  std::int64_t Level = 0;  // heading or tree level
  std::int64_t PosInSet = 0;
  std::int64_t SetSize = 0;
  AccessActions Actions = 0;
  platform::WebView* WebView = nullptr;  // an embedded web view the node stands for
  std::vector<AccessTextRun> TextRuns;
};

struct AccessTree {
  std::vector<AccessNode> Nodes;  // each parent before its children
  std::uint64_t Focus = 0;        // ID of the focused node
  std::vector<std::string> Announcements;  // to be spoken now
};

}  // namespace velk::platform
