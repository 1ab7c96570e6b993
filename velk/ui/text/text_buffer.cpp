/*
 * Answers text queries on an immutable rope root through the rope's summaries of runes, bytes,
 * UTF-16 units and newlines. `TextBuffer` keeps root and version under a shared mutex: readers
 * copy both under the shared lock and query the copy, and writers install a new root under the
 * exclusive lock and bump the version. `compareRestore` installs a root only when the document is
 * still at the expected snapshot. An editor bound to a document reloads on `syncBuffer` when the
 * document's snapshot differs from the one it last published, discarding its history and
 * composition.
 */
#include "velk/ui/text/text_buffer.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "velk/ui/text/editor.h"

namespace velk::ui {
namespace {

// A null rope summarises to zeros, so an empty snapshot has length 0 and one line.
rope::Summary sumOf(const rope::Rope& r) { return r ? r->Sum() : rope::Summary{}; }

// s with every invalid byte replaced by U+FFFD.
std::string validUTF8(std::string s) { return base::ValidUTF8(s) ? s : base::ToValidUTF8(s); }

}  // namespace

// ---- Snapshots ----------------------------------------------------------------

int TextSnapshot::Len() const { return static_cast<int>(sumOf(root_).Runes); }
int TextSnapshot::ByteLen() const { return static_cast<int>(sumOf(root_).Bytes); }
int TextSnapshot::UTF16Len() const { return static_cast<int>(sumOf(root_).Units); }
int TextSnapshot::LineCount() const { return static_cast<int>(sumOf(root_).Lines) + 1; }
std::string TextSnapshot::String() const { return Slice(0, Len()); }

std::string TextSnapshot::Slice(int a, int b) const {
  const int n = Len();
  // Positions may come in either order and are clamped; runes are converted to byte offsets before
  // slicing.
  const int lo = std::clamp(std::min(a, b), 0, n), hi = std::clamp(std::max(a, b), 0, n);
  return rope::Text(root_).Slice(rope::ByteOfRune(root_, lo), rope::ByteOfRune(root_, hi));
}

int TextSnapshot::UTF16Offset(int i) const {
  i = std::clamp(i, 0, Len());
  return static_cast<int>(rope::Prefix(root_, rope::ByteOfRune(root_, i)).Units);
}

int TextSnapshot::RuneOffset(int u) const {
  return static_cast<int>(rope::RuneOfUnit(root_, std::clamp(u, 0, UTF16Len())));
}

TextSnapshot::RangeText TextSnapshot::TextForRange(int a, int b) const {
  // Units are first widened to whole runes, so a unit inside a surrogate pair takes in the pair;
  // Start and End are then recomputed from those runes.
  const int rs = RuneOffset(std::min(a, b)), re = RuneOffset(std::max(a, b));
  return {validUTF8(Slice(rs, re)), UTF16Offset(rs), UTF16Offset(re)};
}

std::pair<int, int> TextSnapshot::LineRange(int l) const {
  const rope::Summary sum = sumOf(root_);
  l = std::clamp(l, 0, static_cast<int>(sum.Lines));
  const int start = static_cast<int>(rope::Prefix(root_, rope::LineStart(root_, l)).Runes);
  // The last line runs to the text's end; any other line stops one rune before the next line's
  // start, leaving out its "\n".
  if (l == sum.Lines) return {start, static_cast<int>(sum.Runes)};
  const int next = static_cast<int>(rope::Prefix(root_, rope::LineStart(root_, l + 1)).Runes);
  return {start, next - 1};
}

std::string TextSnapshot::Line(int l) const {
  const auto [a, b] = LineRange(l);
  return Slice(a, b);
}

int TextSnapshot::LineAt(int i) const {
  i = std::clamp(i, 0, Len());
  // The line number equals the count of "\n" before rune i.
  return static_cast<int>(rope::Prefix(root_, rope::ByteOfRune(root_, i)).Lines);
}

rope::WriteResult TextSnapshot::WriteTo(const std::function<rope::WriteResult(std::string_view)>& write) const {
  return rope::WriteTo(root_, write);
}

// ---- The document -------------------------------------------------------------

TextSnapshot TextBuffer::Snapshot() const {
  // The lock is held only to copy root and version; the snapshot is then queried without it.
  std::shared_lock lock(mu_);
  return {root_, version_};
}

// Set goes through Restore with a fresh rope; Restore ignores the snapshot's version and moves on
// from the buffer's own.
void TextBuffer::Set(std::string_view s) { Restore({rope::Build(s), 0}); }

void TextBuffer::Restore(const TextSnapshot& s) {
  std::unique_lock lock(mu_);
  root_ = s.Root();
  ++version_;
}

void TextBuffer::Replace(int start, int end, std::string_view text) {
  std::unique_lock lock(mu_);
  root_ = rope::Replace(root_, start, end, text);
  ++version_;
}

std::pair<int, int> TextBuffer::ReplaceUTF16(int start, int end, std::string_view text) {
  std::unique_lock lock(mu_);
  // Unit-to-rune conversion happens under the same exclusive lock as the replacement, so both see
  // the same text.
  const TextSnapshot now(root_, version_);
  const int rs = now.RuneOffset(std::min(start, end)), re = now.RuneOffset(std::max(start, end));
  const std::pair<int, int> units{now.UTF16Offset(rs), now.UTF16Offset(re)};
  root_ = rope::Replace(root_, rs, re, text);
  ++version_;
  return units;
}

std::pair<TextSnapshot, bool> TextBuffer::compareRestore(const TextSnapshot& expected, rope::Rope root) {
  std::unique_lock lock(mu_);
  // Both root and version must match; on a mismatch the current snapshot is returned so the caller
  // can retry from it.
  if (root_ != expected.Root() || version_ != expected.Version()) return {{root_, version_}, false};
  root_ = std::move(root);
  version_ = expected.Version() + 1;
  return {{root_, version_}, true};
}

// ---- Editors bound to a document ----------------------------------------------------

void editor::loadBuffer(const TextSnapshot& s) {
  // Undo, redo, queue and composition all refer to the old text, so they are discarded.
  undo.clear();
  redo.clear();
  queue.clear();
  compose.clear();
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
  buf.setSnapshot(s.Root());
  published = s;
  // The caret and anchor are clamped into the new text, and any selection list is cleared.
  sel.caret = std::min(sel.caret, buf.n);
  sel.anchor = std::min(sel.anchor, buf.n);
  sel.visualSelection = false;
  sel.selected.clear();
  coalesce = false;
  if (area) area->reveal = true;
}

void editor::syncBuffer() {
  if (!document) return;
  const TextSnapshot s = document->Snapshot();
  // Snapshots are equal only with the same root and version, so any change to the document
  // triggers a reload.
  if (!(s == published)) loadBuffer(s);
}

}  // namespace velk::ui
