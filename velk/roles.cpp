/*
 * Turns menu role words into behaviour through one static table of label key, accelerator and
 * action. roleDefaults formats a role's label from the framework catalog in the shown locale, and
 * roleSubmenu builds ready submenus of role items. performRole dispatches a click by action to the
 * application, the document handler, a content surface or the native window. The application name
 * used in labels is read on the main thread and published by publishAppName. relabelMenus then
 * rewrites only items still showing their role label and pushes them to the backend outside the
 * menu lock.
 */
#include "velk/roles.h"

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "velk/app.h"
#include "velk/documents.h"
#include "velk/internal/l10n/l10n.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/published.h"
#include "velk/shownlocale.h"
#include "velk/window.h"

namespace velk {

namespace {

// What a role does when chosen.
enum class Action {
  // Roles with kNone only supply a label and accelerator; performRole reaches its default branch
  // for them and does nothing.
  kNone,
  kQuit,      // Q: the application quits
  kDocument,  // D: handed to the document layer
  kClose,     // C: the window closes
  kEdit,      // E: an edit command for the focused element or the page
  kFormat,    // F: a format command likewise
  kReload,    // R: the page reloads
  kDevTools,  // T: the inspector opens or closes
  kZoom,      // Z: the page zoom steps
  kWindow,    // W: minimise, zoom or full screen
};

struct Role {
  // Matched exactly and case-sensitively, so "toggleFullScreen" is not "togglefullscreen".
  std::string_view word;
  std::string_view key;  // label key in the framework catalog; empty: no label
  // Empty means the role has no default accelerator.
  std::string_view accelerator;
  Action action;
};

// Scanned linearly by findRole. "windowMenu" and "window" share the same label key.
constexpr std::array kRoles = {
    Role{"appMenu", "", "", Action::kNone},
    Role{"about", "menuAbout", "", Action::kNone},
    Role{"services", "menuServices", "", Action::kNone},
    Role{"hide", "menuHide", "Cmd+H", Action::kNone},
    Role{"hideOthers", "menuHideOthers", "Alt+Cmd+H", Action::kNone},
    Role{"unhide", "menuShowAll", "", Action::kNone},
    Role{"quit", "menuQuitApp", "Cmd+Q", Action::kQuit},
    Role{"fileMenu", "menuFile", "", Action::kNone},
    Role{"new", "menuNew", "CmdOrCtrl+N", Action::kDocument},
    Role{"open", "menuOpen", "CmdOrCtrl+O", Action::kDocument},
    Role{"openRecent", "menuOpenRecent", "", Action::kNone},
    Role{"close", "menuCloseWindow", "CmdOrCtrl+W", Action::kClose},
    Role{"save", "menuSave", "CmdOrCtrl+S", Action::kDocument},
    Role{"saveAs", "menuSaveAs", "Alt+Shift+Cmd+S", Action::kDocument},
    Role{"duplicate", "menuDuplicate", "Shift+Cmd+S", Action::kDocument},
    Role{"rename", "menuRename", "", Action::kDocument},
    Role{"moveTo", "menuMoveTo", "", Action::kDocument},
    Role{"revert", "menuRevertToSaved", "", Action::kDocument},
    Role{"editMenu", "menuEdit", "", Action::kNone},
    Role{"undo", "menuUndo", "CmdOrCtrl+Z", Action::kEdit},
    Role{"redo", "menuRedo", "Shift+CmdOrCtrl+Z", Action::kEdit},
    Role{"cut", "menuCut", "CmdOrCtrl+X", Action::kEdit},
    Role{"copy", "menuCopy", "CmdOrCtrl+C", Action::kEdit},
    Role{"paste", "menuPaste", "CmdOrCtrl+V", Action::kEdit},
    Role{"pasteAndMatchStyle", "menuPasteAndMatchStyle", "Shift+Alt+CmdOrCtrl+V", Action::kEdit},
    Role{"delete", "menuDelete", "", Action::kEdit},
    Role{"selectAll", "menuSelectAll", "CmdOrCtrl+A", Action::kEdit},
    Role{"startSpeaking", "menuStartSpeaking", "", Action::kNone},
    Role{"stopSpeaking", "menuStopSpeaking", "", Action::kNone},
    Role{"formatMenu", "menuFormat", "", Action::kNone},
    Role{"bold", "menuBold", "CmdOrCtrl+B", Action::kFormat},
    Role{"italic", "menuItalic", "CmdOrCtrl+I", Action::kFormat},
    Role{"underline", "menuUnderline", "CmdOrCtrl+U", Action::kFormat},
    Role{"strikethrough", "menuStrikethrough", "Shift+CmdOrCtrl+X", Action::kFormat},
    Role{"alignLeft", "menuAlignLeft", "Cmd+{", Action::kFormat},
    Role{"alignCenter", "menuCenter", "Cmd+|", Action::kFormat},
    Role{"alignRight", "menuAlignRight", "Cmd+}", Action::kFormat},
    Role{"viewMenu", "menuView", "", Action::kNone},
    Role{"reload", "menuReload", "CmdOrCtrl+R", Action::kReload},
    Role{"forceReload", "menuForceReload", "Shift+CmdOrCtrl+R", Action::kReload},
    Role{"toggleDevTools", "menuToggleDevTools", "Alt+Cmd+I", Action::kDevTools},
    Role{"resetZoom", "menuActualSize", "CmdOrCtrl+0", Action::kZoom},
    Role{"zoomIn", "menuZoomIn", "CmdOrCtrl+Plus", Action::kZoom},
    Role{"zoomOut", "menuZoomOut", "CmdOrCtrl+-", Action::kZoom},
    Role{"togglefullscreen", "menuToggleFullScreen", "Ctrl+Cmd+F", Action::kWindow},
    Role{"windowMenu", "menuWindow", "", Action::kNone},
    Role{"window", "menuWindow", "", Action::kNone},
    Role{"minimize", "menuMinimize", "CmdOrCtrl+M", Action::kWindow},
    Role{"zoom", "menuZoom", "", Action::kWindow},
    Role{"front", "menuBringAllToFront", "", Action::kNone},
    Role{"help", "menuHelp", "", Action::kNone},
};
// Pins the table size, so adding or removing a role must update this count.
static_assert(kRoles.size() == 51);

// Must stay sorted ascending: zoomInFrom takes the first level above and zoomOutFrom the last
// level below.
constexpr std::array kZoomLevels = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                    1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

// Returns nullptr for any unknown word, and every caller treats that as no role.
const Role* findRole(std::string_view word) {
  for (const Role& r : kRoles) {
    if (r.word == word) return &r;
  }
  return nullptr;
}

// The format roles' web editing commands.
std::string_view webFormatCommand(std::string_view role) {
  // Maps role words whose execCommand name differs; every other word passes through unchanged.
  if (role == "strikethrough") return "strikeThrough";
  if (role == "alignLeft") return "justifyLeft";
  if (role == "alignCenter") return "justifyCenter";
  if (role == "alignRight") return "justifyRight";
  return role;  // bold, italic, underline
}

// The application's name in role labels: read on the main thread by Run
// (reading it may ask the backend) and published, so that items prepared on
// any thread under the menu lock never reach the backend.
platform::Published<std::string>& appNameSlot() {
  // Heap-allocated and never deleted, so no destructor runs for it at exit.
  static auto* s = new platform::Published<std::string>();
  return *s;
}

std::string labelAppName() {
  // Until publishAppName has run, labels use App.localName().
  if (const std::string* name = appNameSlot().Current()) return *name;
  return App.localName();
}

std::string shownLocaleTag() {
  const ShownLocale* s = currentShownLocale();
  // Empty string when no locale has been shown yet.
  return s ? s->Locale : std::string();
}

// Guards documentHandler: setDocumentRoleHandler writes it under this lock, and performRole copies
// it under this lock.
std::mutex& documentHandlerMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
DocumentRoleHandler& documentHandler() {
  static auto* h = new DocumentRoleHandler();
  return *h;
}

// An item with only Role set. NewMenuItem then fills its label from the role defaults, as the
// default menu's labels show.
std::shared_ptr<MenuItem> roleItem(std::string role) {
  MenuItemFields f;
  f.Role = std::move(role);
  return NewMenuItem(std::move(f));
}

std::vector<std::shared_ptr<MenuItem>> roleItems(std::initializer_list<std::string_view> words) {
  std::vector<std::shared_ptr<MenuItem>> items;
  items.reserve(words.size());
  // "-" stands for a separator.
  for (std::string_view w : words) items.push_back(w == "-" ? NewSeparator() : roleItem(std::string(w)));
  return items;
}

}  // namespace

std::span<const double> zoomLevels() { return kZoomLevels; }

// The 0.001 margin treats a zoom just under a level as that level: 0.9995 becomes 1.0005, so the
// result is 1.1 rather than 1.0. Past the top, 7.0 returns 5.0.
double zoomInFrom(double zoom) {
  double from = zoom + 0.001;
  for (double level : kZoomLevels) {
    if (level > from) return level;
  }
  return kZoomLevels.back();
}

double zoomOutFrom(double zoom) {
  double from = zoom - 0.001;
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
    if (*it < from) return *it;
  }
  return kZoomLevels.front();
}

namespace {

// The defaults with the application's name given, so that callers holding the
// menu lock need not ask the application (which may ask the backend).
RoleDefaults roleDefaultsNamed(const MenuRole& role, const std::string& app_name) {
  // For an unknown role, both Label and Accelerator stay empty.
  const Role* r = findRole(role);
  if (!r) return {};
  RoleDefaults d;
  d.Accelerator = r->accelerator;
  // Roles without a key, such as appMenu, get no label.
  if (r->key.empty()) return d;
  std::string_view key = r->key;
  // With a document kind registered, close uses the catalog's "menuClose" key instead of
  // "menuCloseWindow".
  if (role == "close" && defaultDocKind() != nullptr) key = "menuClose";
  i18n::Values args;
  // Only these three labels take the application name, as the "app" argument.
  if (role == "about" || role == "hide" || role == "quit") args.emplace("app", app_name);
  d.Label = l10n::Catalog().Format(shownLocaleTag(), key, args);
  return d;
}

}  // namespace

// Usable on any thread because it reads the published name, not the backend.
RoleDefaults roleDefaults(const MenuRole& role) { return roleDefaultsNamed(role, labelAppName()); }

void publishAppName() {
  std::string name = App.Name();
  // An unchanged name returns here, so repeated calls neither republish nor relabel.
  if (const std::string* before = appNameSlot().Current(); before && *before == name) return;
  appNameSlot().Publish(std::move(name));
  // Items labelled with App.localName() before publication are rewritten where they still show
  // their role label.
  relabelMenus();
}

std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role) {
  if (role == "appMenu") {
    return roleItems({"about", "-", "services", "-", "hide", "hideOthers", "unhide", "-", "quit"});
  }
  if (role == "fileMenu") {
    // The full document set appears only when a document kind is registered; otherwise File holds
    // just Close.
    if (defaultDocKind() != nullptr) {
      return roleItems({"new", "open", "openRecent", "-", "close", "save", "duplicate", "rename", "moveTo", "revert"});
    }
    return roleItems({"close"});
  }
  if (role == "editMenu") {
    auto items = roleItems({"undo", "redo", "-", "cut", "copy", "paste", "pasteAndMatchStyle", "delete", "selectAll", "-"});
    MenuItemFields speech;
    // The Speech item has no role, so relabelMenus never changes it after a locale change; its two
    // role children do follow.
    speech.Label = l10n::Catalog().Format(shownLocaleTag(), "menuSpeech");
    speech.Submenu = roleItems({"startSpeaking", "stopSpeaking"});
    items.push_back(NewMenuItem(std::move(speech)));
    return items;
  }
  if (role == "formatMenu") {
    return roleItems({"bold", "italic", "underline", "strikethrough", "-", "alignLeft", "alignCenter", "alignRight"});
  }
  if (role == "viewMenu") {
    return roleItems(
        {"reload", "forceReload", "toggleDevTools", "-", "resetZoom", "zoomIn", "zoomOut", "-", "togglefullscreen"});
  }
  if (role == "windowMenu") return roleItems({"minimize", "zoom", "-", "front"});
  return {};
}

// Passing an empty handler turns the document roles back into no-ops.
void setDocumentRoleHandler(DocumentRoleHandler handler) {
  std::lock_guard lock(documentHandlerMu());
  documentHandler() = std::move(handler);
}

void performRole(const MenuRole& role, Window* window) {
  const Role* r = findRole(role);
  if (!r) return;
  if (r->action == Action::kDocument) {
    // The copy is called outside the lock, so a handler that calls setDocumentRoleHandler does not
    // deadlock.
    DocumentRoleHandler handler;
    {
      std::lock_guard lock(documentHandlerMu());
      handler = documentHandler();
    }
    if (handler) handler(role, window);
    return;
  }
  // Quit and the document roles need no window and run even when window is null.
  if (r->action == Action::kQuit) {
    App.Quit();
    return;
  }
  // Every remaining role needs a live native window: a null window or a reset native does nothing.
  if (!window || !window->native) return;
  if (r->action == Action::kReload || r->action == Action::kZoom) {
    // Content windows have no page, so reload and the zoom roles do nothing there.
    if (window->showsContent()) return;  // native content has no page to reload or zoom
  }
  // A content surface with a connection takes the inspector toggle. If its ToggleDevTools hook is
  // empty, nothing opens and the native inspector is not used either.
  if (r->action == Action::kDevTools && window->conn) {
    if (window->conn->ToggleDevTools) window->conn->ToggleDevTools();
    return;
  }
  platform::Window& native = *window->native;
  switch (r->action) {
    case Action::kClose:
      // close() goes through the window's close listeners, which can refuse.
      window->close();
      break;
    case Action::kWindow:
      if (role == "minimize") {
        native.Minimize();
      } else if (role == "zoom") {
        // The "zoom" role toggles maximisation; page zoom is the kZoom action.
        if (native.IsMaximized()) {
          native.Unmaximize();
        } else {
          native.Maximize();
        }
      } else {  // togglefullscreen
        native.SetFullScreen(!native.IsFullScreen());
      }
      break;
    case Action::kReload:
      // forceReload passes true; the tests log it as a bypassing reload.
      native.Reload(role == "forceReload");
      break;
    case Action::kDevTools:
      if (native.IsDevToolsOpened()) {
        native.CloseDevTools();
      } else {
        native.OpenDevTools();
      }
      break;
    case Action::kZoom:
      if (role == "resetZoom") {
        native.SetZoom(1.0);
      } else if (role == "zoomIn") {
        native.SetZoom(zoomInFrom(native.Zoom()));
      } else {
        native.SetZoom(zoomOutFrom(native.Zoom()));
      }
      break;
    case Action::kEdit:
    case Action::kFormat:
      if (window->showsContent()) {
        // The edit command names and the format roles are the same words.
        (void)window->contentCommand(std::string(role));
      } else {
        std::string_view command = role;
        if (r->action == Action::kFormat) command = webFormatCommand(role);
        // In a page, pasteAndMatchStyle becomes a plain paste.
        if (role == "pasteAndMatchStyle") command = "paste";
        // Only words found in kRoles get here, so command is always a table word or its
        // execCommand mapping.
        native.Eval("document.execCommand(\"" + std::string(command) + "\")");
      }
      break;
    // Roles with kNone and kQuit/kDocument never reach the switch with work to do.
    default:
      break;
  }
}

std::shared_ptr<Menu> defaultMenu() {
  return NewMenu(roleItems({"appMenu", "fileMenu", "editMenu", "viewMenu", "windowMenu"}));
}

// The result can hold duplicates: "menuWindow" appears twice in the table, and "menuAbout" is
// listed again below.
std::vector<std::string_view> runtimeCatalogKeys() {
  std::vector<std::string_view> keys;
  for (const Role& r : kRoles) {
    if (!r.key.empty()) keys.push_back(r.key);
  }
  for (std::string_view k : {"menuClose", "menuSpeech", "menuClearRecent", "ok", "cancel", "open", "save",
                             "selectFolder", "menuAbout"}) {
    keys.push_back(k);
  }
  return keys;
}

platform::Texts platformTexts(const std::string& locale) {
  i18n::Catalog& c = l10n::Catalog();
  platform::Texts t;
  t.OK = c.Format(locale, "ok");
  t.Cancel = c.Format(locale, "cancel");
  t.Open = c.Format(locale, "open");
  t.Save = c.Format(locale, "save");
  t.SelectFolder = c.Format(locale, "selectFolder");
  // The "app" argument is a single NUL character, so the English text is "About " followed by a
  // NUL where the name goes.
  t.About = c.Format(locale, "menuAbout", {{"app", std::string(1, '\0')}});
  return t;
}

void relabelMenus() {
  // Items are collected under the lock and relabelled there; the backend is
  // told afterwards, without it.
  const std::string app_name = labelAppName();
  std::vector<platform::MenuItem> changed;
  forEachRegisteredItem([&](MenuItem& item) {
    // Skips items without a role, items never given a role label, and items whose label the
    // program changed so that it differs from roleLabel.
    if (item.Role.empty() || item.roleLabel.empty() || item.roleLabel != item.Label) return;
    std::string label = roleDefaultsNamed(item.Role, app_name).Label;
    if (label == item.Label) return;
    item.Label = label;
    item.roleLabel = label;
    // The snapshot is taken while the lock is held, to be sent to the backend after it is
    // released.
    changed.push_back(snapshotItemLocked(item));
  });
  // Before the application is ready only the item fields change; no backend call is made.
  if (changed.empty() || !App.IsReady()) return;
  reinstallMenus();
  for (const platform::MenuItem& item : changed) backend().UpdateMenuItem(item);
}

}  // namespace velk
