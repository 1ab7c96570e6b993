// The Backend's services: the records of the system services it owns (the
// application controller, clipboard, dialogs, shell, screens, theme, power,
// network, secrets and file watching), made with it, and the default hooks
// of the windowing parts.
#include <memory>
#include <utility>

#include "velk/internal/darwin/access.h"
#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/clipboard.h"
#include "velk/internal/darwin/dialogs.h"
#include "velk/internal/darwin/fsewatch.h"
#include "velk/internal/darwin/login.h"
#include "velk/internal/darwin/network.h"
#include "velk/internal/darwin/notifications.h"
#include "velk/internal/darwin/power.h"
#include "velk/internal/darwin/secrets.h"
#include "velk/internal/darwin/screen.h"
#include "velk/internal/darwin/shell.h"
#include "velk/internal/darwin/theme.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/objc/objc.h"

namespace velk::darwin {

struct Backend::services {
  explicit services(Backend& be) : app(be), clip(be), dlg(be), sh(be.binding()), scr(be.binding()), th(be), pw(be), net(be), sec(be.binding()) {}
  appController app;
  clipboard clip;
  dialogs dlg;
  shell sh;
  screen scr;
  theme th;
  power pw;
  network net;
  secrets sec;
  // File watching's bindings and queue, loaded by the first watch.
  fseBindings fse;
  std::once_flag fseLoaded;
};

Backend::Backend(Binding& b, Hooks hooks)
    : b_(b), hooks_(std::move(hooks)), s_(std::make_unique<services>(*this)), notify_(newNotifyState()) {
  if (!hooks_.registerSurfaceClass) hooks_.registerSurfaceClass = registerSurfaceClass;
  if (!hooks_.registerClipboardProvider) hooks_.registerClipboardProvider = registerClipboardClass;
  if (!hooks_.registerAccessClass) hooks_.registerAccessClass = registerAccessClass;
  if (!hooks_.createSurface) hooks_.createSurface = createSurface;
  if (!hooks_.destroySurface) hooks_.destroySurface = destroySurface;
  if (!hooks_.surfaceKeyChanged) hooks_.surfaceKeyChanged = surfaceKeyChanged;
  defaultPopupHooks(hooks_);
  defaultPageHooks(hooks_);
  defaultNotificationHooks(hooks_);
  if (!hooks_.setDockProgress) hooks_.setDockProgress = updateDockProgress;
  if (!hooks_.openedAtLogin) hooks_.openedAtLogin = [](Backend& be) { return launchedAsLoginItem(be.binding()); };
}

Backend::~Backend() { detachCurrent(this); }

platform::AppController& Backend::App() { return s_->app; }

pasteboardTypes& Backend::types() {
  if (!types_) types_ = std::make_unique<pasteboardTypes>(utTypeForMIME(b_), utMIMEForType(b_));
  return *types_;
}
platform::Clipboard& Backend::Clipboard() { return s_->clip; }
platform::Dialogs& Backend::Dialogs() { return s_->dlg; }
platform::Network& Backend::Network() { return s_->net; }
base::Result<std::unique_ptr<platform::FileWatch>> Backend::NewFileWatch(
    std::function<void(const platform::FileWatchNotice&)> notify) {
  return newFileWatch(b_, s_->fse, s_->fseLoaded, std::move(notify));
}
platform::Power& Backend::Power() { return s_->pw; }
platform::Screen& Backend::Screen() { return s_->scr; }
platform::Secrets& Backend::Secrets() { return s_->sec; }
platform::Shell& Backend::Shell() { return s_->sh; }
platform::Theme& Backend::Theme() { return s_->th; }

std::unique_ptr<platform::Backend> New() {
  // One binding per process, loaded from the system; never destroyed, as
  // native callbacks may reach it while the process exits.
  static auto* loader = new objc::DlLoader();
  static auto* binding = new Binding();
  Load(*binding, *loader);
  return std::make_unique<Backend>(*binding);
}

}  // namespace velk::darwin
