#include "velk/internal/nativecore/ime.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace velk::nativecore {

namespace {

constexpr std::uint64_t kAsciiMask = 0x8080808080808080ULL;

bool cont(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The byte width of the character at p (before e) as Go decodes UTF-8: an
// invalid or cut sequence is one byte (U+FFFD). Adds its UTF-16 units.
inline std::size_t decodeWidth(const unsigned char* p, const unsigned char* e, std::uint64_t& units) noexcept {
  const unsigned char b = p[0];
  const std::ptrdiff_t left = e - p;
  units += 1;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 1;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3) return 1;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 1;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4) return 1;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) {
      units += 1;  // a surrogate pair
      return 4;
    }
  }
  return 1;
}

bool asciiWord(const unsigned char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return (x & kAsciiMask) == 0;
}

// A position in a text: bytes, characters and UTF-16 units before it.
struct walk {
  std::size_t byte = 0;
  std::int64_t chars = 0;
  std::uint64_t units = 0;
};

// Counts in 64 bytes of valid UTF-8: the characters that start there
// (every byte but continuations, 10xxxxxx) and the characters of four bytes
// (11110xxx), which take two UTF-16 units. Each byte's flag is summed in its
// own lane (at most 8 a lane), the lanes added once at the end.
struct blockCount {
  unsigned starts, pairs;
};
constexpr std::size_t kBlock = 64;
inline blockCount countBlock(const unsigned char* p) noexcept {
  std::uint64_t continuation = 0, four = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, sizeof x);
    const std::uint64_t x1 = x << 1;
    continuation += (x & ~x1 & kAsciiMask) >> 7;
    four += (x & x1 & (x << 2) & (x << 3) & kAsciiMask) >> 7;
  }
  constexpr std::uint64_t kLanes = 0x0101010101010101ULL;
  return {static_cast<unsigned>(kBlock - ((continuation * kLanes) >> 56)), static_cast<unsigned>((four * kLanes) >> 56)};
}

// Skips the continuation bytes of a character counted by its lead.
inline const unsigned char* toBoundary(const unsigned char* q, const unsigned char* e) noexcept {
  while (q < e && cont(*q)) ++q;
  return q;
}

// Moves w forward until `limit` characters are behind it or the text ends.
// Text known to be valid UTF-8 is counted 16 bytes at a time.
void walkChars(std::string_view s, walk& w, std::int64_t limit, bool valid) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  const unsigned char* q = p + w.byte;
  std::int64_t chars = w.chars;
  std::uint64_t units = w.units;
  if (valid) {
    // At most 64 characters start in 64 bytes.
    while (e - q >= static_cast<std::ptrdiff_t>(kBlock) && limit - chars >= static_cast<std::int64_t>(kBlock)) {
      const blockCount c = countBlock(q);
      chars += c.starts;
      units += c.starts + c.pairs;
      q += kBlock;
    }
    q = toBoundary(q, e);
  }
  while (chars < limit && q < e) {
    if (limit - chars >= 8 && e - q >= 8 && asciiWord(q)) {
      q += 8, chars += 8, units += 8;
      continue;
    }
    q += decodeWidth(q, e, units);
    ++chars;
  }
  w = {static_cast<std::size_t>(q - p), chars, units};
}

// Moves w forward over characters while `remaining` units are left,
// subtracting each character's units; a count ending inside a surrogate
// pair takes the whole character. Answers whether the text ran out first.
bool walkUnits(std::string_view s, walk& w, std::uint64_t& remaining, bool valid) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  const unsigned char* q = p + w.byte;
  std::int64_t chars = w.chars;
  std::uint64_t units = w.units;
  if (valid) {
    // 64 bytes hold at most 65 units (a pair's lead may end them).
    while (e - q >= static_cast<std::ptrdiff_t>(kBlock) && remaining > 2 * kBlock) {
      const blockCount c = countBlock(q);
      const unsigned u = c.starts + c.pairs;
      chars += c.starts;
      units += u;
      remaining -= u;
      q += kBlock;
    }
    q = toBoundary(q, e);
  }
  while (remaining > 0 && q < e) {
    if (remaining >= 8 && e - q >= 8 && asciiWord(q)) {
      q += 8, chars += 8, units += 8, remaining -= 8;
      continue;
    }
    const std::uint64_t before = units;
    q += decodeWidth(q, e, units);
    ++chars;
    const std::uint64_t u = units - before;
    remaining = remaining > u ? remaining - u : 0;
  }
  w = {static_cast<std::size_t>(q - p), chars, units};
  return remaining > 0;
}

std::uint64_t unitsOf(std::string_view s, bool valid) noexcept {
  walk w;
  walkChars(s, w, INT64_MAX, valid);
  return w.units;
}

std::int64_t charsOf(std::string_view s, bool valid) noexcept {
  walk w;
  walkChars(s, w, INT64_MAX, valid);
  return w.chars;
}

// Whether s is valid UTF-8 throughout (what the counting by words needs).
bool validUTF8(std::string_view s) noexcept {
  const auto* q = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = q + s.size();
  while (q < e) {
    if (e - q >= 8 && asciiWord(q)) {
      q += 8;
      continue;
    }
    if (*q < 0x80) {
      ++q;
      continue;
    }
    std::uint64_t units = 0;
    const std::size_t width = decodeWidth(q, e, units);
    if (width == 1) return false;
    q += width;
  }
  return true;
}

platform::SurfaceEvent eventOf(platform::SurfaceEventKind kind) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  return e;
}

}  // namespace

std::optional<platform::TextRange> ClientRange(UnitRange16 r) noexcept {
  if (r.Location == kNotFound) return std::nullopt;
  const std::uint64_t start = std::min(r.Location, kClientLimit);
  const std::uint64_t end = std::min(SaturatingAdd(r.Location, r.Length), kClientLimit);
  return platform::TextRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

UnitRange16 FromClientRange(platform::TextRange r) noexcept {
  const std::int64_t start = std::max<std::int64_t>(r.Start, 0);
  return {static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(std::max<std::int64_t>(r.End - start, 0))};
}

std::int64_t RunesBefore(std::string_view text, std::uint64_t units) noexcept {
  walk w;
  walkUnits(text, w, units, false);
  return w.chars;
}

std::string TypedChars(std::string_view chars) {
  std::string out;
  while (!chars.empty()) {
    const base::RuneAt r = base::DecodeRune(chars);
    chars.remove_prefix(r.width);
    if (r.rune < 0x20 || r.rune == 0x7F || (r.rune >= 0xF700 && r.rune <= 0xF8FF)) continue;
    base::AppendRune(out, r.rune);
  }
  return out;
}

ImeDecision ImeDocument::SetState(const platform::TextInputState& next) {
  ImeDecision d;
  const platform::TextInputState& old = state_;
  const bool drop = (old.Client != next.Client && old.Active) ||
                    (old.Active && next.Active && next.NoInputMethod && !old.NoInputMethod) ||
                    (old.Active && !next.Active && !marked_.empty());
  if (drop) {
    marked_.clear();
    marked_sel_ = {0, 0};
    d.Discard = true;
  }
  const bool caret_moved = old.Active != next.Active || old.Caret.X != next.Caret.X ||
                           old.Caret.Y != next.Caret.Y || old.Caret.W != next.Caret.W ||
                           old.Caret.H != next.Caret.H;
  state_ = next;
  valid_ = validUTF8(state_.Text);
  d.Invalidate = next.Active && caret_moved;
  return d;
}

UnitRange16 ImeDocument::MarkedRange() const noexcept {
  if (marked_.empty()) return {};
  walk w;
  walkChars(state_.Text, w, std::max<std::int64_t>(state_.Start, 0), valid_);
  return {w.units, unitsOf(marked_, marked_valid_)};
}

UnitRange16 ImeDocument::SelectedRange() const noexcept {
  if (!state_.Active) return {};
  walk w;
  walkChars(state_.Text, w, std::max<std::int64_t>(state_.Start, 0), valid_);
  if (!marked_.empty()) return {w.units + marked_sel_.Location, marked_sel_.Length};
  const std::uint64_t location = w.units;
  walkChars(state_.Text, w, std::max(state_.End, w.chars), valid_);
  return {location, w.units - location};
}

platform::TextRange ImeDocument::TextRange(UnitRange16 r) const noexcept {
  const std::string_view text = state_.Text;
  const std::uint64_t from = std::min(r.Location, kClientLimit);
  const std::uint64_t to = std::min(SaturatingAdd(r.Location, r.Length), kClientLimit);
  if (marked_.empty()) {
    // The document is the text: one walk to the start, on to the end.
    walk w;
    std::uint64_t left = from;
    walkUnits(text, w, left, valid_);
    const std::int64_t start = w.chars;
    left = to - from;
    walkUnits(text, w, left, valid_);
    return {start, w.chars};
  }
  // The document in three runs: the text before the selection, the marked
  // text, the text from the selection's end.
  walk sel_start;
  walkChars(text, sel_start, std::max<std::int64_t>(state_.Start, 0), valid_);
  walk sel_end = sel_start;
  walkChars(text, sel_end, std::max(state_.End, sel_start.chars), valid_);
  const std::int64_t a = sel_start.chars;
  const std::int64_t m = a + charsOf(marked_, marked_valid_);
  const std::int64_t sel = sel_end.chars - sel_start.chars;
  const std::string_view runs[] = {text.substr(0, sel_start.byte), marked_, text.substr(sel_end.byte)};
  const bool valid[] = {valid_, marked_valid_, valid_};
  const auto position = [&](std::uint64_t units) {
    std::int64_t chars = 0;
    for (std::size_t i = 0; i < std::size(runs); ++i) {
      walk w;
      const bool more = walkUnits(runs[i], w, units, valid[i]);
      chars += w.chars;
      if (!more) break;
    }
    return chars;
  };
  const auto back = [&](std::int64_t p, bool is_end) {
    if (p <= a) return p;
    if (p < m) return is_end ? a + sel : a;
    return p - ((m - a) - sel);
  };
  return {back(position(from), false), back(position(to), true)};
}

ImeDocument::Substring ImeDocument::TextFor(UnitRange16 r) const {
  std::string doc;
  if (marked_.empty()) {
    doc = state_.Text;
  } else {
    walk a, b;
    walkChars(state_.Text, a, std::max<std::int64_t>(state_.Start, 0), valid_);
    b = a;
    walkChars(state_.Text, b, std::max(state_.End, a.chars), valid_);
    doc.reserve(state_.Text.size() + marked_.size());
    doc.append(state_.Text, 0, a.byte).append(marked_).append(state_.Text, b.byte);
  }
  const std::u16string units = base::ToUTF16(doc);
  const std::uint64_t n = units.size();
  const std::uint64_t start = std::min(r.Location, n);
  const std::uint64_t end = std::min(SaturatingAdd(start, r.Length), n);
  Substring out;
  out.Actual = {start, end - start};
  out.Text = base::FromUTF16(std::u16string_view(units).substr(start, end - start));
  return out;
}

platform::SurfaceEvent ImeDocument::SetMarkedText(std::string text, UnitRange16 selected, UnitRange16 replacement) {
  platform::SurfaceEvent e = eventOf(platform::kEventCompose);
  e.Caret = RunesBefore(text, selected.Location);
  if (replacement.Location != kNotFound) {
    const platform::TextRange t = TextRange(replacement);
    e.Replace = true;
    e.From = t.Start;
    e.To = t.End;
  }
  // The selection stays inside the marked text, so that the document's
  // answers stay inside the document.
  marked_valid_ = validUTF8(text);
  const std::uint64_t n = unitsOf(text, marked_valid_);
  const std::uint64_t at = std::min(selected.Location, n);
  marked_sel_ = {at, std::min(selected.Length, n - at)};
  marked_ = text;
  e.Text = std::move(text);
  return e;
}

std::vector<platform::SurfaceEvent> ImeDocument::InsertText(std::string text, UnitRange16 replacement) {
  std::vector<platform::SurfaceEvent> out;
  platform::SurfaceEvent commit = eventOf(platform::kEventCommit);
  if (replacement.Location != kNotFound) {
    const platform::TextRange t = TextRange(replacement);  // while the marked text is in place
    commit.Replace = true;
    commit.From = t.Start;
    commit.To = t.End;
  }
  if (!marked_.empty()) {
    marked_.clear();
    marked_sel_ = {0, 0};
    out.push_back(eventOf(platform::kEventCompose));
  }
  if (!text.empty() || commit.Replace) {
    commit.Text = std::move(text);
    out.push_back(std::move(commit));
  }
  return out;
}

std::optional<platform::SurfaceEvent> ImeDocument::UnmarkText() {
  if (marked_.empty()) return std::nullopt;
  marked_.clear();
  marked_sel_ = {0, 0};
  return eventOf(platform::kEventCompose);
}

}  // namespace velk::nativecore
