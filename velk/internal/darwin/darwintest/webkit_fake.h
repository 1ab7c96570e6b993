// FakeWebKit: WebKit and the Foundation URL-loading objects over a live
// FakeAppKit, for the tests of page web views, their delegate and the
// URL-scheme handler. Made after the FakeAppKit and before the backend's
// Init (the page classes are registered there), destroyed before it.
//
// Web views keep their configuration, preferences (set keys and the
// optional setters each answers), user content controller (message
// handlers, user scripts), delegates, custom user agent, zoom, loads and
// observers. The optional methods (callAsyncJavaScript..., printing,
// _inspector) can be removed. Completion blocks handed to the web view are
// kept until the test completes them. Decision handlers are fake blocks
// that record each answer; a second answer is a violation. Scheme tasks
// record what the handler sent them; any message after their stop, finish
// or failure is a violation. Print operations are completed by the test,
// through the application delegate's print-completion method.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeWebKit {
 public:
  explicit FakeWebKit(FakeAppKit& appkit);
  ~FakeWebKit();
  FakeWebKit(const FakeWebKit&) = delete;
  FakeWebKit& operator=(const FakeWebKit&) = delete;

  static FakeWebKit& Current();

  // Violations: second answers to a decision handler, messages to a
  // finished scheme task. Taking them clears the list.
  std::vector<std::string> TakeViolations();

  // ---- web views ----
  struct WebViewState {
    std::map<std::string, std::int64_t> Preferences;  // setValue:forKey: and setters, by key
    std::map<std::string, std::string> SchemeHandlers;  // scheme -> handler class
    std::vector<std::string> MessageHandlers;  // names added (removals drop them)
    struct Script {
      std::string Source;
      std::int64_t InjectionTime = 0;
      bool MainFrameOnly = false;
    };
    std::vector<Script> Scripts;
    std::optional<std::string> ApplicationName;  // setApplicationNameForUserAgent:, nil as ""
    std::optional<std::string> CustomUserAgent;
    double Zoom = 1;
    bool DrawsBackground = true;
    Handle NavigationDelegate = 0, UIDelegate = 0;
    std::vector<std::string> Loads;  // "url <u>", "html <base>", "file <path> <access>", "reload", ...
    std::vector<std::string> Evaluated;
    std::vector<std::string> Observed;  // key paths
    std::optional<std::array<double, 4>> UnderPageBackground;  // setUnderPageBackgroundColor:, in sRGB
    bool InspectorShown = false;  // the developer tools, shown through _inspector
  };
  WebViewState WebView(Handle web) const;
  // Every web view made, in order.
  std::vector<Handle> WebViews() const;
  void SetURL(Handle web, const std::string& url);
  // What a web view answers to canGoBack, canGoForward and isLoading (NO
  // at first).
  void SetHistory(Handle web, bool can_go_back, bool can_go_forward, bool loading);
  // Removes an optional method from every web view (or preferences).
  void Remove(const std::string& selector);

  // Completion blocks kept from callAsyncJavaScript... and
  // takeSnapshotWithConfiguration..., oldest first; completing one calls it
  // and lets it go.
  int PendingCompletions() const;
  void CompleteScript(const std::string& result, const std::string& error = {});
  void CompleteSnapshot(const std::string& tiff, const std::string& error = {});

  // Print operations: the last one run, its paper and margins, its file.
  struct PrintState {
    NSSize Paper;
    std::int64_t Orientation = -1;
    double Top = 0, Right = 0, Bottom = 0, Left = 0;
    std::string SavingURL;  // the file URL's path
    bool ShowsPanel = true;
    uintptr_t Context = 0;
    Handle Delegate = 0;
    int Runs = 0;
  };
  PrintState LastPrint() const;
  // Finishes the last PDF operation: writes `pdf` to its file (unless
  // empty) and calls the delegate's print completion with `success`.
  void FinishPrint(bool success, const std::string& pdf);

  // ---- decisions ----
  // A decision or completion handler block that records its answers.
  class Answer {
   public:
    Answer();
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    Handle Block() const { return block_; }  // an integer answer
    Handle ObjectBlock() const { return objBlock_; }  // an object answer
    int Calls() const { return calls_; }
    std::int64_t Value() const { return value_; }
    Handle Object() const { return object_; }
    std::string ObjectText() const;  // the answered URL's path, or string

   private:
    Handle block_ = 0, objBlock_ = 0;
    int calls_ = 0;
    std::int64_t value_ = -1;
    Handle object_ = 0;
    std::string text_;
  };

  // WebKit's objects (autoreleased: call inside a pool).
  struct Action {
    std::string URL;
    bool HasFrame = true, MainFrame = true;
    std::int64_t Type = 0;
    std::optional<bool> ShouldDownload;
    // The frame that asked (sourceFrame), by its document's security
    // origin; an empty protocol is an opaque origin. None: no source frame.
    struct Origin {
      std::string Protocol, Host;
      std::int64_t Port = 0;
    };
    std::optional<Origin> Source;
  };
  Handle NewAction(const Action& a);
  struct Response {
    std::string URL;
    std::optional<std::string> Disposition;  // allHeaderFields' Content-Disposition
    bool HeaderFields = true;  // answers allHeaderFields
    bool CanShow = true;
  };
  Handle NewResponse(const Response& r);
  Handle NewDownload(const std::string& url);
  Handle DownloadDelegate(Handle download) const;
  Handle NewMessage(bool main_frame, std::optional<std::string> body, bool string_body = true);
  Handle NewOrigin(const std::string& protocol, const std::string& host, std::int64_t port);
  // The WKDownload class exists at first.
  void RemoveDownloadClass();

  // ---- scheme tasks ----
  struct Request {
    std::string URL;
    std::string Method;
    std::vector<std::pair<std::string, std::string>> Headers;  // in allKeys order
    std::optional<std::string> Body;
    std::optional<std::string> Stream;  // read through an input stream
  };
  Handle NewTask(const Request& r);  // retained once by the test
  struct TaskState {
    std::int64_t Status = -1;
    std::map<std::string, std::string> Headers;
    std::string Body;
    bool Finished = false;
    std::string Failed;  // the error's description
    bool Stopped = false;
    int StreamCloses = 0;
  };
  TaskState Task(Handle task) const;
  // Marks a task stopped: later messages to it are violations.
  void MarkStopped(Handle task);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
