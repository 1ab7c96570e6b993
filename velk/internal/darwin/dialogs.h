// Message boxes, open and save panels, and the panels web pages open
// (script alerts, confirms, prompts and file inputs). Each runs as a sheet
// on its parent window when that window is open and visible, and
// application-modal otherwise; its completion runs exactly once, on the
// main thread. Cancelling is not an error. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

class Backend;
class window;

// AppKit's first button's response; the others follow it.
inline constexpr std::int64_t kAlertFirstButton = 1000;
// The OK response of a panel.
inline constexpr std::int64_t kPanelOK = 1;

// The alert style of a message box type: "error" critical (2), "warning"
// (0), anything else informational (1).
std::uint64_t alertStyle(std::string_view type) noexcept;
// The key equivalent of the button at `index`: Return for the default,
// else Escape for the cancel button, else none (which also removes the
// one AppKit would give). The default wins when both are the same.
std::string_view alertKeyEquivalent(std::int64_t index, std::int64_t default_id, std::int64_t cancel_id) noexcept;
// The extensions the filters allow, in order, each without one leading
// "."; empty when any file may be chosen (no filters, or a "*").
std::vector<std::string> allowedExtensions(const std::vector<platform::FileFilter>& filters);
// Whether a dialog runs as a sheet on its parent: there is one, open and
// visible.
bool runsAsSheet(window* parent);

// Shows a panel or alert on the parent (see runsAsSheet) and calls `done`
// with its response once; a quit asked for during an application-modal run
// happens right after `done`.
void runPanel(Backend& be, Handle panel, window* parent, std::function<void(std::int64_t)> done);

// The options open and save panels share.
struct savePanelOptions {
  std::string Title, Message, ButtonLabel, DefaultPath;
  std::vector<platform::FileFilter> Filters;
  bool ShowHiddenFiles = false, CreateDirectories = false, TreatPackagesAsDirectories = false;
};
void setupSavePanel(Binding& b, Handle panel, const savePanelOptions& o);

// An autoreleased alert with its buttons and key equivalents.
Handle newAlert(Binding& b, std::string_view type, std::string_view message, std::string_view detail,
                const std::vector<std::string>& buttons, std::int64_t default_id, std::int64_t cancel_id);

class dialogs final : public platform::Dialogs {
 public:
  explicit dialogs(Backend& be) : be_(be) {}
  void ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& options,
                      std::function<void(platform::MessageBoxResult, base::Error)> done) override;
  void ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>, base::Error)> done) override;
  void ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& options,
                      std::function<void(std::string, base::Error)> done) override;

 private:
  Backend& be_;
};

// The panels of a web page, answering WebKit's user-interface delegate:
// each calls WebKit's completion handler once. `w` is the page's window
// record, none when it has closed.
void jsAlert(Backend& be, window* w, std::string_view message, Handle handler);
void jsConfirm(Backend& be, window* w, std::string_view message, Handle handler);
void jsPrompt(Backend& be, window* w, std::string_view message, std::string_view default_text, Handle handler);
void jsFileInput(Backend& be, window* w, Handle parameters, Handle handler);

}  // namespace velk::darwin
