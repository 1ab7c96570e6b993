// Private to the package: what GDK's keys, modifiers, buttons and cursors
// are in the platform contract's terms. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "velk/internal/platform/window.h"

namespace velk::gtk {

// The key a keyval stands for: the named keys, else the key of its character.
platform::Key keyForKeyval(unsigned keyval) noexcept;

// The key at the place of an X hardware keycode on a US keyboard; 0 for a
// code outside the table (spare codes a tool remapped land there).
platform::Key physicalKey(unsigned hardware_keycode) noexcept;

// The modifiers of a GDK state, as macOS lays them out: the Ctrl key reports
// Super (Command) and the Super key Ctrl, so the toolkit's primary modifier
// is the key Linux users press for it.
platform::Modifiers modifiersOf(unsigned gdk_state) noexcept;

// The modifier keys of a GDK state as pressed: the Ctrl key is Ctrl and the
// Super key Super (what a terminal encodes).
platform::Modifiers pressedModifiersOf(unsigned gdk_state) noexcept;

// Whether a GDK state holds the Ctrl key without Super: a chord a content
// that reads keys itself takes before the menus.
bool controlChord(unsigned gdk_state) noexcept;

// The GDK modifier mask a modifier key's keyval sets, 0 for other keys.
unsigned modifierMaskOf(unsigned keyval) noexcept;

// The pointer button of a GDK button number: 1, 3 and 2 are 0, 1 and 2; any
// other is 2 (the side buttons are keys, sideKey).
std::int64_t buttonOf(unsigned gdk_button) noexcept;

// The back and forward keys of the side buttons 8 and 9; 0 for another.
platform::Key sideKey(unsigned gdk_button) noexcept;

// The CSS cursor name of a cursor; "default" for a value outside the set.
const char* cursorName(platform::Cursor cursor) noexcept;

}  // namespace velk::gtk
