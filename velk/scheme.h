// The framework's URL schemes: the server behind "velk://localhost/" and
// any scheme a program registers. A page's request arrives from the web
// view through the window handler, is served on a thread of its own by the
// scheme's handler (an http::Handler), and streams back to the web view in
// chunks of 256 KiB, at most four in flight, every responder call made on
// the main thread. "velk" serves the program's front end: files it embeds,
// in development the folder VELK_FRONTEND_DIST names, or a "No frontend"
// page.
//
//   velk::Protocol().Handle("app", [](velk::http::ResponseWriter& w, velk::http::Request& r) {
//     w.WriteString("hello");
//   });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/http/http.h"
#include "velk/internal/platform/app.h"

namespace velk {

class Window;
class MainLoop;

// The process's table of scheme handlers.
class ProtocolModule {
 public:
  // Serves `scheme` (any case) with `handler` in every window made after
  // this call; an empty handler removes it. A handler for "velk" replaces
  // the front end.
  void Handle(std::string_view scheme, http::Handler handler);
  // Whether a handler is registered for `scheme`, in any case.
  bool IsHandled(std::string_view scheme) const;

  // ---- Framework-internal ----
  // The schemes web views route here: the registered ones, then "velk".
  std::vector<std::string> schemes() const;
  // The handler of `scheme` (lower case): the registered one, the front
  // end's for "velk", else none.
  http::Handler handlerFor(std::string_view scheme) const;
  // Picks the handler of the request's scheme and serves it on a thread of
  // its own (requestThreads()). Main thread.
  void serve(const std::shared_ptr<Window>& w, platform::SchemeRequest request);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, http::Handler> handlers_;
};

// The process's one protocol module.
ProtocolModule& Protocol();

// ---- Framework-internal ---------------------------------------------------------

// The size of one body chunk and how many may wait for the main thread.
inline constexpr std::size_t kSchemeChunk = 262144;
inline constexpr std::ptrdiff_t kSchemeChunksInFlight = 4;

// The "No frontend" page: 366 bytes, seven lines.
extern const std::string_view kNoFrontendPage;

// The scheme of a URL: the text before its first ":", in lower case.
std::string schemeOf(std::string_view url);

// The threads requests are served on. Every request starts at once on a
// thread of its own: one that finished an earlier request and is waiting
// for the next, else a new one, so that a page loading many small files
// does not pay a thread's start for each. A finished thread waits at most
// `idle_for` for another request, and at most `max_idle` wait at a time.
class RequestThreads {
 public:
  explicit RequestThreads(std::size_t max_idle = 16,
                          std::chrono::nanoseconds idle_for = std::chrono::seconds(30));
  // Ends the waiting threads and waits for the running ones to finish.
  ~RequestThreads();
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

  // Starts `job` at once on a waiting thread or a new one; never behind another job.
  void Run(std::function<void()> job);
  // How many threads wait for a request.
  std::size_t Idle() const;
  // How many threads there are, running or waiting.
  std::size_t Threads() const;

 private:
  struct Slot;
  void work(std::function<void()> job);

  const std::size_t max_idle_;
  const std::chrono::nanoseconds idle_for_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::vector<Slot*> idle_;  // the most recently finished last
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

// The process's request threads.
RequestThreads& requestThreads();

// Serves one request with `handler` on a thread of `threads` (see
// serveScheme), every responder call posted to `loop`.
void serveOnThread(RequestThreads& threads, std::shared_ptr<Window> w, http::Handler handler,
                   platform::SchemeRequest request, MainLoop& loop);

// Serves one request on the calling thread with `handler` (none answers
// 404), every responder call posted to `loop`. `w` (none in some tests)
// gives the remote address and the trust of cross-origin requests.
void serveScheme(const std::shared_ptr<Window>& w, const http::Handler& handler, platform::SchemeRequest request,
                 MainLoop& loop);
// Adds cross-origin headers for a trusted origin; true when the request
// was a preflight that these headers answer.
bool allowCORS(bool trusted, http::Header& header, const http::Request& r);
// The handler of "velk": the front end chosen anew at every request.
http::Handler frontendHandler();
// A file server that answers "index.html" for a missing path without an
// extension (a single-page front end's own routes).
http::Handler FileServer(std::shared_ptr<const http::FileSystem> fs);
// Answers the "No frontend" page with status 404.
void noFrontend(http::ResponseWriter& w, http::Request& r);
// The front end the program embeds (none by default).
void setEmbeddedFrontend(std::shared_ptr<const http::FileSystem> fs);

}  // namespace velk
