// A native window for tests of the runtime's window logic: it records what
// the runtime asked of it and answers its state from plain fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/platform/window.h"

namespace velk::testing {

class FakeNativeWindow final : public platform::Window {
 public:
  // What the runtime asked, in order ("close", "minimize", "zoom 1.10",
  // "eval ..."); shared, so it outlives the window.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  // The state fields below are what the matching getters read, and the setters update them, so a
  // getter reports what the runtime last asked.
  bool maximized = false;
  bool full_screen = false;
  bool dev_tools = false;
  double zoom = 1.0;
  // SetMenu only counts calls and adds nothing to calls.
  int menus_set = 0;
  platform::TitleBar title_bar;
  std::vector<std::string> dropped;  // DroppedFiles answers these once
  std::vector<platform::UserScript> scripts;

  void Close() override { calls->push_back("close"); }
  void Minimize() override { calls->push_back("minimize"); }
  void Maximize() override {
    calls->push_back("maximize");
    maximized = true;
  }
  void Unmaximize() override {
    calls->push_back("unmaximize");
    maximized = false;
  }
  bool IsMaximized() override { return maximized; }
  void SetFullScreen(bool on) override {
    calls->push_back(on ? "fullscreen on" : "fullscreen off");
    full_screen = on;
  }
  bool IsFullScreen() override { return full_screen; }
  double Zoom() override { return zoom; }
  void SetZoom(double z) override {
    // std::to_string prints six decimals, and the first four characters are kept: 1.1 gives
    // "1.100000" and is logged as "zoom 1.10", 1.25 as "zoom 1.25".
    calls->push_back("zoom " + std::to_string(z).substr(0, 4));
    zoom = z;
  }
  // Logged as "reload bypass" or "reload" according to the flag.
  void Reload(bool bypass_cache) override { calls->push_back(bypass_cache ? "reload bypass" : "reload"); }
  // The script is recorded after "eval " just as it was given.
  void Eval(const std::string& script) override { calls->push_back("eval " + script); }
  // Counts calls only; the menu itself is not kept.
  void SetMenu(const platform::Menu&) override { ++menus_set; }
  bool IsDevToolsOpened() override { return dev_tools; }
  void OpenDevTools() override {
    calls->push_back("open devtools");
    dev_tools = true;
  }
  void CloseDevTools() override {
    calls->push_back("close devtools");
    dev_tools = false;
  }
  // Only the red channel is logged, e.g. a colour with R 255 gives "background 255".
  void SetBackgroundColor(const platform::Color& c) override { calls->push_back("background " + std::to_string(c.R)); }

  // The rest does nothing.
  void Blur() override {}
  // From here on, getters return value-initialised answers: zero rectangles, false, zero, empty
  // strings and a null surface.
  platform::Rect Bounds() override { return {}; }
  void SetBounds(const platform::Rect&) override {}
  platform::Rect ContentBounds() override { return {}; }
  void SetContentBounds(const platform::Rect&) override {}
  void CallAsyncFunction(const std::string&, platform::StringCallback) override {}
  bool CanGoBack() override { return {}; }
  bool CanGoForward() override { return {}; }
  void GoBack() override {}
  void GoForward() override {}
  void CapturePage(platform::BytesCallback) override {}
  void Center() override {}
  // std::exchange hands back the stored paths and leaves dropped empty, so a second call returns
  // nothing.
  std::vector<std::string> DroppedFiles() override { return std::exchange(dropped, {}); }
  void FlashFrame(bool) override {}
  void Focus() override {}
  std::uintptr_t Handle() override { return {}; }
  bool HasShadow() override { return {}; }
  void SetHasShadow(bool) override {}
  void Hide() override {}
  void Show() override {}
  void ShowInactive() override {}
  bool IsAlwaysOnTop() override { return {}; }
  void SetAlwaysOnTop(bool) override {}
  bool IsClosable() override { return {}; }
  void SetClosable(bool) override {}
  bool IsMaximizable() override { return {}; }
  void SetMaximizable(bool) override {}
  bool IsMinimizable() override { return {}; }
  void SetMinimizable(bool) override {}
  bool IsMovable() override { return {}; }
  void SetMovable(bool) override {}
  bool IsResizable() override { return {}; }
  void SetResizable(bool) override {}
  bool IsFocused() override { return {}; }
  bool IsMinimized() override { return {}; }
  bool IsVisible() override { return {}; }
  bool IsLoading() override { return {}; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void Restore() override {}
  double Opacity() override { return {}; }
  void SetOpacity(double) override {}
  void PlaceFlyout(const platform::Flyout&, const platform::Size&) override {}
  void Print() override {}
  void PrintToPDF(const platform::PDFOptions&, platform::BytesCallback) override {}
  void SetAutoHideMenu(bool) override {}
  void SetSkipTaskbar(bool) override {}
  void SetContentProtection(bool) override {}
  void SetDocumentEdited(bool) override {}
  // An empty Error, which callers read as success.
  base::Error SetIcon(std::span<const std::uint8_t>) override { return {}; }
  void SetIgnoreMouseEvents(bool) override {}
  void SetMaximizeButton(const platform::RectF&) override {}
  void SetMaximumSize(const platform::Size&) override {}
  void SetMinimumSize(const platform::Size&) override {}
  void SetProgressBar(const std::string&, double) override {}
  void SetRepresentedFile(const std::string&) override {}
  void SetTitle(const std::string&) override {}
  std::string Title() override { return {}; }
  void SetUserAgent(const std::string&) override {}
  std::string UserAgent() override { return {}; }
  // Logs the call and keeps a copy in scripts, so a test can inspect what was installed.
  void SetUserScripts(const std::vector<platform::UserScript>& s) override {
    calls->push_back("set user scripts");
    scripts = s;
  }
  void SetVibrancy(const std::string&) override {}
  void SetVisibleOnAllWorkspaces(bool) override {}
  // Recorded so a test can see that a drag was started.
  void StartDrag() override { calls->push_back("start drag"); }
  void StopLoading() override {}
  platform::Surface* Surface() override { return {}; }
  // Returns a copy of the title_bar field a test set.
  platform::TitleBar TitleBar() override { return title_bar; }
  // Recorded as the only effect of a double click.
  void TitleBarDoubleClicked() override { calls->push_back("title bar double click"); }
  std::string URL() override { return {}; }
  std::uintptr_t WebViewHandle() override { return {}; }};

}  // namespace velk::testing
