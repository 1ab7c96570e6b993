// Keys, mouse, focus and pastes encoded through the binding.
#include "velk/plugins/terminal/internal/vt/encode.h"

#include <gtest/gtest.h>

#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

constexpr Key kA = 20, kArrowUp = 78, kShiftLeft = 61;

class Encode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Loaded()) GTEST_SKIP() << "the stand-in is not loaded";
    Effects e;
    e.WritePTY = [this](std::string_view b) { pty_ += b; };
    if (with_read_) e.ClipboardRead = [this](const ClipboardRead& r) {
      reads_.push_back(r);
      return std::pair<ClipboardReply, ClipboardAnswer>{{}, 0};
    };
    auto t = NewTerminal(20, 5, e);
    ASSERT_TRUE(t.has_value());
    t_ = std::move(*t);
  }
  bool with_read_ = true;
  std::string pty_;
  std::vector<ClipboardRead> reads_;
  std::unique_ptr<Terminal> t_;
};

TEST_F(Encode, Keys) {
  auto enc = NewKeyEncoder();
  ASSERT_TRUE(enc.has_value());
  struct Row {
    const char* name;
    const char* program;  // what the program asked for first
    KeyEvent ev;
    std::string want;
  } rows[] = {
      {"letter", "", {1, kA, 0, 0, "a", 'a', false}, "a"},
      {"arrow", "", {1, kArrowUp, 0, 0, "", 0, false}, "\x1b[A"},
      {"arrow in application mode", "\x1b[?1h", {1, kArrowUp, 0, 0, "", 0, false}, "\x1bOA"},
      {"shift alone", "\x1b[?1l", {1, kShiftLeft, 1, 0, "", 0, false}, ""},
      {"ctrl-a", "", {1, kA, 2, 0, "", 'a', false}, "\x01"},
      {"kitty disambiguate", "\x1b[>1u", {1, kA, 2, 0, "", 'a', false}, "\x1b[97;5u"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    t_->Write(row.program);
    enc->Sync(*t_, false);
    EXPECT_EQ(enc->Encode(row.ev), row.want);
  }
  // Every kitty flag: the text is reported with the key; a long text makes an
  // encoding past the 128-byte buffer, which comes back whole.
  t_->Write("\x1b[<u\x1b[>31u");
  enc->Sync(*t_, false);
  KeyEvent long_text{1, kA, 0, 0, std::string(60, 'a'), 'a', false};
  std::string_view got = enc->Encode(long_text);
  EXPECT_GT(got.size(), 128u);
  EXPECT_TRUE(got.starts_with("\x1b[97;")) << got;
  EXPECT_TRUE(got.ends_with("u")) << got;
  std::string list;
  for (int i = 0; i < 60; i++) list += i ? ":97" : "97";
  EXPECT_NE(got.find(list), std::string_view::npos) << got;
  // A refused encoding gives nothing.
  vttest::Fail("ghostty_key_encoder_encode", -2);
  EXPECT_EQ(enc->Encode(long_text), "");
  enc->Free();
  enc->Free();
}

TEST_F(Encode, Mouse) {
  auto enc = NewMouseEncoder();
  ASSERT_TRUE(enc.has_value());
  // No tracking: nothing to send.
  enc->Sync(*t_, 200, 100, 10, 20, 0, 0, false);
  EXPECT_EQ(enc->Encode(0, 1, 0, 15, 25), "");
  t_->Write("\x1b[?1000h\x1b[?1006h");
  enc->Sync(*t_, 200, 100, 10, 20, 0, 0, true);
  EXPECT_EQ(enc->Encode(0, 1, 0, 15, 25), "\x1b[<0;2;2M");
  EXPECT_EQ(enc->Encode(1, 1, 0, 15, 25), "\x1b[<0;2;2m");
  // Sizes of 0 or less count as 1, negative padding as 0.
  enc->Sync(*t_, 200, 100, 0, -1, -3, -3, false);
  EXPECT_EQ(enc->Encode(0, 3, 0, 4, 5), "\x1b[<1;5;6M");
  // An encoding that would need more than 64 bytes gives nothing.
  vttest::Fail("ghostty_mouse_encoder_encode", -3, 80);
  EXPECT_EQ(enc->Encode(0, 1, 0, 15, 25), "");
}

TEST_F(Encode, FocusAndPaste) {
  EXPECT_EQ(EncodeFocus(true), "\x1b[I");
  EXPECT_EQ(EncodeFocus(false), "\x1b[O");
  vttest::Fail("ghostty_focus_encode", -2);
  EXPECT_EQ(EncodeFocus(true), "");

  EXPECT_EQ(EncodePaste("", false), "");
  EXPECT_EQ(EncodePaste("", true), "");
  EXPECT_EQ(EncodePaste("a\nb", false), "a\rb");
  EXPECT_EQ(EncodePaste("a\nb", true), "\x1b[200~a\nb\x1b[201~");
  // The first buffer is too small: the library says how much it needs.
  vttest::Fail("ghostty_paste_encode", -3, 40);
  EXPECT_EQ(EncodePaste("x", true), "\x1b[200~x\x1b[201~");
  vttest::Fail("ghostty_paste_encode", -5);
  EXPECT_EQ(EncodePaste("x", false), "");
}

TEST_F(Encode, PasteEvent) {
  EXPECT_FALSE(t_->PasteEvent({"text/plain"}));  // mode 5522 is off
  EXPECT_EQ(pty_, "");
  t_->Write("\x1b[?5522h");
  ASSERT_TRUE(t_->PasteEvent({"text/plain", "", "text/html"}));
  ASSERT_TRUE(pty_.starts_with("\x1b]5522;type=paste:pw=")) << pty_;
  const std::string pw = pty_.substr(21, pty_.find(';', 21) - 21);
  // The program's read with that password arrives granted.
  t_->Write("\x1b]5522;type=read:pw=" + pw + ";dGV4dC9wbGFpbg==\x1b\\");
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_TRUE(reads_[0].Granted);
}

class EncodeWithoutRead : public Encode {
 protected:
  void SetUp() override {
    with_read_ = false;
    Encode::SetUp();
  }
};

TEST_F(EncodeWithoutRead, PasteEventNeedsTheReadEffect) {
  t_->Write("\x1b[?5522h");
  EXPECT_FALSE(t_->PasteEvent({"text/plain"}));
  EXPECT_EQ(pty_, "");
}

}  // namespace
}  // namespace velk::vt
