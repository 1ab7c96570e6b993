/*
 * Tests the role layer in English: default labels and accelerators, catalog coverage of every key
 * the runtime asks for, zoom stepping, the default menu, and relabelling across a locale switch.
 * performRole is checked on fake native windows and on content windows. Results are compared
 * against a log that merges the fake window's calls with those recorded by the surface hooks.
 * Label rows expect the application name the test program carries.
 */
#include "velk/roles.h"

#include <gtest/gtest.h>

#include "velk/app.h"
#include "velk/fake_native_window_test.h"
#include "velk/internal/l10n/l10n.h"
#include "velk/shownlocale.h"
#include "velk/window.h"

namespace velk {
namespace {

using velk::testing::FakeNativeWindow;

// "close" reads "Close Window" because no document kind is registered. The mixed-case
// "toggleFullScreen" and the empty word are unknown roles and get nothing.
TEST(RolesTest, DefaultLabelsAndAccelerators) {
  struct Row {
    const char* role;
    const char* label;
    const char* accelerator;
  } rows[] = {
      {"quit", "Quit Sunny Tavro", "Cmd+Q"},
      {"about", "About Sunny Tavro", ""},
      {"hide", "Hide Sunny Tavro", "Cmd+H"},
      {"appMenu", "", ""},
      {"close", "Close Window", "CmdOrCtrl+W"},  // no document kind registered
      {"open", "Open…", "CmdOrCtrl+O"},
      {"pasteAndMatchStyle", "Paste and Match Style", "Shift+Alt+CmdOrCtrl+V"},
      {"alignCenter", "Center", "Cmd+|"},
      {"resetZoom", "Actual Size", "CmdOrCtrl+0"},
      {"zoomIn", "Zoom In", "CmdOrCtrl+Plus"},
      {"togglefullscreen", "Toggle Full Screen", "Ctrl+Cmd+F"},
      {"window", "Window", ""},
      {"front", "Bring All to Front", ""},
      {"toggleFullScreen", "", ""},  // case matters
      {"", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.role);
    RoleDefaults d = roleDefaults(r.role);
    EXPECT_EQ(d.Label, r.label);
    EXPECT_EQ(d.Accelerator, r.accelerator);
  }
  platform::Texts t = platformTexts("en");
  EXPECT_EQ(t.OK, "OK");
  EXPECT_EQ(t.SelectFolder, "Select Folder");
  // The NUL placeholder makes the expected string seven bytes, so it is built with an explicit
  // length.
  EXPECT_EQ(t.About, std::string("About \0", 7));
}

// Every key the runtime formats, and those the localisation examples name,
// is in the framework catalog (a missing one would show as the key itself).
TEST(RolesTest, CatalogHoldsEveryKeyAskedFor) {
  i18n::Catalog& c = l10n::Catalog();
  std::vector<std::string_view> keys = runtimeCatalogKeys();
  // Roughly one key per labelled role plus the extra standard texts.
  EXPECT_GE(keys.size(), 50u);
  for (std::string_view k : {"removeToken", "colorName", "untitledNumbered", "undo", "cut", "copy", "paste",
                             "delete", "selectAll", "menuRevert", "menuQuit", "menuExit"}) {
    keys.push_back(k);
  }
  for (std::string_view k : keys) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(c.Message("en", k).Found);
  }
  // colorName falls back to the raw value for an unknown colour, and untitledNumbered prints 12345
  // without grouping.
  EXPECT_EQ(c.Format("en", "removeToken", {{"token", "x"}}), "Remove x");
  EXPECT_EQ(c.Format("en", "colorName", {{"color", "teal"}}), "Teal");
  EXPECT_EQ(c.Format("en", "colorName", {{"color", "mauve"}}), "mauve");
  EXPECT_EQ(c.Format("en", "untitledNumbered", {{"n", 12345}}), "Untitled 12345");
}

// Rows trace the 0.001 margin (0.9995 counts as 1.0), a between-levels start (1.05), and starts
// outside the range in both directions (7.0 and 0.1).
TEST(RolesTest, ZoomSteps) {
  struct Row {
    double from, in, out;
  } rows[] = {
      {1.0, 1.1, 0.9}, {0.9995, 1.1, 0.9}, {1.05, 1.1, 1.0}, {5.0, 5.0, 4.0},
      {7.0, 5.0, 5.0}, {0.25, 0.33, 0.25}, {0.1, 0.25, 0.25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.from);
    EXPECT_DOUBLE_EQ(zoomInFrom(r.from), r.in);
    EXPECT_DOUBLE_EQ(zoomOutFrom(r.from), r.out);
  }
  EXPECT_EQ(zoomLevels().size(), 17u);
}

// Top-level labels of a menu, with each separator shown as "-".
std::vector<std::string> labels(const std::shared_ptr<Menu>& m) {
  std::vector<std::string> out;
  for (const auto& it : m->Items()) out.push_back(it->Type == "separator" ? "-" : it->Label);
  return out;
}

TEST(RolesTest, DefaultMenu) {
  std::shared_ptr<Menu> m = defaultMenu();
  // appMenu has no label key, so its label is empty.
  EXPECT_EQ(labels(m), (std::vector<std::string>{"", "File", "Edit", "View", "Window"}));
  auto items = m->Items();
  EXPECT_EQ(labels(items[0]->sub), (std::vector<std::string>{"About Sunny Tavro", "-", "Services", "-", "Hide Sunny Tavro",
                                                             "Hide Others", "Show All", "-", "Quit Sunny Tavro"}));
  EXPECT_EQ(labels(items[1]->sub), std::vector<std::string>{"Close Window"});
  EXPECT_EQ(labels(items[2]->sub), (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste",
                                                             "Paste and Match Style", "Delete", "Select All", "-",
                                                             "Speech"}));
  EXPECT_EQ(labels(items[4]->sub), (std::vector<std::string>{"Minimize", "Zoom", "-", "Bring All to Front"}));
}

TEST(RolesTest, RelabelFollowsTheShownLocale) {
  publishShownLocale({"en", {"en"}, {}});
  auto role_item = NewMenuItem({.Role = "quit"});
  // Given its label at creation, this item never holds a role label, so a locale change leaves it
  // alone even though the text matches the default.
  auto own = NewMenuItem({.Label = "Quit Sunny Tavro", .Role = "quit"});  // equal to the default, but the program's
  auto later = NewMenuItem({.Role = "copy"});
  auto edit = NewMenuItem({.Role = "editMenu"});
  auto menu = NewMenu({role_item, own, later, edit});
  // After SetLabel the label no longer equals roleLabel, so relabelMenus skips this item.
  later->SetLabel("Copy Twice");  // the program's own label from now on
  std::shared_ptr<MenuItem> speech = edit->sub->Items().back();
  std::shared_ptr<MenuItem> start = speech->sub->Items()[0];
  ASSERT_EQ(speech->Label, "Speech");
  ASSERT_EQ(start->Label, "Start Speaking");

  // A pseudo-locale whose quit label differs from English, so every role-labelled item visibly
  // changes.
  publishShownLocale({"en-XA", {"en-XA"}, {}});
  relabelMenus();
  const std::string pseudo_quit = roleDefaults("quit").Label;
  ASSERT_NE(pseudo_quit, "Quit Sunny Tavro");
  EXPECT_EQ(role_item->Label, pseudo_quit);
  EXPECT_EQ(role_item->roleLabel, pseudo_quit);
  EXPECT_EQ(own->Label, "Quit Sunny Tavro");
  EXPECT_EQ(later->Label, "Copy Twice");
  EXPECT_EQ(speech->Label, "Speech");  // no role: never relabelled
  EXPECT_NE(start->Label, "Start Speaking");
  EXPECT_EQ(edit->Label, roleDefaults("editMenu").Label);

  // Switching back restores the English labels, showing that roleLabel followed each change.
  publishShownLocale({"en", {"en"}, {}});
  relabelMenus();
  EXPECT_EQ(role_item->Label, "Quit Sunny Tavro");
  EXPECT_EQ(start->Label, "Start Speaking");
}

// A minimal Content with a no-op attach, used to give the window content.
class TestContent final : public Content {
 public:
  void AttachContent(std::shared_ptr<surface::Conn>) override {}
};

// native points into the window, which owns it. calls is shared with the fake, so the log outlives
// a reset native.
struct Fixture {
  FakeNativeWindow* native = nullptr;
  std::shared_ptr<std::vector<std::string>> calls;
  std::shared_ptr<Window> window;
  std::vector<std::string> content_calls;
};

Fixture pageWindow() {
  Fixture f;
  auto native = std::make_unique<FakeNativeWindow>();
  f.native = native.get();
  f.calls = native->calls;
  f.window = std::make_shared<Window>(std::move(native));
  return f;
}

// The hooks capture calls by reference, so the caller's vector must outlive every use of the
// window.
Fixture contentWindow(std::vector<std::string>& calls) {
  Fixture f = pageWindow();
  f.window->content = std::make_shared<TestContent>();
  f.window->conn = std::make_shared<surface::Conn>();
  f.window->conn->ToggleDevTools = [&calls] { calls.push_back("content devtools"); };
  f.window->conn->Event = [&calls](const platform::SurfaceEvent& e) {
    // Logs the event's kind and text; the rows expect role words delivered this way.
    calls.push_back("event " + std::to_string(e.Kind) + " " + e.Text);
    return true;
  };
  return f;
}

// Each row runs on a fresh window, so zoom steps start from 1.0 and toggles start off.
TEST(RolesTest, PerformOnAWindow) {
  using V = std::vector<std::string>;
  struct Row {
    const char* role;
    bool content;
    V want;  // the native window's calls, then the content's
  } rows[] = {
      {"pasteAndMatchStyle", false, {"eval document.execCommand(\"paste\")"}},
      {"copy", false, {"eval document.execCommand(\"copy\")"}},
      {"strikethrough", false, {"eval document.execCommand(\"strikeThrough\")"}},
      {"alignCenter", false, {"eval document.execCommand(\"justifyCenter\")"}},
      {"pasteAndMatchStyle", true, {"event 14 pasteAndMatchStyle"}},
      {"strikethrough", true, {"event 14 strikethrough"}},
      {"reload", false, {"reload"}},
      {"forceReload", false, {"reload bypass"}},
      {"reload", true, {}},
      {"zoomIn", true, {}},
      {"zoomIn", false, {"zoom 1.10"}},
      {"resetZoom", false, {"zoom 1.00"}},
      {"toggleDevTools", false, {"open devtools"}},
      {"toggleDevTools", true, {"content devtools"}},
      {"minimize", false, {"minimize"}},
      {"zoom", false, {"maximize"}},
      {"togglefullscreen", true, {"fullscreen on"}},
      {"close", false, {"close"}},
      {"about", false, {}},
      {"new", false, {}},  // no document layer linked
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.role) + (r.content ? " in content" : " in a page"));
    V content_calls;
    Fixture f = r.content ? contentWindow(content_calls) : pageWindow();
    performRole(r.role, f.window.get());
    V got = *f.calls;
    got.insert(got.end(), content_calls.begin(), content_calls.end());
    EXPECT_EQ(got, r.want);
  }

  // Without a window, or once its native window is gone, nothing happens.
  performRole("minimize", nullptr);
  Fixture gone = pageWindow();
  // Resetting native stands for a window whose native window is gone: performRole must return
  // before touching it.
  gone.window->native.reset();
  performRole("minimize", gone.window.get());

  // The close role asks the close listeners first.
  Fixture refusing = pageWindow();
  // PreventDefault refuses the close: no native call is made and the native window stays.
  refusing.window->OnClose([](CloseEvent& e) { e.PreventDefault(); });
  performRole("close", refusing.window.get());
  EXPECT_TRUE(refusing.calls->empty());
  EXPECT_NE(refusing.window->native, nullptr);

  // Document roles go to the document layer once it is linked.
  std::vector<std::string> doc;
  // Records the role and whether a window came with it, for both the windowless and the windowed
  // calls.
  setDocumentRoleHandler([&](const MenuRole& role, Window* w) { doc.push_back(role + (w ? " w" : " none")); });
  performRole("save", nullptr);
  performRole("revert", refusing.window.get());
  // Clears the handler so later tests again see document roles doing nothing.
  setDocumentRoleHandler(nullptr);
  EXPECT_EQ(doc, (std::vector<std::string>{"save none", "revert w"}));
}

}  // namespace
}  // namespace velk
