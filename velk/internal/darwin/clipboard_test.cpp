/*
 * Tests the darwin clipboard against a fake AppKit runtime and a fake pasteboard. One plain test
 * checks the type and format mapping functions from the header. The parameterized fixture builds a
 * Backend on the fake binding and runs each case under each of the three Finish moments at which
 * the fake tells a provider it is done. Tests write payloads through WriteData with a hook that
 * counts its calls, then check what the pasteboard holds, what a paste produces, how often lazy
 * producers and the hook ran, and that the fake runtime reports no leaked objects.
 */
#include "velk/internal/darwin/clipboard.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/pasteboard_fake.h"
#include "velk/internal/headless/headless.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakePasteboard;

// Copies bytes into a std::string so expectations can compare them with string literals.
std::string text(const transfer::Bytes& b) { return {b.begin(), b.end()}; }

TEST(ClipboardCore, TypesFormatsAndLines) {
  // Built with both arguments null, so these mapping checks run without a loaded fake runtime.
  pasteboardTypes t(nullptr, nullptr);
  struct Row {
    const char* type;
    std::optional<std::string> format;
  };
  // Both UTF-16 text types read as text/plain and both file-list types as the file list;
  // public.url is the URI list and TIFF counts as PNG. The last row is the drag-session marker,
  // which maps to no format, so a listing skips it.
  for (const Row& r : {Row{"public.utf16-plain-text", "text/plain"},
                       Row{"public.utf16-external-plain-text", "text/plain"},
                       Row{"dev.velk.file-list", "application/x-velk-file-list"},
                       Row{"NSFilenamesPboardType", "application/x-velk-file-list"},
                       Row{"public.url", "text/uri-list"}, Row{"public.tiff", "image/png"},
                       Row{"dev.velk.mime.6170706c69636174696f6e2f782d76656c6b2d647261672d73657373696f6e",
                           std::nullopt}}) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(macClipboardListed(t, r.type), r.format);
  }
  // Promised types keep the formats' order, and each list's extra type follows its own type:
  // public.file-url then dev.velk.file-list, dev.velk.uri-list then public.url. Text is promised
  // only as UTF-8.
  EXPECT_EQ(macClipboardTypes(t, {"application/x-velk-file-list", "text/uri-list", "text/plain"}),
            (std::vector<std::string>{"public.file-url", "dev.velk.file-list", "dev.velk.uri-list", "public.url",
                                      "public.utf8-plain-text"}));
  auto lines = [](std::string s) { return transfer::Bytes(s.begin(), s.end()); };
  EXPECT_EQ(text(macClipboardProvided("public.url", lines("  https://a/ \r\nhttps://b/\r\n"))), "https://a/");
  EXPECT_EQ(text(macClipboardProvided("public.file-url", lines("file:///x\nfile:///y"))), "file:///x");
  EXPECT_EQ(text(macClipboardProvided("dev.velk.uri-list", lines("a\r\nb\r\n"))), "a\r\nb\r\n");
  // Listing: TIFF as PNG once, the URI list after the file list, the drag
  // marker and repeats skipped.
  EXPECT_EQ(macClipboardFormats(t, {"public.tiff", "public.png", "public.file-url", "public.url",
                                    "public.utf16-plain-text", "public.utf8-plain-text"}),
            (std::vector<transfer::Format>{"image/png", "application/x-velk-file-list", "text/uri-list",
                                           "text/plain"}));
}

// Every clipboard test runs in each of the moments AppKit may pick for
// telling a provider it is done: at once, on a later turn, never.
class Clipboard : public ::testing::TestWithParam<FakePasteboard::Finish> {
 protected:
  // The fake is loaded into the binding before the Backend is built, and Init must report no
  // error. The board is then made on the loaded fake and told when to finish. MarkLeaks comes
  // last, after the objects that setup itself creates.
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
    board = std::make_unique<FakePasteboard>(fake);
    board->SetFinish(GetParam());
    fake.Runtime.MarkLeaks();
  }
  // Turn delivers a Deferred finish before the board and then the backend are destroyed, in that
  // order.
  void TearDown() override {
    board->Turn();
    board.reset();
    be.reset();
  }
  platform::Clipboard& clip() { return be->Clipboard(); }
  // Wraps the items in the shared const transfer::Data that WriteData takes.
  static platform::TransferData payload(std::vector<transfer::Item> items) {
    return std::make_shared<const transfer::Data>(transfer::New(std::move(items)));
  }
  // Writes with a hook counting its calls.
  base::Error write(platform::TransferData data) {
    // hooks counts release-hook calls; the tests expect exactly one once a write's source is gone.
    return clip().WriteData(std::move(data), [this] { hooks++; });
  }

  FakeAppKit fake;
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
  std::unique_ptr<FakePasteboard> board;
  int hooks = 0;
};

// An empty payload wipes another application's "old" item, runs the hook at once because there is
// nothing to provide, and leaves no objects behind.
TEST_P(Clipboard, AnEmptyPayloadClearsAndCallsTheHookOnce) {
  board->Copy({{{"public.utf8-plain-text", "old"}}});
  ASSERT_FALSE(write(payload({})));
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(board->Types().empty());
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

TEST_P(Clipboard, ALazyProducerRunsWhenPastedOnce) {
  int runs = 0;
  // The producer counts its runs: the write itself must not call it, and two pastes of the same
  // type run it only once.
  auto item = transfer::NewItem({transfer::FromProvider("text/plain", [&]() -> base::Result<transfer::Bytes> {
    runs++;
    return transfer::Bytes{'h', 'i'};
  })});
  ASSERT_FALSE(write(payload({item})));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(board->Types(), (std::vector<std::vector<std::string>>{{"public.utf8-plain-text"}}));
  EXPECT_EQ(board->Paste(0, "public.utf8-plain-text"), "hi");
  EXPECT_EQ(board->Paste(0, "public.utf8-plain-text"), "hi");
  EXPECT_EQ(runs, 1);
  // Our own contents are read from the payload, exactly as written.
  EXPECT_EQ(clip().Formats(), (std::vector<transfer::Format>{"text/plain"}));
  EXPECT_EQ(hooks, 0);
  // Close gives up our contents: the hook runs and the pasteboard is left empty.
  clip().Close();
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(board->Types().empty());
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

TEST_P(Clipboard, ListsGiveTheirFirstLineToTheSystemTypesAndEveryLineToOurs) {
  auto files = transfer::FileData({"/a/one", "/b/two"});
  ASSERT_TRUE(files);
  // Two file URLs and three URIs, each line ending in CRLF, with the first URI padded with spaces.
  std::string list = "file:///a/one\r\nfile:///b/two\r\n", uris = " https://x/1 \r\nhttps://x/2\r\nhttps://x/3\r\n";
  auto item = transfer::NewItem({transfer::MakeBytes("application/x-velk-file-list", list),
                                 transfer::MakeBytes("text/uri-list", uris)});
  ASSERT_FALSE(write(payload({item})));
  EXPECT_EQ(board->Paste(0, "public.file-url"), "file:///a/one");
  EXPECT_EQ(board->Paste(0, "dev.velk.file-list"), list);
  EXPECT_EQ(board->Paste(0, "public.url"), "https://x/1");
  EXPECT_EQ(board->Paste(0, "dev.velk.uri-list"), uris);
  // Clear ends our ownership, so the hook runs here and only here.
  clip().Clear();
  EXPECT_EQ(hooks, 1);
}

TEST_P(Clipboard, AnotherApplicationsCopyReplacesOurs) {
  ASSERT_FALSE(write(payload({transfer::NewItem({transfer::MakeBytes("text/plain", "ours")})})));
  // Another application's copy moves the change count. The next Formats call sees it and releases
  // our source, which is why hooks is 1 before any read.
  board->Copy({{{"public.html", "<b>x</b>"}, {"public.utf8-plain-text", "x"}, {"public.tiff", "TIFFpx"}}});
  EXPECT_EQ(clip().Formats(), (std::vector<transfer::Format>{"text/html", "text/plain", "image/png"}));
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(clip().ReadText(), "x");
  EXPECT_EQ(clip().ReadHTML(), "<b>x</b>");
  // ReadImage returns PNG for the TIFF item: "TIFFpx" comes back as "PNGpx". AvailableFormats
  // instead lists the raw pasteboard types in their order.
  EXPECT_EQ(text(clip().ReadImage()), "PNGpx");
  EXPECT_EQ(clip().AvailableFormats(),
            (std::vector<std::string>{"public.html", "public.utf8-plain-text", "public.tiff"}));
  // Flush and Close leave another application's contents alone.
  EXPECT_FALSE(clip().Flush());
  clip().Close();
  // The other application's single item is still there.
  EXPECT_EQ(board->Types().size(), 1u);
  EXPECT_EQ(hooks, 1);
}

TEST_P(Clipboard, ReadsConvertTextImagesAndFileReferences) {
  // The pasteboard copy of the reference URL has 27 bytes: the 26-character string plus its
  // trailing NUL. The read still resolves it to the registered path.
  fake.AddFileReference("file:///.file/id=6571367.8", "file:///Users/me/a.txt");
  board->Copy({{{"public.utf16-plain-text", "wide"}},
               {{"public.tiff", "TIFFpixels"}},
               {{"public.file-url", std::string("file:///.file/id=6571367.8\0", 27)}},
               {{"NSFilenamesPboardType", "/x/y\n/x/z"}}});
  // One item per pasteboard item. UTF-16 text reads as text/plain and TIFF as PNG. The reference
  // resolves to a file URL. The NSFilenamesPboardType paths become file URLs joined by CRLF, with
  // no CRLF after the last one.
  auto got = clip().ReadData({"text/plain", "image/png", "application/x-velk-file-list"});
  ASSERT_TRUE(got) << got.error().Text();
  const auto& items = (*got)->Items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(text(*items[0].Read("text/plain")), "wide");
  EXPECT_EQ(text(*items[1].Read("image/png")), "PNGpixels");
  EXPECT_EQ(text(*items[2].Read("application/x-velk-file-list")), "file:///Users/me/a.txt");
  EXPECT_EQ(text(*items[3].Read("application/x-velk-file-list")), "file:///x/y\r\nfile:///x/z");
  // text/uri-list is listed right after the file list, even though no item carries a URL type.
  EXPECT_EQ(clip().Formats(),
            (std::vector<transfer::Format>{"text/plain", "image/png", "application/x-velk-file-list",
                                           "text/uri-list"}));
  // Nothing readable in the wanted formats.
  EXPECT_TRUE(base::Is(clip().ReadData({"text/html"}).error(), transfer::ErrUnavailable));
}

TEST_P(Clipboard, ReadFailures) {
  struct Row {
    const char* name;
    FakePasteboard::Item item;
    base::Error want;
  };
  // Each row puts one bad item beside a good text item. The whole read then fails instead of
  // dropping the bad item: the bad TIFF with ErrCannotConvertImage, and the relative path with an
  // error whose text names "rel".
  for (const Row& r : {Row{"bad TIFF", {{"public.tiff", "GIF"}}, ErrCannotConvertImage},
                       Row{"relative path", {{"NSFilenamesPboardType", "/a\nrel"}}, base::Error()}}) {
    SCOPED_TRACE(r.name);
    board->Copy({{{"public.utf8-plain-text", "fine"}}, r.item});
    auto got = clip().ReadData({"text/plain", "image/png", "application/x-velk-file-list"});
    ASSERT_FALSE(got);
    if (r.want) EXPECT_TRUE(base::Is(got.error(), r.want)) << got.error().Text();
    else EXPECT_NE(got.error().Text().find("rel"), std::string::npos) << got.error().Text();
  }
}

// kClipboardLimit is 0x4000000 bytes, 64 × 1,048,576. A type holding exactly that much reads, and
// one byte more fails the whole read with ErrClipboardTooLarge. ReadImage reports the same case as
// an empty result, not an error.
TEST_P(Clipboard, SixtyFourMiBIsTheMostOneTypeMayHold) {
  // A small item and a big one (built in place: the data is large).
  auto copy = [&](const char* type, std::size_t size) {
    std::vector<FakePasteboard::Item> items(2);
    items[0].emplace_back("public.utf8-plain-text", "fine");
    items[1].emplace_back(type, std::string(size, 'x'));
    board->Copy(items);
  };
  copy("public.utf8-plain-text", kClipboardLimit);
  auto got = clip().ReadData({"text/plain"});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ((*got)->Items().size(), 2u);
  copy("public.utf8-plain-text", kClipboardLimit + 1);
  EXPECT_TRUE(base::Is(clip().ReadData({"text/plain"}).error(), ErrClipboardTooLarge));
  // An image above the limit is no image at all.
  copy("public.png", kClipboardLimit + 1);
  EXPECT_TRUE(clip().ReadImage().empty());
}

TEST_P(Clipboard, AChangeDuringAReadFailsIt) {
  board->Copy({{{"public.utf8-plain-text", "a"}}});
  // BeforeNextRead swaps the contents just as the read begins. The read then fails with
  // ErrClipboardChanged rather than returning either copy.
  board->BeforeNextRead([&] { board->Copy({{{"public.utf8-plain-text", "b"}}}); });
  auto got = clip().ReadData({"text/plain"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), platform::ErrClipboardChanged));
}

TEST_P(Clipboard, FlushMakesTheDataPlainAndReleasesTheSource) {
  int runs = 0;
  auto item = transfer::NewItem({transfer::MakeBytes("text/uri-list", "https://a/\r\nhttps://b/\r\n"),
                                 transfer::FromProvider("text/plain", [&]() -> base::Result<transfer::Bytes> {
                                   runs++;
                                   return transfer::Bytes{'t'};
                                 })});
  // Flush runs the lazy producer once and puts plain data under every promised type, in the
  // formats' order. It also releases the source, so the hook runs once.
  ASSERT_FALSE(write(payload({item})));
  ASSERT_FALSE(clip().Flush());
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(board->Types(), (std::vector<std::vector<std::string>>{
                                {"dev.velk.uri-list", "public.url", "public.utf8-plain-text"}}));
  EXPECT_EQ(board->Paste(0, "public.url"), "https://a/");
  EXPECT_EQ(board->Paste(0, "public.utf8-plain-text"), "t");
  // Nothing of ours is left: a second flush and a close do nothing.
  const auto clears = board->Clears();
  EXPECT_FALSE(clip().Flush());
  clip().Close();
  EXPECT_EQ(board->Clears(), clears);
  EXPECT_EQ(hooks, 1);
  // What is left is the pasteboard's own item and its data.
  for (const auto& name : fake.Runtime.Leaks()) EXPECT_TRUE(name == "NSPasteboardItem" || name == "NSData") << name;
}

TEST_P(Clipboard, ARefusedWriteReportsAndKeepsTheHook) {
  // A refused write returns ErrCannotWritePasteboard and never calls the hook, and no source is
  // kept, so Formats is empty.
  board->RefuseWrites(true);
  EXPECT_TRUE(base::Is(write(payload({transfer::NewItem({transfer::MakeBytes("text/plain", "x")})})),
                       ErrCannotWritePasteboard));
  EXPECT_EQ(hooks, 0);
  EXPECT_TRUE(clip().Formats().empty());
  board->RefuseWrites(false);
  // WriteHTML puts the markup under public.html and the same markup under plain text.
  clip().WriteHTML("<i>x</i>");
  EXPECT_EQ(board->Paste(0, "public.html"), "<i>x</i>");
  EXPECT_EQ(board->Paste(0, "public.utf8-plain-text"), "<i>x</i>");
  // An empty image fails with ErrInvalidImage.
  EXPECT_TRUE(base::Is(clip().WriteImage(transfer::Bytes{}), ErrInvalidImage));
  clip().Close();
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
  // After Close, no objects leak and no blocks stay alive.
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);
}

// However the source of a write is found gone (another application's copy
// noticed by a read, a listing, a flush or a close; a clear or a later
// write before AppKit has said it is done), its hook runs once, and
// AppKit's late word changes nothing.
TEST_P(Clipboard, AWritesHookRunsOnceHoweverItsSourceIsFoundGone) {
  struct Row {
    const char* name;
    bool other_copy;
    std::function<void()> act;
  };
  // Rows marked other_copy let another application copy before the act, so the act finds our
  // source gone. Clear and a later write end the source themselves.
  const Row rows[] = {
      {"read", true, [&] { static_cast<void>(clip().ReadData({"text/plain"})); }},
      {"formats", true, [&] { clip().Formats(); }},
      {"flush", true, [&] { EXPECT_FALSE(clip().Flush()); }},
      {"close", true, [&] { clip().Close(); }},
      {"clear", false, [&] { clip().Clear(); }},
      {"write", false, [&] { clip().WriteText("later"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    hooks = 0;
    ASSERT_FALSE(write(payload({transfer::NewItem({transfer::MakeBytes("text/plain", "ours")})})));
    if (r.other_copy) board->Copy({{{"public.utf8-plain-text", "theirs"}}});
    // The hook must reach 1 from the act alone and stay 1 after Turn delivers AppKit's late
    // finish, with no runtime violations. The Clear at the end resets the board for the next row.
    r.act();
    EXPECT_EQ(hooks, 1);
    board->Turn();
    EXPECT_EQ(hooks, 1);
    EXPECT_TRUE(fake.Runtime.Violations().empty());
    clip().Clear();
  }
}

// Names each instantiation after its Finish value; "Unknown" is reached only by a value outside
// the three cases.
std::string finishName(const ::testing::TestParamInfo<FakePasteboard::Finish>& p) {
  switch (p.param) {
    case FakePasteboard::Finish::Synchronous: return "Synchronous";
    case FakePasteboard::Finish::Deferred: return "Deferred";
    case FakePasteboard::Finish::Never: return "Never";
  }
  return "Unknown";
}

// Every TEST_P above runs once for each of the three finish moments.
INSTANTIATE_TEST_SUITE_P(Finish, Clipboard,
                         ::testing::Values(FakePasteboard::Finish::Synchronous, FakePasteboard::Finish::Deferred,
                                           FakePasteboard::Finish::Never),
                         finishName);

}  // namespace
}  // namespace velk::darwin
