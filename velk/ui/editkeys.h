// The keys and modifiers the editor handles, and its control-key bindings.
#pragma once

#include <optional>

#include "velk/ui/ui.h"

namespace velk::ui {

inline constexpr Modifiers ModShift = 1, ModControl = 2, ModAlt = 4, ModSuper = 8;
// The modifier of the standard editing shortcuts (Command on the Mac).
inline constexpr Modifiers PrimaryModifier = ModSuper;

inline constexpr Key KeyEnter = 1, KeyEscape = 2, KeyBackspace = 3, KeyTab = 4, KeySpace = 5, KeyDelete = 6,
                     KeyInsert = 7, KeyHome = 8, KeyEnd = 9, KeyPageUp = 10, KeyPageDown = 11, KeyLeft = 12,
                     KeyRight = 13, KeyUp = 14, KeyDown = 15, KeyF1 = 16, KeyF12 = 27, KeyA = 50, KeyZ = 75;
// The letter keys, A to Z.
constexpr Key letterKey(char c) { return static_cast<Key>(KeyA + (c - 'A')); }

// The key Control+key stands for (B Left, F Right, P Up, N Down, H
// Backspace, D Delete), if any.
std::optional<Key> controlKey(Key k);

}  // namespace velk::ui
