// Private to the package: the application services that need the desktop:
// the appearance from GTK's settings, the desktop shell and the network's
// state through GIO, and the
// application controller with what Linux lacks answered as unsupported.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "velk/internal/platform/app.h"

namespace velk::gtk {

// The error of an operation Linux does not offer: "velk: <what> is not
// supported on Linux: ..." wrapping platform::Unsupported().
base::Error unsupported(const std::string& what);

// The appearance; reports to `handler` (set later, from Init) when any of
// GTK's appearance settings changes.
class ThemeService final : public platform::Theme {
 public:
  ThemeService();
  ~ThemeService() override;
  ThemeService(const ThemeService&) = delete;
  ThemeService& operator=(const ThemeService&) = delete;

  // Starts reporting changes (after GTK opened its display).
  void watch(platform::AppHandler& handler);

  platform::FontRendering FontRendering() override;
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& source) override { source_ = source; }
  std::string UIFont() override;

 private:
  platform::AppHandler* handler_ = nullptr;
  void* settings_ = nullptr;  // the GtkSettings watched
  std::string source_;
};

std::unique_ptr<platform::Shell> newShell();

// The secret store: unsupported until the backend reaches the session's.
std::unique_ptr<platform::Secrets> newSecrets();

// The network's state from GIO's network monitor; reports to `handler` (set
// later, from Init) once watched.
class NetworkService final : public platform::Network {
 public:
  NetworkService() = default;
  ~NetworkService() override;
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  void setHandler(platform::AppHandler& handler) { handler_ = &handler; }
  platform::NetworkStatus Status() override;
  void Watch() override;

 private:
  platform::AppHandler* handler_ = nullptr;
  void* monitor_ = nullptr;  // the GNetworkMonitor watched
};

// The application controller: `base`'s answers, except what needs a desktop
// Linux does not have (dock, badge, jump lists, login items, recent
// documents, URL-scheme registration).
std::unique_ptr<platform::AppController> newAppController(platform::AppController& base);

}  // namespace velk::gtk
