// The text store behind every editor: a plain string, or the root of an
// immutable rope taken from a shared document snapshot, with an index of its
// paragraphs (the text between two "\n"). Positions are rune indices; the
// buffer converts them to byte and UTF-16 offsets and back, finds words and
// grapheme clusters, and applies replacements while keeping the paragraph
// index up to date. Every function here runs on the UI thread.
//
// Invalid UTF-8 is tolerated everywhere: each invalid byte is one rune
// (U+FFFD) and one UTF-16 unit, as Go decodes it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/internal/rope/rope.h"
#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/layout.h"

namespace velk::ui {

// One paragraph of a buffer. The three offsets are exact in a plain-string
// buffer and stay zero in an indexed one; h is the height of the
// paragraph's layout in a multi-line area (0 while not measured) and cache
// names the slot of that layout (see paraCache). Records stay small and
// trivially copyable: a text of a million paragraphs is indexed, and its
// records shifted for a newline, in a few milliseconds.
struct paragraph {
  int rune = 0;   // first rune
  int byte = 0;   // first byte
  int units = 0;  // first UTF-16 unit
  float h = 0;    // the layout's height; 0 while not measured
  std::uint32_t cache = 0;  // 1 + the slot of the paragraph's layout cache; 0 without a layout
};

// The layout cache of one paragraph of a multi-line area, kept in a slot of
// its buffer and named by the paragraph record, so that only the few
// paragraphs laid out pay for it.
struct paraCache {
  std::shared_ptr<const text::Layout> layout;
  std::string compose;  // the composition the layout was made with
  std::string spans;    // the style key the layout was made with
};

// What a replacement reports: the first paragraph it touched, the records of
// the paragraphs it replaced (valid until the buffer's next replacement;
// their cache slots are already released), and the number of paragraphs
// standing in their place.
struct replaced {
  int first = 0;
  std::span<const paragraph> removed;
  int count = 0;
};

class buffer {
 public:
  // The whole text.
  std::string string() const;
  // Whether the whole text is t, without copying a plain-string buffer's.
  bool equals(std::string_view t) const { return indexed ? string() == t : s == t; }
  // The first rune of paragraph p (0 <= p < paragraph count).
  int start(int p) const;
  // The first rune and byte of paragraph p + 1; the rune and byte counts for
  // the last paragraph.
  std::pair<int, int> next(int p) const;
  // The paragraph holding rune i.
  int para(int i) const;
  // The byte offset of rune i, i clamped to [0, n].
  int byteOf(int i) const;
  // The text of the runes [a, b).
  std::string slice(int a, int b) const;
  // Paragraph p's text without its "\n".
  std::string text(int p) const;
  // The UTF-16 offset of rune i, i clamped to [0, n].
  int utf16At(int i) const;
  // The rune holding UTF-16 unit u (u clamped to [0, units]); a unit inside
  // a surrogate pair gives the rune of the pair.
  int runeAtUTF16(int u) const;
  // The rune at index i (0 <= i < n).
  char32_t runeAt(int i) const;

  // Makes the buffer a plain-string buffer holding s.
  void set(std::string s);
  // Makes the buffer an indexed buffer over a rope snapshot (null: empty).
  void setSnapshot(rope::Rope root);
  // Replaces the runes [start, end) (start <= end, both in [0, n]) by t.
  replaced replace(int start, int end, std::string_view t);

  // From i, past non-word runes, then past word runes: the end of the next
  // word, or n.
  int nextWord(int i) const;
  // Back from i, past non-word runes, then past word runes: the start of the
  // previous word, or 0.
  int prevWord(int i) const;
  // The word, or the run of non-word runes, around i, never crossing a "\n".
  std::pair<int, int> wordAt(int i) const;

  // The paragraph count.
  int count() const { return static_cast<int>(paras.size()); }

  // Paragraph p's layout cache; null when it has none.
  paraCache* cached(int p) {
    const std::uint32_t c = paras[static_cast<std::size_t>(p)].cache;
    return c ? &caches_[c - 1] : nullptr;
  }
  // Paragraph p's layout cache, given an empty one when it has none. The
  // reference is valid until the next call that gives a paragraph a cache.
  paraCache& cache(int p);
  // Drops paragraph p's layout cache; its height stays.
  void uncache(int p);
  // Drops every paragraph's layout cache and height.
  void uncacheAll();
  // The layout paragraph p had before the last replacement, when that
  // replacement began in p and nothing was replaced since; given once. A
  // layout made from it keeps the lines ahead of the edit.
  std::shared_ptr<const text::Layout> takeBefore(int p);

  std::string s;  // the text of a plain-string buffer; empty while indexed
  int n = 0;      // runes
  int units = 0;  // UTF-16 units
  std::vector<paragraph> paras;
  std::uint64_t version = 0;  // grows with every set, setSnapshot and replace
  bool indexed = false;
  rope::Rope root;

 private:
  bool ascii(int p) const;
  // Paragraph p has one UTF-16 unit a rune (no rune past U+FFFF): units and
  // runes then map one to one.
  bool bmp(int p) const;
  void sizeParas(std::size_t count);
  // The byte and rune where paragraph p of an indexed buffer starts (the
  // text's counts past the last), remembered for the few paragraphs asked
  // last: laying out a viewport asks for each paragraph's start and end.
  std::pair<std::int64_t, std::int64_t> lineAt(int p) const;
  struct lineMemo {
    std::uint64_t version = 0;
    const rope::Node* root = nullptr;
    int line = -1;
    std::int64_t byte = 0, rune = 0;
  };
  mutable std::array<lineMemo, 4> lines_;
  // The rune and byte of the last byteOf in a plain-string buffer, or of
  // the end of the last replacement: an editor asks about runes near each
  // other (the caret, the ends of an edit), and a long paragraph of letters
  // past ASCII would be decoded from its start for each.
  struct byteMemo {
    std::uint64_t version = ~std::uint64_t{0};
    int rune = 0, byte = 0;
  };
  mutable byteMemo byteAt_;
  void release(std::uint32_t slot);
  std::vector<paraCache> caches_;      // the layout caches, by slot
  std::vector<std::uint32_t> free_;    // slots (1-based) free for reuse
  std::shared_ptr<const text::Layout> before_;  // see takeBefore
  int beforePara_ = -1;
  std::uint64_t beforeVersion_ = 0;
  std::vector<paragraph> removed_;  // what the last replace reports
  std::vector<paragraph> added_;    // scratch of replace
};

// The grapheme boundaries of one paragraph at a time, kept beside a buffer.
struct graphemes {
  text::Boundaries b;
  int para = 0;
  std::uint64_t version = 0;
  bool valid = false;

  // Makes b describe paragraph p (its "\n" included); returns its first rune.
  int of(const buffer& buf, int p);
  // The next grapheme boundary after i, or n.
  int next(const buffer& buf, int i);
  // The previous grapheme boundary before i, or 0; from a paragraph's first
  // rune it lands on the previous paragraph's "\n".
  int prev(const buffer& buf, int i);

 private:
  std::vector<char32_t> runes_;  // the paragraph b refers to
};

// The number of UTF-16 units of s.
int countUnits(std::string_view s) noexcept;
// A letter, a decimal digit or "_": a rune that belongs to a word.
bool isWordRune(char32_t r) noexcept;

// The indexed queries of a rope snapshot, shared by indexed buffers and
// document snapshots. Positions as in buffer; a null root is the empty text.
int rootStart(const rope::Rope& root, int p);
std::pair<int, int> rootNext(const rope::Rope& root, int p);
int rootPara(const rope::Rope& root, int i);
int rootByteOf(const rope::Rope& root, int i);
std::string rootSlice(const rope::Rope& root, int a, int b);
std::string rootText(const rope::Rope& root, int p);
int rootUTF16At(const rope::Rope& root, int i);
int rootRuneAtUTF16(const rope::Rope& root, int u);
char32_t rootRuneAt(const rope::Rope& root, int i);
int rootNextWord(const rope::Rope& root, int i);
int rootPrevWord(const rope::Rope& root, int i);
std::pair<int, int> rootWordAt(const rope::Rope& root, int i);

}  // namespace velk::ui
