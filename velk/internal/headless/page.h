// The page of a headless page window: it shows nothing, records what the
// framework asked of it ("load url https://a/", "eval x", "reload bypass")
// and answers asynchronous operations from scripted answers, at once and on
// the caller's thread, as a page whose engine replied without delay.
//
// A test plays the engine's side through the window's handler (WillNavigate,
// NavigationCommitted, ...) itself; loading never calls the handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/window.h"

namespace velk::headless {

class MemoryPage {
 public:
  // What the framework asked, in order.
  std::vector<std::string> Calls;
  // The answer to CallAsyncFunction of a body; none answers "" without error.
  std::function<std::pair<std::string, base::Error>(const std::string& body)> AsyncAnswer;
  // The answers of CapturePage and PrintToPDF.
  platform::Bytes PNG;
  platform::Bytes PDF;
  base::Error CaptureError;
  base::Error PDFError;
  // What the last PrintToPDF was given.
  platform::PDFOptions LastPDF;
  std::vector<platform::UserScript> Scripts;
  // The name of the script-message handler the page was given.
  std::string MessageHandler;
  // The paths DroppedFiles answers once.
  std::vector<std::string> Dropped;
  bool Loading = false;
  bool BackHistory = false;
  bool ForwardHistory = false;

  std::string URL() const { return url_; }
  // The URL the page shows (a test moves it as the engine would).
  void SetURL(std::string url) { url_ = std::move(url); }

  void CallAsyncFunction(const std::string& body, const platform::StringCallback& callback);
  void CapturePage(const platform::BytesCallback& callback);
  void PrintToPDF(const platform::PDFOptions& options, const platform::BytesCallback& callback);
  void LoadURL(const std::string& url);
  void LoadHTML(const std::string& html, const std::string& base_url);
  void LoadFile(const std::string& path, const std::string& read_access);
  void Reload(bool bypass_cache) { Calls.push_back(bypass_cache ? "reload bypass" : "reload"); }
  void StopLoading() { Calls.push_back("stop"); }
  void GoBack() { Calls.push_back("back"); }
  void GoForward() { Calls.push_back("forward"); }
  void Eval(const std::string& script) { Calls.push_back("eval " + script); }
  void Print() { Calls.push_back("print"); }
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened() const { return dev_tools_open_; }
  void SetZoom(double zoom) { zoom_ = zoom; }
  double Zoom() const { return zoom_; }
  void SetUserAgent(const std::string& user_agent) { user_agent_ = user_agent; }
  std::string UserAgent() const { return user_agent_; }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) { Scripts = scripts; }
  std::vector<std::string> DroppedFiles() { return std::exchange(Dropped, {}); }

  // Made from the window's options.
  void Init(const platform::WindowOptions& options);

 private:
  std::string url_;
  std::string user_agent_;
  double zoom_ = 1;
  bool dev_tools_ = false;
  bool dev_tools_open_ = false;
};

}  // namespace velk::headless
