/*
 * Checks the dialog helpers directly, and checks the dialogs themselves against a Backend running
 * on FakeAppKit and FakeDialogs. The fixture builds the backend with plain NSViews as window
 * surfaces and marks leaks after Init, so that only objects made by a test count. Modal runs are
 * answered by a callback set beforehand with AnswerModal, and sheets stay open until the test
 * calls EndSheet, which lets each test see whether the completion ran early. Each test finishes by
 * checking that no alert or panel is still alive.
 */
#include "velk/internal/darwin/dialogs.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/dialogs_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeDialogs;
using darwintest::RecordingHandler;
using Button = FakeDialogs::Button;

TEST(DialogCore, StylesKeysAndExtensions) {
  EXPECT_EQ(alertStyle("error"), 2u);
  EXPECT_EQ(alertStyle("warning"), 0u);
  EXPECT_EQ(alertStyle("question"), 1u);
  struct Row {
    std::int64_t index, def, cancel;
    std::string_view want;
  };
  // Index 0 with default 0 gets Return, index 2 with cancel 2 gets Escape, and with default and
  // cancel both 0 the default's Return wins.
  for (const Row& r : {Row{0, 0, 2, "\r"}, Row{1, 0, 2, ""}, Row{2, 0, 2, "\x1b"}, Row{0, 0, 0, "\r"},
                       Row{1, 0, 0, ""}}) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(alertKeyEquivalent(r.index, r.def, r.cancel), r.want);
  }
  using F = platform::FileFilter;
  // Only one dot is stripped, so "..txt" stays ".txt"; a "*" anywhere empties the whole list.
  EXPECT_EQ(allowedExtensions({F{"Images", {".png", "jpg"}}, F{"Text", {"..txt"}}}),
            (std::vector<std::string>{"png", "jpg", ".txt"}));
  EXPECT_TRUE(allowedExtensions({F{"Images", {"png"}}, F{"All", {"*", "jpg"}}}).empty());
  EXPECT_TRUE(allowedExtensions({}).empty());
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    // Each surface is a plain NSView of the content size, kept in `views` so TearDown can release
    // it.
    hooks.createSurface = [this](window& w, NSSize content) {
      w.surface = nullptr;
      Handle v = b.typed.objRect(b.send(b.cls("NSView"), "alloc"), b.sel("initWithFrame:"), NSRect{{}, content});
      views.push_back(v);
      return v;
    };
    hooks.destroySurface = [](window&) {};
    be = std::make_unique<Backend>(b, hooks);
    ASSERT_FALSE(be->Init(app, {}));
    // Marked after Init, so objects the backend made while starting up are not reported as leaks.
    fake.Runtime.MarkLeaks();
  }
  void TearDown() override {
    // Windows go first, then the surface views, then the backend that owns their records.
    windows.clear();
    for (Handle v : views) release(b, v);
    be.reset();
  }
  window& open(platform::Window* owner = nullptr) {
    platform::WindowOptions o;
    o.Width = 400, o.Height = 300, o.Closable = true;
    if (owner != nullptr) {  // a popover pointing into the owner's content
      o.Width = 200, o.Height = 100, o.Parent = owner;
      o.Flyout = platform::Flyout{.Anchor = {10, 10, 40, 20}, .Focusable = true, .Popover = true};
    }
    // Each window its own handler: a closed one takes no further calls.
    auto w = be->NewWindow(o, *handlers.emplace_back(std::make_unique<RecordingHandler>()));
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return static_cast<window&>(*windows.back());
  }
  // No dialog or panel outlives its completion.
  void expectReleased() {
    for (const auto& name : fake.Runtime.Leaks())
      EXPECT_TRUE(name != "NSAlert" && name != "NSOpenPanel" && name != "NSSavePanel") << name;
  }

  FakeAppKit fake;
  FakeDialogs dlg{fake};
  Binding b;
  Hooks hooks;
  headless::QuietHandler app;
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  std::unique_ptr<Backend> be;
  std::vector<Handle> views;
  std::vector<std::unique_ptr<platform::Window>> windows;
};

TEST_F(Dialogs, ASheetOnAVisibleWindowElseApplicationModal) {
  struct Row {
    const char* name;
    int parent;  // 0 none, 1 hidden, 2 visible, 3 closed, 4 a popover not shown, 5 a shown popover
    bool sheet;
  };
  // Response 1001 is the second button, so every row expects response 1. Only modal rows get an
  // AnswerModal answer and an extra activation; sheet rows are answered through EndSheet.
  for (const Row& r : {Row{"no parent", 0, false}, Row{"hidden", 1, false}, Row{"visible", 2, true},
                       Row{"closed", 3, false}, Row{"popover not shown", 4, false},
                       Row{"shown popover", 5, true}}) {
    SCOPED_TRACE(r.name);
    platform::Window* parent = nullptr;
    if (r.parent >= 4) {
      // A popover is visible while it is shown, and then its own window
      // carries the sheet; its owner's visibility does not count.
      window& owner = open();
      owner.Show();
      window& w = open(&owner);
      if (r.parent == 5) w.Show();
      ASSERT_EQ(w.IsVisible(), r.parent == 5);
      ASSERT_EQ(w.win != 0, r.parent == 5);
      parent = &w;
    } else if (r.parent != 0) {
      window& w = open();
      if (r.parent >= 2) w.Show();
      if (r.parent == 3) w.Close();
      parent = &w;
    }
    int calls = 0;
    std::int64_t response = -1;
    const int activations = fake.Activations();
    if (!r.sheet) dlg.AnswerModal([](Handle) { return 1001; });
    platform::MessageBoxOptions o{.Type = "info", .Title = "T", .Message = "M", .Buttons = {"A", "B"}};
    be->Dialogs().ShowMessageBox(parent, o, [&](platform::MessageBoxResult res, base::Error err) {
      calls++;
      response = res.Response;
      EXPECT_FALSE(err);
    });
    if (r.sheet) {
      ASSERT_EQ(dlg.Sheets().size(), 1u);
      EXPECT_EQ(dlg.SheetParent(dlg.Sheets()[0]), static_cast<window*>(parent)->win);
      EXPECT_EQ(calls, 0);  // later, through the sheet's block
      dlg.EndSheet(1001);
    } else {
      EXPECT_EQ(fake.Activations(), activations + 1);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(response, 1);
    expectReleased();
  }
  // Zero live blocks shows that each sheet's completion block was released after it ran.
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);
}

TEST_F(Dialogs, AQuitDuringAModalDialogRunsRightAfterItsCompletion) {
  // Counts the stop: messages the fake runtime has recorded, which is where Quit shows up.
  auto stops = [&] {
    auto calls = fake.Runtime.Calls();
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with(" stop:"); });
  };
  dlg.AnswerModal([&](Handle) {
    be->Quit();  // the application is in a modal run: the quit waits
    return 1000;
  });
  long stops_at_completion = -1;
  be->Dialogs().ShowMessageBox(nullptr, {.Message = "M", .Buttons = {"OK"}}, [&](platform::MessageBoxResult, base::Error) {
    stops_at_completion = stops();
  });
  // At completion time no stop has been sent yet; right after it exactly one has, and the
  // deferred-quit flag is cleared again.
  EXPECT_EQ(stops_at_completion, 0);
  EXPECT_EQ(stops(), 1);
  EXPECT_FALSE(be->quitAfterModal());
}

TEST_F(Dialogs, MessageBoxAlerts) {
  Handle shown = 0;
  std::vector<Button> buttons;  // while the alert is shown
  dlg.AnswerModal([&](Handle alert) {
    shown = alert;
    dlg.SetSuppression(alert, 1);
    buttons = dlg.Buttons(alert);
    return 1002;
  });
  platform::MessageBoxResult got;
  platform::MessageBoxOptions o{.Type = "warning", .Title = "Unsaved", .Message = "", .Detail = "Save first?",
                                .Buttons = {"Save", "Discard", "Cancel"}, .DefaultID = 0, .CancelID = 2,
                                .CheckboxLabel = "Don't ask again", .CheckboxChecked = false};
  // The answer 1002 becomes response 2. The suppression state 1 set while the alert was shown
  // becomes CheckboxChecked, and the empty Message shows the Title "Unsaved".
  be->Dialogs().ShowMessageBox(nullptr, o, [&](platform::MessageBoxResult r, base::Error) { got = r; });
  EXPECT_EQ(got.Response, 2);
  EXPECT_TRUE(got.CheckboxChecked);
  EXPECT_EQ(buttons, (std::vector<Button>{{"Save", "\r"}, {"Discard", ""}, {"Cancel", "\x1b"},
                                                    {"Don't ask again", "check box 1"}}));
  EXPECT_EQ(dlg.Settings(shown), (std::vector<std::string>{"setAlertStyle: 0", "setMessageText: Unsaved",
                                                          "setInformativeText: Save first?",
                                                          "setShowsSuppressionButton: 1"}));
  // Without a label there is no check box, whatever its state.
  dlg.AnswerModal([&](Handle alert) {
    buttons = dlg.Buttons(alert);
    return 1000;
  });
  // With DefaultID and CancelID both 1, Cancel gets Return and OK gets none. With no label there
  // is no check box, so CheckboxChecked stays false even though the options ask for true.
  o = {.Message = "M", .Buttons = {"OK", "Cancel"}, .DefaultID = 1, .CancelID = 1, .CheckboxChecked = true};
  be->Dialogs().ShowMessageBox(nullptr, o, [&](platform::MessageBoxResult r, base::Error) { got = r; });
  EXPECT_EQ(got.Response, 0);
  EXPECT_FALSE(got.CheckboxChecked);
  EXPECT_EQ(buttons, (std::vector<Button>{{"OK", ""}, {"Cancel", "\r"}}));
  expectReleased();
}

TEST_F(Dialogs, PanelsTakeFiltersAndTheDefaultPath) {
  namespace fs = std::filesystem;
  // A folder named after the process id keeps runs from sharing it; because it exists, only
  // setDirectoryURL: is sent and no name.
  fs::path dir = fs::path(::testing::TempDir()) / ("dialogs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Handle panel = 0;
  auto answer = [&](std::int64_t r) {
    dlg.AnswerModal([&panel, r, this](Handle p) {
      panel = p;
      dlg.SetURLs(p, {"/a/one.png", "/b/two.jpg"});
      return r;
    });
  };
  std::vector<std::string> paths;
  auto keep = [&](std::vector<std::string> p, base::Error) { paths = std::move(p); };
  platform::OpenDialogOptions o{.Title = "Pick", .DefaultPath = dir.string(),
                                .Filters = {{"Images", {".png", "jpg"}}}, .OpenFiles = true, .Multiple = true};
  answer(1);
  be->Dialogs().ShowOpenDialog(nullptr, o, keep);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/one.png", "/b/two.jpg"}));
  EXPECT_EQ(dlg.Settings(panel),
            (std::vector<std::string>{"setCanChooseFiles: 1", "setCanChooseDirectories: 0",
                                      "setAllowsMultipleSelection: 1", "setTitle: Pick", "setShowsHiddenFiles: 0",
                                      "setCanCreateDirectories: 0", "setTreatsFilePackagesAsDirectories: 0",
                                      "setDirectoryURL: file://" + dir.string(),
                                      "setAllowedContentTypes: public.png,public.jpeg"}));
  // Cancelled: nothing. A "*" lifts every restriction.
  answer(0);
  o.Filters = {{"Images", {"png"}}, {"All", {"*"}}};
  be->Dialogs().ShowOpenDialog(nullptr, o, keep);
  EXPECT_TRUE(paths.empty());
  auto settings = dlg.Settings(panel);
  EXPECT_TRUE(std::none_of(settings.begin(), settings.end(), [](auto& s) { return s.starts_with("setAllowed"); }));
  // Save: a missing file opens in its folder with its name; without UTType
  // the extensions are set as they are.
  fake.Runtime.RemoveClass("UTType");
  std::string path;
  answer(1);
  be->Dialogs().ShowSaveDialog(nullptr,
                               {.DefaultPath = (dir / "new.png").string(), .NameFieldLabel = "Name:",
                                .Filters = {{"Images", {".png", "jpg"}}}},
                               [&](std::string p, base::Error) { path = std::move(p); });
  EXPECT_EQ(path, "/a/one.png");
  EXPECT_EQ(dlg.Settings(panel),
            (std::vector<std::string>{"setNameFieldLabel: Name:", "setShowsHiddenFiles: 0",
                                      "setCanCreateDirectories: 0", "setTreatsFilePackagesAsDirectories: 0",
                                      "setDirectoryURL: file://" + dir.string(),
                                      "setNameFieldStringValue: new.png", "setAllowedFileTypes: png,jpg"}));
  fs::remove_all(dir);
  expectReleased();
}

TEST_F(Dialogs, PagePanelsCallWebKitsHandlerOnce) {
  window& w = open();
  w.Show();
  std::vector<std::string> got;
  auto rt = b.rt;
  // jsConfirm on the visible window: a sheet, answered later.
  Handle confirm = objc::NewBlock(rt, [&](bool ok) { got.push_back(ok ? "confirm yes" : "confirm no"); });
  jsConfirm(*be, &w, "Sure?", confirm);
  // WebKit's reference is dropped at once, so the later answer depends on the copy the dialog
  // keeps.
  objc::ReleaseBlock(rt, confirm);  // WebKit's own reference
  EXPECT_TRUE(got.empty());
  Handle alert = dlg.Sheets().at(0);
  EXPECT_EQ(dlg.Buttons(alert), (std::vector<Button>{{"OK", "\r"}, {"Cancel", "\x1b"}}));
  dlg.EndSheet(1000);
  // Prompts: cancelled gives nil, accepted untouched the default text.
  auto prompt = [&](std::int64_t response, std::string typed) {
    Handle h = objc::NewBlock(rt, [&](Handle text) {
      got.push_back(text == 0 ? "prompt nil" : "prompt " + fake.Text(text));
    });
    dlg.AnswerModal([&, response, typed](Handle a) {
      // The fake describes the prompt's accessory field: its frame, first-responder state and
      // default text.
      EXPECT_EQ(dlg.Field(a), "0,0 280x24 first responder \"default\"");
      if (!typed.empty()) dlg.SetFieldText(a, typed);
      return response;
    });
    jsPrompt(*be, nullptr, "Name?", "default", h);
    objc::ReleaseBlock(rt, h);
  };
  // 1001 is Cancel and answers nil; 1000 answers the default text when nothing was typed, and the
  // typed text otherwise.
  prompt(1001, "");
  prompt(1000, "");
  prompt(1000, "typed");
  // An alert with the one OK button, and a file input.
  Handle done = objc::NewBlock(rt, [&] { got.push_back("alert"); });
  dlg.AnswerModal([](Handle) { return 1000; });
  jsAlert(*be, nullptr, "Hi", done);
  objc::ReleaseBlock(rt, done);
  Class params = fake.Runtime.AddClass("WKOpenPanelParameters", b.cls("NSObject"));
  Handle p = fake.Runtime.NewObject(params);
  for (const char* sel : {"allowsMultipleSelection", "allowsDirectories"})
    fake.Runtime.On(p, sel, [](Handle, const objc::objctest::Words&) -> uintptr_t { return 1; });
  Handle files = objc::NewBlock(rt, [&](Handle urls) {
    got.push_back(urls == 0 ? "files nil" : "files " + std::to_string(b.send(urls, "count")));
  });
  std::vector<Handle> panels;
  auto choose = [&] {
    dlg.AnswerModal([&](Handle pn) {
      panels.push_back(pn);
      dlg.SetURLs(pn, {"/x"});
      return 1;
    });
    jsFileInput(*be, nullptr, p, files);
  };
  choose();
  // A system whose parameters have no word on folders leaves the panel's.
  fake.Runtime.Off(params, "allowsDirectories");
  choose();
  objc::ReleaseBlock(rt, files);
  release(b, p);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(dlg.Settings(panels[0]), (std::vector<std::string>{"setCanChooseFiles: 1", "setAllowsMultipleSelection: 1",
                                                                "setCanChooseDirectories: 1"}));
  EXPECT_EQ(dlg.Settings(panels[1]),
            (std::vector<std::string>{"setCanChooseFiles: 1", "setAllowsMultipleSelection: 1"}));
  // Each page panel answered exactly once, in the order shown; the confirm's sheet ended with
  // 1000, which is OK.
  EXPECT_EQ(got, (std::vector<std::string>{"confirm yes", "prompt nil", "prompt default", "prompt typed", "alert",
                                           "files 1", "files 1"}));
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);
  expectReleased();
}

}  // namespace
}  // namespace velk::darwin
