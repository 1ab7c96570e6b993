// The public operations of a window. Each reaches the native window on the
// main thread and waits: a command runs only while the native window
// exists, a query answers its zero value without one.
#include <algorithm>
#include <string>
#include <utility>

#include "base/filepath.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/window.h"

namespace velk {

namespace {

// Converts between the backend's rectangle and the public Rectangle field by field, in the same X,
// Y, Width, Height order, so no value is scaled or reordered on the way.
Rectangle fromRect(const platform::Rect& r) { return {r.X, r.Y, r.Width, r.Height}; }
platform::Rect toRect(const Rectangle& r) { return {r.X, r.Y, r.Width, r.Height}; }

}  // namespace

// The check of native happens inside the onMain callback, not before the post, so the test and the
// command see the same window. A window that has closed by then skips fn silently, and the command
// has no effect.
void Window::run(const std::function<void(platform::Window&)>& fn) {
  onMain([&] {
    if (native) fn(*native);
  });
}

// A query on a window without a native window returns a value-initialised T rather than calling
// fn: false, 0, an empty string or an all-zero Rectangle. Callers cannot tell a closed window from
// a real zero answer.
template <class T>
T Window::get(const std::function<T(platform::Window&)>& fn) {
  return onMainValue<T>([&]() -> T { return native ? fn(*native) : T{}; });
}

// ---- Visibility, focus and state ------------------------------------------------

void Window::Show() {
  // Visibility is read before Show, so onShow fires only on a hidden-to-visible change. Showing a
  // window that is already visible calls the backend but fires no listener.
  onMain([&] {
    if (!native) return;
    bool was_visible = native->IsVisible();
    native->Show();
    if (!was_visible) onShow.Fire();
  });
}

// Uses the same before-and-after test as Show. A Show, Hide, Hide, ShowInactive sequence on a
// visible window fires onShow once (for the ShowInactive) and onHide once.
void Window::ShowInactive() {
  onMain([&] {
    if (!native) return;
    bool was_visible = native->IsVisible();
    native->ShowInactive();
    if (!was_visible) onShow.Fire();
  });
}

void Window::Hide() {
  onMain([&] {
    // The early return makes Hide idempotent: onHide fires only when a visible native window is
    // hidden, never for a closed or already hidden one.
    if (!native || !native->IsVisible()) return;
    native->Hide();
    onHide.Fire();
  });
}

void Window::Close() {
  // The boolean from close() is dropped, so a caller learns nothing here about whether close
  // listeners refused.
  onMain([&] { (void)close(); });
}

void Window::Destroy() {
  onMain([&] { destroy(); });
}

void Window::Focus() {
  run([](platform::Window& n) { n.Focus(); });
}
void Window::Blur() {
  run([](platform::Window& n) { n.Blur(); });
}
void Window::Minimize() {
  run([](platform::Window& n) { n.Minimize(); });
}
void Window::Maximize() {
  run([](platform::Window& n) { n.Maximize(); });
}
void Window::Unmaximize() {
  run([](platform::Window& n) { n.Unmaximize(); });
}
void Window::Restore() {
  run([](platform::Window& n) { n.Restore(); });
}
void Window::Center() {
  run([](platform::Window& n) { n.Center(); });
}
// Reads and acts inside one main-thread callback, so the maximised state it tests is the one it
// changes. Two toggles return a window to its earlier bounds.
void Window::ToggleMaximize() {
  run([](platform::Window& n) {
    if (n.IsMaximized()) {
      n.Unmaximize();
    } else {
      n.Maximize();
    }
  });
}
void Window::SetFullScreen(bool full_screen) {
  run([&](platform::Window& n) { n.SetFullScreen(full_screen); });
}
void Window::ToggleFullScreen() {
  // The full-screen state is read and inverted inside the same callback; a closed window does
  // nothing.
  run([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

bool Window::IsVisible() {
  return get<bool>([](platform::Window& n) { return n.IsVisible(); });
}
bool Window::IsFocused() {
  return get<bool>([](platform::Window& n) { return n.IsFocused(); });
}
bool Window::IsMinimized() {
  return get<bool>([](platform::Window& n) { return n.IsMinimized(); });
}
bool Window::IsMaximized() {
  return get<bool>([](platform::Window& n) { return n.IsMaximized(); });
}
bool Window::IsFullScreen() {
  return get<bool>([](platform::Window& n) { return n.IsFullScreen(); });
}
bool Window::IsResizable() {
  return get<bool>([](platform::Window& n) { return n.IsResizable(); });
}
bool Window::IsMovable() {
  return get<bool>([](platform::Window& n) { return n.IsMovable(); });
}
bool Window::IsMinimizable() {
  return get<bool>([](platform::Window& n) { return n.IsMinimizable(); });
}
bool Window::IsMaximizable() {
  return get<bool>([](platform::Window& n) { return n.IsMaximizable(); });
}
bool Window::IsClosable() {
  return get<bool>([](platform::Window& n) { return n.IsClosable(); });
}
bool Window::IsAlwaysOnTop() {
  return get<bool>([](platform::Window& n) { return n.IsAlwaysOnTop(); });
}
bool Window::HasShadow() {
  return get<bool>([](platform::Window& n) { return n.HasShadow(); });
}
double Window::Opacity() {
  return get<double>([](platform::Window& n) { return n.Opacity(); });
}
// Answers 0 once the native window is gone.
std::uintptr_t Window::NativeHandle() {
  return get<std::uintptr_t>([](platform::Window& n) { return n.Handle(); });
}

// ---- Title and document -----------------------------------------------------------

void Window::applyTitle() {
  // Pushes the stored title to the native window. SetTitle and SetDocumentEdited both call it
  // after changing their fields.
  if (native) native->SetTitle(title);
}

void Window::SetTitle(std::string t) {
  // The stored title changes only while a native window exists, because the assignment is inside
  // run. A SetTitle on a closed window leaves both the field and Title() unchanged.
  run([&](platform::Window&) {
    title = std::move(t);
    applyTitle();
  });
}

std::string Window::Title() {
  // Reads the stored field, not the native title, but through get, so a closed window answers an
  // empty string.
  return get<std::string>([this](platform::Window&) { return title; });
}

void Window::SetRepresentedFile(std::string path) {
  // The path is made absolute on the calling thread before the main-thread hop. An empty path is
  // passed through unchanged, and if Abs fails the caller's text is kept as given.
  if (!path.empty()) {
    if (base::Result<std::string> abs = base::filepath::Abs(path)) path = std::move(*abs);
  }
  run([&](platform::Window& n) {
    // The field is written only while the native window exists, because it sits inside run.
    representedFile = path;
    n.SetRepresentedFile(path);
  });
}

std::string Window::RepresentedFile() {
  // Bypasses get, so the stored path is still answered after the window closed.
  return onMainValue<std::string>([this] { return representedFile; });
}

void Window::SetDocumentEdited(bool edited) {
  run([&](platform::Window& n) {
    // Repeating the current value returns before reaching the backend: two SetDocumentEdited(true)
    // calls make one native call.
    if (edited == documentEdited) return;
    documentEdited = edited;
    n.SetDocumentEdited(edited);
    applyTitle();
  });
}

bool Window::IsDocumentEdited() {
  // Like RepresentedFile, this reads the field directly and outlives the native window.
  return onMainValue<bool>([this] { return documentEdited; });
}

// ---- Geometry -----------------------------------------------------------------------

void Window::SetBounds(const Rectangle& bounds) {
  run([&](platform::Window& n) { n.SetBounds(toRect(bounds)); });
}
void Window::SetContentBounds(const Rectangle& bounds) {
  run([&](platform::Window& n) { n.SetContentBounds(toRect(bounds)); });
}
Rectangle Window::Bounds() {
  return get<Rectangle>([](platform::Window& n) { return fromRect(n.Bounds()); });
}
Rectangle Window::ContentBounds() {
  return get<Rectangle>([](platform::Window& n) { return fromRect(n.ContentBounds()); });
}
std::pair<std::int64_t, std::int64_t> Window::Size() {
  // Derived from Bounds, so a closed window answers {0, 0}. ContentSize and Position follow the
  // same pattern.
  Rectangle r = Bounds();
  return {r.Width, r.Height};
}
std::pair<std::int64_t, std::int64_t> Window::ContentSize() {
  Rectangle r = ContentBounds();
  return {r.Width, r.Height};
}
std::pair<std::int64_t, std::int64_t> Window::Position() {
  Rectangle r = Bounds();
  return {r.X, r.Y};
}

void Window::SetSize(std::int64_t width, std::int64_t height) {
  run([&](platform::Window& n) {
    // A flyout takes the size through setFlyoutSize and stops here. An ordinary window keeps its
    // origin: bounds {30, 40, 300, 200} with SetSize(500, 400) become {30, 40, 500, 400}.
    if (setFlyoutSize(width, height)) return;
    platform::Rect b = n.Bounds();
    n.SetBounds({b.X, b.Y, width, height});
  });
}

void Window::SetContentSize(std::int64_t width, std::int64_t height) {
  run([&](platform::Window& n) {
    if (setFlyoutSize(width, height)) return;
    // Works like SetSize but keeps the origin of the content rectangle.
    platform::Rect b = n.ContentBounds();
    n.SetContentBounds({b.X, b.Y, width, height});
  });
}

void Window::SetPosition(std::int64_t x, std::int64_t y) {
  run([&](platform::Window& n) {
    // Keeps the current width and height, so SetPosition(10, 20) on {30, 40, 500, 400} gives {10,
    // 20, 500, 400}.
    platform::Rect b = n.Bounds();
    n.SetBounds({x, y, b.Width, b.Height});
  });
}

void Window::SetMinimumSize(std::int64_t width, std::int64_t height) {
  run([&](platform::Window& n) { n.SetMinimumSize({width, height}); });
}
void Window::SetMaximumSize(std::int64_t width, std::int64_t height) {
  run([&](platform::Window& n) { n.SetMaximumSize({width, height}); });
}

// ---- Behaviour and decoration --------------------------------------------------------

void Window::SetResizable(bool v) {
  run([&](platform::Window& n) { n.SetResizable(v); });
}
void Window::SetMovable(bool v) {
  run([&](platform::Window& n) { n.SetMovable(v); });
}
void Window::SetMinimizable(bool v) {
  run([&](platform::Window& n) { n.SetMinimizable(v); });
}
void Window::SetMaximizable(bool v) {
  run([&](platform::Window& n) { n.SetMaximizable(v); });
}
void Window::SetClosable(bool v) {
  run([&](platform::Window& n) { n.SetClosable(v); });
}
void Window::SetAlwaysOnTop(bool v) {
  run([&](platform::Window& n) { n.SetAlwaysOnTop(v); });
}
void Window::SetHasShadow(bool v) {
  run([&](platform::Window& n) { n.SetHasShadow(v); });
}
void Window::SetIgnoreMouseEvents(bool v) {
  run([&](platform::Window& n) { n.SetIgnoreMouseEvents(v); });
}
void Window::SetContentProtection(bool v) {
  run([&](platform::Window& n) { n.SetContentProtection(v); });
}
void Window::SetSkipTaskbar(bool v) {
  run([&](platform::Window& n) { n.SetSkipTaskbar(v); });
}
void Window::SetVisibleOnAllWorkspaces(bool v) {
  run([&](platform::Window& n) { n.SetVisibleOnAllWorkspaces(v); });
}
void Window::FlashFrame(bool v) {
  run([&](platform::Window& n) { n.FlashFrame(v); });
}
void Window::SetAutoHideMenuBar(bool v) {
  run([&](platform::Window& n) { n.SetAutoHideMenu(v); });
}

base::Error Window::SetBackgroundColor(std::string_view color) {
  // Parsing runs on the caller's thread, and a bad string returns its error before the window is
  // touched, for example "velk: invalid color \"nope\"".
  velk::background bg = BASE_TRY(parseBackground(color));
  run([&](platform::Window& n) {
    background = bg;
    // The parsed value is stored, then resolved through backgroundColor(). Only a resolved colour
    // reaches the native window; an empty result sends nothing.
    if (std::optional<platform::Color> c = backgroundColor()) n.SetBackgroundColor(*c);
  });
  // A valid colour returns success even when no native window existed and nothing was stored.
  return {};
}

void Window::SetOpacity(double opacity) {
  // Out-of-range values are clamped, not rejected: 1.5 becomes 1 and -1 becomes 0.
  opacity = std::clamp(opacity, 0.0, 1.0);
  run([&](platform::Window& n) { n.SetOpacity(opacity); });
}

void Window::SetVibrancy(const velk::Vibrancy& vibrancy) {
  run([&](platform::Window& n) {
    n.SetVibrancy(vibrancy);
    // The content draws its background again over the new material.
    Invalidate();
  });
}

void Window::SetProgressBar(ProgressBar bar) {
  // The value is clamped to 0..1, and an empty state with a positive value becomes "normal". So
  // {"", 2} sends ("normal", 1), {"", 0} sends ("", 0), and {"error", -1} sends ("error", 0).
  bar.Value = std::clamp(bar.Value, 0.0, 1.0);
  if (bar.State.empty() && bar.Value > 0) bar.State = "normal";
  run([&](platform::Window& n) { n.SetProgressBar(bar.State, bar.Value); });
}

base::Error Window::SetIcon(std::span<const std::uint8_t> image) {
  base::Error err;
  // err stays empty when there is no native window, so SetIcon on a closed window reports success.
  run([&](platform::Window& n) { err = n.SetIcon(image); });
  return err;
}

void Window::SetMenu(std::shared_ptr<velk::Menu> m) {
  // The menu is stored even without a native window; only the native update needs one. A menu with
  // no snapshot sends an empty platform::Menu, which replaces any earlier menu.
  onMain([&] {
    menu = std::move(m);
    if (!native) return;
    std::optional<platform::Menu> snap = Menu::snapshot(menu.get());
    native->SetMenu(snap ? *snap : platform::Menu{});
  });
}

}  // namespace velk
