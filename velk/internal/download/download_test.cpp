/*
 * Tests the libcurl client against a local downloadtest::Server that serves scripted replies over
 * http and https, logs every request, and is reached through ConnectTo, so any host name lands on
 * it. The fixture builds a client from the server's own options. The tests cover streamed bodies
 * that pause and resume, status text, redirect checks and limits, the NetKind carried by each
 * transport failure, and cancelling a read that has stalled.
 */
#include "velk/internal/download/download.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "velk/internal/download/downloadtest/downloadtest.h"

namespace velk::download {
namespace {

using downloadtest::Reply;
using downloadtest::Server;

// The same seed gives the same bytes, so a failure reproduces; 3 MiB of random data exposes
// reordered or dropped chunks.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads the whole body in pieces of `piece` bytes.
base::Result<std::string> readAll(Body& body, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  // Read returns 0 only at the end, and any error leaves through BASE_TRY.
  for (;;) {
    size_t n = BASE_TRY(body.Read(std::span(buf.data(), buf.size())));
    if (n == 0) return out;
    out.append(buf.data(), n);
  }
}

class DownloadTest : public ::testing::Test {
 protected:
  std::unique_ptr<Server> server = Server::Start();
  std::unique_ptr<Client> client = NewClient(server->Client());
};

TEST_F(DownloadTest, FetchesOverBothSchemesWithHeadersAndStatus) {
  std::string big = randomBytes(3 << 20, 7);
  server->Route("/big", Reply{.Headers = {{"X-Kind", "big"}}, .Body = big});
  server->Route("/missing", Reply{.Status = 404, .Body = "no"});
  server->Route("/bare", Reply{.Status = 503, .Reason = "-"});
  server->Route("/odd", Reply{.Status = 200, .Reason = "Fine Thanks", .Body = "x"});
  struct Row {
    std::string label, url;
    int code;
    std::string status, body;
    bool tls;
  };
  // The rows cover an address and a mapped host name, both schemes, an IPv6 literal, and a reason
  // phrase that is standard, missing (filled in from StatusText) or the server's own.
  std::vector<Row> rows = {
      {"https by address", server->URL("/big"), 200, "200 OK", big, true},
      {"https by a mapped name", "https://github.com/big", 200, "200 OK", big, true},
      {"plain http", server->URL("/big", "http"), 200, "200 OK", big, false},
      {"http on ::1 mapped", "http://[::1]/big", 200, "200 OK", big, false},
      {"status phrase", server->URL("/missing"), 404, "404 Not Found", "no", true},
      {"no phrase sent", server->URL("/bare"), 503, "503 Service Unavailable", "", true},
      {"own phrase", server->URL("/odd"), 200, "200 Fine Thanks", "x", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Counting log entries checks that each Do sends exactly one request, with no hidden extra
    // hops.
    size_t before = server->Log().size();
    base::Result<Response> resp =
        client->Do(base::Background(), Request{.URL = r.url, .Headers = {{"User-Agent", "VeLk/0.5.5 T/1.0"}}});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->Code, r.code);
    EXPECT_EQ(resp->Status, r.status);
    // Every row expects the announced length to equal the body size.
    EXPECT_EQ(resp->ContentLength, static_cast<int64_t>(r.body.size()));
    if (r.code == 200 && r.body == big) {
      EXPECT_EQ(resp->Get("x-kind"), "big");
    }
    // Against the 256 KiB libcurl buffer, 1000-byte reads make onData overflow into pending_ and
    // pause between reads; the other rows read whole.
    size_t piece = &r == &rows[0] ? 1000 : size_t{1} << 20;  // small pieces pause and resume the transfer
    base::Result<std::string> body = readAll(*resp->Body, piece);
    ASSERT_TRUE(body) << body.error().Text();
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print megabytes of body.
    EXPECT_TRUE(*body == r.body) << "body of " << body->size() << " bytes";
    std::vector<downloadtest::Logged> log = server->Log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().UserAgent, "VeLk/0.5.5 T/1.0");
    // The logged TLS flag confirms which scheme actually reached the server.
    EXPECT_EQ(log.back().TLS, r.tls);
  }
}

TEST_F(DownloadTest, RedirectsAreCheckedAtEveryHopAndLimited) {
  // Builds a chain where /r0 through /r11 each redirect to the next, and /r12 answers.
  for (int i = 0; i < 12; ++i) {
    server->Route(fmt::format("/r{}", i), Reply{.Status = 302, .Location = fmt::format("/r{}", i + 1)});
  }
  server->Route("/r12", Reply{.Body = "end"});
  server->Route("/to-plain", Reply{.Status = 301, .Location = "http://example.test/secret"});
  server->Route("/secret", Reply{.Body = "should not be fetched"});

  // From /r2 the chain takes exactly 10 redirects, the default limit, so it still succeeds.
  base::Result<Response> ok = client->Do(base::Background(), Request{.URL = server->URL("/r2")});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->URL, server->URL("/r12"));
  EXPECT_EQ(*readAll(*ok->Body, 100), "end");

  // From /r0 the chain needs 12 redirects, so it stops at /r10 with that address in the message.
  base::Result<Response> far = client->Do(base::Background(), Request{.URL = server->URL("/r0")});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Text(), fmt::format("Get \"{}\": stopped after 10 redirects", server->URL("/r10")));

  base::Error refused = base::Error::New("not over plain http");
  std::vector<std::string> asked;
  // The rule refuses plain http; the error keeps its identity for base::Is and is prefixed with
  // the resolved address.
  base::Result<Response> hop = client->Do(base::Background(), Request{.URL = server->URL("/to-plain"),
                                                                      .CheckRedirect = [&](const std::string& next) {
                                                                        asked.push_back(next);
                                                                        return next.starts_with("http:")
                                                                                   ? refused
                                                                                   : base::Error();
                                                                      }});
  ASSERT_FALSE(hop);
  EXPECT_TRUE(base::Is(hop.error(), refused));
  EXPECT_EQ(hop.error().Text(), "Get \"http://example.test/secret\": not over plain http");
  EXPECT_EQ(asked, std::vector<std::string>{"http://example.test/secret"});
  // Because every host reaches the server, an entry for /secret would mean the refused hop had
  // been sent.
  for (const downloadtest::Logged& l : server->Log()) EXPECT_NE(l.Target, "/secret");
}

TEST_F(DownloadTest, TransportFailuresCarryTheirKind) {
  // /short announces 10 bytes and sends 3, so Do succeeds and the body read fails as Partial.
  server->Route("/short", Reply{.Body = "abc", .Length = 10});
  // A connection cut mid-body may be seen as either a reset or a short body, so both kinds are
  // accepted.
  server->Route("/reset", Reply{.Body = std::string(100000, 'x'), .Length = 200000, .Reset = true});
  server->Route("/slow", Reply{.Body = "abcdef", .StallAt = 2});

  base::Result<Response> r = client->Do(base::Background(), Request{.URL = server->URL("/short")});
  ASSERT_TRUE(r) << r.error().Text();
  base::Result<std::string> body = readAll(*r->Body, 64);
  ASSERT_FALSE(body);
  ASSERT_NE(base::As<NetError>(body.error()), nullptr);
  EXPECT_EQ(base::As<NetError>(body.error())->Kind, NetKind::Partial) << body.error().Text();

  r = client->Do(base::Background(), Request{.URL = server->URL("/reset", "http")});
  ASSERT_TRUE(r) << r.error().Text();
  body = readAll(*r->Body, 4096);
  ASSERT_FALSE(body);
  ASSERT_NE(base::As<NetError>(body.error()), nullptr);
  NetKind k = base::As<NetError>(body.error())->Kind;
  EXPECT_TRUE(k == NetKind::Reset || k == NetKind::Partial) << body.error().Text();

  // Without TrustPEM the system store is used, which does not trust the test server, so the
  // handshake fails as TLS.
  std::unique_ptr<Client> untrusting = NewClient(ClientOptions{.ConnectTo = server->ConnectTo()});
  base::Result<Response> tls = untrusting->Do(base::Background(), Request{.URL = "https://github.com/short"});
  ASSERT_FALSE(tls);
  ASSERT_NE(base::As<NetError>(tls.error()), nullptr);
  EXPECT_EQ(base::As<NetError>(tls.error())->Kind, NetKind::TLS) << tls.error().Text();
  EXPECT_TRUE(tls.error().Text().starts_with("Get \"https://github.com/short\": ")) << tls.error().Text();

  // The stall outlasts any limit; slow builds may pass it before the header.
  std::unique_ptr<Client> hasty = NewClient(ClientOptions{
      .TrustPEM = server->TrustPEM(), .ConnectTo = server->ConnectTo(), .Timeout = std::chrono::milliseconds(300)});
  // With a 300 ms limit and the body stalling at byte 2, the time-out may hit in Do or in a read;
  // both paths are collected into late.
  r = hasty->Do(base::Background(), Request{.URL = server->URL("/slow")});
  base::Error late = r ? base::Error() : r.error();
  if (r) {
    base::Result<std::string> rest = readAll(*r->Body, 64);
    if (!rest) late = rest.error();
  }
  ASSERT_TRUE(late);
  ASSERT_NE(base::As<NetError>(late), nullptr);
  EXPECT_EQ(base::As<NetError>(late)->Kind, NetKind::Timeout) << late.Text();

  // Nothing listens on loopback port 1, so the connection is refused.
  std::unique_ptr<Client> nowhere = NewClient(ClientOptions{.ConnectTo = "127.0.0.1:1"});
  base::Result<Response> refused = nowhere->Do(base::Background(), Request{.URL = "http://localhost/"});
  ASSERT_FALSE(refused);
  ASSERT_NE(base::As<NetError>(refused.error()), nullptr);
  EXPECT_EQ(base::As<NetError>(refused.error())->Kind, NetKind::Refused) << refused.error().Text();
}

TEST_F(DownloadTest, CancelEndsAStalledBody) {
  // The reply stalls after its first 1000 bytes, so the read that follows blocks in poll.
  server->Route("/stall", Reply{.Body = std::string(1 << 20, 'y'), .StallAt = 1000});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<Response> r = client->Do(ctx, Request{.URL = server->URL("/stall")});
  ASSERT_TRUE(r) << r.error().Text();
  std::string buf(4096, '\0');
  size_t got = 0;
  // Reads exactly up to the stall point, so the next Read has nothing to return.
  while (got < 1000) {
    base::Result<size_t> n = r->Body->Read(std::span(buf.data(), buf.size()));
    ASSERT_TRUE(n) << n.error().Text();
    ASSERT_GT(*n, 0u);
    got += *n;
  }
  // Whether the cancel lands before Read starts or during its poll, Read ends with the context's
  // error.
  std::thread canceller([end = cancel] { end(); });
  base::Result<size_t> n = r->Body->Read(std::span(buf.data(), buf.size()));
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), base::ErrCanceled)) << n.error().Text();

  // A context that already ended sends nothing.
  size_t before = server->Log().size();
  // Do checks the context before making a Transfer, so the log shows no new request.
  base::Result<Response> late = client->Do(ctx, Request{.URL = server->URL("/stall")});
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
  EXPECT_EQ(server->Log().size(), before);
  server->Release();
}

}  // namespace
}  // namespace velk::download
