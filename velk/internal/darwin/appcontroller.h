// The macOS application controller: activation and visibility, the dock
// (badge, attention requests, dock menu, dock icon and the progress bar drawn
// over the icon), the standard about panel, the bundle's package record and
// recent documents. A value holding the backend; its state lives in the
// backend record. Main thread, except Package.
#pragma once

#include <span>
#include <string>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

class appController final : public platform::AppController {
 public:
  explicit appController(Backend& be) : be_(be) {}

  void Activate() override;
  base::Error AddRecentDocument(const std::string& path) override;
  void AllowForeground() override {}
  std::string Badge() override;
  std::int64_t Bounce(bool critical) override;
  void CancelBounce(std::int64_t id) override;
  void ClearBrowsingData(platform::ErrorCallback cb) override;
  void ClearCookies(platform::ErrorCallback cb) override;
  base::Error ClearRecentDocuments() override;
  void DeleteCookie(const platform::CookieKey& key, platform::ErrorCallback cb) override;
  void Hide() override;
  bool IsHidden() override;
  // The URL scheme operations read only the scheme.
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& name, const std::string& path) override;
  void ListCookies(const std::string& url,
                   std::function<void(std::vector<platform::Cookie>, base::Error)> cb) override;
  // Only the identifier is read.
  bool OpenAtLogin(const std::string& identifier, const std::string& name, const std::string& argument) override;
  bool OpenedAtLogin() override;
  std::optional<platform::PackageInfo> Package() override;
  std::vector<std::string> PreferredLanguages() override;
  platform::Region Region() override;
  base::Error RegisterURLScheme(const std::string& scheme, const std::string& name, const std::string& path) override;
  bool SaveLocale(const std::string& locale) override;
  std::optional<std::string> SavedLocale() override;
  void SetActivationPolicy(const std::string& policy) override;
  void SetBadge(const std::string& label) override;
  void SetCookie(const platform::Cookie& cookie, platform::ErrorCallback cb) override;
  base::Error SetDockIcon(std::span<const std::uint8_t> image) override;
  void SetDockMenu(const platform::Menu& menu) override;
  base::Error SetJumpList(const platform::JumpList&) override { return {}; }
  void SetLanguages(const std::vector<std::string>& languages, bool save) override;
  // The login item's identifier (the LaunchAgent's label and file name),
  // the application's name (in the approval message) and the one argument
  // the LaunchAgent hands the application after "--args".
  base::Error SetOpenAtLogin(bool open, const std::string& identifier, const std::string& name,
                             const std::string& argument) override;
  void ShowAboutPanel(const platform::AboutPanelOptions& options) override;
  void Unhide() override;
  base::Error UnregisterURLScheme(const std::string& scheme, const std::string& name,
                                  const std::string& path) override;

 private:
  Backend& be_;
};

// The dock tile's progress bar (the backend's setDockProgress hook): built
// by the first non-empty mode, updated by each, removed by the empty mode.
void updateDockProgress(Backend& be, const std::string& mode, double fraction);

}  // namespace velk::darwin
