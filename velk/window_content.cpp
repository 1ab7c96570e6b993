// Toolkit content in a window: the window's half of the connection record,
// redraw requests, edit commands, captures, and the routing of surface
// events (content first, then the window's own file drops).
#include <cmath>
#include <thread>

#include "base/strings.h"
#include "velk/app.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/internal/platform/app.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"
#include "velk/transfer/transfer.h"
#include "velk/window.h"

namespace velk {

namespace {

// Rounds half away from zero with std::round and then converts to a 64-bit integer, so 2.5 becomes
// 3 and -2.5 becomes -3. Popup menu coordinates pass through here before they become a
// platform::Point.
std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

// A drag counts as carrying files when its offer lists this format. When content declines a file
// drag, this is also the only format left on the drag before it is retried as a file event.
constexpr std::string_view kFileListFormat = "application/x-velk-file-list";

// HasFiles is checked first, so the offer's formats are scanned only when that flag is false. A
// drag with neither the flag nor an offer carries no files.
bool carriesFiles(const platform::DataDragEvent& drag) {
  if (drag.HasFiles) return true;
  if (!drag.Offer) return false;
  for (const transfer::Format& f : drag.Offer->Formats) {
    if (f == kFileListFormat) return true;
  }
  return false;
}

}  // namespace

// Turns a platform menu tree into toolkit items and recurses into submenus with the same callback,
// so a click at any depth reports that item's ID. Enabled and Visible are inverted into Disabled
// and Hidden, and an unknown type leaves Type unset.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu& menu,
                                                   const std::function<void(std::int64_t)>& clicked) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const platform::MenuItem& p : menu.Items) {
    MenuItemFields f;
    f.Label = p.Label;
    f.Accelerator = p.Accelerator;
    f.AcceleratorPressed = p.AcceleratorPressed;
    f.Checked = p.Checked;
    f.Disabled = !p.Enabled;
    f.Hidden = !p.Visible;
    switch (p.Type) {
      case platform::kMenuSeparator:
        f.Type = "separator";
        break;
      case platform::kMenuSubmenu:
        f.Type = "submenu";
        // A submenu entry whose Submenu is null keeps the "submenu" type but has no children.
        if (p.Submenu) f.Submenu = contentMenu(*p.Submenu, clicked);
        break;
      case platform::kMenuCheckbox:
        f.Type = "checkbox";
        break;
      case platform::kMenuRadio:
        f.Type = "radio";
        break;
      default:
        break;
    }
    // Each item captures its own ID by value. The click ignores the item and window arguments, and
    // a null callback makes it do nothing.
    f.Click = [clicked, id = p.ID](MenuItem&, Window*) {
      if (clicked) clicked(id);
    };
    items.push_back(NewMenuItem(std::move(f)));
  }
  return items;
}

// Builds the connection record that content uses to reach the window. Its callbacks hold only a
// weak reference, so content keeping the record does not keep the window alive.
void Window::attachContent() {
  platform::Surface* s = native->Surface();
  if (s == nullptr) {
    base::Misusef("velk: the backend {} created no surface for the window's Content", backend().Name());
  }
  auto c = std::make_shared<surface::Conn>();
  c->Surface = s;
  c->Window = this;
  c->Clipboard = &backend().Clipboard();
  std::weak_ptr<Window> weak = weak_from_this();
  // Runs `fn` with the window while it still has its native window.
  auto live = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      std::shared_ptr<Window> w = weak.lock();
      if (w && w->native) fn(*w, std::forward<decltype(args)>(args)...);
    };
  };
  c->StartDrag = live([](Window& w) { w.native->StartDrag(); });
  c->TitleBarDoubleClicked = live([](Window& w) { w.native->TitleBarDoubleClicked(); });
  c->SetMaximizeButton = live([](Window& w, const platform::RectF& r) { w.native->SetMaximizeButton(r); });
  // Escape needs only a living window, not a native one.
  c->Escape = [weak] {
    if (std::shared_ptr<Window> w = weak.lock()) w->escape();
  };
  c->SetDropFormats = live([](Window& w, const std::vector<transfer::Format>& formats) {
    if (platform::Surface* surface = w.native->Surface()) surface->SetDropFormats(formats);
  });
  // This callback reports a destroyed window to the caller as an error instead of dropping the
  // call silently.
  c->StartDataDrag = [weak](platform::TransferData data, std::shared_ptr<const void> local,
                            surface::DragOptions options, double x, double y) -> base::Error {
    std::shared_ptr<Window> w = weak.lock();
    if (!w) return base::Error::New("velk: window has been destroyed");
    return w->startDataDrag(std::move(data), std::move(local), std::move(options), x, y);
  };
  c->CancelDataDrag = [weak] {
    if (std::shared_ptr<Window> w = weak.lock()) w->cancelDataDrag();
  };
  c->IsDark = [] { return backend().Theme().IsDark(); };
  c->Preferences = [] { return backend().Theme().Preferences(); };
  c->Locale = [] { return App.Locale(); };
  c->Region = [] { return shownLocale().Region; };
  c->RightToLeft = [] { return appRightToLeft(); };
  c->UIFont = [] { return backend().Theme().UIFont(); };
  c->FontRendering = [] { return backend().Theme().FontRendering(); };
  // Returns an empty TitleBar unless the window hides its title bar and still has a native window.
  c->TitleBar = [weak]() -> platform::TitleBar {
    std::shared_ptr<Window> w = weak.lock();
    if (!w || !w->hiddenTitleBar || !w->native) return {};
    return w->native->TitleBar();
  };
  // The shell call runs on a detached thread so it does not block the main loop. Its result is
  // posted back and passed to done only if the window still has its native window, so done may
  // never run.
  c->OpenURL = [weak](const std::string& url, std::function<void(base::Error)> done) {
    std::thread([weak, url, done = std::move(done)] {
      base::Error err = Shell.OpenExternal(url);
      if (!done) return;
      mainLoop().Post([weak, err, done] {
        std::shared_ptr<Window> w = weak.lock();
        if (w && w->native) done(err);
      });
    }).detach();
  };
  c->DevTools = devTools;
  c->Invalidate = [weak] {
    if (std::shared_ptr<Window> w = weak.lock()) w->Invalidate();
  };
  c->Post = [weak](std::function<void()> fn) {
    mainLoop().Post([weak, fn = std::move(fn)] {
      std::shared_ptr<Window> w = weak.lock();
      if (w && w->native) fn();
    });
  };
  c->Ready = [weak] {
    if (std::shared_ptr<Window> w = weak.lock()) w->readyToShow();
  };
  // The menu is built and the point rounded right away, but the menu is shown on a later main-loop
  // turn. It is skipped if the window or its native window is gone by then.
  c->PopupMenu = [weak](const platform::Menu& items, double x, double y, std::function<void(std::int64_t)> done) {
    platform::Point at{roundAway(x), roundAway(y)};
    std::shared_ptr<Menu> m = NewMenu(contentMenu(items, done));
    bool rtl = items.RightToLeft;
    mainLoop().Post([weak, m, at, rtl] {
      std::shared_ptr<Window> w = weak.lock();
      if (w && w->native) m->popup(w.get(), at, rtl);
    });
  };
  c->PlaceWebViews = live([](Window& w, const std::vector<platform::WebViewPlacement>& placements) {
    w.placeWebViews(placements);
  });
  // conn is set before AttachContent, so a redraw requested during attach is not dropped by
  // contentChanged's conn check.
  conn = c;
  content->AttachContent(c);
}

void Window::detachContent() {
  // Empties conn before Detach runs, so a second call finds nothing and does nothing.
  if (std::shared_ptr<surface::Conn> c = std::move(conn)) {
    conn.reset();
    if (c->Detach) c->Detach();
  }
}

// fn gets the native window only when the window shows no toolkit content.
void Window::page(const std::function<void(platform::Window&)>& fn) {
  onMain([&] {
    if (native && !content) fn(*native);
  });
}

// Coalesces redraw requests. The atomic flag lets only the first caller since the last redraw post
// a task. That task clears the flag before redrawing, so requests made during the redraw schedule
// another one. Windows without content ignore the call.
void Window::Invalidate() {
  if (!content) return;
  bool expected = false;
  if (!invalidating.compare_exchange_strong(expected, true)) return;
  std::weak_ptr<Window> weak = weak_from_this();
  mainLoop().Post([weak] {
    std::shared_ptr<Window> w = weak.lock();
    if (!w) return;
    w->invalidating = false;
    w->contentChanged();
  });
}

// Unlike Invalidate, each call posts its own task. fn runs even if the window is already
// destroyed; only the redraw needs the window.
void Window::Update(std::function<void()> fn) {
  std::weak_ptr<Window> weak = weak_from_this();
  mainLoop().Post([weak, fn = std::move(fn)] {
    if (fn) fn();
    if (std::shared_ptr<Window> w = weak.lock()) w->contentChanged();
  });
}

// The content's own Changed hook takes priority; without it, the surface is asked for a frame.
void Window::contentChanged() {
  if (!conn || !native) return;
  if (conn->Changed) {
    conn->Changed();
  } else if (conn->Surface) {
    conn->Surface->RequestFrame();
  }
}

// The command goes through normal event routing, so the result says whether content handled it.
bool Window::contentCommand(const std::string& command) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventEditCommand;
  e.Text = command;
  return routeSurfaceEvent(e);
}

// Pixels are taken on the main thread through the content's Capture hook, and the PNG is encoded
// on the calling thread. With no Capture hook the call fails as destroyed; a width or height of
// zero fails as having no size.
base::Result<std::vector<std::uint8_t>> Window::captureContent() {
  std::int64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool captured = false;
  onMain([&] {
    if (conn && conn->Capture) {
      conn->Capture(width, height, rgba);
      captured = true;
    }
  });
  if (!captured) return std::unexpected(base::Error::New("velk: window has been destroyed"));
  if (width == 0 || height == 0) return std::unexpected(base::Error::New("velk: the window's content has no size"));
  return imagecodec::EncodePNG(rgba, width, height);
}

bool Window::routeSurfaceEvent(const platform::SurfaceEvent& event) {
  // Runs before any routing, even when there is no connection.
  resolveDataDrag(event.Drag);
  if (!conn || !conn->Event) return false;
  if (conn->Event(event)) return true;
  if (platform::DataDragEvent* drag = event.Drag) {
    // Content is also sent a file-drag leave, matching the file-drag-over events it may have
    // received for this drag. An Operation of zero refuses the drag.
    if (event.Kind == platform::kEventDataDragLeave) {
      platform::SurfaceEvent leave;
      leave.Kind = platform::kEventFileDragLeave;
      if (conn && conn->Event) (void)conn->Event(leave);
      drag->Operation = transfer::Operation{0};
      return false;
    }
    if ((event.Kind == platform::kEventDataDragOver || event.Kind == platform::kEventDataDrop) && carriesFiles(*drag)) {
      // Allowed operations come from the offer, or else from the drag's current Operation, and
      // nothing is suggested without an offer. If negotiation yields zero, no file event is sent.
      transfer::Operation allowed = drag->Offer ? drag->Offer->Operations : drag->Operation;
      transfer::Operation suggested = drag->Offer ? drag->Offer->Suggested : transfer::Operation{0};
      drag->Operation = transfer::Negotiate(allowed, suggested);
      if (drag->Operation == transfer::Operation{0}) return false;
      platform::SurfaceEvent files;
      files.Kind = platform::kEventFileDragOver;
      files.X = event.X;
      files.Y = event.Y;
      if (event.Kind == platform::kEventDataDrop) {
        files.Kind = platform::kEventFileDrop;
        files.Files = event.Files;
        // Paths come from the event first, then from the drag's data. A drop with no paths either
        // way is refused.
        if (files.Files.empty()) {
          if (drag->Data) {
            if (base::Result<std::vector<std::string>> paths = drag->Data->Files()) files.Files = std::move(*paths);
          }
        }
        if (files.Files.empty()) {
          drag->Operation = transfer::Operation{0};
          return false;
        }
      }
      drag->Formats = {transfer::Format(kFileListFormat)};
      // The retried event has no Drag, so the nested call offers it to content and then reaches
      // the switch below.
      if (routeSurfaceEvent(files)) return true;
      drag->Operation = transfer::Operation{0};
      return false;
    }
    // Any other data drag that content declined is refused, then falls through to the switch,
    // which returns false for its kind.
    drag->Operation = transfer::Operation{0};
  }
  switch (event.Kind) {
    case platform::kEventFileDragOver:
      // A file drag is accepted whenever any onFileDrop listener is registered.
      return onFileDrop.Len() > 0;
    case platform::kEventFileDrop: {
      if (onFileDrop.Len() == 0) return false;
      FileDropEvent drop;
      drop.Paths = event.Files;
      // The cast truncates toward zero, so an X of 10.7 becomes 10, unlike the popup menu's
      // rounding.
      drop.X = static_cast<std::int64_t>(event.X);
      drop.Y = static_cast<std::int64_t>(event.Y);
      onFileDrop.Fire(drop);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace velk
