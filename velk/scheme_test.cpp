/*
 * Tests the scheme server on a headless backend. RecordingResponder stands in for the web view and
 * logs each call it receives. The fixture's serve() runs serveScheme on a helper thread while this
 * thread runs the closures posted to the test's own loop until Finish arrives. The tests cover
 * statuses, bodies, chunk sizes and back-pressure, CORS, content sniffing, thrown exceptions,
 * cancellation, the body-writer path, the front end and its single-page fallback, and the
 * RequestThreads pool on its own. Tests that register schemes on the process-wide Protocol()
 * remove them again, because later tests expect only "velk".
 */
#include "velk/scheme.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/page.h"
#include "velk/testloop_test.h"
#include "velk/window.h"

namespace velk {
namespace {

// The dynamic_cast throws if the process backend is not the headless one.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// Records what the server tells the web view, and offers a body writer
// when asked to.
class RecordingResponder final : public platform::SchemeResponder, public platform::SchemeBodyWriter {
 public:
  // body_writer chooses whether AsBodyWriter offers this object, which switches SchemeWriter to
  // its direct WriteBody path.
  explicit RecordingResponder(bool body_writer = false) : body_writer_(body_writer) {}

  void Respond(std::int64_t s, const platform::Header& h) override {
    // mu is needed because Respond, Write and Finish run on the loop's thread, WriteBody runs on
    // the request thread, and tests read from their own thread.
    std::lock_guard lock(mu);
    calls.push_back("respond");
    status = s;
    header = h;
  }
  void Write(std::span<const std::uint8_t> chunk) override {
    std::lock_guard lock(mu);
    calls.push_back("write");
    chunks.emplace_back(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  void Finish() override {
    std::lock_guard lock(mu);
    calls.push_back("finish");
    finishes++;
  }
  void Fail(base::Error) override {
    std::lock_guard lock(mu);
    calls.push_back("fail");
  }
  // Returning this makes SchemeWriter send body bytes through WriteBody instead of posting Write
  // closures.
  platform::SchemeBodyWriter* AsBodyWriter() override { return body_writer_ ? this : nullptr; }
  base::Error WriteBody(std::span<const std::uint8_t> chunk) override {
    std::lock_guard lock(mu);
    calls.push_back("body");
    chunks.emplace_back(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    // Always succeeds, so the writer's body error stays empty.
    return {};
  }

  // The condition every runUntil in these tests waits on.
  bool finished() {
    std::lock_guard lock(mu);
    return finishes > 0;
  }
  std::string body() {
    std::lock_guard lock(mu);
    std::string out;
    for (const std::string& c : chunks) out += c;
    return out;
  }
  std::string get(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = header.find(key);
    // The header's first value, or "" when it is missing or has no values.
    return it == header.end() || it->second.empty() ? "" : it->second.front();
  }

  std::mutex mu;
  std::vector<std::string> calls;
  // -1 means Respond was never called.
  std::int64_t status = -1;
  platform::Header header;
  std::vector<std::string> chunks;
  int finishes = 0;

 private:
  bool body_writer_;
};

class SchemeTest : public ::testing::Test {
 protected:
  // Initialises the headless backend once for the suite, then runs the callbacks queued for when
  // the app is ready.
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override { off_all_closed = App.OnWindowAllClosed([] {}); }
  // Destroys the test's windows, drains the main loop so their posted work runs, and clears every
  // environment variable a test may set, so the next test starts in development mode without a
  // folder.
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    mainLoop().Drain();
    off_all_closed();
    unsetenv("VELK_ENV");
    unsetenv("VELK_DEV_URL");
    unsetenv("VELK_FRONTEND_DIST");
  }

  // Serves one request on a thread of its own and drains the test's loop
  // until the response finished.
  std::shared_ptr<RecordingResponder> serve(const http::Handler& handler, platform::SchemeRequest r,
                                            std::shared_ptr<Window> w = nullptr, bool body_writer = false) {
    auto rec = std::make_shared<RecordingResponder>(body_writer);
    r.Responder = rec;
    // An empty method defaults to GET.
    if (r.Method.empty()) r.Method = "GET";
    if (!r.Context.Err() && r.URL.empty()) r.URL = "velk://localhost/";
    // The thread is joined before serve returns, so capturing the handler and window by reference
    // stays within this call.
    std::thread t([&, r = std::move(r)]() mutable { serveScheme(w, handler, std::move(r), test.loop); });
    // Runs the closures posted to test.loop on this thread, which plays the main thread.
    test.runUntil([&] { return rec->finished(); });
    t.join();
    return rec;
  }
  platform::SchemeRequest request(std::string url, std::string method = "GET", platform::Header h = {}) {
    platform::SchemeRequest r;
    // A background context, never cancelled unless a test replaces it.
    r.Context = base::Background();
    r.URL = std::move(url);
    r.Method = std::move(method);
    r.Header = std::move(h);
    return r;
  }

  TestLoop test;
  Remover off_all_closed;
};

TEST_F(SchemeTest, NoFrontendPage) {
  // No front end is embedded in these tests, so "velk" serves the 404 page. Its 366 bytes fit one
  // chunk, so the head, bytes and Finish arrive in one closure.
  auto rec = serve(Protocol().handlerFor("velk"), request("velk://localhost/"));
  EXPECT_EQ(rec->status, 404);
  EXPECT_EQ(rec->get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rec->body().size(), 366u);
  EXPECT_EQ(rec->body(), kNoFrontendPage);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"respond", "write", "finish"}));
}

TEST_F(SchemeTest, UnregisteredSchemeIsNotFound) {
  EXPECT_FALSE(Protocol().handlerFor("other"));
  // A null handler still yields a head and exactly one Finish, with no body.
  auto rec = serve(nullptr, request("other://x/y"));
  EXPECT_EQ(rec->status, 404);
  EXPECT_EQ(rec->body(), "");
  EXPECT_EQ(rec->finishes, 1);
}

TEST_F(SchemeTest, ProgramSchemes) {
  EXPECT_FALSE(Protocol().IsHandled("app"));
  // Before registering anything, only the built-in "velk" is listed.
  EXPECT_EQ(Protocol().schemes(), std::vector<std::string>{"velk"});
  // Registered as "App" but stored lower-case, so "APP" and "app" both find it.
  Protocol().Handle("App", [](http::ResponseWriter& w, http::Request& r) { (void)w.WriteString("app " + r.URL.Path); });
  EXPECT_TRUE(Protocol().IsHandled("APP"));
  EXPECT_EQ(Protocol().schemes(), (std::vector<std::string>{"app", "velk"}));
  auto rec = serve(Protocol().handlerFor(schemeOf("APP://host/x")), request("app://host/x"));
  EXPECT_EQ(rec->body(), "app /x");
  // The trust of pages knows the program's scheme.
  std::shared_ptr<Window> w = NewWindow({.Hidden = true});
  // Registering a scheme also makes pages from it trusted in new windows.
  EXPECT_TRUE(w->isTrusted("app://host/x"));
  Protocol().Handle("app", nullptr);
  EXPECT_FALSE(Protocol().IsHandled("app"));
}

TEST_F(SchemeTest, ServeChoosesTheHandlerOfTheRequestsScheme) {
  Protocol().Handle("app", [](http::ResponseWriter& w, http::Request& r) { (void)w.WriteString("app " + r.URL.Path); });
  struct Row {
    const char* url;
    int status;
    std::string_view body;
  } rows[] = {
      {"APP://host/x", 200, "app /x"},
      {"velk://localhost/", 404, kNoFrontendPage},
      {"other://x/y", 404, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    auto rec = std::make_shared<RecordingResponder>();
    platform::SchemeRequest r = request(row.url);
    r.Responder = rec;
    // This path uses the global requestThreads() and mainLoop(), so the loop drained below is
    // mainLoop(), not test.loop.
    Protocol().serve(nullptr, std::move(r));
    while (!rec->finished()) {
      mainLoop().Drain();
      std::this_thread::yield();
    }
    EXPECT_EQ(rec->status, row.status);
    EXPECT_EQ(rec->body(), row.body);
  }
  Protocol().Handle("app", nullptr);
}

TEST_F(SchemeTest, CrossOrigin) {
  WindowOptions o;
  o.Hidden = true;
  o.Page.TrustedOrigins = {"https://trusted.example"};
  std::shared_ptr<Window> w = NewWindow(o);
  std::atomic<int> called = 0;
  http::Handler h = [&](http::ResponseWriter& rw, http::Request&) {
    called++;
    (void)rw.WriteString("ok");
  };
  platform::Header preflight = {{"Origin", {"https://trusted.example"}},
                                {"Access-Control-Request-Method", {"POST"}},
                                {"Access-Control-Request-Headers", {"x-a"}}};
  // A preflight from the trusted origin is answered with 204 and never reaches the handler.
  auto rec = serve(h, request("velk://localhost/api", "OPTIONS", preflight), w);
  EXPECT_EQ(called, 0);
  EXPECT_EQ(rec->status, 204);
  EXPECT_EQ(rec->header, (platform::Header{{"Access-Control-Allow-Origin", {"https://trusted.example"}},
                                           {"Access-Control-Allow-Methods", {"POST"}},
                                           {"Access-Control-Allow-Headers", {"x-a"}},
                                           {"Access-Control-Max-Age", {"600"}},
                                           {"Access-Control-Expose-Headers", {"*"}},
                                           {"Vary", {"Origin"}}}));

  struct Row {
    const char* name;
    const char* origin;
    const char* method;
    bool cors;
  } rows[] = {
      {"untrusted preflight", "https://evil.example", "OPTIONS", false},
      {"null origin", "null", "OPTIONS", false},
      {"trusted GET", "https://trusted.example", "GET", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    called = 0;
    platform::Header h2 = preflight;
    h2["Origin"] = {row.origin};
    auto got = serve(h, request("velk://localhost/api", row.method, h2), w);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body(), "ok");
    EXPECT_EQ(got->get("Access-Control-Allow-Origin"), row.cors ? row.origin : "");
    EXPECT_EQ(got->get("Vary"), row.cors ? "Origin" : "");
    EXPECT_EQ(got->get("Access-Control-Max-Age"), "");
  }
}

TEST_F(SchemeTest, Chunks) {
  struct Row {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> chunks;
  } rows[] = {
      {"one buffer", kSchemeChunk, {kSchemeChunk}},
      {"one byte more", kSchemeChunk + 1, {kSchemeChunk, 1}},
      {"small", 10, {10}},
      {"empty", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string data(row.size, 'x');
    auto rec = serve([&](http::ResponseWriter& w, http::Request&) { (void)w.WriteString(data); },
                     request("velk://localhost/big"));
    std::vector<std::size_t> sizes;
    for (const std::string& c : rec->chunks) sizes.push_back(c.size());
    EXPECT_EQ(sizes, row.chunks);
    EXPECT_EQ(rec->calls.front(), "respond");
    EXPECT_EQ(rec->calls.back(), "finish");
    EXPECT_EQ(rec->finishes, 1);
  }
}

TEST_F(SchemeTest, FifthChunkWaitsForTheMainThread) {
  // Six writes of one full chunk each. The first four each take a token, so the fifth write blocks
  // in acquire until the main thread runs a closure.
  auto rec = std::make_shared<RecordingResponder>();
  std::atomic<int> progress = 0;
  std::string chunk(kSchemeChunk, 'y');
  platform::SchemeRequest r = request("velk://localhost/stream");
  r.Responder = rec;
  std::thread t([&] {
    serveScheme(
        nullptr,
        [&](http::ResponseWriter& w, http::Request&) {
          for (int i = 0; i < 6; i++) {
            progress = i;
            (void)w.WriteString(chunk);
          }
          progress = 6;
        },
        std::move(r), test.loop);
  });
  // Four chunks wait for the main thread (the head travels with the
  // first); the fifth write cannot return until one of them is written.
  while (test.loop.Pending() < 4 || progress < 4) std::this_thread::yield();
  // The pause gives a thread that was not blocked time to post a fifth closure, which the next
  // check would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test.loop.Pending(), 4u);
  EXPECT_EQ(progress, 4);
  test.runUntil([&] { return rec->finished(); });
  t.join();
  EXPECT_EQ(progress, 6);
  EXPECT_EQ(rec->chunks.size(), 6u);
}

TEST(RequestThreadsTest, EveryJobStartsAtOnce) {
  // Each job waits for all the others: one queued behind another would
  // never start.
  constexpr int kJobs = 24;
  // max_idle is 4, so after each round at most four of the 24 threads stay waiting.
  RequestThreads threads(4);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // arrive_and_wait releases only when all 24 jobs are running at once. The second round reuses
    // the waiting threads and starts new ones for the rest.
    std::latch started(kJobs);
    std::latch finished(kJobs);
    for (int i = 0; i < kJobs; i++) {
      threads.Run([&] {
        started.arrive_and_wait();
        finished.count_down();
      });
    }
    finished.wait();
  }
  // Those that finished wait for the next, at most four of them.
  while (threads.Threads() > 4) std::this_thread::yield();
  // The other twenty threads ended because the idle list was full.
  EXPECT_EQ(threads.Threads(), 4u);
  EXPECT_EQ(threads.Idle(), 4u);
}

TEST(RequestThreadsTest, AFinishedThreadServesTheNext) {
  RequestThreads threads;
  std::thread::id first, second;
  std::atomic<bool> ran = false;
  threads.Run([&] {
    first = std::this_thread::get_id();
    ran = true;
  });
  while (threads.Idle() == 0) std::this_thread::yield();
  EXPECT_TRUE(ran);
  std::latch done(1);
  threads.Run([&] {
    second = std::this_thread::get_id();
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(first, second);
  // The pool never grew past one thread.
  EXPECT_EQ(threads.Threads(), 1u);
}

TEST(RequestThreadsTest, AnIdleThreadEnds) {
  // A 1 ms idle time makes the waiting thread end almost at once.
  RequestThreads threads(16, std::chrono::milliseconds(1));
  std::shared_ptr<int> held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  threads.Run([held = std::move(held)] {});
  // What a job holds is let go when it ends, not when its thread does.
  while (!watch.expired()) std::this_thread::yield();
  while (threads.Threads() > 0) std::this_thread::yield();
  EXPECT_EQ(threads.Idle(), 0u);
  // A new job gets a new thread.
  std::latch done(1);
  threads.Run([&] { done.count_down(); });
  done.wait();
}

TEST_F(SchemeTest, ConcurrentRequestsOnRequestThreads) {
  constexpr std::size_t kRequests = 8;
  // Small responses and chunked ones.
  auto body = [](std::size_t i) {
    return std::string(i % 2 == 0 ? 10 : kSchemeChunk + 10, static_cast<char>('a' + i));
  };
  // max_idle equals the request count, so all eight threads can wait for round two.
  RequestThreads threads(kRequests);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // Every handler waits until all are running.
    std::latch running(kRequests);
    std::vector<std::shared_ptr<RecordingResponder>> recs;
    for (std::size_t i = 0; i < kRequests; i++) {
      auto rec = std::make_shared<RecordingResponder>();
      recs.push_back(rec);
      platform::SchemeRequest r = request("velk://localhost/" + std::to_string(i));
      r.Responder = rec;
      serveOnThread(
          threads, nullptr,
          [&running, data = body(i)](http::ResponseWriter& w, http::Request&) {
            running.arrive_and_wait();
            (void)w.WriteString(data);
          },
          std::move(r), test.loop);
    }
    test.runUntil([&] {
      for (const auto& rec : recs) {
        if (!rec->finished()) return false;
      }
      return true;
    });
    for (std::size_t i = 0; i < kRequests; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(recs[i]->status, 200);
      EXPECT_EQ(recs[i]->body(), body(i));
      EXPECT_EQ(recs[i]->calls.front(), "respond");
      EXPECT_EQ(recs[i]->calls.back(), "finish");
      EXPECT_EQ(recs[i]->finishes, 1);
    }
  }
}

TEST_F(SchemeTest, StoppedLoopDropsChunks) {
  // After Shutdown, Post fails. Each chunk's token is returned at once, so six chunks never block,
  // and nothing reaches the responder.
  test.loop.Shutdown();
  auto rec = std::make_shared<RecordingResponder>();
  platform::SchemeRequest r = request("velk://localhost/stream");
  r.Responder = rec;
  std::string data(kSchemeChunk * 6, 'z');
  // On this thread: nothing may wait for a main thread that is gone.
  serveScheme(nullptr, [&](http::ResponseWriter& w, http::Request&) { (void)w.WriteString(data); }, std::move(r),
              test.loop);
  EXPECT_TRUE(rec->calls.empty());
}

TEST_F(SchemeTest, Sniffing) {
  // An HTML prefix is sniffed as HTML, a 204 gets no Content-Type, and a type the handler set wins
  // over sniffing.
  auto html = serve([](http::ResponseWriter& w, http::Request&) { (void)w.WriteString("<!doctype html><p>hi"); },
                    request("velk://localhost/x"));
  EXPECT_EQ(html->get("Content-Type"), "text/html; charset=utf-8");
  auto empty = serve([](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); }, request("velk://localhost/x"));
  EXPECT_EQ(empty->status, 204);
  EXPECT_FALSE(empty->header.contains("Content-Type"));
  auto typed = serve(
      [](http::ResponseWriter& w, http::Request&) {
        http::HeaderSet(w.Header(), "Content-Type", "application/json");
        (void)w.WriteString("<html>");
      },
      request("velk://localhost/x"));
  EXPECT_EQ(typed->get("Content-Type"), "application/json");
}

TEST_F(SchemeTest, HandlerThrows) {
  // The header set before the throw is dropped by replaceWith, so the 500 goes out bare.
  auto before = serve(
      [](http::ResponseWriter& w, http::Request&) {
        http::HeaderSet(w.Header(), "X-Mine", "1");
        throw std::runtime_error("boom");
      },
      request("velk://localhost/x"));
  EXPECT_EQ(before->status, 500);
  EXPECT_EQ(before->get("X-Mine"), "");
  EXPECT_EQ(before->body(), "");
  EXPECT_EQ(before->finishes, 1);

  // Once a status was chosen, the 10 buffered bytes are still sent at finish even though the
  // handler threw.
  auto after = serve(
      [](http::ResponseWriter& w, http::Request&) {
        w.WriteHeader(202);
        (void)w.WriteString("0123456789");
        throw std::runtime_error("boom");
      },
      request("velk://localhost/x"));
  EXPECT_EQ(after->status, 202);
  EXPECT_EQ(after->body(), "0123456789");
  EXPECT_EQ(after->finishes, 1);
}

// The log line of a handler that threw ends with the stack of the thread
// that served the request.
TEST_F(SchemeTest, HandlerThrowsLogsTheStack) {
  struct Row {
    const char* name;
    std::function<void()> fail;
    std::string want;
  };
  // One row throws a std::exception and the other an int, which takes the catch-all path and its
  // "unknown exception" text.
  const Row rows[] = {
      {"an exception", [] { throw std::runtime_error("boom"); }, "velk: panic serving velk://localhost/x: boom\n"},
      {"anything else", [] { throw 7; }, "velk: panic serving velk://localhost/x: unknown exception\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ::testing::internal::CaptureStderr();
    auto got = serve([&](http::ResponseWriter&, http::Request&) { r.fail(); }, request("velk://localhost/x"));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got->status, 500);
    size_t at = log.find(r.want);
    ASSERT_NE(at, std::string::npos) << log;
    std::string trace = log.substr(at + r.want.size());
    // The stack follows the message line and starts at frame 0; frame 2 must also be present.
    EXPECT_TRUE(trace.starts_with("#0 0x")) << log;
    EXPECT_NE(trace.find("\n#2 0x"), std::string::npos) << log;
  }
}

TEST_F(SchemeTest, CancelledRequestFailsTheNextWrite) {
  base::WithCancelResult c = base::WithCancel(base::Background());
  platform::SchemeRequest r = request("velk://localhost/x");
  r.Context = c.ctx;
  base::Error second;
  auto rec = serve(
      [&](http::ResponseWriter& w, http::Request&) {
        // "a" is only buffered. The cancel below makes the next write fail through the context's
        // error, yet finish still sends "a".
        EXPECT_TRUE(w.WriteString("a"));
        c.cancel();
        base::Result<std::size_t> n = w.WriteString("b");
        if (!n) second = n.error();
      },
      std::move(r));
  EXPECT_TRUE(base::Is(second, base::ErrCanceled));
  EXPECT_EQ(rec->finishes, 1);
  EXPECT_EQ(rec->body(), "a");
}

TEST_F(SchemeTest, BodyWriterTakesTheBodyOffTheMainThread) {
  std::string data(kSchemeChunk + 5, 'b');
  // 262149 bytes: one WriteBody for the full chunk during the write, and one for the last 5 bytes
  // at finish, after a single Respond.
  auto rec = serve([&](http::ResponseWriter& w, http::Request&) { (void)w.WriteString(data); },
                   request("velk://localhost/x"), nullptr, true);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"respond", "body", "body", "finish"}));
  EXPECT_EQ(rec->body(), data);
}

TEST_F(SchemeTest, BadRequest) {
  // A method with a space cannot become a request, so the handler must not run.
  auto rec = serve([](http::ResponseWriter&, http::Request&) { FAIL() << "called"; },
                   request("velk://localhost/x", "BAD METHOD"));
  EXPECT_EQ(rec->status, 400);
}

TEST_F(SchemeTest, SinglePageFallback) {
  // The rows cover a route without an extension (index.html), the root (index.html through "."), a
  // missing file with an extension (404), a real file, and a climbing path (404).
  http::Handler h = velk::FileServer(http::MemFS({{"index.html", "<p>app</p>"}, {"app.js", "run()"}}));
  struct Row {
    const char* path;
    int status;
    const char* body;
  } rows[] = {
      {"/settings/profile", 200, "<p>app</p>"},
      {"/", 200, "<p>app</p>"},
      {"/missing.png", 404, "404 page not found\n"},
      {"/app.js", 200, "run()"},
      {"/../../secret.txt", 404, "404 page not found\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto rec = serve(h, request(std::string("velk://localhost") + row.path));
    EXPECT_EQ(rec->status, row.status);
    EXPECT_EQ(rec->body(), row.body);
  }
  // The fallback sets the HTML type itself.
  auto route = serve(h, request("velk://localhost/settings"));
  EXPECT_EQ(route->get("Content-Type"), "text/html; charset=utf-8");
  // Without an index.html a route is not found.
  auto bare = serve(velk::FileServer(http::MemFS({{"app.js", "x"}})), request("velk://localhost/route"));
  EXPECT_EQ(bare->status, 404);
}

// Counts the opens of each name.
class countingFS final : public http::FileSystem {
 public:
  explicit countingFS(std::shared_ptr<const http::FileSystem> fs) : fs_(std::move(fs)) {}
  base::Result<std::unique_ptr<http::File>> Open(std::string_view name) const override {
    // The lock guards opens, which Open changes even though it is const.
    std::lock_guard lock(mu);
    opens[std::string(name)]++;
    return fs_->Open(name);
  }
  mutable std::mutex mu;
  mutable std::map<std::string, int> opens;

 private:
  std::shared_ptr<const http::FileSystem> fs_;
};

TEST_F(SchemeTest, FileServerOpensAFileOnce) {
  auto fs = std::make_shared<countingFS>(http::MemFS({{"index.html", "<p>app</p>"}, {"app.js", "run()"}}));
  http::Handler h = velk::FileServer(fs);
  struct Row {
    const char* path;
    const char* body;
    std::map<std::string, int> opens;
  } rows[] = {
      {"/app.js", "run()", {{"app.js", 1}}},
      {"/", "<p>app</p>", {{".", 1}, {"index.html", 1}}},
      {"/missing.png", "404 page not found\n", {{"missing.png", 1}}},
      {"/route", "<p>app</p>", {{"route", 1}, {"index.html", 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    fs->opens.clear();
    auto rec = serve(h, request(std::string("velk://localhost") + row.path));
    EXPECT_EQ(rec->body(), row.body);
    EXPECT_EQ(fs->opens, row.opens);
  }
}

TEST_F(SchemeTest, FrontendFolderInDevelopment) {
  // The folder name includes the process ID, so runs in parallel do not share it.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velk-dist-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(base::WriteFile((dir / "index.html").string(), "<p>dist</p>"));
  // VELK_ENV is unset here, which these tests treat as development, so the folder is served.
  setenv("VELK_FRONTEND_DIST", dir.c_str(), 1);
  auto dev = serve(Protocol().handlerFor("velk"), request("velk://localhost/"));
  EXPECT_EQ(dev->status, 200);
  EXPECT_EQ(dev->body(), "<p>dist</p>");
  // A production run never reads the folder.
  setenv("VELK_ENV", "production", 1);
  auto prod = serve(Protocol().handlerFor("velk"), request("velk://localhost/"));
  EXPECT_EQ(prod->status, 404);
  EXPECT_EQ(prod->body(), kNoFrontendPage);
  std::filesystem::remove_all(dir);
}

TEST_F(SchemeTest, ResolveURL) {
  setenv("VELK_ENV", "production", 1);
  EXPECT_EQ(resolveURL("index.html").value(), "velk://localhost/index.html");
  EXPECT_EQ(resolveURL("https://x.example/a").value(), "https://x.example/a");
  unsetenv("VELK_ENV");
  // In development a relative path joins VELK_DEV_URL, and the origin check ignores case.
  setenv("VELK_DEV_URL", "http://localhost:5173/", 1);
  EXPECT_EQ(resolveURL("about/page").value(), "http://localhost:5173/about/page");
  EXPECT_TRUE(isDevOrigin("HTTP://LOCALHOST:5173"));
}

}  // namespace
}  // namespace velk
