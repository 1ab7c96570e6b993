/*
 * Stands in for a web page in memory. Init takes its settings from the window options. Every other
 * call appends a line to Calls and answers synchronously from fields a test sets beforehand:
 * AsyncAnswer, CaptureError, PNG, PDFError and PDF.
 */
#include "velk/internal/headless/page.h"

namespace velk::headless {

void MemoryPage::Init(const platform::WindowOptions& options) {
  dev_tools_ = options.DevTools;
  // A zoom of zero or below means 1.
  zoom_ = options.Zoom > 0 ? options.Zoom : 1;
  user_agent_ = options.UserAgent;
  // The suffix is appended with a space only when a user agent is given; "A" and "B" give "A B",
  // and an empty agent drops the suffix.
  if (!options.UserAgent.empty() && !options.UserAgentSuffix.empty()) user_agent_ += " " + options.UserAgentSuffix;
  Scripts = options.UserScripts;
  MessageHandler = options.MessageHandler;
}

void MemoryPage::CallAsyncFunction(const std::string& body, const platform::StringCallback& callback) {
  Calls.push_back("call " + body);
  std::pair<std::string, base::Error> answer;
  // Without AsyncAnswer the callback gets an empty string and an empty error.
  if (AsyncAnswer) answer = AsyncAnswer(body);
  if (callback) callback(std::move(answer.first), std::move(answer.second));
}

void MemoryPage::CapturePage(const platform::BytesCallback& callback) {
  Calls.push_back("capture");
  // The call is recorded even without a callback; when CaptureError is set it wins over PNG and
  // comes with empty bytes.
  if (!callback) return;
  if (CaptureError) {
    callback({}, CaptureError);
  } else {
    callback(PNG, {});
  }
}

void MemoryPage::PrintToPDF(const platform::PDFOptions& options, const platform::BytesCallback& callback) {
  Calls.push_back("pdf");
  // The options are kept even when no callback is given.
  LastPDF = options;
  if (!callback) return;
  if (PDFError) {
    callback({}, PDFError);
  } else {
    callback(PDF, {});
  }
}

void MemoryPage::LoadURL(const std::string& url) {
  Calls.push_back("load url " + url);
  url_ = url;
}

void MemoryPage::LoadHTML(const std::string& html, const std::string& base_url) {
  Calls.push_back("load html " + html + " at " + base_url);
  // An empty base URL reports "about:blank" as the page's URL.
  url_ = base_url.empty() ? "about:blank" : base_url;
}

void MemoryPage::LoadFile(const std::string& path, const std::string& read_access) {
  Calls.push_back("load file " + path + " reading " + read_access);
  url_ = "file://" + path;
}

void MemoryPage::OpenDevTools() {
  // With DevTools off in the options, opening and closing do nothing and are not recorded.
  if (!dev_tools_) return;
  Calls.push_back("open devtools");
  dev_tools_open_ = true;
}

void MemoryPage::CloseDevTools() {
  if (!dev_tools_) return;
  Calls.push_back("close devtools");
  dev_tools_open_ = false;
}

}  // namespace velk::headless
