// The fake AppKit's menus, status bar, popovers, event monitors and mouse
// state, installed with every FakeAppKit (main thread only).
//
// Menus retain their items and items their submenus; the application
// retains its main menu. popUpMenuPositioningItem:... and a status button's
// performClick: with a menu attached run the test's tracking function,
// which may pick an item (ClickItem) as the user would. A picked item sends
// its action to its target, or, with no target, up the responder chain:
// the action is recorded and the window actions (performClose: and its
// kin) reach the key window. Hidden items answer
// allowsKeyEquivalentWhenHidden, or lack it after
// SetHiddenKeyEquivalents(false).
//
// The status bar keeps its items (retained until removeStatusItem:); each
// item has a button whose window, appearance and highlight the test sees
// and switches. Popovers keep their state, make a window for their content
// view when first shown, and close as AppKit does (UserClosePopover asks
// popoverShouldClose: first; close tells popoverDidClose:). Event monitors
// keep their handler blocks, which the test calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwin.h"

namespace velk::darwin::darwintest {

class FakeAppKit;

struct MenuItemState {
  std::string Title, KeyEquivalent, ToolTip, Action;  // Action: the selector's name, "" for none
  std::uint64_t Mask = 0;
  Handle Target = 0, Submenu = 0;
  std::int64_t Tag = 0, State = 0;
  bool Enabled = true, Hidden = false, Separator = false, AllowsWhenHidden = false;
};
MenuItemState MenuItem(Handle item);

struct MenuState {
  std::string Title;
  std::vector<Handle> Items;
  bool AutoEnables = true;
  std::int64_t Direction = 0;  // 1 right to left
};
MenuState Menu(Handle menu);
// Whether an object is still alive.
bool Alive(Handle obj);

// The application's menus.
Handle MainMenu();
Handle WindowsMenu();
Handle ServicesMenu();
Handle HelpMenu();

void SetHiddenKeyEquivalents(bool supported);
// Runs while a menu tracks (popup or status button); none: closes unpicked.
void OnMenuTracking(std::function<void(Handle menu)> fn);
struct PopupState {
  Handle Menu = 0, View = 0;
  NSPoint Location;
  std::int64_t ViewDirection = 0;  // the view's direction while it tracked
};
std::vector<PopupState> Popups();
// The user picks an item; answers whether its action reached an object.
void ClickItem(Handle item);
std::vector<std::string> ChainActions();
// A view's layout direction.
std::int64_t Direction(Handle view);

// The status bar.
struct StatusItemState {
  Handle Button = 0, Menu = 0, Image = 0;
  std::string AutosaveName, Title, ToolTip;
  bool Highlighted = false, Removed = false, Template = false;
  NSSize ImageSize;
  std::vector<std::string> Observers;  // key paths observed on the button
};
std::vector<Handle> StatusItems();
StatusItemState StatusItem(Handle item);
// Gives the button a window with that frame (bottom-left screen
// coordinates); none takes it away.
void SetStatusWindow(Handle button, std::optional<NSRect> frame);
Handle StatusWindow(Handle button);
// A click on the button as AppKit reports it: the current event, then the
// button's action (or its menu's tracking when it has one).
void ClickStatusButton(Handle button, bool right);
// Switches the button's appearance and tells its observers.
void SetStatusDark(Handle button, bool dark);

// Popovers.
struct PopoverState {
  bool Shown = false, Animates = true;
  std::int64_t Behavior = 0, Shows = 0;
  Handle Delegate = 0, Controller = 0, Window = 0, ShownView = 0;
  NSSize ContentSize;
  NSRect ShownRect, PositioningRect;
  std::uint64_t Edge = 0;
};
std::vector<Handle> Popovers();
PopoverState Popover(Handle popover);
// AppKit closing a transient popover: asks popoverShouldClose:, closes on
// YES; answers whether it closed.
bool UserClosePopover(Handle popover);

// The mouse: the current event (none: the application has none of these),
// the pressed buttons and the location on screen.
struct MouseEvent {
  uintptr_t Type = 0;
  Handle Window = 0;
  NSPoint Location;  // in the window
};
void SetCurrentEvent(std::optional<MouseEvent> e);
void SetPressedMouseButtons(std::uint64_t buttons);
void SetMouseLocation(NSPoint screen);

// Event monitors: a press in another application reaches the global ones;
// an event of the application passes through the local ones (answers the
// event, or 0 when a monitor swallowed it).
int GlobalMonitors();
void OutsideMouseDown();
Handle LocalEvent(const MouseEvent& e);

// The dock tile and what else the application controller reaches
// (dock_fake.cpp): the badge (none: no badge), the tile's content view
// (retained) and its redraws, the application icon (retained), the about
// panels shown (their options as texts; an attributed string as
// "attributed:<text>"), recent documents by URL, and the hidden state.
struct DockState {
  std::optional<std::string> Badge;
  Handle ContentView = 0, Icon = 0;
  int Displays = 0;
  std::vector<std::map<std::string, std::string>> AboutPanels;
  std::vector<std::string> RecentDocuments;
  bool Hidden = false;
};
DockState Dock();
// The image an image view shows.
Handle ImageOf(Handle image_view);

// The fake's own (fake_appkit.cpp).
void installMenus(FakeAppKit& f);
void uninstallMenus();
void deallocMenus(Handle h);
void installDock(FakeAppKit& f);
void uninstallDock();
void deallocDock(Handle h);

}  // namespace velk::darwin::darwintest
