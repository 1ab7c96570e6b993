/*
 * Builds and runs AppKit alerts, open and save panels, and the panels web pages ask for, with
 * runPanel as the single place that chooses between a sheet and an application-modal run. The
 * message box and the two file dialogs set up their alert or panel inside an autorelease pool,
 * then hand runPanel a completion that reads the answer back from that same object. The page
 * panels first copy WebKit's completion block into a shared pageHandler, so the block lives until
 * the panel's completion has called it and the last copy of that completion is gone. Open panels
 * share setupSavePanel with save panels for title, default path and filters.
 */
#include "velk/internal/darwin/dialogs.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin {

namespace {

// The framework's labels in the current language.
platform::Texts texts() {
  // Falls back to built-in English labels when the framework has no texts for the current
  // language.
  if (const platform::Texts* t = platform::CurrentTexts()) return *t;
  return {"OK", "Cancel", "Open", "Save", "Select Folder", "About "};
}

// A copy of WebKit's handler, called once and released after.
class pageHandler {
 public:
  // Takes its own copy of WebKit's block, so the block stays valid even after WebKit drops its
  // reference, for as long as this object lives; the destructor releases that copy.
  pageHandler(Binding& b, Handle handler)
      : b_(b), block_(reinterpret_cast<Handle>(b.rt.blockCopy(reinterpret_cast<const void*>(handler)))) {}
  ~pageHandler() { objc::ReleaseBlock(b_.rt, block_); }
  pageHandler(const pageHandler&) = delete;
  pageHandler& operator=(const pageHandler&) = delete;
  template <class... Args>
  void call(Args... args) {
    objc::CallBlock<void, Args...>(block_, args...);
  }

 private:
  Binding& b_;
  Handle block_;
};

}  // namespace

std::uint64_t alertStyle(std::string_view type) noexcept {
  if (type == "error") return 2;
  if (type == "warning") return 0;
  return 1;
}

std::string_view alertKeyEquivalent(std::int64_t index, std::int64_t default_id, std::int64_t cancel_id) noexcept {
  if (index == default_id) return "\r";
  if (index == cancel_id) return "\x1b";
  return "";
}

// The first "*" returns at once and discards anything gathered before it. Only one leading dot is
// stripped, so "..txt" yields ".txt".
std::vector<std::string> allowedExtensions(const std::vector<platform::FileFilter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    for (const auto& e : f.Extensions) {
      if (e == "*") return {};
      out.push_back(e.starts_with('.') ? e.substr(1) : e);
    }
  }
  return out;
}

bool runsAsSheet(window* parent) { return parent != nullptr && !parent->closed && parent->IsVisible(); }

// On the sheet path the panel is retained, because the completion block runs after the caller's
// autorelease pool has drained; the block then runs `done` in its own pool and releases the panel.
// The local reference to the block is dropped as soon as it has been handed to AppKit.
void runPanel(Backend& be, Handle panel, window* parent, std::function<void(std::int64_t)> done) {
  Binding& b = be.binding();
  if (runsAsSheet(parent)) {
    retain(b, panel);
    Handle block = objc::NewBlock(b.rt, [&b, panel, done = std::move(done)](Int response) {
      withPool(b, [&] { done(static_cast<std::int64_t>(response)); });
      release(b, panel);
    });
    b.send(panel, "beginSheetModalForWindow:completionHandler:", parent->win, block);
    objc::ReleaseBlock(b.rt, block);
    return;
  }
  // The app is brought forward before runModal, which blocks until the user answers. A Quit asked
  // for during that run only sets quitAfterModal, so the flag is cleared and the quit is carried
  // out after `done`, not before it.
  b.send(be.app(), "activateIgnoringOtherApps:", boolArg(true));
  const std::int64_t response = b.sendInt(panel, "runModal");
  done(response);
  if (be.quitAfterModal()) {
    be.setQuitAfterModal(false);
    be.Quit();
  }
}

// Settings are sent in a fixed order: title, message and prompt (each only when non-empty), then
// the three flags, then the folder and name, then the file types.
void setupSavePanel(Binding& b, Handle panel, const savePanelOptions& o) {
  if (!o.Title.empty()) b.send(panel, "setTitle:", nsString(b, o.Title));
  if (!o.Message.empty()) b.send(panel, "setMessage:", nsString(b, o.Message));
  if (!o.ButtonLabel.empty()) b.send(panel, "setPrompt:", nsString(b, o.ButtonLabel));
  b.send(panel, "setShowsHiddenFiles:", boolArg(o.ShowHiddenFiles));
  b.send(panel, "setCanCreateDirectories:", boolArg(o.CreateDirectories));
  b.send(panel, "setTreatsFilePackagesAsDirectories:", boolArg(o.TreatPackagesAsDirectories));
  if (!o.DefaultPath.empty()) {
    // The error_code keeps a missing path from throwing; such a path counts as a file. For
    // example, "/tmp/d/new.png" gives the folder "/tmp/d" and the name "new.png".
    std::error_code ec;
    if (std::filesystem::is_directory(o.DefaultPath, ec)) {
      b.send(panel, "setDirectoryURL:", fileURL(b, o.DefaultPath));
    } else {
      std::filesystem::path p(o.DefaultPath);
      b.send(panel, "setDirectoryURL:", fileURL(b, p.parent_path().string()));
      b.send(panel, "setNameFieldStringValue:", nsString(b, p.filename().string()));
    }
  }
  std::vector<std::string> extensions = allowedExtensions(o.Filters);
  // With no extensions no allowed types are set at all, so the panel keeps accepting any file.
  if (extensions.empty()) return;
  std::vector<Handle> list;
  // When UTType exists, each extension becomes a content type, and extensions with no type are
  // skipped. Without UTType the bare extension strings go to the older setAllowedFileTypes:.
  if (Class ut = b.rt.getClass("UTType"); ut != 0) {
    for (const auto& e : extensions)
      if (Handle t = b.send(ut, "typeWithFilenameExtension:", nsString(b, e)); t != 0) list.push_back(t);
    b.send(panel, "setAllowedContentTypes:", nsArray(b, list));
  } else {
    for (const auto& e : extensions) list.push_back(nsString(b, e));
    b.send(panel, "setAllowedFileTypes:", nsArray(b, list));
  }
}

Handle newAlert(Binding& b, std::string_view type, std::string_view message, std::string_view detail,
                const std::vector<std::string>& buttons, std::int64_t default_id, std::int64_t cancel_id) {
  Handle alert = b.send(alloc(b, "NSAlert"), "autorelease");
  b.send(alert, "setAlertStyle:", alertStyle(type));
  b.send(alert, "setMessageText:", nsString(b, message));
  if (!detail.empty()) b.send(alert, "setInformativeText:", nsString(b, detail));
  for (const auto& title : buttons) b.send(alert, "addButtonWithTitle:", nsString(b, title));
  // The buttons are read back from the alert in the order they were added, so index i is the
  // caller's button id. Every button gets a key equivalent, and an empty one removes AppKit's own.
  auto held = arrayItems(b, b.send(alert, "buttons")).value_or(std::vector<Handle>{});
  for (std::size_t i = 0; i < held.size(); i++)
    b.send(held[i], "setKeyEquivalent:",
           nsString(b, alertKeyEquivalent(static_cast<std::int64_t>(i), default_id, cancel_id)));
  return alert;
}

void dialogs::ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& o,
                             std::function<void(platform::MessageBoxResult, base::Error)> done) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    // An empty Message shows the Title as the alert's main text.
    const std::string& message = o.Message.empty() ? o.Title : o.Message;
    Handle alert = newAlert(b, o.Type, message, o.Detail, o.Buttons, o.DefaultID, o.CancelID);
    const bool checkbox = !o.CheckboxLabel.empty();
    if (checkbox) {
      b.send(alert, "setShowsSuppressionButton:", boolArg(true));
      Handle box = b.send(alert, "suppressionButton");
      b.send(box, "setTitle:", nsString(b, o.CheckboxLabel));
      b.send(box, "setState:", Int{o.CheckboxChecked ? 1 : 0});
    }
    runPanel(be_, alert, be_.recordOf(parent), [&b, alert, checkbox, done = std::move(done)](std::int64_t r) {
      // AppKit numbers buttons from 1000, so a response of 1002 becomes button 2. The check box
      // state is read only when one was shown; otherwise it stays false, whatever the options
      // asked for.
      platform::MessageBoxResult result{r - kAlertFirstButton, false};
      if (checkbox) result.CheckboxChecked = b.sendInt(b.send(alert, "suppressionButton"), "state") == 1;
      done(result, {});
    });
  });
}

void dialogs::ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& o,
                             std::function<void(std::vector<std::string>, base::Error)> done) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    // NSOpenPanel is a subclass of NSSavePanel, which is why the shared setup applies to it.
    Handle panel = b.send(b.cls("NSOpenPanel"), "openPanel");
    b.send(panel, "setCanChooseFiles:", boolArg(o.OpenFiles));
    b.send(panel, "setCanChooseDirectories:", boolArg(o.OpenDirectories));
    b.send(panel, "setAllowsMultipleSelection:", boolArg(o.Multiple));
    setupSavePanel(b, panel,
                   {o.Title, o.Message, o.ButtonLabel, o.DefaultPath, o.Filters, o.ShowHiddenFiles,
                    o.CreateDirectories, o.TreatPackagesAsDirectories});
    runPanel(be_, panel, be_.recordOf(parent), [&b, panel, done = std::move(done)](std::int64_t r) {
      std::vector<std::string> paths;
      // Any response other than OK gives an empty list and no error, so a cancel is not an error.
      if (r == kPanelOK)
        for (Handle u : arrayItems(b, b.send(panel, "URLs")).value_or(std::vector<Handle>{}))
          paths.push_back(goString(b, b.send(u, "path")));
      done(std::move(paths), {});
    });
  });
}

void dialogs::ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& o,
                             std::function<void(std::string, base::Error)> done) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    Handle panel = b.send(b.cls("NSSavePanel"), "savePanel");
    if (!o.NameFieldLabel.empty()) b.send(panel, "setNameFieldLabel:", nsString(b, o.NameFieldLabel));
    setupSavePanel(b, panel,
                   {o.Title, o.Message, o.ButtonLabel, o.DefaultPath, o.Filters, o.ShowHiddenFiles,
                    o.CreateDirectories, o.TreatPackagesAsDirectories});
    runPanel(be_, panel, be_.recordOf(parent), [&b, panel, done = std::move(done)](std::int64_t r) {
      std::string path;
      // A cancel likewise yields an empty path with no error.
      if (r == kPanelOK) path = goString(b, b.send(b.send(panel, "URL"), "path"));
      done(std::move(path), {});
    });
  });
}

void jsAlert(Backend& be, window* w, std::string_view message, Handle handler) {
  Binding& b = be.binding();
  // The shared pointer is captured by value in the completion, so the block copy is released once
  // that completion is destroyed.
  auto h = std::make_shared<pageHandler>(b, handler);
  withPool(b, [&] {
    // With a single OK button, default and cancel are both 0, and OK gets Return because the
    // default wins.
    Handle alert = newAlert(b, "info", message, "", {texts().OK}, 0, 0);
    runPanel(be, alert, w, [h](std::int64_t) { h->call(); });
  });
}

void jsConfirm(Backend& be, window* w, std::string_view message, Handle handler) {
  Binding& b = be.binding();
  auto h = std::make_shared<pageHandler>(b, handler);
  withPool(b, [&] {
    platform::Texts t = texts();
    Handle alert = newAlert(b, "info", message, "", {t.OK, t.Cancel}, 0, 1);
    // Only the first button (1000), OK, answers YES; Cancel or any other response answers NO.
    runPanel(be, alert, w, [h](std::int64_t r) { h->call(r == kAlertFirstButton); });
  });
}

void jsPrompt(Backend& be, window* w, std::string_view message, std::string_view default_text, Handle handler) {
  Binding& b = be.binding();
  auto h = std::make_shared<pageHandler>(b, handler);
  withPool(b, [&] {
    platform::Texts t = texts();
    Handle alert = newAlert(b, "info", message, "", {t.OK, t.Cancel}, 0, 1);
    // A 280 by 24 text field holding the default text becomes the accessory and the first
    // responder, so typing goes into it straight away. OK answers with the field's string;
    // anything else answers nil.
    Handle field = b.typed.objRect(b.send(b.cls("NSTextField"), "alloc"), b.sel("initWithFrame:"),
                                   NSRect{{0, 0}, {280, 24}});
    b.send(field, "autorelease");
    b.send(field, "setStringValue:", nsString(b, default_text));
    b.send(alert, "setAccessoryView:", field);
    b.send(b.send(alert, "window"), "setInitialFirstResponder:", field);
    runPanel(be, alert, w, [&b, h, field](std::int64_t r) {
      h->call(r == kAlertFirstButton ? b.send(field, "stringValue") : Handle{0});
    });
  });
}

// Files can always be chosen. Folders follow allowsDirectories only when the parameters respond to
// it; otherwise the panel's own setting is left alone. OK answers with the panel's URL array;
// anything else answers nil.
void jsFileInput(Backend& be, window* w, Handle parameters, Handle handler) {
  Binding& b = be.binding();
  auto h = std::make_shared<pageHandler>(b, handler);
  withPool(b, [&] {
    Handle panel = b.send(b.cls("NSOpenPanel"), "openPanel");
    b.send(panel, "setCanChooseFiles:", boolArg(true));
    b.send(panel, "setAllowsMultipleSelection:", boolArg(b.sendBool(parameters, "allowsMultipleSelection")));
    if (respondsTo(b, parameters, "allowsDirectories"))
      b.send(panel, "setCanChooseDirectories:", boolArg(b.sendBool(parameters, "allowsDirectories")));
    runPanel(be, panel, w, [&b, h, panel](std::int64_t r) {
      h->call(r == kPanelOK ? b.send(panel, "URLs") : Handle{0});
    });
  });
}

}  // namespace velk::darwin
