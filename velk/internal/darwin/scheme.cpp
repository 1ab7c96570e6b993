// VeLkSchemeHandler: WebKit's requests for the custom schemes of a web view
// become SchemeRequests of its window's handler, answered through a
// schemeTask on the main thread.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

// Each HTTPBodyStream read asks for up to 64 KiB.
constexpr std::size_t kStreamChunk = 65536;
// The status a request gets when no live window handler can take it.
constexpr std::int64_t kUnavailable = 503;

// A request body read whole before the request is handed over.
class bytesReader final : public platform::BodyReader {
 public:
  explicit bytesReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Copies as much as fits from the current position and returns 0 once everything is consumed.
  // For example, 100 bytes read with a 64-byte buffer give 64, then 36, then 0.
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// An autoreleased empty dictionary, for response header fields and error info.
Handle newDictionary(Binding& b) { return b.send(b.cls("NSMutableDictionary"), "dictionary"); }

// WebKit's webView:startURLSchemeTask:. It finds the window that owns the web view and pairs the
// task with a cancellable context and a schemeTask record. The request then goes to the window's
// handler, or the task is answered directly when it cannot be delivered.
void startTask(Handle, Sel, Handle web_view, Handle task) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  window* w = nullptr;
  if (auto it = be->byWebView.find(web_view); it != be->byWebView.end()) w = it->second;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto record = std::make_shared<schemeTask>(*be, task, std::move(cancel));
  // The record goes into the table before any answer. Finish and Fail look it up there to erase
  // it, and stopTask must be able to find it. Adding it later would leave a finished record in the
  // table.
  be->pages().tasks[task] = record;
  platform::WindowHandler* h = w != nullptr && !w->closed ? w->handler() : nullptr;
  // An unknown web view or a closed window gets an empty 503 and finishes at once.
  if (h == nullptr) {
    record->Respond(kUnavailable, {});
    record->Finish();
    return;
  }
  auto req = readRequest(b, task, be->pages().maxRequestBody);
  // An over-limit body fails the task; the handler never sees the request.
  if (!req) {
    record->Fail(req.error());
    return;
  }
  req->Context = std::move(ctx);
  // The handler answers through the record, and the context is cancelled if WebKit stops the task.
  req->Responder = record;
  h->SchemeRequest(std::move(*req));
}

// WebKit's webView:stopURLSchemeTask:. Unknown or already finished tasks are ignored.
void stopTask(Handle, Sel, Handle, Handle task) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  auto& tasks = be->pages().tasks;
  auto it = tasks.find(task);
  if (it == tasks.end()) return;
  // A local copy keeps the record alive while stop erases its table entry.
  std::shared_ptr<schemeTask> record = it->second;
  record->stop();
}

}  // namespace

// The task is retained for the record's lifetime and released by release().
schemeTask::schemeTask(Backend& be, Handle task, base::CancelFunc cancel)
    : be_(be), task_(darwin::retain(be.binding(), task)), cancel_(std::move(cancel)) {}

// Finish and Fail leave cancel_ set, so dropping the record cancels the request's context; stop()
// has already cleared it.
schemeTask::~schemeTask() {
  // A responder dropped without an answer: nothing more can come.
  if (cancel_) cancel_();
}

// Only the first call counts, and none after the task stopped or ended. responded_ is set before
// the response is built, so a refused status is never retried. The disposition from the header is
// stored under the request's absolute URL.
void schemeTask::Respond(std::int64_t status, const platform::Header& header) {
  if (stopped_ || done_ || responded_) return;
  responded_ = true;
  Binding& b = be_.binding();
  bool refused = false;
  withPool(b, [&] {
    Handle url = b.send(b.send(task_, "request"), "URL");
    auto& dispositions = be_.pages().dispositions;
    dispositions.store(goString(b, b.send(url, "absoluteString")), dispositionOf(header));
    Handle fields = newDictionary(b);
    for (const auto& [name, value] : responseFields(header))
      b.send(fields, "setObject:forKey:", nsString(b, value), nsString(b, name));
    Handle response = b.send(b.send(b.cls("NSHTTPURLResponse"), "alloc"),
                             "initWithURL:statusCode:HTTPVersion:headerFields:", url, static_cast<uintptr_t>(status),
                             nsString(b, "HTTP/1.1"), fields);
    // WebKit raises on a task answered without a response.
    if (response == 0) {
      refused = true;
      return;
    }
    b.send(task_, "didReceiveResponse:", response);
    darwin::release(b, response);
  });
  // Fail ends the task, so a Write or Finish that triggered this Respond sees done_ and stops.
  if (refused) Fail(base::Error::New(fmt::format("velk: invalid response status {}", status)));
}

// Empty chunks are dropped. The first non-empty chunk implies a 200 with no headers.
void schemeTask::Write(std::span<const std::uint8_t> chunk) {
  if (stopped_ || done_ || chunk.empty()) return;
  if (!responded_) Respond(200, {});
  if (done_) return;
  Binding& b = be_.binding();
  withPool(b, [&] { b.send(task_, "didReceiveData:", nsData(b, chunk)); });
}

// Finishing without a response sends an implied 200 first. didFinish is then sent and the record
// let go.
void schemeTask::Finish() {
  if (stopped_ || done_) return;
  if (!responded_) Respond(200, {});
  if (done_) return;
  be_.binding().send(task_, "didFinish");
  release();
}

// Reports the error as an NSError in domain "velk" with code -1 and the error text as its
// description. This happens even after a response was sent.
void schemeTask::Fail(base::Error err) {
  if (stopped_ || done_) return;
  Binding& b = be_.binding();
  withPool(b, [&] {
    Handle info = newDictionary(b);
    b.send(info, "setObject:forKey:", nsString(b, err.Text()), nsString(b, "NSLocalizedDescription"));
    Handle e = b.send(b.cls("NSError"), "errorWithDomain:code:userInfo:", nsString(b, "velk"),
                      static_cast<uintptr_t>(-1), info);
    b.send(task_, "didFailWithError:", e);
  });
  release();
}

// After stop, every answering method returns at once because stopped_ is set. Exchanging cancel_
// means the destructor cannot cancel a second time.
void schemeTask::stop() {
  if (done_) return;
  stopped_ = true;
  if (cancel_) std::exchange(cancel_, nullptr)();
  release();
}

// Runs at most once. It erases the table entry only when that entry is this record, so a newer
// record under the same handle stays. keep holds the last reference until the end of the function,
// so `this` stays valid while the task is released.
void schemeTask::release() {
  if (done_) return;
  done_ = true;
  Handle task = std::exchange(task_, 0);
  auto& tasks = be_.pages().tasks;
  // Keeps this record alive while the table lets it go.
  auto it = tasks.find(task);
  std::shared_ptr<schemeTask> keep;
  if (it != tasks.end() && it->second.get() == this) {
    keep = std::move(it->second);
    tasks.erase(it);
  }
  darwin::release(be_.binding(), task);
}

// Reads until read:maxLength: returns 0 or a negative value; both end the loop, so an error keeps
// what was read. The stream is closed on every path. A body of exactly `limit` bytes is accepted.
// For example, with a limit of 100000, the first 65536-byte chunk fits, but a second would make
// 131072, so the result is nullopt.
std::optional<Bytes> readStream(Binding& b, Handle stream, std::size_t limit) {
  Bytes out;
  std::vector<std::uint8_t> buf(kStreamChunk);
  b.send(stream, "open");
  bool over = false;
  for (;;) {
    const auto n = b.sendInt(stream, "read:maxLength:", reinterpret_cast<uintptr_t>(buf.data()), kStreamChunk);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      over = true;
      break;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  b.send(stream, "close");
  if (over) return std::nullopt;
  return out;
}

// Copies the URL, the method (GET when empty), the headers and the body. An inline HTTPBody is
// tried before HTTPBodyStream. With neither, Body stays unset.
base::Result<platform::SchemeRequest> readRequest(Binding& b, Handle task, std::size_t limit) {
  platform::SchemeRequest req;
  base::Error err;
  withPool(b, [&] {
    Handle request = b.send(task, "request");
    req.URL = goString(b, b.send(b.send(request, "URL"), "absoluteString"));
    req.Method = goString(b, b.send(request, "HTTPMethod"));
    if (req.Method.empty()) req.Method = "GET";
    Handle fields = b.send(request, "allHTTPHeaderFields");
    // A request without header fields gives no key array and adds no headers.
    if (auto keys = arrayItems(b, b.send(fields, "allKeys"))) {
      for (Handle key : *keys)
        addRequestHeader(req.Header, goString(b, key), goString(b, b.send(fields, "objectForKey:", key)));
    }
    if (Handle body = b.send(request, "HTTPBody"); body != 0) {
      // Bytes that cannot be read become an empty body; a body exactly at the limit passes.
      Bytes bytes = goBytes(b, body).value_or(Bytes{});
      if (bytes.size() > limit) {
        err = ErrBodyTooLarge;
        return;
      }
      req.Body = std::make_shared<bytesReader>(std::move(bytes));
    } else if (Handle stream = b.send(request, "HTTPBodyStream"); stream != 0) {
      auto bytes = readStream(b, stream, limit);
      if (!bytes) {
        err = ErrBodyTooLarge;
        return;
      }
      req.Body = std::make_shared<bytesReader>(std::move(*bytes));
    }
  });
  if (err) return std::unexpected(err);
  return req;
}

// Made once per backend on first use and kept in the pages state. The class must already be
// registered, since it is allocated by name.
Handle schemeHandler(Backend& be) {
  auto& pages = be.pages();
  if (pages.schemeHandler == 0) pages.schemeHandler = alloc(be.binding(), "VeLkSchemeHandler");
  return pages.schemeHandler;
}

// Defines VeLkSchemeHandler as an NSObject subclass conforming to WKURLSchemeHandler, with
// WebKit's two task selectors bound to startTask and stopTask.
void registerSchemeClass(Backend& be) {
  using objc::Method;
  const objc::MethodDef methods[] = {
      Method<&startTask>("webView:startURLSchemeTask:"),
      Method<&stopTask>("webView:stopURLSchemeTask:"),
  };
  const std::string_view protocols[] = {"WKURLSchemeHandler"};
  classDef(be.binding(), "VeLkSchemeHandler", "NSObject", protocols, methods);
}

}  // namespace velk::darwin
