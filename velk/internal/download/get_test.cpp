// Verified downloads against the loopback HTTPS server; retry waits go
// through a recording sleep, so no test waits.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "velk/internal/download/download.h"
#include "velk/internal/download/downloadtest/downloadtest.h"

namespace velk::download {
namespace {

using downloadtest::Reply;
using downloadtest::Server;
using std::chrono::seconds;

// Sorted entry names of dir; a missing dir gives an empty list through the error_code.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class GetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh temporary directory, and its own server serves the fixture body at
    // /lib.so.
    dir = ::testing::TempDir() + "velk-get-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    server->Route("/lib.so", Reply{.Body = body});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A request for `path` whose waits are recorded, not slept.
  Request request(const std::string& path, std::string sha = {}) {
    // Sleep records each wait truncated to whole seconds, calls on_wait with the count so far, and
    // returns the context's error so a cancel during a wait is seen.
    return Request{.URL = server->URL(path),
                   .SHA256 = sha.empty() ? digest : sha,
                   .Client = client,
                   .Sleep = [this](const base::Context& ctx, std::chrono::nanoseconds d) {
                     waits.push_back(std::chrono::duration_cast<seconds>(d));
                     if (on_wait) on_wait(waits.size());
                     return ctx.Err();
                   }};
  }
  size_t requests() const { return server->Log().size(); }

  // Each fixture instance starts its own server and a client that trusts its CA and connects to
  // its port.
  std::unique_ptr<Server> server = Server::Start();
  std::shared_ptr<Client> client = NewClient(server->Client());
  // 300013 bytes, more than one kPiece, so the copy needs several reads.
  std::string body = std::string(300000, 'v') + "libghostty-vt";
  std::string digest = base::Sha256Hex(body);
  std::string dir;
  std::vector<seconds> waits;
  std::function<void(size_t)> on_wait;
};

// Codes outside 5xx, 408 and 429 end after one request; the retried ones take four requests with
// waits of 1, 2 and 4 seconds, and the last StatusError comes back with the standard phrase.
TEST_F(GetTest, StatusesAreRetriedOnlyWhenTheyMayPass) {
  struct Row {
    int status;
    size_t requests;
    std::vector<seconds> waits;
  };
  const std::vector<Row> rows = {
      {404, 1, {}},
      {403, 1, {}},
      {500, 4, {seconds(1), seconds(2), seconds(4)}},
      {503, 4, {seconds(1), seconds(2), seconds(4)}},
      {408, 4, {seconds(1), seconds(2), seconds(4)}},
      {429, 4, {seconds(1), seconds(2), seconds(4)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    std::string path = fmt::format("/status{}", r.status);
    server->Route(path, Reply{.Status = r.status, .Body = "no"});
    waits.clear();
    size_t before = requests();
    base::Error err = Get(base::Background(), request(path), dir + "/out");
    ASSERT_TRUE(err);
    const StatusError* s = base::As<StatusError>(err);
    ASSERT_NE(s, nullptr) << err.Text();
    EXPECT_EQ(s->URL, server->URL(path));
    EXPECT_EQ(s->Code, r.status);
    EXPECT_EQ(err.Text(), fmt::format("GET {}: {} {}", server->URL(path), r.status, StatusText(r.status)));
    EXPECT_EQ(requests() - before, r.requests);
    EXPECT_EQ(waits, r.waits);
  }
}

TEST_F(GetTest, PassingFailuresAreRetriedUntilTheBodyArrives) {
  // First a 503, then 100000 bytes behind a full Content-Length followed by a reset, then the
  // whole body: two retries, waiting 1 and 2 seconds.
  server->Route("/flaky", std::vector<Reply>{
                              Reply{.Status = 503},
                              Reply{.Body = body.substr(0, 100000), .Length = int64_t(body.size()), .Reset = true},
                              Reply{.Body = body},
                          });
  int64_t announced = 0;
  std::string copied;
  Request req = request("/flaky");
  // Clearing copied each time Progress is asked leaves only the final attempt's bytes in it.
  req.Progress = [&](int64_t length) {
    announced = length;
    copied.clear();
    return [&](std::string_view b) { copied.append(b); };
  };
  base::Error err = Get(base::Background(), req, dir + "/out");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(waits, (std::vector<seconds>{seconds(1), seconds(2)}));
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(*base::ReadFile(dir + "/out"), body);
  EXPECT_EQ(announced, int64_t(body.size()));
  EXPECT_TRUE(copied == body);
}

TEST_F(GetTest, FailuresThatWillNotPassAreReturnedAtOnce) {
  // The reply stalls after 10 bytes, past the client's 300 ms timeout; a timeout is final, so one
  // request and no waits.
  server->Route("/stall", Reply{.Body = body, .StallAt = 10});
  std::shared_ptr<Client> hasty = NewClient(ClientOptions{
      .TrustPEM = server->TrustPEM(), .ConnectTo = server->ConnectTo(), .Timeout = std::chrono::milliseconds(300)});
  Request timed = request("/stall");
  timed.Client = hasty;
  base::Error err = Get(base::Background(), timed, dir + "/out");
  ASSERT_TRUE(err);
  ASSERT_NE(base::As<NetError>(err), nullptr) << err.Text();
  EXPECT_EQ(base::As<NetError>(err)->Kind, NetKind::Timeout) << err.Text();
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(waits.empty());
  // Lets the stalled server thread finish its reply.
  server->Release();

  const std::string wrong(64, '0');
  // A digest mismatch is not retried either: one new request and still no waits.
  err = Get(base::Background(), request("/lib.so", wrong), dir + "/out");
  EXPECT_EQ(err.Text(), fmt::format("{} has the SHA-256 {}, not {}", server->URL("/lib.so"), digest, wrong));
  EXPECT_EQ(requests(), 2u);
  EXPECT_TRUE(waits.empty());

  // Nothing answers on loopback port 1, and a refusal is retried: three waits, though no request
  // reaches the server.
  std::shared_ptr<Client> nowhere = NewClient(ClientOptions{.ConnectTo = "127.0.0.1:1"});
  Request refused = request("/lib.so");
  refused.Client = nowhere;
  refused.URL = "http://localhost/lib.so";
  err = Get(base::Background(), refused, dir + "/out");
  ASSERT_NE(base::As<NetError>(err), nullptr) << err.Text();
  EXPECT_EQ(base::As<NetError>(err)->Kind, NetKind::Refused);
  EXPECT_EQ(waits.size(), 3u) << "a refused connection may pass";
}

TEST_F(GetTest, BodyIsCutAtTheLimit) {
  // One byte over the limit, with every 4096th byte set so the cut position changes the digest.
  // The file keeps exactly kBodyLimit bytes and the error names the digest of that prefix.
  std::string huge(static_cast<size_t>(kBodyLimit) + 1, '\0');
  for (size_t i = 0; i < huge.size(); i += 4096) huge[i] = static_cast<char>(i >> 12);
  std::string first = base::Sha256Hex(std::string_view(huge).substr(0, static_cast<size_t>(kBodyLimit)));
  std::string whole = base::Sha256Hex(huge);
  server->Route("/huge", Reply{.Body = std::move(huge)});
  base::Error err = Get(base::Background(), request("/huge", whole), dir + "/out");
  EXPECT_EQ(err.Text(), fmt::format("{} has the SHA-256 {}, not {}", server->URL("/huge"), first, whole));
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kBodyLimit);
  EXPECT_TRUE(waits.empty());
}

TEST_F(GetTest, CancelDuringAWaitReturnsTheLastError) {
  server->Route("/busy", Reply{.Status = 503});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancels after the second recorded wait; Sleep then returns the cancel, so Get stops with the
  // second request's 503 instead of a cancellation error.
  on_wait = [&, end = cancel](size_t n) {
    if (n == 2) end();
  };
  base::Error err = Get(ctx, request("/busy"), dir + "/out");
  ASSERT_NE(base::As<StatusError>(err), nullptr) << err.Text();
  EXPECT_EQ(base::As<StatusError>(err)->Code, 503);
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(waits, (std::vector<seconds>{seconds(1), seconds(2)}));
}

TEST_F(GetTest, CachedKeepsARightFileAndReplacesAWrongOne) {
  // The digest in the path only gives a fresh nested directory that Cached must create.
  const std::string dest = dir + "/velk/natives/" + digest + "/libghostty-vt.so";
  base::Error err = Cached(base::Background(), request("/lib.so"), dest);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(*base::ReadFile(dest), body);
  struct stat st{};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The temporary file is gone after the rename; only the lock file and the result remain.
  EXPECT_EQ(names(base::filepath::Dir(dest)), (std::vector<std::string>{".lock", "libghostty-vt.so"}));
  EXPECT_EQ(requests(), 1u);

  // In place already: no request.
  ASSERT_FALSE(Cached(base::Background(), request("/lib.so"), dest));
  EXPECT_EQ(requests(), 1u);

  // Damaged: fetched again and replaced.
  ASSERT_FALSE(base::WriteFile(dest, "planted"));
  err = Cached(base::Background(), request("/lib.so"), dest);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(*base::ReadFile(dest), body);
  EXPECT_EQ(requests(), 2u);
}

// A 404 and a digest mismatch each leave only the lock file, so the temporary file is removed on
// both paths.
TEST_F(GetTest, FailedCachedLeavesNoFileBehind) {
  server->Route("/gone", Reply{.Status = 404});
  const std::string dest = dir + "/cache/libghostty-vt.so";
  EXPECT_TRUE(Cached(base::Background(), request("/gone"), dest));
  EXPECT_TRUE(Cached(base::Background(), request("/lib.so", std::string(64, 'f')), dest));
  EXPECT_EQ(names(dir + "/cache"), std::vector<std::string>{".lock"});

  // A folder that cannot be made.
  ASSERT_FALSE(base::WriteFile(dir + "/file", "x"));
  base::Error err = Cached(base::Background(), request("/lib.so"), dir + "/file/sub/lib.so");
  EXPECT_TRUE(err);
  EXPECT_EQ(requests(), 2u);
}

TEST(FileSHA256, DigestsFilesAndReportsOpenErrors) {
  std::string path = ::testing::TempDir() + "velk-sha-" + std::to_string(::getpid());
  ASSERT_FALSE(base::WriteFile(path, "abc"));
  // The expected values are the SHA-256 digests of the written contents.
  EXPECT_EQ(*FileSHA256(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_FALSE(base::WriteFile(path, ""));
  EXPECT_EQ(*FileSHA256(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ::unlink(path.c_str());
  base::Result<std::string> missing = FileSHA256(path);
  ASSERT_FALSE(missing);
  // A missing file gives an open error that matches ErrNotExist and names the path.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
  EXPECT_EQ(missing.error().Text(), "open " + path + ": no such file or directory");
}

TEST(Lock, WaitsForAHolderAfterCallingTheHookOnce) {
  std::string path = ::testing::TempDir() + "velk-lock-" + std::to_string(::getpid());
  base::Result<HeldLock> first = Lock(path);
  ASSERT_TRUE(first) << first.error().Text();
  std::atomic<int> waited = 0;
  std::atomic<bool> got = false;
  // The hook is the only thing that releases the first lock, so success shows it ran before the
  // blocking attempt, and the count shows it ran once.
  std::thread second([&] {
    base::Result<HeldLock> l = Lock(path, [&] {
      waited++;
      first->Unlock();  // the holder lets go only once the waiter says it waits
    });
    got = l.has_value();
  });
  second.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_TRUE(got.load());
  EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the lock file stays";
  ::unlink(path.c_str());

  // A lock file in a missing directory fails at open, with the path in the message.
  base::Result<HeldLock> nowhere = Lock("/nonexistent/dir/.lock");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().Text(), "open /nonexistent/dir/.lock: no such file or directory");
}

// Two processes fetch the same file into one cache: the one that takes the
// lock downloads (its body held back until the other waits), the other
// finds the finished file.
TEST_F(GetTest, TwoProcessesShareOneDownload) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  // The probe binary's location comes from the environment; without it the test is skipped.
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string probe = std::string(bin) + "/velk/internal/download/download-probe";
  // Stalling at 1000 bytes keeps the downloading process holding the lock until the loop below
  // sees the other one waiting.
  server->Route("/shared.so", Reply{.Body = body, .StallAt = 1000});
  const std::string pem = dir + "/ca.pem", waiting = dir + "/waiting", dest = dir + "/cache/libghostty-vt.so";
  ASSERT_FALSE(base::WriteFile(pem, server->TrustPEM()));
  // The waiting path is the marker the test checks: it must exist once a process has waited on the
  // lock.
  std::vector<std::string> argv = {probe, server->URL("/shared.so"), digest, dest, pem, server->ConnectTo(), waiting};
  base::RunOutput outs[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) runs[i] = std::thread([&, i] { outs[i] = base::Run(base::Background(), argv); });
  // Not a timing assertion: the loop only waits for the second process to
  // reach the lock, and gives up after a minute.
  for (int i = 0; i < 6000 && (::access(waiting.c_str(), F_OK) != 0 || requests() == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Lets the held-back body finish; both processes must then print ok.
  server->Release();
  for (std::thread& t : runs) t.join();
  for (const base::RunOutput& o : outs) EXPECT_EQ(o.stdout_data, "ok\n") << o.stderr_data;
  EXPECT_EQ(::access(waiting.c_str(), F_OK), 0) << "one process waited on the lock";
  // A single request: the second process found the finished file once it got the lock.
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(*base::ReadFile(dest), body);
}

}  // namespace
}  // namespace velk::download
