/*
 * Checks the rope functions against slow reference answers worked out rune by rune from a plain
 * std::string. naiveSummary, Oracle and Model recompute counts, conversions and edits the way the
 * rope's contract describes them. checkNode and checkShape walk a tree to verify heights, balance,
 * cached counts, and that no child boundary splits a valid sequence. Table tests pin exact leaf
 * sizes, clamping and edge offsets, while RandomEditsMatchAString applies seeded random edits to a
 * rope and a Model in lockstep and calls checkAgainst after every step. Old roots kept in a
 * history, and a snapshot read from several threads while another root is edited, must keep their
 * original text.
 */
#include "velk/internal/rope/rope.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <random>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace velk::rope {

// Defined in the rope namespace rather than the anonymous one so that googletest finds it by
// argument-dependent lookup and prints a Summary's four counts in failure messages instead of raw
// bytes.
void PrintTo(const Summary& s, std::ostream* os) {
  *os << fmt::format("{{Bytes {} Runes {} Units {} Lines {}}}", s.Bytes, s.Runes, s.Units, s.Lines);
}

namespace {

// The oracle: rune by rune through base's decoder, no fast paths.
Summary naiveSummary(std::string_view s) {
  // Bytes is simply the length; the loop fills the other three counts one decoded rune at a time.
  Summary sum{static_cast<int64_t>(s.size()), 0, 0, 0};
  for (size_t i = 0; i < s.size();) {
    base::RuneAt r = base::DecodeRune(s.substr(i));
    sum.Runes++;
    // A rune at or above 0x10000 takes a surrogate pair, so two UTF-16 units; invalid bytes decode
    // below that and count one unit.
    sum.Units += r.rune >= 0x10000 ? 2 : 1;
    // Tested only at rune starts, which is enough because a line feed byte always decodes as a
    // rune of its own.
    sum.Lines += s[i] == '\n';
    i += r.width;
  }
  return sum;
}

// Collects leaf texts by recursion, left subtree before right, so their concatenation is the
// rope's text; a null rope gives no leaves.
std::vector<std::string> leavesOf(const Rope& r) {
  std::vector<std::string> out;
  // The lambda takes itself as a parameter so that it can recurse without a std::function.
  auto walk = [&](auto& self, const Node* n) -> void {
    if (!n) return;
    if (n->IsLeaf()) {
      out.emplace_back(n->LeafText());
      return;
    }
    self(self, n->Left().get());
    self(self, n->Right().get());
  };
  walk(walk, r.get());
  return out;
}

std::string textOf(const Rope& r) {
  std::string out;
  for (const auto& leaf : leavesOf(r)) out += leaf;
  return out;
}

// Equal texts, or where they first differ; long texts are not printed whole.
testing::AssertionResult sameText(std::string_view got, std::string_view want) {
  if (got == want) return testing::AssertionSuccess();
  // at stops at the first differing byte, or at the shorter length when one text is a prefix of
  // the other.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << fmt::format("texts of {} and {} bytes differ from byte {}: {} against {}",
                                                    got.size(), want.size(), at,
                                                    base::QuotePrefix(got.substr(at), 20),
                                                    base::QuotePrefix(want.substr(at), 20));
}

// Checks every node's shape and counts; returns the node's text.
std::string checkNode(const Node* n) {
  if (n->IsLeaf()) {
    EXPECT_FALSE(n->LeafText().empty()) << "empty leaf";
    EXPECT_EQ(n->Height(), 1);
    EXPECT_EQ(n->Right(), nullptr);
    // A leaf's cached counts must match decoding its text alone, which holds only if the leaf's
    // edges cut no valid sequence.
    EXPECT_EQ(n->Sum(), naiveSummary(n->LeafText())) << "leaf " << base::QuotePrefix(n->LeafText(), 40);
    return std::string(n->LeafText());
  }
  EXPECT_NE(n->Right(), nullptr) << "branch with one child";
  EXPECT_TRUE(n->LeafText().empty());
  // Every branch re-summarizes its whole text, so each byte is decoded once per level above it;
  // the random test runs this only on every fifth step.
  std::string text = checkNode(n->Left().get()) + checkNode(n->Right().get());
  int hl = n->Left()->Height(), hr = n->Right()->Height();
  // Height balance: sibling heights may differ by at most one.
  EXPECT_LE(std::abs(hl - hr), 1) << "children of heights " << hl << " and " << hr;
  EXPECT_EQ(n->Height(), std::max(hl, hr) + 1);
  // Decoding the whole branch text, not adding the children's sums, catches a rune split across
  // the two children, whose sums would count its bytes as separate invalid runes.
  EXPECT_EQ(n->Sum(), naiveSummary(text)) << "branch over " << base::QuotePrefix(text, 40);
  EXPECT_EQ(n->LeftSum(), n->Left()->Sum());
  return text;
}

// An empty rope is null and has empty text, so there is nothing to check.
std::string checkTree(const Rope& r) { return r ? checkNode(r.get()) : std::string(); }

// The same invariants at less cost, for a rope whose text is known to be
// `text` with runes starting at `starts`: each leaf decoded on its own, each
// branch's counts the sum of its children's, and every meeting point of two
// children a rune boundary of the whole text, so that no rune is counted
// apart on both sides. Together these give the invariant checkNode checks.
void checkShape(const Node* n, int64_t offset, const std::vector<int64_t>& starts) {
  if (n->IsLeaf()) {
    EXPECT_FALSE(n->LeafText().empty()) << "empty leaf";
    EXPECT_EQ(n->Height(), 1);
    EXPECT_EQ(n->Sum(), naiveSummary(n->LeafText())) << "leaf at " << offset;
    return;
  }
  ASSERT_NE(n->Right(), nullptr) << "branch with one child";
  checkShape(n->Left().get(), offset, starts);
  // seam is the absolute byte offset where the right child begins; the right subtree is checked
  // with it as its own offset.
  int64_t seam = offset + n->Left()->Sum().Bytes;
  checkShape(n->Right().get(), seam, starts);
  // starts holds every rune start of the whole text plus its length, sorted, so a seam missing
  // from it lies inside a valid multi-byte sequence.
  EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), seam)) << "a rune straddles byte " << seam;
  int hl = n->Left()->Height(), hr = n->Right()->Height();
  EXPECT_LE(std::abs(hl - hr), 1) << "children of heights " << hl << " and " << hr;
  EXPECT_EQ(n->Height(), std::max(hl, hr) + 1);
  // Plain addition suffices here, because the seam check already shows that the children's texts
  // decode the same apart as together.
  EXPECT_EQ(n->Sum(), n->Left()->Sum() + n->Right()->Sum());
  EXPECT_EQ(n->LeftSum(), n->Left()->Sum());
}

// Byte length of a rope, treating null as the empty text.
int64_t bytesOf(const Rope& r) { return r ? r->Sum().Bytes : 0; }

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kZhong = "\xE4\xB8\xAD";      // U+4E2D

// 10000 bytes of 'a' give leaves of 4096, 4096 and 1808 bytes; three leaves split one and two, so
// the root's left child is a leaf, its right a branch of height 2, and the root has height 3.
TEST(RopeTest, BuildCutsLeavesAndHalves) {
  Rope r = Build(std::string(10000, 'a'));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Height(), 3);
  ASSERT_TRUE(r->Left()->IsLeaf());
  EXPECT_EQ(r->Left()->Sum().Bytes, 4096);
  EXPECT_EQ(r->Right()->Height(), 2);
  std::vector<size_t> sizes;
  for (const auto& leaf : leavesOf(r)) sizes.push_back(leaf.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));

  // 4095 ASCII bytes put the 4096-byte mark inside the four-byte kGrin, so the cut moves to the
  // next rune boundary and one leaf of 4099 bytes holds everything.
  Rope long_leaf = Build(std::string(4095, 'a') + kGrin);
  ASSERT_TRUE(long_leaf->IsLeaf());
  EXPECT_EQ(long_leaf->Sum().Bytes, 4099);

  // Empty input builds the null rope; one byte builds a single leaf.
  EXPECT_EQ(Build(""), nullptr);
  EXPECT_EQ(Build("x")->Height(), 1);
}

TEST(RopeTest, BuildMatchesRuneByRuneCutting) {
  // Leaves grow rune by rune while they hold fewer than 4096 bytes.
  std::mt19937 rng(7);
  // The pieces mix whole sequences with lone or truncated ones, so cut points fall next to invalid
  // bytes as well as after complete runes.
  const std::string pieces[] = {"a", "\n", "\xC3\xA9", kZhong, kGrin, "\xFF", "\x80", "\xE4\xB8", "\xF0\x9F\x98"};
  for (int round = 0; round < 20; ++round) {
    std::string s;
    size_t n = std::uniform_int_distribution<size_t>(0, 20000)(rng);
    while (s.size() < n) s += pieces[rng() % std::size(pieces)];
    std::vector<std::string> want;
    // Expected leaves: each grows rune by rune while it holds fewer than 4096 bytes, so it ends at
    // the first boundary at or after 4096 and only the last may be shorter.
    for (size_t pos = 0; pos < s.size();) {
      size_t end = pos;
      while (end < s.size() && end - pos < 4096) end += base::DecodeRune(std::string_view(s).substr(end)).width;
      want.push_back(s.substr(pos, end - pos));
      pos = end;
    }
    Rope r = Build(s);
    EXPECT_EQ(leavesOf(r), want) << "round " << round;
    checkTree(r);
    int leaves = static_cast<int>(want.size());
    // The lowest height for this many leaves, 1 + ceil(log2(leaves)) via bit_width: 1 leaf gives
    // bit_width(0) = 0 and height 1, 3 leaves give bit_width(2) = 2 and height 3, 5 leaves give
    // bit_width(4) = 3 and height 4.
    int min_height = leaves == 0 ? 0 : 1 + static_cast<int>(std::bit_width(static_cast<unsigned>(leaves - 1)));
    EXPECT_EQ(r ? r->Height() : 0, min_height) << "round " << round;
  }
}

TEST(RopeTest, JoinMergesSmallLeaves) {
  struct Row {
    const char* name;
    size_t a, b;
    bool one_leaf;
  };
  // 2000 + 2096 = 4096 bytes fits Join's merge limit and gives one leaf of height 1; one byte
  // more, 4097, keeps two leaves under a branch of height 2.
  const Row rows[] = {{"2000 + 2096 fit one leaf", 2000, 2096, true}, {"2000 + 2097 do not", 2000, 2097, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rope r = Join(Build(std::string(row.a, 'a')), Build(std::string(row.b, 'b')));
    EXPECT_EQ(r->IsLeaf(), row.one_leaf);
    EXPECT_EQ(r->Height(), row.one_leaf ? 1 : 2);
    EXPECT_TRUE(sameText(textOf(r), std::string(row.a, 'a') + std::string(row.b, 'b')));
  }
  Rope x = Build("x");
  // Joining with the empty rope returns the other operand itself, compared here by pointer.
  EXPECT_EQ(Join(x, nullptr), x);
  EXPECT_EQ(Join(nullptr, x), x);
  EXPECT_EQ(Join(nullptr, nullptr), nullptr);
}

TEST(RopeTest, JoinRebalances) {
  // Joining ropes of very different heights, both ways, keeps every node
  // within one level.
  Rope big = Build(std::string(300000, 'x'));
  // r starts null; each round appends a growing rope on the right and prepends a 5000-byte one on
  // the left, so joins meet trees of unequal heights from both sides.
  Rope r;
  for (int i = 0; i < 40; ++i) {
    r = Join(r, Build(std::string(3000 + 97 * static_cast<size_t>(i), 'a')));
    r = Join(Build(std::string(5000, 'b')), r);
  }
  // big appears twice in the result, which immutable shared nodes allow; wrapping r between two
  // tall ropes forces rebalancing on both sides.
  r = Join(big, Join(r, big));
  std::string text = checkTree(r);
  EXPECT_EQ(text.size(), static_cast<size_t>(r->Sum().Bytes));
}

TEST(RopeTest, Edits) {
  struct Row {
    const char* name;
    Rope (*edit)(const Rope&);
    std::string want;
  };
  // Traces on "0123456789": runes 5..2 are taken as 2..5 and give "01_56789"; bytes 5..2 remove
  // nothing and insert at 5; start -4 clamps to 0 so bytes 0..3 go; 12..40 clamps to 10..10 and
  // appends; runes 8..99 clamp to 8..10.
  const Row rows[] = {
      {"Replace with a reversed rune range replaces it", [](const Rope& r) { return Replace(r, 5, 2, "_"); }, "01_56789"},
      {"ReplaceBytes with a reversed range inserts", [](const Rope& r) { return ReplaceBytes(r, 5, 2, "_"); },
       "01234_56789"},
      {"ReplaceBytes clamps", [](const Rope& r) { return ReplaceBytes(r, -4, 3, ""); }, "3456789"},
      {"ReplaceBytes past the end appends", [](const Rope& r) { return ReplaceBytes(r, 12, 40, "!"); },
       "0123456789!"},
      {"Replace clamps", [](const Rope& r) { return Replace(r, 8, 99, ""); }, "01234567"},
      {"Replace everything", [](const Rope& r) { return Replace(r, 0, 10, ""); }, ""},
  };
  Rope digits = Build("0123456789");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(textOf(row.edit(digits)), row.want);
  }
  // Every edit above returned a new root; the original keeps its text.
  EXPECT_EQ(textOf(digits), "0123456789");
  // Runes, not bytes.
  EXPECT_EQ(textOf(Replace(Build("h\xC3\xA9llo"), 1, 2, "e")), "hello");
  // Editing the null rope works as editing an empty text.
  EXPECT_EQ(textOf(Replace(nullptr, 0, 0, "new")), "new");
  // An edit that changes nothing gives the rope back.
  EXPECT_EQ(ReplaceBytes(digits, 3, 3, ""), digits);

  // Splitting the empty rope yields two empty ropes whatever the offset.
  auto [left, right] = Split(nullptr, 3);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(right, nullptr);
}

TEST(RopeTest, Conversions) {
  enum Op { kByteOfRune, kRuneOfUnit, kLineStart, kPrefixBytes, kPrefixRunes, kRuneAt };
  struct Row {
    const char* name;
    std::string text;
    Op op;
    int64_t arg;
    int64_t want;
  };
  // "a", kGrin and "b": 6 bytes, 3 runes and 4 UTF-16 units since kGrin takes a surrogate pair, as
  // the Summary check after the loop confirms.
  const std::string grin_line = "a" + kGrin + "b";
  const Row rows[] = {
      {"ByteOfRune before the start", "h\xC3\xA9llo", kByteOfRune, -3, 0},
      {"ByteOfRune after é", "h\xC3\xA9llo", kByteOfRune, 2, 3},
      {"ByteOfRune past the end", "h\xC3\xA9llo", kByteOfRune, 9, 6},
      {"ByteOfRune of the empty rope", "", kByteOfRune, 2, 0},
      {"RuneOfUnit 0", grin_line, kRuneOfUnit, 0, 0},
      {"RuneOfUnit 1: the pair's first unit", grin_line, kRuneOfUnit, 1, 1},
      {"RuneOfUnit 2: the pair's second unit", grin_line, kRuneOfUnit, 2, 1},
      {"RuneOfUnit 3", grin_line, kRuneOfUnit, 3, 2},
      {"RuneOfUnit past the end", grin_line, kRuneOfUnit, 9, 3},
      {"RuneOfUnit before the start", grin_line, kRuneOfUnit, -1, 0},
      {"RuneOfUnit over invalid bytes", "\xFF\x80" + kGrin + "z", kRuneOfUnit, 4, 3},
      {"LineStart 0", "x\ny\n", kLineStart, 0, 0},
      {"LineStart 1", "x\ny\n", kLineStart, 1, 2},
      {"LineStart 2: the empty last line", "x\ny\n", kLineStart, 2, 4},
      {"LineStart 3: past the last line", "x\ny\n", kLineStart, 3, 4},
      {"LineStart -1", "x\ny\n", kLineStart, -1, 0},
      {"LineStart of the empty rope", "", kLineStart, 1, 0},
      {"Prefix over é: bytes", "h\xC3\xA9llo", kPrefixBytes, 3, 3},
      {"Prefix over é: runes", "h\xC3\xA9llo", kPrefixRunes, 3, 2},
      {"Prefix inside é counts an invalid byte", "h\xC3\xA9llo", kPrefixRunes, 2, 2},
      {"RuneAt inside a sequence", "h\xC3\xA9llo", kRuneAt, 2, 0xFFFD},
      {"RuneAt of é", "h\xC3\xA9llo", kRuneAt, 1, 0xE9},
      {"RuneAt of an emoji", grin_line, kRuneAt, 1, 0x1F600},
      {"RuneAt of an invalid byte", "a\xFF", kRuneAt, 1, 0xFFFD},
      {"RuneAt past the end", "ab", kRuneAt, 2, 0},
      {"RuneAt before the start", "ab", kRuneAt, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same answers from one leaf and from a rope of many, with the text
    // at a leaf's end.
    const std::string pad(9000, '.');
    // Each row runs twice: on its text alone, and after 9000 ASCII bytes in a separate rope, so
    // the walk must descend past a left subtree. The pad has no line feeds, so it shifts bytes,
    // runes and units by 9000 each and lines by none.
    for (const auto& [rope, shift_bytes, shift_runes] :
         {std::tuple{Build(row.text), int64_t{0}, int64_t{0}},
          std::tuple{Join(Build(pad), Build(row.text)), int64_t{9000}, int64_t{9000}}}) {
      Text text(rope);
      int64_t got = 0, want = row.want;
      switch (row.op) {
        case kByteOfRune:
          // Negative arguments clamp to 0 either way and are not shifted; others are moved past
          // the pad and the answer moved back, e.g. rune 2 of "héllo" becomes rune 9002, whose
          // byte 9003 minus 9000 gives 3.
          got = row.arg < 0 ? ByteOfRune(rope, row.arg) : ByteOfRune(rope, row.arg + shift_runes) - shift_bytes;
          break;
        case kRuneOfUnit:
          got = row.arg < 0 ? RuneOfUnit(rope, row.arg) : RuneOfUnit(rope, row.arg + shift_runes) - shift_runes;
          break;
        case kLineStart:
          got = LineStart(rope, row.arg) - (row.arg <= 0 ? 0 : shift_bytes);
          break;
        case kPrefixBytes:
          got = Prefix(rope, row.arg + shift_bytes).Bytes - shift_bytes;
          break;
        case kPrefixRunes:
          got = Prefix(rope, row.arg + shift_bytes).Runes - shift_runes;
          break;
        case kRuneAt:
          // RuneAt takes a byte offset; negative ones stay outside the text and give 0.
          got = text.RuneAt(row.arg < 0 ? row.arg : row.arg + shift_bytes);
          break;
      }
      // With an empty text every answer comes from the pad alone, so only the unpadded run is
      // checked.
      if (shift_bytes != 0 && row.text.empty()) continue;  // the pad answers instead
      EXPECT_EQ(got, want) << (shift_bytes ? "after a pad" : "alone");
    }
  }
  Rope grins = Build(grin_line);
  EXPECT_EQ(grins->Sum(), (Summary{6, 3, 4, 0}));
}

TEST(RopeTest, RuneAtAcrossLeaves) {
  // The rune's bytes lie in two leaves.
  Rope r = Join(Build(std::string(4095, 'a') + "\xE4"), Build("\xB8\xAD" + std::string(4095, 'b')));
  EXPECT_EQ(Text(r).RuneAt(4095), 0x4E2D);
}

TEST(RopeTest, SliceReadAndChunks) {
  std::string s;
  // Lines of "line i ", kZhong and a line feed, up to at least 20000 bytes, so there are several
  // leaves and many multi-byte runes.
  for (int i = 0; s.size() < 20000; ++i) s += fmt::format("line {} {}\n", i, kZhong);
  Rope r = Build(s);
  Text text(r);
  struct Range {
    int64_t start, end;
  };
  // Ranges cover a leaf boundary (4090..4100), a reversed range, a negative start, an end past the
  // text, the whole text and an empty range on a leaf seam; the expectation clamps both ends to
  // [0, size] and is empty unless start < end.
  for (auto [start, end] : {Range{0, 20}, Range{4090, 4100}, Range{5, 2}, Range{-5, 3}, Range{19990, 99999},
                            Range{0, 99999}, Range{8192, 8192}}) {
    SCOPED_TRACE(fmt::format("[{}, {})", start, end));
    int64_t n = static_cast<int64_t>(s.size());
    int64_t a = std::clamp<int64_t>(start, 0, n), b = std::clamp<int64_t>(end, 0, n);
    std::string want = a < b ? s.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)) : "";
    EXPECT_TRUE(sameText(text.Slice(start, end), want));
    // Read appends, so the ">" already in the string must survive in front.
    std::string read = ">";
    Read(r, start, end, read);
    EXPECT_TRUE(sameText(read, ">" + want));
    std::string chunked;
    Chunks(r, start, end, [&](std::string_view piece) {
      // Chunks hands over no empty pieces, even for ranges that start or end on a leaf edge.
      EXPECT_FALSE(piece.empty());
      chunked += piece;
      return true;
    });
    EXPECT_TRUE(sameText(chunked, want));
  }
  EXPECT_EQ(Text().Slice(5, 2), "");
  EXPECT_EQ(text.Slice(5, 2), "");

  // One piece per leaf touched, and none after the visitor says stop.
  std::vector<size_t> pieces;
  // With 4096-byte leaves, 4000..12300 touches four: 96 bytes up to the first leaf's end at 4096,
  // two whole leaves ending at 8192 and 12288, and 12 bytes of the fourth.
  Chunks(r, 4000, 12300, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    return true;
  });
  EXPECT_EQ(pieces, (std::vector<size_t>{96, 4096, 4096, 12}));
  pieces.clear();
  // A visitor that returns false gets only the first piece, here the whole first leaf.
  Chunks(r, 0, 99999, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    return false;
  });
  EXPECT_EQ(pieces, (std::vector<size_t>{4096}));
}

TEST(RopeTest, WriteTo) {
  // Errors are matched with base::Is, so each row keeps the address of the error it expects.
  const base::Error disk_full = base::Error::New("disk full");
  std::string s(10000, 'w');
  Rope r = Build(s);
  struct Row {
    const char* name;
    // How many bytes the writer takes of each piece, and whether it fails on
    // the second piece.
    int64_t take;
    bool fail_second;
    int64_t want_n;
    const base::Error* want_err;
  };
  // The rope's pieces are 4096, 4096 and 1808 bytes: take -1 writes each whole; the failing writer
  // takes all 4096 of the first piece and 10 of the second, so N is 4106; taking 100 bytes of the
  // first piece is a short write that stops at N = 100.
  const Row rows[] = {
      {"all written", -1, false, 10000, nullptr},
      {"the writer's error", -1, true, 4096 + 10, &disk_full},
      {"a short write", 100, false, 100, &ErrShortWrite},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    int calls = 0;
    WriteResult res = WriteTo(r, [&](std::string_view piece) -> WriteResult {
      ++calls;
      // The error comes with a nonzero count, which WriteTo still adds to N before stopping.
      if (row.fail_second && calls == 2) {
        out += piece.substr(0, 10);
        return {10, disk_full};
      }
      size_t n = row.take < 0 ? piece.size() : std::min(piece.size(), static_cast<size_t>(row.take));
      out += piece.substr(0, n);
      return {static_cast<int64_t>(n), {}};
    });
    EXPECT_EQ(res.N, row.want_n);
    // out holds what the writer actually took, which must equal the reported N, so nothing was
    // offered after a stop.
    EXPECT_EQ(static_cast<int64_t>(out.size()), row.want_n);
    if (row.want_err) {
      EXPECT_TRUE(base::Is(res.Err, *row.want_err)) << res.Err.Text();
    } else {
      EXPECT_FALSE(res.Err) << res.Err.Text();
    }
  }
  EXPECT_EQ(ErrShortWrite.Text(), "short write");
  // The empty rope has no pieces, so the writer is never called and its error never seen.
  WriteResult empty = WriteTo(nullptr, [](std::string_view) -> WriteResult { return {0, base::Error::New("called")}; });
  EXPECT_EQ(empty.N, 0);
  EXPECT_FALSE(empty.Err);
}

// A cut inside a valid multi-byte sequence moves back to its first byte;
// invalid bytes are runes of their own and stay cut points.
TEST(RopeTest, SplitNeverCutsARune) {
  struct Row {
    const char* name;
    std::string text;
    int64_t at;
    int64_t want_left;
  };
  // Offsets count bytes of the row's text; e.g. for "a", the three-byte kZhong and "b", a cut at 2
  // or 3 lies inside kZhong and moves back to 1, while a cut at 4 follows it and stays. The last
  // two rows cut between bytes that form no valid sequence, which stay cut points.
  const Row rows[] = {
      {"inside 中 after one byte", "a" + kZhong + "b", 2, 1},
      {"inside 中 after two bytes", "a" + kZhong + "b", 3, 1},
      {"after 中", "a" + kZhong + "b", 4, 4},
      {"inside an emoji", kGrin, 3, 0},
      {"inside é", "h\xC3\xA9", 2, 1},
      {"between invalid bytes", "\xE4\xB8z", 1, 1},
      {"after a lone continuation byte", "\x80\x80", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Alone in a leaf, and deep in a rope of several leaves.
    const std::string pad(6000, '.');
    // The 6000-byte pads on both sides put the text past the first leaf boundary, so the cut falls
    // deep in the tree; the expected left size shifts by the pad.
    for (int64_t shift : {int64_t{0}, int64_t{6000}}) {
      std::string s = shift ? pad + row.text + pad : row.text;
      auto [left, right] = Split(Build(s), row.at + shift);
      EXPECT_EQ(bytesOf(left), row.want_left + shift);
      EXPECT_TRUE(sameText(textOf(left) + textOf(right), s));
      checkTree(left);
      checkTree(right);
      // Rejoined without merging the halves into one leaf, the counts still
      // describe the text.
      Rope again = Join(left, right);
      // The halves end and begin on rune boundaries, so joining them even as separate leaves must
      // give the counts of the whole text.
      EXPECT_EQ(again->Sum(), naiveSummary(s));
      checkTree(again);
    }
  }
  // A range inside one rune removes nothing; one that ends past it
  // removes the whole rune.
  std::string s = std::string(5000, 'a') + kZhong + std::string(5000, 'b');
  // Both ends of 5001..5002 move back to 5000, so the range is empty and the text stays the same.
  Rope r = ReplaceBytes(Build(s), 5001, 5002, "");
  EXPECT_TRUE(sameText(textOf(r), s));
  // 5002 moves back to 5000 while 5004 is already a boundary, so bytes 5000..5003 go: kZhong and
  // one 'b'.
  r = ReplaceBytes(Build(s), 5002, 5004, "");
  EXPECT_TRUE(sameText(textOf(r), std::string(5000, 'a') + std::string(4999, 'b')));
  EXPECT_EQ(r->Sum(), naiveSummary(textOf(r)));
}

// Invalid bytes on either side of a join that together form one rune are
// gathered into one leaf, so that the counts follow the text.
TEST(RopeTest, JoinGathersARuneSplitOverTwoRopes) {
  const std::string a_side(5000, 'a'), b_side(5000, 'b');
  struct Row {
    const char* name;
    std::string left, right;
  };
  // Each row ends the left text with part of a sequence and starts the right text with the rest,
  // except the last two, whose bytes stay invalid after joining; the small-ropes row keeps both
  // sides well under one leaf.
  const Row rows[] = {
      {"中 as 1 + 2 bytes", a_side + "\xE4", "\xB8\xAD" + b_side},
      {"中 as 2 + 1 bytes", a_side + "\xE4\xB8", "\xAD" + b_side},
      {"an emoji as 3 + 1 bytes", a_side + "\xF0\x9F\x98", "\x80" + b_side},
      {"small ropes", "\xF0", "\x9F\x98\x80"},
      {"a lead byte that stays invalid", a_side + "\xE4", "\x80" + b_side},
      {"a complete rune and a stray byte", a_side + kZhong, "\x80" + b_side},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rope r = Join(Build(row.left), Build(row.right));
    // checkTree decodes every node's text, so it fails if the joined sequence stayed spread over
    // two children counted as separate invalid runes.
    EXPECT_TRUE(sameText(checkTree(r), row.left + row.right));
    EXPECT_EQ(r->Sum(), naiveSummary(row.left + row.right));
  }
  // Deleting what lay between the halves brings them together.
  std::string s = a_side + "\xE4" + "X" + "\xB8\xAD" + b_side;
  // Removing the 'X' leaves one valid rune at 5000..5002, so 5000 + 1 + 5000 = 10001 runes, and
  // rune 5001, the first 'b', starts at byte 5003.
  Rope r = ReplaceBytes(Build(s), 5001, 5002, "");
  EXPECT_TRUE(sameText(checkTree(r), a_side + kZhong + b_side));
  EXPECT_EQ(r->Sum().Runes, 10001);
  EXPECT_EQ(ByteOfRune(r, 5001), 5003);
  // And so does inserting the missing byte.
  r = ReplaceBytes(Build(a_side + "\xF0\x9F\x80" + b_side), 5002, 5002, "\x98");
  EXPECT_TRUE(sameText(checkTree(r), a_side + "\xF0\x9F\x98\x80" + b_side));
  EXPECT_EQ(r->Sum().Units, 10002);
}

// The answers of every conversion for one text, worked out rune by rune.
struct Oracle {
  // starts gets each rune's first byte followed by the text length, and units and lines, which
  // begin at 0, get running totals, so entry k of each is the count before rune k and starts has
  // one more entry than the text has runes.
  explicit Oracle(std::string text) : s(std::move(text)) {
    starts.reserve(s.size() + 1);
    units.reserve(s.size() + 1);
    lines.reserve(s.size() + 1);
    int64_t u = 0, l = 0;
    for (size_t i = 0; i < s.size();) {
      base::RuneAt r = base::DecodeRune(std::string_view(s).substr(i));
      starts.push_back(static_cast<int64_t>(i));
      units.push_back(u += r.rune >= 0x10000 ? 2 : 1);
      lines.push_back(l += s[i] == '\n');
      i += r.width;
    }
    starts.push_back(static_cast<int64_t>(s.size()));
    // Each entry is the byte just after a line feed: entry k is where line k + 1 starts.
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n') line_starts.push_back(static_cast<int64_t>(i) + 1);
    }
  }
  int64_t runes() const { return static_cast<int64_t>(starts.size()) - 1; }
  // Rune indexes clamp to [0, runes()], the last giving the text length.
  int64_t byteOfRune(int64_t r) const { return starts[static_cast<size_t>(std::clamp<int64_t>(r, 0, runes()))]; }
  int64_t runeOfUnit(int64_t u) const {
    if (u < 0) return 0;
    // upper_bound finds the first rune whose units-before exceed u; the one before it holds unit
    // u. For "a", kGrin, "b", units is {0, 1, 3, 4}: u = 2 gives 1, the surrogate pair's rune, and
    // any u past the end gives 3, the rune count.
    return std::upper_bound(units.begin(), units.end(), u) - units.begin() - 1;
  }
  int64_t lineStart(int64_t k) const {
    if (k <= 0) return 0;
    if (k > static_cast<int64_t>(line_starts.size())) return static_cast<int64_t>(s.size());
    return line_starts[static_cast<size_t>(k - 1)];
  }
  Summary prefix(int64_t n) const {
    n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(s.size()));
    // k is the last rune starting at or before n; its counts are exact, and the bytes from its
    // start up to n are decoded alone, so a prefix ending inside a sequence counts those leading
    // bytes as separate invalid runes.
    size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), n) - starts.begin() - 1);
    Summary whole{starts[k], static_cast<int64_t>(k), units[k], lines[k]};
    return whole + naiveSummary(std::string_view(s).substr(static_cast<size_t>(starts[k]),
                                                           static_cast<size_t>(n - starts[k])));
  }

  std::string s;
  std::vector<int64_t> starts;
  std::vector<int64_t> units = {0};
  std::vector<int64_t> lines = {0};
  std::vector<int64_t> line_starts;
};

// Random edits against a std::string model.
class Model {
 public:
  explicit Model(std::string s) : o_(std::move(s)) {}
  const std::string& text() const { return o_.s; }
  const Oracle& oracle() const { return o_; }
  int64_t size() const { return static_cast<int64_t>(o_.s.size()); }

  // Where a cut at i lands: clamped, then back to a rune's start.
  int64_t cut(int64_t i) const {
    i = std::clamp<int64_t>(i, 0, size());
    // starts always holds 0, so after clamping there is a start at or before i; upper_bound minus
    // one picks the last such start.
    return *(std::upper_bound(o_.starts.begin(), o_.starts.end(), i) - 1);
  }
  void replaceBytes(int64_t start, int64_t end, std::string_view t) {
    // Both ends clamp first; then each end moves back to a rune start, and a reversed or empty
    // range removes nothing and inserts at the cut of start.
    int64_t a = std::clamp<int64_t>(start, 0, size()), b = std::clamp<int64_t>(end, 0, size());
    int64_t from = cut(a), to = b > a ? std::max(from, cut(b)) : from;
    const std::string& s = o_.s;
    // The whole Oracle is rebuilt from the edited string, which keeps every table consistent at
    // the cost of one full decode per edit.
    o_ = Oracle(s.substr(0, static_cast<size_t>(from)) + std::string(t) + s.substr(static_cast<size_t>(to)));
  }
  void replaceRunes(int64_t start, int64_t end, std::string_view t) {
    // The rune ends are ordered first, then turned into byte offsets, which also clamps them, so
    // the byte edit sees start ≤ end.
    int64_t lo = std::min(start, end), hi = std::max(start, end);
    replaceBytes(o_.byteOfRune(lo), o_.byteOfRune(hi), t);
  }

 private:
  Oracle o_;
};

// Text of ASCII, CJK, emoji, invalid bytes and pieces of valid sequences.
std::string randomText(std::mt19937& rng, size_t n) {
  // Whole valid sequences sit beside lone lead and continuation bytes and truncated sequences, so
  // edits and joins keep bringing incomplete bytes next to each other.
  static const std::string pieces[] = {
      "a",  "bc", "word ", "\n", "\xC3\xA9", kZhong, "\xE6\x96\x87\xE5\xAD\x97", kGrin, "\xF0\x9F\x91\x8D",
      "\xFF", "\x80", "\xC0", "\xE4", "\xB8", "\xAD", "\xE4\xB8", "\xF0\x9F\x98", "\x9F\x98\x80", "\xED\xA0\x80",
  };
  std::string s;
  // One weight per piece, in the same order, favouring ASCII; the text may overshoot n by less
  // than one piece.
  std::discrete_distribution<size_t> pick({30, 10, 20, 10, 4, 8, 4, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  while (s.size() < n) s += pieces[pick(rng)];
  return s;
}

void checkAgainst(const Rope& r, const Oracle& oracle, bool every_node, std::mt19937& rng) {
  const std::string& s = oracle.s;
  // every_node chooses the full checkTree; otherwise the text is compared once and checkShape
  // checks the tree against the oracle's rune starts, which costs less on large texts.
  if (every_node) {
    ASSERT_TRUE(sameText(checkTree(r), s));
  } else {
    ASSERT_TRUE(sameText(textOf(r), s));
    if (r) checkShape(r.get(), 0, oracle.starts);
  }
  Summary want = naiveSummary(s);
  Summary got = r ? r->Sum() : Summary{};
  ASSERT_EQ(got, want);

  // Every offset of a small text; edges and a sample of a large one.
  auto offsets = [&](int64_t limit) {
    // Offsets just outside both ends and around the end, plus every offset for small limits or 15
    // random ones up to limit otherwise; duplicates do no harm.
    std::vector<int64_t> out = {-2, -1, 0, 1, limit - 1, limit, limit + 1, limit + 7};
    if (limit <= 200) {
      for (int64_t i = 2; i < limit - 1; ++i) out.push_back(i);
    } else {
      for (int i = 0; i < 15; ++i) out.push_back(std::uniform_int_distribution<int64_t>(0, limit)(rng));
    }
    return out;
  };
  for (int64_t rune : offsets(want.Runes)) ASSERT_EQ(ByteOfRune(r, rune), oracle.byteOfRune(rune)) << "rune " << rune;
  for (int64_t unit : offsets(want.Units)) ASSERT_EQ(RuneOfUnit(r, unit), oracle.runeOfUnit(unit)) << "unit " << unit;
  for (int64_t line : offsets(want.Lines)) ASSERT_EQ(LineStart(r, line), oracle.lineStart(line)) << "line " << line;
  Text text(r);
  for (int64_t i : offsets(want.Bytes)) {
    size_t at = static_cast<size_t>(std::clamp<int64_t>(i, 0, want.Bytes));
    ASSERT_EQ(Prefix(r, i), oracle.prefix(i)) << "prefix " << i;
    // The expected rune decodes from the whole string at i, so a sequence spanning two leaves must
    // come out whole; outside the text the answer is 0.
    char32_t rune = i < 0 || i >= want.Bytes ? 0 : base::DecodeRune(std::string_view(s).substr(at)).rune;
    ASSERT_EQ(text.RuneAt(i), rune) << "byte " << i;
    // j reaches from 3 bytes before i to 5000 after, so some slices are reversed and many cross
    // leaves.
    int64_t j = i + std::uniform_int_distribution<int64_t>(-3, 5000)(rng);
    size_t end = static_cast<size_t>(std::clamp<int64_t>(j, 0, want.Bytes));
    ASSERT_TRUE(sameText(text.Slice(i, j), at < end ? s.substr(at, end - at) : "")) << "slice " << i << " " << j;
  }
}

TEST(RopeTest, RandomEditsMatchAString) {
  constexpr int kSequences = 100;
  constexpr int kSteps = 25;
  int tallest = 0;
  for (int seq = 0; seq < kSequences; ++seq) {
    // Each sequence has its own fixed seed, so a failure repeats exactly, and the trace names its
    // sequence and step.
    std::mt19937 rng(static_cast<unsigned>(1000 + seq));
    auto number = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    // Insert sizes: empty, a few bytes, under one leaf, or over one leaf.
    auto size = [&] {
      switch (rng() % 4) {
        case 0: return size_t{0};
        case 1: return static_cast<size_t>(number(1, 12));
        case 2: return static_cast<size_t>(number(1, 600));
        default: return static_cast<size_t>(number(1000, 6000));
      }
    };
    // About one text in four starts empty.
    Model model(randomText(rng, static_cast<size_t>(number(0, 3) == 0 ? 0 : number(1, 16000))));
    Rope r = Build(model.text());
    std::vector<std::pair<Rope, std::string>> history;
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE(fmt::format("sequence {} step {}", seq, step));
      // Each root is saved with its text before the step, to check at the end that no later edit
      // changed it.
      history.emplace_back(r, model.text());
      int64_t n = model.size();
      // Keep the text from growing without end.
      int op = static_cast<int>(n > 20000 ? 0 : rng() % 5);
      switch (op) {
        case 0: {  // bytes; offsets anywhere, inside sequences included
          int64_t start = number(-3, n + 3);
          // Usually a short forward range; one time in five the end is random and may come before
          // start.
          int64_t end = rng() % 5 == 0 ? number(-3, n + 3) : start + number(0, n > 20000 ? 10000 : 50);
          std::string t = n > 20000 ? "" : randomText(rng, size());
          r = ReplaceBytes(r, start, end, t);
          model.replaceBytes(start, end, t);
          break;
        }
        case 1: {  // runes, in either order
          int64_t runes = r ? r->Sum().Runes : 0;
          int64_t start = number(-2, runes + 2), end = number(-2, runes + 2);
          std::string t = randomText(rng, size());
          r = Replace(r, start, end, t);
          model.replaceRunes(start, end, t);
          break;
        }
        case 2: {  // split and join again
          int64_t at = number(-2, n + 2);
          auto [left, right] = Split(r, at);
          // The split and rejoin leave the model unchanged; its cut tells where the left half must
          // end.
          int64_t cut = model.cut(at);
          ASSERT_TRUE(sameText(checkTree(left), model.text().substr(0, static_cast<size_t>(cut))));
          ASSERT_TRUE(sameText(checkTree(right), model.text().substr(static_cast<size_t>(cut))));
          r = Join(left, right);
          break;
        }
        case 3: {  // join a new rope on either side
          std::string t = randomText(rng, size());
          bool before = rng() % 2 == 0;
          r = before ? Join(Build(t), r) : Join(r, Build(t));
          model = Model(before ? t + model.text() : model.text() + t);
          break;
        }
        default: {  // keep one side of a split
          int64_t at = number(0, n);
          int64_t cut = model.cut(at);
          bool keep_left = rng() % 2 == 0;
          auto [left, right] = Split(r, at);
          r = keep_left ? left : right;
          model = Model(keep_left ? model.text().substr(0, static_cast<size_t>(cut))
                                  : model.text().substr(static_cast<size_t>(cut)));
          break;
        }
      }
      checkAgainst(r, model.oracle(), step % 5 == 4, rng);
      // A failed ASSERT inside checkAgainst only returns from that function, so the test stops
      // here instead of editing further from a broken rope.
      if (HasFatalFailure()) return;
      tallest = std::max(tallest, r ? r->Height() : 0);
    }
    // Old roots are untouched by the edits that followed.
    for (size_t i = 0; i < history.size(); ++i) {
      SCOPED_TRACE(fmt::format("sequence {} root {}", seq, i));
      const auto& [old, text] = history[i];
      EXPECT_TRUE(sameText(textOf(old), text));
      EXPECT_EQ(old ? old->Sum() : Summary{}, naiveSummary(text));
    }
  }
  // The edits fragment leaves enough to make trees of several levels.
  EXPECT_GE(tallest, 5);
}

TEST(RopeTest, SnapshotsReadFromManyThreads) {
  std::string s;
  // Each line mixes ASCII, kZhong and kGrin, up to at least 50000 bytes.
  for (int i = 0; s.size() < 50000; ++i) s += fmt::format("{} {}{}\n", i, kZhong, kGrin);
  const Rope snapshot = Build(s);
  std::atomic<int> bad = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The readers share the snapshot and only read it; mismatches are counted in the atomic rather
    // than asserted from other threads.
    readers.emplace_back([&, t] {
      Text text(snapshot);
      for (int i = 0; i < 200; ++i) {
        // Offsets lie in [0, size); the same value also serves as a UTF-16 unit index, which
        // clamps past the end.
        int64_t at = (i * 997 + t * 131) % static_cast<int64_t>(s.size());
        if (text.Slice(at, at + 50) != s.substr(static_cast<size_t>(at), 50)) ++bad;
        // ByteOfRune must stay within the text length whatever RuneOfUnit returns.
        if (ByteOfRune(snapshot, RuneOfUnit(snapshot, at)) > static_cast<int64_t>(s.size())) ++bad;
      }
    });
  }
  // Meanwhile the document goes on changing from the same root.
  Rope doc = snapshot;
  // Each step replaces 3 bytes with 4 in a new root derived from the snapshot; the largest offset,
  // 199 * 173 + 3 = 34430, stays inside the text.
  for (int i = 0; i < 200; ++i) doc = ReplaceBytes(doc, i * 173, i * 173 + 3, "edit");
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // After the readers finish, the snapshot still holds the original text.
  EXPECT_TRUE(sameText(textOf(snapshot), s));
}

}  // namespace
}  // namespace velk::rope
