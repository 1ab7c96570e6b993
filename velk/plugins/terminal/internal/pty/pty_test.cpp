#include "velk/plugins/terminal/internal/pty/pty.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"

namespace velk::pty {
namespace {

using namespace std::chrono_literals;

// Everything the child writes until end of file.
std::string readAll(PTY& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    IO r = p.Read(buf);
    out.append(buf, r.N);
    if (r.Err) {
      EXPECT_TRUE(base::Is(r.Err, base::ErrEOF)) << r.Err.Text();
      return out;
    }
  }
}

std::unique_ptr<PTY> start(Options o) {
  auto p = PTY::Start(std::move(o));
  EXPECT_TRUE(p) << p.error().Text();
  return p ? std::move(*p) : nullptr;
}

// The probe's line that starts with `key`, without the key.
std::string fact(const std::string& out, const std::string& key) {
  size_t at = out.find(key + " ");
  if (at == std::string::npos) return "";
  size_t end = out.find_first_of("\r\n", at);
  return out.substr(at + key.size() + 1, end - at - key.size() - 1);
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    probe_ = std::string(bin) + "/velk/plugins/terminal/internal/pty/ptyprobe";
  }
  std::string probe_;
};

TEST(PTY, ExitCodes) {
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"exit 3", 3},
      {"kill -KILL $$", 137},
      {"kill -HUP $$", 129},
      {"true", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", c.script}});
    ASSERT_TRUE(p);
    readAll(*p);
    Exit e = p->Wait();
    EXPECT_EQ(e.Code, c.code);
    EXPECT_FALSE(e.Err);
  }
}

TEST_F(Probe, SizesArgumentsAndDescriptors) {
  struct Case {
    const char* name;
    Options o;
    std::string size;
  };
  const Case cases[] = {
      {"given", {.Cols = 120, .Rows = 40, .Width = 960, .Height = 640}, "40 120 960 640"},
      {"either zero gives 80 x 24", {.Cols = 0, .Rows = 30}, "24 80 0 0"},
      {"clamped", {.Cols = 70000, .Rows = 10, .Width = -5, .Height = 3}, "10 65535 0 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = c.o;
    o.Path = probe_;
    auto p = start(o);
    ASSERT_TRUE(p);
    std::string out = readAll(*p);
    EXPECT_EQ(fact(out, "size"), c.size) << out;
    EXPECT_EQ(fact(out, "arg0"), probe_) << "argument 0 defaults to the path";
    EXPECT_EQ(fact(out, "fds"), "0 1 2") << "no descriptor of the parent leaks into the child";
    EXPECT_EQ(fact(out, "tty"), "yes") << "the terminal is the child's controlling terminal";
    EXPECT_EQ(p->Wait().Code, 0);
  }
}

TEST_F(Probe, ArgumentZeroIsUsedAsGiven) {
  auto p = start({.Path = probe_, .Args = {"-probe", "x"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(fact(readAll(*p), "arg0"), "-probe");
}

TEST(PTY, ResizeReachesTheChild) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "read x; stty size"}});
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->Resize(100, 33, 0, 0));
  ASSERT_FALSE(p->Write("go\r").Err);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("33 100"), std::string::npos) << out;
}

TEST(PTY, EnvironmentAndFolder) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "echo $VELK_PTY; pwd"}, .Dir = "/tmp", .Env = {{"VELK_PTY=1"}}});
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("1\r\n/tmp"), std::string::npos) << out;
}

TEST(PTY, WriteAfterCloseAndReadAfterClose) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "sleep 30"}});
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->Close());
  EXPECT_TRUE(base::Is(p->Write("x").Err, ErrClosed));
  EXPECT_EQ(p->Write("x").Err.Text(), "pty: closed");
  char buf[16];
  EXPECT_TRUE(base::Is(p->Read(buf).Err, base::ErrEOF));
  EXPECT_TRUE(p->Close()) << "a second close reports an error";
  EXPECT_TRUE(p->Resize(10, 10, 0, 0));
  // The hang-up usually ends the child first; the kill makes sure.
  [[maybe_unused]] base::Error gone = p->Kill();
  p->Wait();
}

TEST(PTY, CloseWakesABlockedRead) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "exec sleep 30"}});
  ASSERT_TRUE(p);
  IO got;
  std::thread reader([&] {
    char buf[64];
    got = p->Read(buf);
  });
  std::this_thread::sleep_for(50ms);  // let the reader block; the test holds without it too
  ASSERT_FALSE(p->Close());
  reader.join();
  EXPECT_TRUE(base::Is(got.Err, base::ErrEOF)) << got.Err.Text();
  EXPECT_EQ(p->Wait().Code, 129) << "closing the master hangs the child up";
}

TEST(PTY, KillAfterTheChildWasReapedSignalsNothing) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "exit 0"}});
  ASSERT_TRUE(p);
  p->Wait();
  EXPECT_EQ(p->Kill().Text(), "no such process");
}

TEST(PTY, ExitedBecomesReadable) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "exit 5"}});
  ASSERT_TRUE(p);
  pollfd fd{p->Exited(), POLLIN, 0};
  ASSERT_EQ(::poll(&fd, 1, 10000), 1);
  EXPECT_EQ(p->Wait().Code, 5);
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST(PTY, FailedStartsLeaveNothingOpen) {
  struct Case {
    Options o;
    std::string err;
  };
  const Case cases[] = {
      {{.Path = "/nonexistent/tool"}, "fork/exec /nonexistent/tool: no such file or directory"},
      {{.Path = "/bin/sh", .Dir = "/nonexistent/dir"}, "chdir /nonexistent/dir: no such file or directory"},
  };
  int before = openDescriptors();
  for (const Case& c : cases) {
    auto p = PTY::Start(c.o);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.err);
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace velk::pty
