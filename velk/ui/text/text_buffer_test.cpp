// Shared text documents: their snapshots and changes, editors bound to them,
// publishing that keeps the user's edits when another writer got there
// first, and writers and readers on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "velk/ui/text/editor.h"
#include "velk/ui/text/editor_test.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/text_buffer.h"

namespace velk::ui {
namespace {

using namespace edittest;

TEST(TextBuffer, SnapshotsAndChanges) {
  TextBuffer d;
  EXPECT_EQ(d.Len(), 0);
  EXPECT_EQ(d.LineCount(), 1);
  EXPECT_EQ(d.Version(), 0u);
  EXPECT_EQ(d.String(), "");

  d.Set("a\U0001F600bc\nline two\n");
  EXPECT_EQ(d.Version(), 1u);
  const TextSnapshot before = d.Snapshot();
  d.Replace(0, 1, "A");
  EXPECT_EQ(d.Version(), 2u);
  EXPECT_EQ(before.String(), "a\U0001F600bc\nline two\n") << "a snapshot never changes";
  EXPECT_EQ(before.Version(), 1u);
  EXPECT_EQ(before.Len(), 14);

  EXPECT_EQ(d.ReplaceUTF16(3, 1, "E"), std::pair(1, 3)) << "reversed, the emoji's two units";
  EXPECT_EQ(d.String(), "AEbc\nline two\n");
  EXPECT_EQ(d.Version(), 3u);
  d.Restore(before);
  EXPECT_EQ(d.String(), before.String());
  EXPECT_EQ(d.Version(), 4u) << "a restored text has a new version";

  const TextSnapshot s = d.Snapshot();
  const TextSnapshot::RangeText t = s.TextForRange(2, 4);
  EXPECT_EQ(t.Text, "\U0001F600b") << "a start between the halves takes the whole rune";
  EXPECT_EQ(t.Start, 1);
  EXPECT_EQ(t.End, 4);
  EXPECT_EQ(s.LineRange(2), std::pair(s.Len(), s.Len())) << "the last line after a final newline";
  EXPECT_EQ(s.LineAt(4), 0) << "a newline belongs to the line it ends";
  EXPECT_EQ(s.Line(1), "line two");
  EXPECT_EQ(s.UTF16Offset(2), 3);
  EXPECT_EQ(s.RuneOffset(2), 1);
  std::string written;
  const rope::WriteResult w = s.WriteTo([&](std::string_view p) {
    written += p;
    return rope::WriteResult{static_cast<std::int64_t>(p.size()), {}};
  });
  EXPECT_EQ(written, s.String());
  EXPECT_EQ(w.N, s.ByteLen());

  const TextSnapshot now = d.Snapshot();
  auto [cur, ok] = d.compareRestore(before, rope::Build("x"));
  EXPECT_FALSE(ok) << "a snapshot one version old";
  EXPECT_EQ(cur, now);
  EXPECT_EQ(d.Snapshot(), now) << "nothing changed";
}

// An area editor bound to a document, as the text area builder makes it.
struct bound {
  TextBuffer doc;
  std::unique_ptr<editor> e;
  std::unique_ptr<widgetTextInput> client;
  explicit bound(const std::string& text) {
    doc.Set(text);
    e = textArea("", 0);
    e->document = &doc;
    e->loadBuffer(doc.Snapshot());
    client = std::make_unique<widgetTextInput>(e.get(), nullptr, 0);
    e->client = client.get();
  }
  void type(int at, const std::string& s) {
    e->sel.caret = e->sel.anchor = at;
    e->insert(s);
  }
};

TEST(TextBufferEditor, OthersChangesReloadTheEditor) {
  bound b("one\ntwo");
  b.type(7, "!");
  b.client->publish();
  EXPECT_EQ(b.doc.String(), "one\ntwo!");
  EXPECT_FALSE(b.e->undo.empty()) << "its own edits keep the history";
  b.e->syncBuffer();
  EXPECT_FALSE(b.e->undo.empty());
  std::thread([&] { b.doc.Set("x"); }).join();
  b.e->syncBuffer();
  EXPECT_EQ(b.e->String(), "x");
  EXPECT_TRUE(b.e->undo.empty());
  EXPECT_EQ(b.e->sel.caret, 1) << "clamped";
}

// A lost compare-and-swap keeps what the user typed unless the two changes
// overlap.
TEST(TextBufferEditor, PublishingAfterAnotherWriter) {
  struct Row {
    const char* name;
    int at;               // where the user types "X"
    int from, to;         // what the other writer replaces by "yy"
    std::string doc;      // the document after publishing
    int caret;
  };
  const Row rows[] = {
      {"the user's edit before the other", 1, 5, 6, "aXbcd\nyyf", 2},
      {"the user's edit after the other", 7, 0, 2, "yycd\nefX", 8},
      {"overlapping: the document wins", 2, 1, 3, "ayyd\nef", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bound b("abcd\nef");
    b.type(r.at, "X");
    b.doc.Replace(r.from, r.to, "yy");
    b.client->publish();
    EXPECT_EQ(b.doc.String(), r.doc);
    EXPECT_EQ(b.e->String(), r.doc);
    EXPECT_EQ(b.e->sel.caret, r.caret);
    EXPECT_EQ(b.e->published, b.doc.Snapshot());
  }
}

// Writers change the document while readers check that their snapshots
// never change and that versions rise one change at a time; the editor on
// the "UI thread" keeps every keystroke, none overlapping the writers'.
TEST(TextBufferConcurrency, WritersReadersAndAnEditor) {
  bound b("head\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      // Appends at the end in one step: reading the length first could put
      // the "w" among the editor's keystrokes, and changes that overlap
      // rightly let the document win.
      for (int i = 0; i < 300; ++i) b.doc.ReplaceUTF16(INT_MAX, INT_MAX, "w");
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      std::uint64_t last = 0;
      while (!stop.load()) {
        const TextSnapshot s = b.doc.Snapshot();
        const std::string text = s.String();
        ASSERT_GE(s.Version(), last);
        last = s.Version();
        ASSERT_EQ(s.String(), text) << "a snapshot never changes";
        ASSERT_EQ(static_cast<int>(text.size()), s.ByteLen());
      }
    });
  }
  for (int k = 0; k < 100; ++k) {
    b.client->prepare();
    b.type(0, "k");
    b.client->publish();
  }
  for (std::size_t i = 0; i < 2; ++i) threads[i].join();
  stop = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  const std::string text = b.doc.String();
  EXPECT_EQ(std::count(text.begin(), text.end(), 'k'), 100) << "every keystroke kept";
  EXPECT_EQ(std::count(text.begin(), text.end(), 'w'), 600);
  EXPECT_EQ(b.doc.Version(), 1u + 600u + 100u) << "one version per change";
}

}  // namespace
}  // namespace velk::ui
