// The library's callbacks, driven by real byte streams through the stand-in.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/base64.h"
#include "velk/plugins/terminal/internal/vt/lib.h"
#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

// What the effects saw, and how the clipboard questions are answered.
struct Host {
  // Drives the callbacks end to end by writing real escape sequences into a terminal whose effects
  // are a Host that records every call. Each test then checks what the host saw and the exact
  // bytes that came back for the child. Host's reply, answer and clip_result decide how clipboard
  // questions are settled. all joins every PTY write, so replies split across writes compare as
  // one string. Fixture tests skip when the library is not loaded.
  std::vector<std::string> writes;
  int bells = 0, titles = 0, pwds = 0;
  std::vector<bool> holds;
  std::vector<std::pair<std::string, bool>> clips;
  bool clip_result = true;
  std::vector<ClipboardRead> reads;
  ClipboardReply reply;
  // 0 is neither now nor later, so reads are refused silently unless a test changes it.
  ClipboardAnswer answer = 0;
  SizeReport size;
  std::vector<std::string> notes;
  std::vector<std::pair<int, int>> progress;

  // Every effect captures this, so the Host must outlive the terminal. The fixture declares host_
  // before t_, which destroys the terminal first.
  Effects effects() {
    Effects e;
    e.WritePTY = [this](std::string_view b) { writes.emplace_back(b); };
    e.Bell = [this] { bells++; };
    e.TitleChanged = [this] { titles++; };
    e.PwdChanged = [this] { pwds++; };
    e.RenderHold = [this](bool on) { holds.push_back(on); };
    e.Clipboard = [this](std::string_view text, bool primary) {
      clips.emplace_back(std::string(text), primary);
      return clip_result;
    };
    e.ClipboardRead = [this](const ClipboardRead& r) {
      reads.push_back(r);
      return std::pair{reply, answer};
    };
    e.Size = [this] { return size; };
    // Always dark, so the color scheme query answers 997;1.
    e.Dark = [] { return true; };
    e.Notify = [this](std::string_view t, std::string_view b) { notes.push_back(std::string(t) + "|" + std::string(b)); };
    e.Progress = [this](int s, int p) { progress.emplace_back(s, p); };
    return e;
  }
  std::string all() const {
    std::string out;
    for (auto& w : writes) out += w;
    return out;
  }
};

class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Loaded()) GTEST_SKIP() << "the stand-in is not loaded";
    auto t = NewTerminal(20, 5, host_.effects());
    ASSERT_TRUE(t.has_value());
    t_ = std::move(*t);
  }
  Host host_;
  std::unique_ptr<Terminal> t_;
};

std::string b64(std::string_view s) { return base::Base64Encode(s); }

// A kitty clipboard write of these (MIME type, data) pairs.
std::string kittyWrite(std::vector<std::pair<std::string, std::string>> items) {
  // Opens the write with ST, sends one wdata per item with base64 MIME type and data, and closes
  // with an empty wdata.
  std::string out = "\x1b]5522;type=write\x1b\\";
  for (auto& [mime, data] : items) out += "\x1b]5522;type=wdata:mime=" + b64(mime) + ";" + b64(data) + "\x1b\\";
  return out + "\x1b]5522;type=wdata\x1b\\";
}

TEST_F(Callbacks, ClipboardWriteChoosesText) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> items;
    const char* text;  // null: Clipboard is not called
    const char* status;
  } rows[] = {
      {"html then plain with charset", {{"text/html", "<b>x</b>"}, {"text/plain;charset=utf-8", "x"}}, "x", "DONE"},
      {"png only", {{"image/png", "\x89PNG"}}, nullptr, "EPERM"},
      {"html then rtf", {{"text/html", "<i>y</i>"}, {"text/rtf", "{\\rtf y}"}}, "<i>y</i>", "DONE"},
      {"plain then html", {{"text/plain", "p"}, {"text/html", "<p>"}}, "p", "DONE"},
  };
  // Each row starts from empty records, so its status check sees only its own answer: DONE for
  // result 0, EPERM when no text type was offered.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clips.clear();
    host_.writes.clear();
    t_->Write(kittyWrite(row.items));
    if (row.text) {
      ASSERT_EQ(host_.clips.size(), 1u);
      EXPECT_EQ(host_.clips[0].first, row.text);
    } else {
      EXPECT_TRUE(host_.clips.empty());
    }
    EXPECT_EQ(host_.all(), "\x1b]5522;type=write:status=" + std::string(row.status) + "\x1b\\");
  }
  // OSC 52 into the primary selection; a declined write answers 1.
  host_.clips.clear();
  host_.writes.clear();
  // The declining host is still called once, with primary true from loc=primary, and the library
  // answers EPERM in the request's BEL form.
  host_.clip_result = false;
  t_->Write("\x1b]5522;type=write:loc=primary\x07" "\x1b]5522;type=wdata:mime=" + b64("text/plain") + ";" + b64("z") +
            "\x07\x1b]5522;type=wdata\x07");
  ASSERT_EQ(host_.clips.size(), 1u);
  EXPECT_TRUE(host_.clips[0].second);
  EXPECT_EQ(host_.all(), "\x1b]5522;type=write:status=EPERM:loc=primary\x07");
  host_.clips.clear();
  // A plain OSC 52 write to c goes to the regular clipboard, not the primary selection.
  t_->Write("\x1b]52;c;" + b64("osc") + "\x07");
  ASSERT_EQ(host_.clips.size(), 1u);
  EXPECT_EQ(host_.clips[0], (std::pair<std::string, bool>{"osc", false}));
}

TEST_F(Callbacks, ClipboardReads) {
  const std::string read = "\x1b]5522;type=read:id=r1;" + b64("text/plain text/html") + "\x1b\\";
  // Refused: the child hears nothing of it.
  host_.answer = 0;
  // With answer 0, clipboardRead sets the silent flag, which swallows the library's EPERM refusal.
  t_->Write(read);
  EXPECT_EQ(host_.writes, std::vector<std::string>{});
  ASSERT_EQ(host_.reads.size(), 1u);
  EXPECT_EQ(host_.reads[0].Mimes, (std::vector<std::string>{"text/plain", "text/html"}));
  EXPECT_FALSE(host_.reads[0].List);

  // Answered with nothing to give: the library's refusal.
  host_.answer = kAnswerNow;
  // Now with an empty reply leaves result 1, so the library's refusal passes through the capture
  // to the child.
  t_->Write(read);
  EXPECT_EQ(host_.writes, std::vector<std::string>{"\x1b]5522;type=read:status=EPERM:id=r1\x1b\\"});

  // Answered: types not asked for are never sent, and every message the
  // library writes while it takes the answer reaches the child as one piece.
  host_.writes.clear();
  host_.reply.Contents = {{"text/plain", "clip"}, {"image/png", "png"}};
  t_->Write(read);
  EXPECT_EQ(host_.writes, std::vector<std::string>{
                              "\x1b]5522;type=read:status=OK:id=r1\x1b\\"
                              "\x1b]5522;type=read:status=DATA:id=r1:mime=" + b64("text/plain") + ";" + b64("clip") +
                              "\x1b\\\x1b]5522;type=read:status=DONE:id=r1\x1b\\"});

  // A listing with nothing but available types still answers.
  host_.writes.clear();
  host_.reply = {};
  host_.reply.Available = {"text/plain", "image/png"};
  // A request for the '.' type is a listing: List is set, and result 0 comes from available types
  // alone.
  t_->Write("\x1b]5522;type=read;" + b64(".") + "\x07");
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_NE(host_.writes[0].find(";" + b64("text/plain image/png\n")), std::string::npos) << host_.writes[0];
  EXPECT_TRUE(host_.reads.back().List);

  // OSC 52 reads ask for plain text from the clipboard or the primary selection.
  host_.writes.clear();
  host_.reply.Contents = {{"text/plain", "hi"}};
  // ? asks to read, and p selects the primary selection.
  t_->Write("\x1b]52;p;?\x07");
  EXPECT_TRUE(host_.reads.back().Primary);
  EXPECT_EQ(host_.all(), "\x1b]52;p;" + b64("hi") + "\x07");
}

TEST_F(Callbacks, QueriesAndEvents) {
  // Zero and negative entries become 1, giving the reports 8;7;1 and 6;1;9.
  host_.size = {0, 7, 9, -3};
  t_->Write("\x1b[18t\x1b[16t");
  EXPECT_EQ(host_.all(), "\x1b[8;7;1t\x1b[6;1;9t");
  host_.writes.clear();
  // Answered by velkVtDeviceAttributes without consulting the host.
  t_->Write("\x1b[c\x1b[>c");
  EXPECT_EQ(host_.all(), "\x1b[?62;22c\x1b[>1;10;0c");
  host_.writes.clear();
  t_->Write("\x1b[?996n");
  EXPECT_EQ(host_.all(), "\x1b[?997;1n");

  // Bell, title, working directory, then synchronized output on and off, each reaching its effect
  // once.
  t_->Write("\x07\x1b]2;t\x07\x1b]7;file:///x\x07\x1b[?2026h\x1b[?2026l");
  EXPECT_EQ(host_.bells, 1);
  EXPECT_EQ(host_.titles, 1);
  EXPECT_EQ(host_.pwds, 1);
  EXPECT_EQ(host_.holds, (std::vector<bool>{true, false}));
  t_->Write("\x1b]777;notify;Title;Body\x07\x1b]9;4;1;42\x07");
  EXPECT_EQ(host_.notes, std::vector<std::string>{"Title|Body"});
  EXPECT_EQ(host_.progress, (std::vector<std::pair<int, int>>{{1, 42}}));
}

TEST_F(Callbacks, AbsentEffectsAndFreedTerminals) {
  // No effects at all: queries, a bell and a clipboard read must go through without calling
  // anything.
  auto quiet = NewTerminal(10, 2, {});
  ASSERT_TRUE(quiet.has_value());
  (*quiet)->Write("\x1b[18t\x07\x1b]5522;type=read;" + b64("text/plain") + "\x1b\\");
  const uintptr_t id = (*quiet)->id();
  (*quiet)->Free();
  // A callback carrying a freed terminal's id finds nothing and answers 0.
  lib::SizeReportSize size{};
  // The entries are called directly with a null library handle, as the library would call them
  // after the terminal is gone.
  EXPECT_FALSE(lib::Entries().size(nullptr, reinterpret_cast<void*>(id), &size));
  int32_t dark = 7;
  EXPECT_FALSE(lib::Entries().color_scheme(nullptr, reinterpret_cast<void*>(id), &dark));
  EXPECT_EQ(dark, 7);
  lib::ClipboardWriteReply got{};
  // Static because the reply is a captureless lambda converted to a C function pointer.
  static lib::ClipboardWriteReply* seen;
  seen = &got;
  lib::ClipboardWrite w{};
  w.size = sizeof w;
  w.reply = [](const lib::ClipboardWrite*, const lib::ClipboardWriteReply* r) { *seen = *r; };
  lib::Entries().clipboard_write(nullptr, reinterpret_cast<void*>(id), &w);
  // The reply keeps the size it was built with and result 1, as for a host with no clipboard
  // effect.
  EXPECT_EQ(got.size, 16u);
  EXPECT_EQ(got.result, 1);
}

// An effect that throws stops the process: nothing escapes into the library.
TEST_F(Callbacks, ThrowingEffectStopsTheProcess) {
  // The threadsafe style runs the statement in a fresh process, so the terminal is built inside
  // it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Effects e;
        e.Bell = [] { throw std::runtime_error("bell"); };
        auto t = NewTerminal(5, 2, e);
        (*t)->Write("\x07");
      },
      "");
}

}  // namespace
}  // namespace velk::vt
