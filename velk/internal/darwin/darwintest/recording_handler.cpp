/*
 * Records a window backend's handler calls for tests: each override formats its call as one text
 * line through record, keeps whole request, navigation and event objects in their own vectors, and
 * returns the answer its script fields set. Closed sets the one flag that record checks, so any
 * later call is still recorded but also fails the test without stopping it. Take and TakeEvents
 * empty their vectors as they return them, so a test can check calls in batches.
 */
#include "velk/internal/darwin/darwintest/recording_handler.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace velk::darwin::darwintest {

// A call after Closed still goes into Calls, so a test that expects it can still find the line.
void RecordingHandler::record(std::string line) {
  if (closed_) ADD_FAILURE() << "darwintest: handler call after Closed: " << line;
  Calls.push_back(std::move(line));
}

// std::exchange hands back the lines gathered so far and leaves Calls empty, so the next Take
// returns only later calls.
std::vector<std::string> RecordingHandler::Take() { return std::exchange(Calls, {}); }
std::vector<platform::SurfaceEvent> RecordingHandler::TakeEvents() { return std::exchange(Events, {}); }

void RecordingHandler::Blurred() { record("blurred"); }
void RecordingHandler::Focused() { record("focused"); }
// Closed is recorded before closed_ is set, so its own line passes the check. OnClosed runs last,
// so any handler call made from inside it counts as a call after Closed.
void RecordingHandler::Closed() {
  record("closed");
  closed_ = true;
  if (OnClosed) OnClosed();
}
void RecordingHandler::ClosedByPage() { record("closed by page"); }
std::string RecordingHandler::DownloadStarted(const std::string& url, const std::string& name) {
  record(fmt::format("download started {} {}", url, name));
  return DownloadPath;
}
void RecordingHandler::DownloadFinished(const std::string& url, const std::string& path, base::Error err) {
  // A false err gives "ok", so a download with no error reads like "download finished <url> <path>
  // ok".
  record(fmt::format("download finished {} {} {}", url, path, err ? err.Text() : "ok"));
}
void RecordingHandler::EnteredFullScreen() { record("entered full screen"); }
void RecordingHandler::LeftFullScreen() { record("left full screen"); }
void RecordingHandler::Maximized() { record("maximized"); }
void RecordingHandler::Unmaximized() { record("unmaximized"); }
void RecordingHandler::Minimized() { record("minimized"); }
void RecordingHandler::Restored() { record("restored"); }
void RecordingHandler::LoadFailed(const std::string& url, std::int64_t code, const std::string& description) {
  record(fmt::format("load failed {} {} {}", url, code, description));
}
void RecordingHandler::LoadFinished() { record("load finished"); }
void RecordingHandler::MenuItemClicked(std::int64_t id) { record(fmt::format("menu {}", id)); }
void RecordingHandler::Message(const std::string& text) { record("message " + text); }
void RecordingHandler::Moved() { record("moved"); }
void RecordingHandler::Resized() { record("resized"); }
void RecordingHandler::NavigationStarted(const std::string& url) { record("navigation started " + url); }
void RecordingHandler::NavigationCommitted(const std::string& url) { record("navigation committed " + url); }
// The request is copied whole into NewWindows, and the scripted answer is returned, which is
// nullptr unless a test sets NewWindowAnswer.
platform::Window* RecordingHandler::NewWindow(const platform::NewWindowRequest& request) {
  record("new window " + request.URL);
  NewWindows.push_back(request);
  return NewWindowAnswer;
}
bool RecordingHandler::PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) {
  record(fmt::format("permission {} {}", fmt::join(permissions, ","), origin));
  return GrantPermissions;
}
void RecordingHandler::RenderProcessGone(const std::string& reason) { record("render process gone " + reason); }
void RecordingHandler::SchemeDownload(const std::string& url) { record("scheme download " + url); }
void RecordingHandler::SchemeRequest(platform::SchemeRequest request) {
  record("scheme request " + request.URL);
  Requests.push_back(std::move(request));
}
// AllowClose is read after OnShouldClose returns, so the hook can change the answer for this same
// call.
bool RecordingHandler::ShouldClose() {
  record("should close?");
  if (OnShouldClose) OnShouldClose();
  return AllowClose;
}
// The line holds the event kind as fmt prints it, for example "surface 20". When OnSurfaceEvent is
// set it decides the answer and TakeSurfaceEvents is ignored.
bool RecordingHandler::SurfaceEvent(const platform::SurfaceEvent& event) {
  record(fmt::format("surface {}", event.Kind));
  Events.push_back(event);
  return OnSurfaceEvent ? OnSurfaceEvent(event) : TakeSurfaceEvents;
}
void RecordingHandler::TitleBarChanged() { record("title bar changed"); }
void RecordingHandler::TitleChanged(const std::string& title) { record("title " + title); }
bool RecordingHandler::WillNavigate(const platform::Navigation& navigation) {
  record("will navigate " + navigation.URL);
  Navigations.push_back(navigation);
  return AllowNavigation;
}

}  // namespace velk::darwin::darwintest
