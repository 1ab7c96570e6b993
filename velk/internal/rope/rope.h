// Package rope stores editable text as an immutable, height-balanced tree of
// UTF-8 pieces. Every edit returns a new root that shares all untouched nodes
// with the old one, so a snapshot of a document is just its root, free to read
// from any thread while the document goes on changing. Each node caches the
// byte, rune, UTF-16 unit and line-feed counts of its text, which turns the
// conversions between those offset kinds into a walk down one path.
//
// A rope is a `Rope`: a shared pointer to its root node, null for the empty
// text. Offsets outside the text are clamped; no operation fails except
// `WriteTo`, which reports its writer's error.
//
// Runes follow Go's UTF-8 decoding: every byte that does not start a valid
// sequence is one rune (U+FFFD). A byte offset inside a valid multi-byte
// sequence is never a cut point: `Split` and the edits move it back to the
// sequence's first byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace velk::rope {

// Counts of a text.
struct Summary {
  int64_t Bytes = 0;
  // Code points; each byte that does not start a valid UTF-8 sequence counts as one.
  int64_t Runes = 0;
  // UTF-16 code units: one per rune, two for a rune above U+FFFF.
  int64_t Units = 0;
  // Line feed bytes.
  int64_t Lines = 0;

  friend Summary operator+(const Summary& a, const Summary& b) noexcept {
    return {a.Bytes + b.Bytes, a.Runes + b.Runes, a.Units + b.Units, a.Lines + b.Lines};
  }
  friend Summary operator-(const Summary& a, const Summary& b) noexcept {
    return {a.Bytes - b.Bytes, a.Runes - b.Runes, a.Units - b.Units, a.Lines - b.Lines};
  }
  friend bool operator==(const Summary&, const Summary&) = default;
};

class Node;
// A rope: its root node, or null for the empty text.
using Rope = std::shared_ptr<const Node>;

struct NodeMaker;

// One node, never changed after it is made: a leaf holding a non-empty piece
// of text, or a branch with two children.
class Node {
 public:
  // Only the package makes nodes; the key keeps the constructor usable by
  // std::make_shared and nothing else.
  class Key {
    friend struct NodeMaker;
    Key() = default;
  };
  Node(Key, Rope left, Rope right, std::string text, Summary sum, int height) noexcept
      : left_sum_(left ? left->sum_ : Summary{}),
        left_(std::move(left)),
        right_(std::move(right)),
        sum_(sum),
        height_(height),
        text_(std::move(text)) {}

  bool IsLeaf() const noexcept { return left_ == nullptr; }
  // A branch's children; null for a leaf.
  const Rope& Left() const noexcept { return left_; }
  const Rope& Right() const noexcept { return right_; }
  // A leaf's text; empty for a branch.
  std::string_view LeafText() const noexcept { return text_; }
  // Counts of all text under the node.
  const Summary& Sum() const noexcept { return sum_; }
  // A branch's Left()->Sum(), kept beside the children so that a walk down
  // the tree reads one node per level; zero for a leaf.
  const Summary& LeftSum() const noexcept { return left_sum_; }
  // 1 for a leaf, 1 + the larger child height for a branch.
  int Height() const noexcept { return height_; }

 private:
  // What a walk down the tree reads, together.
  Summary left_sum_;
  Rope left_, right_;
  Summary sum_;
  int height_;
  std::string text_;
};

// The counts of `s`.
Summary Summarize(std::string_view s) noexcept;

// A balanced rope of `s`: leaves of 4096 to 4099 bytes (the last one less),
// each ending on the first rune boundary at or after 4096 bytes.
Rope Build(std::string_view s);

// The concatenation of `a` and `b`, balanced. Two leaves that hold at most
// 4096 bytes together become one. A rune whose bytes end `a` and begin `b`
// (invalid bytes on each side that form one valid sequence together) is
// gathered into one leaf, so that every node's counts describe its text.
Rope Join(const Rope& a, const Rope& b);

// The ropes of the bytes before and from byte offset `i`; an offset inside a
// valid multi-byte sequence moves back to the sequence's first byte.
std::pair<Rope, Rope> Split(const Rope& r, int64_t i);

// `r` with the bytes [start, end) replaced by `s`; when end < start nothing is
// removed and `s` is inserted at start.
Rope ReplaceBytes(const Rope& r, int64_t start, int64_t end, std::string_view s);

// `r` with the runes between `start` and `end` (in either order) replaced by `s`.
Rope Replace(const Rope& r, int64_t start, int64_t end, std::string_view s);

// The byte offset where rune `rune` starts (the byte count past the end).
int64_t ByteOfRune(const Rope& r, int64_t rune) noexcept;

// The rune index that UTF-16 unit `unit` falls in; a unit inside a surrogate
// pair gives the rune of the pair.
int64_t RuneOfUnit(const Rope& r, int64_t unit) noexcept;

// The counts of the first `n` bytes.
Summary Prefix(const Rope& r, int64_t n) noexcept;

// The byte offset where 0-based line `line` starts: just after the line-th
// line feed (the byte count past the last line).
int64_t LineStart(const Rope& r, int64_t line) noexcept;

// Appends the bytes [start, end) to `out`.
void Read(const Rope& r, int64_t start, int64_t end, std::string& out);

namespace internal {
using ChunkFn = bool (*)(void* visitor, std::string_view piece);
void chunks(const Rope& r, int64_t start, int64_t end, ChunkFn fn, void* visitor);
}  // namespace internal

// Hands the bytes [start, end) to `visit` as consecutive pieces, one per leaf
// touched, in order, until `visit` returns false.
template <class Visitor>
  requires std::is_invocable_r_v<bool, Visitor&, std::string_view>
void Chunks(const Rope& r, int64_t start, int64_t end, Visitor&& visit) {
  internal::chunks(
      r, start, end,
      [](void* v, std::string_view piece) -> bool { return (*static_cast<std::remove_reference_t<Visitor>*>(v))(piece); },
      const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
}

// What a write did: the bytes written and the first error.
struct WriteResult {
  int64_t N = 0;
  base::Error Err;
};

// A writer that accepted fewer bytes than it was given without an error.
inline const base::Error ErrShortWrite = base::Error::New("short write");

// Writes the whole text through `write`, a callable taking a
// std::string_view and returning a WriteResult, piece by piece; stops at the
// first error or short write (ErrShortWrite).
template <class Writer>
  requires std::is_invocable_r_v<WriteResult, Writer&, std::string_view>
WriteResult WriteTo(const Rope& r, Writer&& write) {
  WriteResult total;
  Chunks(r, 0, r ? r->Sum().Bytes : 0, [&](std::string_view piece) {
    WriteResult w = write(piece);
    total.N += w.N;
    if (w.Err) {
      total.Err = std::move(w.Err);
      return false;
    }
    if (w.N != static_cast<int64_t>(piece.size())) {
      total.Err = ErrShortWrite;
      return false;
    }
    return true;
  });
  return total;
}

// The read-only view of a snapshot: one root, possibly empty.
class Text {
 public:
  Text() = default;
  explicit Text(Rope root) noexcept : root_(std::move(root)) {}

  const Rope& Root() const noexcept { return root_; }

  // The bytes [start, end) as a string; empty for an empty or reversed range.
  std::string Slice(int64_t start, int64_t end) const;
  // The rune that starts at byte `i` (U+FFFD for an invalid sequence or an
  // offset inside one); 0 outside the text.
  char32_t RuneAt(int64_t i) const;

 private:
  Rope root_;
};

}  // namespace velk::rope
