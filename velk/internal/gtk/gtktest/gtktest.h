// Package gtktest helps the tests of the GTK backend drive a real display
// (a virtual X server of its own, cmake/xvfb-test): a window manager when none runs, the
// loop stepped until something holds, handlers that record every call, real
// input through xdotool, and screenshots of windows through ImageMagick's
// import.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk::gtktest {

// Starts openbox on the display when no window manager runs (without one,
// maximise, minimise and full screen do nothing), and waits until it
// manages; it stops with the process. Main thread, after the backend's Init.
base::Error EnsureWindowManager(platform::Backend& backend);

// Whether the window manager manages the window (it announced the window's
// frame extents).
bool Managed(platform::Window& window);

// Steps the backend's loop until `predicate` holds; false when `limit` passed
// first (a bound against a hang, not a measure of speed).
bool Until(platform::Backend& backend, const std::function<bool()>& predicate,
           base::Duration limit = std::chrono::seconds(20));

// Runs a program with `args` to its end while the loop turns (so that it may
// talk to this process through the X server: a clipboard reader), writing
// `input` to its standard input; its standard output, or its failure. With
// `keep_output` false its output and errors are dropped, so that a program
// that leaves a child behind (xclip -i serves the clipboard from one) ends
// the call.
base::Result<std::string> Run(platform::Backend& backend, const std::vector<std::string>& args,
                              const std::string& input = "", bool keep_output = true);

// A program running beside the test, talked to by lines: its standard
// output read while the loop turns, its standard input written; forced to
// end when dropped.
class Child {
 public:
  static base::Result<std::unique_ptr<Child>> Start(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Its next line of output, without the newline; none once it ended or
  // when no line came within 20 seconds (a bound against a hang).
  std::optional<std::string> Line(platform::Backend& backend);
  // Writes `line` and a newline to its standard input.
  void Send(const std::string& line);

 private:
  Child() = default;
  void* process_ = nullptr;  // GSubprocess
  void* lines_ = nullptr;    // GDataInputStream over its output
};

// Runs xdotool with `args`; its failure is the error.
base::Error Xdo(const std::vector<std::string>& args);

// Whether the X server holds no pointer button down. A window manager that
// focuses on click holds the pointer from a press until it has handled it,
// and the click's events reach the window only then, after keys typed
// since: a click sent with Xdo has been let through once this holds.
bool ButtonsReleased();

// Gives each keysym (by name: "eacute", "dead_acute") a spare keycode of its
// own unless the keyboard has it, and waits until GDK sees the change:
// xdotool then types them with that code instead of remapping a code for
// the moment of the key, which GDK reads after the mapping went back.
base::Error MapKeysyms(platform::Backend& backend, const std::vector<std::string>& names);

// Pixels as the surface takes them: blue, green, red, alpha, rows of Width·4 bytes.
struct Image {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// The window's contents on the screen (import -window <id>), opaque.
base::Result<Image> Screenshot(platform::Window& window);
// The same of any X window.
base::Result<Image> Screenshot(std::uintptr_t xid);

// Writes `image` as "<$VELK_RASTER_PNG>/<name>" when VELK_RASTER_PNG names a
// folder; nothing otherwise.
base::Error SavePNG(const Image& image, const std::string& name);

// What the kernel says of this process's resident size, in KiB: the size
// now ("VmRSS") or the peak ("VmHWM"); -1 when it says nothing.
std::int64_t ResidentKiB(std::string_view what);

// Starts a new peak of the resident size at the size now; false when the
// kernel keeps no resettable peak.
bool ResetPeakResident();

// Runs this test program again in a child process, only the test named by
// filter, with env's variables set on top of this process's environment:
// for what must start in a fresh process (another display, another scale).
struct ChildRun {
  bool spawned = false;  // the child ran; error says why not
  bool ok = false;       // it exited with status 0
  std::string output;    // its standard output
  std::string error;
};
ChildRun RunSelf(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env);

// An application handler that records its calls by name.
class RecordingApp : public platform::AppHandler {
 public:
  std::vector<std::string> Calls;
  std::function<void()> OnReady;
  std::function<void()> OnDispatch;
  std::vector<std::int64_t> MenuIDs;  // of MenuItemClicked, in order

  void Activated(bool) override { Calls.push_back("activated"); }
  void DidBecomeActive() override { Calls.push_back("active"); }
  void DidResignActive() override { Calls.push_back("inactive"); }
  void Dispatch() override {
    Calls.push_back("dispatch");
    if (OnDispatch) OnDispatch();
  }
  void DisplaysChanged() override { Calls.push_back("displays"); }
  void HotkeyPressed(std::int64_t) override { Calls.push_back("hotkey"); }
  void LocaleChanged() override { Calls.push_back("locale"); }
  void MenuItemClicked(std::int64_t id) override {
    Calls.push_back("menu");
    MenuIDs.push_back(id);
  }
  void NetworkChanged(const platform::NetworkStatus&) override { Calls.push_back("network"); }
  void NotificationClicked(const std::string&) override { Calls.push_back("notification"); }
  void OpenFiles(const std::vector<std::string>&) override { Calls.push_back("files"); }
  void OpenURLs(const std::vector<std::string>&) override { Calls.push_back("urls"); }
  void PowerEvent(const std::string&) override { Calls.push_back("power"); }
  bool QuitRequested() override { return true; }
  void Ready() override {
    Calls.push_back("ready");
    if (OnReady) OnReady();
  }
  void Terminating() override { Calls.push_back("terminating"); }
  void ThemeChanged() override { Calls.push_back("theme"); }
};

// A window handler that records its calls by name ("resized", "closed",
// "surface 0 paced", ...), answers ShouldClose with AllowClose and a paced
// frame with DeferFrames, and lets the test react to frames.
class RecordingWindow : public platform::WindowHandler {
 public:
  std::vector<std::string> Calls;
  std::vector<platform::SurfaceEvent> Events;
  bool AllowClose = true;
  bool DeferFrames = false;
  bool TakeKeys = false;  // key presses are answered as acted on
  bool CalledAfterClosed = false;  // a call came after Closed
  std::vector<std::int64_t> MenuIDs;  // of MenuItemClicked, in order
  std::function<void(const platform::SurfaceEvent&)> OnEvent;
  // Called after each call is recorded, with its name.
  std::function<void(const std::string&)> OnCall;

  int Count(const std::string& call) const;
  // Calls among the window-state ones, in order (maximised, minimised, ...).
  std::vector<std::string> StateCalls() const;

  void Blurred() override { note("blurred"); }
  void Focused() override { note("focused"); }
  void Closed() override {
    note("closed");
    closed_ = true;
  }
  void ClosedByPage() override { note("closed by page"); }
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  void EnteredFullScreen() override { note("entered full screen"); }
  void LeftFullScreen() override { note("left full screen"); }
  void Maximized() override { note("maximized"); }
  void Unmaximized() override { note("unmaximized"); }
  void Minimized() override { note("minimized"); }
  void Restored() override { note("restored"); }
  void LoadFailed(const std::string&, std::int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void MenuItemClicked(std::int64_t id) override;
  void Message(const std::string&) override {}
  void Moved() override { note("moved"); }
  void Resized() override { note("resized"); }
  void NavigationStarted(const std::string&) override {}
  void NavigationCommitted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  bool ShouldClose() override {
    note("should close");
    return AllowClose;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& event) override;
  void TitleBarChanged() override { note("title bar changed"); }
  void TitleChanged(const std::string&) override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }

 private:
  void note(std::string call);
  bool closed_ = false;
};

}  // namespace velk::gtk::gtktest
