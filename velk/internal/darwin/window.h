// The macOS record of one native window, flyout, popover or web view
// embedded in a surface: at once the backend's platform::Window and
// platform::WebView. It makes the native window, its delegate and its
// container view, owns the chrome (title-bar styles, window buttons,
// vibrancy, background) and implements the window operations.
//
// Ownership: the framework owns a record through the unique_ptr NewWindow
// answers. The backend's lookup tables hold plain pointers that cleanup
// removes. Destroying a record whose window is still open runs cleanup and
// closes the native window without calling the handler. Work posted to the
// main queue holds the record's liveness token, never the record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/darwin/windowcore.h"
#include "velk/internal/nativecore/address.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

// What a record is, in the order the operations that differ per kind test.
enum class windowKind { Embedded, Popover, Flyout, Ordinary };

class window final : public platform::Window, public platform::WebView {
 public:
  // Makes the record; NewWindow then runs create inside a pool.
  window(Backend& be, platform::WindowHandler& h, const platform::WindowOptions& opts);
  ~window() override;
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  Backend& b;
  platform::WindowHandler* h;
  platform::WindowOptions opts;
  objc::Handle win = 0;       // VeLkWindow, VeLkPanel or VeLkFlyout, retained
  objc::Handle view = 0;      // the container view, retained
  objc::Handle web = 0;       // the page's web view, retained
  objc::Handle delegate = 0;  // this record's VeLkWindowDelegate, retained
  objc::Handle ucc = 0;       // the web view's user content controller, retained
  objc::Handle effect = 0;    // the vibrancy view, retained
  window* parent = nullptr;  // one of this backend's records, cleared when it goes
  platform::Flyout flyout;
  platform::Size flyoutSize;
  objc::Handle popover = 0, popoverController = 0;
  bool popoverClosing = false;
  objc::Handle lastMouseDown = 0;  // retained
  // The files of the drop being delivered, until the page's bridge reports
  // it (DroppedFiles); the drop's paths, whose load WebKit may start once,
  // and where it fell, in the web view.
  std::vector<std::string> dropped;
  std::vector<std::string> dropPaths;
  double dropX = 0, dropY = 0;
  std::map<objc::Handle, std::pair<std::string, std::string>> downloads;  // download: URL, destination
  std::int64_t attention = 0;
  bool maximized = false;
  bool auxiliary = false;
  // The address of the program's own load until WebKit asks about it.
  std::optional<std::string> ownLoad;
  // Where the main frame's navigations were allowed to go.
  nativecore::AllowedAddresses allowed;
  bool closed = false;
  bool sheet = false;
  std::optional<platform::Point> trafficLights;
  std::unique_ptr<platform::Surface> surface;
  std::vector<window*> webViews;  // embedded in this window's surface
  window* host = nullptr;         // the window an embedded web view lives in
  objc::Handle clip = 0;
  bool pointerIn = false;
  objc::Handle accessParent = 0;

  // Creation (main thread, inside a pool).
  void create();
  void fillWindow(NSSize content);
  void createContent(NSSize content);
  // Enters the record in the backend's tables.
  void registerRecord();
  // Releases the native objects and marks the record closed; once.
  void cleanup();

  windowKind kind() const;
  bool hiddenTitleBar() const;
  void layoutTrafficLights();
  bool hasStyle(std::uint64_t bit);
  void setStyle(std::uint64_t bit, bool on);
  // The handler, or none once the record's owner has begun destroying it.
  platform::WindowHandler* handler() const { return silent_ ? nullptr : h; }
  // The surface's view (owned by the surface), none without one.
  objc::Handle surfaceView() const { return surfaceView_; }
  // A token that expires when the record is destroyed: posted work holds it.
  std::weak_ptr<window* const> token() const { return alive_; }

  // platform::Window (the page operations are platform::WebView's too).
  void Blur() override;
  platform::Rect Bounds() override;
  void SetBounds(const platform::Rect& bounds) override;
  platform::Rect ContentBounds() override;
  void SetContentBounds(const platform::Rect& bounds) override;
  void CallAsyncFunction(const std::string& body, platform::StringCallback callback) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void GoBack() override;
  void GoForward() override;
  void CapturePage(platform::BytesCallback callback) override;
  void Center() override;
  void Close() override;
  void OpenDevTools() override;
  void CloseDevTools() override;
  bool IsDevToolsOpened() override;
  std::vector<std::string> DroppedFiles() override;
  void Eval(const std::string& script) override;
  void FlashFrame(bool flash) override;
  void Focus() override;
  std::uintptr_t Handle() override;
  bool HasShadow() override;
  void SetHasShadow(bool shadow) override;
  void Hide() override;
  void Show() override;
  void ShowInactive() override;
  bool IsAlwaysOnTop() override;
  void SetAlwaysOnTop(bool on_top) override;
  bool IsClosable() override;
  void SetClosable(bool closable) override;
  bool IsMaximizable() override;
  void SetMaximizable(bool maximizable) override;
  bool IsMinimizable() override;
  void SetMinimizable(bool minimizable) override;
  bool IsMovable() override;
  void SetMovable(bool movable) override;
  bool IsResizable() override;
  void SetResizable(bool resizable) override;
  bool IsFocused() override;
  bool IsFullScreen() override;
  bool IsMaximized() override;
  bool IsMinimized() override;
  bool IsVisible() override;
  bool IsLoading() override;
  void LoadFile(const std::string& path, const std::string& read_access) override;
  void LoadHTML(const std::string& html, const std::string& base_url) override;
  void LoadURL(const std::string& url) override;
  void Maximize() override;
  void Unmaximize() override;
  void Minimize() override;
  void Restore() override;
  double Opacity() override;
  void SetOpacity(double opacity) override;
  void PlaceFlyout(const platform::Flyout& flyout, const platform::Size& size) override;
  void Print() override;
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback callback) override;
  void Reload(bool bypass_cache) override;
  void SetAutoHideMenu(bool hide) override;
  void SetSkipTaskbar(bool skip) override;
  void SetBackgroundColor(const platform::Color& color) override;
  void SetContentProtection(bool protect) override;
  void SetDocumentEdited(bool edited) override;
  void SetFullScreen(bool full_screen) override;
  base::Error SetIcon(std::span<const std::uint8_t> image) override;
  void SetIgnoreMouseEvents(bool ignore) override;
  void SetMaximizeButton(const platform::RectF& rect) override;
  void SetMaximumSize(const platform::Size& size) override;
  void SetMinimumSize(const platform::Size& size) override;
  void SetMenu(const platform::Menu& menu) override;
  void SetProgressBar(const std::string& state, double progress) override;
  void SetRepresentedFile(const std::string& path) override;
  void SetTitle(const std::string& title) override;
  std::string Title() override;
  void SetUserAgent(const std::string& user_agent) override;
  std::string UserAgent() override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetVibrancy(const std::string& material) override;
  void SetVisibleOnAllWorkspaces(bool visible) override;
  void SetZoom(double zoom) override;
  double Zoom() override;
  void StartDrag() override;
  void StopLoading() override;
  platform::Surface* Surface() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override;
  std::uintptr_t WebViewHandle() override;
  void TabInto(bool backwards) override;

 private:
  void showOrdinary(bool activate);
  void applyVibrancy(const std::string& material);

  objc::Handle surfaceView_ = 0;  // the surface's view, owned by the surface
  bool silent_ = false;  // destroyed by its owner: no handler calls
  std::shared_ptr<window* const> alive_;
};

// The colour AppKit takes for a platform colour (autoreleased).
Handle nsColor(Binding& b, const platform::Color& c);
// The height of the primary display's frame; 0 without screens.
double primaryScreenHeight(Binding& b);

}  // namespace velk::darwin
