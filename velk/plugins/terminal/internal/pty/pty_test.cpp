#include "velk/plugins/terminal/internal/pty/pty.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "velk/plugins/terminal/internal/pty/pty_wait.h"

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

// Calls of darwinPoll.
std::atomic<int> darwinPolls{0};

// Darwin's poll, as far as the master goes: a character device in the set
// answers POLLNVAL at once.
int darwinPoll(pollfd* fds, nfds_t n, int timeout) {
  darwinPolls++;
  int invalid = 0;
  for (nfds_t i = 0; i < n; i++) {
    struct stat st {};
    fds[i].revents = 0;
    if (::fstat(fds[i].fd, &st) == 0 && S_ISCHR(st.st_mode)) {
      fds[i].revents = POLLNVAL;
      invalid++;
    }
  }
  return invalid > 0 ? invalid : ::poll(fds, n, timeout);
}

// Every test runs with each way of waiting: poll, select, and as on macOS
// (its waiting, through a poll that answers as Darwin's does).
struct Mode {
  const char* name;
  detail::Waiter waiter;
};
// Printed by its name, so that test listings stay the same from run to run.
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class PTYs : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { saved_ = detail::SetWaiter(GetParam().waiter); }
  void TearDown() override { detail::SetWaiter(saved_); }

 private:
  detail::Waiter saved_;
};

class Probe : public PTYs {
 protected:
  void SetUp() override {
    PTYs::SetUp();
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    probe_ = std::string(bin) + "/velk/plugins/terminal/internal/pty/ptyprobe";
  }
  std::string probe_;
};

double seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processor time the calling thread spent in fn, and the time that
// passed meanwhile.
struct Spent {
  double cpu = 0, wall = 0;
};
template <class F>
Spent spend(F fn) {
  const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID), wall = seconds(CLOCK_MONOTONIC);
  fn();
  return {seconds(CLOCK_THREAD_CPUTIME_ID) - cpu, seconds(CLOCK_MONOTONIC) - wall};
}

TEST_P(PTYs, ExitCodes) {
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

TEST_P(Probe, SizesArgumentsAndDescriptors) {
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

TEST_P(Probe, ArgumentZeroIsUsedAsGiven) {
  auto p = start({.Path = probe_, .Args = {"-probe", "x"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(fact(readAll(*p), "arg0"), "-probe");
}

TEST_P(PTYs, ResizeReachesTheChild) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "read x; stty size"}});
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->Resize(100, 33, 0, 0));
  ASSERT_FALSE(p->Write("go\r").Err);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("33 100"), std::string::npos) << out;
}

TEST_P(PTYs, EnvironmentAndFolder) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "echo $VELK_PTY; pwd"}, .Dir = "/tmp", .Env = {{"VELK_PTY=1"}}});
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("1\r\n/tmp"), std::string::npos) << out;
}

TEST_P(PTYs, WriteAfterCloseAndReadAfterClose) {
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

TEST_P(PTYs, CloseWakesABlockedRead) {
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

// The session closes the master a moment after its child's exit; a reader
// slower than that (a loaded machine) still reads everything the child wrote,
// then the end. The child says through a file when its output is written.
TEST_P(PTYs, WhatTheChildWroteOutlivesTheClose) {
  const std::string marker = ::testing::TempDir() + "pty-written-" + std::to_string(::getpid());
  std::remove(marker.c_str());
  auto p = start({.Path = "/bin/sh",
                  .Args = {"sh", "-c", "printf 'tavro: detached from terminal t'; : > \"$1\"; exec sleep 30", "sh", marker}});
  ASSERT_TRUE(p);
  for (int i = 0; i < 2000 && ::access(marker.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(::access(marker.c_str(), F_OK), 0) << "the child never wrote";
  std::this_thread::sleep_for(20ms);  // the kernel moves the bytes to the master's side on a worker
  ASSERT_FALSE(p->Close());
  EXPECT_EQ(readAll(*p), "tavro: detached from terminal t");
  char buf[16];
  EXPECT_TRUE(base::Is(p->Read(buf).Err, base::ErrEOF)) << "the end stays the end";
  EXPECT_EQ(p->Wait().Code, 129) << "closing the master hangs the child up";
  std::remove(marker.c_str());
}

TEST_P(PTYs, KillAfterTheChildWasReapedSignalsNothing) {
  auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "exit 0"}});
  ASSERT_TRUE(p);
  p->Wait();
  EXPECT_EQ(p->Kill().Text(), "no such process");
}

TEST_P(PTYs, ExitedBecomesReadable) {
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

TEST_P(PTYs, FailedStartsLeaveNothingOpen) {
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

// A read with nothing to read, and a write the child does not take, block
// until Close wakes them, taking next to no processor time meanwhile.
TEST_P(PTYs, IdleCallsBlockWithoutSpinning) {
  struct Case {
    const char* name;
    bool write;
  };
  for (const Case& c : {Case{"read", false}, Case{"write", true}}) {
    SCOPED_TRACE(c.name);
    auto p = start({.Path = "/bin/sh", .Args = {"sh", "-c", "exec sleep 30"}});
    ASSERT_TRUE(p);
    IO got;
    Spent spent;
    const int polls = darwinPolls;
    std::thread caller([&] {
      // Lines the sleeping child never reads fill the terminal's buffers.
      std::string lines;
      for (int i = 0; i < (1 << 16); i++) lines += "idle\n";
      char buf[64];
      spent = spend([&] { got = c.write ? p->Write(lines) : p->Read(buf); });
    });
    std::this_thread::sleep_for(300ms);  // idle time to measure; no bound is put on it
    ASSERT_FALSE(p->Close());
    caller.join();
    EXPECT_TRUE(base::Is(got.Err, c.write ? ErrClosed : base::ErrEOF)) << got.Err.Text();
    EXPECT_LE(spent.cpu, 0.05 * spent.wall) << spent.cpu << " s of processor time in " << spent.wall << " s";
    if (GetParam().waiter.Poll == darwinPoll) {
      // Waiting as on macOS asks poll once; it refuses the master, and
      // select waits from then on.
      EXPECT_EQ(darwinPolls - polls, 1);
    }
    [[maybe_unused]] base::Error gone = p->Kill();
    p->Wait();
  }
}

// Children started at the same time from several threads each get their
// own terminal and nothing of another's.
TEST_P(Probe, ConcurrentStartsLeakNoDescriptor) {
  std::vector<std::string> fds(8);
  std::vector<std::thread> starters;
  for (size_t i = 0; i < fds.size(); i++) {
    starters.emplace_back([&, i] {
      auto p = PTY::Start({.Path = probe_});
      if (p) fds[i] = fact(readAll(**p), "fds");
      if (p) (*p)->Wait();
    });
  }
  for (auto& t : starters) t.join();
  for (const std::string& f : fds) EXPECT_EQ(f, "0 1 2");
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.name; }

const Mode kModes[] = {
    {"Poll", {.With = detail::Waiting::Poll}},
    {"Select", {.With = detail::Waiting::Select}},
    {"AsOnMac", {.With = detail::kMacWaiting, .Poll = darwinPoll}},
};
INSTANTIATE_TEST_SUITE_P(Waiting, PTYs, ::testing::ValuesIn(kModes), modeName);
INSTANTIATE_TEST_SUITE_P(Waiting, Probe, ::testing::ValuesIn(kModes), modeName);

}  // namespace
}  // namespace velk::pty
