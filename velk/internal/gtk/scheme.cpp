/*
 * Serves custom URI schemes for WebKit views. ensureScheme registers a scheme once per process.
 * onRequest turns each WebKit request into a platform::SchemeRequest for the view's window
 * handler, and a Responder streams the handler's answer back through a VelkBodyStream input
 * stream. The Responder and the stream share one Task on the main thread: Respond hands WebKit the
 * stream, Write, Finish and Fail queue chunks or an end state, and serve answers the one read that
 * is waiting. When the request is finalized, or the stream is closed early or finalized, the Task
 * stops: queued data is dropped and the handler's context is cancelled. Each response's
 * Content-Disposition is kept by URL for SchemeDisposition.
 */
#include "velk/internal/gtk/scheme.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "velk/internal/gtk/webview.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace velk::gtk {

namespace {

// What one request's responder and its body stream share. Main thread.
struct Task {
  // Cleared by requestGone when WebKit finalizes the request. Respond and Fail check it before
  // they touch the request.
  WebKitURISchemeRequest* request = nullptr;  // weak: none once WebKit let go
  // Cancels the context handed to the handler, so a handler doing work can tell the request is
  // gone.
  base::CancelFunc cancel;
  std::string url;
  bool responded = false;
  bool stopped = false;   // WebKit gave up: nothing more is sent
  bool finished = false;  // the body is complete
  // Once set, it is answered only after the queued chunks have been read.
  base::Error failed;
  std::deque<std::string> chunks;
  size_t offset = 0;  // into chunks.front()
  // The stream's read waiting for data.
  GTask* pending = nullptr;
  void* buffer = nullptr;
  gsize count = 0;

  // Repeated calls do nothing. Queued data is dropped because no reader will take it.
  void stop() {
    if (stopped) return;
    stopped = true;
    chunks.clear();
    if (cancel) cancel();
  }
  // Answers a waiting read when there is something to answer.
  void serve() {
    if (pending == nullptr) return;
    // The read is taken out first; the branch with nothing to give puts it back.
    GTask* t = std::exchange(pending, nullptr);
    if (!chunks.empty()) {
      std::string& front = chunks.front();
      // A read takes at most count bytes and leaves the rest for the next read. For example, a
      // 10-byte chunk read with count 4 returns 4 bytes and leaves offset at 4.
      gsize n = std::min<gsize>(count, front.size() - offset);
      std::memcpy(buffer, front.data() + offset, n);
      offset += n;
      if (offset == front.size()) {
        chunks.pop_front();
        offset = 0;
      }
      g_task_return_int(t, static_cast<gssize>(n));
    } else if (failed) {
      g_task_return_new_error(t, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", failed.Text().c_str());
    } else if (finished || stopped) {
      // A zero-byte result is end of stream for the reader.
      g_task_return_int(t, 0);
    } else {
      pending = t;  // still waiting
      return;
    }
    // Drops the reference made by g_task_new once the read has its answer.
    g_object_unref(t);
  }
};

// These maps are allocated and never freed, so they stay usable through static destruction. Here a
// view maps to the handler that serves its requests.
std::map<WebKitWebView*, platform::WindowHandler*>& views() {
  static auto* m = new std::map<WebKitWebView*, platform::WindowHandler*>();
  return *m;
}

std::set<std::string>& schemes() {
  static auto* s = new std::set<std::string>();
  return *s;
}

// Dispositions by URL, cleared when it holds more than 64.
std::map<std::string, std::string>& dispositions() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

}  // namespace

}  // namespace velk::gtk

// The body stream of a response: reads are answered as the responder's
// chunks arrive; closing it before the end stops the request.
extern "C" {
// A plain C struct with the GObject parent first, as GType requires. The Task is held through a
// heap-allocated shared_ptr because GObject init cannot construct C++ members; finalize deletes
// it.
typedef struct {
  GInputStream parent;
  std::shared_ptr<velk::gtk::Task>* task;
} VelkBodyStream;
typedef struct {
  GInputStreamClass parent_class;
} VelkBodyStreamClass;
}

namespace velk::gtk {
namespace {

// Set in class init so that finalize can chain up to GInputStream's finalize.
gpointer body_stream_parent = nullptr;

VelkBodyStream* bodyStream(gpointer p) { return static_cast<VelkBodyStream*>(p); }

// The blocking read has nothing to wait with, so it returns WOULD_BLOCK while the body is neither
// ready nor ended. Otherwise it follows the same order as serve: chunks first, then a failure,
// then the end of stream.
gssize streamRead(GInputStream* s, void* buffer, gsize count, GCancellable*, GError** error) {
  Task& t = **bodyStream(s)->task;
  if (t.chunks.empty()) {
    if (t.failed) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", t.failed.Text().c_str());
      return -1;
    }
    if (t.finished || t.stopped) return 0;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no data yet");
    return -1;
  }
  std::string& front = t.chunks.front();
  gsize n = std::min<gsize>(count, front.size() - t.offset);
  std::memcpy(buffer, front.data() + t.offset, n);
  t.offset += n;
  if (t.offset == front.size()) {
    t.chunks.pop_front();
    t.offset = 0;
  }
  return static_cast<gssize>(n);
}

// The I/O priority argument is ignored. A read started while another is pending fails with
// G_IO_ERROR_PENDING.
void streamReadAsync(GInputStream* s, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback cb, gpointer data) {
  Task& t = **bodyStream(s)->task;
  GTask* task = g_task_new(s, cancellable, cb, data);
  if (t.pending != nullptr) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is pending");
    g_object_unref(task);
    return;
  }
  t.pending = task;
  t.buffer = buffer;
  t.count = count;
  t.serve();
}

gssize streamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Closing before the body is complete or failed stops the request. Then serve answers any waiting
// read with 0.
gboolean streamClose(GInputStream* s, GCancellable*, GError**) {
  Task& t = **bodyStream(s)->task;
  if (!t.finished && !t.failed) t.stop();
  t.serve();
  return TRUE;
}

// A stream dropped without being closed also stops its Task. The shared_ptr is deleted, which
// releases the stream's share of the Task.
void streamFinalize(GObject* o) {
  VelkBodyStream* s = bodyStream(o);
  if (s->task != nullptr) {
    (*s->task)->stop();
    (*s->task)->serve();
  }
  delete s->task;
  s->task = nullptr;
  G_OBJECT_CLASS(body_stream_parent)->finalize(o);
}

}  // namespace
}  // namespace velk::gtk

namespace velk::gtk {

namespace {

void bodyStreamClassInit(gpointer klass, gpointer) {
  body_stream_parent = g_type_class_peek_parent(klass);
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = streamRead;
  input->read_async = streamReadAsync;
  input->read_finish = streamReadFinish;
  input->close_fn = streamClose;
  G_OBJECT_CLASS(klass)->finalize = streamFinalize;
}

// The task is null until Respond sets it, and finalize checks for that.
void bodyStreamInit(GTypeInstance* instance, gpointer) { bodyStream(instance)->task = nullptr; }

GType bodyStreamType() {
  // The static local registers the type only on the first call.
  static GType type = g_type_register_static_simple(G_TYPE_INPUT_STREAM, "VelkBodyStream", sizeof(VelkBodyStreamClass),
                                                    bodyStreamClassInit, sizeof(VelkBodyStream), bodyStreamInit,
                                                    GTypeFlags(0));
  return type;
}

// A weak_ptr is used so that the weak-ref data does not keep the Task alive. It is deleted here,
// and this runs once per request whether or not the Task still exists.
void requestGone(gpointer data, GObject*) {
  auto* weak = static_cast<std::weak_ptr<Task>*>(data);
  if (std::shared_ptr<Task> t = weak->lock()) {
    t->request = nullptr;
    t->stop();
    t->serve();
  }
  delete weak;
}

// The responder of one request.
class Responder final : public platform::SchemeResponder {
 public:
  explicit Responder(std::shared_ptr<Task> t) : t_(std::move(t)) {}

  void Respond(std::int64_t status, const platform::Header& header) override {
    Task& t = *t_;
    // A response is sent only once, and only while the request is still alive and nothing has
    // ended it.
    if (t.stopped || t.responded || t.finished || t.failed || t.request == nullptr) return;
    t.responded = true;
    auto& d = dispositions();
    // With more than 64 entries the whole map is cleared, which also invalidates pointers
    // SchemeDisposition returned earlier.
    if (d.size() > 64) d.clear();
    auto cd = header.find("Content-Disposition");
    // The first Content-Disposition value is recorded, or an empty string when there is none, so
    // the URL is always recorded.
    d[t.url] = cd != header.end() && !cd->second.empty() ? cd->second.front() : "";

    auto* stream = static_cast<VelkBodyStream*>(g_object_new(bodyStreamType(), nullptr));
    stream->task = new std::shared_ptr<Task>(t_);
    // A length of -1 leaves the body size unknown, so WebKit reads until a zero-byte read.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), -1);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, values] : header) {
      std::string joined;
      // Multiple values of one header are joined with ", ", so {"a","b"} becomes "a, b".
      for (const std::string& v : values) {
        if (!joined.empty()) joined += ", ";
        joined += v;
      }
      soup_message_headers_append(headers, name.c_str(), joined.c_str());
      if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, joined.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(t.request, response);
    g_object_unref(response);
  }

  void Write(std::span<const std::uint8_t> chunk) override {
    Task& t = *t_;
    // Empty chunks are dropped, because serve would answer a read with 0 bytes, which a reader
    // takes as the end of the body.
    if (t.stopped || t.finished || t.failed || chunk.empty()) return;
    // A body written before any response goes out as status 200 with no headers.
    if (!t.responded) Respond(200, {});
    if (t.stopped) return;
    t.chunks.emplace_back(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    t.serve();
  }

  void Finish() override {
    Task& t = *t_;
    if (t.stopped || t.finished || t.failed) return;
    if (!t.responded) Respond(200, {});
    // Chunks still queued are read first; after them a read gets 0.
    t.finished = true;
    t.serve();
  }

  void Fail(base::Error err) override {
    Task& t = *t_;
    if (t.stopped || t.finished || t.failed) return;
    // A null error is replaced so that failed always tests true.
    t.failed = err ? err : base::Error::New("velk: request failed");
    // Before a response, WebKit gets the error in place of a response. After one, the error
    // reaches the reader once the queued chunks are drained.
    if (!t.responded && t.request != nullptr) {
      GError* e = g_error_new_literal(g_quark_from_static_string("velk"), -1, t.failed.Text().c_str());
      webkit_uri_scheme_request_finish_error(t.request, e);
      g_error_free(e);
    }
    t.serve();
  }

 private:
  std::shared_ptr<Task> t_;
};

// A request's body, read by the serving thread.
class StreamBody final : public platform::BodyReader {
 public:
  // Holds its own reference to the stream and drops it in the destructor. Close is a no-op, so the
  // stream lives as long as this object does.
  explicit StreamBody(GInputStream* s) : s_(G_INPUT_STREAM(g_object_ref(s))) {}
  ~StreamBody() override { g_object_unref(s_); }
  base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    GError* err = nullptr;
    // Blocking read on the serving thread. A return of 0 is passed through as the end of the body.
    gssize n = g_input_stream_read(s_, buffer.data(), buffer.size(), nullptr, &err);
    if (n < 0) {
      base::Error e = base::Error::New(err != nullptr ? err->message : "read failed");
      if (err != nullptr) g_error_free(err);
      return std::unexpected(e);
    }
    return static_cast<std::size_t>(n);
  }
  void Close() override {}

 private:
  GInputStream* s_;
};

void onRequest(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto it = views().find(view);
  // Requests for a view with no handler get an empty 503 response at once, and no Task is made.
  if (it == views().end() || it->second == nullptr) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 503, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  auto task = std::make_shared<Task>();
  base::WithCancelResult ctx = base::WithCancel(base::Background());
  task->request = request;
  task->cancel = ctx.cancel;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  task->url = uri != nullptr ? uri : "";
  // Ties the Task to the request's lifetime without extending it.
  g_object_weak_ref(G_OBJECT(request), requestGone, new std::weak_ptr<Task>(task));

  platform::SchemeRequest r;
  r.Context = ctx.ctx;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing or empty method is treated as GET.
  r.Method = method != nullptr && *method != '\0' ? method : "GET";
  r.URL = task->url;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      // Names are canonicalized and repeated headers keep every value in order.
      r.Header[canonicalHeaderKey(name)].emplace_back(value != nullptr ? value : "");
    }
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    r.Body = std::make_shared<StreamBody>(body);
    // StreamBody holds its own reference, so this one is dropped.
    g_object_unref(body);
  }
  r.Responder = std::make_shared<Responder>(task);
  it->second->SchemeRequest(std::move(r));
}

}  // namespace

void ensureScheme(WebKitWebContext* context, const std::string& scheme) {
  // The set is per process, so a second call with the same scheme returns here even for another
  // context.
  if (!schemes().insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void registerView(WebKitWebView* view, platform::WindowHandler* handler) { views()[view] = handler; }
void unregisterView(WebKitWebView* view) { views().erase(view); }
platform::WindowHandler* viewHandler(WebKitWebView* view) {
  auto it = views().find(view);
  return it == views().end() ? nullptr : it->second;
}

std::string canonicalHeaderKey(const std::string& key) {
  for (char c : key) {
    // strchr also matches '\0' against the string's terminator, so the explicit check keeps an
    // embedded NUL from counting as a token character.
    bool token = std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!token || c == '\0') return key;
  }
  std::string out = key;
  bool upper = true;
  // The first letter and each letter after '-' become upper case and all other letters lower case,
  // so "content-TYPE" becomes "Content-Type". A key with any non-token character is returned
  // unchanged.
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// Returns null for a URL with no response recorded, and an empty string when the response had no
// Content-Disposition. The pointer is valid only until a later Respond clears the map.
const std::string* SchemeDisposition(const std::string& url) {
  auto it = dispositions().find(url);
  return it == dispositions().end() ? nullptr : &it->second;
}

}  // namespace velk::gtk
