// Shared text documents: a text that a program reads and changes from any
// thread while the user edits it in a text area. The document holds an
// immutable rope under a read-write lock with a version counter; readers work
// on snapshots, which never change however the document is edited later.
// Positions are runes unless a name says UTF16; lines are counted from 0 and
// separated by "\n".
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "velk/internal/rope/rope.h"

namespace velk::ui {

// A document's text at one moment: a rope root and the version it had.
// Copied freely; two snapshots are the same when root and version are.
class TextSnapshot {
 public:
  TextSnapshot() = default;
  TextSnapshot(rope::Rope root, std::uint64_t version) : root_(std::move(root)), version_(version) {}

  int Len() const;
  int ByteLen() const;
  int UTF16Len() const;
  // The number of "\n" plus one.
  int LineCount() const;
  std::uint64_t Version() const { return version_; }
  std::string String() const;
  // The text between two positions, in either order, clamped to the text.
  std::string Slice(int a, int b) const;
  // UTF-16 units before rune i (clamped).
  int UTF16Offset(int i) const;
  // The rune holding unit u (clamped); a unit inside a surrogate pair gives
  // the pair's rune.
  int RuneOffset(int u) const;
  // The text between the runes holding two units, valid UTF-8, and the
  // units it covers.
  struct RangeText {
    std::string Text;
    int Start = 0, End = 0;
  };
  RangeText TextForRange(int a, int b) const;
  // Line l (clamped) without its "\n": its rune range and its text.
  std::pair<int, int> LineRange(int l) const;
  std::string Line(int l) const;
  // The line holding rune i.
  int LineAt(int i) const;
  // Writes the text piece by piece through write (see rope::WriteTo).
  rope::WriteResult WriteTo(const std::function<rope::WriteResult(std::string_view)>& write) const;

  const rope::Rope& Root() const { return root_; }
  friend bool operator==(const TextSnapshot& a, const TextSnapshot& b) {
    return a.root_ == b.root_ && a.version_ == b.version_;
  }

 private:
  rope::Rope root_;
  std::uint64_t version_ = 0;
};

// A document shared between threads. Default-constructed it is the empty
// text at version 0. Every change raises the version by one.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  TextSnapshot Snapshot() const;
  // Queries answered from a snapshot taken under the shared lock.
  int Len() const { return Snapshot().Len(); }
  int ByteLen() const { return Snapshot().ByteLen(); }
  int UTF16Len() const { return Snapshot().UTF16Len(); }
  int LineCount() const { return Snapshot().LineCount(); }
  std::uint64_t Version() const { return Snapshot().Version(); }
  std::string String() const { return Snapshot().String(); }
  std::string Slice(int a, int b) const { return Snapshot().Slice(a, b); }
  int UTF16Offset(int i) const { return Snapshot().UTF16Offset(i); }
  int RuneOffset(int u) const { return Snapshot().RuneOffset(u); }
  TextSnapshot::RangeText TextForRange(int a, int b) const { return Snapshot().TextForRange(a, b); }
  rope::WriteResult WriteTo(const std::function<rope::WriteResult(std::string_view)>& write) const {
    return Snapshot().WriteTo(write);
  }

  // Replaces the whole text.
  void Set(std::string_view s);
  // Brings back a snapshot's text, at a new version.
  void Restore(const TextSnapshot& s);
  // Replaces the runes between start and end (in either order).
  void Replace(int start, int end, std::string_view text);
  // Replaces the runes holding the units between start and end (either
  // order); returns the units actually replaced, in the text before.
  std::pair<int, int> ReplaceUTF16(int start, int end, std::string_view text);

  // Installs root when the document is still at `expected`: answers the new
  // snapshot and true; otherwise changes nothing and answers the current
  // snapshot and false.
  std::pair<TextSnapshot, bool> compareRestore(const TextSnapshot& expected, rope::Rope root);

 private:
  mutable std::shared_mutex mu_;
  rope::Rope root_;
  std::uint64_t version_ = 0;
};

}  // namespace velk::ui
