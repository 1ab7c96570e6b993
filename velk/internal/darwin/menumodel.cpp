/*
 * Turns menu-item data into the values AppKit needs without touching any native object, and keeps
 * a registry of native item handles. keyEquivalent runs an accelerator string through the shared
 * accelerator parser. It then picks a key text by trying, in order, a single character, a function
 * key F<n> and a named key, and maps each modifier bit to its NSEvent flag. roleSelector and the
 * named-key lookup are linear scans of constant tables that answer empty when nothing matches.
 * menuRegistry groups handles by item ID in a map, each entry a vector in tracking order tagged
 * with its owner, so drop and clear hand back handles for the caller to release.
 */
#include "velk/internal/darwin/menumodel.h"

#include <array>
#include <charconv>
#include <utility>

#include "velk/internal/accelerator/accelerator.h"

namespace velk::darwin {

namespace {

// Each standard role name paired with the AppKit action selector roleSelector returns for it;
// names are compared exactly, so case matters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kRoles{{
    {"undo", "undo:"},
    {"redo", "redo:"},
    {"cut", "cut:"},
    {"copy", "copy:"},
    {"paste", "paste:"},
    {"pasteAndMatchStyle", "pasteAsPlainText:"},
    {"delete", "delete:"},
    {"selectAll", "selectAll:"},
    {"minimize", "performMiniaturize:"},
    {"zoom", "performZoom:"},
    {"close", "performClose:"},
    {"front", "arrangeInFront:"},
    {"togglefullscreen", "toggleFullScreen:"},
    {"about", "orderFrontStandardAboutPanel:"},
    {"hide", "hide:"},
    {"hideOthers", "hideOtherApplications:"},
    {"unhide", "unhideAllApplications:"},
    {"quit", "terminate:"},
    {"startSpeaking", "startSpeaking:"},
    {"stopSpeaking", "stopSpeaking:"},
}};

// Key names the parser may return, each paired with the character written as the key equivalent; a
// name must match exactly, and names not listed here give no key.
constexpr std::array<std::pair<std::string_view, char32_t>, 16> kNamedKeys{{
    {"Enter", 0x000D},
    {"Tab", 0x0009},
    {"Space", 0x0020},
    {"Backspace", 0x0008},
    {"Delete", 0xF728},
    {"Escape", 0x001B},
    {"Up", 0xF700},
    {"Down", 0xF701},
    {"Left", 0xF702},
    {"Right", 0xF703},
    {"Home", 0xF729},
    {"End", 0xF72B},
    {"PageUp", 0xF72C},
    {"PageDown", 0xF72D},
    {"Insert", 0xF727},
    {"PrintScreen", 0xF72E},
}};

// UTF-8 of a character of the Basic Multilingual Plane.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Everything from 0x800 up takes three bytes; for example F5's 0xF708 gives 0xE0|0xF = 0xEF,
    // 0x80|0x1C = 0x9C and 0x80|0x08 = 0x88.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// The number of a name "F<n>"; 0 for any other name.
int functionKey(std::string_view name) {
  // A bare "F" fails the size test, and from_chars must consume every remaining character: "F12"
  // gives 12, while "F1x", "Fn" and "F0" all give 0.
  if (name.size() < 2 || name[0] != 'F') return 0;
  int n = 0;
  auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n <= 0) return 0;
  return n;
}

// Whether the key name is a single character (a letter, a digit, "+").
bool oneCharacter(std::string_view key) {
  if (key.empty()) return false;
  const auto lead = static_cast<unsigned char>(key[0]);
  // The length of one UTF-8 sequence comes from its lead byte: one byte below 0x80, two below
  // 0xE0, three below 0xF0, else four. The key counts as one character only if it is exactly that
  // long, so "A" or "é" pass and "Up" does not.
  const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return key.size() == len;
}

}  // namespace

// Empty text or text the parser rejects gives the empty result. The single-character test runs
// first, so a bare "F" stays a letter; then F<n> becomes the character 0xF703 + n (F1 gives
// 0xF704, F5 gives 0xF708); then the named-key table is scanned.
keyEquivalentOf keyEquivalent(std::string_view accelerator_text) {
  if (accelerator_text.empty()) return {};
  auto parsed = accelerator::Parse(accelerator_text, "darwin");
  if (!parsed) return {};
  std::string key;
  if (oneCharacter(parsed->Key)) {
    key = parsed->Key;
  } else if (int n = functionKey(parsed->Key); n > 0) {
    key = utf8(static_cast<char32_t>(0xF703 + n));
  } else {
    // Names in the table are distinct, so at most one entry matches even though the loop does not
    // stop early.
    for (const auto& [name, c] : kNamedKeys) {
      if (name == parsed->Key) key = utf8(c);
    }
  }
  // A key this code cannot express drops the whole accelerator, modifiers included:
  // "Ctrl+VolumeUp" gives an empty key and mask 0.
  if (key.empty()) return {};
  // Each parser modifier bit maps to one NSEvent flag independently, so any combination of the
  // four can be expressed.
  std::uint64_t mask = 0;
  const std::uint8_t mods = parsed->Modifiers;
  if ((mods & accelerator::kCmd) != 0) mask |= kCommandFlag;
  if ((mods & accelerator::kCtrl) != 0) mask |= kControlFlag;
  if ((mods & accelerator::kAlt) != 0) mask |= kOptionFlag;
  if ((mods & accelerator::kShift) != 0) mask |= kShiftFlag;
  return {std::move(key), mask};
}

// Linear scan of kRoles; an unknown or empty role answers an empty view, which callers treat as
// having no standard action.
std::string_view roleSelector(std::string_view role) {
  for (const auto& [name, selector] : kRoles) {
    if (name == role) return selector;
  }
  return {};
}

// Both conditions are needed: a checked normal or submenu item still shows no mark.
std::int64_t checkState(const platform::MenuItem& item) {
  const bool checkable = item.Type == platform::kMenuCheckbox || item.Type == platform::kMenuRadio;
  return item.Checked && checkable ? 1 : 0;
}

// Copies only ID, Label, Role and Enabled; every other field keeps the default of a new MenuItem.
// The accelerator is fixed to "CmdOrCtrl+=", which keyEquivalent turns into "=" with the command
// flag.
platform::MenuItem zoomTwin(const platform::MenuItem& item) {
  platform::MenuItem twin;
  twin.ID = item.ID;
  twin.Label = item.Label;
  twin.Role = item.Role;
  twin.Enabled = item.Enabled;
  twin.Type = platform::kMenuNormal;
  twin.Accelerator = "CmdOrCtrl+=";
  return twin;
}

// Walks every ID; erase_if keeps the surviving entries in their order while collecting the owner's
// handles, so the result runs by ascending ID and then tracking order. An ID left empty is erased
// and the walk continues from erase's return; an owner with no entries gives an empty vector.
std::vector<Handle> menuRegistry::drop(std::int64_t owner) {
  std::vector<Handle> out;
  for (auto it = byID_.begin(); it != byID_.end();) {
    std::erase_if(it->second, [&](const nativeItem& n) {
      if (n.owner != owner) return false;
      out.push_back(n.item);
      return true;
    });
    it = it->second.empty() ? byID_.erase(it) : std::next(it);
  }
  return out;
}

// Unknown IDs are ignored; the handle is matched by value, so the item must already be tracked
// under this ID, as buildItem does before markTwin is called.
void menuRegistry::markTwin(std::int64_t id, Handle item) {
  auto it = byID_.find(id);
  if (it == byID_.end()) return;
  for (auto& n : it->second) {
    if (n.item == item) n.twin = true;
  }
}

// Returns a copy, so the caller may iterate it while the registry changes.
std::vector<nativeItem> menuRegistry::items(std::int64_t id) const {
  auto it = byID_.find(id);
  return it == byID_.end() ? std::vector<nativeItem>{} : it->second;
}

// Collects handles in ID order before emptying the map; nothing is released here.
std::vector<Handle> menuRegistry::clear() {
  std::vector<Handle> out;
  for (auto& [id, list] : byID_) {
    for (auto& n : list) out.push_back(n.item);
  }
  byID_.clear();
  return out;
}

}  // namespace velk::darwin
