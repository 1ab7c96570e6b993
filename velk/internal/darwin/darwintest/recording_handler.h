// RecordingHandler: a platform::WindowHandler for the backend's window
// tests. It records every call as a line ("closed", "resized",
// "surface 20"), answers from its script, and fails the test on any call
// that comes after Closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin::darwintest {

class RecordingHandler final : public platform::WindowHandler {
 public:
  // The script.
  bool AllowClose = true;          // ShouldClose
  bool TakeSurfaceEvents = true;   // SurfaceEvent
  bool AllowNavigation = true;     // WillNavigate
  bool GrantPermissions = false;   // PermissionRequested
  std::string DownloadPath;        // DownloadStarted
  platform::Window* NewWindowAnswer = nullptr;
  // Answers SurfaceEvent instead of TakeSurfaceEvents when set.
  std::function<bool(const platform::SurfaceEvent&)> OnSurfaceEvent;
  // Runs inside Closed, after the call is recorded (a test destroys the
  // window record there, as the framework does).
  std::function<void()> OnClosed;
  // Runs inside ShouldClose, before it answers (a handler may close or
  // destroy other windows there).
  std::function<void()> OnShouldClose;

  // The calls so far, and taking them.
  std::vector<std::string> Calls;
  std::vector<std::string> Take();
  // The scheme requests, navigations and new-window requests, whole.
  std::vector<platform::SchemeRequest> Requests;
  std::vector<platform::Navigation> Navigations;
  std::vector<platform::NewWindowRequest> NewWindows;
  // The surface events, whole, and taking them.
  std::vector<platform::SurfaceEvent> Events;
  std::vector<platform::SurfaceEvent> TakeEvents();
  bool IsClosed() const { return closed_; }

  void Blurred() override;
  void Focused() override;
  void Closed() override;
  void ClosedByPage() override;
  std::string DownloadStarted(const std::string& url, const std::string& suggested_name) override;
  void DownloadFinished(const std::string& url, const std::string& path, base::Error err) override;
  void EnteredFullScreen() override;
  void LeftFullScreen() override;
  void Maximized() override;
  void Unmaximized() override;
  void Minimized() override;
  void Restored() override;
  void LoadFailed(const std::string& url, std::int64_t code, const std::string& description) override;
  void LoadFinished() override;
  void MenuItemClicked(std::int64_t id) override;
  void Message(const std::string& text) override;
  void Moved() override;
  void Resized() override;
  void NavigationStarted(const std::string& url) override;
  void NavigationCommitted(const std::string& url) override;
  platform::Window* NewWindow(const platform::NewWindowRequest& request) override;
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override;
  void RenderProcessGone(const std::string& reason) override;
  void SchemeDownload(const std::string& url) override;
  void SchemeRequest(platform::SchemeRequest request) override;
  bool ShouldClose() override;
  bool SurfaceEvent(const platform::SurfaceEvent& event) override;
  void TitleBarChanged() override;
  void TitleChanged(const std::string& title) override;
  bool WillNavigate(const platform::Navigation& navigation) override;

 private:
  void record(std::string line);
  bool closed_ = false;
};

}  // namespace velk::darwin::darwintest
