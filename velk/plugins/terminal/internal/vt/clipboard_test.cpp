// Deferred clipboard reads: the form learned from the library's refusal and
// the answers written in it.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {
namespace {

// Checks deferred clipboard reads. The Deferred fixture's host always answers later with a fresh
// DeferredClipboardRead kept in read_, so each request leaves a read that learned its form from
// the library's refusal, and the test then calls AnswerClipboard by hand. Other tests build a
// DeferredClipboardRead directly to check setRefusal on raw bytes and how kittyAnswer splits into
// messages. Fixture tests skip when the library is not loaded.
std::string b64(std::string_view s) { return base::Base64Encode(s); }

class Deferred : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Loaded()) GTEST_SKIP() << "the stand-in is not loaded";
    Effects e;
    e.WritePTY = [this](std::string_view b) { writes_.emplace_back(b); };
    // Each read replaces read_, so a row's checks see only its own request.
    e.ClipboardRead = [this](const ClipboardRead&) {
      ClipboardReply r;
      r.Deferred = std::make_shared<DeferredClipboardRead>();
      read_ = r.Deferred;
      return std::pair{r, kAnswerLater};
    };
    auto t = NewTerminal(20, 3, e);
    ASSERT_TRUE(t.has_value());
    t_ = std::move(*t);
  }
  // Writes the request; the child must hear nothing until the answer.
  void request(const std::string& bytes) {
    t_->Write(bytes);
    // read_ is set only if the ClipboardRead effect ran.
    ASSERT_TRUE(read_);
    EXPECT_EQ(writes_, std::vector<std::string>{});
  }
  std::vector<std::string> writes_;
  std::shared_ptr<DeferredClipboardRead> read_;
  std::unique_ptr<Terminal> t_;
};

TEST_F(Deferred, OSC52KeepsTheTerminator) {
  struct Row {
    const char* name;
    std::string request;
    bool granted;
    std::map<std::string, std::string> contents;
    std::string want;
  } rows[] = {
      {"BEL refusal", "\x1b]52;c;?\x07", false, {}, "\x1b]52;c;\x07"},
      {"ST refusal", "\x1b]52;c;?\x1b\\", false, {}, "\x1b]52;c;\x1b\\"},
      {"grant", "\x1b]52;c;?\x07", true, {{"text/plain", "hi"}}, "\x1b]52;c;" + b64("hi") + "\x07"},
      {"grant without text", "\x1b]52;p;?\x1b\\", true, {{"text/html", "<b>"}}, "\x1b]52;p;\x1b\\"},
  };
  // Every row asks for plain text only, and the answer keeps the request's terminator; a grant
  // without text/plain sends empty base64.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writes_.clear();
    read_.reset();
    request(row.request);
    EXPECT_FALSE(read_->kitty);
    EXPECT_EQ(read_->mimes, std::vector<std::string>{"text/plain"});
    t_->AnswerClipboard(read_, row.granted, row.contents, {});
    EXPECT_EQ(writes_, std::vector<std::string>{row.want});
  }
}

TEST_F(Deferred, KittyRefusalAndAnswer) {
  // A BEL-terminated request with location and id, so the learned refusal carries both and each
  // answer message ends in BEL.
  request("\x1b]5522;type=read:loc=primary:id=q7;" + b64("text/plain") + "\x07");
  EXPECT_TRUE(read_->kitty);
  EXPECT_TRUE(read_->primary);
  EXPECT_EQ(read_->id, "q7");
  EXPECT_EQ(read_->terminator, "\x07");
  // A refusal the user confirms goes byte for byte as the library made it.
  const std::string refusal = read_->refusal;
  EXPECT_EQ(refusal, "\x1b]5522;type=read:status=EPERM:loc=primary:id=q7\x07");
  t_->AnswerClipboard(read_, false, {}, {});
  EXPECT_EQ(writes_, std::vector<std::string>{refusal});

  writes_.clear();
  // Only OK repeats loc=primary; DATA and DONE carry just the id.
  t_->AnswerClipboard(read_, true, {{"text/plain", "xy"}}, {});
  EXPECT_EQ(writes_, std::vector<std::string>{
                         "\x1b]5522;type=read:status=OK:loc=primary:id=q7\x07"
                         "\x1b]5522;type=read:status=DATA:id=q7:mime=" + b64("text/plain") + ";" + b64("xy") + "\x07"
                         "\x1b]5522;type=read:status=DONE:id=q7\x07"});
}

// The mend: a read that never saw a refusal in either form has no form, so
// neither a refusal nor a grant writes anything.
TEST_F(Deferred, ReadWithoutAFormIsNeverAnswered) {
  auto read = std::make_shared<DeferredClipboardRead>();
  read->mimes = {"text/plain"};
  // CSI bytes are a refusal in neither form, so the read stays unlearned.
  EXPECT_FALSE(read->setRefusal("\x1b[0n"));
  t_->AnswerClipboard(read, true, {{"text/plain", "secret"}}, {});
  t_->AnswerClipboard(read, false, {}, {});
  t_->AnswerClipboard(nullptr, true, {}, {});
  EXPECT_EQ(writes_, std::vector<std::string>{});
}

TEST(DeferredClipboardRead, SetRefusalForms) {
  struct Row {
    const char* name;
    std::string bytes;
    bool taken;
    bool kitty;
    std::string prefix, terminator, id;
    bool primary;
  } rows[] = {
      {"OSC 52", "\x1b]52;s;\x07", true, false, "\x1b]52;s;", "\x07", "", false},
      {"OSC 52 without a second ;", "\x1b]52;c\x07", false, false, "", "", "", false},
      {"too short", "\x1b]52", false, false, "", "", "", false},
      {"kitty id ends at :", "\x1b]5522;type=read:status=EPERM:id=a1:x=y\x1b\\", true, true, "", "\x1b\\", "a1", false},
      {"kitty id ends at ESC", "\x1b]5522;type=read:status=EPERM:id=b2\x1b\\", true, true, "", "\x1b\\", "b2", false},
      {"kitty id ends at BEL", "\x1b]5522;type=read:status=EPERM:id=c3\x07", true, true, "", "\x07", "c3", false},
      {"kitty without terminator", "\x1b]5522;type=read:status=EPERM:loc=primary", true, true, "", "\x1b\\", "", true},
      {"other bytes", "\x1b[?62;22c", false, false, "", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeferredClipboardRead d;
    // Taken rows keep the whole bytes as the refusal; rejected rows leave every field at its
    // default.
    EXPECT_EQ(d.setRefusal(row.bytes), row.taken);
    EXPECT_EQ(d.kitty, row.kitty);
    EXPECT_EQ(d.prefix, row.prefix);
    EXPECT_EQ(d.terminator, row.terminator);
    EXPECT_EQ(d.id, row.id);
    EXPECT_EQ(d.primary, row.primary);
    EXPECT_EQ(d.refusal, row.taken ? row.bytes : "");
  }
}

// Splits a kitty reply into its messages' bodies (after "status=").
std::vector<std::string> messages(const std::string& reply) {
  // Assumes ST terminators; a message without one runs to the end of the reply and ends the scan.
  std::vector<std::string> out;
  const std::string head = "\x1b]5522;type=read:status=";
  size_t at = 0;
  while ((at = reply.find(head, at)) != std::string::npos) {
    at += head.size();
    size_t end = reply.find("\x1b\\", at);
    out.push_back(reply.substr(at, end - at));
    at = end;
  }
  return out;
}

TEST(DeferredClipboardRead, KittyAnswerPiecesAndListing) {
  DeferredClipboardRead d;
  // An ST refusal with no id, so the messages carry no :id= and end in ST.
  ASSERT_TRUE(d.setRefusal("\x1b]5522;type=read:status=EPERM\x1b\\"));
  d.mimes = {"text/plain", "image/png"};
  const std::string big(10000, 'z');
  // image/png was requested but has no data, so it sends no message.
  auto m = messages(d.kittyAnswer({{"text/plain", big}}, {}));
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0], "OK");
  const std::string mime = "DATA:mime=" + b64("text/plain") + ";";
  EXPECT_EQ(m[1], mime + b64(big.substr(0, 4096)));
  EXPECT_EQ(m[2], mime + b64(big.substr(4096, 4096)));
  EXPECT_EQ(m[3], mime + b64(big.substr(8192)));
  // 10,000 bytes split into 4,096, 4,096 and the remaining 1,808.
  EXPECT_EQ(big.size() - 8192, 1808u);
  EXPECT_EQ(m[4], "DONE");

  // A listing stops before the first type that would pass 4,096 bytes.
  d.mimes.clear();
  d.list = true;
  const std::string a(3000, 'a'), b(1000, 'b'), c(200, 'c');
  // 3,000 plus a space, 1,000 and the newline make 4,002; the 200-byte type would pass 4,096, so
  // the list stops before it.
  m = messages(d.kittyAnswer({}, {a, b, c}));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1], "DATA:mime=Lg==;" + b64(a + " " + b + "\n"));
  // With no available types the listing message carries only its MIME field and no payload.
  m = messages(d.kittyAnswer({}, {}));
  EXPECT_EQ(m[1], "DATA:mime=Lg==");
}

}  // namespace
}  // namespace velk::vt
