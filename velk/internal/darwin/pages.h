// Page web views on macOS: the web view of a page window or of a web view
// embedded in a surface, its configuration and operations, the WebKit side
// of the window delegate, the URL-scheme handler VeLkSchemeHandler with its
// responder, and the process-wide tables they share (main thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/pagecore.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

// The largest request body a page may send through the URL scheme.
inline constexpr std::size_t kMaxRequestBody = std::size_t{64} << 20;
inline const base::Error ErrBodyTooLarge = base::Error::New("velk: request body too large");

// One request of a page for a custom scheme: the framework's responder.
// The framework and the task table share it; once stopped or released
// every operation does nothing and WebKit's task is never messaged again.
class schemeTask final : public platform::SchemeResponder {
 public:
  schemeTask(Backend& be, Handle task, base::CancelFunc cancel);
  ~schemeTask() override;

  void Respond(std::int64_t status, const platform::Header& header) override;
  void Write(std::span<const std::uint8_t> chunk) override;
  void Finish() override;
  void Fail(base::Error err) override;

  // WebKit gave up on the task.
  void stop();
  // Ends the record: leaves the task table and releases the task; once.
  void release();

  bool stopped() const { return stopped_; }
  bool done() const { return done_; }
  Handle task() const { return task_; }

 private:
  Backend& be_;
  Handle task_;  // retained until release
  base::CancelFunc cancel_;
  bool stopped_ = false, responded_ = false, done_ = false;
};

// A print-to-PDF job, from the start of its operation to AppKit's report.
struct printJob {
  window* w = nullptr;
  platform::BytesCallback cb;  // cleared when the window is cleaned up
  // Cleans up and answers `cb` (none once the window was cleaned up).
  std::function<void(bool success, platform::BytesCallback cb)> done;
};

struct Backend::pageState {
  Handle schemeHandler = 0;  // VeLkSchemeHandler, made on first use, kept
  std::unordered_map<Handle, std::shared_ptr<schemeTask>> tasks;
  dispositionTable dispositions;
  std::map<uintptr_t, printJob> printJobs;
  std::size_t maxRequestBody = kMaxRequestBody;  // lowered by tests
};

// The scheme handler instance, made the first time.
Handle schemeHandler(Backend& be);
// Reads WebKit's request into a SchemeRequest (inside a pool); a body
// larger than `limit` gives ErrBodyTooLarge.
base::Result<platform::SchemeRequest> readRequest(Binding& b, Handle task, std::size_t limit = kMaxRequestBody);
// All bytes of an input stream, up to `limit`; a read error ends the body
// early. None when the stream holds more than `limit` bytes.
std::optional<Bytes> readStream(Binding& b, Handle stream, std::size_t limit = kMaxRequestBody);

// The web view of a page window or embedded web view (Hooks::createWebView).
Handle createWebView(window& w, NSSize content);
// Adds the options' user scripts and, with a hidden title bar, the
// title-bar script.
void addUserScripts(window& w, double zoom);
// The file paths of a drop onto a web view.
std::vector<std::string> draggedFiles(Binding& b, Handle info);
// The PNG bytes of an image; none when it has no bitmap.
std::optional<Bytes> pngFromImage(Binding& b, Handle image);
// The WebKit methods of VeLkWindowDelegate.
std::vector<objc::MethodDef> pageDelegateMethods();
// Registers VeLkSchemeHandler, VeLkWebView (when WebKit is there) and
// VeLkClipView.
void registerPageClasses(Backend& be);
// Web views embedded in a surface (embedded.cpp). A record is embedded
// when its `host` is set; the host's surface keeps the last placements.
base::Result<std::unique_ptr<platform::WebView>> newEmbeddedWebView(surface& s, const platform::WindowOptions& o,
                                                                    platform::WindowHandler& h);
void placeWebViews(surface& s, const std::vector<platform::WebViewPlacement>& placements);
// The live embedded record shown at a point of the surface view (top-left
// origin); none where the surface shows.
window* webViewAt(surface& s, NSPoint p);
// The record of the web view that is `view` or its nearest registered
// superview; none.
window* webViewOf(Backend& be, Handle view);
// Closes an embedded record (Close, and the host's clean-up); once.
void closeWebView(window& w);
// Keyboard focus leaves an embedded web view by Tab (Shift going back).
void tabOut(window& w, bool backward);
// A press inside an embedded web view, reported to the host's content.
void embeddedPressed(window& w, Handle event, std::int64_t button);
// The fill of an embedded record's clip view.
void clipBackground(window& w, const platform::Color& c);
// VeLkWebView's methods for embedded web views, and VeLkClipView.
std::vector<objc::MethodDef> embeddedWebViewMethods();
void registerClipViewClass(Backend& be);
// The surface view's hitTest: answer: nil over a placed web view.
bool passesThrough(surface& s, NSPoint in_superview);

// The print-completion of the application delegate.
void printDone(Backend& be, uintptr_t context, bool success);
// A window's clean-up: its running PDF jobs fail at once.
void failPrintJobs(window& w);

}  // namespace velk::darwin
