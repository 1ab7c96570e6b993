// Package accelerator reads accelerator strings, the short texts that name a
// menu item's or a global shortcut's key combination ("CmdOrCtrl+Z",
// "Shift+CmdOrCtrl+Z", "Alt+Cmd+I", "CmdOrCtrl+Plus"), into a set of modifier
// bits and one canonical key name. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk::accelerator {

// Modifier bits of an accelerator. They differ from the modifier bits of input
// events (Shift 1, Ctrl 2, Alt 4, Super 8); the two sets are never mixed.
inline constexpr std::uint8_t kCmd = 1;
inline constexpr std::uint8_t kCtrl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kShift = 8;

struct Accelerator {
  std::uint8_t Modifiers = 0;
  // The canonical key name: one lower-case character ("a", "+", "é"), a name
  // such as "Enter", "PageUp" or "MediaPlayPause", "F1" to "F24", or "Num0" to
  // "Num9".
  std::string Key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses an accelerator string for a target system ("darwin" on macOS); the
// system only decides what "CmdOrCtrl" means (Cmd on "darwin", else Ctrl).
// Words are matched without regard to case and parts may have spaces around
// them. Fails with an "accelerator: ..." error for a malformed text.
base::Result<Accelerator> Parse(std::string_view accelerator, std::string_view system);

}  // namespace velk::accelerator
