// The macOS surface of a window that shows toolkit content: the
// layer-backed view VeLkSurfaceView filling the content area, and the record
// that is the window's platform::Surface. Every input and frame event of the
// window leaves through send. Frames are paced by nativecore::FramePacer on
// the view's display link (a tick per display refresh), or, where the view
// has none, by a one-shot timer; at most one frame is drawn a run-loop pass.
// The view is also the input method's client (ime.cpp). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/darwin/inputcore.h"
#include "velk/internal/nativecore/ime.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

class Backend;
class window;
struct accessBridge;
struct macDataSource;

class surface final : public platform::Surface,
                      public platform::PacedSurface,
                      public platform::OccludableSurface,
                      public platform::MaterialSurface,
                      public platform::WideGamutSurface {
 public:
  // Made by createSurface; `view` is retained.
  surface(window& owner, objc::Handle view);
  ~surface() override;
  surface(const surface&) = delete;
  surface& operator=(const surface&) = delete;

  window& w;
  objc::Handle view = 0;      // retained
  objc::Handle tracking = 0;  // retained
  objc::Handle link = 0;      // the display link, retained; none where the view has none
  platform::Cursor cursor = platform::kCursorArrow;
  bool inside = false;
  bool ctrlClick = false;
  // The content's text-input state and, without a client, the marked text
  // the input method composes.
  nativecore::ImeDocument ime;
  // The last placements of embedded web views, in the order given.
  std::vector<platform::WebViewPlacement> placed;

  // Hands an event to the window's handler; false without calling it once
  // the window is closed.
  bool send(const platform::SurfaceEvent& event);
  // Whether the surface still belongs to an open window.
  bool live() const;
  // The view's event methods (called by VeLkSurfaceView).
  void mouse(const mouseMessage& m, objc::Handle event);
  void scroll(objc::Handle event);
  void keyDown(objc::Handle event);
  void keyUp(objc::Handle event);
  void flagsChanged(objc::Handle event);
  void applyCursor();
  void tick();
  void updateLayer();
  void timerFired();
  void sizeChanged();
  // A data drag over the view (kinds 21 over, 22 left, 23 dropped): the
  // content's answer; and the AppKit operation to show while it is over.
  bool dataEvent(objc::Handle info, platform::SurfaceEventKind kind);
  std::uint64_t dataOperation(objc::Handle info);
  transfer::Operation dragOperation = 0;
  // The drag started from this surface and not yet finished (drag.cpp,
  // whose table owns it).
  macDataSource* dataDrag = nullptr;
  // The input-method client (ime.cpp): over the state's client when it has
  // one, else over the document.
  bool hasMarkedText();
  nsRange markedRange();
  nsRange selectedRange();
  void setMarkedText(std::string text, nsRange selected, nsRange replacement);
  void unmarkText();
  objc::Handle substring(nsRange range, nsRange* actual);  // autoreleased
  void insertText(std::string text, nsRange replacement);
  std::uint64_t characterIndex(NSPoint screen);
  NSRect firstRect(nsRange range, nsRange* actual);
  // Stops pacing and releases the native objects (window cleanup).
  void destroy();
  // Accessibility (access.cpp): the bridge's state, made on first use;
  // AppKit's first question turns it on (kind 18, once); destroyAccess
  // releases every element.
  std::unique_ptr<accessBridge, void (*)(accessBridge*)> access{nullptr, nullptr};
  void accessRequested();
  void destroyAccess();

  // platform::Surface.
  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& options,
                                                              platform::WindowHandler& handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override;
  void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height) override;
  double RefreshRate() override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor cursor) override;
  void SetDropFormats(const std::vector<transfer::Format>& formats) override;
  void SetTextInput(const platform::TextInputState& state) override;
  platform::SurfaceSize Size() override;
  void StartDataDrag(platform::DragRequest request) override;
  void UpdateAccessibility(const platform::AccessTree& tree) override;
  platform::OccludableSurface* AsOccludableSurface() override { return this; }
  platform::WideGamutSurface* AsWideGamutSurface() override { return this; }
  platform::MaterialSurface* AsMaterialSurface() override { return this; }
  platform::PacedSurface* AsPacedSurface() override { return this; }
  void FrameNow() override;
  bool Occluded() override;
  bool ShowsMaterial() override;
  bool WideGamut() override;

 private:
  class pacing;
  NSPoint location(objc::Handle event);
  double scale();
  std::shared_ptr<pacing> pacing_;  // shared: a frame's handler may destroy the surface
  bool destroyed_ = false;
};

// The window's content hook: makes the surface of `w` (sets w.surface) and
// answers its view.
objc::Handle createSurface(window& w, NSSize content);
// The window cleanup's hook.
void destroySurface(window& w);
// Focus gained (true) or lost, when the window's first responder is the
// surface view.
void surfaceKeyChanged(window& w, bool key);
// The input-method client methods of VeLkSurfaceView, in registration order.
std::vector<objc::MethodDef> imeMethods();
// Registers VeLkSurfaceView.
void registerSurfaceClass(Backend& be);
// The NSCursor of a cursor value (autoreleased or shared).
objc::Handle nsCursor(Backend& be, platform::Cursor c);
// The run-loop pass counter frames are paced by (main thread).
std::uint64_t runLoopPass();
void nextRunLoopPass();

}  // namespace velk::darwin
