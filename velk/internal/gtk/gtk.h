// Package gtk is the Linux backend of the platform contract, on GTK 3: the
// native loop on GLib's default main context, native windows, and the
// surface through which rendered frames reach the screen, paced by GDK's
// frame clock; the surface's pointer, keys and input method; key
// equivalents of the application's and windows' menus (there is no menu
// bar) and context menus. Modifiers are reported as macOS lays them out: the
// Ctrl key is Super (Command) and the Super key Ctrl, so that the shortcuts
// of the toolkit and of menus are the keys Linux users press; key events
// also carry the modifier keys as pressed (SurfaceEvent::PhysicalMods), which
// a terminal encodes, and a content that reads keys itself takes its Ctrl
// chords before the menus, which get those it does not act on and the quit
// item's.
//
// A surface is a drop target for any program's drags and starts data drags
// of its own from the press in progress (XDND through GTK's drag and drop).
// The clipboard is X's CLIPBOARD selection through GtkClipboard, dialogs are
// GTK dialogs, the appearance comes from GTK's settings, and the desktop
// shell and the network's state from GIO. What Linux has no place for
// (trays, global hot keys, the dock, login items, URL-scheme registration,
// recent documents) answers "velk: ... is not supported on Linux", wrapping
// platform::Unsupported(); so do desktop notifications and secrets until the
// backend reaches the session's services. File watching, power and settings
// are the headless backend's.
//
// Linux only; GTK's headers stay in the .cpp files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk {

// The backend; its Init opens the display.
std::unique_ptr<platform::Backend> New();

// What a test can see of a surface made by this backend.
struct SurfaceProbe {
  bool Ticking = false;       // a tick callback is installed on the frame clock
  std::int64_t Ticks = 0;     // ticks received
  std::int64_t Paints = 0;    // times the drawing area painted a presented frame
  std::int64_t Presents = 0;  // frames the content presented (whole or damaged)
  bool HasImage = false;      // a presented frame is kept
  std::string Cursor;         // the name of the cursor shown
  platform::Rect Candidates;  // where the input method's candidate window goes
};
SurfaceProbe Probe(platform::Surface& surface);

// The GtkWindow of a window made by this backend (none for another kind).
void* NativeWindow(platform::Window& window);

// Runs a key event (a GdkEventKey*) through a window as GTK delivers it: the
// window's menu and the application's menu, then the surface.
void HandleKey(platform::Window& window, void* event);

// The X window of the open context menu, 0 when none is open.
std::uintptr_t PopupMenuHandle();

}  // namespace velk::gtk
