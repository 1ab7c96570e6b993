// Menu roles: standard items named by a word ("copy", "zoomIn", "quit",
// "editMenu"). A role gives an item whose fields the program left empty a
// localised label, a default accelerator and, for the menu roles, a ready
// submenu; a click on it performs the standard action on the window the click
// belongs to. Labels come from the framework catalog in the shown locale and
// follow a language change while the program has not replaced them.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/records.h"
#include "velk/menu.h"

namespace velk {

struct RoleDefaults {
  std::string Label;
  std::string Accelerator;
};

// The page zoom factors the zoom roles step through, smallest first.
std::span<const double> zoomLevels();
// The zoom that "zoomIn" / "zoomOut" set from the current one.
double zoomInFrom(double zoom);
double zoomOutFrom(double zoom);

// The default label (in the shown locale) and accelerator of a role; both
// empty for an unknown word. Any thread.
RoleDefaults roleDefaults(const MenuRole& role);
// Fresh items of a menu role's default submenu; none for other words.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role);
// Performs a role for a click that belongs to `window` (none: no window).
// Main thread.
void performRole(const MenuRole& role, Window* window);
// The default application menu: app, file, edit, view and window menus.
std::shared_ptr<Menu> defaultMenu();
// The standard dialog and menu texts of a locale, for the backend.
platform::Texts platformTexts(const std::string& locale);
// Relabels the items still showing their role's default label after the
// shown locale changed, and pushes the changes to the native menus. Main thread.
void relabelMenus();
// Reads the application's name (which may ask the backend) and publishes it
// for role labels, relabelling items prepared with the name known before:
// until then labels name the application as App.localName does. Main thread.
void publishAppName();

// The framework catalog keys the runtime formats: every role's label key,
// "menuClose", "menuSpeech", "menuClearRecent" and the standard texts.
std::vector<std::string_view> runtimeCatalogKeys();

// What the document roles ("new", "open", "save", "saveAs", "duplicate",
// "rename", "moveTo", "revert") do; the document layer links it. Without one
// they do nothing. Main thread.
using DocumentRoleHandler = std::function<void(const MenuRole& role, Window* window)>;
void setDocumentRoleHandler(DocumentRoleHandler handler);

}  // namespace velk
