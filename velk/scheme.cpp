/*
 * Serves the requests a web view makes to the framework's URL schemes. ProtocolModule maps
 * lower-cased scheme names to handlers, and serve picks one and hands the request to a
 * RequestThreads pool. On that thread serveScheme builds an http::Request, answers trusted CORS
 * preflights itself, and runs the handler with a SchemeWriter. The writer buffers the body into
 * kSchemeChunk pieces and posts them to the main loop, where a shared semaphore caps the pieces
 * waiting there; a responder that offers a body writer is instead fed bytes directly from the
 * request thread. The "velk" scheme serves the embedded front end, a development folder, or a 404
 * page, and falls back to index.html for single-page routes.
 */
#include "velk/scheme.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/mainthread.h"
#include "velk/page.h"
#include "velk/stack.h"
#include "velk/window.h"

namespace velk {

// Answered by noFrontend with status 404. The tests compare its exact bytes and length, so any
// edit to the text changes those expectations.
const std::string_view kNoFrontendPage =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>No frontend</title>\n"
    "<style>body{font:15px/1.5 system-ui,sans-serif;margin:3em;color:#444}code{font-size:90%}</style>\n"
    "<h1>No frontend</h1>\n"
    "<p>Run the app with <code>velk dev</code>, which loads <code>devUrl</code> from velk.config.ts,\n"
    "or build it with <code>velk build</code>, which embeds <code>frontendDist</code>.</p>\n";

namespace {

// Holds the embedded front end. mu guards it because setEmbeddedFrontend may replace it while
// request threads read it in frontendHandler.
struct Frontend {
  std::mutex mu;
  std::shared_ptr<const http::FileSystem> embedded;
};

Frontend& frontend() {
  // Allocated once and never deleted, so no destructor runs at exit underneath a request thread
  // that still locks mu.
  static auto* f = new Frontend();
  return *f;
}

// The response writer of one request, used by its serving thread only.
class SchemeWriter final : public http::ResponseWriter {
 public:
  // The semaphore starts with kSchemeChunksInFlight tokens. It is held through a shared_ptr so
  // that posted closures can still release a token after this writer, which lives on the request
  // thread's stack, is gone.
  SchemeWriter(const platform::SchemeRequest& req, MainLoop& loop)
      : ctx_(req.Context), responder_(req.Responder), loop_(loop),
        queued_(std::make_shared<std::counting_semaphore<kSchemeChunksInFlight>>(kSchemeChunksInFlight)) {}
  SchemeWriter(const SchemeWriter&) = delete;
  SchemeWriter& operator=(const SchemeWriter&) = delete;

  http::Header& Header() override { return header_; }

  // Only the first status counts; later calls are ignored. Nothing is sent here: the head leaves
  // at the first flush, which lets sniffing see the first bytes.
  void WriteHeader(int status) override {
    if (wrote_header_) return;
    wrote_header_ = true;
    status_ = status;
  }

  // Copies data into buf_ until it holds kSchemeChunk bytes, and flushes each full buffer. A write
  // of kSchemeChunk + 1 bytes sends one full chunk and leaves 1 byte buffered until finish. A
  // cancelled context or an earlier body-writer error fails the call before anything is copied.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    if (base::Error err = writeError()) return std::unexpected(err);
    if (!wrote_header_) WriteHeader(200);
    std::size_t done = 0;
    while (done < data.size()) {
      // The reserve happens only after a first buffer has filled, so a small response never
      // allocates 256 KiB.
      if (chunked_ && buf_.capacity() < kSchemeChunk) buf_.reserve(kSchemeChunk);
      // Takes as much as fits in the room left. With 100 bytes buffered and 300000 to write, the
      // first pass takes 262044 bytes.
      std::size_t n = std::min(data.size() - done, kSchemeChunk - buf_.size());
      buf_.insert(buf_.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                  data.begin() + static_cast<std::ptrdiff_t>(done + n));
      done += n;
      if (buf_.size() == kSchemeChunk) {
        chunked_ = true;
        // This flush blocks in the semaphore while four chunks already wait for the main thread,
        // which holds back a handler that writes faster than the main thread can deliver.
        Flush();
        if (base::Error err = writeError()) {
          // The bytes of this call taken so far.
          return std::unexpected(err);
        }
      }
    }
    return data.size();
  }

  // Sends what is buffered without ending the response. Without a body writer it does nothing when
  // there are no bytes and the head has already gone.
  void Flush() { flush(false); }

  // serveScheme calls this once, whether the handler returned or threw. finished_ keeps a second
  // call from posting a second Finish.
  void finish() {
    if (finished_) return;
    finished_ = true;
    flush(true);
  }

  bool wroteHeader() const { return wrote_header_; }
  // Forgets the handler's headers and status: a failure before anything was written.
  void replaceWith(int status) {
    header_.clear();
    // Resetting the flag lets WriteHeader accept the replacement status.
    wrote_header_ = false;
    WriteHeader(status);
  }

 private:
  // A body-writer failure takes precedence over the context's error; either one refuses all
  // further writes.
  base::Error writeError() const { return body_err_ ? body_err_ : ctx_.Err(); }

  // Runs once, at the first flush, when the first buffered bytes exist and can be sniffed.
  void sendHead() {
    sent_header_ = true;
    // Sniffs at most the first 512 bytes. It keeps a Content-Type the handler set, and adds none
    // to 204 or 304.
    if (!header_.contains("Content-Type") && status_ != 204 && status_ != 304) {
      std::span<const std::uint8_t> head(buf_.data(), std::min<std::size_t>(buf_.size(), 512));
      header_["Content-Type"] = {http::DetectContentType(head)};
    }
    // With a body writer, the status and a copy of the header go to the main thread. body_ is set
    // only afterwards, so every later flush takes the direct WriteBody path.
    if (platform::SchemeBodyWriter* body = responder_->AsBodyWriter()) {
      platform::Header copy = header_;
      std::int64_t status = status_;
      loop_.OnMain([&] { responder_->Respond(status, copy); });
      body_ = body;
      return;
    }
    // Without a body writer the head travels with the bytes that follow it.
    head_ = Head{.status = status_, .header = header_};
  }

  // Sends the head when it has not gone yet and the buffered bytes, and
  // with `last` finishes the response. Without a body writer all of it goes
  // to the main thread in one closure: a small response is one hop, not
  // three.
  void flush(bool last) {
    // Covers a handler that wrote nothing: finish still answers 200 with an empty body.
    if (!wrote_header_) WriteHeader(200);
    if (!sent_header_) sendHead();
    // Body-writer path: bytes are written from this thread, and after the first error later chunks
    // are dropped. Only Finish is posted to the main thread.
    if (body_ != nullptr) {
      if (!buf_.empty()) {
        if (!body_err_) body_err_ = body_->WriteBody(buf_);
        buf_.clear();
      }
      if (last) (void)loop_.Post([responder = responder_] { responder->Finish(); });
      return;
    }
    // Nothing new to send: no pending head, no bytes, and not the end.
    if (!head_ && buf_.empty() && !last) return;
    // Exchanging leaves head_ and buf_ empty for the next flush, and the closure owns what was
    // taken.
    std::optional<Head> head = std::exchange(head_, std::nullopt);
    std::vector<std::uint8_t> chunk = std::exchange(buf_, {});
    // A chunk holds a token until the main thread has written it.
    bool counted = !chunk.empty();
    // A closure that carries only the head or Finish takes no token, so an empty final flush never
    // waits.
    if (counted) queued_->acquire();
    bool posted = loop_.Post([responder = responder_, queued = queued_, head = std::move(head),
                              chunk = std::move(chunk), counted, last] {
      // Inside one closure the order is always head, then bytes, then Finish.
      if (head) responder->Respond(head->status, head->header);
      if (counted) {
        responder->Write(chunk);
        // The token returns only after the web view has the bytes. That is what lets a writer
        // blocked in acquire continue.
        queued->release();
      }
      if (last) responder->Finish();
    });
    // A stopped loop writes nothing more: the chunk is dropped.
    if (!posted && counted) queued_->release();
  }

  // Without a body writer, the status and header wait here to ride with the next posted closure.
  struct Head {
    std::int64_t status = 0;
    platform::Header header;
  };

  base::Context ctx_;
  std::shared_ptr<platform::SchemeResponder> responder_;
  MainLoop& loop_;
  http::Header header_;
  int status_ = 0;
  bool wrote_header_ = false;
  std::vector<std::uint8_t> buf_;
  // Set once a buffer has filled; only then is buf_ pre-reserved to kSchemeChunk after each
  // exchange empties it.
  bool chunked_ = false;
  // Set by sendHead, so Content-Type is decided only once per response.
  bool sent_header_ = false;
  bool finished_ = false;
  std::optional<Head> head_;  // the head, until it goes with the next closure
  // The pointer returned by responder_->AsBodyWriter(). It is used only while responder_ is held.
  platform::SchemeBodyWriter* body_ = nullptr;
  // The first WriteBody error; writeError reports it to every later Write.
  base::Error body_err_;
  std::shared_ptr<std::counting_semaphore<kSchemeChunksInFlight>> queued_;
};

// Looks only at the last path element. "a.b/route" has no extension, "assets/app.js" has one, and
// a name such as ".env" counts as having one.
bool hasExtension(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

// A file system that answers one name with a file (or error) already
// opened for it, once, and opens everything else in `fs`.
class openedOnce final : public http::FileSystem {
 public:
  openedOnce(std::shared_ptr<const http::FileSystem> fs, std::string name,
             base::Result<std::unique_ptr<http::File>> opened)
      : fs_(std::move(fs)), name_(std::move(name)), opened_(std::move(opened)) {}

  // Only the first Open of name_ gets the stored result, moved out. A repeat of that name, like
  // any other name, goes to fs_.
  base::Result<std::unique_ptr<http::File>> Open(std::string_view name) const override {
    if (!taken_ && name == name_) {
      taken_ = true;
      return std::move(opened_);
    }
    return fs_->Open(name);
  }

 private:
  std::shared_ptr<const http::FileSystem> fs_;
  std::string name_;
  // Used by the one request's thread only.
  mutable base::Result<std::unique_ptr<http::File>> opened_;
  // Mutable because Open is const in the FileSystem interface.
  mutable bool taken_ = false;
};

}  // namespace

// ---- The protocol module ---------------------------------------------------------------

ProtocolModule& Protocol() {
  // Never deleted, so request threads never reach a destroyed table at exit.
  static auto* m = new ProtocolModule();
  return *m;
}

void ProtocolModule::Handle(std::string_view scheme, http::Handler handler) {
  // Lower-casing makes "App" and "app" one entry; registering a name again replaces its handler.
  std::string name = base::ToLower(scheme);
  {
    std::unique_lock lock(mu_);
    if (handler) handlers_[name] = std::move(handler);
    else handlers_.erase(name);
  }
  // The trust of pages learns of programs' schemes once there is one.
  setSchemeCheck([](const std::string& s) { return Protocol().IsHandled(s); });
}

bool ProtocolModule::IsHandled(std::string_view scheme) const {
  std::string name = base::ToLower(scheme);
  // A shared lock, so concurrent lookups from request threads and the main thread do not wait on
  // each other.
  std::shared_lock lock(mu_);
  return handlers_.contains(name);
}

// The map yields the names sorted. "velk" is appended last only when it was not registered, so
// registering "app" gives {"app", "velk"}.
std::vector<std::string> ProtocolModule::schemes() const {
  std::vector<std::string> out;
  std::shared_lock lock(mu_);
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  if (!handlers_.contains("velk")) out.emplace_back("velk");
  return out;
}

// Expects the lower-case name that schemeOf returns. A copy of the handler is returned, so it can
// run after the lock is released even if the scheme is removed meanwhile.
http::Handler ProtocolModule::handlerFor(std::string_view scheme) const {
  {
    std::shared_lock lock(mu_);
    if (auto it = handlers_.find(std::string(scheme)); it != handlers_.end()) return it->second;
  }
  if (scheme == "velk") return frontendHandler();
  return nullptr;
}

void ProtocolModule::serve(const std::shared_ptr<Window>& w, platform::SchemeRequest request) {
  // Chosen before the request is handed on: arguments have no order.
  http::Handler handler = handlerFor(schemeOf(request.URL));
  // The window, handler and request move into the job; every responder call for it goes to
  // mainLoop().
  serveOnThread(requestThreads(), w, std::move(handler), std::move(request), mainLoop());
}

// ---- Request threads -------------------------------------------------------------------

// A waiting thread's place: the job handed to it.
struct RequestThreads::Slot {
  // Set by Run under mu_ before the notify. Null while the thread has no job.
  std::function<void()> job;
  std::condition_variable cv;
};

RequestThreads::RequestThreads(std::size_t max_idle, std::chrono::nanoseconds idle_for)
    : max_idle_(max_idle), idle_for_(idle_for) {}

// Wakes each idle thread so it sees stopping_ and ends. Running threads end after their current
// job, and the last one to end signals ended_.
RequestThreads::~RequestThreads() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  for (Slot* s : idle_) s->cv.notify_one();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

// Hands the job to an idle slot if there is one, otherwise counts a new thread before starting it,
// so the destructor already waits for it.
void RequestThreads::Run(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (!idle_.empty()) {
    // The most recently finished thread is reused, which leaves the older idle ones to time out
    // and end.
    Slot* s = idle_.back();
    idle_.pop_back();
    s->job = std::move(job);
    s->cv.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  } catch (...) {
    lock.lock();
    if (--threads_ == 0) ended_.notify_all();
    throw;
  }
}

// Runs jobs until the thread is no longer wanted: the pool is stopping, the idle list already
// holds max_idle_ threads, or idle_for_ passes with no job.
void RequestThreads::work(std::function<void()> job) {
  // The slot lives on this thread's stack. idle_ holds its address only while the thread waits:
  // Run pops it when handing a job, and a timeout erases it here.
  Slot slot;
  std::unique_lock lock(mu_, std::defer_lock);
  for (;;) {
    job();
    // What the request holds (its window, its handler) goes with it, not
    // with the waiting thread.
    job = nullptr;
    lock.lock();
    // With max_idle 4 and 24 jobs finishing together, the first four threads to get here wait and
    // the other twenty end.
    if (stopping_ || idle_.size() >= max_idle_) break;
    idle_.push_back(&slot);
    slot.cv.wait_for(lock, idle_for_, [&] { return slot.job != nullptr || stopping_; });
    // A job that Run handed over just as the wait timed out is still taken, because Run has
    // already removed the slot from idle_.
    if (slot.job == nullptr) {
      // Waited long enough, or the threads are ending: no longer offered.
      std::erase(idle_, &slot);
      break;
    }
    job = std::move(slot.job);
    slot.job = nullptr;
    lock.unlock();
  }
  // Every exit path reaches this line holding mu_, so the count and the notify stay consistent
  // with the destructor's wait.
  if (--threads_ == 0) ended_.notify_all();
}

std::size_t RequestThreads::Idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::size_t RequestThreads::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

RequestThreads& requestThreads() {
  static auto* t = new RequestThreads();
  return *t;
}

void serveOnThread(RequestThreads& threads, std::shared_ptr<Window> w, http::Handler handler,
                   platform::SchemeRequest request, MainLoop& loop) {
  // loop is captured by reference, so it must outlive the job. The window, handler and request are
  // let go when the job ends.
  threads.Run([w = std::move(w), handler = std::move(handler), request = std::move(request), &loop]() mutable {
    serveScheme(w, handler, std::move(request), loop);
  });
}

std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  return base::ToLower(colon == std::string_view::npos ? std::string_view() : url.substr(0, colon));
}

// ---- Serving ---------------------------------------------------------------------------

void serveScheme(const std::shared_ptr<Window>& w, const http::Handler& handler, platform::SchemeRequest request,
                 MainLoop& loop) {
  // The writer lives on this thread, and finish below runs on every path, thrown or not.
  SchemeWriter writer(request, loop);
  try {
    if (!handler) {
      writer.WriteHeader(404);
    } else if (base::Result<http::Request> made =
                   http::NewRequest(request.Context, request.Method, request.URL, request.Body);
               !made) {
      // A request that cannot be built, such as one with method "BAD METHOD", gets 400 and never
      // reaches the handler.
      writer.WriteHeader(400);
    } else {
      http::Request& r = *made;
      r.Header = std::move(request.Header);
      // Uses the window's ID, or 0 when there is no window.
      r.RemoteAddr = "velk:" + std::to_string(w ? w->ID() : 0);
      if (std::string cl = http::HeaderGet(r.Header, "Content-Length"); !cl.empty()) {
        char* end = nullptr;
        long long n = std::strtoll(cl.c_str(), &end, 10);
        // A value that does not parse fully becomes 0: "12" gives 12, and "12x" gives 0.
        r.ContentLength = end != nullptr && *end == '\0' ? n : 0;
      }
      std::string origin = http::HeaderGet(r.Header, "Origin");
      bool trusted = false;
      // An absent origin, the origin "null", and a request with no window are never treated as
      // trusted.
      if (!origin.empty() && origin != "null" && w) {
        // Trust reads the window's page state, which the main thread owns.
        trusted = loop.OnMainValue<bool>([&] { return w->isTrusted(origin); });
      }
      // A trusted preflight is answered with 204 here. Any other request runs the handler, and a
      // trusted origin's CORS headers are already in the writer's header.
      if (allowCORS(trusted, writer.Header(), r)) {
        writer.WriteHeader(204);
      } else {
        handler(writer, r);
      }
    }
  } catch (const std::exception& e) {
    base::Logf("velk: panic serving {}: {}\n{}", request.URL, e.what(), threadStack());
    // Once a status was chosen, the response keeps it and the bytes already written; only an
    // untouched response becomes a bare 500.
    if (!writer.wroteHeader()) writer.replaceWith(500);
  } catch (...) {
    base::Logf("velk: panic serving {}: unknown exception\n{}", request.URL, threadStack());
    if (!writer.wroteHeader()) writer.replaceWith(500);
  }
  writer.finish();
}

// Leaves the header untouched and returns false when the origin is absent, "null" or untrusted.
// For a trusted request that is not a preflight it adds Allow-Origin, Expose-Headers and Vary but
// still returns false, so the handler runs.
bool allowCORS(bool trusted, http::Header& header, const http::Request& r) {
  std::string origin = http::HeaderGet(r.Header, "Origin");
  if (origin.empty() || origin == "null" || !trusted) return false;
  http::HeaderSet(header, "Access-Control-Allow-Origin", origin);
  http::HeaderSet(header, "Access-Control-Expose-Headers", "*");
  http::HeaderAdd(header, "Vary", "Origin");
  std::string method = http::HeaderGet(r.Header, "Access-Control-Request-Method");
  if (r.Method != "OPTIONS" || method.empty()) return false;
  http::HeaderSet(header, "Access-Control-Allow-Methods", method);
  if (std::string hs = http::HeaderGet(r.Header, "Access-Control-Request-Headers"); !hs.empty()) {
    http::HeaderSet(header, "Access-Control-Allow-Headers", hs);
  }
  // Lets the web view reuse this preflight answer for 600 seconds.
  http::HeaderSet(header, "Access-Control-Max-Age", "600");
  return true;
}

// ---- The front end ---------------------------------------------------------------------

void setEmbeddedFrontend(std::shared_ptr<const http::FileSystem> fs) {
  // Takes effect at the next request, since frontendHandler reads it each time.
  std::lock_guard lock(frontend().mu);
  frontend().embedded = std::move(fs);
}

http::Handler frontendHandler() {
  return [](http::ResponseWriter& w, http::Request& r) {
    std::shared_ptr<const http::FileSystem> fs;
    {
      std::lock_guard lock(frontend().mu);
      // The shared_ptr is copied under the lock, so a concurrent replacement cannot free the file
      // system mid-request.
      fs = frontend().embedded;
    }
    // The folder is used only when nothing is embedded and IsDev holds; an empty variable counts
    // as unset.
    if (!fs && IsDev()) {
      if (const char* dist = std::getenv("VELK_FRONTEND_DIST"); dist != nullptr && *dist != '\0') {
        fs = http::DirFS(dist);
      }
    }
    if (fs) velk::FileServer(std::move(fs))(w, r);
    else noFrontend(w, r);
  };
}

http::Handler FileServer(std::shared_ptr<const http::FileSystem> fs) {
  return [fs = std::move(fs)](http::ResponseWriter& w, http::Request& r) {
    // A "/" is prepended so Clean has an absolute path, then stripped. The root "/" becomes "",
    // and then ".".
    std::string name = http::Clean("/" + r.URL.Path).substr(1);
    if (name.empty()) name = ".";
    base::Result<std::unique_ptr<http::File>> f = fs->Open(name);
    // Only a missing name without an extension falls back: "/settings/profile" gets index.html,
    // while "/missing.png" and any other open error go to the file server below.
    if (!f && base::Is(f.error(), base::ErrNotExist) && !hasExtension(name)) {
      base::Result<std::unique_ptr<http::File>> index = fs->Open("index.html");
      std::string body;
      // An index.html that is a directory does not count.
      bool ok = index && !(*index)->Stat().IsDir;
      if (ok) {
        // Reads exactly the size Stat reported, looping over short reads; an error or a
        // zero-length read stops the loop.
        body.resize(static_cast<std::size_t>((*index)->Stat().Size));
        std::size_t got = 0;
        while (got < body.size()) {
          base::Result<std::size_t> n = (*index)->ReadAt(
              std::span(reinterpret_cast<std::uint8_t*>(body.data()) + got, body.size() - got),
              static_cast<std::int64_t>(got));
          if (!n || *n == 0) break;
          got += *n;
        }
        // Fewer bytes than Stat reported means failure, and the answer becomes 404.
        ok = got == body.size();
      }
      if (!ok) {
        http::NotFound(w, r);
        return;
      }
      // The type is set explicitly, so the writer does not sniff it.
      http::HeaderSet(w.Header(), "Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(200);
      (void)w.WriteString(body);
      return;
    }
    // The file server is given what was just opened rather than opening it again.
    auto once = std::make_shared<openedOnce>(fs, std::move(name), std::move(f));
    // Each name is then opened once per request. For example, "/" opens "." and the file server
    // then opens "index.html".
    http::FileServer(std::move(once))(w, r);
  };
}

// Ignores the request; every path gets the same page.
void noFrontend(http::ResponseWriter& w, http::Request&) {
  http::HeaderSet(w.Header(), "Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(404);
  (void)w.WriteString(kNoFrontendPage);
}

}  // namespace velk
