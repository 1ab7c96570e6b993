/*
 * Exercises calls from a page into a service bound in the program, over window pages served by a
 * small HTTP helper. bindE2E registers the "E2E" service once per process, and ServicesE2E::SetUp
 * calls it before every test. load opens a window, runs the given start step and waits for the
 * first finished load. The tests then check that calls return values and argument errors, that a
 * page from an untrusted origin is refused, and that a channel streams 10 MiB in order.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/json_read.h"
#include "velk/e2e/e2e_test.h"
#include "velk/page.h"
#include "velk/services.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

constexpr std::int64_t kChunk = 64 * 1024;

// Chunk i: its number, then letters up to 64 KiB.
std::string chunk(std::int64_t i) {
  std::string s = std::to_string(i);
  s.resize(static_cast<size_t>(kChunk), static_cast<char>('a' + i % 26));
  return s;
}

// What the page computes over the chunks it takes, in order.
std::uint32_t checksum(std::int64_t n) {
  std::uint32_t h = 0;
  // Mirrors the page's loop: parseInt(s) gives i and s.length gives kChunk, and unsigned
  // wrap-around matches Math.imul with >>> 0. For n = 2, h goes 0, then 65536, then 65536 * 31 + 1
  // + 65536 = 2097153.
  for (std::int64_t i = 0; i < n; ++i) h = h * 31u + static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(kChunk);
  return h;
}

void bindE2E() {
  // A function-local static is initialised only once, so the service is bound on the first SetUp
  // and left alone by later tests.
  static const bool bound = [] {
    Service s("E2E");
    s.Method("Echo", [](std::string text, Rest<std::int64_t> n) { return text + ":" + std::to_string(n.Values.size()); })
        .Method("Stream", [](Channel<std::string> ch, std::int64_t chunks) -> base::Error {
          // Streaming stops at the first failed Send, and that error becomes the call's result.
          for (std::int64_t i = 0; i < chunks; ++i) BASE_RETURN_IF_ERROR(ch.Send(chunk(i)));
          return {};
        });
    EXPECT_FALSE(Bind("", std::move(s)));
    return true;
  }();
  (void)bound;
}

// Serves one page over HTTP on 127.0.0.2: loopback, but not an origin the
// window trusts for development.
class PageServer {
 public:
  explicit PageServer(std::string html) : html_(std::move(html)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    // On failure port_ stays 0 and no thread starts; the test checks Port() and skips rather than
    // hanging.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " + std::to_string(html_.size()) + "\r\n\r\n" + html_;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string html_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ServicesE2E : public ::testing::Test {
 protected:
  void SetUp() override { bindE2E(); }
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
  Page load(const std::function<void(Page&)>& start) {
    win = NewWindow({.Title = "services", .Width = 400, .Height = 300, .X = 120, .Y = 120});
    Page page = *win->Page();
    int finished = 0;
    page.OnDidFinishLoad([&finished] { ++finished; });
    start(page);
    EXPECT_TRUE(Until([&] { return finished > 0; }));
    return page;
  }
  std::shared_ptr<Window> win;
};

TEST_F(ServicesE2E, CallsAnswer) {
  Page page = load([](Page& p) { p.LoadHTML("<p>calls</p>"); });
  // Echo joins the text and the number of trailing integers, so 'hi', 1, 2 gives "hi:2".
  EXPECT_EQ(eval(page, "velk.call('E2E.Echo', 'hi', 1, 2)"), R"("hi:2")");
  // A number where the text belongs fails argument 1. Only the first 19 characters of the message
  // are compared, so the rest of its wording can change.
  EXPECT_EQ(eval(page, "velk.call('E2E.Echo', 5).catch(e => [e.name, e.message.slice(0, 19)])"),
            R"(["CallError","invalid argument 1:"])");
}

TEST_F(ServicesE2E, UntrustedOriginIsRefused) {
  PageServer server("<!doctype html><p>outside</p>");
  ASSERT_NE(server.Port(), 0) << "no loopback address 127.0.0.2 here";
  Page page = load([&](Page& p) { (void)p.LoadURL(fmt::format("http://127.0.0.2:{}/", server.Port())); });
  EXPECT_EQ(eval(page, "velk.call('E2E.Echo', 'hi').then(() => 'ran', e => [e.name, e.message])"),
            R"(["CallError","velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins"])");
}

TEST_F(ServicesE2E, ChannelStreamsTenMebibytes) {
  Page page = load([](Page& p) { p.LoadHTML("<p>stream</p>"); });
  // 160 chunks of 64 KiB make 10 MiB.
  constexpr std::int64_t kChunks = 160;  // 10 MiB
  std::string got = eval(page, fmt::format(R"((async () => {{
      const ch = velk.channel();
      const done = velk.call('E2E.Stream', ch, {});
      let h = 0, n = 0;
      for await (const s of ch) {{ h = (Math.imul(h, 31) + parseInt(s, 10) + s.length) >>> 0; n++; }}
      await done;
      return [n, h];
    }})())", kChunks));
  EXPECT_EQ(got, fmt::format("[{},{}]", kChunks, checksum(kChunks)));
}

}  // namespace
}  // namespace velk::e2e
