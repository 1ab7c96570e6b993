/*
 * Maps accelerator texts to Carbon hot keys and reports their presses. hotkeySpecOf parses the
 * text, looks the key name up in a fixed table and turns the modifier bits into Carbon's mask.
 * Backend::RegisterHotkey installs the press handler on its first successful call, then registers
 * the key. It keeps two maps keyed by identifier, hotkeys holding the system's reference and
 * hotkeyShortcuts holding the spec, and UnregisterHotkey clears both together. hotkeyPressed
 * passes a pressed key's identifier to the current backend's handler.
 */
#include "velk/internal/darwin/hotkeys.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/strings.h"
#include "velk/internal/accelerator/accelerator.h"
#include "velk/internal/darwin/backend.h"

namespace velk::darwin {

namespace {

// Names are matched exactly as the parser spells them, and no name or code appears twice, so each
// lookup has one answer. There is no entry for "+".
constexpr std::array<hotkeyKey, 100> kKeys{{
    // Letters.
    {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
    {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"o", 31}, {"u", 32},
    {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
    // Digits.
    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25}, {"7", 26}, {"8", 28}, {"0", 29},
    // Punctuation.
    {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43}, {"/", 44},
    {".", 47}, {"`", 50},
    // Editing and navigation.
    {"Enter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"Escape", 53}, {"Delete", 117},
    {"Home", 115}, {"End", 119}, {"PageUp", 116}, {"PageDown", 121}, {"Insert", 114}, {"Left", 123},
    {"Right", 124}, {"Down", 125}, {"Up", 126},
    // Function keys.
    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96}, {"F6", 97}, {"F7", 98}, {"F8", 100},
    {"F9", 101}, {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
    {"F16", 106}, {"F17", 64}, {"F18", 79}, {"F19", 80}, {"F20", 90},
    // Volume.
    {"VolumeUp", 72}, {"VolumeDown", 73}, {"VolumeMute", 74},
    // Keypad.
    {"Num0", 82}, {"Num1", 83}, {"Num2", 84}, {"Num3", 85}, {"Num4", 86}, {"Num5", 87}, {"Num6", 88},
    {"Num7", 89}, {"Num8", 91}, {"Num9", 92}, {"NumDec", 65}, {"NumMult", 67}, {"NumAdd", 69}, {"NumDiv", 75},
    {"NumSub", 78},
}};

}  // namespace

std::span<const hotkeyKey> hotkeyKeys() { return kKeys; }

std::optional<std::uint32_t> hotkeyCode(std::string_view name) {
  // A linear, case-sensitive search, so "A" or "F21" give nullopt.
  auto it = std::ranges::find(kKeys, name, &hotkeyKey::name);
  if (it == kKeys.end()) return std::nullopt;
  return it->code;
}

// Each modifier bit sets its Carbon bit independently: for example, Ctrl with Alt gives 0x1000 |
// 0x800 = 0x1800.
std::uint32_t carbonModifiers(std::uint8_t m) {
  std::uint32_t mask = 0;
  if (m & accelerator::kCmd) mask |= kCmdKey;
  if (m & accelerator::kCtrl) mask |= kControlKey;
  if (m & accelerator::kAlt) mask |= kOptionKey;
  if (m & accelerator::kShift) mask |= kShiftKey;
  return mask;
}

base::Result<hotkeySpec> hotkeySpecOf(std::string_view text) {
  auto acc = accelerator::Parse(text, "darwin");
  if (!acc) return std::unexpected(acc.error());
  std::uint32_t extra = 0;
  std::string_view key = acc->Key;
  // The table has no "+" key, so Plus becomes "=" with Shift added: Cmd+Plus gives code 24 and
  // mask 0x100 | 0x200 = 0x300.
  if (key == "+") {
    key = "=";
    extra = kShiftKey;
  }
  auto code = hotkeyCode(key);
  if (!code)
    return std::unexpected(
        base::Error::New(fmt::format("velk: key {} cannot be used in a global shortcut", base::Quote(acc->Key))));
  return hotkeySpec{*code, carbonModifiers(acc->Modifiers) | extra};
}

// Answers 0 on every path. With no current backend, or when the identifier parameter can't be
// read, the press is dropped unreported.
std::int32_t hotkeyPressed(Handle, Handle event, void*) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  eventHotKeyID id;
  Binding& b = be->binding();
  if (b.GetEventParameter(event, kDirectObject, kHotkeyIDType, nullptr, sizeof id, nullptr, &id) != 0) return 0;
  if (platform::AppHandler* h = be->handler()) h->HotkeyPressed(id.id);
  return 0;
}

base::Error Backend::RegisterHotkey(std::int64_t id, const std::string& accelerator) {
  auto spec = hotkeySpecOf(accelerator);
  if (!spec) return spec.error();
  const Handle target = b_.GetApplicationEventTarget();
  // hkInstalled is set only after a successful install, so a failed install is retried by the next
  // registration and a successful one is never repeated.
  if (!hkInstalled) {
    Handle ref = 0;
    std::int32_t status = b_.InstallEventHandler(target, reinterpret_cast<void*>(&hotkeyPressed), 1,
                                                 &kHotkeyPressedEvent, nullptr, &ref);
    if (status != 0) return base::Error::New(fmt::format("velk: cannot install hot key handler ({})", status));
    hkInstalled = true;
  }
  // An identifier registered again gives up its earlier hot key, but only
  // once the system has granted the new one: a refusal changes nothing.
  if (auto held = hotkeyShortcuts.find(id); held != hotkeyShortcuts.end() && held->second == *spec) return {};
  Handle ref = 0;
  // Only the low 32 bits of id are registered, and so reported back: (1 << 32) + 7 presses as 7.
  const eventHotKeyID hk{kHotkeySignature, static_cast<std::uint32_t>(id)};
  if (std::int32_t status = b_.RegisterEventHotKey(spec->code, spec->mask, hk, target, 0, &ref); status != 0)
    return base::Error::New(fmt::format(
        "velk: cannot register shortcut {}, it may be used by another application ({})", accelerator, status));
  // Only after the system grants the new key is the identifier's earlier one dropped from both
  // maps and the system; then both maps take the new reference and spec.
  UnregisterHotkey(id);
  hotkeys[id] = ref;
  hotkeyShortcuts[id] = *spec;
  return {};
}

void Backend::UnregisterHotkey(std::int64_t id) {
  auto it = hotkeys.find(id);
  if (it == hotkeys.end()) return;
  (void)b_.UnregisterEventHotKey(it->second);
  hotkeys.erase(it);
  hotkeyShortcuts.erase(id);
}

}  // namespace velk::darwin
