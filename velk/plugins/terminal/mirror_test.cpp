// The screen mirror and the history text over the stand-in library: a
// scripted program's screens replayed into a second terminal, and the bytes
// of the frames that matter.
#include "velk/plugins/terminal/mirror.h"

#include <gtest/gtest.h>

#include "velk/plugins/terminal/testing_test.h"

namespace velk::terminal {
namespace {

// A snapshot without the cursor-blink mode: a receiver learns the blink from
// the cursor style the frames set, which it reports as the mode.
std::optional<std::string> screen(const std::shared_ptr<Terminal>& t) {
  // A failed snapshot is passed on as none, so two failed snapshots still compare equal.
  std::optional<std::string> s = t->Snapshot();
  if (!s) return s;
  // Both the set and the reset form of the blink mode are stripped, so it does not matter which
  // one the receiver reports.
  for (std::string_view m : {"\x1b[?12h", "\x1b[?12l"}) {
    // After each erase the search starts again from the beginning, so every copy is removed,
    // including one that an erase joins together.
    for (size_t at = s->find(m); at != std::string::npos; at = s->find(m)) s->erase(at, m.size());
  }
  return s;
}

size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  // The search resumes just past each match, so only non-overlapping matches are counted:
  // count("aaa", "aa") is 1.
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip comes before setenv and setClock, so a skipped test changes neither the environment
    // nor the clock.
    if (vt::vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    ::setenv("VELK_GHOSTTY_VT", vt::vttest::StandinPath().c_str(), 1);
    setClock(clock);
  }
  void TearDown() override {
    // Each terminal is closed and then waited on until Done is raised, so no session outlives the
    // test or its fake clock.
    for (const std::shared_ptr<Terminal>& t : made) {
      (void)t->Close();
      EXPECT_TRUE(eventually([&] { return t->Done().Raised(); }));
    }
    // The clock is cleared only after every terminal has finished.
    setClock(nullptr);
  }
  std::shared_ptr<Terminal> make(Options o = {}) {
    // Each terminal gets its own recording connection, which replaces any Conn passed in.
    o.Conn = std::make_shared<recordConn>();
    base::Result<std::shared_ptr<Terminal>> t = New(std::move(o));
    EXPECT_TRUE(t) << t.error().Text();
    if (!t) return nullptr;
    made.push_back(*t);
    return *t;
  }
  std::unique_ptr<Mirror> mirror(const std::shared_ptr<Terminal>& t) {
    base::Result<std::unique_ptr<Mirror>> m = t->NewMirror();
    EXPECT_TRUE(m) << m.error().Text();
    // Returns null on failure, and callers assert on it before they use it.
    return m ? std::move(*m) : nullptr;
  }
  std::string frame(Mirror& m) {
    auto [bytes, held] = m.Frame();
    // Fails the test if the frame is held; tests that start a synchronized update call Frame
    // directly.
    EXPECT_FALSE(held);
    return bytes;
  }
  static std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += fmt::format("\x1b[3{}mline {}\x1b[0m\r\n", i % 8, i);
    return s;
  }

  std::shared_ptr<fakeClock> clock = std::make_shared<fakeClock>();
  std::vector<std::shared_ptr<Terminal>> made;
};

TEST_F(MirrorTest, RoundTripReproducesEveryScreenAndItsHistory) {
  std::shared_ptr<Terminal> src = make(), dst = make();
  std::unique_ptr<Mirror> m = mirror(src);
  ASSERT_TRUE(m);
  struct step {
    const char* name;
    std::function<void()> run;
  } steps[] = {
      {"a prompt", [&] { src->Feed("\x1b]2;build\x07$ \x1b[1;32mmake\x1b[0m\r\n"); }},
      {"scrolled past the screen", [&] { src->Feed(lines(0, 40)); }},
      {"three more lines", [&] { src->Feed(lines(40, 43)); }},
      {"the alternate screen", [&] { src->Feed("\x1b[?1049h\x1b[H\x1b[2J\x1b[44mtop\x1b[0m\x1b[10;5Hmiddle"); }},
      {"back on the main screen", [&] { src->Feed("\x1b[?1049lafter\r\n"); }},
      {"links and colours",
       [&] { src->Feed("\x1b]8;;https://x.org/\x1b\\link\x1b]8;;\x1b\\ \x1b[38;2;1;2;3;48;5;200mrgb\x1b[0m\r\n"); }},
      {"wide characters wrapping",
       [&] { src->Feed(std::string(79, 'w') + "中文" + std::string(70, 'v') + "\r\n"); }},
      {"the scrollback cleared", [&] { src->Feed("\x1b[3J"); }},
      {"resized", [&] { src->Resize(60, 20); }},
      {"more after the resize", [&] { src->Feed(lines(50, 75)); }},
      {"a clipboard write", [&] { src->Feed("\x1b]52;c;aGk=\x1b\\"); }},
  };
  // Each step changes the source, sends one frame to the destination, and checks that text,
  // history, modes and title now match.
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    const std::string bytes = frame(*m);
    // The destination is resized before the bytes are fed, so it lays them out at the source's
    // width.
    if (src->Size() != dst->Size()) dst->Resize(src->Size().first, src->Size().second);
    dst->Feed(bytes);
    EXPECT_EQ(dst->Text(), src->Text());
    EXPECT_EQ(dst->History(), src->History());
    EXPECT_EQ(screen(dst), screen(src));
    EXPECT_EQ(dst->Title(), src->Title());
    // Nothing changed: nothing to send.
    EXPECT_EQ(frame(*m), "");
  }
}

TEST_F(MirrorTest, FramesOfHistoryAndScrolling) {
  std::shared_ptr<Terminal> src = make();
  src->Feed(lines(0, 100 + 23));  // 100 rows go into the scrollback
  std::unique_ptr<Mirror> m = mirror(src);
  const std::string first = frame(*m);
  // The first frame rebuilds everything: it leaves the alternate screen, resets attributes, clears
  // the screen and scrollback, then homes the cursor.
  ASSERT_TRUE(first.starts_with("\x1b[?1049l\x1b[0m\x1b[H\x1b[2J\x1b[3J\x1b[H")) << first.substr(0, 40);
  // 124 rows from the top, joined by 123 line breaks; then modes and the cursor.
  EXPECT_EQ(count(first, "\r\n"), 123u);
  // Modes that are off are still sent in the first frame, so a receiver in any state ends up in
  // the source's state.
  EXPECT_NE(first.find("\x1b[?2004l"), std::string::npos);
  // The frame ends with the cursor-style sequence, after the modes.
  EXPECT_TRUE(first.ends_with(" q"));

  src->Feed(lines(200, 203));
  const std::string scrolled = frame(*m);
  ASSERT_TRUE(scrolled.starts_with("\x1b[H")) << scrolled.substr(0, 20);
  EXPECT_EQ(count(scrolled, "\r\n"), 26u);  // 3 history rows and 24 screen rows
  // No alternate-screen switch here means this frame is an incremental update, not a rebuild.
  EXPECT_EQ(scrolled.find("\x1b[?1049"), std::string::npos);

  src->Feed("\x1b[3J");
  // Clearing the scrollback is mirrored by sending the same clear at the start of the frame.
  EXPECT_TRUE(frame(*m).starts_with("\x1b[3J"));

  src->Resize(70, 24);
  // A resize forces a full rebuild with the same opening bytes as the first frame.
  EXPECT_TRUE(frame(*m).starts_with("\x1b[?1049l\x1b[0m\x1b[H\x1b[2J\x1b[3J"));

  m->Reset();
  // Reset rebuilds the same way even when nothing has changed.
  EXPECT_TRUE(frame(*m).starts_with("\x1b[?1049l\x1b[0m\x1b[H\x1b[2J\x1b[3J"));
  m->Close();
  // A closed mirror returns no bytes and is not held.
  EXPECT_EQ(m->Frame(), (std::pair<std::string, bool>{"", false}));
}

TEST_F(MirrorTest, SynchronizedUpdatesHoldFramesForASecondAtMost) {
  std::shared_ptr<Terminal> src = make();
  std::unique_ptr<Mirror> m = mirror(src);
  (void)frame(*m);
  src->Feed("\x1b[?2026hdrawing");
  // After 500 ms the update is still open, so the frame is held and empty.
  clock->Advance(500ms);
  EXPECT_EQ(m->Frame(), (std::pair<std::string, bool>{"", true}));
  // At 1200 ms in total, more than a second has passed, so the frame is sent with the drawing.
  clock->Advance(700ms);
  auto [bytes, held] = m->Frame();
  EXPECT_FALSE(held);
  EXPECT_NE(bytes.find("drawing"), std::string::npos);
}

TEST_F(MirrorTest, ClipboardTrafficTitlesAndLinks) {
  std::shared_ptr<Terminal> src = make({.ClipboardRead = ClipboardForward});
  std::unique_ptr<Mirror> m = mirror(src);
  (void)frame(*m);
  // A clipboard write, then a read of the primary selection that is forwarded because of the
  // ClipboardForward policy.
  src->Feed("\x1b]52;c;aGk=\x1b\\\x1b]52;p;?\x1b\\");
  const std::string f = frame(*m);
  EXPECT_EQ(count(f, "\x1b]52;c;aGk=\x1b\\"), 1u);
  EXPECT_EQ(count(f, "\x1b]52;p;?\x1b\\"), 1u);
  const std::string again = frame(*m);
  // Clipboard traffic is sent once only and is not repeated in later frames.
  EXPECT_EQ(again.find("\x1b]52"), std::string::npos);

  // Controls inside a title or a link target cannot end the sequence.
  src->Feed("\x1b]2;a\xc2\x9c" "b\x1b\\\x1b]8;;https://x.org/\xc2\x9dz\x1b\\L\x1b]8;;\x1b\\");
  const std::string g = frame(*m);
  // The C1 terminator inside the title is dropped, so the title becomes "ab".
  EXPECT_NE(g.find("\x1b]2;ab\x1b\\"), std::string::npos);
  EXPECT_NE(g.find("\x1b]8;;https://x.org/z\x1b\\L\x1b]8;;\x1b\\"), std::string::npos) << g;
}

TEST_F(MirrorTest, History) {
  std::shared_ptr<Terminal> src = make();
  // The 85 x's wrap at 80 columns, and the trailing line breaks push the first rows into history.
  src->Feed("one\r\n\x1b[31mtwo\x1b[0m\r\n" + std::string(85, 'x') + "\r\n\r\n\r\n\r\n");
  const std::optional<std::string> h = src->History();
  ASSERT_TRUE(h);
  // Each history row ends with an attribute reset. A wrapped row continues without CR LF. Red
  // comes back as an indexed colour with colons.
  EXPECT_EQ(*h, "one\x1b[0m\r\n\x1b[0;38:5:1mtwo\x1b[0m\x1b[0m\r\n" + std::string(80, 'x') + "\x1b[0m" +
                    std::string(5, 'x') + "\x1b[0m\r\n")
      << *h;
  src->Feed("\x1b[?1049h");
  // History gives none on the alternate screen and after close.
  EXPECT_EQ(src->History(), std::nullopt);
  (void)src->Close();
  EXPECT_EQ(src->History(), std::nullopt);
  // A mirror made after close sends nothing and is not held.
  EXPECT_EQ(mirror(src)->Frame(), (std::pair<std::string, bool>{"", false}));
}

}  // namespace
}  // namespace velk::terminal
