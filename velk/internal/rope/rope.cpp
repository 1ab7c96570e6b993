#include "velk/internal/rope/rope.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/strings.h"

namespace velk::rope {

// Makes nodes; the only holder of Node::Key.
struct NodeMaker {
  static Rope leaf(std::string text, const Summary& sum) {
    return std::make_shared<const Node>(Node::Key{}, nullptr, nullptr, std::move(text), sum, 1);
  }
  static Rope branch(Rope a, Rope b) {
    Summary sum = a->Sum() + b->Sum();
    int height = std::max(a->Height(), b->Height()) + 1;
    return std::make_shared<const Node>(Node::Key{}, std::move(a), std::move(b), std::string(), sum, height);
  }
};

namespace {

// A leaf holds about this many bytes; two leaves are merged when together
// they hold at most this many.
constexpr size_t kLeafBytes = 4096;
constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F;
constexpr uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0A;

inline unsigned char byteAt(std::string_view s, size_t i) noexcept { return static_cast<unsigned char>(s[i]); }
inline bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

inline uint64_t load8(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The number of line feeds in eight ASCII bytes.
inline int64_t lineFeedsIn(uint64_t w) noexcept {
  uint64_t t = w ^ kLineFeeds;  // a line feed becomes a zero byte
  uint64_t y = ~(((t & kLowBits) + kLowBits) | t | kLowBits);
  // One bit (the top one) per zero byte; summing the bytes counts them,
  // without a popcount instruction the target may lack.
  return static_cast<int64_t>(((y >> 7) * 0x0101010101010101) >> 56);
}

// How many of the eight bytes of w, in memory order, come before the first
// one at or above 0x80; 8 when there is none.
inline int asciiPrefix(uint64_t w) noexcept {
  uint64_t high = w & kHighBits;
  if (high == 0) return 8;
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(high) / 8;
  } else {
    return std::countl_zero(high) / 8;
  }
}

// The first n bytes (in memory order) of w, the others zero.
inline uint64_t firstBytes(uint64_t w, int n) noexcept {
  if (n >= 8) return w;
  uint64_t mask = (uint64_t{1} << (8 * n)) - 1;
  if constexpr (std::endian::native == std::endian::big) mask = ~(~uint64_t{0} >> (8 * n));
  return w & mask;
}

inline int64_t ssize(std::string_view s) noexcept { return static_cast<int64_t>(s.size()); }
inline size_t usize(int64_t n) noexcept { return static_cast<size_t>(n); }

int height(const Rope& r) noexcept { return r ? r->Height() : 0; }
int64_t bytesOf(const Rope& r) noexcept { return r ? r->Sum().Bytes : 0; }

Rope makeLeaf(std::string_view text) {
  if (text.empty()) return nullptr;
  return NodeMaker::leaf(std::string(text), Summarize(text));
}

// The branch of a and b; the other one when either is none.
Rope branch(Rope a, Rope b) {
  if (!a) return b;
  if (!b) return a;
  return NodeMaker::branch(std::move(a), std::move(b));
}

// The offset of the sequence holding byte i when i lies inside a valid
// multi-byte sequence of s; else i. Every byte that is not a continuation
// byte starts a rune, so the sequence's first byte is the nearest such byte
// at most three bytes back.
size_t sequenceStart(std::string_view s, size_t i) noexcept {
  if (i == 0 || i >= s.size() || !isContinuation(byteAt(s, i))) return i;
  size_t lowest = i >= 3 ? i - 3 : 0;
  for (size_t k = i; k-- > lowest;) {
    if (isContinuation(byteAt(s, k))) continue;
    return base::DecodeRune(s.substr(k)).width > i - k ? k : i;
  }
  return i;
}

// Where a leaf that starts at pos ends: on the first rune boundary at or
// after kLeafBytes bytes, or at the end of s.
size_t leafEnd(std::string_view s, size_t pos) noexcept {
  if (s.size() - pos <= kLeafBytes) return s.size();
  size_t end = pos + kLeafBytes;
  size_t start = sequenceStart(s, end);
  return start == end ? end : start + base::DecodeRune(s.substr(start)).width;
}

// The tree over leaves [lo, hi), halving.
Rope halve(std::vector<Rope>& leaves, size_t lo, size_t hi) {
  if (lo == hi) return nullptr;
  if (hi - lo == 1) return std::move(leaves[lo]);
  size_t mid = lo + (hi - lo) / 2;
  Rope left = halve(leaves, lo, mid);
  Rope right = halve(leaves, mid, hi);
  return NodeMaker::branch(std::move(left), std::move(right));
}

// The branch of l and r after one rebalancing step. The unbalanced branch is
// never made: the step builds its result straight from the parts.
Rope balanced(const Rope& l, const Rope& r) {
  int hl = height(l), hr = height(r);
  if (hl - hr >= 2) {
    if (height(l->Left()) < height(l->Right())) {
      const Rope& lr = l->Right();
      return branch(branch(l->Left(), lr->Left()), branch(lr->Right(), r));
    }
    return branch(l->Left(), branch(l->Right(), r));
  }
  if (hr - hl >= 2) {
    if (height(r->Right()) < height(r->Left())) {
      const Rope& rl = r->Left();
      return branch(branch(l, rl->Left()), branch(rl->Right(), r->Right()));
    }
    return branch(branch(l, r->Left()), r->Right());
  }
  return branch(l, r);
}

// Join of two ropes whose meeting point is a rune boundary of the joined text
// (pieces that lay side by side in one rope), so that their counts add up.
Rope join(const Rope& a, const Rope& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->IsLeaf() && b->IsLeaf() && usize(a->Sum().Bytes + b->Sum().Bytes) <= kLeafBytes) {
    std::string text;
    text.reserve(usize(a->Sum().Bytes + b->Sum().Bytes));
    text.append(a->LeafText()).append(b->LeafText());
    return NodeMaker::leaf(std::move(text), a->Sum() + b->Sum());
  }
  int ha = a->Height(), hb = b->Height();
  if (ha > hb + 1) return balanced(a->Left(), join(a->Right(), b));
  if (hb > ha + 1) return balanced(join(a, b->Left()), b->Right());
  return NodeMaker::branch(a, b);
}

// Split at a rune boundary at or before i (see sequenceStart).
std::pair<Rope, Rope> split(const Rope& r, int64_t i) {
  if (!r) return {};
  if (i <= 0) return {nullptr, r};
  if (i >= r->Sum().Bytes) return {r, nullptr};
  if (r->IsLeaf()) {
    std::string_view text = r->LeafText();
    size_t cut = sequenceStart(text, usize(i));
    if (cut == 0) return {nullptr, r};
    std::string_view before = text.substr(0, cut), after = text.substr(cut);
    // Counts of the shorter part are decoded; the other's follow, since
    // nothing straddles a rune boundary.
    Summary sum_before, sum_after;
    if (before.size() <= after.size()) {
      sum_before = Summarize(before);
      sum_after = r->Sum() - sum_before;
    } else {
      sum_after = Summarize(after);
      sum_before = r->Sum() - sum_after;
    }
    return {NodeMaker::leaf(std::string(before), sum_before), NodeMaker::leaf(std::string(after), sum_after)};
  }
  int64_t ls = r->LeftSum().Bytes;
  if (i < ls) {
    auto [l, rest] = split(r->Left(), i);
    return {std::move(l), join(rest, r->Right())};
  }
  auto [l, rest] = split(r->Right(), i - ls);
  return {join(r->Left(), l), std::move(rest)};
}

unsigned char firstByte(const Node* n) noexcept {
  while (!n->IsLeaf()) n = n->Left().get();
  return byteAt(n->LeafText(), 0);
}

unsigned char lastByte(const Node* n) noexcept {
  while (!n->IsLeaf()) n = n->Right().get();
  return byteAt(n->LeafText(), n->LeafText().size() - 1);
}

const Node* leafAt(const Node* n, int64_t& i) noexcept {
  while (!n->IsLeaf()) {
    int64_t ls = n->LeftSum().Bytes;
    if (i < ls) {
      n = n->Left().get();
    } else {
      i -= ls;
      n = n->Right().get();
    }
  }
  return n;
}

void readInto(const Node* n, int64_t start, int64_t end, std::string& out) {
  start = std::max<int64_t>(start, 0);
  end = std::min(end, n->Sum().Bytes);
  if (start >= end) return;
  if (n->IsLeaf()) {
    out.append(n->LeafText().substr(usize(start), usize(end - start)));
    return;
  }
  int64_t ls = n->LeftSum().Bytes;
  if (start < ls) readInto(n->Left().get(), start, std::min(end, ls), out);
  if (end > ls) readInto(n->Right().get(), std::max<int64_t>(start - ls, 0), end - ls, out);
}

// Visits the leaves of n (which starts at byte offset) that overlap [start, end);
// false once the visitor has asked to stop.
bool visit(const Node* n, int64_t offset, int64_t start, int64_t end, internal::ChunkFn fn, void* visitor) {
  int64_t n_end = offset + n->Sum().Bytes;
  if (n_end <= start || offset >= end) return true;
  if (n->IsLeaf()) {
    int64_t from = std::max(start, offset) - offset;
    int64_t to = std::min(end, n_end) - offset;
    return fn(visitor, n->LeafText().substr(usize(from), usize(to - from)));
  }
  if (!visit(n->Left().get(), offset, start, end, fn, visitor)) return false;
  return visit(n->Right().get(), offset + n->LeftSum().Bytes, start, end, fn, visitor);
}

}  // namespace

Summary Summarize(std::string_view s) noexcept {
  int64_t runes = 0, astral = 0, lines = 0;
  size_t n = s.size(), i = 0;
  while (i < n) {
    if (n - i >= 8) {
      // The ASCII bytes of the next eight, up to the first that is not.
      uint64_t w = load8(s.data() + i);
      int ascii = asciiPrefix(w);
      lines += lineFeedsIn(firstBytes(w, ascii));
      runes += ascii;
      i += static_cast<size_t>(ascii);
      if (ascii == 8) continue;
    } else if (byteAt(s, i) < 0x80) {
      lines += byteAt(s, i) == '\n';
      ++runes;
      ++i;
      continue;
    }
    base::RuneAt r = base::DecodeRune(s.substr(i));
    ++runes;
    astral += r.rune >= 0x10000;
    i += r.width;
  }
  return {ssize(s), runes, runes + astral, lines};
}

Rope Build(std::string_view s) {
  std::vector<Rope> leaves;
  leaves.reserve(s.size() / kLeafBytes + 1);
  for (size_t pos = 0; pos < s.size();) {
    size_t end = leafEnd(s, pos);
    leaves.push_back(makeLeaf(s.substr(pos, end - pos)));
    pos = end;
  }
  return halve(leaves, 0, leaves.size());
}

Rope Join(const Rope& a, const Rope& b) {
  if (!a) return b;
  if (!b) return a;
  if (lastByte(a.get()) < 0x80 || !isContinuation(firstByte(b.get()))) return join(a, b);
  // a may end with the first bytes of a sequence that b's first bytes
  // complete; each side alone counts them as invalid bytes.
  int64_t a_bytes = a->Sum().Bytes;
  std::string seam;
  readInto(a.get(), a_bytes - 3, a_bytes, seam);
  size_t lead = seam.size();
  while (lead > 0 && isContinuation(byteAt(seam, lead - 1))) --lead;
  if (lead == 0) return join(a, b);
  --lead;
  size_t in_a = seam.size() - lead;
  readInto(b.get(), 0, 3, seam);
  std::string_view rune = std::string_view(seam).substr(lead);
  size_t width = base::DecodeRune(rune).width;
  if (width <= in_a) return join(a, b);
  Rope before = split(a, a_bytes - static_cast<int64_t>(in_a)).first;
  Rope after = split(b, static_cast<int64_t>(width - in_a)).second;
  return join(join(before, makeLeaf(rune.substr(0, width))), after);
}

std::pair<Rope, Rope> Split(const Rope& r, int64_t i) { return split(r, i); }

Rope ReplaceBytes(const Rope& r, int64_t start, int64_t end, std::string_view s) {
  int64_t total = bytesOf(r);
  int64_t a = std::clamp<int64_t>(start, 0, total);
  int64_t b = std::clamp<int64_t>(end, 0, total);
  auto [left, rest] = split(r, a);
  Rope right = std::move(rest);
  // The cut may have moved back to the start of a sequence: the removed
  // range is measured from where the left part really ends.
  if (b > a) right = split(right, b - bytesOf(left)).second;
  if (s.empty() && bytesOf(left) + bytesOf(right) == total) return r;
  return Join(Join(left, Build(s)), right);
}

Rope Replace(const Rope& r, int64_t start, int64_t end, std::string_view s) {
  int64_t runes = r ? r->Sum().Runes : 0;
  int64_t lo = std::clamp<int64_t>(std::min(start, end), 0, runes);
  int64_t hi = std::clamp<int64_t>(std::max(start, end), 0, runes);
  return ReplaceBytes(r, ByteOfRune(r, lo), ByteOfRune(r, hi), s);
}

int64_t ByteOfRune(const Rope& r, int64_t rune) noexcept {
  if (!r) return 0;
  int64_t left = std::clamp<int64_t>(rune, 0, r->Sum().Runes);
  if (left == r->Sum().Runes) return r->Sum().Bytes;
  const Node* n = r.get();
  int64_t offset = 0;
  while (!n->IsLeaf()) {
    const Summary& ls = n->LeftSum();
    if (ls.Runes <= left) {
      left -= ls.Runes;
      offset += ls.Bytes;
      n = n->Right().get();
    } else {
      n = n->Left().get();
    }
  }
  if (n->Sum().Runes == n->Sum().Bytes) return offset + left;
  std::string_view text = n->LeafText();
  size_t i = 0;
  while (left > 0 && i < text.size()) {
    if (text.size() - i >= 8) {
      int ascii = static_cast<int>(std::min<int64_t>(asciiPrefix(load8(text.data() + i)), left));
      if (ascii > 0) {
        i += static_cast<size_t>(ascii);
        left -= ascii;
        continue;
      }
    }
    i += byteAt(text, i) < 0x80 ? 1 : base::DecodeRune(text.substr(i)).width;
    --left;
  }
  return offset + ssize(text.substr(0, i));
}

int64_t RuneOfUnit(const Rope& r, int64_t unit) noexcept {
  if (!r) return 0;
  if (unit >= r->Sum().Units) return r->Sum().Runes;
  int64_t left = std::max<int64_t>(unit, 0);
  const Node* n = r.get();
  int64_t result = 0;
  while (!n->IsLeaf()) {
    const Summary& ls = n->LeftSum();
    if (ls.Units <= left) {
      left -= ls.Units;
      result += ls.Runes;
      n = n->Right().get();
    } else {
      n = n->Left().get();
    }
  }
  if (n->Sum().Units == n->Sum().Runes) return result + std::min(left, n->Sum().Runes);
  std::string_view text = n->LeafText();
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= 8) {
      // ASCII runes weigh one unit each.
      int ascii = static_cast<int>(std::min<int64_t>(asciiPrefix(load8(text.data() + i)), left));
      if (ascii > 0) {
        i += static_cast<size_t>(ascii);
        left -= ascii;
        result += ascii;
        continue;
      }
    }
    int64_t weight = 1;
    if (byteAt(text, i) < 0x80) {
      ++i;
    } else {
      base::RuneAt d = base::DecodeRune(text.substr(i));
      weight = d.rune >= 0x10000 ? 2 : 1;
      i += d.width;
    }
    if (weight > left) return result;
    left -= weight;
    ++result;
  }
  return result;
}

Summary Prefix(const Rope& r, int64_t n) noexcept {
  if (!r || n <= 0) return {};
  if (n >= r->Sum().Bytes) return r->Sum();
  if (r->IsLeaf()) return Summarize(r->LeafText().substr(0, usize(n)));
  const Summary& ls = r->LeftSum();
  if (n <= ls.Bytes) return Prefix(r->Left(), n);
  return ls + Prefix(r->Right(), n - ls.Bytes);
}

int64_t LineStart(const Rope& r, int64_t line) noexcept {
  if (!r || line <= 0) return 0;
  if (line > r->Sum().Lines) return r->Sum().Bytes;
  const Node* n = r.get();
  int64_t offset = 0;
  while (!n->IsLeaf()) {
    const Summary& ls = n->LeftSum();
    if (ls.Lines < line) {
      line -= ls.Lines;
      offset += ls.Bytes;
      n = n->Right().get();
    } else {
      n = n->Left().get();
    }
  }
  std::string_view text = n->LeafText();
  size_t at = 0;
  for (;;) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    at = usize(static_cast<const char*>(found) - text.data()) + 1;
    if (--line == 0) return offset + ssize(text.substr(0, at));
  }
}

void Read(const Rope& r, int64_t start, int64_t end, std::string& out) {
  if (r) readInto(r.get(), start, end, out);
}

namespace internal {
void chunks(const Rope& r, int64_t start, int64_t end, ChunkFn fn, void* visitor) {
  if (!r) return;
  start = std::max<int64_t>(start, 0);
  end = std::min(end, r->Sum().Bytes);
  if (start >= end) return;
  visit(r.get(), 0, start, end, fn, visitor);
}
}  // namespace internal

std::string Text::Slice(int64_t start, int64_t end) const {
  int64_t total = bytesOf(root_);
  start = std::clamp<int64_t>(start, 0, total);
  end = std::clamp<int64_t>(end, 0, total);
  std::string out;
  if (start >= end) return out;
  out.reserve(usize(end - start));
  readInto(root_.get(), start, end, out);
  return out;
}

char32_t Text::RuneAt(int64_t i) const {
  if (!root_ || i < 0 || i >= root_->Sum().Bytes) return 0;
  int64_t at = i;
  const Node* leaf = leafAt(root_.get(), at);
  unsigned char c = byteAt(leaf->LeafText(), usize(at));
  if (c < 0x80) return c;
  return base::DecodeRune(Slice(i, i + 4)).rune;
}

}  // namespace velk::rope
