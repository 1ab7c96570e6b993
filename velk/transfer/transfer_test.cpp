/*
 * Tests the transfer data model. It covers items built from typed byte representations, reading
 * one format across items, lazily run providers, URL and file-path extraction, file-list
 * construction, format queries and operation negotiation. The helpers wrap plain text and uri-list
 * strings into single-representation items. Each test builds Data with New or a convenience
 * constructor and checks what Read, URLs, Files or Formats return, including the ErrUnavailable
 * and ErrProviderPanicked errors. Death tests pin the exact messages with which invalid formats
 * and duplicate representations stop the process.
 */
#include "velk/transfer/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace velk::transfer {
namespace {

// Turns the bytes into a string so EXPECT_EQ can compare and print them.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each helper makes a one-representation item; the format decides the joiner Read uses across
// items, LF for text/plain and CRLF for text/uri-list.
Item textItem(std::string_view s) { return NewItem({MakeBytes("text/plain", s)}); }
Item uriItem(std::string_view s) { return NewItem({MakeBytes("text/uri-list", s)}); }

// All four of these inputs abort instead of returning an error: an empty format, a format ending
// in a newline, two representations of the same format in one item, and a default Representation.
TEST(TransferDeathTest, InvalidFormatsAndRepresentationsStop) {
  EXPECT_DEATH(MakeBytes("", "x"), "transfer: invalid format");
  EXPECT_DEATH(MakeBytes("text/plain\n", "x"), "transfer: invalid format");
  EXPECT_DEATH(NewItem({MakeBytes("text/plain", "a"), MakeBytes("text/plain", "b")}),
               "transfer: invalid or duplicate representation");
  EXPECT_DEATH(NewItem({Representation{}}), "transfer: invalid or duplicate representation");
}

// Read concatenates the matching representation of every item that has the format, separated by
// that format's joiner; a format without a joiner yields only the first matching item.
TEST(Transfer, ReadJoinsByFormat) {
  struct Case {
    const char* name;
    Data data;
    const char* format;
    const char* want;
  };
  // Worked cases: two text items "a" and "b" read as "a\nb"; the two png items read as "one", and
  // "two" is ignored; the png-only item is skipped, leaving "t".
  const Case cases[] = {
      {"two texts by LF", New({textItem("a"), textItem("b")}), "text/plain", "a\nb"},
      {"two uri lists by CRLF", New({uriItem("file:///a"), uriItem("file:///b")}), "text/uri-list",
       "file:///a\r\nfile:///b"},
      {"other formats: first item only",
       New({NewItem({MakeBytes("image/png", "one")}), NewItem({MakeBytes("image/png", "two")})}), "image/png",
       "one"},
      {"items without the format skipped", New({NewItem({MakeBytes("image/png", "p")}), textItem("t")}),
       "text/plain", "t"},
      {"empty text stays empty", TextData(""), "text/plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Bytes> got = c.data.Read(c.format);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(str(*got), c.want);
  }
  // A format that no item offers, and empty Data, both fail with ErrUnavailable, while empty text
  // offered as text/plain succeeds with no bytes.
  EXPECT_TRUE(base::Is(TextData("a").Read("image/png").error(), ErrUnavailable));
  EXPECT_TRUE(base::Is(Data{}.Read("text/plain").error(), ErrUnavailable));
}

TEST(Transfer, ReadsAreCopies) {
  Data d = TextData("abc");
  // Read hands out its own buffer, so the write to first[0] must not reach the stored "abc".
  Bytes first = *d.Read("text/plain");
  first[0] = 'X';
  EXPECT_EQ(str(*d.Read("text/plain")), "abc");
  Data copy = d;  // shares, and still reads the same
  EXPECT_EQ(str(*copy.Items()[0].Read("text/plain")), "abc");
}

// A provider's outcome is cached after its first read, so runs stays at 1. Snapshot yields Data
// whose provider has not run yet, so its first read raises runs to 2.
TEST(Transfer, ProviderRunsOnceAndKeepsItsOutcome) {
  int runs = 0;
  Data d = New({NewItem({FromProvider("text/plain", [&]() -> base::Result<Bytes> {
    ++runs;
    return Bytes{'h', 'i'};
  })})});
  EXPECT_EQ(str(*d.Read("text/plain")), "hi");
  EXPECT_EQ(str(*d.Read("text/plain")), "hi");
  EXPECT_EQ(runs, 1);
  // A snapshot runs the provider again on its own first read.
  Data s = d.Snapshot();
  EXPECT_EQ(str(*s.Read("text/plain")), "hi");
  EXPECT_EQ(runs, 2);

  // An error outcome is cached as well: the second Read returns the same error as the first.
  const base::Error boom = base::Error::New("boom");
  Data failing = New({NewItem({FromProvider("a/b", [&]() -> base::Result<Bytes> { return std::unexpected(boom); })})});
  EXPECT_TRUE(base::Is(failing.Read("a/b").error(), boom));
  EXPECT_TRUE(base::Is(failing.Read("a/b").error(), boom));

  // An exception thrown by the provider comes back as an ErrProviderPanicked error. Its text is
  // "transfer: provider panicked: " followed by the exception's message.
  Data panicking =
      New({NewItem({FromProvider("a/b", []() -> base::Result<Bytes> { throw std::runtime_error("bad"); })})});
  base::Error err = panicking.Read("a/b").error();
  EXPECT_TRUE(base::Is(err, ErrProviderPanicked));
  EXPECT_EQ(err.Text(), "transfer: provider panicked: bad");
}

// Four threads read the same provider before it has run. The count of 1 shows that one evaluation
// happens and the other readers get its cached result.
TEST(Transfer, ProviderUnderConcurrentReaders) {
  std::atomic<int> runs = 0;
  Data d = New({NewItem({FromProvider("text/plain", [&]() -> base::Result<Bytes> {
    runs.fetch_add(1);
    return Bytes{'x'};
  })})});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(str(*d.Read("text/plain")), "x"); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(Transfer, URLsAndFiles) {
  // URLs skips the "#" comment line and blank lines and trims the surrounding spaces, but keeps
  // the inner space of "x y".
  Data list = New({uriItem("# comment\r\n  https://a.example/x y  \r\n\r\n")});
  EXPECT_EQ(*list.URLs(), std::vector<std::string>{"https://a.example/x y"});

  struct Case {
    const char* name;
    Data data;
    std::vector<std::string> want;
  };
  // Files prefers the velk file list over text/uri-list. Only file: URIs whose host is empty or
  // localhost become paths, and percent escapes are decoded. A drive-letter path or a decoded NUL
  // is dropped without failing the call.
  const Case cases[] = {
      {"file list: local hosts only",
       New({NewItem({MakeBytes("application/x-velk-file-list",
                               "file:///tmp/x\r\nfile://localhost/tmp/y\r\nfile://other/tmp/z\r\nhttps://e/x")})}),
       {"/tmp/x", "/tmp/y"}},
      {"drive letter path dropped", New({NewItem({MakeBytes("application/x-velk-file-list", "file:///C:/x")})}), {}},
      {"uri list when no file list", New({uriItem("file:///tmp/a%20b")}), {"/tmp/a b"}},
      {"NUL in path skipped", New({uriItem("file:///tmp/a%00b")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<std::string>> got = c.data.Files();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // Plain text offers neither list format, so Files fails with ErrUnavailable.
  EXPECT_TRUE(base::Is(TextData("x").Files().error(), ErrUnavailable));
}

TEST(Transfer, FileData) {
  base::Result<Data> d = FileData({"/tmp/a b", "/x"});
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->Items().size(), 2u);
  EXPECT_EQ(d->Items()[0].Formats(), (std::vector<Format>{"application/x-velk-file-list", "text/uri-list"}));
  EXPECT_EQ(str(*d->Items()[0].Read("text/uri-list")), "file:///tmp/a%20b");
  EXPECT_EQ(*d->Files(), (std::vector<std::string>{"/tmp/a b", "/x"}));
  EXPECT_EQ(str(*d->Read("application/x-velk-file-list")), "file:///tmp/a%20b\r\nfile:///x");

  // One relative path fails the whole call, and the message quotes that path; an empty path list
  // succeeds with empty Data.
  base::Result<Data> bad = FileData({"/ok", "tmp/x"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "transfer: file path must be absolute: \"tmp/x\"");
  EXPECT_TRUE(FileData({})->Empty());
}

// Formats lists each format once, in the order first seen across items; Preferred returns the
// first format in the caller's list that the data offers.
TEST(Transfer, FormatsPreferredMaterializeSnapshot) {
  Data d = New({textItem("t"), NewItem({MakeBytes("image/png", "p"), MakeBytes("text/plain", "u")})});
  EXPECT_EQ(d.Formats(), (std::vector<Format>{"text/plain", "image/png"}));
  EXPECT_TRUE(Data{}.Formats().empty());
  EXPECT_EQ(TextData("x").Preferred({"text/html", "text/plain"}), std::optional<Format>("text/plain"));
  EXPECT_EQ(TextData("x").Preferred({"text/html"}), std::nullopt);

  // Materialize with no formats fails with ErrUnavailable. With text/plain it keeps only the items
  // offering that format, so the png-only item is dropped and one item remains.
  Data mixed = New({textItem("t"), NewItem({MakeBytes("image/png", "p")})});
  EXPECT_TRUE(base::Is(mixed.Materialize({}).error(), ErrUnavailable));
  base::Result<Data> m = mixed.Materialize({"text/plain"});
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->Items().size(), 1u);
  EXPECT_EQ(str(*m->Read("text/plain")), "t");

  // The snapshot reads the same bytes and reports the same formats as its source.
  Data snap = d.Snapshot();
  EXPECT_EQ(str(*snap.Read("image/png")), "p");
  EXPECT_EQ(snap.Formats(), d.Formats());
}

TEST(Transfer, Operations) {
  // Fixed input/output pairs of raw Operation masks pin Allowed's mapping.
  const std::pair<Operation, Operation> allowed[] = {{0, 1}, {3, 3}, {4, 0}, {6, 2}};
  for (auto [in, want] : allowed) {
    SCOPED_TRACE(int(in));
    EXPECT_EQ(Allowed(in), want);
  }
  // In these cases Negotiate never yields kMove: kMove on both sides gives 0, and an offer holding
  // both kCopy and kMove gives kCopy.
  EXPECT_EQ(Negotiate(kCopy | kMove, kMove), kCopy);
  EXPECT_EQ(Negotiate(kCopy, kCopy), kCopy);
  EXPECT_EQ(Negotiate(kMove, kMove), 0);
  // Offer::Preferred follows the caller's order, not the offer's, so image/png wins because the
  // caller lists it first.
  Offer o{{"text/plain", "image/png"}, kCopy, kCopy};
  EXPECT_EQ(o.Preferred({"image/png", "text/plain"}), std::optional<Format>("image/png"));
  EXPECT_EQ(o.Preferred({"x/y"}), std::nullopt);
}

}  // namespace
}  // namespace velk::transfer
