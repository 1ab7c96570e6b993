/*
 * Windows keep their frame and state flags in memory and tell their handler of each change at
 * once. They share a Desk that holds the screen and the one focused window. Every operation is
 * ignored once the window is closed. The frame from before maximising or full screen is kept in
 * normal_ and restored from it. Maximised and full screen may both be set: full screen takes over
 * the frame, and on leaving it the window goes back to the work area while still maximised.
 * Centring, maximising and full screen measure against the primary display, or the first display
 * when none is marked primary.
 */
#include "velk/internal/headless/window.h"

namespace velk::headless {

namespace {

// Falls back to the first display when none is marked primary, and gives none when there are no
// displays.
const platform::Display* primary(const std::vector<platform::Display>& displays) {
  for (const platform::Display& d : displays) {
    if (d.Primary) return &d;
  }
  return displays.empty() ? nullptr : &displays.front();
}

}  // namespace

MemoryWindow::MemoryWindow(const platform::WindowOptions& o, platform::WindowHandler& handler, Desk& desk)
    : Panel(o.Panel),
      handler_(handler),
      desk_(desk),
      title_(o.Title),
      bounds_{o.X, o.Y, o.Width, o.Height},
      opacity_(o.Opacity),
      shadow_(o.HasShadow),
      on_top_(o.AlwaysOnTop),
      closable_(o.Closable),
      maximizable_(o.Maximizable),
      minimizable_(o.Minimizable),
      movable_(o.Movable),
      resizable_(o.Resizable) {
  // A window has either a surface or a page, never both, so page operations do nothing on a
  // surface window.
  if (o.Surface) {
    surface_ = std::make_unique<MemorySurface>(static_cast<double>(o.Width), static_cast<double>(o.Height), 1);
  } else {
    page_ = std::make_unique<MemoryPage>();
    page_->Init(o);
  }
  SkipTaskbar = o.SkipTaskbar;
  AutoHideMenu = o.AutoHideMenu;
  Vibrancy = o.Vibrancy;
  Background = o.BackgroundColor;
  MinimumSize = o.MinSize;
  MaximumSize = o.MaxSize;
  // For example, a 400×300 window on a work area at (0, 0) of 1000×800 lands at (300, 250).
  // Centring happens before normal_ is saved, so leaving maximised goes back to the centred frame.
  if (o.Center) {
    Rect wa = workArea();
    bounds_.X = wa.X + (wa.Width - bounds_.Width) / 2;
    bounds_.Y = wa.Y + (wa.Height - bounds_.Height) / 2;
  }
  normal_ = bounds_;
  // Construction calls no handler. With both Maximized and FullScreen set, the frame ends up as
  // the display bounds.
  if (o.Maximized) {
    maximized_ = true;
    bounds_ = workArea();
  }
  if (o.FullScreen) {
    full_screen_ = true;
    bounds_ = displayBounds();
  }
}

MemoryWindow::~MemoryWindow() {
  // Keeps the desk from pointing at a destroyed window.
  if (desk_.focused == this) desk_.focused = nullptr;
}

platform::Rect MemoryWindow::workArea() {
  std::vector<platform::Display> displays = desk_.screen.Displays();
  const platform::Display* d = primary(displays);
  // With no displays the area is an empty Rect at the origin.
  return d ? d->WorkArea : Rect{};
}

platform::Rect MemoryWindow::displayBounds() {
  std::vector<platform::Display> displays = desk_.screen.Displays();
  const platform::Display* d = primary(displays);
  return d ? d->Bounds : Rect{};
}

void MemoryWindow::setFrame(const Rect& frame) {
  Rect old = bounds_;
  bounds_ = frame;
  if (closed_) return;
  // A change of both position and size reports Moved, then Resized; an unchanged frame reports
  // nothing.
  if (frame.X != old.X || frame.Y != old.Y) handler_.Moved();
  if (frame.Width != old.Width || frame.Height != old.Height) handler_.Resized();
}

void MemoryWindow::SetBounds(const Rect& bounds) {
  if (closed_) return;
  // While maximised or full screen, the new frame is not saved as the one to return to.
  if (!maximized_ && !full_screen_) normal_ = bounds;
  setFrame(bounds);
}

void MemoryWindow::Center() {
  if (closed_) return;
  Rect wa = workArea();
  SetBounds({wa.X + (wa.Width - bounds_.Width) / 2, wa.Y + (wa.Height - bounds_.Height) / 2, bounds_.Width,
             bounds_.Height});
}

void MemoryWindow::Close() {
  if (closed_) return;
  closed_ = true;
  visible_ = false;
  if (desk_.focused == this) desk_.focused = nullptr;
  focused_ = false;
  // Closed is called last because the owner may delete the window inside it.
  handler_.Closed();  // last: the owner may let the window go here
}

void MemoryWindow::Focus() {
  if (closed_ || focused_) return;
  MemoryWindow* previous = desk_.focused;
  desk_.focused = this;
  // The window that had the focus is told first, so handlers see Blurred then Focused.
  if (previous != nullptr && previous != this) {
    previous->focused_ = false;
    previous->handler_.Blurred();
  }
  focused_ = true;
  handler_.Focused();
}

void MemoryWindow::Blur() {
  if (closed_ || !focused_) return;
  focused_ = false;
  if (desk_.focused == this) desk_.focused = nullptr;
  handler_.Blurred();
}

void MemoryWindow::Show() {
  if (closed_) return;
  visible_ = true;
  Focus();
}

void MemoryWindow::ShowInactive() {
  if (closed_) return;
  visible_ = true;
}

void MemoryWindow::Hide() {
  if (closed_) return;
  visible_ = false;
  Blur();
}

void MemoryWindow::Maximize() {
  // Ignored in full screen. The frame saved here is what Unmaximize and SetFullScreen(false) go
  // back to.
  if (closed_ || maximized_ || full_screen_) return;
  normal_ = bounds_;
  maximized_ = true;
  setFrame(workArea());
  handler_.Maximized();
}

void MemoryWindow::Unmaximize() {
  // Refused in full screen even though maximized_ stays set there.
  if (closed_ || !maximized_ || full_screen_) return;
  maximized_ = false;
  setFrame(normal_);
  handler_.Unmaximized();
}

void MemoryWindow::Minimize() {
  if (closed_ || minimized_) return;
  minimized_ = true;
  Blur();
  handler_.Minimized();
}

void MemoryWindow::Restore() {
  if (closed_) return;
  // Minimised comes first, so a window that is both minimised and maximised needs two Restore
  // calls to unmaximise.
  if (minimized_) {
    minimized_ = false;
    handler_.Restored();
    return;
  }
  Unmaximize();
}

void MemoryWindow::SetFullScreen(bool full_screen) {
  if (closed_ || full_screen == full_screen_) return;
  full_screen_ = full_screen;
  if (full_screen) {
    // A maximised window's normal_ already holds its frame from before maximising, so it is kept.
    if (!maximized_) normal_ = bounds_;
    setFrame(displayBounds());
    handler_.EnteredFullScreen();
    return;
  }
  // Leaving full screen while still maximised goes back to the work area and reports no Maximized.
  setFrame(maximized_ ? workArea() : normal_);
  handler_.LeftFullScreen();
}

void MemoryWindow::PlaceFlyout(const platform::Flyout& flyout, const platform::Size& size) {
  // Flyouts are only recorded; nothing is shown or positioned.
  ++FlyoutPlacements;
  LastFlyout = flyout;
  LastFlyoutSize = size;
}

}  // namespace velk::headless
