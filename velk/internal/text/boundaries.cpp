#include "velk/internal/text/boundaries.h"

#include <algorithm>

#include "velk/internal/text/unicode_tables.h"

namespace velk::text {
namespace u = unicode;

namespace {

constexpr uint64_t bit(int c) { return uint64_t{1} << c; }
constexpr bool in(u::LineClass c, uint64_t set) { return (bit(c) & set) != 0; }
// No unit before the first: a class outside the table's.
constexpr auto kNone = static_cast<u::LineClass>(63);

constexpr uint64_t kHard = bit(u::lbBK) | bit(u::lbCR) | bit(u::lbLF) | bit(u::lbNL);
constexpr uint64_t kCombining = bit(u::lbCM) | bit(u::lbZWJ);
// The classes a combining mark does not attach to.
constexpr uint64_t kNoBase = kHard | bit(u::lbSP) | bit(u::lbZW);
constexpr uint64_t kAlpha = bit(u::lbAL) | bit(u::lbHL);
constexpr uint64_t kHangul = bit(u::lbJL) | bit(u::lbJV) | bit(u::lbJT) | bit(u::lbH2) | bit(u::lbH3);
constexpr uint64_t kAffix = bit(u::lbPR) | bit(u::lbPO);

// The position in a number of the number tailoring: none, inside
// NU (NU | SY | IS)*, or after its closing CL or CP.
enum numberState : uint8_t { notNumber, inNumber, closedNumber };

// Whether the grapheme rules break between a rune of class prev and one of
// class cur. zwjPict: cur is a pictograph after a pictograph, its extenders
// and a joiner; riOdd: an odd number of regional indicators ends at prev.
bool graphemeBreak(u::GraphemeClass prev, u::GraphemeClass cur, bool zwjPict, bool riOdd) {
  if (prev == u::gbOther && cur == u::gbOther) return true;  // the common case: no rule joins them
  if (prev == u::gbCR && cur == u::gbLF) return false;
  if (prev == u::gbControl || prev == u::gbCR || prev == u::gbLF || cur == u::gbControl || cur == u::gbCR ||
      cur == u::gbLF) {
    return true;
  }
  if (prev == u::gbL && (cur == u::gbL || cur == u::gbV || cur == u::gbLV || cur == u::gbLVT)) return false;
  if ((prev == u::gbLV || prev == u::gbV) && (cur == u::gbV || cur == u::gbT)) return false;
  if ((prev == u::gbLVT || prev == u::gbT) && cur == u::gbT) return false;
  if (cur == u::gbExtend || cur == u::gbZWJ || cur == u::gbSpacingMark || prev == u::gbPrepend) return false;
  if (zwjPict) return false;
  if (prev == u::gbRegionalIndicator && cur == u::gbRegionalIndicator) return !riOdd;
  return true;
}

}  // namespace

bool certainGraphemeBreak(char32_t a, char32_t b) noexcept {
  const uint32_t pa = u::Props(a), pb = u::Props(b);
  const u::GraphemeClass ca = u::Grapheme(pa), cb = u::Grapheme(pb);
  // Only a pictograph after a joiner and a pair of regional indicators look
  // further back than the rune before.
  if ((pb & u::kExtendedPictographic) || (ca == u::gbRegionalIndicator && cb == u::gbRegionalIndicator)) return false;
  return graphemeBreak(ca, cb, false, false);
}

void segmenter::graphemes(std::span<const char32_t> runes, std::vector<int>& starts) const {
  const size_t n = runes.size();
  if (n == 0) return;
  uint32_t p = u::Props(runes[0]);
  u::GraphemeClass prev = u::Grapheme(p);
  int ri = prev == u::gbRegionalIndicator ? 1 : 0;  // regional indicators in a row, ending at prev
  // The text ends with Extended_Pictographic Extend* (pict), or with that and a ZWJ (pict_zwj).
  bool pict = (p & u::kExtendedPictographic) != 0;
  bool pict_zwj = false;
  for (size_t i = 1; i < n; i++) {
    p = u::Props(runes[i]);
    const u::GraphemeClass cur = u::Grapheme(p);
    const bool is_pict = (p & u::kExtendedPictographic) != 0;
    const bool brk = graphemeBreak(prev, cur, pict_zwj && is_pict, ri % 2 == 1);
    if (brk) starts.push_back(static_cast<int>(i));
    ri = cur == u::gbRegionalIndicator ? ri + 1 : 0;
    if (is_pict) {
      pict = true;
      pict_zwj = false;
    } else if (cur == u::gbExtend && pict) {
      pict_zwj = false;
    } else if (cur == u::gbZWJ && pict) {
      pict = false;
      pict_zwj = true;
    } else {
      pict = pict_zwj = false;
    }
    prev = cur;
  }
}

void segmenter::lines(std::span<const char32_t> runes, std::vector<bool>& breaks) const {
  const size_t n = runes.size();
  if (n == 0) return;
  breaks[n] = true;
  uint32_t p = u::Props(runes[0]);
  u::LineClass raw = u::Line(p);  // the previous rune's own class
  // The previous unit (a rune with the combining marks attached to it): its
  // class, its base rune's properties, and the class of the unit before it.
  u::LineClass a = in(raw, kCombining) ? u::lbAL : raw;
  uint32_t a_props = p;
  u::LineClass a2 = kNone;
  // The last unit that is not a space.
  u::LineClass before_sp = a == u::lbSP ? kNone : a;
  numberState num = a == u::lbNU ? inNumber : notNumber;
  int ri = a == u::lbRI ? 1 : 0;

  for (size_t i = 1; i < n; i++) {
    p = u::Props(runes[i]);
    const u::LineClass own = u::Line(p);
    u::LineClass b = own;
    bool brk;
    if (raw == u::lbBK || raw == u::lbLF || raw == u::lbNL) {
      brk = true;
    } else if (raw == u::lbCR) {
      brk = b != u::lbLF;
    } else if (in(b, kHard | bit(u::lbSP) | bit(u::lbZW))) {
      brk = false;
    } else if (before_sp == u::lbZW) {
      brk = true;
    } else if (raw == u::lbZWJ) {
      brk = false;
    } else if (in(b, kCombining) && !in(a, kNoBase)) {
      brk = false;
    } else {
      if (in(b, kCombining)) b = u::lbAL;
      // The common pairs first; no earlier rule applies to them.
      if (in(a, kAlpha) && in(b, kAlpha)) {
        brk = false;
      } else if (a == u::lbID && b == u::lbID) {
        brk = true;
      } else if (b == u::lbWJ || a == u::lbWJ || a == u::lbGL) {
        brk = false;
      } else if (b == u::lbGL && a != u::lbSP && a != u::lbBA && a != u::lbHY) {
        brk = false;
      } else if (in(b, bit(u::lbCL) | bit(u::lbCP) | bit(u::lbEX) | bit(u::lbIS) | bit(u::lbSY))) {
        brk = false;
      } else if (before_sp == u::lbOP) {
        brk = false;
      } else if (before_sp == u::lbQU && b == u::lbOP) {
        brk = false;
      } else if ((before_sp == u::lbCL || before_sp == u::lbCP) && b == u::lbNS) {
        brk = false;
      } else if (before_sp == u::lbB2 && b == u::lbB2) {
        brk = false;
      } else if (a == u::lbSP) {
        brk = true;
      } else if (b == u::lbQU || a == u::lbQU) {
        brk = false;
      } else if (b == u::lbCB || a == u::lbCB) {
        brk = true;
      } else if (in(b, bit(u::lbBA) | bit(u::lbHY) | bit(u::lbNS)) || a == u::lbBB) {
        brk = false;
      } else if (a2 == u::lbHL && (a == u::lbHY || a == u::lbBA)) {
        brk = false;
      } else if (a == u::lbSY && b == u::lbHL) {
        brk = false;
      } else if (b == u::lbIN) {
        brk = false;
      } else if ((in(a, kAlpha) && b == u::lbNU) || (a == u::lbNU && in(b, kAlpha))) {
        brk = false;
      } else if ((a == u::lbPR && in(b, bit(u::lbID) | bit(u::lbEB) | bit(u::lbEM))) ||
                 (in(a, bit(u::lbID) | bit(u::lbEB) | bit(u::lbEM)) && b == u::lbPO)) {
        brk = false;
      } else if ((in(a, kAffix) && in(b, kAlpha)) || (in(a, kAlpha) && in(b, kAffix))) {
        brk = false;
      } else if (in(a, kAffix) && b == u::lbNU) {
        brk = false;
      } else if (in(a, kAffix) && (b == u::lbOP || b == u::lbHY)) {
        // A prefix or suffix before an opening or a hyphen that starts a number.
        size_t j = i + 1;
        while (j < n && in(u::Line(u::Props(runes[j])), kCombining)) j++;
        brk = !(j < n && u::Line(u::Props(runes[j])) == u::lbNU);
      } else if ((a == u::lbOP || a == u::lbHY) && b == u::lbNU) {
        brk = false;
      } else if (num == inNumber &&
                 in(b, bit(u::lbNU) | bit(u::lbSY) | bit(u::lbIS) | bit(u::lbCL) | bit(u::lbCP))) {
        brk = false;
      } else if (num != notNumber && in(b, kAffix)) {
        brk = false;
      } else if ((a == u::lbJL && in(b, bit(u::lbJL) | bit(u::lbJV) | bit(u::lbH2) | bit(u::lbH3))) ||
                 (in(a, bit(u::lbJV) | bit(u::lbH2)) && in(b, bit(u::lbJV) | bit(u::lbJT))) ||
                 (in(a, bit(u::lbJT) | bit(u::lbH3)) && b == u::lbJT)) {
        brk = false;
      } else if ((in(a, kHangul) && b == u::lbPO) || (a == u::lbPR && in(b, kHangul))) {
        brk = false;
      } else if (in(a, kAlpha) && in(b, kAlpha)) {
        brk = false;
      } else if (a == u::lbIS && in(b, kAlpha)) {
        brk = false;
      } else if (in(a, kAlpha | bit(u::lbNU)) && b == u::lbOP && (p & u::kEastAsian) == 0) {
        brk = false;
      } else if (a == u::lbCP && (a_props & u::kEastAsian) == 0 && in(b, kAlpha | bit(u::lbNU))) {
        brk = false;
      } else if (a == u::lbRI && b == u::lbRI) {
        brk = ri % 2 == 0;
      } else if (b == u::lbEM && (a == u::lbEB || (a_props & (u::kExtendedPictographic | u::kUnassigned)) ==
                                                      (u::kExtendedPictographic | u::kUnassigned))) {
        brk = false;
      } else {
        brk = true;
      }
    }
    if (brk) breaks[i] = true;
    const bool attached = in(own, kCombining) && !in(a, kNoBase);
    raw = own;
    if (attached) continue;
    if (in(b, kCombining)) b = u::lbAL;
    if (b == u::lbNU) {
      num = inNumber;
    } else if (num == inNumber && (b == u::lbSY || b == u::lbIS)) {
    } else if (num == inNumber && (b == u::lbCL || b == u::lbCP)) {
      num = closedNumber;
    } else {
      num = notNumber;
    }
    ri = b == u::lbRI ? (a == u::lbRI ? ri + 1 : 1) : 0;
    if (b != u::lbSP) before_sp = b;
    a2 = a;
    a = b;
    a_props = p;
  }
}

void Boundaries::Reset(std::span<const char32_t> runes) {
  runes_ = runes;
  graphemes_.clear();
  graphemes_.push_back(0);
  seg_.graphemes(runes, graphemes_);
  if (!runes.empty()) graphemes_.push_back(static_cast<int>(runes.size()));
}

int Boundaries::NextGrapheme(int i) const {
  auto it = std::upper_bound(graphemes_.begin(), graphemes_.end(), i);
  return it == graphemes_.end() ? static_cast<int>(runes_.size()) : *it;
}

int Boundaries::PrevGrapheme(int i) const {
  auto it = std::lower_bound(graphemes_.begin(), graphemes_.end(), i);
  return it == graphemes_.begin() ? 0 : *(it - 1);
}

// The word operations take indexes from 0 to the rune count; others are
// clamped into that range, so that no rune outside the text is read.
// Words are runs of grapheme clusters, so that no word boundary falls inside
// a cluster: a cluster is a word cluster when its first rune is a word rune.
// A line feed stands alone here (a carriage return before it is a cluster
// of its own), since a word or a gap never takes it in.
void Boundaries::units() const {
  units_.clear();
  for (std::size_t k = 0; k + 1 < graphemes_.size(); k++) {
    const int from = graphemes_[k], to = graphemes_[k + 1];
    units_.push_back(from);
    for (int j = from; j < to; j++) {
      if (runes_[static_cast<size_t>(j)] != '\n') continue;
      if (j > from) units_.push_back(j);
      if (j + 1 < to) units_.push_back(j + 1);
    }
  }
  units_.push_back(static_cast<int>(runes_.size()));
}

int Boundaries::NextWord(int i) const {
  const int n = static_cast<int>(runes_.size());
  i = std::clamp(i, 0, n);
  if (n == 0) return 0;
  units();
  auto word = [&](std::size_t c) { return isWordRune(runes_[static_cast<size_t>(units_[c])]); };
  const std::size_t last = units_.size() - 1;
  auto c = static_cast<std::size_t>(std::lower_bound(units_.begin(), units_.end(), i) - units_.begin());
  while (c < last && !word(c)) c++;
  while (c < last && word(c)) c++;
  return units_[c];
}

int Boundaries::PrevWord(int i) const {
  const int n = static_cast<int>(runes_.size());
  i = std::clamp(i, 0, n);
  if (n == 0) return 0;
  units();
  auto word = [&](std::size_t c) { return isWordRune(runes_[static_cast<size_t>(units_[c])]); };
  auto c = static_cast<std::size_t>(std::upper_bound(units_.begin(), units_.end(), i) - units_.begin()) - 1;
  while (c > 0 && !word(c - 1)) c--;
  while (c > 0 && word(c - 1)) c--;
  return units_[c];
}

std::pair<int, int> Boundaries::WordAt(int i) const {
  const int n = static_cast<int>(runes_.size());
  if (n == 0) return {0, 0};
  units();
  const int p = std::clamp(i, 0, n - 1);
  auto first = [&](std::size_t c) { return runes_[static_cast<size_t>(units_[c])]; };
  const std::size_t last = units_.size() - 1;
  const auto c = static_cast<std::size_t>(std::upper_bound(units_.begin(), units_.end(), p) - units_.begin()) - 1;
  const bool word = isWordRune(first(c));
  std::size_t start = c, end = c;
  while (start > 0 && first(start - 1) != '\n' && isWordRune(first(start - 1)) == word) start--;
  while (end < last && first(end) != '\n' && isWordRune(first(end)) == word) end++;
  return {units_[start], units_[end]};
}

bool isWordRune(char32_t r) noexcept {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
  return (u::Props(r) & (u::kLetter | u::kDigit)) != 0;
}

std::vector<bool>& lineBreaks(const segmenter& seg, std::vector<bool>& breaks, std::span<const char32_t> runes) {
  breaks.assign(runes.size() + 1, false);
  seg.lines(runes, breaks);
  return breaks;
}

}  // namespace velk::text
