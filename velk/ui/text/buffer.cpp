/*
 * Implements the editor's text buffer in two forms. The plain form is a string with one paragraph
 * record per line, holding that line's starting rune, byte and UTF-16 unit; the indexed form is a
 * rope whose summaries answer the same queries. Each public query checks indexed and either uses
 * the records (binary search, then an ASCII or BMP shortcut, then decoding) or delegates to the
 * root* rope functions. Edits go through replace, which shifts later records, hands back the
 * removed ones and keeps the first removed paragraph's layout for takeBefore. Word and grapheme
 * steps share templated walkers over either form, and every mutation bumps version, invalidating
 * the line, byte and grapheme memos.
 */
#include "velk/ui/text/buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/strings.h"
#include "velk/internal/text/unicode_tables.h"

namespace velk::ui {
namespace {

// Tests the high bit of each of eight bytes; memcpy avoids an unaligned load but always reads
// eight bytes, so callers check that they exist.
inline bool ascii8(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return (v & 0x8080808080808080ull) == 0;
}

struct counted {
  int runes = 0;
  int units = 0;
};

// The runes and UTF-16 units of s, ASCII eight bytes at a time.
counted countText(std::string_view s) noexcept {
  const char* p = s.data();
  const std::size_t size = s.size();
  std::size_t i = 0;
  std::size_t runes = 0, units = 0;
  while (i < size) {
    if (i + 8 <= size && ascii8(p + i)) {
      i += 8, runes += 8, units += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      i++, runes++, units++;
      continue;
    }
    // Each decoded sequence counts as one rune and one UTF-16 unit, or two units for a four-byte
    // sequence; for example, "a😀" is 2 runes and 3 units.
    const base::RuneAt r = base::DecodeRune(s.substr(i));
    i += r.width;
    runes++;
    units += r.width == 4 ? 2 : 1;  // only four-byte sequences lie above U+FFFF
  }
  return {static_cast<int>(runes), static_cast<int>(units)};
}

// The byte offset within s of rune k, decoding from the start.
std::size_t byteOfRune(std::string_view s, int k) noexcept {
  std::size_t i = 0;
  // A negative k counts as 0, and a k past the end stops at s.size(); the eight-byte skip is taken
  // only while at least eight runes remain, so it never overshoots k.
  const auto want = static_cast<std::size_t>(std::max(k, 0));
  std::size_t runes = 0;
  while (runes < want && i < s.size()) {
    if (want - runes >= 8 && i + 8 <= s.size() && ascii8(s.data() + i)) {
      i += 8, runes += 8;
      continue;
    }
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : base::DecodeRune(s.substr(i)).width;
    runes++;
  }
  return i;
}

// The rune ending s, as Go's utf8.DecodeLastRuneInString: an invalid byte is
// U+FFFD of width 1, agreeing with the forward decoding rune for rune.
base::RuneAt decodeLast(std::string_view s) noexcept {
  // s must be non-empty. The scan goes back at most three continuation bytes to a lead byte and
  // decodes forward from there; if that rune does not end exactly at the end, the last byte alone
  // is an invalid rune, so a stray continuation byte after "a" gives U+FFFD of width 1.
  const auto end = static_cast<std::ptrdiff_t>(s.size());
  std::ptrdiff_t start = end - 1;
  const auto last = static_cast<unsigned char>(s[static_cast<std::size_t>(start)]);
  if (last < 0x80) return {last, 1};
  const std::ptrdiff_t lim = std::max<std::ptrdiff_t>(end - 4, 0);
  for (start--; start >= lim; start--) {
    if ((static_cast<unsigned char>(s[static_cast<std::size_t>(start)]) & 0xC0) != 0x80) break;
  }
  if (start < 0) start = 0;
  const base::RuneAt r = base::DecodeRune(s.substr(static_cast<std::size_t>(start)));
  if (start + static_cast<std::ptrdiff_t>(r.width) != end) return {base::kReplacementChar, 1};
  return r;
}

// Visits the runes of s from byte b on; visit returns false to stop.
template <class Visit>
void forwardString(std::string_view s, std::size_t b, Visit&& visit) {
  // ASCII bytes skip the decoder, and each visited rune advances b by its decoded width.
  while (b < s.size()) {
    const auto c = static_cast<unsigned char>(s[b]);
    char32_t r = c;
    std::size_t w = 1;
    if (c >= 0x80) {
      const base::RuneAt d = base::DecodeRune(s.substr(b));
      r = d.rune, w = d.width;
    }
    if (!visit(r)) return;
    b += w;
  }
}

// Visits the runes of s before byte b, last first.
template <class Visit>
void backwardString(std::string_view s, std::size_t b, Visit&& visit) {
  // Each step decodes the rune ending at b with decodeLast, so stepping back splits the text
  // exactly as forward decoding does, even across invalid bytes.
  while (b > 0) {
    const base::RuneAt d = decodeLast(s.substr(0, b));
    if (!visit(d.rune)) return;
    b -= d.width;
  }
}

// A null rope counts 0 runes.
int64_t runesOf(const rope::Rope& root) { return root ? root->Sum().Runes : 0; }

// The byte and rune where line `line` starts, in one walk down the rope:
// rope::Prefix of rope::LineStart, without summarising the leaf when it is
// all ASCII.
std::pair<int64_t, int64_t> lineStartOf(const rope::Rope& root, int64_t line) {
  if (!root || line <= 0) return {0, 0};
  const rope::Summary& all = root->Sum();
  if (line > all.Lines) return {all.Bytes, all.Runes};
  const rope::Node* n = root.get();
  int64_t bytes = 0, runes = 0;
  while (!n->IsLeaf()) {
    const rope::Summary& ls = n->LeftSum();
    // Go right while the left subtree holds fewer line feeds than are still to be skipped,
    // subtracting them and adding its bytes and runes to the running offsets.
    if (ls.Lines < line) {
      line -= ls.Lines, bytes += ls.Bytes, runes += ls.Runes;
      n = n->Right().get();
    } else {
      n = n->Left().get();
    }
  }
  const std::string_view text = n->LeafText();
  std::size_t at = 0;
  // Skip the remaining line feeds inside the leaf; after the last, at sits just past the wanted
  // line's preceding feed. The descent leaves no more feeds to skip than the leaf's summary
  // counts.
  for (; line > 0; --line) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
  }
  // An all-ASCII leaf has equal rune and byte counts, so the byte offset is the rune offset;
  // otherwise only the prefix is summarised.
  const int64_t in = n->Sum().Runes == n->Sum().Bytes ? static_cast<int64_t>(at)
                                                      : rope::Summarize(text.substr(0, at)).Runes;
  return {bytes + static_cast<int64_t>(at), runes + in};
}

// Visits the runes of a rope from rune i on. Leaves hold whole runes, so
// each piece decodes on its own.
template <class Visit>
void forwardRope(const rope::Rope& root, int i, Visit&& visit) {
  if (!root) return;
  bool go = true;
  // Chunks visits the text from the byte of rune i to the end; go carries the inner visitor's stop
  // out to Chunks.
  rope::Chunks(root, rope::ByteOfRune(root, i), root->Sum().Bytes, [&](std::string_view piece) {
    forwardString(piece, 0, [&](char32_t r) { return go = visit(r); });
    return go;
  });
}

template <class Visit>
void backwardRope(const rope::Rope& root, int i, Visit&& visit) {
  // Each step looks rune k−1 up from the root, so walking back n runes costs n lookups.
  for (int k = i; k > 0; k--) {
    if (!visit(rootRuneAt(root, k - 1))) return;
  }
}

// A rune that continues the grapheme cluster before it (a combining mark, a
// spacing mark, a variation selector, an enclosing keycap, a joiner): it
// belongs to the word or gap of the rune it follows, so that no word
// boundary falls inside a cluster.
bool extendsCluster(char32_t r) noexcept {
  // No rune below U+0300 continues a cluster, which skips the property lookup for ASCII and
  // Latin-1.
  if (r < 0x300) return false;
  const auto g = text::unicode::Grapheme(text::unicode::Props(r));
  return g == text::unicode::gbExtend || g == text::unicode::gbZWJ || g == text::unicode::gbSpacingMark;
}

// The word steps over any text, given its forward and backward rune walks.
// Forward, a continuing rune takes the class of the rune before it;
// backward, continuing runes wait for the rune they follow to decide.
template <class Forward>
int nextWordWith(int i, Forward&& forward) {
  // Skips any gap, then the word after it, and stops at the first non-word rune past that word. In
  // "ab cd", starting at 0 gives 2 and starting at 2 gives 5.
  int k = i;
  bool seen = false, last = false;
  forward(i, [&](char32_t r) {
    // A continuing rune inherits last, the class of the rune before it; last starts false, so
    // marks at the start of the walk count as gap.
    const bool word = extendsCluster(r) ? last : isWordRune(r);
    last = word;
    if (word) {
      seen = true;
    } else if (seen) {
      return false;
    }
    k++;
    return true;
  });
  return k;
}

template <class Backward>
int prevWordWith(int i, Backward&& backward) {
  // held counts marks not yet assigned: they move k back only together with the base rune before
  // them, so if that rune ends the word they stay after the boundary. In "ab cd", starting at 5
  // gives 3 and starting at 3 gives 0.
  int k = i, held = 0;
  bool seen = false, stopped = false;
  backward(i, [&](char32_t r) {
    if (extendsCluster(r)) {
      held++;
      return true;
    }
    if (isWordRune(r)) {
      seen = true;
    } else if (seen) {
      stopped = true;
      return false;
    }
    k -= held + 1, held = 0;
    return true;
  });
  // Marks left at the start of the text follow no rune: they are a gap.
  if (!stopped && !seen) k -= held;
  return k;
}

template <class Forward, class Backward>
std::pair<int, int> wordAtWith(int i, int n, char32_t at, Forward&& forward, Backward&& backward) {
  // The class of the cluster i is in: that of its first rune.
  bool word = isWordRune(at);
  // When i lands on a mark, the class comes from the nearest non-mark rune before it; a line feed
  // there, or no rune at all, makes it gap.
  if (extendsCluster(at)) {
    word = false;
    backward(i, [&](char32_t r) {
      if (extendsCluster(r)) return true;
      word = r != '\n' && isWordRune(r);
      return false;
    });
  }
  // The span grows back while runes keep the class and are not line feeds, moving start only when
  // a base rune is reached so marks stay with it; it then grows forward from i the same way. In
  // "ab cd", i = 1 gives {0, 2}.
  int start = i, end = i, held = 0;
  bool stopped = false;
  backward(i, [&](char32_t r) {
    if (extendsCluster(r)) {
      held++;
      return true;
    }
    if (r == '\n' || isWordRune(r) != word) {
      // Marks after a line feed follow no rune: they are a gap of their own.
      if (r == '\n' && !word) start -= held;
      stopped = true;
      return false;
    }
    start -= held + 1, held = 0;
    return true;
  });
  if (!stopped && !word) start -= held;  // marks that follow no rune are a gap
  bool last = word;
  forward(i, [&](char32_t r) {
    // Marks inherit the class before them as in nextWordWith, so a mark after the word's last rune
    // stays in the word.
    const bool w = extendsCluster(r) ? last : (r != '\n' && isWordRune(r));
    if (r == '\n' || w != word) return false;
    last = w;
    end++;
    return true;
  });
  (void)n;
  return {start, end};
}

}  // namespace

// Counts UTF-16 units. The scan takes 32 bytes per step while all are ASCII; from the first block
// with a high bit it falls back to countText.
int countUnits(std::string_view s) noexcept {
  const char* p = s.data();
  const std::size_t size = s.size();
  std::size_t i = 0;
  // The common case first: all ASCII, 32 bytes at a time.
  for (; i + 32 <= size; i += 32) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8), std::memcpy(&b, p + i + 8, 8), std::memcpy(&c, p + i + 16, 8),
        std::memcpy(&d, p + i + 24, 8);
    if (((a | b | c | d) & 0x8080808080808080ull) != 0) break;
  }
  // Reached only when no block broke the loop: the tail of fewer than 32 bytes is scanned
  // bytewise, returning the size if all of it is ASCII, else counting on from the first high byte.
  if (i + 32 > size) {
    for (; i < size && static_cast<unsigned char>(p[i]) < 0x80; i++) {
    }
    if (i == size) return static_cast<int>(size);
  }
  return static_cast<int>(i) + countText(s.substr(i)).units;
}

bool isWordRune(char32_t r) noexcept { return text::isWordRune(r); }

// ---- Plain and indexed buffers --------------------------------------------

void buffer::sizeParas(std::size_t count) {
  // Drops every cache slot and rebuilds the records as count defaults. The vector is reallocated
  // when its capacity is too small or more than four times the need, so replacing a large text
  // with a small one gives memory back.
  caches_.clear();
  free_.clear();
  if (paras.capacity() < count || paras.capacity() > 4 * count) {
    std::vector<paragraph> fresh;
    fresh.reserve(count);
    paras.swap(fresh);
  }
  paras.clear();
  paras.resize(count);
}

paraCache& buffer::cache(int p) {
  paragraph& q = paras[static_cast<std::size_t>(p)];
  // Slot numbers are one-based so that 0 means no cache; freed slots are reused before new ones
  // are appended.
  if (q.cache == 0) {
    if (free_.empty()) {
      caches_.emplace_back();
      q.cache = static_cast<std::uint32_t>(caches_.size());
    } else {
      q.cache = free_.back();
      free_.pop_back();
    }
  }
  return caches_[q.cache - 1];
}

void buffer::release(std::uint32_t slot) {
  // Slot 0 is the no-cache value and is ignored.
  if (slot == 0) return;
  // The strings keep their capacity for the slot's next paragraph.
  paraCache& c = caches_[slot - 1];
  c.layout.reset();
  c.compose.clear();
  c.spans.clear();
  free_.push_back(slot);
}

void buffer::uncache(int p) {
  paragraph& q = paras[static_cast<std::size_t>(p)];
  release(q.cache);
  q.cache = 0;
}

void buffer::uncacheAll() {
  // Keeps every slot's storage but frees all of them, pushing in reverse so that free_.back()
  // hands out slot 1 first. Paragraph heights are reset too, and any layout kept for takeBefore is
  // dropped.
  before_.reset();
  beforePara_ = -1;
  for (paragraph& q : paras) q.cache = 0, q.h = 0;
  free_.clear();
  for (std::size_t i = caches_.size(); i > 0; --i) {
    paraCache& c = caches_[i - 1];
    c.layout.reset(), c.compose.clear(), c.spans.clear();
    free_.push_back(static_cast<std::uint32_t>(i));
  }
}

void buffer::set(std::string t) {
  // Switches to the plain form. Line feeds are counted to size the records, then record p+1 gets
  // the rune, byte and unit counts up to just past the p-th line feed; for example, "ab\ncd" gives
  // records {0,0,0} and {3,3,3}, with n = 5 and units = 5.
  indexed = false;
  root.reset();
  s = std::move(t);
  const std::string_view v = s;
  const auto lines = static_cast<std::size_t>(std::count(v.begin(), v.end(), '\n'));
  sizeParas(lines + 1);
  std::size_t pos = 0, p = 0;
  int runes = 0, u = 0;
  for (std::size_t nl; (nl = v.find('\n', pos)) != std::string_view::npos; pos = nl + 1) {
    const counted c = countText(v.substr(pos, nl + 1 - pos));
    runes += c.runes, u += c.units;
    paragraph& next = paras[++p];
    next.rune = runes, next.byte = static_cast<int>(nl + 1), next.units = u;
  }
  const counted c = countText(v.substr(pos));
  n = runes + c.runes;
  units = u + c.units;
  version++;
}

void buffer::setSnapshot(rope::Rope r) {
  // Switches to the indexed form: counts come from the rope's summary, and the records, left at
  // their defaults, only hold per-paragraph cache slots and heights.
  s.clear();
  indexed = true;
  root = std::move(r);
  const rope::Summary sum = root ? root->Sum() : rope::Summary{};
  n = static_cast<int>(sum.Runes);
  units = static_cast<int>(sum.Units);
  sizeParas(static_cast<std::size_t>(sum.Lines) + 1);
  version++;
}

std::string buffer::string() const {
  if (!indexed) return s;
  std::string out;
  // A null rope reads as the empty string.
  if (root) rope::Read(root, 0, root->Sum().Bytes, out);
  return out;
}

std::pair<int64_t, int64_t> buffer::lineAt(int p) const {
  // A small direct-mapped memo keyed by line number modulo its size. An entry counts only for the
  // same line, version and root, so any edit or snapshot forces a fresh walk.
  lineMemo& m = lines_[static_cast<std::size_t>(p) % lines_.size()];
  if (m.line != p || m.version != version || m.root != root.get()) {
    const auto [b, r] = lineStartOf(root, p);
    m = {version, root.get(), p, b, r};
  }
  return {m.byte, m.rune};
}

int buffer::start(int p) const {
  return indexed ? static_cast<int>(lineAt(p).second) : paras[static_cast<std::size_t>(p)].rune;
}

std::pair<int, int> buffer::next(int p) const {
  if (indexed) {
    // lineAt gives {byte, rune} while next returns {rune, byte}, hence the swap.
    const auto [b, r] = lineAt(p + 1);
    return {static_cast<int>(r), static_cast<int>(b)};
  }
  if (p + 1 < count()) {
    const paragraph& q = paras[static_cast<std::size_t>(p) + 1];
    return {q.rune, q.byte};
  }
  // The last paragraph ends at the end of the text.
  return {n, static_cast<int>(s.size())};
}

int buffer::para(int i) const {
  if (indexed) return rootPara(root, i);
  // Takes the last record whose starting rune is at most i, so a rune just after a line feed
  // belongs to the next paragraph.
  auto it = std::upper_bound(paras.begin(), paras.end(), i, [](int v, const paragraph& q) { return v < q.rune; });
  return std::max(static_cast<int>(it - paras.begin()) - 1, 0);
}

bool buffer::ascii(int p) const {
  const paragraph& q = paras[static_cast<std::size_t>(p)];
  const auto [r, b] = next(p);
  // Equal rune and byte spans mean every rune in the paragraph is one byte.
  return r - q.rune == b - q.byte;
}

bool buffer::bmp(int p) const {
  const auto k = static_cast<std::size_t>(p);
  // Equal rune and unit spans mean no rune in the paragraph needs a surrogate pair, so units and
  // runes correspond one to one.
  const int r = k + 1 < paras.size() ? paras[k + 1].rune : n;
  const int u = k + 1 < paras.size() ? paras[k + 1].units : units;
  return r - paras[k].rune == u - paras[k].units;
}

int buffer::byteOf(int i) const {
  if (indexed) return rootByteOf(root, i);
  // Positions outside 0..n are clamped.
  i = std::clamp(i, 0, n);
  const int p = para(i);
  const paragraph& q = paras[static_cast<std::size_t>(p)];
  if (ascii(p)) return q.byte + i - q.rune;
  // Walk from the paragraph's start or from the last answer in it, whichever
  // is nearer: forward by the shared decoder, back rune by rune as the
  // forward decoding splits the text.
  int from = q.rune, at = q.byte;
  byteMemo& m = byteAt_;
  // The memo is used only when it is from this version and lies in paragraph p. At or before i it
  // becomes the start of the forward walk; after i but nearer than the paragraph start, the walk
  // steps back from it with decodeLast. For example, with the memo at rune 100, the paragraph
  // starting at 0 and i = 95, 5 < 95, so five runes are stepped back.
  if (m.version == version && m.rune >= q.rune && m.rune <= n && para(m.rune) == p) {
    if (m.rune <= i) {
      from = m.rune, at = m.byte;
    } else if (m.rune - i < i - q.rune) {
      const std::string_view v(s);
      int r = m.rune, b = m.byte;
      while (r > i) b -= static_cast<int>(decodeLast(v.substr(0, static_cast<std::size_t>(b))).width), r--;
      m.rune = i, m.byte = b;
      return b;
    }
  }
  // The forward walk's result is memoised for the next call.
  const int b = at + static_cast<int>(byteOfRune(std::string_view(s).substr(static_cast<std::size_t>(at)), i - from));
  m = {version, i, b};
  return b;
}

std::string buffer::slice(int a, int b) const {
  if (indexed) return rootSlice(root, a, b);
  // The order of a and b does not matter, and byteOf clamps each end.
  const int b0 = byteOf(std::min(a, b)), b1 = byteOf(std::max(a, b));
  return s.substr(static_cast<std::size_t>(b0), static_cast<std::size_t>(b1 - b0));
}

std::string buffer::text(int p) const {
  if (indexed) {
    const int64_t b0 = lineAt(p).first;
    // Excludes the line feed ending the paragraph; the last paragraph runs to the end of the text.
    const int64_t b1 = p + 1 < count() ? lineAt(p + 1).first - 1 : (root ? root->Sum().Bytes : 0);
    return rope::Text(root).Slice(b0, b1);
  }
  const auto b0 = static_cast<std::size_t>(paras[static_cast<std::size_t>(p)].byte);
  const std::size_t b1 =
      p + 1 < count() ? static_cast<std::size_t>(paras[static_cast<std::size_t>(p) + 1].byte) - 1 : s.size();
  return s.substr(b0, b1 - b0);
}

int buffer::utf16At(int i) const {
  if (indexed) return rootUTF16At(root, i);
  i = std::clamp(i, 0, n);
  const int p = para(i);
  const paragraph& q = paras[static_cast<std::size_t>(p)];
  // In a BMP-only paragraph units advance with runes; otherwise the UTF-16 units of the
  // paragraph's bytes up to i are counted.
  if (bmp(p)) return q.units + i - q.rune;
  const int b = byteOf(i);
  return q.units + countUnits(std::string_view(s).substr(static_cast<std::size_t>(q.byte),
                                                          static_cast<std::size_t>(b - q.byte)));
}

int buffer::runeAtUTF16(int u) const {
  if (indexed) return rootRuneAtUTF16(root, u);
  u = std::clamp(u, 0, units);
  // Finds the paragraph by its starting unit, then walks its runes adding 1 or 2 units each. A
  // unit inside a surrogate pair maps to the rune containing it: in "a😀b", unit 2 gives rune 1.
  auto it = std::upper_bound(paras.begin(), paras.end(), u, [](int v, const paragraph& q) { return v < q.units; });
  const int p = std::max(static_cast<int>(it - paras.begin()) - 1, 0);
  const paragraph& q = paras[static_cast<std::size_t>(p)];
  if (bmp(p)) return q.rune + u - q.units;
  int at = q.units, r = q.rune;
  bool found = false;
  forwardString(s, static_cast<std::size_t>(q.byte), [&](char32_t c) {
    const int w = c > 0xFFFF ? 2 : 1;
    if (at + w > u) return !(found = true);
    at += w, r++;
    return true;
  });
  // Not found means u is at the end of the text, so the answer is n.
  return found ? r : n;
}

char32_t buffer::runeAt(int i) const {
  if (indexed) return rootRuneAt(root, i);
  const auto b = static_cast<std::size_t>(byteOf(i));
  // A position at or past the end gives 0.
  if (b >= s.size()) return 0;
  return base::DecodeRune(std::string_view(s).substr(b)).rune;
}

replaced buffer::replace(int start, int end, std::string_view t) {
  // Copies the affected records into removed_ and moves the first one's layout into before_, so
  // takeBefore can reuse it for p0; then every affected cache slot is released.
  const int p0 = para(start), p1 = para(end);
  removed_.assign(paras.begin() + p0, paras.begin() + p1 + 1);
  const std::uint32_t slot0 = removed_.front().cache;
  before_ = slot0 ? std::move(caches_[slot0 - 1].layout) : nullptr;
  beforePara_ = p0;
  for (const paragraph& q : removed_) release(q.cache);
  added_.clear();
  if (indexed) {
    root = rope::Replace(root, start, end, t);
    const rope::Summary sum = root ? root->Sum() : rope::Summary{};
    n = static_cast<int>(sum.Runes);
    units = static_cast<int>(sum.Units);
    // In the indexed form only the number of added records matters: one default record per line
    // feed in t.
    added_.resize(static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')));
  } else {
    const int b0 = byteOf(start), b1 = byteOf(end);
    const paragraph& q0 = paras[static_cast<std::size_t>(p0)];
    const int qr = q0.rune, qb = q0.byte, qu = q0.units;
    const bool last = p1 + 1 >= count();
    const paragraph* after = last ? nullptr : &paras[static_cast<std::size_t>(p1) + 1];
    const int er = after ? after->rune : n, eb = after ? after->byte : static_cast<int>(s.size());
    const int eu = after ? after->units : units;
    // Valid inserted text keeps every rune around it as it was; removing
    // text, or inserting invalid bytes, can join the bytes on its two sides
    // into other runes, so the paragraphs' counts are taken again.
    const bool joins = t.empty() ? b1 < static_cast<int>(s.size()) &&
                                       (static_cast<unsigned char>(s[static_cast<std::size_t>(b1)]) & 0xC0) == 0x80
                                 : !base::ValidUTF8(t);
    // u is start's UTF-16 offset within its paragraph and u1 is end's offset in the whole text,
    // both read before the string changes; a joining edit skips them and recounts from the
    // paragraph start.
    int from = b0, runes = start - qr, u = 0, u1 = 0;
    if (!joins) u = utf16At(start) - qu, u1 = utf16At(end);
    s.replace(static_cast<std::size_t>(b0), static_cast<std::size_t>(b1 - b0), t);
    const int db = static_cast<int>(t.size()) - (b1 - b0);
    // When bytes may join, counting restarts at p0's start and runs to the old start of the
    // paragraph after p1, which now sits at eb + db.
    if (joins) from = qb, runes = 0, u = 0;
    // The paragraph starts inside the new text, counted from `from`.
    const std::string_view v = std::string_view(s).substr(0, static_cast<std::size_t>(eb + db));
    std::size_t pos = static_cast<std::size_t>(from);
    // The line-feed scan is limited to the inserted text, or to the whole rebuilt span when
    // joining.
    const std::size_t stop = joins ? v.size() : static_cast<std::size_t>(b0) + t.size();
    // A line feed that is the span's last byte is skipped unless p1 was the last paragraph,
    // because the paragraph after it keeps its existing record.
    for (std::size_t nl; (nl = v.find('\n', pos)) != std::string_view::npos && nl < stop && (last || nl + 1 < v.size());
         pos = nl + 1) {
      const counted c = countText(v.substr(pos, nl + 1 - pos));
      runes += c.runes, u += c.units;
      paragraph& q = added_.emplace_back();
      // Each new record starts just past a line feed, offset from p0's start by the runes and
      // units counted so far.
      q.rune = qr + runes, q.byte = static_cast<int>(nl) + 1, q.units = qu + u;
    }
    int dr, du;
    if (joins) {
      const counted c = countText(v.substr(pos));
      // dr and du are the rebuilt span's new counts minus its old ones. For example, replacing "b"
      // with "xy" in "abc": start 1, end 2, runes = 1, the counted "xy" adds 2, so dr = 3 − 2 = 1.
      dr = runes + c.runes - (er - qr), du = u + c.units - (eu - qu);
    } else {
      const counted c = countText(v.substr(pos, static_cast<std::size_t>(b0) + t.size() - pos));
      dr = runes + c.runes - (end - qr), du = u + c.units - (u1 - qu);
    }
    // The byteAt_ memo set next is stamped version + 1 to match the version bump at the end of
    // replace.
    n += dr, units += du;
    // The caret usually lands at the end of the new text, and the next
    // edit's offsets lie around it.
    if (!joins) byteAt_ = {version + 1, end + dr, b0 + static_cast<int>(t.size())};
    // The records after the replaced ones move with the text.
    for (auto it = paras.begin() + p1 + 1; it != paras.end(); ++it) it->rune += dr, it->byte += db, it->units += du;
  }
  // Records p0+1..p1 give way to the new ones.
  const auto old = static_cast<std::size_t>(p1 - p0);
  const std::size_t k = added_.size();
  const auto first = paras.begin() + p0 + 1;
  // The records after p0 are resized from p1 − p0 to k and the new ones moved in; in the plain
  // form record p0 keeps its offsets but loses its cache slot and height.
  if (k > old) {
    paras.insert(first + static_cast<std::ptrdiff_t>(old), k - old, paragraph{});
  } else if (k < old) {
    paras.erase(paras.begin() + p0 + 1 + static_cast<std::ptrdiff_t>(k), paras.begin() + p1 + 1);
  }
  std::move(added_.begin(), added_.end(), paras.begin() + p0 + 1);
  paragraph& q = paras[static_cast<std::size_t>(p0)];
  if (indexed) {
    q = paragraph{};
  } else {
    q.cache = 0, q.h = 0;
  }
  // beforeVersion_ ties the saved layout to this exact version, so any later change makes
  // takeBefore return nullptr.
  version++;
  beforeVersion_ = version;
  // Returns the first paragraph, the removed records and the number of paragraphs now covering the
  // edit.
  return {p0, removed_, static_cast<int>(k) + 1};
}

std::shared_ptr<const text::Layout> buffer::takeBefore(int p) {
  // The layout is handed over only once, and only for p0 before any further change.
  if (p != beforePara_ || version != beforeVersion_) return nullptr;
  beforePara_ = -1;
  return std::move(before_);
}

int buffer::nextWord(int i) const {
  if (indexed) return rootNextWord(root, i);
  i = std::clamp(i, 0, n);
  // Each walk started by the word logic decodes from byteOf(k).
  return nextWordWith(i, [&](int k, auto&& visit) { forwardString(s, static_cast<std::size_t>(byteOf(k)), visit); });
}

int buffer::prevWord(int i) const {
  if (indexed) return rootPrevWord(root, i);
  i = std::clamp(i, 0, n);
  return prevWordWith(i, [&](int k, auto&& visit) { backwardString(s, static_cast<std::size_t>(byteOf(k)), visit); });
}

std::pair<int, int> buffer::wordAt(int i) const {
  if (indexed) return rootWordAt(root, i);
  // An empty buffer gives the empty span; otherwise i is clamped to the last rune so that at
  // always names a real rune.
  if (n == 0) return {0, 0};
  i = std::clamp(i, 0, n - 1);
  return wordAtWith(
      i, n, runeAt(i), [&](int k, auto&& visit) { forwardString(s, static_cast<std::size_t>(byteOf(k)), visit); },
      [&](int k, auto&& visit) { backwardString(s, static_cast<std::size_t>(byteOf(k)), visit); });
}

// ---- Rope queries -----------------------------------------------------------

int rootStart(const rope::Rope& root, int p) {
  // The line's starting byte first, then the runes before it.
  return static_cast<int>(rope::Prefix(root, rope::LineStart(root, p)).Runes);
}

std::pair<int, int> rootNext(const rope::Rope& root, int p) {
  const rope::Summary sum = root ? root->Sum() : rope::Summary{};
  // A paragraph past the last line ends at the end of the text.
  if (p + 1 > sum.Lines) return {static_cast<int>(sum.Runes), static_cast<int>(sum.Bytes)};
  const int64_t b = rope::LineStart(root, p + 1);
  return {static_cast<int>(rope::Prefix(root, b).Runes), static_cast<int>(b)};
}

int rootPara(const rope::Rope& root, int i) {
  // The line feeds before rune i's byte give its paragraph.
  return static_cast<int>(rope::Prefix(root, rope::ByteOfRune(root, i)).Lines);
}

int rootByteOf(const rope::Rope& root, int i) { return static_cast<int>(rope::ByteOfRune(root, i)); }

std::string rootSlice(const rope::Rope& root, int a, int b) {
  const int64_t n = runesOf(root);
  // Both ends are ordered and clamped to 0..runes before conversion to bytes.
  const int64_t lo = std::clamp<int64_t>(std::min(a, b), 0, n), hi = std::clamp<int64_t>(std::max(a, b), 0, n);
  return rope::Text(root).Slice(rope::ByteOfRune(root, lo), rope::ByteOfRune(root, hi));
}

std::string rootText(const rope::Rope& root, int p) {
  const rope::Summary sum = root ? root->Sum() : rope::Summary{};
  const int64_t b0 = rope::LineStart(root, p);
  // Excludes the line feed; the last line runs to the end.
  const int64_t b1 = p + 1 <= sum.Lines ? rope::LineStart(root, p + 1) - 1 : sum.Bytes;
  return rope::Text(root).Slice(b0, b1);
}

int rootUTF16At(const rope::Rope& root, int i) {
  return static_cast<int>(rope::Prefix(root, rope::ByteOfRune(root, i)).Units);
}

// The unit is clamped to the rope's UTF-16 length.
int rootRuneAtUTF16(const rope::Rope& root, int u) {
  const int64_t units = root ? root->Sum().Units : 0;
  return static_cast<int>(rope::RuneOfUnit(root, std::clamp<int64_t>(u, 0, units)));
}

char32_t rootRuneAt(const rope::Rope& root, int i) { return rope::Text(root).RuneAt(rope::ByteOfRune(root, i)); }

int rootNextWord(const rope::Rope& root, int i) {
  i = static_cast<int>(std::clamp<int64_t>(i, 0, runesOf(root)));
  return nextWordWith(i, [&](int k, auto&& visit) { forwardRope(root, k, visit); });
}

int rootPrevWord(const rope::Rope& root, int i) {
  i = static_cast<int>(std::clamp<int64_t>(i, 0, runesOf(root)));
  return prevWordWith(i, [&](int k, auto&& visit) { backwardRope(root, k, visit); });
}

std::pair<int, int> rootWordAt(const rope::Rope& root, int i) {
  const auto n = static_cast<int>(runesOf(root));
  if (n == 0) return {0, 0};
  i = std::clamp(i, 0, n - 1);
  return wordAtWith(
      i, n, rootRuneAt(root, i), [&](int k, auto&& visit) { forwardRope(root, k, visit); },
      [&](int k, auto&& visit) { backwardRope(root, k, visit); });
}

// ---- Grapheme steps -----------------------------------------------------------

int graphemes::of(const buffer& buf, int p) {
  // Segments paragraph p at most once per version and returns its starting rune, so later steps in
  // the same paragraph reuse the breaker. The paragraph's bytes run to the next paragraph's start,
  // so its line feed is included.
  const int start = buf.start(p);
  if (valid && para == p && version == buf.version) return start;
  std::string bytes;
  std::string_view v;
  if (buf.indexed) {
    const int64_t b0 = rope::LineStart(buf.root, p);
    const int64_t b1 = rope::LineStart(buf.root, p + 1);
    bytes = rope::Text(buf.root).Slice(b0, b1);
    v = bytes;
  } else {
    const auto b0 = static_cast<std::size_t>(buf.paras[static_cast<std::size_t>(p)].byte);
    v = std::string_view(buf.s).substr(b0, static_cast<std::size_t>(buf.next(p).second) - b0);
  }
  runes_.clear();
  forwardString(v, 0, [&](char32_t r) {
    runes_.push_back(r);
    return true;
  });
  b.Reset(runes_);
  para = p, version = buf.version, valid = true;
  return start;
}

int graphemes::next(const buffer& buf, int i) {
  // At or past the last rune, the next boundary is the end.
  if (i >= buf.n - 1) return buf.n;
  i = std::max(i, 0);
  // Most text breaks between any two of its runes: the paragraph, which may
  // be long, is segmented only when the two runes do not settle it.
  if (text::certainGraphemeBreak(buf.runeAt(i), buf.runeAt(i + 1))) return i + 1;
  const int s = of(buf, buf.para(i));
  // The breaker works in paragraph-relative runes, so the start s is subtracted and added back.
  return s + b.NextGrapheme(i - s);
}

int graphemes::prev(const buffer& buf, int i) {
  if (i <= 0) return 0;
  i = std::min(i, buf.n);
  // For i = 1 the only boundary before it is 0, so no check is needed.
  if (i == 1 || text::certainGraphemeBreak(buf.runeAt(i - 2), buf.runeAt(i - 1))) return i - 1;
  int p = buf.para(i);
  // At a paragraph's first rune the cluster before it lies in the previous paragraph, so that
  // paragraph is segmented instead.
  if (p > 0 && i == buf.start(p)) p--;
  const int s = of(buf, p);
  return s + b.PrevGrapheme(i - s);
}

}  // namespace velk::ui
