// Pastes through the window's clipboard, the program's clipboard reads under
// each policy, and the context menu, in a window without a display.
#include "velk/plugins/terminal/paste.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "velk/plugins/terminal/testing_test.h"
#include "velk/ui/widgets/menu.h"

namespace velk::terminal {
namespace {

std::string b64(std::string_view s) { return base::Base64Encode(s); }

// A payload with only a PNG and no text.
transfer::Data imageData() {
  return transfer::New({transfer::NewItem({transfer::MakeBytes("image/png", std::string_view("PNG!"))})});
}

class Paste : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    setClock(clock);
  }
  void TearDown() override {
    ViewTest::TearDown();
    setClock(nullptr);
  }
  view& v() { return *term->state().v; }
  // A terminal whose paste reports are recorded.
  void openRecording(Options o = {}) {
    // Reports come from the input side, so they are stored under mu.
    o.OnPasteStatus = [this](PasteProgress p) {
      std::lock_guard lock(mu);
      reports.push_back(p);
    };
    open(480, 200, 1, std::move(o));
  }
  void clip(transfer::Data d) {
    w->Clipboard().Data = std::make_shared<const transfer::Data>(std::move(d));
    std::string text;
    // The plain text mirrors the payload's text format, so text reads see the same content.
    if (auto b = w->Clipboard().Data->Read(transfer::kFormatText)) text.assign(b->begin(), b->end());
    w->Clipboard().Text = text;
  }
  // Everything the program got up to a marker sent after it (the reports
  // queued before the marker have run by then).
  std::string upToMarker() {
    // Input is ordered, so by the time the marker arrives, everything pushed before it has been
    // written and its reports have run.
    term->Send("\x01");
    std::string got;
    EXPECT_TRUE(eventually([&] {
      got += conn->drain();
      return got.ends_with("\x01");
    }));
    got.pop_back();
    return got;
  }
  std::vector<PasteProgress> taken() {
    std::lock_guard lock(mu);
    // Exchange empties the list, so each call sees only new reports.
    return std::exchange(reports, {});
  }
  std::vector<int> statuses() {
    std::vector<int> out;
    for (const PasteProgress& p : taken()) out.push_back(p.Status);
    return out;
  }

  std::shared_ptr<fakeClock> clock = std::make_shared<fakeClock>();
  std::mutex mu;
  std::vector<PasteProgress> reports;
};

TEST_F(Paste, ThroughTheWindowClipboard) {
  struct row {
    const char* name;
    std::string modes;
    bool image;
    std::string sent;
    std::vector<int> statuses;
  } rows[] = {
      {"text", "", false, "a b", {}},
      {"text bracketed", "\x1b[?2004h", false, "\x1b[200~a b\x1b[201~", {}},
      {"an image alone, bracketed: an empty bracketed paste", "\x1b[?2004h", true, "\x1b[200~\x1b[201~", {}},
      {"an image alone without bracketed paste", "", true, "", {PasteUnsupported}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    openRecording();
    feed(r.modes);
    clip(r.image ? imageData() : transfer::TextData("a b"));
    w->Command("paste");
    EXPECT_EQ(upToMarker(), r.sent);
    EXPECT_EQ(statuses(), r.statuses);
    // Each row gets a fresh terminal: TearDown runs by hand, and the connection and clock it
    // cleared are restored.
    TearDown();
    conn = std::make_shared<recordConn>();
    setClock(clock);
  }
}

TEST_F(Paste, AnEmptyClipboardIsNotHandled) {
  openRecording();
  // No formats means the paste is not handled; empty text sends nothing.
  EXPECT_FALSE(v().paste());
  term->Paste("");
  EXPECT_EQ(upToMarker(), "");
}

TEST_F(Paste, OfferedToAProgramThatReadsIt) {
  openRecording();
  feed("\x1b[?5522h");
  clip(transfer::TextData("secret"));
  w->Command("paste");
  const std::string note = upToMarker();
  const std::string head = "\x1b]5522;type=paste:pw=";
  ASSERT_TRUE(note.starts_with(head)) << note;
  EXPECT_EQ(statuses(), std::vector<int>{PasteOffered});
  // The pw value runs up to the next ';'.
  const std::string pw = note.substr(head.size(), note.find(';', head.size()) - head.size());
  feed("\x1b]5522;type=read:pw=" + pw + ";" + b64("text/plain") + "\x1b\\");
  const std::string reply = upToMarker();
  EXPECT_NE(reply.find(b64("secret")), std::string::npos) << reply;
  const std::vector<PasteProgress> got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Status, PasteSending);
  EXPECT_EQ(got[0].Sent, 0);
  EXPECT_EQ(got[1].Status, PasteDone);
  // Done reports the full reply as sent and as the total.
  EXPECT_EQ(got[1].Sent, static_cast<int64_t>(reply.size()));
  EXPECT_EQ(got[1].Total, static_cast<int64_t>(reply.size()));
  // Read in time: the unclaimed timer has stopped, nothing more comes.
  EXPECT_EQ(upToMarker(), "");
  EXPECT_EQ(statuses(), std::vector<int>{});
}

TEST_F(Paste, AnOfferNotReadIsReportedUnclaimedAfterFiveSeconds) {
  openRecording();
  feed("\x1b[?5522h");
  term->Paste("x");
  (void)upToMarker();
  EXPECT_EQ(statuses(), std::vector<int>{PasteOffered});
  // Firing 5 s ends the wait without a stop, so the offer is reported unclaimed.
  clock->Fire(5s);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !reports.empty();
  }));
  EXPECT_EQ(statuses(), std::vector<int>{PasteUnclaimed});
}

TEST_F(Paste, ALongAnswerGoesInPieces) {
  openRecording();
  // Sent directly, without any read, to check the piece sizes.
  term->state().sendReply(std::string(200000, 'x'));
  EXPECT_EQ(upToMarker().size(), 200000u);
  std::vector<std::tuple<int, int64_t, int64_t>> got;
  for (const PasteProgress& p : taken()) got.emplace_back(p.Status, p.Sent, p.Total);
  EXPECT_EQ(got, (std::vector<std::tuple<int, int64_t, int64_t>>{{PasteSending, 0, 200000},
                                                                  {PasteSending, 65536, 200000},
                                                                  {PasteSending, 131072, 200000},
                                                                  {PasteSending, 196608, 200000},
                                                                  {PasteDone, 200000, 200000}}));
}

TEST_F(Paste, ClipboardReadPolicies) {
  struct row {
    const char* name;
    ClipboardAccess policy;
    std::string answer;  // what the program gets after its OSC 52 read
  } rows[] = {
      {"deny by default", ClipboardDeny, "\x1b]52;c;\x1b\\"},
      {"allow", ClipboardAllow, "\x1b]52;c;" + b64("clip") + "\x1b\\"},
      {"an unknown value denies", 7, "\x1b]52;c;\x1b\\"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    open(480, 200, 1, {.ClipboardRead = r.policy});
    clip(transfer::TextData("clip"));
    feed("\x1b]52;c;?\x1b\\");
    // Settle lets the view answer the deferred read.
    w->Settle();
    EXPECT_EQ(upToMarker(), r.answer);
    TearDown();
    conn = std::make_shared<recordConn>();
    setClock(clock);
  }
}

TEST_F(Paste, AskingShowsOneDialogAfterTheOtherAndEscapeDenies) {
  open(480, 200, 1, {.ClipboardRead = ClipboardAsk});
  clip(transfer::TextData("clip"));
  feed("\x1b]5522;type=read:id=a1;" + b64("text/plain") + "\x1b\\\x1b]5522;type=read:id=b2;" + b64("text/plain") +
       "\x1b\\");
  w->Settle();
  ASSERT_TRUE(v().clipPrompt);
  EXPECT_EQ(v().reads.size(), 2u);
  // Nothing is answered while the first dialog is open.
  EXPECT_EQ(upToMarker(), "");
  w->Key(ui::KeyEscape);
  // Escape denies the front request, and the EPERM reply carries its id.
  EXPECT_EQ(upToMarker(), "\x1b]5522;type=read:status=EPERM:id=a1\x1b\\");
  ASSERT_EQ(v().reads.size(), 1u);
  // The second request's dialog opens in the same pass.
  EXPECT_TRUE(v().clipOpen);
  w->Key(ui::KeyEscape);
  EXPECT_EQ(upToMarker(), "\x1b]5522;type=read:status=EPERM:id=b2\x1b\\");
  EXPECT_TRUE(v().reads.empty());
}

TEST_F(Paste, TheDialogPicture) {
  open(480, 200, 1, {.Theme = std::shared_ptr<Theme>(DarkTheme()), .ClipboardRead = ClipboardAsk});
  feed("$ paste-reader\r\n");
  clip(transfer::TextData("line one\nline two"));
  feed("\x1b]52;c;?\x1b\\");
  w->Settle();
  golden("terminal-clipboard-dialog");
}

TEST_F(Paste, TheFirstAnswerFromAnotherThreadWins) {
  std::optional<ClipboardRequest> asked;
  open(480, 200, 1, {.ClipboardRead = ClipboardAsk, .OnClipboardRequest = [&](ClipboardRequest r) { asked = r; }});
  clip(transfer::TextData("clip"));
  feed("\x1b]52;c;?\x1b\\");
  w->Settle();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Text, "clip");
  EXPECT_EQ(asked->Mimes, std::vector<std::string>{"text/plain"});
  std::thread([r = *asked] {
    // Allow is recorded first, so the Deny after it is ignored.
    r.Allow();
    r.Deny();
  }).join();
  w->Settle();
  EXPECT_EQ(upToMarker(), "\x1b]52;c;" + b64("clip") + "\x1b\\");
}

TEST_F(Paste, AllowedReadsCarryTheAskedTypesTextAndList) {
  open(480, 200, 1, {.ClipboardRead = ClipboardAsk});
  clip(transfer::New({transfer::NewItem({transfer::MakeBytes("image/png", std::string_view("PNG!")),
                                         transfer::MakeBytes("text/plain", std::string_view("pic")),
                                         transfer::MakeBytes("application/x-velk-secret", std::string_view("s"))})}));
  // A read that only lists the types is answered without asking.
  feed("\x1b]5522;type=read:id=l1;" + b64(".") + "\x1b\\");
  w->Settle();
  std::string listed = upToMarker();
  EXPECT_FALSE(v().clipOpen);
  // The list omits the private type.
  EXPECT_NE(listed.find(b64("image/png text/plain\n")), std::string::npos) << listed;
  // An image read with the list, allowed. (The reply carries the types the
  // program named; the clipboard's text goes with them when it asks for it.)
  {
    // The policy is changed under the session lock, which guards opts.
    std::lock_guard lock(term->state().mu);
    term->state().opts.ClipboardRead = ClipboardAllow;
  }
  feed("\x1b]5522;type=read:id=i1;" + b64("image/png text/plain .") + "\x1b\\");
  w->Settle();
  const std::string got = upToMarker();
  EXPECT_NE(got.find("mime=" + b64("image/png") + ";" + b64("PNG!")), std::string::npos) << got;
  EXPECT_NE(got.find("mime=" + b64("text/plain") + ";" + b64("pic")), std::string::npos) << got;
  EXPECT_EQ(got.find(b64("application/x-velk-secret")), std::string::npos) << got;
}

TEST(PasteHelpers, OffersAndFormats) {
  EXPECT_EQ(offerMIME("application/x-velk-file-list"), "text/uri-list");
  EXPECT_EQ(offerMIME("application/x-velk-drag-session"), "");
  EXPECT_EQ(offerMIME("plain"), "");
  EXPECT_EQ(offerMIME("text/html; x"), "");
  EXPECT_EQ(offerMIME("image/png"), "image/png");

  base::Result<transfer::Data> files = transfer::FileData({"/tmp/a b"});
  ASSERT_TRUE(files);
  // File data is offered only as a URI list.
  EXPECT_EQ(newOffer(files->Snapshot())->mimes, std::vector<std::string>{"text/uri-list"});
  const transfer::Data only_list = transfer::New(
      {transfer::NewItem({transfer::MakeBytes(std::string(transfer::kFormatFileList), std::string_view("file:///a"))})});
  // Reading the URI list falls back to the file list.
  EXPECT_EQ(readFormat(only_list, transfer::kFormatURIList), "file:///a");
  EXPECT_EQ(readFormat(only_list, "image/png"), std::nullopt);
  const std::shared_ptr<pasteOffer> o = newOffer(only_list);
  EXPECT_EQ(o->read("text/uri-list"), "file:///a");
  // Text is not among the offered types, so there is none.
  EXPECT_EQ(o->read("text/plain"), std::nullopt);
}

TEST(PasteHelpers, PreviewText) {
  std::string long_text;
  // 25 lines of 10 characters make 250; the first 200, with newlines turned into spaces, are
  // followed by the ellipsis.
  for (int i = 0; i < 25; ++i) long_text += "abcdefghi\n";
  std::string want = long_text.substr(0, 200);
  for (char& c : want) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(previewText(long_text), want + "…");
  // "\r\n" gives two spaces.
  EXPECT_EQ(previewText("a\tb\r\nc"), "a b  c");
  // Multibyte characters are kept whole.
  EXPECT_EQ(previewText("日本"), "日本");
}

TEST_F(Paste, ContextMenu) {
  std::vector<Keybind> binds = defaultKeybinds("darwin");
  binds.push_back({ui::ModCtrl, ui::KeyLetter('t'), ActionPaste, false});
  std::vector<Clear> cleared;
  // OnClear returns true, so Clear Scrollback writes nothing to the program.
  open(480, 200, 1, {.Keybinds = binds, .NoDefaultKeybinds = true, .OnClear = [&](Clear c) {
                       cleared.push_back(c);
                       return true;
                     }});
  feed("some text");
  auto items = [&] {
    w->Press(20, 20, 1);
    w->Release(20, 20, 1);
    EXPECT_FALSE(w->Popups.empty());
    return w->Popups.empty() ? std::vector<platform::MenuItem>{} : w->Popups.back().Menu.Items;
  };
  std::vector<platform::MenuItem> first = items();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].Label, "Copy");
  // Nothing is selected yet, so Copy is disabled.
  EXPECT_FALSE(first[0].Enabled);
  EXPECT_EQ(first[0].Accelerator, ui::accelerator(ui::ModSuper, ui::KeyLetter('c')));
  EXPECT_EQ(first[1].Label, "Paste");
  EXPECT_EQ(first[1].Accelerator, ui::accelerator(ui::ModSuper, ui::KeyLetter('v')));
  EXPECT_EQ(first[2].Label, "Select All");
  EXPECT_EQ(first[2].Accelerator, ui::accelerator(ui::ModSuper, ui::KeyLetter('a')));
  EXPECT_EQ(first[4].Label, "Clear Scrollback");
  // Select All, after which Copy is enabled and copies the screen text.
  w->ChooseMenuItem(first[2].ID);
  std::vector<platform::MenuItem> second = items();
  ASSERT_EQ(second.size(), 5u);
  EXPECT_TRUE(second[0].Enabled);
  w->ChooseMenuItem(second[0].ID);
  EXPECT_EQ(w->Clipboard().Text, "some text");
  (void)items();
  w->ChooseMenuItem(second[4].ID);
  EXPECT_EQ(cleared, std::vector<Clear>{ClearKindScrollback});
  EXPECT_EQ(upToMarker(), "");
}

// The menu shows a binding's chord as the keys the view matches, the keys
// as pressed: Ctrl+Shift+C with the Linux defaults, which the native menu
// labels so rather than as a shortcut's Super (the Ctrl key there).
TEST_F(Paste, ContextMenuShowsTheKeysAsPressed) {
  open(480, 200, 1, {.Keybinds = defaultKeybinds("linux"), .NoDefaultKeybinds = true});
  w->Press(20, 20, 1);
  w->Release(20, 20, 1);
  ASSERT_FALSE(w->Popups.empty());
  const std::vector<platform::MenuItem> items = w->Popups.back().Menu.Items;
  ASSERT_EQ(items.size(), 5u);
  const char keys[] = {'c', 'v', 'a'};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(items[i].Label);
    const ui::Modifiers pressed = static_cast<ui::Modifiers>(ui::ModCtrl | ui::ModShift);
    // With the Linux defaults, the pressed keys are Ctrl+Shift and a letter.
    EXPECT_EQ(items[i].Accelerator, ui::accelerator(pressed, ui::KeyLetter(keys[i])));
    EXPECT_TRUE(items[i].AcceleratorPressed);
  }
  EXPECT_FALSE(items[4].AcceleratorPressed) << "Clear Scrollback has no chord";
  w->Dismiss();
}

}  // namespace
}  // namespace velk::terminal
