// Sessions over the stand-in library, with real children on pseudo-terminals
// and connections of the test's own. Timers read a clock the tests fire by
// hand; waits for children are bounded only as a guard against a hang.
#include "velk/plugins/terminal/terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/testing_test.h"

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

// A connection fed by the test; Resize blocks until the gate opens.
class testConn final : public ResizableConn {
 public:
  // Blocks until a chunk is queued or end() has been called. Queued chunks are served before EOF,
  // so data fed just before end() still reaches the reader. A chunk longer than buf is split and
  // its unread tail goes back to the front, which keeps the order. For example, a 10-byte chunk
  // read into a 4-byte buffer returns 4 and leaves 6 queued.
  pty::IO Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !chunks_.empty() || ended_; });
    if (chunks_.empty()) return {0, base::ErrEOF};
    std::string c = std::move(chunks_.front());
    chunks_.pop_front();
    size_t n = std::min(c.size(), buf.size());
    std::copy_n(c.data(), n, buf.data());
    if (n < c.size()) chunks_.push_front(c.substr(n));
    return {n, {}};
  }
  // Takes the whole input under the lock and reports its full length, so the session never sees a
  // short write; tests read the running total through written().
  pty::IO Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    written_ += data;
    return {data.size(), {}};
  }
  base::Error Close() override {
    end();
    return {};
  }
  // The size is recorded before the wait, so waitResizes sees a call that is still held at a
  // closed gate. in_flight_ counts the calls inside at once, and max_in_flight_ keeps the peak so
  // a test can prove that calls never overlap.
  base::Error Resize(int cols, int rows) override {
    std::unique_lock lock(mu_);
    sizes_.emplace_back(cols, rows);
    in_flight_++;
    max_in_flight_ = std::max(max_in_flight_, in_flight_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return gate_open_; });
    in_flight_--;
    return {};
  }

  void feed(std::string s) {
    std::lock_guard lock(mu_);
    chunks_.push_back(std::move(s));
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard lock(mu_);
    gate_open_ = true;
    cv_.notify_all();
  }
  // No notify is needed here, because closing the gate makes no waiting predicate true.
  void closeGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void waitResizes(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sizes_.size() >= n; });
  }
  std::string written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  std::vector<std::pair<int, int>> sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool ended_ = false;
  std::string written_;
  std::vector<std::pair<int, int>> sizes_;
  // Starts open, so Resize returns at once unless a test closes the gate first.
  bool gate_open_ = true;
  int in_flight_ = 0, max_in_flight_ = 0;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    // Skips unless both the build folder and the library path are known; probe names the ptyprobe
    // program under that folder.
    if (!bin || vt::vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    probe = std::string(bin) + "/velk/plugins/terminal/internal/pty/ptyprobe";
    ::setenv("VELK_GHOSTTY_VT", vt::vttest::StandinPath().c_str(), 1);
    // With this clock, session timers run out only when a test calls Fire.
    setClock(clock);
  }
  // Every session ends before the fixture its callbacks count in goes away.
  void TearDown() override {
    for (const std::shared_ptr<Terminal>& t : made) {
      (void)t->Close();
      EXPECT_TRUE(ends(t));
    }
    // Reset only after every made session has ended, so no session timer is still waiting on this
    // clock.
    setClock(nullptr);
  }

  // A session whose exits are counted.
  std::shared_ptr<Terminal> make(Options o) {
    // The flag lives on the heap behind a shared_ptr. The pointer that ends() takes stays valid
    // when exitedOf reallocates, and the callback's copy keeps the flag alive.
    auto exited = std::make_shared<std::atomic<bool>>(false);
    o.OnExit = [this, exited](int code) {
      exits++;
      exit_code = code;
      *exited = true;
    };
    base::Result<std::shared_ptr<Terminal>> t = New(std::move(o));
    EXPECT_TRUE(t) << t.error().Text();
    // made and exitedOf are pushed together, so index i matches in both. A failed New pushes
    // neither and returns nullptr, which the tests catch with ASSERT_TRUE.
    if (t) made.push_back(*t), exitedOf.push_back(std::move(exited));
    return t ? *t : nullptr;
  }
  static bool textHas(const std::shared_ptr<Terminal>& t, std::string_view s) {
    return eventually([&] { return t->Text().find(s) != std::string::npos; });
  }
  // Done is raised just before the exit callback runs on the session's
  // thread: a session has ended for a test once both have happened.
  bool ends(const std::shared_ptr<Terminal>& t) {
    // Stays null for a session not created through make; then only Done is awaited.
    const std::atomic<bool>* exited = nullptr;
    for (size_t i = 0; i < made.size(); ++i) {
      if (made[i] == t) exited = exitedOf[i].get();
    }
    return eventually([&] { return t->Done().Raised() && (!exited || exited->load()); });
  }

  std::shared_ptr<fakeClock> clock = std::make_shared<fakeClock>();
  std::string probe;
  // exit_code starts at 99, a code no test expects, so a callback that never ran shows up as a
  // mismatch.
  std::atomic<int> exits = 0, exit_code = 99;
  std::vector<std::shared_ptr<Terminal>> made;
  std::vector<std::shared_ptr<std::atomic<bool>>> exitedOf;  // beside made
};

// stty size prints rows and then columns. The child blocks on read, so the second Resize lands
// before the second stty, and the "\r" ends that read. After the end, Close reports no error, and
// Text and Snapshot come back empty.
TEST_F(Session, ChildStartsAtTheFirstSizeAndFollowsResizes) {
  auto t = make({.Command = {"/bin/sh", "-c", "stty size; read x; stty size"}});
  ASSERT_TRUE(t);
  t->Resize(120, 40);
  ASSERT_TRUE(textHas(t, "40 120")) << t->Text();
  t->Resize(100, 30);
  t->Send("\r");
  ASSERT_TRUE(textHas(t, "30 100")) << t->Text();
  ASSERT_TRUE(ends(t));
  EXPECT_TRUE(textHas(t, "[Process exited]"));
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(exit_code.load(), 0);
  EXPECT_FALSE(t->Close());
  EXPECT_EQ(t->Text(), "");
  EXPECT_EQ(t->Snapshot(), std::nullopt);
}

// With no Resize, the start waits on a 500 ms timer. Firing it starts the child at 24 rows and 80
// columns.
TEST_F(Session, WithoutASizeTheChildStartsAfterTheTimerAt80x24) {
  auto t = make({.Command = {probe}});
  ASSERT_TRUE(t);
  clock->Fire(500ms);
  ASSERT_TRUE(textHas(t, "size 24 80 640 384")) << t->Text();
  ASSERT_TRUE(ends(t));
  (void)t->Close();
}

// Without a size or a fired timer, Close comes before the start. Done is then raised at once, and
// the exit callback runs exactly once with -1, even after a second Close.
TEST_F(Session, CloseBeforeTheStartRunsNoChild) {
  auto t = make({.Command = {"/bin/sh", "-c", "echo started"}});
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->Close());
  EXPECT_TRUE(t->Done().Raised());
  EXPECT_EQ(t->ExitCode(), -1);
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(exit_code.load(), -1);
  EXPECT_FALSE(t->Close()) << "a second Close does nothing";
  EXPECT_EQ(exits.load(), 1);
}

// The child ignores SIGHUP, so the hang-up sent on Close does not end it. Firing the 2 s wait lets
// the session kill it, and 137 is 128 + 9, the shell code for a death by SIGKILL.
TEST_F(Session, ChildIgnoringTheHangUpIsKilledAfterClose) {
  auto t = make({.Command = {"/bin/sh", "-c", "trap '' HUP; echo ready; exec sleep 1000"}});
  ASSERT_TRUE(t);
  t->Resize(80, 24);
  ASSERT_TRUE(textHas(t, "ready"));
  EXPECT_FALSE(t->Close());
  clock->Fire(2s);
  ASSERT_TRUE(ends(t));
  EXPECT_EQ(t->ExitCode(), 137);
  EXPECT_EQ(exit_code.load(), 137);
  EXPECT_EQ(exits.load(), 1);
}

// Code 0 gets the plain end line, and other codes are named in it. The "no newline" row checks
// that the line still appears when output stops mid-line. A connection that reaches EOF ends with
// [Disconnected] on its own line and code 0.
TEST_F(Session, EndLines) {
  struct Row {
    std::string label, script, line;
    int code;
  };
  for (const Row& r : std::vector<Row>{{"zero", "exit 0", "[Process exited]", 0},
                                       {"two", "printf 'no newline'; exit 2", "[Process exited with code 2]", 2}}) {
    SCOPED_TRACE(r.label);
    // Reset for each row, so each row counts only its own callback.
    exits = 0;
    auto t = make({.Command = {"/bin/sh", "-c", r.script}});
    ASSERT_TRUE(t);
    t->Resize(60, 10);
    ASSERT_TRUE(ends(t));
    EXPECT_TRUE(textHas(t, r.line)) << t->Text();
    EXPECT_EQ(t->ExitCode(), r.code);
    EXPECT_EQ(exits.load(), 1);
    (void)t->Close();
  }
  auto conn = std::make_shared<testConn>();
  auto t = make({.Conn = conn});
  ASSERT_TRUE(t);
  conn->feed("hello");
  conn->end();
  ASSERT_TRUE(ends(t));
  EXPECT_TRUE(textHas(t, "hello\n[Disconnected]")) << t->Text();
  EXPECT_EQ(exit_code.load(), 0);
}

// SHELL is restored before any assertion, so a failure cannot leave it changed. A session with
// neither Command nor Conn falls back to SHELL, and a start failure is reported inside the
// terminal rather than by New.
TEST_F(Session, StartFailuresAndMissingCommands) {
  const char* old = std::getenv("SHELL");
  std::string saved = old ? old : "";
  ::setenv("SHELL", "/nonexistent/velk-shell", 1);
  auto t = make({});
  if (saved.empty()) {
    ::unsetenv("SHELL");
  } else {
    ::setenv("SHELL", saved.c_str(), 1);
  }
  ASSERT_TRUE(t);
  t->Resize(80, 24);
  ASSERT_TRUE(ends(t));
  EXPECT_EQ(t->ExitCode(), -1);
  EXPECT_EQ(exit_code.load(), -1);
  EXPECT_TRUE(textHas(t, "/nonexistent/velk-shell")) << t->Text();
  std::string vt = *t->Snapshot();
  // Either colour form marks the message as red: the 256-colour index 1 or plain SGR 31.
  EXPECT_TRUE(vt.find("38:5:1m") != std::string::npos || vt.find("31m") != std::string::npos)
      << "in red: " << base::Quote(vt);
  (void)t->Close();

  // A command that cannot be found fails in New itself, and the error names the command.
  base::Result<std::shared_ptr<Terminal>> missing = New({.Command = {"velk-no-such-command"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("velk-no-such-command"), std::string::npos) << missing.error().Text();
}

TEST_F(Session, SendsFromTwoThreadsStayWholeAndOrdered) {
  auto conn = std::make_shared<testConn>();
  auto t = make({.Conn = conn});
  ASSERT_TRUE(t);
  // An empty Send must write nothing, because the later length check expects exactly 400 lines of
  // 10 bytes.
  t->Send("");
  auto sender = [&](char who) {
    // Each line is 10 bytes: a letter, four digits, four letters and a newline, such as
    // "a0007aaaa\n". Parsing on 10-byte boundaries fails if one Send is split by another, and
    // next[] checks each thread's order.
    for (int i = 0; i < 200; ++i) t->Send(fmt::format("{}{:04}{}\n", who, i, std::string(4, who)));
  };
  std::thread a(sender, 'a'), b(sender, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(eventually([&] { return conn->written().size() == 400 * 10; }));
  std::string w = conn->written();
  int next[2] = {0, 0};
  for (size_t i = 0; i < w.size(); i += 10) {
    std::string block = w.substr(i, 10);
    int who = block[0] == 'a' ? 0 : 1;
    EXPECT_EQ(block, fmt::format("{}{:04}{}\n", block[0], next[who], std::string(4, block[0])));
    next[who]++;
  }
  (void)t->Close();
}

// The first resize blocks inside the connection. The next two arrive while it is held, and only
// the latest, 120×32, follows once the gate opens. maxInFlight of 1 shows that no two calls
// overlapped.
TEST_F(Session, ConnectionResizesOneAtATimeLatestLast) {
  auto conn = std::make_shared<testConn>();
  auto t = make({.Conn = conn});
  ASSERT_TRUE(t);
  conn->closeGate();
  t->Resize(100, 30);
  conn->waitResizes(1);
  t->Resize(110, 31);
  t->Resize(120, 32);
  conn->open();
  ASSERT_TRUE(eventually([&] { return conn->sizes().size() == 2; }));
  EXPECT_EQ(conn->sizes(), (std::vector<std::pair<int, int>>{{100, 30}, {120, 32}}));
  EXPECT_EQ(conn->maxInFlight(), 1);
  // A zero size is clamped to 1×1.
  t->Resize(0, 0);
  EXPECT_EQ(t->Size(), (std::pair{1, 1}));
  (void)t->Close();
}

TEST_F(Session, EffectsAndCallbacks) {
  auto conn = std::make_shared<testConn>();
  std::shared_ptr<Terminal> t;
  std::string seen_title;
  std::pair<int, int> seen_size;
  Options o{.Conn = conn};
  o.OnTitle = [&](const std::string& title) {
    // The test expects both calls to return from inside the callback, with Title already holding
    // the new title and Size still at the 80×24 default.
    seen_title = t->Title() + "|" + title;  // calling back in from the callback
    seen_size = t->Size();
  };
  t = make(o);
  ASSERT_TRUE(t);
  t->Feed("\x1b]0;hello\x07");
  EXPECT_EQ(seen_title, "hello|hello");
  EXPECT_EQ(seen_size, (std::pair{80, 24}));

  // The clipboard: the primary selection is refused, the clipboard taken.
  t->Feed("\x1b]52;p;aGk=\x07");
  t->Feed("\x1b]52;c;aGk=\x07");
  {
    std::lock_guard lock(t->state().mu);
    EXPECT_EQ(t->state().clipOut, std::vector<std::string>{"hi"});
  }

  // Dark or light by the background's weighted sum.
  struct Row {
    std::string label;
    std::optional<ui::Color> bg;
    std::string reply;
  };
  // The reply to the colour-scheme query is ";1n" for dark and ";2n" for light. No theme counts as
  // dark, and grey 128 already counts as light.
  for (const Row& r : std::vector<Row>{{"no theme", std::nullopt, "\x1b[?997;1n"},
                                       {"black", ui::Color{0, 0, 0, 255}, "\x1b[?997;1n"},
                                       {"grey 128 is light", ui::Color{128, 128, 128, 255}, "\x1b[?997;2n"},
                                       {"white", ui::Color{255, 255, 255, 255}, "\x1b[?997;2n"}}) {
    SCOPED_TRACE(r.label);
    {
      std::lock_guard lock(t->state().mu);
      // Changed under the state lock, so the next query reads a whole theme.
      t->state().curTheme = nullptr;
      if (r.bg) {
        t->state().curTheme = DarkTheme();
        t->state().curTheme->Background = *r.bg;
      }
    }
    // Only bytes written after this point are compared, which isolates the reply to this one
    // query.
    size_t before = conn->written().size();
    t->Feed("\x1b[?996n");
    ASSERT_TRUE(eventually([&] { return conn->written().size() > before; }));
    EXPECT_EQ(conn->written().substr(before), r.reply);
  }
  (void)t->Close();

  // NoClipboardWrite drops even writes to the "c" clipboard, which are kept by default.
  auto refusing = make({.Conn = std::make_shared<testConn>(), .NoClipboardWrite = true});
  ASSERT_TRUE(refusing);
  refusing->Feed("\x1b]52;c;aGk=\x07");
  {
    std::lock_guard lock(refusing->state().mu);
    EXPECT_TRUE(refusing->state().clipOut.empty());
  }
  (void)refusing->Close();
}

TEST_F(Session, ClearScreenAndZoom) {
  auto t = make({.Conn = std::make_shared<testConn>(), .Font = {.Size = 13}});
  ASSERT_TRUE(t);
  t->Feed("\x1b[?1049h");
  // Mode 1049h enters the alternate screen and 1049l leaves it. On the main screen, ClearScreen
  // keeps only the cursor's line, here "three".
  EXPECT_FALSE(t->ClearScreen()) << "not on the alternate screen";
  t->Feed("\x1b[?1049l");
  t->Feed("one\r\ntwo\r\nthree");
  EXPECT_TRUE(t->ClearScreen());
  EXPECT_EQ(base::TrimSpace(t->Text()), "three");

  struct Row {
    std::string label;
    int steps;
    bool reset;
    float want;
  };
  // Steps count from Font.Size 13: +1 gives 14 and +1 again gives 15, while -20 stops at 1. A
  // reset gives 0, the value for no zoom, and zero steps without a reset leave it at 0.
  for (const Row& r : std::vector<Row>{{"in", 1, false, 14}, {"in again", 1, false, 15}, {"far out", -20, false, 1},
                                       {"reset", 0, true, 0}, {"no step", 0, false, 0}}) {
    SCOPED_TRACE(r.label);
    t->state().zoom(r.steps, r.reset);
    std::lock_guard lock(t->state().mu);
    EXPECT_EQ(t->state().fontSize, r.want);
  }
  t->state().zoom(3, false);
  t->SetFont({.Size = 20});
  {
    std::lock_guard lock(t->state().mu);
    EXPECT_EQ(t->state().fontSize, 0) << "SetFont clears the zoom";
  }
  (void)t->Close();
  // After Close, ClearScreen does nothing and returns false.
  EXPECT_FALSE(t->ClearScreen());
}

TEST(SessionHelpers, FileURLPath) {
  struct Row {
    std::string in, want;
  };
  // The host part is dropped, and %XX escapes are decoded in either case. Malformed escapes are
  // kept as they are, text that is not a URL passes through unchanged, and a URL with only a host
  // yields the host's text.
  for (const Row& r : std::vector<Row>{{"file:///Users/me/My%20Code", "/Users/me/My Code"},
                                       {"file://host.local/srv/x", "/srv/x"},
                                       {"/plain/path%20x", "/plain/path%20x"},
                                       {"file:///a%zzb%4", "/a%zzb%4"},
                                       {"file:///a%2fb%2F", "/a/b/"},
                                       {"file://hostonly", "hostonly"},
                                       {"", ""}}) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fileURLPath(r.in), r.want);
  }
}

TEST(SessionHelpers, Environment) {
  struct Row {
    std::string label;
    std::vector<std::string> process, extra, want;
  };
  // Process entries keep their order. TERM is replaced, and COLORTERM is added. LANG is added only
  // when neither LANG nor LC_ALL is set to a non-empty value. Extras then replace entries of the
  // same name in place or are appended; for example, the bare "FOO" takes FOO=1's place, and BAR
  // goes last.
  const std::vector<Row> rows = {
      {"defaults", {"HOME=/h", "TERM=vt100"}, {}, {"HOME=/h", "TERM=xterm-256color", "COLORTERM=truecolor", "LANG=en_US.UTF-8"}},
      {"LC_ALL keeps LANG out", {"LC_ALL=C"}, {}, {"LC_ALL=C", "TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"empty LANG counts as unset", {"LANG="}, {}, {"LANG=en_US.UTF-8", "TERM=xterm-256color", "COLORTERM=truecolor"}},
      {"extra overrides", {"LANG=de_DE.UTF-8"}, {"TERM=dumb", "FOO=1"},
       {"LANG=de_DE.UTF-8", "TERM=dumb", "COLORTERM=truecolor", "FOO=1"}},
      {"a bare name", {"LANG=C", "FOO=1"}, {"FOO", "BAR"}, {"LANG=C", "FOO", "TERM=xterm-256color", "COLORTERM=truecolor", "BAR"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(environment(r.process, r.extra), r.want);
  }
}

}  // namespace
}  // namespace velk::terminal
