// Global hot keys through Carbon's hot-key service: the key table (names as
// accelerator::Parse gives them, codes of the US layout's key positions),
// the modifier masks, and the press handler that reports a press to the
// application's handler. Registration lives in the Backend (main thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"

namespace velk::darwin {

// The signature of every hot key of this backend ('VeLk').
inline constexpr std::uint32_t kHotkeySignature = 0x56654C6B;
// Carbon's modifier masks.
inline constexpr std::uint32_t kCmdKey = 0x100, kShiftKey = 0x200, kOptionKey = 0x800, kControlKey = 0x1000;
// The event the press handler is installed for: class 'keyb', kind 5.
inline constexpr eventTypeSpec kHotkeyPressedEvent{0x6B657962, 5};
// The direct-object parameter ('----') of type 'hkid'.
inline constexpr std::uint32_t kDirectObject = 0x2D2D2D2D, kHotkeyIDType = 0x686B6964;

struct hotkeyKey {
  std::string_view name;
  std::uint32_t code;
};
// The 100 keys a global shortcut may use.
std::span<const hotkeyKey> hotkeyKeys();
std::optional<std::uint32_t> hotkeyCode(std::string_view name);
// Carbon's mask for accelerator modifier bits (Command 1, Control 2,
// Option 4, Shift 8).
std::uint32_t carbonModifiers(std::uint8_t accelerator_modifiers);

// What a shortcut registers: the key code and the modifier mask.
struct hotkeySpec {
  std::uint32_t code = 0, mask = 0;
  friend bool operator==(const hotkeySpec&, const hotkeySpec&) = default;
};
// The key code and mask of an accelerator text: the parser's error as it
// is, "velk: key %q cannot be used in a global shortcut" for a key outside
// the table; "+" is "=" with Shift.
base::Result<hotkeySpec> hotkeySpecOf(std::string_view accelerator);

// Carbon's hot-key press handler: reports the event's hot-key identifier to
// the current backend's handler and answers 0 (handled).
std::int32_t hotkeyPressed(Handle next, Handle event, void* user_data);

}  // namespace velk::darwin
