#include "velk/plugins/terminal/internal/standin/terminal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "velk/plugins/terminal/internal/standin/unicode_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velk::standin {

namespace {

constexpr size_t kMaxParams = 32;
constexpr size_t kMaxOSC = 1 << 20;  // longer OSC strings are dropped

uint8_t rangeValue(const UnicodeRange* table, size_t n, uint32_t cp) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cp > table[mid].hi) {
      lo = mid + 1;
    } else if (cp < table[mid].lo) {
      hi = mid;
    } else {
      return table[mid].value;
    }
  }
  return 0xFF;
}

uint8_t graphemeClass(uint32_t cp) {
  if (cp < 0x300) return 0;
  uint8_t v = rangeValue(kGraphemeRanges, kGraphemeRangeCount, cp);
  return v == 0xFF ? 0 : v;
}

// DEC special graphics for 0x5F..0x7E.
constexpr char16_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};



GhosttyColorRgb xtermColor(int i) {
  static constexpr uint8_t base[16][3] = {
      {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
      {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
      {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  if (i < 16) return {base[i][0], base[i][1], base[i][2]};
  if (i < 232) {
    int v = i - 16;
    auto c = [](int x) { return static_cast<uint8_t>(x == 0 ? 0 : 55 + x * 40); };
    return {c(v / 36), c((v / 6) % 6), c(v % 6)};
  }
  auto g = static_cast<uint8_t>(8 + (i - 232) * 10);
  return {g, g, g};
}

// Parses an X11 colour spec: rgb:r/g/b (1-4 hex digits each) or #rgb forms.
bool parseColor(std::string_view s, GhosttyColorRgb* out) {
  auto hex = [](std::string_view h, uint8_t* v) {
    if (h.empty() || h.size() > 4) return false;
    unsigned x = 0;
    for (char c : h) {
      x <<= 4;
      if (c >= '0' && c <= '9') x |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') x |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') x |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    unsigned max = (1u << (4 * h.size())) - 1;
    *v = static_cast<uint8_t>((x * 255 + max / 2) / max);
    return true;
  };
  if (s.starts_with("rgb:")) {
    s.remove_prefix(4);
    size_t a = s.find('/');
    if (a == std::string_view::npos) return false;
    size_t b = s.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    return hex(s.substr(0, a), &out->r) && hex(s.substr(a + 1, b - a - 1), &out->g) &&
           hex(s.substr(b + 1), &out->b);
  }
  if (s.starts_with("#") && (s.size() == 4 || s.size() == 7 || s.size() == 13)) {
    size_t n = (s.size() - 1) / 3;
    for (size_t i = 0; i < 3; i++) {
      std::string_view h = s.substr(1 + i * n, n);
      uint8_t* v = i == 0 ? &out->r : i == 1 ? &out->g : &out->b;
      // #rgb means the high digits, as X11 has it.
      unsigned x = 0;
      for (char c : h) {
        x <<= 4;
        if (c >= '0' && c <= '9') x |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') x |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') x |= static_cast<unsigned>(c - 'A' + 10);
        else return false;
      }
      *v = static_cast<uint8_t>(n == 1 ? x << 4 : n == 2 ? x : x >> 4);
    }
    return true;
  }
  return false;
}

std::string colorReply(GhosttyColorRgb c) {
  char b[32];
  int n = std::snprintf(b, sizeof b, "rgb:%02x%02x/%02x%02x/%02x%02x", c.r, c.r, c.g, c.g, c.b, c.b);
  return std::string(b, static_cast<size_t>(n));
}

constexpr const char* kShapeNames[34] = {
    "default",    "context-menu", "help",      "pointer",     "progress",    "wait",
    "cell",       "crosshair",    "text",      "vertical-text", "alias",     "copy",
    "move",       "no-drop",      "not-allowed", "grab",      "grabbing",    "all-scroll",
    "col-resize", "row-resize",   "n-resize",  "e-resize",    "s-resize",    "w-resize",
    "ne-resize",  "nw-resize",    "se-resize", "sw-resize",   "ew-resize",   "ns-resize",
    "nesw-resize", "nwse-resize", "zoom-in",   "zoom-out"};

}  // namespace

std::string num(long long v) {
  char b[24];
  int n = std::snprintf(b, sizeof b, "%lld", v);
  return std::string(b, static_cast<size_t>(n));
}

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::array<GhosttyColorRgb, 256> XtermPalette() {
  std::array<GhosttyColorRgb, 256> p{};
  for (int i = 0; i < 256; i++) p[static_cast<size_t>(i)] = xtermColor(i);
  return p;
}

// ---- Unicode ----

int CodepointWidth(uint32_t cp) {
  if (cp < 0x300) return cp >= 0x20 ? 1 : 0;
  uint8_t v = rangeValue(kWidthRanges, kWidthRangeCount, cp);
  return v == 0xFF ? 1 : v;
}

bool ExtendsGrapheme(uint32_t prev, uint32_t cp) {
  uint8_t p = graphemeClass(prev), c = graphemeClass(cp);
  if (c == 1 || c == 2 || c == 3) return true;       // Extend, ZWJ, SpacingMark
  if (p == 4) return true;                           // Prepend
  if (p == 2 && c == 6) return true;                 // ZWJ then pictographic
  if (p == 7 && (c == 7 || c == 8 || c == 10 || c == 11)) return true;
  if ((p == 10 || p == 8) && (c == 8 || c == 9)) return true;
  if ((p == 11 || p == 9) && c == 9) return true;
  return false;
}

// ---- Styles ----

StyleTable::StyleTable() {
  styles_.emplace_back();
  index_.assign(64, 0);
}

namespace {

uint64_t styleHash(const Style& s) {
  static_assert(std::is_trivially_copyable_v<Style> && std::has_unique_object_representations_v<Style>);
  // Eight bytes at a time, each word multiplied in, then mixed down: a
  // byte-wise hash costs a multiply per byte on every new style.
  constexpr size_t kWords = (sizeof(Style) + 7) / 8;
  std::array<uint64_t, kWords> words{};
  std::memcpy(words.data(), &s, sizeof(Style));
  uint64_t h = 0x9E3779B97F4A7C15ull;
  [&]<size_t... k>(std::index_sequence<k...>) {
    ((h = (h ^ words[k]) * 0xBF58476D1CE4E5B9ull, h ^= h >> 31), ...);
  }(std::make_index_sequence<kWords>{});
  return h ^ (h >> 29);
}

bool sameStyle(const Style& a, const Style& b) { return std::memcmp(&a, &b, sizeof(Style)) == 0; }

constexpr uint32_t hashTag(uint64_t h) { return static_cast<uint32_t>(h >> 48) << 16; }

}  // namespace

void StyleTable::index(uint16_t id, uint64_t h) {
  const size_t mask = index_.size() - 1;
  size_t i = static_cast<size_t>(h) & mask;
  while (index_[i] != 0) i = (i + 1) & mask;
  index_[i] = hashTag(h) | id;
  indexed_++;
}

void StyleTable::reindex(size_t slots) {
  index_.assign(slots, 0);
  indexed_ = 0;
  std::vector<uint8_t> is_free(styles_.size(), 0);
  for (uint16_t id : free_) is_free[id] = 1;
  for (size_t id = 1; id < styles_.size(); id++)
    if (!is_free[id]) index(static_cast<uint16_t>(id), styleHash(styles_[id]));
}

uint16_t StyleTable::Intern(const Style& s) {
  static constexpr Style kDefault{};
  if (sameStyle(s, kDefault)) return 0;
  const uint64_t h = styleHash(s);
  // Programs set the same few styles over and over: a small table of the
  // styles met lately, indexed by the hash, answers without a probe. Its
  // slots are the index's, hash bits and id.
  const uint32_t tag = hashTag(h);
  uint32_t& recent = recent_[(h >> 32) % recent_.size()];
  if ((recent & 0xFFFF0000u) == tag && recent != 0 && sameStyle(styles_[static_cast<uint16_t>(recent)], s))
    return static_cast<uint16_t>(recent);
  const size_t mask = index_.size() - 1;
  for (size_t i = static_cast<size_t>(h) & mask; index_[i] != 0; i = (i + 1) & mask) {
    const uint32_t slot = index_[i];
    if ((slot & 0xFFFF0000u) == tag && sameStyle(styles_[static_cast<uint16_t>(slot)], s)) {
      recent = slot;
      return static_cast<uint16_t>(slot);
    }
  }
  uint16_t id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    styles_[id] = s;
    reused_.push_back(id);
  } else if (styles_.size() < kMaxIDs) {
    id = static_cast<uint16_t>(styles_.size());
    styles_.push_back(s);
  } else {
    full_ = true;  // the default style stands in until ids are freed
    return 0;
  }
  full_ = false;
  if ((indexed_ + 1) * 2 > index_.size()) reindex(index_.size() * 2);
  index(id, h);
  recent = tag | id;
  return id;
}

void StyleTable::Clear() {
  styles_.resize(1);
  free_.clear();
  reused_.clear();
  index_.assign(64, 0);
  indexed_ = 0;
  recent_.fill(0);
  full_ = false;
  epoch_++;
}

size_t StyleTable::Reclaim(const std::vector<uint8_t>& live) {
  size_t freed = 0;
  std::vector<uint8_t> was_free(styles_.size(), 0);
  for (uint16_t id : free_) was_free[id] = 1;
  // The free ids from the highest down: the lowest is handed out first.
  free_.clear();
  for (size_t id = styles_.size() - 1; id > 0; id--) {
    if (was_free[id]) {
      free_.push_back(static_cast<uint16_t>(id));
    } else if (!live[id]) {
      styles_[id] = Style{};
      free_.push_back(static_cast<uint16_t>(id));
      freed++;
    }
  }
  recent_.fill(0);
  full_ = false;
  if (freed > 0) {
    // Entries cannot be taken out of the index one by one (a probe stops at
    // the first empty slot): it is made again, with what is left.
    reindex(index_.size());
    reused_.clear();
    epoch_++;
  }
  return freed;
}

std::string StyleSGR(const Style& s) {
  std::string out = "\x1b[0";
  if (s.Bold) out += ";1";
  if (s.Faint) out += ";2";
  if (s.Italic) out += ";3";
  if (s.Underline == 1) out += ";4";
  else if (s.Underline > 1) out += ";4:" + num(s.Underline);
  if (s.Blink) out += ";5";
  if (s.Inverse) out += ";7";
  if (s.Invisible) out += ";8";
  if (s.Strikethrough) out += ";9";
  if (s.Overline) out += ";53";
  auto color = [&](const Color& c, const char* prefix) {
    if (c.Kind == 1) out += std::string(";") + prefix + ":5:" + num(c.Index);
    else if (c.Kind == 2)
      out += std::string(";") + prefix + ":2::" + num(c.R) + ":" + num(c.G) + ":" + num(c.B);
  };
  color(s.FG, "38");
  color(s.BG, "48");
  color(s.UnderlineColor, "58");
  out += "m";
  return out;
}

// ---- Clusters ----

bool Clusters::operator==(const Clusters& o) const {
  if (spans_.size() != o.spans_.size()) return false;
  for (auto a = spans_.begin(), b = o.spans_.begin(); a != spans_.end(); ++a, ++b)
    if (a->first != b->first || text(a->second) != o.text(b->second)) return false;
  return true;
}

Clusters::Span Clusters::add(std::u32string_view cps) {
  // Code points of this text are copied out first: it may be made anew.
  std::u32string own;
  if (!text_.empty() && cps.data() >= text_.data() && cps.data() < text_.data() + text_.size()) {
    own.assign(cps);
    cps = own;
  }
  if (text_.size() >= check_at_) {
    size_t live = 0;
    for (const auto& [x, span] : spans_) live += span.len;
    if (text_.size() > 2 * live) compactText();
    check_at_ = std::max<size_t>(64, 2 * text_.size());
  }
  // A row that takes a cluster mostly takes more: room for a few at once
  // spares a reallocation for each doubling (history keeps none of it).
  if (spans_.empty() && spans_.capacity() < 16) {
    spans_.reserve(16);
    text_.reserve(32);
  }
  const Span span{static_cast<uint32_t>(text_.size()), static_cast<uint16_t>(cps.size())};
  text_.append(cps);
  return span;
}

void Clusters::compactText() {
  // Nothing to do when the columns' stretches lie one after another from
  // the start, a run with one cluster sharing one: what a row written in
  // order, or compacted before, holds.
  size_t end = 0;
  bool compact = true;
  const Span* prev = nullptr;
  for (const auto& [x, span] : spans_) {
    if (prev && span == *prev) continue;
    if (span.at != end || (prev && text(span) == text(*prev))) {
      compact = false;
      break;
    }
    end += span.len;
    prev = &span;
  }
  if (compact && end == text_.size()) return;
  std::u32string made;
  Span before{}, after{};
  bool any = false;
  for (auto& [x, span] : spans_) {
    // A run of columns with one cluster shares one stretch, however they
    // were written.
    if (any && (span == before || text(span) == text(before))) {
      span = after;
      continue;
    }
    before = span;
    span.at = static_cast<uint32_t>(made.size());
    made.append(text_, before.at, before.len);
    after = span;
    any = true;
  }
  text_ = std::move(made);
  owner_ = -1;
}

void Clusters::Compact() {
  compactText();
  text_.shrink_to_fit();
  spans_.shrink_to_fit();
  check_at_ = std::max<size_t>(64, 2 * text_.size());
}

void Clusters::Set(uint16_t x, std::u32string_view cps) {
  const Span span = add(cps);
  spans_[x] = span;
  owner_ = -1;
}

void Clusters::Append(uint16_t x, char32_t cp, size_t cap) {
  auto it = spans_.find(x);
  if (it == spans_.end()) {
    const Span span = add(std::u32string_view(&cp, 1));
    spans_[x] = span;
    owner_ = x;
    return;
  }
  if (it->second.len >= cap) return;
  if (owner_ == x && it->second.at + it->second.len == text_.size()) {
    text_.push_back(cp);
    it->second.len++;
    return;
  }
  std::u32string grown(text(it->second));
  grown.push_back(cp);
  const Span span = add(grown);
  spans_[x] = span;
  owner_ = x;
}

void Clusters::Erase(int from, int to) {
  spans_.Erase(from, to);
  if (owner_ >= from && owner_ < to) owner_ = -1;
}

void Clusters::Shift(int from, int to, int by) {
  spans_.Shift(from, to, by);
  owner_ = -1;
}

void Clusters::Fill(int x, int count, int step, std::u32string_view cps) {
  const Span span = add(cps);
  spans_.Fill(x, count, step, span);
  owner_ = -1;
}

// ---- Base64 ----

std::string Base64Encode(std::string_view in) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16) |
                 (static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8);
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view in, std::string* out) {
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') {
      pad++;
      continue;
    } else {
      return false;
    }
    if (pad) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

// ---- Parser ----

enum class PState : uint8_t {
  Ground, Escape, EscInter, CsiEntry, CsiParam, CsiInter, CsiIgnore, Osc, Dcs, SosPmApc
};

struct Terminal::ParserState {
  PState state = PState::Ground;
  // UTF-8 decoding.
  uint32_t cp = 0;
  int need = 0;
  uint32_t lower = 0x80;
  // CSI.
  // Parameters in fixed arrays: every CSI fills them, and the parser
  // guards their bound (too_many) before each push.
  template <typename T>
  struct Fixed {
    std::array<T, kMaxParams> v{};
    size_t n = 0;
    void clear() { n = 0; }
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    void push_back(T x) { v[n++] = x; }
    T& back() { return v[n - 1]; }
    operator std::span<const T>() const { return {v.data(), n}; }
  };
  Fixed<int32_t> params;
  Fixed<uint8_t> sub;  // 1 when the parameter followed ':'
  bool have_param = false;
  uint8_t marker = 0;
  uint8_t inter = 0;
  bool too_many = false;
  // OSC and string states.
  std::string osc;
  bool osc_overflow = false;
  bool esc_in_string = false;
  // Grapheme tracking: the cell the last printed code point went to.
  int last_x = -1, last_y = -1;
  uint32_t last_cp = 0;
  int ri_count = 0;
  // The range of a table (or the gap between two of its ranges) a code
  // point fell in last, with its value: text in one script asks about the
  // same range over and over.
  struct RangeMemo {
    uint32_t lo = 1, hi = 0;  // empty until the first lookup
    uint8_t value = 0xFF;
    // As rangeValue, answered here when `code` is in the range.
    uint8_t lookup(const UnicodeRange* table, size_t n, uint32_t code) {
      if (code >= lo && code <= hi) return value;
      size_t a = 0, b = n;
      while (a < b) {
        const size_t mid = (a + b) / 2;
        if (code > table[mid].hi) {
          a = mid + 1;
        } else if (code < table[mid].lo) {
          b = mid;
        } else {
          *this = {table[mid].lo, table[mid].hi, table[mid].value};
          return value;
        }
      }
      // In no range: between the one before a and a.
      *this = {a > 0 ? table[a - 1].hi + 1 : 0, a < n ? table[a].lo - 1 : 0xFFFFFFFF, 0xFF};
      return value;
    }
  };
  // CodepointWidth and graphemeClass of the code points printed lately.
  RangeMemo width_memo, class_memo;
  int width(uint32_t c) {
    if (c < 0x300) return c >= 0x20 ? 1 : 0;
    const uint8_t v = width_memo.lookup(kWidthRanges, kWidthRangeCount, c);
    return v == 0xFF ? 1 : v;
  }
  uint8_t graphemeClassOf(uint32_t c) {
    if (c < 0x300) return 0;
    const uint8_t v = class_memo.lookup(kGraphemeRanges, kGraphemeRangeCount, c);
    return v == 0xFF ? 0 : v;
  }
  // Style changes met lately: the pen's style id before an SGR and the
  // sequence's parameter bytes give the id after it. Programs repeat the
  // same few colour changes, and the answer holds while a style keeps its
  // id: the memo is emptied whenever ids are freed.
  struct SGRMemo {
    uint64_t lo = 0, hi = 0;  // the parameter bytes, zero-padded
    uint16_t from = 0, to = 0;
    uint8_t len = 0xFF;  // 0xFF: empty slot
  };
  std::array<std::array<SGRMemo, 2>, 64> sgr_memo{};  // sets of two
};

Terminal::Terminal(int cols, int rows)
    : cols_(std::clamp(cols, 1, 65535)), rows_(std::clamp(rows, 1, 65535)),
      parser_(std::make_unique<ParserState>()) {
  default_palette = XtermPalette();
  palette = default_palette;
  for (Screen* s : {&primary_, &alt_}) {
    for (int y = 0; y < rows_; y++) {
      s->rows.push_back(nullptr);
      NewRow(s->rows.back());
    }
  }
  tabs_.assign(static_cast<size_t>(cols_), false);
  for (int x = 8; x < cols_; x += 8) tabs_[static_cast<size_t>(x)] = true;
  bottom_ = rows_ - 1;
  right_ = cols_ - 1;
}

Terminal::~Terminal() = default;

uint64_t Terminal::NewRowID() {
  // Unique in the process, so that a render state moved between terminals
  // never takes one terminal's row for another's.
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// A heap block as the allocator makes it: the request and a word of its own,
// in steps of 16 bytes, at least 32.
size_t heapBlock(size_t n) { return std::max<size_t>(32, (n + 8 + 15) & ~size_t{15}); }

// The bytes of a column map's array, and of what its values hold beside it.
template <typename V>
size_t mapCharge(const ColumnMap<V>& m, size_t value_heap) {
  return (m.capacity() > 0 ? heapBlock(m.capacity() * sizeof(typename ColumnMap<V>::value_type)) : 0) + value_heap;
}

// A link's URI as the table holds it: the string, its id's place in the
// list of freed ids, and, when it does not fit in the string itself, its
// block (the table makes each string with room for its URI alone).
size_t linkCost(size_t length) {
  return sizeof(std::string) + sizeof(uint32_t) + (length > 15 ? heapBlock(length + 1) : 0);
}

// A row entering history keeps no spare room in its clusters and links.
void compactExtra(Row& row) {
  if (!row.extra) return;
  row.extra->graphemes.Compact();
  if (row.extra->links.capacity() > row.extra->links.size()) row.extra->links.shrink_to_fit();
}

void chargeHistory(Screen& s, Row& row) {
  row.charge = static_cast<uint32_t>(std::min<size_t>(RowCharge(row), UINT32_MAX));
  s.history_bytes += row.charge;
}

void unchargeHistory(Screen& s, Row& row) {
  s.history_bytes -= std::min<size_t>(row.charge, s.history_bytes);
  row.charge = 0;
}

// The URIs a row's links name, each once for the columns in a row that name
// it (a URI that other rows name too is charged to each of them).
size_t uriCharge(const Row& row) {
  if (!row.extra || !row.owner) return 0;
  size_t bytes = 0;
  uint32_t last = 0;
  for (const auto& [x, link] : row.extra->links) {
    if (link != last) bytes += linkCost(row.owner->LinkURI(link).size());
    last = link;
  }
  return bytes;
}

}  // namespace

size_t RowCharge(const Row& row) {
  size_t bytes = row.cells.capacity() * 8 + sizeof(Row);
  if (!row.extra) return bytes;
  // Clusters and links cost far more than their cells: a row of marks held
  // 30 times its cells' bytes before they were counted.
  const RowExtra& e = *row.extra;
  constexpr size_t kInline = 15 / sizeof(char32_t);  // what a string holds without a block of its own
  const Clusters& g = e.graphemes;
  bytes += heapBlock(sizeof(RowExtra)) + mapCharge(e.links, 0) + uriCharge(row);
  if (g.Capacity() > 0) bytes += heapBlock(g.Capacity() * Clusters::kColumnBytes);
  if (g.TextCapacity() > kInline) bytes += heapBlock((g.TextCapacity() + 1) * sizeof(char32_t));
  return bytes;
}

void Terminal::NewRow(std::unique_ptr<Row>& slot) {
  if (!slot) slot = std::make_unique<Row>();
  Row& r = *slot;
  r.cells.assign(static_cast<size_t>(cols_), 0);
  r.id = NewRowID();
  r.owner = this;
  r.wrapped = r.continuation = false;
  r.extra.reset();
  r.gen = ++generation;
  r.clean = true;
}

Row& Terminal::ActiveRow(int y) {
  // The row asked for last, while no row has moved since: printing asks for
  // the cursor's row run after run, and finding it in the deque is a chain
  // of dependent loads.
  const uint64_t key = rows_epoch_ << 17 | (alt_active_ ? uint64_t{1} << 16 : 0) | static_cast<uint16_t>(y);
  if (key == row_memo_key_) return *row_memo_;
  Screen& s = Active();
  Row& r = *s.rows[s.history + static_cast<size_t>(y)];
  if (r.cells.size() < static_cast<size_t>(cols_)) [[unlikely]]
    r.cells.resize(static_cast<size_t>(cols_), 0);
  row_memo_key_ = key;
  row_memo_ = &r;
  return r;
}

uint64_t Terminal::BlankCell(uint16_t style) const {
  // A blank of a background-only style carries its colour in the content,
  // as the library's background cells do; the style id stays beside it.
  if (style == 0) return 0;
  const Style& s = styles_.Get(style);
  Style bg;
  bg.BG = s.BG;
  if (s.BG.Kind == 0 || !(s == bg)) return MakeCell(0, style);
  uint64_t content = s.BG.Kind == 1 ? s.BG.Index
                                    : (static_cast<uint64_t>(s.BG.R) | static_cast<uint64_t>(s.BG.G) << 8 |
                                       static_cast<uint64_t>(s.BG.B) << 16);
  uint64_t tag = s.BG.Kind == 1 ? 2 : 3;
  return tag | (content << cellbits::kContentLsb) | (static_cast<uint64_t>(style) << cellbits::kStyleLsb);
}

uint16_t Terminal::BlankStyle() {
  const Cursor& c = Active().cursor;
  if (c.style == 0) return 0;
  const Style& pen = styles_.Get(c.style);
  if (pen.BG.Kind == 0) return 0;
  Style bg;
  bg.BG = pen.BG;
  return InternStyle(bg);
}

uint16_t Terminal::InternStyle(const Style& s) {
  uint16_t id = styles_.Intern(s);
  if (id != 0 || !styles_.Full()) [[likely]]
    return id;
  // Every id is taken. Long sessions of 24-bit colour get here; most of
  // their styles have long left the screen.
  if (reclaim_wait_ > 0) {
    reclaim_wait_--;
    return 0;
  }
  ReclaimStyles();
  return styles_.Intern(s);
}

void Terminal::ReclaimStyles() {
  // A reclaim frees a large share of the ids at once, so that a stream of
  // new colours pays for one once per tens of thousands of them. When the
  // rows use more styles than a quarter of the ids, the oldest history gives
  // way: rows past the newest quarter keep their text and backgrounds but
  // only the styles used further down. The styles such a row keeps stay
  // reserved for it, so that later reclaims need not look at it again; once
  // the reserved ones grow many, every row is looked at anew.
  constexpr size_t kKeep = StyleTable::kMaxIDs / 4;
  constexpr size_t kMaxReserved = StyleTable::kMaxIDs / 8;
  if (reserved_.empty()) {
    reserved_.assign(StyleTable::kMaxIDs + 1, 0);
    reserved_[0] = 1;
  }
  if (reserved_count_ > kMaxReserved) ForgetReservedStyles();
  std::vector<uint8_t> live = reserved_;
  size_t marked = reserved_count_ + 1;  // id 0 is always in use
  auto mark = [&](uint16_t id) {
    marked += live[id] ^ 1u;
    live[id] = 1;
  };
  auto markRow = [&](const Row& row) {
    uint8_t* in_use = live.data();
    size_t count = marked;
    for (uint64_t c : row.cells) {
      count += in_use[CellStyle(c)] ^ 1u;
      in_use[CellStyle(c)] = 1;
    }
    marked = count;
  };
  for (Screen* s : {&primary_, &alt_}) {
    mark(s->cursor.style);
    mark(s->saved.style);
  }
  // The active rows of both screens, then history from its newest row up.
  for (Screen* s : {&primary_, &alt_})
    for (size_t k = s->history; k < s->rows.size(); k++) markRow(*s->rows[k]);
  Screen& p = primary_;
  const size_t checked = std::min(checked_history_, p.history);
  // History has long left the cache: the walk down it fetches rows and
  // their cells ahead.
  auto row = [&](size_t k) -> Row& {
    if (k > 16) {
      __builtin_prefetch(p.rows[k - 16].get());
      const std::vector<uint64_t>& cells = p.rows[k - 8]->cells;
      for (size_t q = 0; q < cells.size(); q += 8) __builtin_prefetch(cells.data() + q);
    }
    return *p.rows[k - 1];
  };
  size_t k = p.history;
  for (; k > checked && marked < kKeep; k--) markRow(row(k));
  const size_t newest = k;
  // Through plain pointers and a local count, which the byte stores cannot
  // be taken to change.
  const uint8_t* is_live = live.data();
  uint8_t* reserved = reserved_.data();
  size_t reserved_count = reserved_count_;
  for (; k > checked; k--) {
    Row& r = row(k);
    uint64_t dropped = 0;
    for (uint64_t& c : r.cells) {
      // Without branches: whether a style is kept follows no pattern.
      const uint16_t id = CellStyle(c);
      const uint8_t keep = is_live[id];
      dropped |= keep ^ 1u;
      c = keep ? c : WithStyle(c, 0);
      const uint16_t held = keep ? id : 0;
      reserved_count += reserved[held] ^ 1u;
      reserved[held] = 1;
    }
    if (dropped) MarkDirty(r);
  }
  reserved_count_ = reserved_count;
  checked_history_ = newest;
  const size_t freed = styles_.Reclaim(live);
  // Style changes remembered by the parser name ids that may now be free.
  parser_->sgr_memo = {};
  // Reclaiming again soon would find as little.
  reclaim_wait_ = freed < 4096 ? 4096 : 0;
  ++full_generation;
  ++generation;
}

void Terminal::ForgetReservedStyles() {
  // The table is made at the first reclaim: most terminals never need one.
  if (!reserved_.empty()) std::fill(reserved_.begin() + 1, reserved_.end(), 0);
  reserved_count_ = 0;
  checked_history_ = 0;
}

uint32_t Terminal::InternLink(std::string_view uri) {
  if (last_link_ != 0 && links_[last_link_ - 1] == uri) return last_link_;
  const size_t cost = linkCost(uri.size());
  if (link_bytes_ + cost > link_sweep_at_) SweepLinks();
  uint32_t id;
  if (!free_links_.empty()) {
    id = free_links_.back();
    free_links_.pop_back();
    // A string of its own: one emptied keeps room that a URI would grow
    // past what it is charged.
    links_[id - 1] = std::string(uri);
  } else {
    links_.emplace_back(uri);
    id = static_cast<uint32_t>(links_.size());
  }
  link_bytes_ += cost;
  last_link_ = id;
  return id;
}

void Terminal::SweepLinks() {
  std::vector<uint8_t> live(links_.size() + 1, 0);
  auto mark = [&](uint32_t link) {
    if (link < live.size()) live[link] = 1;
  };
  for (Screen* s : {&primary_, &alt_}) {
    mark(s->cursor.link);
    mark(s->saved.link);
    for (const auto& r : s->rows) {
      if (!r->extra) continue;
      // A link names a run of columns: each run is marked once.
      uint32_t last = 0;
      for (const auto& [x, link] : r->extra->links) {
        if (link != last) mark(link);
        last = link;
      }
    }
  }
  // Only the URIs let go of are looked at: those in use have long left the
  // cache.
  free_links_.clear();
  for (size_t id = links_.size(); id > 0; id--) {
    if (live[id]) continue;
    std::string& uri = links_[id - 1];
    if (!uri.empty()) {
      link_bytes_ -= std::min(link_bytes_, linkCost(uri.size()));
      std::string().swap(uri);
    }
    free_links_.push_back(static_cast<uint32_t>(id));
  }
  if (!live[last_link_]) last_link_ = 0;
  dropped_uri_bytes_ = 0;
  // The next sweep waits for new links holding as much again as those in
  // use, so that sweeps cost little per link, but no more than a sixteenth
  // of the limit: past that, what history no longer names would hold more
  // than the limit allows.
  constexpr size_t kLeast = 64 << 10;
  link_sweep_at_ = link_bytes_ + std::max(kLeast, std::min(link_bytes_, scrollback_limit / 16));
}

void Terminal::ClearRow(Row& row, int from, int to, uint16_t style) {
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(row.cells.size()));
  if (from >= to) return;
  uint64_t blank = BlankCell(style);
  // A row known to hold only default blanks has nothing to clear: screens
  // cleared again and again (full-screen programs) skip their empty rows.
  if (row.clean && blank == 0) {
    MarkDirty(row);
    row.clean = true;
    return;
  }
  // A wide character cut in half loses both halves.
  if (from > 0 && CellWide(row.cells[static_cast<size_t>(from)]) == Wide::SpacerTail)
    row.cells[static_cast<size_t>(from - 1)] = MakeCell(0, CellStyle(row.cells[static_cast<size_t>(from - 1)]));
  if (to < static_cast<int>(row.cells.size()) && CellWide(row.cells[static_cast<size_t>(to)]) == Wide::SpacerTail)
    row.cells[static_cast<size_t>(to)] = MakeCell(0, CellStyle(row.cells[static_cast<size_t>(to)]));
  // The default blank is all zero bits: memset's wide stores clear a row
  // several times faster than a loop of 8-byte ones.
  if (blank == 0)
    std::memset(row.cells.data() + from, 0, static_cast<size_t>(to - from) * sizeof(uint64_t));
  else
    std::fill(row.cells.begin() + from, row.cells.begin() + to, blank);
  if (row.extra) {
    row.extra->graphemes.Erase(from, to);
    row.extra->links.Erase(from, to);
  }
  MarkDirty(row);
  if (blank == 0 && from == 0 && to == static_cast<int>(row.cells.size()))
    row.clean = true;
}

void Terminal::SetCell(Row& row, int x, uint64_t cell) {
  auto ux = static_cast<size_t>(x);
  row.clean = false;
  if (row.extra) {
    row.extra->graphemes.Erase(x, x + 1);
    row.extra->links.erase(static_cast<uint16_t>(x));
  }
  row.cells[ux] = cell;
}

// Before a cell is overwritten or cut off: a wide character and its spacer
// go together, so both become blanks.
void Terminal::FixWideAt(Row& row, int x) {
  auto ux = static_cast<size_t>(x);
  if (ux >= row.cells.size()) return;
  row.clean = false;
  Wide w = CellWide(row.cells[ux]);
  if (w != Wide::Wide && w != Wide::SpacerTail) return;
  // The half left behind is erased in the pen's background.
  const uint64_t blank = BlankCell(BlankStyle());
  if (w == Wide::Wide) {
    SetCell(row, x, blank);
    if (ux + 1 < row.cells.size()) row.cells[ux + 1] = blank;
  } else {
    row.cells[ux] = blank;
    if (ux > 0) SetCell(row, x - 1, blank);
  }
}

namespace {

// How many bytes from p on are printable ASCII (0x20 to 0x7E), eight at a
// time: output is mostly such text.
// Zero-width format characters: they shape the text around them and show
// nothing of their own.
bool isFormatChar(uint32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF;
}

size_t printableRun(const uint8_t* p, size_t n) {
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t v;
    std::memcpy(&v, p + j, 8);
    // A byte below 0x20 borrows into its top bit; one of 0x7F or above has
    // it set once one is added. Carries only follow a byte that counts.
    const uint64_t below = (v - 0x20 * k01) & ~v;
    const uint64_t above = (v + k01) | v;
    if (((below | above) & k80) != 0) break;
  }
  while (j < n && p[j] >= 0x20 && p[j] < 0x7F) j++;
  return j;
}

// Whether s starts with a whole UTF-8 code point of two to four bytes, as
// the byte-by-byte decoder of Write takes them: s[0] is a lead byte from
// 0xC2 to 0xF4, the second byte is at least 0xA0 after 0xE0 and 0x90 after
// 0xF0 (no overlong forms), and continuation bytes are 0x80 to 0xBF.
bool quickUTF8(const uint8_t* s, size_t n) {
  const uint8_t b = s[0];
  const size_t len = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
  if (n < len) return false;
  const uint8_t lower = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  if (s[1] < lower || s[1] > 0xBF) return false;
  for (size_t k = 2; k < len; k++)
    if ((s[k] & 0xC0) != 0x80) return false;
  return true;
}

// Stores the cells of the first characters of s (printable ASCII) in style
// bits, sixteen at a time where the machine has SSE2: each byte is widened
// to its cell in registers. Returns how many it stored; the caller stores
// the rest one by one.
size_t storeASCIICells(uint64_t* dst, const uint8_t* s, size_t n, uint64_t style) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bits = _mm_set1_epi64x(static_cast<long long>(style));
  auto store4 = [&](size_t at, __m128i words) {  // four 32-bit characters
    __m128i* out = static_cast<__m128i*>(static_cast<void*>(dst + at));
    _mm_storeu_si128(out, _mm_or_si128(_mm_slli_epi64(_mm_unpacklo_epi32(words, zero), cellbits::kContentLsb), bits));
    _mm_storeu_si128(out + 1,
                     _mm_or_si128(_mm_slli_epi64(_mm_unpackhi_epi32(words, zero), cellbits::kContentLsb), bits));
  };
  auto store8 = [&](size_t at, __m128i halves) {  // eight 16-bit characters
    store4(at, _mm_unpacklo_epi16(halves, zero));
    store4(at + 4, _mm_unpackhi_epi16(halves, zero));
  };
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(s + k)));
    store8(k, _mm_unpacklo_epi8(v, zero));
    store8(k + 8, _mm_unpackhi_epi8(v, zero));
  }
  if (k + 8 <= n) {
    store8(k, _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(s + k))), zero));
    k += 8;
  }
#else
  (void)dst, (void)s, (void)n, (void)style;
#endif
  return k;
}

}  // namespace

void Terminal::Write(std::span<const uint8_t> bytes) {
  ParserState& p = *parser_;
  const uint8_t* data = bytes.data();
  size_t n = bytes.size();
  for (size_t i = 0; i < n; i++) {
    uint8_t b = data[i];
    // UTF-8 continuation inside a code point being decoded (ground only).
    if (p.need > 0) {
      if (b >= p.lower && b <= 0xBF) {
        p.cp = (p.cp << 6) | (b & 0x3F);
        p.lower = 0x80;
        if (--p.need == 0) Print(p.cp);
        continue;
      }
      p.need = 0;
      Print(0xFFFD);
      // The byte is processed afresh below.
    }
    switch (p.state) {
      case PState::Ground: {
        // Text, controls and whole sequences follow one another here with
        // no return to the state dispatch above, until the state changes, a
        // code point is cut by the end of the data, or the data ends.
        for (;;) {
          if (b >= 0x20 && b < 0x7F) {
            const size_t j = i + 1 + printableRun(data + i + 1, n - i - 1);
            PrintASCII(data + i, j - i);
            i = j - 1;
          } else if (b < 0x20) {
            if (b != 0x1B) {
              Execute(b);
            } else if (!(i + 2 < n && data[i + 1] == '[' && QuickCSI(data, n, &i))) {
              p.state = PState::Escape;
              p.inter = 0;
            }
          } else if (b == 0x7F) {
            // DEL is ignored.
          } else if (b >= 0xC2 && b <= 0xF4 && quickUTF8(data + i, n - i)) {
            // A code point whose bytes are all here is decoded at once; one
            // cut by the end of the data, or malformed, goes byte by byte.
            const size_t len = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
            uint32_t cp = b & (0x7Fu >> len);
            for (size_t k = 1; k < len; k++) cp = (cp << 6) | (data[i + k] & 0x3Fu);
            p.cp = cp;  // where the byte-by-byte decoder leaves its state
            p.lower = 0x80;
            Print(cp);
            i += len - 1;
          } else if (b >= 0xC2 && b <= 0xDF) {
            p.cp = b & 0x1F;
            p.need = 1;
            p.lower = 0x80;
          } else if (b >= 0xE0 && b <= 0xEF) {
            p.cp = b & 0x0F;
            p.need = 2;
            p.lower = b == 0xE0 ? 0xA0 : 0x80;
            if (b == 0xED) p.lower = 0x80;  // surrogates checked below
          } else if (b >= 0xF0 && b <= 0xF4) {
            p.cp = b & 0x07;
            p.need = 3;
            p.lower = b == 0xF0 ? 0x90 : 0x80;
          } else {
            Print(0xFFFD);
          }
          if (p.state != PState::Ground || p.need > 0 || i + 1 >= n) break;
          b = data[++i];
        }
        break;
      }
      case PState::Escape: {
        if (b == 0x1B) {
          p.inter = 0;
        } else if (b < 0x20) {
          if (b == 0x18 || b == 0x1A) p.state = PState::Ground;
          else Execute(b);
        } else if (b == '[') {
          p.state = PState::CsiEntry;
          p.params.clear();
          p.sub.clear();
          p.have_param = false;
          p.marker = 0;
          p.inter = 0;
          p.too_many = false;
        } else if (b == ']') {
          p.state = PState::Osc;
          p.osc.clear();
          p.osc_overflow = false;
          p.esc_in_string = false;
        } else if (b == 'P') {
          p.state = PState::Dcs;
          p.esc_in_string = false;
        } else if (b == 'X' || b == '^' || b == '_') {
          p.state = PState::SosPmApc;
          p.esc_in_string = false;
        } else if (b >= 0x20 && b <= 0x2F) {
          p.inter = b;
          p.state = PState::EscInter;
        } else if (b >= 0x30 && b < 0x7F) {
          p.state = PState::Ground;
          DispatchEsc(b, 0);
        } else if (b >= 0x80) {
          // Text after ESC (a UTF-8 character): the escape is abandoned and
          // the character printed.
          p.state = PState::Ground;
          i--;
        }
        // DEL is ignored.
        break;
      }
      case PState::EscInter: {
        if (b == 0x1B) {
          p.state = PState::Escape;
          p.inter = 0;
        } else if (b < 0x20) {
          if (b == 0x18 || b == 0x1A) p.state = PState::Ground;
          else Execute(b);
        } else if (b <= 0x2F) {
          // Further intermediates: keep the first.
        } else if (b < 0x7F) {
          p.state = PState::Ground;
          DispatchEsc(b, p.inter);
        } else if (b >= 0x80) {
          p.state = PState::Ground;
          i--;
        }
        break;
      }
      case PState::CsiEntry:
      case PState::CsiParam:
      case PState::CsiInter:
      case PState::CsiIgnore: {
        // The bytes of a sequence are taken here one after another, so the
        // long parameter lists of colour changes skip the per-byte dispatch
        // above; each byte still goes through the same steps.
        for (;;) {
          do {
            if (b == 0x1B) {
              p.state = PState::Escape;
              p.inter = 0;
              break;
            }
            if (b < 0x20) {
              if (b == 0x18 || b == 0x1A) p.state = PState::Ground;
              else Execute(b);
              break;
            }
            if (b == 0x7F) break;  // DEL is ignored inside a sequence too
            if (p.state == PState::CsiIgnore) {
              if (b >= 0x40 && b < 0x7F) p.state = PState::Ground;
              break;
            }
            if (b >= '<' && b <= '?') {
              if (p.state == PState::CsiEntry) {
                p.marker = b;
                p.state = PState::CsiParam;
              } else {
                p.state = PState::CsiIgnore;
              }
            } else if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
              if (p.state == PState::CsiInter) {
                p.state = PState::CsiIgnore;
                break;
              }
              p.state = PState::CsiParam;
              if (b == ';' || b == ':') {
                if (p.params.size() < kMaxParams) {
                  if (!p.have_param) {
                    p.params.push_back(-1);
                    p.sub.push_back((p.marker & 0x80) ? 1 : 0);
                  }
                } else {
                  p.too_many = true;
                }
                p.have_param = false;
                // The next parameter is a sub-parameter after ':'.
                if (b == ':') p.marker |= 0x80;
                else p.marker &= 0x7F;
              } else {
                if (!p.have_param) {
                  if (p.params.size() >= kMaxParams) {
                    p.too_many = true;
                    break;
                  }
                  p.params.push_back(0);
                  p.sub.push_back((p.marker & 0x80) ? 1 : 0);
                  p.have_param = true;
                }
                int32_t& v = p.params.back();
                if (v < 0) v = 0;
                v = std::min(v * 10 + (b - '0'), 65535);
              }
            } else if (b >= 0x20 && b <= 0x2F) {
              p.inter = b;
              p.state = PState::CsiInter;
            } else if (b >= 0x40 && b < 0x7F) {
              p.state = PState::Ground;
              // A missing last parameter after a separator counts as missing.
              bool trailing_sep = !p.have_param && !p.params.empty();
              if (trailing_sep && p.params.size() < kMaxParams) {
                p.params.push_back(-1);
                p.sub.push_back((p.marker & 0x80) ? 1 : 0);
              }
              uint8_t marker = p.marker & 0x7F;
              Dispatch(b, marker == '?', marker, p.inter, p.params, p.sub);
            } else {
              p.state = PState::CsiIgnore;
            }
          } while (false);
          if (p.state < PState::CsiEntry || p.state > PState::CsiIgnore || i + 1 >= n) break;
          b = data[++i];
        }
        break;
      }
      case PState::Osc: {
        if (p.esc_in_string) {
          p.esc_in_string = false;
          if (b == '\\') {
            p.state = PState::Ground;
            if (!p.osc_overflow) OSC(p.osc, "\x1b\\");
            break;
          }
          // Any other byte ends the string unterminated and starts an escape.
          p.state = PState::Escape;
          p.inter = 0;
          i--;
          break;
        }
        if (b == 0x07) {
          p.state = PState::Ground;
          if (!p.osc_overflow) OSC(p.osc, "\x07");
        } else if (b == 0x1B) {
          p.esc_in_string = true;
        } else if (b == 0x18 || b == 0x1A) {
          p.state = PState::Ground;
        } else if (b >= 0x20 || b == '\t') {
          if (p.osc.size() < kMaxOSC) p.osc.push_back(static_cast<char>(b));
          else p.osc_overflow = true;
        }
        break;
      }
      case PState::Dcs:
      case PState::SosPmApc: {
        if (p.esc_in_string) {
          p.esc_in_string = false;
          if (b == '\\') {
            p.state = PState::Ground;
            break;
          }
          p.state = PState::Escape;
          p.inter = 0;
          i--;
          break;
        }
        if (b == 0x1B) p.esc_in_string = true;
        else if (b == 0x18 || b == 0x1A) p.state = PState::Ground;
        break;
      }
    }
  }
}

namespace {

// Bytes k of the sequence at s in bits 8k on (little-endian order on any
// machine), eight at a time.
uint64_t loadBytes(const uint8_t* s) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// How many of the eight bytes in v, from byte 0, are digits, ':' or ';'
// (0x30 to 0x3B), without a branch per byte. A byte out of range sets its
// top bit below; a carry out of such a byte can only mark bytes after it.
size_t paramBytes(uint64_t v) {
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  const uint64_t a = v ^ (0x30 * k01);  // in range: 0x00 to 0x0B
  const uint64_t out = ((a + (0x80 - 0x0C) * k01) | a) & k80;
  return out == 0 ? 8 : static_cast<size_t>(std::countr_zero(out)) / 8;
}

uint64_t lowBytes(uint64_t v, size_t bytes) { return bytes >= 8 ? v : v & ((uint64_t{1} << (8 * bytes)) - 1); }

// The memo set of an SGR of parameter bytes lo, hi (len of them) from
// style `from`.
size_t sgrSet(uint64_t lo, uint64_t hi, size_t len, uint16_t from, size_t sets) {
  const uint64_t h = (lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full) ^
                     (static_cast<uint64_t>(from) << 8 | len) * 0x165667B19E3779F9ull;
  return static_cast<size_t>(h >> 32) % sets;
}

// Byte k's top bit of v as bit k: which of eight bytes a test marked.
uint32_t byteMask(uint64_t v) {
  return static_cast<uint32_t>(((v & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
}

// The number eight digit values (0 to 9, the first in the lowest byte) make.
uint64_t eightDigits(uint64_t v) {
  v = v * 10 + (v >> 8);
  return (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
         32;
}

// Splits the parameter bytes lo, hi (len of them, at most 16, digits, ':'
// and ';', zero past len) into parameters as the CSI states of Write do:
// values up to 65535, -1 for a missing one, 1 in sv after a ':'. Tells
// whether the last one has digits, and in *colon whether the last separator
// was a ':' (as bit 7). Each parameter's digits are converted at once, with
// no branch per byte.
size_t splitParams(uint64_t lo, uint64_t hi, size_t len, int32_t* pv, uint8_t* sv, bool* have, uint8_t* colon) {
  *have = false;
  *colon = 0;
  if (len == 0) return 0;
  constexpr uint64_t k01 = 0x0101010101010101ull, k7F = 0x7F7F7F7F7F7F7F7Full;
  // ':' and ';' are the bytes from 0x3A up; a zero byte of v ^ ':' is a ':'.
  auto separators = [&](uint64_t v) { return byteMask(v + 0x46 * k01); };
  auto colons = [&](uint64_t v) {
    const uint64_t t = v ^ (0x3A * k01);
    return byteMask(~(((t & k7F) + k7F) | t));
  };
  const uint32_t seps = (separators(lo) | separators(hi) << 8) & ((1u << len) - 1);
  const uint32_t cols = colons(lo) | colons(hi) << 8;
  // The bytes again in their order, and zeros enough to read eight from any of them.
  std::array<uint8_t, 24> bytes{};
  auto inOrder = [](uint64_t v) { return std::endian::native == std::endian::big ? std::byteswap(v) : v; };
  const uint64_t first = inOrder(lo), second = inOrder(hi);
  std::memcpy(bytes.data(), &first, 8);
  std::memcpy(bytes.data() + 8, &second, 8);
  size_t np = 0, from = 0;
  uint32_t ends = seps | 1u << len;  // each parameter ends at a separator or the final byte
  uint8_t sub = 0;
  for (;;) {
    const auto to = static_cast<size_t>(std::countr_zero(ends));
    const size_t digits = to - from;
    uint64_t v = 0;
    if (digits > 8) {
      for (size_t k = from; k < to; k++) v = std::min<uint64_t>(v * 10 + (bytes[k] & 0x0F), 65535);
    } else if (digits > 0) {
      const uint64_t w = loadBytes(bytes.data() + from);
      // The digits move to the top bytes; the zeros below them count as
      // leading zeros.
      v = eightDigits((w & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - digits)));
    }
    pv[np] = digits == 0 ? -1 : static_cast<int32_t>(std::min<uint64_t>(v, 65535));
    sv[np++] = sub;
    *have = digits > 0;
    if (to == len) break;
    sub = (cols >> to) & 1;
    ends &= ends - 1;
    from = to + 1;
  }
  *colon = static_cast<uint8_t>(sub << 7);
  return np;
}

}  // namespace

// A control sequence whose bytes are all in this write, of parameters,
// separators and at most a leading marker (what programs mostly send), is
// taken here in one go, with no state kept between its bytes. *i is at its
// ESC and data[*i+1] is '['; on success *i is left at the final byte.
// Anything else (a byte outside that form, the end of the data, too many
// parameters) returns false before any effect, and the general parser takes
// the sequence from its start, ending where this would have.
bool Terminal::QuickCSI(const uint8_t* data, size_t n, size_t* i) {
  ParserState& p = *parser_;
  const size_t start = *i + 2;
  int32_t* pv = p.params.v.data();
  uint8_t* sv = p.sub.v.data();
  size_t np = 0, j = start;
  bool have = false;
  uint8_t marker = 0, final = 0;
  // The parameter bytes, zero-padded, when they are all among the 16 bytes
  // from start (which are in the data) and a final byte follows them: what
  // programs mostly send.
  uint64_t lo = 0, hi = 0;
  bool words = false;
  if (start + 16 < n) {
    lo = loadBytes(data + start);
    hi = loadBytes(data + start + 8);
    size_t len = paramBytes(lo);
    if (len == 8) len += paramBytes(hi);
    const uint8_t f = data[start + len];
    if (f >= 0x40 && f < 0x7F) {
      lo = lowBytes(lo, len);
      hi = len > 8 ? lowBytes(hi, len - 8) : 0;
      // An SGR met before from the pen's style is answered by the memo
      // before its parameters are even read: colour changes are most
      // sequences.
      if (f == 'm') {
        Cursor& c = Active().cursor;
        for (const ParserState::SGRMemo& m : p.sgr_memo[sgrSet(lo, hi, len, c.style, p.sgr_memo.size())]) {
          if (m.len == len && m.from == c.style && m.lo == lo && m.hi == hi) {
            c.style = m.to;
            *i = start + len;
            return true;
          }
        }
      }
      np = splitParams(lo, hi, len, pv, sv, &have, &marker);
      j = start + len;
      final = f;
      words = true;
    }
  }
  if (!words) {
    if (data[j] >= '<' && data[j] <= '?') marker = data[j++];
    // The same steps as the CSI states of Write, a parameter's digits read
    // in a loop of their own.
    auto digitAt = [&](size_t k) { return static_cast<unsigned>(data[k]) - '0'; };
    for (; j < n; j++) {
      const uint8_t b = data[j];
      if (digitAt(j) <= 9) {
        if (np >= kMaxParams) return false;
        auto cur = static_cast<int32_t>(digitAt(j));
        while (j + 1 < n && digitAt(j + 1) <= 9) cur = std::min(cur * 10 + static_cast<int32_t>(digitAt(++j)), 65535);
        pv[np] = cur;
        sv[np++] = marker >> 7;
        have = true;
      } else if (b == ';' || b == ':') {
        if (!have) {
          if (np >= kMaxParams) return false;
          pv[np] = -1;
          sv[np++] = marker >> 7;
        }
        have = false;
        marker = b == ':' ? (marker | 0x80) : (marker & 0x7F);
      } else if (b >= 0x40 && b < 0x7F) {
        final = b;
        break;
      } else {
        return false;
      }
    }
    if (final == 0) return false;
    if (!have && np > 0 && np < kMaxParams) {
      // A missing last parameter after a separator counts as missing.
      pv[np] = -1;
      sv[np++] = marker >> 7;
    }
  }
  p.params.n = p.sub.n = np;
  p.have_param = have;
  p.marker = marker;
  p.inter = 0;
  p.too_many = false;
  p.state = PState::Ground;
  *i = j;
  marker &= 0x7F;
  const size_t len = j - start;
  if (final != 'm' || marker != 0 || len > 16) {
    Dispatch(final, marker == '?', marker, 0, p.params, p.sub);
    return true;
  }
  // An SGR: the style it leads to is remembered by its bytes (digits,
  // ':' and ';' only, as the loops above have them) and the style before.
  if (!words)
    for (size_t k = 0; k < len; k++) (k < 8 ? lo : hi) |= static_cast<uint64_t>(data[start + k]) << (8 * (k % 8));
  const uint16_t from = Active().cursor.style;
  SGR(p.params, p.sub);  // all that Dispatch does with it
  // The newest answer goes first in its set, the one it displaces second.
  auto& set = p.sgr_memo[sgrSet(lo, hi, len, from, p.sgr_memo.size())];
  set[1] = set[0];
  set[0] = {lo, hi, from, Active().cursor.style, static_cast<uint8_t>(len)};
  return true;
}

// ---- Printing ----

void Terminal::PrintASCII(const uint8_t* s, size_t n) {
  // A prepended mark takes the character after it into its cluster.
  if (modes_.graphemes && parser_->last_x >= 0 && parser_->graphemeClassOf(parser_->last_cp) == 4) {
    Print(s[0]);
    s++;
    n--;
  }
  Cursor& c = Active().cursor;
  bool plain = c.charsets[static_cast<size_t>(c.gl)] == 0 && c.single_shift < 0 && c.link == 0 && !c.protect;
  if (!plain) {
    for (size_t i = 0; i < n; i++) Print(s[i]);
    return;
  }
  size_t i = 0;
  while (i < n) {
    const int limit = WrapEdge(c.x) + 1;
    if (c.pending_wrap || c.x >= limit) {
      Print(s[i++]);
      continue;
    }
    Row& row = ActiveRow(c.y);
    // Cells up to the right edge, leaving the one there to Print for the wrap state.
    size_t take = std::min(static_cast<size_t>(limit - c.x) - 1, n - i);
    // In insert mode the run moves what follows it right at once, as its
    // characters one at a time would; they insert only from the left margin
    // on, so a run left of it stops there.
    if (modes_.insert && c.x < left_) take = std::min(take, static_cast<size_t>(left_ - c.x));
    if (take == 0) {
      Print(s[i++]);
      continue;
    }
    if (modes_.insert) InsertChars(static_cast<int>(take));
    if (CellWide(row.cells[static_cast<size_t>(c.x)]) == Wide::SpacerTail) FixWideAt(row, c.x);
    size_t end = static_cast<size_t>(c.x) + take;
    if (end < row.cells.size() && CellWide(row.cells[end]) == Wide::SpacerTail) FixWideAt(row, static_cast<int>(end));
    const uint64_t style = static_cast<uint64_t>(c.style) << cellbits::kStyleLsb;
    uint64_t* dst = row.cells.data() + c.x;
    const uint8_t* src = s + i;
    const size_t k = storeASCIICells(dst, src, take, style);
    for (size_t q = k; q < take; q++) dst[q] = style | (static_cast<uint64_t>(src[q]) << cellbits::kContentLsb);
    if (row.extra) {
      row.extra->graphemes.Erase(c.x, c.x + static_cast<int>(take));
      row.extra->links.Erase(c.x, c.x + static_cast<int>(take));
    }
    MarkDirty(row);
    Printed(c, c.x + static_cast<int>(take) - 1, s[i + take - 1], static_cast<int>(take));
    i += take;
  }
}

void Terminal::Printed(Cursor& c, int x, uint32_t cp, int advance) {
  parser_->last_x = x;
  parser_->last_y = c.y;
  parser_->last_cp = cp;
  last_printed_ = cp;
  c.x += advance;
}

bool Terminal::JoinsLast(uint32_t cp, int width, bool written) const {
  const ParserState& p = *parser_;
  bool join = width == 0 && cp != 0x200B;
  if (written && modes_.graphemes) {
    join = ExtendsGrapheme(p.last_cp, cp);
    if (graphemeClass(p.last_cp) == 5 && graphemeClass(cp) == 5) join = (p.ri_count % 2) == 1;
  } else if (!written) {
    join = join && !isFormatChar(cp);
  }
  return join;
}

void Terminal::Print(uint32_t cp) {
  Screen& scr = Active();
  Cursor& c = scr.cursor;
  ParserState& p = *parser_;
  // The common case, a code point past the combining marks that fits
  // before the wrap edge over narrow cells, with no mode or cell state that
  // the steps below would act on: its cells are written at once. It ends as
  // those steps do (FixWideAt has nothing to undo). With clusters on, a code
  // point and one before it that both have no grapheme class never join.
  if (cp >= 0x300 && (cp < 0xD800 || cp > 0xDFFF) && c.single_shift < 0 && !c.pending_wrap && !modes_.insert &&
      c.link == 0 && !c.protect && (!modes_.graphemes || (p.graphemeClassOf(p.last_cp) == 0 && p.graphemeClassOf(cp) == 0))) {
    const int width = p.width(cp);
    if (width > 0 && c.x + width <= WrapEdge(c.x)) {
      Row& row = ActiveRow(c.y);
      const auto ux = static_cast<size_t>(c.x);
      auto settled = [](uint64_t cell) { return CellWide(cell) != Wide::Wide && CellWide(cell) != Wide::SpacerTail; };
      if (!row.extra && settled(row.cells[ux]) && (width == 1 || settled(row.cells[ux + 1]))) {
        p.ri_count = p.graphemeClassOf(cp) == 5 ? 1 : 0;
        row.cells[ux] = MakeCell(cp, c.style, width == 2 ? Wide::Wide : Wide::Narrow);
        if (width == 2) row.cells[ux + 1] = MakeCell(0, c.style, Wide::SpacerTail);
        MarkDirty(row);
        Printed(c, c.x, cp, width);
        return;
      }
    }
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  // Character sets.
  int set = c.single_shift >= 0 ? c.single_shift : c.gl;
  c.single_shift = -1;
  if (cp >= 0x5F && cp <= 0x7E && c.charsets[static_cast<size_t>(set)] == 1) cp = kDecGraphics[cp - 0x5F];

  int width = p.width(cp);
  // Zero-width code points and cluster continuations join the cell written
  // last, across style changes and anything else that leaves the cursor
  // where that write put it. Once the cursor has moved, a mark joins the
  // character under the cursor, as xterm's do; with none there it stands in
  // a cell of its own below.
  const bool written = p.last_x >= 0 && p.last_y >= 0 && p.last_y < rows_ && p.last_x < cols_;
  if (JoinsLast(cp, width, written)) {
    const int jx = written ? p.last_x : c.x, jy = written ? p.last_y : c.y;
    Row& row = ActiveRow(jy);
    auto ux = static_cast<size_t>(jx);
    const uint64_t cell = row.cells[ux];
    if (written ? (CellCodepoint(cell) != 0 || CellTag(cell) == 1) : CellCodepoint(cell) >= 0x20) {
      if (!row.extra) row.extra = std::make_unique<RowExtra>();
      row.extra->graphemes.Append(static_cast<uint16_t>(jx), cp, 32);
      row.cells[ux] = cell | 1;  // content tag: code point with grapheme
      if (!written) {
        // Further marks join the same cell.
        p.last_x = jx;
        p.last_y = jy;
      }
      // VS16 turns a narrow emoji into a wide one.
      if (modes_.graphemes && cp == 0xFE0F && CellWide(cell) == Wide::Narrow && jx + 1 < cols_ &&
          CodepointWidth(CellCodepoint(cell)) == 1 && graphemeClass(CellCodepoint(cell)) == 6) {
        row.cells[ux] = WithWide(row.cells[ux], Wide::Wide);
        FixWideAt(row, jx + 1);
        SetCell(row, jx + 1, MakeCell(0, CellStyle(cell), Wide::SpacerTail));
        if (c.y == jy && c.x == jx + 1) {
          c.x++;
          if (c.x >= cols_) {
            c.x = cols_ - 1;
            c.pending_wrap = true;
          }
        }
      }
      p.last_cp = cp;
      if (p.graphemeClassOf(cp) == 5) p.ri_count++;
      MarkDirty(row);
      return;
    }
  }
  // A mark with nothing to join stands in a cell of its own; a format
  // character (zero-width space, joiners, direction marks) is dropped.
  if (width == 0) {
    if (cp == 0x200B || (!modes_.graphemes && isFormatChar(cp))) return;
    width = 1;
  }
  // A wide character cannot be shown in a single column: it is dropped.
  if (width == 2 && cols_ < 2) return;
  p.ri_count = p.graphemeClassOf(cp) == 5 ? 1 : 0;

  // Lines wrapped between narrower margins are not soft-wrapped lines of
  // the screen's width: they carry no wrap marks.
  const bool mark_wrap = !HasColumnMargins();
  TakePendingWrap();
  const int edge = WrapEdge(c.x);
  if (width == 2 && c.x == edge) {
    if (modes_.autowrap) {
      Row& row = ActiveRow(c.y);
      FixWideAt(row, c.x);
      SetCell(row, c.x, MakeCell(0, c.style, Wide::SpacerHead));
      if (mark_wrap) row.wrapped = true;
      MarkDirty(row);
      c.x = left_;
      Index();
      if (mark_wrap) ActiveRow(c.y).continuation = true;
    } else {
      c.x = edge - 1;
    }
  }
  Row& row = ActiveRow(c.y);
  if (modes_.insert) {
    InsertChars(width);
  }
  FixWideAt(row, c.x);
  uint64_t cell = MakeCell(cp, c.style, width == 2 ? Wide::Wide : Wide::Narrow);
  cell = WithFlag(cell, cellbits::kProtectedLsb, c.protect);
  if (c.link) cell = WithFlag(cell, cellbits::kHyperlinkLsb, true);
  SetCell(row, c.x, cell);
  if (c.link) {
    if (!row.extra) row.extra = std::make_unique<RowExtra>();
    row.extra->links[static_cast<uint16_t>(c.x)] = c.link;
  }
  if (width == 2) {
    FixWideAt(row, c.x + 1);
    uint64_t tail = MakeCell(0, c.style, Wide::SpacerTail);
    if (c.link) tail = WithFlag(tail, cellbits::kHyperlinkLsb, true);
    SetCell(row, c.x + 1, tail);
  }
  MarkDirty(row);
  Printed(c, c.x, cp, width);
  if (c.x > edge) {
    c.x = edge;
    c.pending_wrap = true;
  }
}

// What one block of repetitions of REP wrote in the row: its cells (one, or
// two for a wide character) with their clusters and links. A block is one
// repetition, or two where every other one joins the cell the one before it
// wrote (regional indicators pairing up into flags).
struct RepeatPattern {
  int period = 1;    // repetitions in a block
  int inserted = 0;  // cells its character inserts in insert mode
  int width = 0;     // cells it writes, and how far the cursor moves
  std::array<uint64_t, 2> cells{};
  std::array<std::optional<std::u32string>, 2> clusters;
  std::array<uint32_t, 2> links{};
  uint32_t last_cp = 0;  // the parser's last code point after it
  int ri_count = 0;
};

namespace {

// A row as a repetition may change it.
struct RowImage {
  std::vector<uint64_t> cells;
  Clusters graphemes;
  ColumnMap<uint32_t> links;
  bool wrapped = false, continuation = false;

  explicit RowImage(const Row& r) : cells(r.cells), wrapped(r.wrapped), continuation(r.continuation) {
    if (r.extra) {
      graphemes = r.extra->graphemes;
      links = r.extra->links;
    }
  }
  bool operator==(const RowImage&) const = default;
};

// What a repetition that left the cursor where it was may have changed: the
// cursor's row, the row of the cell written last, and the parser's place.
struct StillImage {
  int x = 0, y = 0, last_x = 0, last_y = 0, ri_count = 0;
  bool pending_wrap = false;
  uint32_t last_cp = 0, last_printed = 0;
  std::optional<RowImage> row, last_row;
  bool operator==(const StillImage&) const = default;
};

}  // namespace

void Terminal::TakePendingWrap() {
  Cursor& c = Active().cursor;
  if (!c.pending_wrap) return;
  c.pending_wrap = false;
  if (!modes_.autowrap) return;
  // Lines wrapped between narrower margins are not soft-wrapped lines of
  // the screen's width: they carry no wrap marks.
  const bool mark_wrap = !HasColumnMargins();
  if (mark_wrap) ActiveRow(c.y).wrapped = true;
  c.x = left_;
  Index();
  if (mark_wrap) ActiveRow(c.y).continuation = true;
}

void Terminal::RepeatLast(int n) {
  if (last_printed_ == 0 || n <= 0) return;
  // The character repeats with the marks it carries, while the cell written
  // last still holds it.
  std::u32string marks;
  ParserState& p = *parser_;
  auto written = [&] { return p.last_x >= 0 && p.last_y >= 0 && p.last_y < rows_ && p.last_x < cols_; };
  if (written()) {
    const Row& row = ActiveRow(p.last_y);
    const uint64_t cell = row.cells[static_cast<size_t>(p.last_x)];
    if (CellTag(cell) == 1 && CellCodepoint(cell) == last_printed_) marks = CellText(row, p.last_x).substr(1);
  }
  const Cursor& pen = Active().cursor;
  const bool plain = pen.charsets[static_cast<size_t>(pen.gl)] == 0 && pen.single_shift < 0 && pen.link == 0 &&
                     !pen.protect;
  if (marks.empty() && last_printed_ >= 0x20 && last_printed_ < 0x7F && plain && !HasColumnMargins()) {
    // Plain text goes through the run printer, a row at a time. Text with a
    // link, protected or in another character set, and text between column
    // margins, take the steps below: their runs carry what the run printer
    // does not write, and their lines scroll the region, which they follow.
    std::array<uint8_t, 256> run;
    run.fill(static_cast<uint8_t>(last_printed_));
    while (n > 0) {
      const int k = std::min<int>(n, static_cast<int>(run.size()));
      PrintASCII(run.data(), static_cast<size_t>(k));
      n -= k;
      // Without autowrap, characters past the edge write its cell over and
      // over with the same one.
      if (!modes_.autowrap && Active().cursor.pending_wrap) return;
    }
    return;
  }
  // A repetition prints the character and its marks, the same steps as
  // printing them would take, with two shortcuts that end exactly as those
  // steps would.
  //
  // Where the character begins a cell of its own (it does not join the one
  // written last), a block of one repetition, or of two when the second
  // joins the cell the first wrote, writes a cell and moves on past it.
  // Once a block has been seen to do that in the middle of a row and to
  // leave the parser where the character begins a cell again, every block
  // after it writes the same cells one step further on: the rest of the row
  // up to its wrap edge is written at once (in insert mode after moving what
  // follows right by all of them at once), and the next line is started as
  // Print starts it.
  //
  // A repetition that leaves the cursor where it was (marks joining the
  // cell written last, no autowrap at the edge) changes no row but the
  // cursor's and that cell's, unless it scrolled: once one leaves those
  // rows and the parser as they were one or two repetitions before, the
  // rest repeat what those did and change nothing more. Clusters stop
  // growing at their cap, so that comes within a few dozen repetitions.
  // Rows are compared only while at least a row's width of repetitions is
  // left, and only so many times: what that costs stays within a constant
  // of the repetitions it may save. Without autowrap, a repetition at the
  // edge takes its pending wrap only to write the edge again: it is left to
  // that check, which ends the repetitions once they change nothing.
  //
  // Between left and right margins every line the repetitions fill scrolls
  // the region, which costs the region's rows. The repetitions then go
  // round: the same steps after each scroll, from the same cursor, parser
  // and cursor's row, push the same lines up. Once the state just after a
  // scroll is seen again, the rounds left only push those lines on: all
  // but what is left after whole rounds are skipped, and the region above
  // the cursor's row is given the lines the rounds would leave there.
  const uint32_t base = last_printed_;
  // The cell the character writes: in the DEC special graphics set its
  // drawing character.
  uint32_t shown = base;
  if (base >= 0x5F && base <= 0x7E && pen.charsets[static_cast<size_t>(pen.gl)] == 1) shown = kDecGraphics[base - 0x5F];
  auto startsCell = [&] { return !JoinsLast(base, p.width(base), written()); };
  auto stillImage = [&] {
    const Cursor& c = Active().cursor;
    StillImage im{c.x, c.y, p.last_x, p.last_y, p.ri_count, c.pending_wrap, p.last_cp, last_printed_,
                  RowImage(ActiveRow(c.y)), std::nullopt};
    if (p.last_y >= 0 && p.last_y < rows_ && p.last_y != c.y) im.last_row.emplace(ActiveRow(p.last_y));
    return im;
  };
  // The state just after the last scrolls between the margins, with the
  // repetitions and scrolls done by then.
  struct Round {
    StillImage image;
    int reps;
    uint64_t scrolls;
  };
  constexpr size_t kRounds = 3;
  std::array<std::optional<Round>, kRounds> rounds;
  uint64_t seen_scrolls = column_scrolls_;
  int round_checks = 16;
  constexpr int kMaxPeriod = 2;
  std::optional<RepeatPattern> pattern;
  // Where the block being followed began, and how many repetitions it has.
  struct Block {
    int x, y, reps;
    uint64_t rows;
  };
  std::optional<Block> block;
  // The last repetitions in a row that left the cursor where it was.
  std::array<std::optional<StillImage>, kMaxPeriod> still;
  int still_checks = 256;
  for (int i = 0; i < n;) {
    // The state is taken (a row's copy) only while a row's width of
    // repetitions is left, so that it costs no more than they would.
    if (column_scrolls_ != seen_scrolls && round_checks > 0 && n - i >= cols_ && HasColumnMargins()) {
      seen_scrolls = column_scrolls_;
      round_checks--;
      Round now{stillImage(), i, column_scrolls_};
      const Cursor& c = Active().cursor;
      for (const auto& r : rounds) {
        if (!r || r->image != now.image || r->reps >= i) continue;
        const int reps = i - r->reps;
        const auto lines = static_cast<int64_t>(column_scrolls_ - r->scrolls);
        const int height = bottom_ - top_ + 1;
        const int64_t left = (n - i) / reps;
        if (c.y != bottom_ || p.last_y != c.y || left * lines < height - 1) break;
        // Each round pushed `lines` lines up, the last of them just above
        // the cursor's row: the rounds skipped repeat them up to the top.
        i += static_cast<int>(left) * reps;
        for (int64_t d = lines + 1; d < height; d++)
          CopyColumns(ActiveRow(bottom_ - static_cast<int>(d)), ActiveRow(bottom_ - static_cast<int>((d - 1) % lines + 1)));
        round_checks = 0;
        break;
      }
      for (size_t k = kRounds - 1; k > 0; k--) rounds[k] = std::move(rounds[k - 1]);
      rounds[0] = std::move(now);
      if (i >= n) break;
    }
    if (pattern && Active().cursor.single_shift < 0 && n - i >= pattern->period && written() &&
        p.last_cp == pattern->last_cp && p.ri_count == pattern->ri_count &&
        (modes_.autowrap || !Active().cursor.pending_wrap)) {
      // The parser is where the recorded block left it, so the character
      // begins a cell. Between column margins a cluster wider than its
      // character ends before the edge (Print widens it against the
      // screen's edge, not the margin's).
      const bool plain_width = pattern->width == pattern->inserted || !HasColumnMargins();
      if (plain_width) TakePendingWrap();
      const Cursor& c = Active().cursor;
      const int room = WrapEdge(c.x) - c.x + (plain_width ? 1 : 0);
      int k = c.pending_wrap ? 0 : std::min((n - i) / pattern->period, room / pattern->width);
      // Insert mode inserts only from the left margin on: a run stops where
      // repetitions begin to.
      if (modes_.insert && c.x < left_) k = std::min(k, (left_ - c.x + pattern->width - 1) / pattern->width);
      if (k > 0) {
        RepeatRun(*pattern, k);
        i += k * pattern->period;
        block.reset();
        still.fill(std::nullopt);
        continue;
      }
    }
    Cursor& c = Active().cursor;
    if (!block && !c.pending_wrap && c.single_shift < 0 && startsCell()) block = Block{c.x, c.y, 0, rows_epoch_};
    const int x0 = c.x, y0 = c.y;
    const bool wrap0 = c.pending_wrap;
    const uint64_t rows0 = rows_epoch_, generation0 = generation;
    Print(base);
    for (char32_t m : marks) Print(static_cast<uint32_t>(m));
    i++;
    const Cursor& after = Active().cursor;
    // Lines scrolled between the margins (which leave the rows where they
    // are) change the region's top row, the cursor's only when the region
    // is that one row.
    if (after.x == x0 && after.y == y0 && after.pending_wrap == wrap0 && rows_epoch_ == rows0 &&
        (top_ == after.y || top_ == p.last_y || ActiveRow(top_).gen <= generation0) && still_checks > 0 &&
        n - i >= cols_) {
      still_checks--;
      StillImage now = stillImage();
      // Repetitions compared, and those between them, must have changed
      // the same rows.
      for (size_t k = 0; k < still.size(); k++) {
        if (still[k] && still[k]->y == now.y && still[k]->last_y == now.last_y) continue;
        for (; k < still.size(); k++) still[k].reset();
      }
      for (int period = 1; period <= kMaxPeriod; period++) {
        if (still[static_cast<size_t>(period - 1)] != now) continue;
        // The repetitions from here on go round the same states: those
        // left over from whole rounds are printed.
        for (int rest = (n - i) % period; rest > 0; rest--) {
          Print(base);
          for (char32_t m : marks) Print(static_cast<uint32_t>(m));
        }
        return;
      }
      for (size_t k = still.size() - 1; k > 0; k--) still[k] = std::move(still[k - 1]);
      still[0] = std::move(now);
    } else {
      still.fill(std::nullopt);
    }
    if (!block) continue;
    block->reps++;
    if (rows_epoch_ != block->rows || after.y != block->y || after.pending_wrap || p.last_y != block->y ||
        p.last_x != block->x) {
      block.reset();
      continue;
    }
    if (!startsCell()) {
      // The next repetition joins the cell the block wrote.
      if (block->reps == kMaxPeriod) block.reset();
      continue;
    }
    // The block began a cell where it began and wrote nothing after it but
    // into that cell, and left the parser where the character begins a
    // cell again: the blocks after it in this row do the same.
    const Block b = *block;
    block.reset();
    const int width = after.x - b.x;
    const int inserted = p.width(base);
    const Row& row = ActiveRow(b.y);
    if (pattern || width < 1 || width > 2 || inserted < 1 || inserted > width ||
        CellCodepoint(row.cells[static_cast<size_t>(b.x)]) != shown)
      continue;
    RepeatPattern pat;
    pat.period = b.reps;
    pat.inserted = inserted;
    pat.width = width;
    pat.last_cp = p.last_cp;
    pat.ri_count = p.ri_count;
    for (int k = 0; k < width; k++) {
      const auto x = static_cast<uint16_t>(b.x + k);
      pat.cells[static_cast<size_t>(k)] = row.cells[x];
      if (!row.extra) continue;
      if (std::u32string_view g = row.extra->graphemes.Find(x); !g.empty())
        pat.clusters[static_cast<size_t>(k)] = std::u32string(g);
      if (auto l = row.extra->links.find(x); l != row.extra->links.end()) pat.links[static_cast<size_t>(k)] = l->second;
    }
    pattern = std::move(pat);
  }
}

void Terminal::RepeatRun(const RepeatPattern& pat, int k) {
  Cursor& c = Active().cursor;
  Row& row = ActiveRow(c.y);
  const int x0 = c.x, x1 = x0 + k * pat.width, edge = WrapEdge(x0);
  // Each repetition would insert its cells at the cursor, and then write
  // over them (and, for a cluster wider than its character, over one cell
  // of what was moved): what follows moves right by all of them at once,
  // and the cells written over lose what Print's writes would take.
  if (modes_.insert) InsertChars(k * pat.inserted);
  FixWideAt(row, x0);
  FixWideAt(row, x1 - 1);
  for (int x = x0; x < x1; x += pat.width)
    for (int q = 0; q < pat.width; q++) row.cells[static_cast<size_t>(x + q)] = pat.cells[static_cast<size_t>(q)];
  if (row.extra) {
    row.extra->graphemes.Erase(x0, x1);
    row.extra->links.Erase(x0, x1);
  }
  for (int q = 0; q < pat.width; q++) {
    if (pat.clusters[static_cast<size_t>(q)]) {
      if (!row.extra) row.extra = std::make_unique<RowExtra>();
      row.extra->graphemes.Fill(x0 + q, k, pat.width, *pat.clusters[static_cast<size_t>(q)]);
    }
    if (pat.links[static_cast<size_t>(q)]) {
      if (!row.extra) row.extra = std::make_unique<RowExtra>();
      row.extra->links.Fill(x0 + q, k, pat.width, pat.links[static_cast<size_t>(q)]);
    }
  }
  row.clean = false;
  MarkDirty(row);
  Printed(c, x1 - pat.width, last_printed_, x1 - x0);
  if (c.x > edge) {
    c.x = edge;
    c.pending_wrap = true;
  }
  parser_->last_cp = pat.last_cp;
  parser_->ri_count = pat.ri_count;
}

void Terminal::Execute(uint8_t b) {
  Cursor& c = Active().cursor;
  // A control that moves the cursor ends the cluster being printed; a tab
  // does not (a mark after it still joins the character before it).
  if (b >= 0x08 && b <= 0x0D && b != 0x09) parser_->last_x = -1;
  switch (b) {
    case 0x07:
      if (callbacks.bell) callbacks.bell(handle, callbacks.userdata);
      break;
    case 0x08: Backspace(); break;
    case 0x09: Tab(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      LineFeed();
      break;
    case 0x0D: CarriageReturn(); break;
    case 0x0E: c.gl = 1; break;
    case 0x0F: c.gl = 0; break;
    default: break;
  }
}

void Terminal::LineFeed() {
  Index();
  if (modes_.newline) CarriageReturn();
}

void Terminal::CarriageReturn() {
  Cursor& c = Active().cursor;
  // To the left margin, unless the cursor stands left of it.
  c.x = (modes_.origin || c.x >= left_) ? left_ : 0;
  c.pending_wrap = false;
}

void Terminal::Backspace() {
  // A wrap pending at the edge is cancelled and the cursor moves back too.
  Cursor& c = Active().cursor;
  c.pending_wrap = false;
  if (c.x > 0) c.x--;
}

void Terminal::Tab(int n) {
  Cursor& c = Active().cursor;
  const int last = WrapEdge(c.x);
  for (int i = 0; i < n && c.x < last; i++) {
    c.x++;
    while (c.x < last && !tabs_[static_cast<size_t>(c.x)]) c.x++;
  }
  // A wrap pending at the edge stays: the next character still goes to the
  // next line.
}

void Terminal::BackTab(int n) {
  Cursor& c = Active().cursor;
  for (int i = 0; i < n && c.x > 0; i++) {
    c.x--;
    while (c.x > 0 && !tabs_[static_cast<size_t>(c.x)]) c.x--;
  }
  c.pending_wrap = false;
}

void Terminal::Index() {
  Cursor& c = Active().cursor;
  c.pending_wrap = false;
  if (c.y == bottom_) {
    ScrollUp(1);
  } else if (c.y < rows_ - 1) {
    c.y++;
  }
}

void Terminal::ReverseIndex() {
  Cursor& c = Active().cursor;
  c.pending_wrap = false;
  if (c.y == top_) ScrollDown(1);
  else if (c.y > 0) c.y--;
}

void Terminal::PushHistoryBudget() {
  Screen& s = primary_;
  // The URIs of rows dropped from history stay in the link table until a
  // sweep frees them: they count against the limit until then, and are
  // swept once they hold a 32nd of it, so that history keeps most of it.
  const size_t sweep_at = std::max<size_t>(64 << 10, scrollback_limit / 32);
  while (s.history > 0 && s.history_bytes + dropped_uri_bytes_ > scrollback_limit) {
    if (dropped_uri_bytes_ > sweep_at) {
      SweepLinks();
      continue;
    }
    Row* r = s.rows.front().get();
    ClearSelectionIfRow(r);
    dropped_uri_bytes_ += uriCharge(*r);
    unchargeHistory(s, *r);
    // The row dropped from history serves the next new row.
    spare_row_ = std::move(s.rows.front());
    s.rows.pop_front();
    s.history--;
    if (checked_history_ > 0) checked_history_--;
    if (viewport_offset_ > s.history) viewport_offset_ = s.history;
  }
  // The oldest rows serve the next new rows and have long left the cache:
  // the next one's cells and the one after it are fetched ahead.
  if (s.history > 2) {
    __builtin_prefetch(s.rows[0]->cells.data());
    __builtin_prefetch(s.rows[1].get());
  }
}

void Terminal::ScrollUp(int n) {
  Screen& s = Active();
  n = std::clamp(n, 0, bottom_ - top_ + 1);
  if (n == 0) return;
  if (HasColumnMargins()) {
    ScrollColumns(n, true);
    return;
  }
  uint16_t blank = BlankStyle();
  bool full = top_ == 0 && bottom_ == rows_ - 1;
  for (int i = 0; i < n; i++) {
    if (full && !alt_active_ && scrollback_limit > 0) {
      // The top row goes into history, keeping its id. History keeps only
      // the cells up to the last non-blank one, in a buffer of that size
      // (history is most of a terminal's memory); the full-width buffer it
      // leaves serves the new bottom row.
      Row& top = *s.rows[s.history];
      size_t len = top.cells.size();
      while (len > 0 && top.cells[len - 1] == 0) len--;
      std::vector<uint64_t> spare;
      if (len < top.cells.size()) {
        // The buffer of the row the budget dropped last holds this line when
        // it is about as long: a log at its budget then trims without malloc.
        std::vector<uint64_t> exact;
        if (spare_row_ && spare_row_->cells.capacity() >= len && spare_row_->cells.capacity() <= len + 16)
          exact = std::move(spare_row_->cells);
        exact.assign(top.cells.begin(), top.cells.begin() + static_cast<std::ptrdiff_t>(len));
        spare = std::move(top.cells);
        top.cells = std::move(exact);
      }
      compactExtra(top);
      chargeHistory(s, top);
      s.history++;
      s.rows.push_back(spare_row_ ? std::move(spare_row_) : std::make_unique<Row>());
      if (spare.capacity() > s.rows.back()->cells.capacity()) s.rows.back()->cells = std::move(spare);
      NewRow(s.rows.back());
      if (blank) ClearRow(*s.rows.back(), 0, cols_, blank);
      if (viewport_offset_ > 0) viewport_offset_++;
      PushHistoryBudget();
    } else {
      size_t t = s.history + static_cast<size_t>(top_);
      size_t b = s.history + static_cast<size_t>(bottom_);
      std::unique_ptr<Row> row = std::move(s.rows[t]);
      ClearSelectionIfRow(row.get());
      s.rows.erase(s.rows.begin() + static_cast<std::ptrdiff_t>(t));
      NewRow(row);
      if (blank) ClearRow(*row, 0, cols_, blank);
      s.rows.insert(s.rows.begin() + static_cast<std::ptrdiff_t>(b), std::move(row));
      for (size_t k = t; k <= b; k++) MarkDirty(*s.rows[k]);
    }
  }
  RowsMoved();
  parser_->last_y -= n;
}

void Terminal::ScrollDown(int n) {
  Screen& s = Active();
  n = std::clamp(n, 0, bottom_ - top_ + 1);
  if (n == 0) return;
  if (HasColumnMargins()) {
    ScrollColumns(n, false);
    return;
  }
  uint16_t blank = BlankStyle();
  for (int i = 0; i < n; i++) {
    size_t t = s.history + static_cast<size_t>(top_);
    size_t b = s.history + static_cast<size_t>(bottom_);
    std::unique_ptr<Row> row = std::move(s.rows[b]);
    ClearSelectionIfRow(row.get());
    s.rows.erase(s.rows.begin() + static_cast<std::ptrdiff_t>(b));
    NewRow(row);
    if (blank) ClearRow(*row, 0, cols_, blank);
    s.rows.insert(s.rows.begin() + static_cast<std::ptrdiff_t>(t), std::move(row));
    for (size_t k = t; k <= b; k++) MarkDirty(*s.rows[k]);
  }
  RowsMoved();
  parser_->last_x = -1;
}

void Terminal::SetCursor(int x, int y) {
  Cursor& c = Active().cursor;
  int top = 0, bottom = rows_ - 1, left = 0, right = cols_ - 1;
  if (modes_.origin) {
    top = top_;
    bottom = bottom_;
    left = left_;
    right = right_;
    y += top_;
    x += left_;
  }
  c.x = std::clamp(x, left, right);
  c.y = std::clamp(y, top, bottom);
  c.pending_wrap = false;
  parser_->last_x = -1;
}

void Terminal::SetColumnMargins(int left, int right) {
  right = std::min(right, cols_ - 1);
  if (left < 0 || left >= right) return;
  left_ = left;
  right_ = right;
  SetCursor(0, 0);
}

// Scrolls the part of the scroll region between the left and right margins:
// the columns outside stay, and nothing goes to history.
void Terminal::CopyColumns(Row& dst, const Row& src) {
  const auto l = static_cast<size_t>(left_), r = static_cast<size_t>(right_) + 1;
  auto inside = [&](uint16_t x) { return x >= l && x < r; };
  std::copy(src.cells.begin() + static_cast<std::ptrdiff_t>(l), src.cells.begin() + static_cast<std::ptrdiff_t>(r),
            dst.cells.begin() + static_cast<std::ptrdiff_t>(l));
  if (dst.extra) {
    dst.extra->graphemes.Erase(left_, right_ + 1);
    dst.extra->links.Erase(left_, right_ + 1);
  }
  if (src.extra) {
    src.extra->graphemes.ForEach([&](uint16_t x, std::u32string_view g) {
      if (!inside(x)) return;
      if (!dst.extra) dst.extra = std::make_unique<RowExtra>();
      dst.extra->graphemes.Set(x, g);
    });
    for (const auto& [x, link] : src.extra->links) {
      if (!inside(x)) continue;
      if (!dst.extra) dst.extra = std::make_unique<RowExtra>();
      dst.extra->links[x] = link;
    }
  }
  MarkDirty(dst);
}

void Terminal::ScrollColumns(int n, bool up) {
  const auto l = static_cast<size_t>(left_), r = static_cast<size_t>(right_) + 1;
  // A wide character cut by a margin loses both halves.
  for (int y = top_; y <= bottom_; y++) {
    Row& row = ActiveRow(y);
    if (l > 0 && CellWide(row.cells[l]) == Wide::SpacerTail) FixWideAt(row, left_);
    if (CellWide(row.cells[r - 1]) == Wide::Wide) FixWideAt(row, right_);
  }
  const uint16_t blank = BlankStyle();
  if (up) {
    for (int y = top_; y + n <= bottom_; y++) CopyColumns(ActiveRow(y), ActiveRow(y + n));
    for (int y = bottom_ - n + 1; y <= bottom_; y++) ClearRow(ActiveRow(y), left_, right_ + 1, blank);
  } else {
    for (int y = bottom_; y - n >= top_; y--) CopyColumns(ActiveRow(y), ActiveRow(y - n));
    for (int y = top_; y < top_ + n; y++) ClearRow(ActiveRow(y), left_, right_ + 1, blank);
  }
  column_scrolls_ += static_cast<uint64_t>(n);
  parser_->last_x = -1;
}

void Terminal::ScrollSideways(int n, bool left) {
  // Each row of the region takes a deletion or an insertion at the left margin.
  Cursor& c = Active().cursor;
  const Cursor kept = c;
  for (int y = top_; y <= bottom_; y++) {
    c.x = left_;
    c.y = y;
    if (left) DeleteChars(n);
    else InsertChars(n);
  }
  c = kept;
}

void Terminal::MoveCursor(int dx, int dy) {
  Cursor& c = Active().cursor;
  // Horizontal moves stop at a margin the cursor starts inside of.
  const int left = c.x >= left_ ? left_ : 0;
  const int right = c.x <= right_ ? right_ : cols_ - 1;
  c.x = std::clamp(c.x + dx, left, right);
  if (dy < 0) {
    int limit = c.y >= top_ ? top_ : 0;
    c.y = std::max(c.y + dy, limit);
  } else if (dy > 0) {
    int limit = c.y <= bottom_ ? bottom_ : rows_ - 1;
    c.y = std::min(c.y + dy, limit);
  }
  c.pending_wrap = false;
}

void Terminal::EraseDisplay(int mode, bool selective) {
  Cursor& c = Active().cursor;
  uint16_t blank = BlankStyle();
  auto erase = [&](int y, int from, int to) {
    Row& row = ActiveRow(y);
    if (row.clean && blank == 0 && !selective) {
      // Already blank: nothing to clear (full-screen programs clear often).
      row.wrapped = row.continuation = false;
      return;
    }
    if (selective) {
      for (int x = std::max(from, 0); x < std::min(to, cols_); x++)
        if (!CellProtected(row.cells[static_cast<size_t>(x)])) ClearRow(row, x, x + 1, blank);
    } else {
      ClearRow(row, from, to, blank);
    }
    if (from == 0 && to >= cols_) row.wrapped = row.continuation = false;
  };
  switch (mode) {
    case 0:
      erase(c.y, c.x, cols_);
      ActiveRow(c.y).wrapped = false;
      for (int y = c.y + 1; y < rows_; y++) erase(y, 0, cols_);
      break;
    case 1:
      for (int y = 0; y < c.y; y++) erase(y, 0, cols_);
      erase(c.y, 0, c.x + 1);
      break;
    case 2: {
      // Walked with an iterator: indexing the deque per row costs more than
      // skipping a blank row.
      Screen& s = Active();
      auto it = s.rows.begin() + static_cast<std::ptrdiff_t>(s.history);
      for (int y = 0; y < rows_; y++, ++it) {
        Row& row = **it;
        if (row.clean && blank == 0 && !selective && row.cells.size() >= static_cast<size_t>(cols_))
          row.wrapped = row.continuation = false;
        else
          erase(y, 0, cols_);
      }
      ++full_generation;
      break;
    }
    case 3: {
      Screen& s = Active();
      for (size_t k = 0; k < s.history; k++) ClearSelectionIfRow(s.rows[k].get());
      s.rows.erase(s.rows.begin(), s.rows.begin() + static_cast<std::ptrdiff_t>(s.history));
      s.history = 0;
      s.history_bytes = 0;
      if (&s == &primary_) ForgetReservedStyles();
      RowsMoved();
      viewport_offset_ = 0;
      ++full_generation;
      ++generation;
      break;
    }
    default: break;
  }
  c.pending_wrap = false;
}

void Terminal::EraseLine(int mode, bool selective) {
  Cursor& c = Active().cursor;
  Row& row = ActiveRow(c.y);
  uint16_t blank = BlankStyle();
  int from = 0, to = cols_;
  if (mode == 0) from = c.x;
  else if (mode == 1) to = c.x + 1;
  else if (mode != 2) return;
  if (selective) {
    for (int x = from; x < to; x++)
      if (!CellProtected(row.cells[static_cast<size_t>(x)])) ClearRow(row, x, x + 1, blank);
  } else {
    ClearRow(row, from, to, blank);
  }
  if (mode != 1) row.wrapped = false;
  c.pending_wrap = false;
}

void Terminal::EraseChars(int n) {
  Cursor& c = Active().cursor;
  n = std::clamp(n, 1, cols_ - c.x);
  ClearRow(ActiveRow(c.y), c.x, c.x + n, BlankStyle());
  c.pending_wrap = false;
}

void Terminal::InsertChars(int n) {
  Cursor& c = Active().cursor;
  // Characters shift up to the right margin; outside the margins nothing does.
  if (c.x < left_ || c.x > right_) return;
  Row& row = ActiveRow(c.y);
  const int end = right_ + 1;
  n = std::clamp(n, 1, end - c.x);
  if (CellWide(row.cells[static_cast<size_t>(c.x)]) == Wide::SpacerTail) FixWideAt(row, c.x);
  if (end < cols_ && CellWide(row.cells[static_cast<size_t>(end)]) == Wide::SpacerTail) FixWideAt(row, end);
  auto b = row.cells.begin() + c.x;
  auto e = row.cells.begin() + end;
  // A wide character pushed over the edge loses its spacer.
  std::move_backward(b, e - n, e);
  if (CellWide(*(e - 1)) == Wide::Wide) *(e - 1) = MakeCell(0, CellStyle(*(e - 1)));
  std::fill(b, b + n, BlankCell(BlankStyle()));
  if (row.extra) {
    row.extra->graphemes.Shift(c.x, end, n);
    row.extra->links.Shift(c.x, end, n);
  }
  row.wrapped = false;
  MarkDirty(row);
  c.pending_wrap = false;
}

void Terminal::DeleteChars(int n) {
  Cursor& c = Active().cursor;
  // Characters shift in from the right margin; outside the margins nothing does.
  if (c.x < left_ || c.x > right_) return;
  Row& row = ActiveRow(c.y);
  const int end = right_ + 1;
  n = std::clamp(n, 1, end - c.x);
  if (CellWide(row.cells[static_cast<size_t>(c.x)]) == Wide::SpacerTail) FixWideAt(row, c.x);
  if (c.x + n < end && CellWide(row.cells[static_cast<size_t>(c.x + n)]) == Wide::SpacerTail) FixWideAt(row, c.x + n);
  if (end < cols_ && CellWide(row.cells[static_cast<size_t>(end)]) == Wide::SpacerTail) FixWideAt(row, end);
  auto b = row.cells.begin() + c.x;
  auto e = row.cells.begin() + end;
  std::move(b + n, e, b);
  std::fill(e - n, e, BlankCell(BlankStyle()));
  if (row.extra) {
    row.extra->graphemes.Shift(c.x, end, -n);
    row.extra->links.Shift(c.x, end, -n);
  }
  row.wrapped = false;
  MarkDirty(row);
  c.pending_wrap = false;
}

void Terminal::InsertLines(int n) {
  Cursor& c = Active().cursor;
  if (c.y < top_ || c.y > bottom_ || c.x < left_ || c.x > right_) return;
  int saved = top_;
  top_ = c.y;
  ScrollDown(n);
  top_ = saved;
  c.x = left_;
  c.pending_wrap = false;
}

void Terminal::DeleteLines(int n) {
  Cursor& c = Active().cursor;
  if (c.y < top_ || c.y > bottom_ || c.x < left_ || c.x > right_) return;
  int saved = top_;
  top_ = c.y;
  // Lines deleted inside the screen never go to history.
  bool was_alt = alt_active_;
  size_t limit = scrollback_limit;
  scrollback_limit = 0;
  ScrollUp(n);
  scrollback_limit = limit;
  alt_active_ = was_alt;
  top_ = saved;
  c.x = left_;
  c.pending_wrap = false;
  parser_->last_x = -1;
}

void Terminal::SaveCursor() {
  Screen& s = Active();
  s.saved = s.cursor;
  s.saved.pen = styles_.Get(s.cursor.style);
  s.has_saved = true;
}

void Terminal::RestoreCursor() {
  Screen& s = Active();
  parser_->last_x = -1;
  if (s.has_saved) {
    s.cursor = s.saved;
    s.cursor.style = InternStyle(s.saved.pen);
  } else {
    s.cursor = Cursor{};
  }
  modes_.origin = s.cursor.origin;
  s.cursor.x = std::clamp(s.cursor.x, 0, cols_ - 1);
  s.cursor.y = std::clamp(s.cursor.y, 0, rows_ - 1);
}

void Terminal::SoftReset() {
  Cursor& c = Active().cursor;
  modes_.cursor_visible = true;
  modes_.origin = false;
  modes_.autowrap = true;
  modes_.insert = false;
  modes_.cursor_keys = false;
  modes_.keypad = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  left_ = 0;
  right_ = cols_ - 1;
  c.style = 0;
  c.charsets = {};
  c.gl = 0;
  c.protect = false;
  c.pending_wrap = false;
  Active().saved = Cursor{};
  Active().has_saved = false;
  cursor_style_program = -1;
}

void Terminal::FullReset() {
  bool was_alt = alt_active_;
  if (alt_active_) SwitchScreen(false, false, false);
  for (Screen* s : {&primary_, &alt_}) {
    for (auto& r : s->rows) ClearSelectionIfRow(r.get());
    s->rows.clear();
    s->history = 0;
    s->history_bytes = 0;
    for (int y = 0; y < rows_; y++) {
      s->rows.push_back(nullptr);
      NewRow(s->rows.back());
    }
    s->cursor = Cursor{};
    s->saved = Cursor{};
    s->has_saved = false;
  }
  RowsMoved();
  (void)was_alt;
  modes_ = default_modes_;
  top_ = 0;
  bottom_ = rows_ - 1;
  left_ = 0;
  right_ = cols_ - 1;
  tabs_.assign(static_cast<size_t>(cols_), false);
  for (int x = 8; x < cols_; x += 8) tabs_[static_cast<size_t>(x)] = true;
  viewport_offset_ = 0;
  palette = default_palette;
  foreground = default_foreground;
  background = default_background;
  cursor_color = default_cursor;
  cursor_color_set = default_cursor_set;
  kitty_flags = 0;
  kitty_stack.clear();
  modify_other_keys = false;
  mouse_shape = 0;
  cursor_style_program = -1;
  last_printed_ = 0;
  parser_->last_x = -1;
  // No cell or cursor shows a style any more.
  styles_.Clear();
  ForgetReservedStyles();
  parser_->sgr_memo = {};
  reclaim_wait_ = 0;
  selection = {};
  if (!title_.empty()) {
    title_.clear();
    if (callbacks.title_changed) callbacks.title_changed(handle, callbacks.userdata);
  }
  ++full_generation;
  ++generation;
}

void Terminal::SwitchScreen(bool alt, bool clear, bool save_cursor) {
  if (alt == alt_active_) {
    if (alt && clear) {
      const uint16_t blank = BlankStyle();
      for (int y = 0; y < rows_; y++) ClearRow(ActiveRow(y), 0, cols_, blank);
    }
    return;
  }
  if (alt) {
    if (save_cursor) SaveCursor();
    Cursor cur = primary_.cursor;
    alt_active_ = true;
    alt_.cursor = cur;
    // Cleared as erasing does: in the pen's background.
    if (clear) {
      const uint16_t blank = BlankStyle();
      for (int y = 0; y < rows_; y++) ClearRow(ActiveRow(y), 0, cols_, blank);
    }
  } else {
    if (clear) {
      const uint16_t blank = BlankStyle();
      for (int y = 0; y < rows_; y++) ClearRow(ActiveRow(y), 0, cols_, blank);
    }
    // One cursor serves both screens: its place and pen come back with it.
    Cursor cur = alt_.cursor;
    alt_active_ = false;
    primary_.cursor = cur;
    if (save_cursor) RestoreCursor();
  }
  selection = {};
  viewport_offset_ = 0;
  parser_->last_x = -1;
  ++full_generation;
  ++generation;
}

void Terminal::DECALN() {
  top_ = 0;
  bottom_ = rows_ - 1;
  left_ = 0;
  right_ = cols_ - 1;
  modes_.origin = false;
  for (int y = 0; y < rows_; y++) {
    Row& row = ActiveRow(y);
    ClearRow(row, 0, cols_, 0);
    for (int x = 0; x < cols_; x++) row.cells[static_cast<size_t>(x)] = MakeCell('E', 0);
    MarkDirty(row);
    row.wrapped = row.continuation = false;
  }
  Active().cursor.x = 0;
  Active().cursor.y = 0;
  Active().cursor.pending_wrap = false;
}

// ---- Modes ----

bool Terminal::GetMode(uint16_t mode, bool* value) const {
  if (mode & GHOSTTY_MODE_ANSI) {
    switch (mode & 0x7FFF) {
      case 4: *value = modes_.insert; return true;
      case 20: *value = modes_.newline; return true;
      default: return false;
    }
  }
  const Modes& m = modes_;
  switch (mode) {
    case 1: *value = m.cursor_keys; return true;
    case 5: *value = m.reverse; return true;
    case 6: *value = m.origin; return true;
    case 7: *value = m.autowrap; return true;
    case 9: *value = m.x10_mouse; return true;
    case 12: *value = m.cursor_blink; return true;
    case 25: *value = m.cursor_visible; return true;
    case 45: *value = m.reverse_wrap; return true;
    case 47:
    case 1047:
    case 1049: *value = alt_active_; return true;
    case 66: *value = m.keypad; return true;
    case 69: *value = m.lr_margins; return true;
    case 1000: *value = m.mouse_normal; return true;
    case 1002: *value = m.mouse_button; return true;
    case 1003: *value = m.mouse_any; return true;
    case 1004: *value = m.focus; return true;
    case 1005: *value = m.mouse_utf8; return true;
    case 1006: *value = m.mouse_sgr; return true;
    case 1007: *value = m.alt_scroll; return true;
    case 1015: *value = m.mouse_urxvt; return true;
    case 1016: *value = m.mouse_sgr_pixels; return true;
    case 2004: *value = m.bracketed_paste; return true;
    case 2026: *value = m.sync_output; return true;
    case 2027: *value = m.graphemes; return true;
    case 5522: *value = m.paste_events; return true;
    default: return false;
  }
}

bool Terminal::SetMode(uint16_t mode, bool value) {
  bool dummy;
  if (!GetMode(mode, &dummy)) return false;
  if (mode & GHOSTTY_MODE_ANSI) SetAnsiMode(mode & 0x7FFF, value);
  else SetPrivateMode(mode, value);
  return true;
}

bool Terminal::SetModeDefault(uint16_t mode, bool value) {
  Modes saved = modes_;
  bool was_alt = alt_active_;
  if (mode == 47 || mode == 1047 || mode == 1049) return false;
  if (!SetMode(mode, value)) return false;
  Modes now = modes_;
  modes_ = default_modes_;
  SetMode(mode, value);
  default_modes_ = modes_;
  modes_ = now;
  (void)saved;
  (void)was_alt;
  return true;
}

void Terminal::SetAnsiMode(int mode, bool on) {
  if (mode == 4) modes_.insert = on;
  else if (mode == 20) modes_.newline = on;
}

void Terminal::SetPrivateMode(int mode, bool on) {
  Modes& m = modes_;
  switch (mode) {
    case 1: m.cursor_keys = on; break;
    case 5:
      m.reverse = on;
      ++full_generation;
      break;
    case 6:
      m.origin = on;
      Active().cursor.origin = on;
      SetCursor(0, 0);
      break;
    case 7: m.autowrap = on; break;
    case 9: m.x10_mouse = on; break;
    case 12: m.cursor_blink = on; break;
    case 25: m.cursor_visible = on; break;
    case 45: m.reverse_wrap = on; break;
    case 47: SwitchScreen(on, false, false); break;
    case 1047: SwitchScreen(on, !on, false); break;
    case 1048:
      if (on) SaveCursor();
      else RestoreCursor();
      break;
    case 1049:
      if (on) {
        SaveCursor();
        SwitchScreen(true, true, false);
      } else {
        SwitchScreen(false, true, false);
        RestoreCursor();
      }
      break;
    case 66: m.keypad = on; break;
    case 69:
      // Leaving the mode (or entering it) restores margins of the full width.
      m.lr_margins = on;
      left_ = 0;
      right_ = cols_ - 1;
      break;
    case 1000: m.mouse_normal = on; break;
    case 1002: m.mouse_button = on; break;
    case 1003: m.mouse_any = on; break;
    case 1004: m.focus = on; break;
    case 1005: m.mouse_utf8 = on; break;
    case 1006: m.mouse_sgr = on; break;
    case 1007: m.alt_scroll = on; break;
    case 1015: m.mouse_urxvt = on; break;
    case 1016: m.mouse_sgr_pixels = on; break;
    case 2004: m.bracketed_paste = on; break;
    case 2026:
      if (m.sync_output != on && callbacks.render_hold) callbacks.render_hold(handle, callbacks.userdata, on);
      m.sync_output = on;
      break;
    case 2027: m.graphemes = on; break;
    case 5522: m.paste_events = on; break;
    default: break;
  }
  ++generation;
}

void Terminal::ReportMode(int mode, bool priv) {
  bool v = false;
  int state = 0;
  uint16_t key = priv ? static_cast<uint16_t>(mode) : static_cast<uint16_t>(GHOSTTY_MODE_ANSI | static_cast<unsigned>(mode));
  if (mode >= 0 && mode < 0x8000 && GetMode(key, &v)) state = v ? 1 : 2;
  Reply(std::string("\x1b[") + (priv ? "?" : "") + num(mode) + ";" + num(state) + "$y");
}

// ---- SGR ----

void Terminal::SGR(std::span<const int32_t> params, std::span<const uint8_t> sub) {
  Cursor& c = Active().cursor;
  Style s = styles_.Get(c.style);
  size_t n = params.size();
  if (n == 0) {
    c.style = 0;
    return;
  }
  auto at = [&](size_t i) { return i < n ? params[i] : -1; };
  for (size_t i = 0; i < n; i++) {
    int32_t p = params[i] < 0 ? 0 : params[i];
    // Count the sub-parameters that follow this parameter.
    size_t subs = 0;
    while (i + 1 + subs < n && sub[i + 1 + subs]) subs++;
    switch (p) {
      case 0: s = Style{}; break;
      case 1: s.Bold = true; break;
      case 2: s.Faint = true; break;
      case 3: s.Italic = true; break;
      case 4:
        if (subs > 0) {
          int k = at(i + 1) < 0 ? 0 : at(i + 1);
          s.Underline = static_cast<uint8_t>(k <= 5 ? k : s.Underline);
        } else {
          s.Underline = 1;
        }
        break;
      case 5:
      case 6: s.Blink = true; break;
      case 7: s.Inverse = true; break;
      case 8: s.Invisible = true; break;
      case 9: s.Strikethrough = true; break;
      case 21: s.Underline = 2; break;
      case 22: s.Bold = s.Faint = false; break;
      case 23: s.Italic = false; break;
      case 24: s.Underline = 0; break;
      case 25: s.Blink = false; break;
      case 27: s.Inverse = false; break;
      case 28: s.Invisible = false; break;
      case 29: s.Strikethrough = false; break;
      case 53: s.Overline = true; break;
      case 55: s.Overline = false; break;
      case 39: s.FG = {}; break;
      case 49: s.BG = {}; break;
      case 59: s.UnderlineColor = {}; break;
      case 38:
      case 48:
      case 58: {
        Color col;
        bool ok = false;
        size_t used = 0;
        if (subs > 0) {
          // Colon form: 38:5:n, 38:2:cs:r:g:b or 38:2:r:g:b.
          int kind = at(i + 1);
          if (kind == 5 && subs >= 2) {
            col = {1, static_cast<uint8_t>(std::clamp(at(i + 2), 0, 255)), 0, 0, 0};
            ok = at(i + 2) >= 0 && at(i + 2) <= 255;
          } else if (kind == 2 && subs >= 4) {
            size_t base = subs >= 5 ? i + 3 : i + 2;
            auto comp = [&](size_t k) { return static_cast<uint8_t>(std::clamp(at(k), 0, 255)); };
            col = {2, 0, comp(base), comp(base + 1), comp(base + 2)};
            ok = true;
          }
          used = subs;
        } else {
          int kind = at(i + 1);
          if (kind == 5 && i + 2 < n) {
            ok = at(i + 2) >= 0 && at(i + 2) <= 255;
            col = {1, static_cast<uint8_t>(std::clamp(at(i + 2), 0, 255)), 0, 0, 0};
            used = 2;
          } else if (kind == 2 && i + 4 < n) {
            auto comp = [&](size_t k) { return static_cast<uint8_t>(std::clamp(at(k), 0, 255)); };
            col = {2, 0, comp(i + 2), comp(i + 3), comp(i + 4)};
            ok = true;
            used = 4;
          } else {
            used = n - i - 1;  // malformed: the rest is consumed
          }
        }
        if (ok) (p == 38 ? s.FG : p == 48 ? s.BG : s.UnderlineColor) = col;
        i += used;
        subs = 0;
        break;
      }
      default:
        if (p >= 30 && p <= 37) s.FG = {1, static_cast<uint8_t>(p - 30), 0, 0, 0};
        else if (p >= 40 && p <= 47) s.BG = {1, static_cast<uint8_t>(p - 40), 0, 0, 0};
        else if (p >= 90 && p <= 97) s.FG = {1, static_cast<uint8_t>(p - 90 + 8), 0, 0, 0};
        else if (p >= 100 && p <= 107) s.BG = {1, static_cast<uint8_t>(p - 100 + 8), 0, 0, 0};
        break;
    }
    i += subs;
  }
  c.style = InternStyle(s);
}

// ---- Replies and reports ----

void Terminal::Reply(std::string_view bytes) {
  if (bytes.empty() || !callbacks.write_pty) return;
  callbacks.write_pty(handle, callbacks.userdata, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Terminal::DSR(int n, bool priv) {
  const Cursor& c = Active().cursor;
  if (!priv && n == 5) {
    Reply("\x1b[0n");
  } else if (n == 6) {
    int y = c.y + 1 - (modes_.origin ? top_ : 0);
    int x = c.x + 1 - (modes_.origin ? left_ : 0);
    Reply(std::string("\x1b[") + (priv ? "?" : "") + num(y) + ";" + num(x) + "R");
  } else if (priv && n == 996) {
    int32_t dark = 1;
    if (callbacks.color_scheme && callbacks.color_scheme(handle, callbacks.userdata, &dark))
      Reply(dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
  }
}

void Terminal::DeviceAttributes(int kind) {
  GhosttyDeviceAttributes da{};
  da.primary.conformance_level = 62;
  da.primary.features[0] = 22;
  da.primary.num_features = 1;
  da.secondary.device_type = 1;
  da.secondary.firmware_version = 10;
  if (callbacks.device_attributes) {
    GhosttyDeviceAttributes got{};
    if (callbacks.device_attributes(handle, callbacks.userdata, &got)) da = got;
  }
  if (kind == 0) {
    std::string r = "\x1b[?" + num(da.primary.conformance_level);
    for (size_t i = 0; i < std::min<size_t>(da.primary.num_features, 67); i++) r += ";" + num(da.primary.features[i]);
    Reply(r + "c");
  } else if (kind == 1) {
    Reply("\x1b[>" + num(da.secondary.device_type) + ";" + num(da.secondary.firmware_version) + ";" +
          num(da.secondary.rom_cartridge) + "c");
  } else {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", da.tertiary.unit_id);
    Reply(std::string("\x1bP!|") + b + "\x1b\\");
  }
}

void Terminal::SizeReport(int n) {
  GhosttySizeReportSize sz{static_cast<uint16_t>(rows_), static_cast<uint16_t>(cols_),
                           static_cast<uint32_t>(cell_width), static_cast<uint32_t>(cell_height)};
  if (callbacks.size) {
    if (!callbacks.size(handle, callbacks.userdata, &sz)) return;
  }
  if (n == 14) Reply("\x1b[4;" + num(sz.rows * static_cast<long long>(sz.cell_height)) + ";" +
                     num(sz.columns * static_cast<long long>(sz.cell_width)) + "t");
  else if (n == 16) Reply("\x1b[6;" + num(sz.cell_height) + ";" + num(sz.cell_width) + "t");
  else if (n == 18) Reply("\x1b[8;" + num(sz.rows) + ";" + num(sz.columns) + "t");
}

// ---- Dispatch ----

void Terminal::DispatchEsc(uint8_t final, uint8_t inter) {
  Cursor& c = Active().cursor;
  if (inter == 0) {
    switch (final) {
      case '7': SaveCursor(); break;
      case '8': RestoreCursor(); break;
      case 'D':
        Index();
        parser_->last_x = -1;
        break;
      case 'E':
        Index();
        CarriageReturn();
        parser_->last_x = -1;
        break;
      case 'H': tabs_[static_cast<size_t>(c.x)] = true; break;
      case 'M':
        ReverseIndex();
        parser_->last_x = -1;
        break;
      case 'c': FullReset(); break;
      case '=': modes_.keypad = true; break;
      case '>': modes_.keypad = false; break;
      case 'N': c.single_shift = 2; break;
      case 'O': c.single_shift = 3; break;
      case 'n': c.gl = 2; break;
      case 'o': c.gl = 3; break;
      default: break;
    }
    return;
  }
  if (inter == '#' && final == '8') {
    DECALN();
    parser_->last_x = -1;
    return;
  }
  if (inter >= '(' && inter <= '+') {
    size_t g = static_cast<size_t>(inter - '(');
    c.charsets[g] = final == '0' ? 1 : 0;
  }
}

void Terminal::Dispatch(uint8_t final, bool priv, uint8_t marker, uint8_t inter,
                        std::span<const int32_t> params, std::span<const uint8_t> sub) {
  // A mark joins the cell written last until the cursor is moved (even to
  // where it stands) or the screen edited: CUU CUD CUF CUB CNL CPL CHA CUP
  // HPA HPR VPA VPR HVP CBT DECSTBM, ICH DCH ECH EL ED IL DL SU SD, SL SR.
  // Style, mode and report sequences, tabs (CHT) and REP keep it; those that
  // move the cursor otherwise (restoring it, origin mode, a screen switch)
  // forget it where they move it.
  constexpr auto bit = [](char f) { return uint64_t{1} << (f - 0x40); };
  constexpr uint64_t kMotions = bit('@') | bit('A') | bit('B') | bit('C') | bit('D') | bit('E') | bit('F') | bit('G') |
                                bit('H') | bit('J') | bit('K') | bit('L') | bit('M') | bit('P') | bit('S') | bit('T') |
                                bit('X') | bit('Z') | bit('`') | bit('a') | bit('d') | bit('e') | bit('f') | bit('r');
  if (inter == 0 ? (marker == 0 || marker == '?') && final >= 0x40 && ((kMotions >> (final - 0x40)) & 1) != 0
                 : inter == ' ' && (final == '@' || final == 'A'))
    parser_->last_x = -1;
  Cursor& c = Active().cursor;
  auto P = [&](size_t i, int def) {
    int v = i < params.size() ? params[i] : -1;
    return v <= 0 ? def : v;
  };
  auto P0 = [&](size_t i) {
    int v = i < params.size() ? params[i] : -1;
    return v < 0 ? 0 : v;
  };
  if (inter == 0 && marker == 0) {
    switch (final) {
      case '@': InsertChars(P(0, 1)); return;
      case 'A': MoveCursor(0, -P(0, 1)); return;
      case 'B':
      case 'e': MoveCursor(0, P(0, 1)); return;
      case 'C':
      case 'a': MoveCursor(P(0, 1), 0); return;
      case 'D': MoveCursor(-P(0, 1), 0); return;
      case 'E':
        MoveCursor(0, P(0, 1));
        CarriageReturn();
        return;
      case 'F':
        MoveCursor(0, -P(0, 1));
        CarriageReturn();
        return;
      case 'G':
      case '`': {
        // Column only; in origin mode counted from the left margin.
        const int y = c.y;
        SetCursor(P(0, 1) - 1, 0);
        c.y = y;
        return;
      }
      case 'H':
      case 'f': SetCursor(P(1, 1) - 1, P(0, 1) - 1); return;
      case 'I': Tab(P(0, 1)); return;
      case 'J': EraseDisplay(P0(0), false); return;
      case 'K': EraseLine(P0(0), false); return;
      case 'L': InsertLines(P(0, 1)); return;
      case 'M': DeleteLines(P(0, 1)); return;
      case 'P': DeleteChars(P(0, 1)); return;
      case 'S': ScrollUp(P(0, 1)); return;
      case 'T':
        if (params.size() <= 1) ScrollDown(P(0, 1));
        return;
      case 'X': EraseChars(P(0, 1)); return;
      case 'Z': BackTab(P(0, 1)); return;
      case 'b': RepeatLast(P(0, 1)); return;
      case 'c':
        if (P0(0) == 0) DeviceAttributes(0);
        return;
      case 'd': {
        const int x = c.x;
        SetCursor(0, P(0, 1) - 1);
        c.x = x;
        return;
      }
      case 'g':
        if (P0(0) == 0) tabs_[static_cast<size_t>(c.x)] = false;
        else if (P0(0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
        return;
      case 'h':
      case 'l':
        for (int32_t p : params)
          if (p >= 0) SetAnsiMode(p, final == 'h');
        return;
      case 'm': SGR(params, sub); return;
      case 'n': DSR(P0(0), false); return;
      case 'r': {
        int t = P(0, 1) - 1, b = P(1, rows_) - 1;
        b = std::min(b, rows_ - 1);
        if (t < b) {
          top_ = t;
          bottom_ = b;
          SetCursor(0, 0);
        }
        return;
      }
      case 's':
        // DECSLRM while mode 69 is set, else SCOSC.
        if (modes_.lr_margins) SetColumnMargins(P(0, 1) - 1, P(1, cols_) - 1);
        else SaveCursor();
        return;
      case 'u': RestoreCursor(); return;
      case 't': SizeReport(P0(0)); return;
      default: return;
    }
  }
  if (priv && inter == 0) {
    switch (final) {
      case 'h':
      case 'l':
        for (int32_t p : params)
          if (p >= 0) SetPrivateMode(p, final == 'h');
        return;
      case 'J': EraseDisplay(P0(0), true); return;
      case 'K': EraseLine(P0(0), true); return;
      case 'n': DSR(P0(0), true); return;
      case 'u': {
        Reply("\x1b[?" + num(kitty_flags) + "u");
        return;
      }
      case 's':
      case 'r':
        return;  // save/restore of private modes: not kept
      default: return;
    }
  }
  if (marker == '>' && inter == 0) {
    switch (final) {
      case 'c': DeviceAttributes(1); return;
      case 'm':
        if (P0(0) == 4) modify_other_keys = params.size() > 1 && P0(1) == 2;
        ++generation;
        return;
      case 'n':
        if (P0(0) == 4) modify_other_keys = false;
        return;
      case 'u': {
        // Push kitty keyboard flags; the oldest entry goes when the stack is full.
        if (kitty_stack.size() >= 16) kitty_stack.erase(kitty_stack.begin());
        kitty_stack.push_back(kitty_flags);
        kitty_flags = static_cast<uint8_t>(P0(0) & 31);
        ++generation;
        return;
      }
      default: return;
    }
  }
  if (marker == '<' && final == 'u' && inter == 0) {
    // Pop: popping more entries than were pushed leaves the flags at 0.
    for (int n = P(0, 1); n > 0; n--) {
      if (kitty_stack.empty()) {
        kitty_flags = 0;
        break;
      }
      kitty_flags = kitty_stack.back();
      kitty_stack.pop_back();
    }
    ++generation;
    return;
  }
  if (marker == '=' && inter == 0) {
    if (final == 'u') {
      auto f = static_cast<uint8_t>(P0(0) & 31);
      int mode = P(1, 1);
      if (mode == 1) kitty_flags = f;
      else if (mode == 2) kitty_flags |= f;
      else if (mode == 3) kitty_flags &= static_cast<uint8_t>(~f);
      ++generation;
    } else if (final == 'c') {
      DeviceAttributes(2);
    }
    return;
  }
  if (inter == ' ' && final == 'q' && marker == 0) {
    int s = P0(0);
    if (s == 0) {
      cursor_style_program = -1;
    } else if (s <= 6) {
      // 1,2 block; 3,4 underline; 5,6 bar; odd blinks.
      cursor_style_program = s <= 2 ? 1 : s <= 4 ? 2 : 0;
      modes_.cursor_blink = (s % 2) == 1;
    }
    ++generation;
    return;
  }
  if (inter == '!' && final == 'p') {
    SoftReset();
    return;
  }
  if (inter == ' ' && marker == 0 && (final == '@' || final == 'A')) {
    ScrollSideways(P(0, 1), final == '@');
    return;
  }
  if (inter == '$' && final == 'p') {
    ReportMode(P0(0), priv);
    return;
  }
  if (inter == '"' && final == 'q') {
    c.protect = P0(0) == 1;
    return;
  }
}

// ---- OSC ----

void Terminal::OSC(std::string_view body, std::string_view terminator) {
  size_t semi = body.find(';');
  std::string_view cmd = body.substr(0, semi);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);
  int n = -1;
  if (!cmd.empty() && cmd.size() <= 5 && std::all_of(cmd.begin(), cmd.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    n = std::stoi(std::string(cmd));
  switch (n) {
    case 0:
    case 2:
      title_ = std::string(rest);
      if (callbacks.title_changed) callbacks.title_changed(handle, callbacks.userdata);
      break;
    case 4: {
      // Pairs of index;spec.
      while (!rest.empty()) {
        size_t a = rest.find(';');
        if (a == std::string_view::npos) break;
        std::string_view idx = rest.substr(0, a);
        rest.remove_prefix(a + 1);
        size_t b = rest.find(';');
        std::string_view spec = rest.substr(0, b);
        rest = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);
        if (idx.empty() || idx.size() > 3 || !std::all_of(idx.begin(), idx.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          continue;
        int i = std::stoi(std::string(idx));
        if (i > 255) continue;
        if (spec == "?") {
          Reply("\x1b]4;" + num(i) + ";" + colorReply(palette[static_cast<size_t>(i)]) + std::string(terminator));
        } else {
          GhosttyColorRgb col;
          if (parseColor(spec, &col)) {
            palette[static_cast<size_t>(i)] = col;
            ++full_generation;
          }
        }
      }
      break;
    }
    case 104:
      if (rest.empty()) {
        palette = default_palette;
      } else {
        size_t start = 0;
        while (start <= rest.size()) {
          size_t e = rest.find(';', start);
          std::string_view idx = rest.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
          if (!idx.empty() && idx.size() <= 3 && std::all_of(idx.begin(), idx.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            int i = std::stoi(std::string(idx));
            if (i <= 255) palette[static_cast<size_t>(i)] = default_palette[static_cast<size_t>(i)];
          }
          if (e == std::string_view::npos) break;
          start = e + 1;
        }
      }
      ++full_generation;
      break;
    case 10:
    case 11:
    case 12: {
      // Each further spec applies to the next colour in 10, 11, 12.
      int which = n;
      size_t start = 0;
      while (which <= 12) {
        size_t e = rest.find(';', start);
        std::string_view spec = rest.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
        OSCColor(which, spec, terminator);
        if (e == std::string_view::npos) break;
        start = e + 1;
        which++;
      }
      break;
    }
    case 110: foreground = default_foreground; ++full_generation; break;
    case 111: background = default_background; ++full_generation; break;
    case 112:
      cursor_color = default_cursor;
      cursor_color_set = default_cursor_set;
      ++full_generation;
      break;
    case 7:
      pwd_ = std::string(rest);
      if (callbacks.pwd_changed) callbacks.pwd_changed(handle, callbacks.userdata);
      break;
    case 8: {
      size_t a = rest.find(';');
      if (a == std::string_view::npos) break;
      std::string_view uri = rest.substr(a + 1);
      Cursor& c = Active().cursor;
      c.link = uri.empty() ? 0 : InternLink(uri);
      break;
    }
    case 9: {
      if (rest.starts_with("4;") || rest == "4") {
        std::string_view r = rest.substr(std::min<size_t>(2, rest.size()));
        size_t a = r.find(';');
        int state = 0, prog = -1;
        std::string_view st = r.substr(0, a);
        if (!st.empty() && st.size() < 3 && std::all_of(st.begin(), st.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
          state = std::stoi(std::string(st));
        if (a != std::string_view::npos) {
          std::string_view pv = r.substr(a + 1);
          if (!pv.empty() && pv.size() < 4 && std::all_of(pv.begin(), pv.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            prog = std::min(std::stoi(std::string(pv)), 100);
        }
        if (state > 4) break;
        if (callbacks.progress) {
          GhosttyTerminalProgressReport r2{sizeof(GhosttyTerminalProgressReport), state, static_cast<int8_t>(prog)};
          callbacks.progress(handle, callbacks.userdata, &r2);
        }
        break;
      }
      if (callbacks.notification) {
        GhosttyTerminalDesktopNotification nt{sizeof nt, {nullptr, 0},
                                              {reinterpret_cast<const uint8_t*>(rest.data()), rest.size()}};
        callbacks.notification(handle, callbacks.userdata, &nt);
      }
      break;
    }
    case 777: {
      if (!rest.starts_with("notify;")) break;
      std::string_view r = rest.substr(7);
      size_t a = r.find(';');
      std::string_view t = r.substr(0, a);
      std::string_view b = a == std::string_view::npos ? std::string_view() : r.substr(a + 1);
      if (callbacks.notification) {
        GhosttyTerminalDesktopNotification nt{sizeof nt,
                                              {reinterpret_cast<const uint8_t*>(t.data()), t.size()},
                                              {reinterpret_cast<const uint8_t*>(b.data()), b.size()}};
        callbacks.notification(handle, callbacks.userdata, &nt);
      }
      break;
    }
    case 22: {
      for (int i = 0; i < 34; i++) {
        if (rest == kShapeNames[i]) {
          mouse_shape = i;
          ++generation;
          break;
        }
      }
      break;
    }
    case 52: OSCClipboard(rest, terminator); break;
    case 5522: OSCKittyClipboard(rest, terminator); break;
    default: break;
  }
}

void Terminal::OSCColor(int which, std::string_view spec, std::string_view terminator) {
  GhosttyColorRgb* target = which == 10 ? &foreground : which == 11 ? &background : &cursor_color;
  if (spec == "?") {
    GhosttyColorRgb v = *target;
    if (which == 12 && !cursor_color_set) v = foreground;
    Reply("\x1b]" + num(which) + ";" + colorReply(v) + std::string(terminator));
    return;
  }
  GhosttyColorRgb col;
  if (parseColor(spec, &col)) {
    *target = col;
    if (which == 12) cursor_color_set = true;
    ++full_generation;
  }
}

namespace {

struct ReadCtx {
  Terminal* term;
  bool replied = false;
  bool kitty = false;
  std::string prefix, terminator, id;
  bool primary = false;
};

std::string kittyReadHeader(const ReadCtx&) { return "\x1b]5522;type=read:status="; }

void osc52Reply(const GhosttyClipboardRead* req, const GhosttyClipboardReadReply* rep) {
  auto* ctx = static_cast<ReadCtx*>(req->ctx);
  if (!ctx || ctx->replied) return;
  ctx->replied = true;
  std::string data;
  if (rep && rep->result == 0) {
    for (size_t i = 0; i < rep->contents_len; i++) {
      const GhosttyClipboardContent& c = rep->contents[i];
      std::string_view mime(reinterpret_cast<const char*>(c.mime.ptr), c.mime.ptr ? c.mime.len : 0);
      if (mime.starts_with("text/plain") || mime.empty()) {
        data.assign(reinterpret_cast<const char*>(c.data.ptr), c.data.ptr ? c.data.len : 0);
        break;
      }
    }
  }
  // The answer goes to the program while the host's reply runs, as the
  // library answers.
  ctx->term->Reply(ctx->prefix + Base64Encode(data) + ctx->terminator);
}

void kittyReply(const GhosttyClipboardRead* req, const GhosttyClipboardReadReply* rep) {
  auto* ctx = static_cast<ReadCtx*>(req->ctx);
  if (!ctx || ctx->replied) return;
  ctx->replied = true;
  std::string id = ctx->id.empty() ? "" : ":id=" + ctx->id;
  std::string head = kittyReadHeader(*ctx);
  Terminal& t = *ctx->term;
  if (!rep || rep->result != 0) {
    t.Reply(head + "EPERM" + (ctx->primary ? ":loc=primary" : "") + id + ctx->terminator);
    return;
  }
  // Each message is written as it is made, while the host's reply runs.
  t.Reply(head + "OK" + (ctx->primary ? ":loc=primary" : "") + id + ctx->terminator);
  std::string out;
  if (req->list) {
    std::string list;
    for (size_t i = 0; i < rep->available_len; i++) {
      const GhosttyString& s = rep->available[i];
      if (!s.ptr || s.len == 0) continue;
      if (!list.empty()) list += ' ';
      list.append(reinterpret_cast<const char*>(s.ptr), s.len);
    }
    out += "\x1b]5522;type=read:status=DATA" + id + ":mime=" + Base64Encode(".");
    if (!list.empty()) out += ";" + Base64Encode(list + "\n");
    out += ctx->terminator;
    t.Reply(out);
  }
  for (size_t i = 0; i < rep->contents_len; i++) {
    const GhosttyClipboardContent& c = rep->contents[i];
    std::string_view mime(reinterpret_cast<const char*>(c.mime.ptr), c.mime.ptr ? c.mime.len : 0);
    std::string_view data(reinterpret_cast<const char*>(c.data.ptr), c.data.ptr ? c.data.len : 0);
    for (size_t off = 0; off < data.size(); off += 4096) {
      t.Reply("\x1b]5522;type=read:status=DATA" + id + ":mime=" + Base64Encode(mime) + ";" +
              Base64Encode(data.substr(off, 4096)) + ctx->terminator);
    }
  }
  t.Reply(head + "DONE" + id + ctx->terminator);
}

void writeReplyIgnored(const GhosttyClipboardWrite*, const GhosttyClipboardWriteReply*) {}

// Keeps the host's answer to a kitty clipboard write.
void writeReplyKept(const GhosttyClipboardWrite* req, const GhosttyClipboardWriteReply* rep) {
  if (req->ctx && rep) *static_cast<int32_t*>(req->ctx) = rep->result;
}

// A kitty write holds at most this many bytes before it is refused.
constexpr size_t kKittyWriteLimit = size_t{64} << 20;

}  // namespace

void Terminal::OSCClipboard(std::string_view body, std::string_view terminator) {
  size_t a = body.find(';');
  if (a == std::string_view::npos) return;
  std::string_view sel = body.substr(0, a);
  std::string_view data = body.substr(a + 1);
  bool primary = sel.find_first_of("ps") != std::string_view::npos;
  std::string sel_text = sel.empty() ? "c" : std::string(sel);
  if (data == "?") {
    ReadCtx ctx{this};
    ctx.prefix = "\x1b]52;" + sel_text + ";";
    ctx.terminator = std::string(terminator);
    if (callbacks.clipboard_read) {
      static const char kPlain[] = "text/plain";
      GhosttyString mime{reinterpret_cast<const uint8_t*>(kPlain), sizeof kPlain - 1};
      GhosttyClipboardRead req{};
      req.size = sizeof req;
      req.location = primary ? 1 : 0;
      req.mimes = &mime;
      req.mimes_len = 1;
      req.list = false;
      req.ctx = &ctx;
      req.reply = osc52Reply;
      callbacks.clipboard_read(handle, callbacks.userdata, &req);
    }
    // An unanswered read gets the empty answer in the request's form.
    if (!ctx.replied) Reply(ctx.prefix + ctx.terminator);
    return;
  }
  std::string decoded;
  if (!Base64Decode(data, &decoded)) return;
  if (!callbacks.clipboard_write) return;
  static const char kMime[] = "text/plain;charset=utf-8";
  GhosttyClipboardContent content{{reinterpret_cast<const uint8_t*>(kMime), sizeof kMime - 1},
                                  {reinterpret_cast<const uint8_t*>(decoded.data()), decoded.size()}};
  GhosttyClipboardWrite req{};
  req.size = sizeof req;
  req.location = primary ? 1 : 0;
  req.contents = &content;
  req.contents_len = 1;
  req.reply = writeReplyIgnored;
  callbacks.clipboard_write(handle, callbacks.userdata, &req);
}

void Terminal::OSCKittyClipboard(std::string_view body, std::string_view terminator) {
  size_t a = body.find(';');
  std::string_view meta = body.substr(0, a);
  std::string_view payload = a == std::string_view::npos ? std::string_view() : body.substr(a + 1);
  // Metadata: colon-separated key=value pairs.
  std::string type, loc, id, pw;
  size_t start = 0;
  while (start <= meta.size()) {
    size_t e = meta.find(':', start);
    std::string_view kv = meta.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) {
      std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "type") type = v;
      else if (k == "loc") loc = v;
      else if (k == "id") id = v;
      else if (k == "pw") pw = v;
    }
    if (e == std::string_view::npos) break;
    start = e + 1;
  }
  if (type == "write") {
    // A new write starts afresh; its data follows in wdata messages.
    kitty_write_ = {};
    kitty_write_.active = true;
    kitty_write_.primary = loc == "primary";
    kitty_write_.id = id;
    return;
  }
  if (type == "wdata") {
    std::string_view mime;
    size_t m = meta.find("mime=");
    if (m != std::string_view::npos && (m == 0 || meta[m - 1] == ':')) {
      mime = meta.substr(m + 5);
      mime = mime.substr(0, mime.find(':'));
    }
    KittyWriteData(mime, payload, terminator);
    return;
  }
  if (type != "read") return;
  // The id is echoed back, so it keeps to safe characters.
  if (id.size() > 64 || !std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_' || ch == '.';
      }))
    id.clear();
  ReadCtx ctx{this};
  ctx.kitty = true;
  ctx.terminator = std::string(terminator);
  ctx.id = id;
  ctx.primary = loc == "primary";
  std::string decoded;
  std::vector<std::string> mimes;
  bool list = false;
  if (Base64Decode(payload, &decoded)) {
    size_t s = 0;
    while (s < decoded.size()) {
      size_t e = decoded.find_first_of(" \n", s);
      std::string m = decoded.substr(s, e == std::string::npos ? std::string::npos : e - s);
      if (m == ".") list = true;
      else if (!m.empty()) mimes.push_back(m);
      if (e == std::string::npos) break;
      s = e + 1;
    }
  }
  // The paste's password grants one read; it is spent by it.
  bool granted = !pw.empty() && !paste_password.empty() && pw == paste_password;
  if (granted) paste_password.clear();
  if (callbacks.clipboard_read && (list || !mimes.empty())) {
    std::vector<GhosttyString> ms;
    for (auto& m : mimes) ms.push_back({reinterpret_cast<const uint8_t*>(m.data()), m.size()});
    GhosttyClipboardRead req{};
    req.size = sizeof req;
    req.location = ctx.primary ? 1 : 0;
    req.mimes = ms.empty() ? nullptr : ms.data();
    req.mimes_len = ms.size();
    req.list = list;
    req.granted = granted;
    req.can_remember = false;
    req.ctx = &ctx;
    req.reply = kittyReply;
    callbacks.clipboard_read(handle, callbacks.userdata, &req);
  }
  if (!ctx.replied) {
    std::string idp = id.empty() ? "" : ":id=" + id;
    Reply(std::string("\x1b]5522;type=read:status=EPERM") + (ctx.primary ? ":loc=primary" : "") + idp + ctx.terminator);
  }
}

void Terminal::KittyWriteData(std::string_view mime_b64, std::string_view payload, std::string_view terminator) {
  KittyWrite& w = kitty_write_;
  if (!w.active) return;
  // The id is echoed back, so it keeps to safe characters.
  std::string id = w.id;
  if (id.size() > 64 || !std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_' || ch == '.';
      }))
    id.clear();
  auto finish = [&](std::string_view status) {
    Reply("\x1b]5522;type=write:status=" + std::string(status) + (w.primary ? ":loc=primary" : "") +
          (id.empty() ? "" : ":id=" + id) + std::string(terminator));
    w = {};
  };
  if (!mime_b64.empty()) {
    std::string mime, data;
    if (!Base64Decode(mime_b64, &mime) || mime.empty() || !Base64Decode(payload, &data)) return finish("EINVAL");
    w.bytes += data.size();
    if (w.bytes > kKittyWriteLimit) return finish("EFBIG");
    auto it = std::find_if(w.contents.begin(), w.contents.end(), [&](auto& c) { return c.first == mime; });
    if (it == w.contents.end()) w.contents.emplace_back(std::move(mime), std::move(data));
    else it->second += data;
    return;
  }
  // An empty wdata ends the write: the host takes every type at once.
  if (!callbacks.clipboard_write || w.contents.empty()) return finish("EPERM");
  std::vector<GhosttyClipboardContent> contents;
  for (auto& [mime, data] : w.contents)
    contents.push_back({{reinterpret_cast<const uint8_t*>(mime.data()), mime.size()},
                        {data.empty() ? nullptr : reinterpret_cast<const uint8_t*>(data.data()), data.size()}});
  int32_t result = GHOSTTY_CLIPBOARD_WRITE_FAILED;
  GhosttyClipboardWrite req{};
  req.size = sizeof req;
  req.location = w.primary ? 1 : 0;
  req.contents = contents.data();
  req.contents_len = contents.size();
  req.ctx = &result;
  req.reply = writeReplyKept;
  callbacks.clipboard_write(handle, callbacks.userdata, &req);
  finish(result == GHOSTTY_CLIPBOARD_WRITE_OK ? "DONE" : "EPERM");
}

// ---- Resize ----

void Terminal::ResizeScreen(Screen& s, int cols, int rows, bool /*reflow*/) {
  // Widths: every row takes the new width; cut wide characters lose their halves.
  for (auto& r : s.rows) {
    if (r->cells.size() > static_cast<size_t>(cols)) {
      r->cells.resize(static_cast<size_t>(cols));
      if (cols > 0 && CellWide(r->cells.back()) == Wide::Wide) r->cells.back() = MakeCell(0, CellStyle(r->cells.back()));
      if (r->extra) {
        r->extra->graphemes.Erase(cols, 65536);
        r->extra->links.Erase(cols, 65536);
      }
      r->wrapped = false;
    } else if (&s == &Active() || s.rows.size() - s.history <= static_cast<size_t>(rows_)) {
      // Active rows are kept at full width; history rows stay trimmed.
    }
    r->gen = ++generation;
    r->clean = false;
  }
  size_t active = s.rows.size() - s.history;
  int cy = s.cursor.y;
  if (static_cast<size_t>(rows) < active) {
    // Shrinking: rows below the cursor go first, then the top rows move to history.
    size_t drop = active - static_cast<size_t>(rows);
    while (drop > 0 && static_cast<int>(s.rows.size() - s.history) - 1 > cy) {
      ClearSelectionIfRow(s.rows.back().get());
      s.rows.pop_back();
      drop--;
    }
    while (drop > 0) {
      if (&s == &primary_) {
        Row& top = *s.rows[s.history];
        compactExtra(top);
        chargeHistory(s, top);
        s.history++;
      } else {
        ClearSelectionIfRow(s.rows[s.history].get());
        s.rows.erase(s.rows.begin() + static_cast<std::ptrdiff_t>(s.history));
      }
      cy--;
      drop--;
    }
  } else {
    size_t grow = static_cast<size_t>(rows) - active;
    // Growing: history rows come back when the program's content sits at the bottom.
    while (grow > 0 && resize_pull_back && s.history > 0 && &s == &primary_) {
      s.history--;
      Row& r = *s.rows[s.history];
      unchargeHistory(s, r);
      cy++;
      grow--;
    }
    while (grow > 0) {
      s.rows.push_back(nullptr);
      NewRow(s.rows.back());
      grow--;
    }
  }
  for (size_t k = s.history; k < s.rows.size(); k++) s.rows[k]->cells.resize(static_cast<size_t>(cols), 0);
  s.cursor.y = std::clamp(cy, 0, rows - 1);
  s.cursor.x = std::clamp(s.cursor.x, 0, cols - 1);
  s.cursor.pending_wrap = false;
  s.saved.x = std::clamp(s.saved.x, 0, cols - 1);
  s.saved.y = std::clamp(s.saved.y, 0, rows - 1);
}

void Terminal::Resize(int cols, int rows, int cw, int ch) {
  cols = std::clamp(cols, 1, 65535);
  rows = std::clamp(rows, 1, 65535);
  cell_width = std::max(cw, 1);
  cell_height = std::max(ch, 1);
  if (cols == cols_ && rows == rows_) return;
  // Rows are wrapped anew and come back from history.
  ForgetReservedStyles();
  int old_cols = cols_;
  int old_rows = rows_;
  // Rows created while resizing take the new width; margins go back to it.
  cols_ = cols;
  left_ = 0;
  right_ = cols_ - 1;
  // The primary screen's wrapped lines flow again at the new width; the
  // alternate screen's programs redraw themselves.
  ReflowScreen(primary_, old_cols, cols);
  const bool pending = cols != old_cols && primary_.cursor.pending_wrap;
  ResizeScreen(primary_, cols, rows, true);
  ResizeScreen(alt_, cols, rows, false);
  RowsMoved();
  if (pending && primary_.cursor.x == cols - 1) primary_.cursor.pending_wrap = true;
  rows_ = rows;
  (void)old_rows;
  tabs_.resize(static_cast<size_t>(cols), false);
  for (int x = (old_cols + 7) / 8 * 8; x < cols; x += 8) tabs_[static_cast<size_t>(x)] = true;
  top_ = 0;
  bottom_ = rows_ - 1;
  left_ = 0;
  right_ = cols_ - 1;
  viewport_offset_ = std::min(viewport_offset_, Active().history);
  parser_->last_x = -1;
  ++full_generation;
  ++generation;
}

// ---- Viewport ----

size_t Terminal::ViewportTop() const { return Active().history - std::min(viewport_offset_, Active().history); }

void Terminal::ScrollViewport(int tag, int64_t value) {
  size_t hist = Active().history;
  size_t old = viewport_offset_;
  switch (tag) {
    case 0: viewport_offset_ = hist; break;
    case 1: viewport_offset_ = 0; break;
    case 2: {
      // Negative deltas scroll up into history. The distance is taken as an
      // unsigned magnitude and bounded by the room left in its direction, so
      // that no delta, however far, overflows.
      const size_t at = std::min(viewport_offset_, hist);
      const uint64_t by = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      if (value < 0) viewport_offset_ = by >= hist - at ? hist : at + static_cast<size_t>(by);
      else viewport_offset_ = by >= at ? 0 : at - static_cast<size_t>(by);
      break;
    }
    case 3: {
      uint64_t row = static_cast<uint64_t>(std::max<int64_t>(value, 0));
      viewport_offset_ = row >= hist ? 0 : hist - row;
      break;
    }
    default: return;
  }
  if (old != viewport_offset_) ++generation;
}

const Row* Terminal::ViewportRow(int y) const {
  size_t i = ViewportTop() + static_cast<size_t>(y);
  return i < Active().rows.size() ? Active().rows[i].get() : nullptr;
}

bool Terminal::IndexOf(const Row* row, size_t* index) const {
  const auto& rows = Active().rows;
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i].get() == row) {
      *index = i;
      return true;
    }
  }
  return false;
}

std::u32string Terminal::CellText(const Row& row, int x) const {
  std::u32string out;
  if (x < 0 || static_cast<size_t>(x) >= row.cells.size()) return out;
  uint64_t cell = row.cells[static_cast<size_t>(x)];
  uint32_t cp = CellCodepoint(cell);
  if (cp == 0) return out;
  out.push_back(cp);
  if (CellTag(cell) == 1 && row.extra) {
    out += row.extra->graphemes.Find(static_cast<uint16_t>(x));
  }
  return out;
}

// ---- Selection and formatting ----

void Terminal::ClearSelectionIfRow(const Row* row) {
  if (selection.active && (selection.start == row || selection.end == row)) selection = {};
}

Selection Terminal::SelectAll() const {
  Selection s;
  const Screen& scr = Active();
  // From the first row with text to the last.
  size_t first = scr.rows.size(), last = 0;
  for (size_t i = 0; i < scr.rows.size(); i++) {
    const Row& r = *scr.rows[i];
    bool any = std::any_of(r.cells.begin(), r.cells.end(), [](uint64_t c) { return CellCodepoint(c) != 0; });
    if (any) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == scr.rows.size()) return s;
  s.start = scr.rows[first].get();
  s.end = scr.rows[last].get();
  s.start_x = 0;
  s.end_x = static_cast<uint16_t>(cols_ - 1);
  s.active = true;
  return s;
}

namespace {

void rowText(const Terminal& t, const Row& r, int from, int to, std::string& out) {
  for (int x = from; x <= to && static_cast<size_t>(x) < r.cells.size(); x++) {
    uint64_t c = r.cells[static_cast<size_t>(x)];
    Wide w = CellWide(c);
    if (w == Wide::SpacerTail) continue;
    // A spacer head stands for the wide character moved to the next row; one
    // left short of the edge (after a resize) is a blank.
    if (w == Wide::SpacerHead && r.wrapped && static_cast<size_t>(x) + 1 == r.cells.size()) continue;
    std::u32string txt = t.CellText(r, x);
    if (txt.empty()) {
      out.push_back(' ');
    } else {
      for (char32_t cp : txt) appendUTF8(out, static_cast<uint32_t>(cp));
    }
  }
  // Cells a trimmed history row no longer stores are blanks.
  for (int x = std::max(from, static_cast<int>(r.cells.size())); x <= to; x++) out.push_back(' ');
}

void trimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

std::string Terminal::SelectionText(const Selection& sel, bool unwrap, bool trim, bool /*vt*/) const {
  if (!sel.active || !sel.start || !sel.end) return {};
  size_t a, b;
  if (!IndexOf(sel.start, &a) || !IndexOf(sel.end, &b)) return {};
  int ax = sel.start_x, bx = sel.end_x;
  if (a > b || (a == b && ax > bx)) {
    std::swap(a, b);
    std::swap(ax, bx);
  }
  if (sel.rectangle && ax > bx) std::swap(ax, bx);
  std::string out;
  const auto& rows = Active().rows;
  for (size_t i = a; i <= b; i++) {
    const Row& r = *rows[i];
    int from = sel.rectangle ? ax : (i == a ? ax : 0);
    int to = sel.rectangle ? bx : (i == b ? bx : cols_ - 1);
    std::string line;
    rowText(*this, r, from, to, line);
    bool joined = unwrap && !sel.rectangle && r.wrapped && i != b;
    if (trim && !joined) trimRight(line);
    out += line;
    if (i != b && !joined) out += '\n';
  }
  return out;
}

std::string Terminal::FormatPlain(bool unwrap, bool trim) const {
  std::string out;
  const auto& rows = Active().rows;
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = *rows[i];
    std::string line;
    rowText(*this, r, 0, cols_ - 1, line);
    bool joined = unwrap && r.wrapped && i + 1 < rows.size();
    if (trim && !joined) trimRight(line);
    out += line;
    if (i + 1 < rows.size() && !joined) out += '\n';
  }
  if (trim) {
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  }
  return out;
}

std::string Terminal::FormatVT(const GhosttyFormatterTerminalExtra& extra) const {
  std::string out;
  const auto& rows = Active().rows;
  uint16_t cur_style = 0;
  uint32_t cur_link = 0;
  uint32_t prev_cp = 0;
  bool head_skipped = false;  // the row before ended in a spacer head left out
  bool clusters = false;
  out += "\x1b[0m\x1b[?2027l";
  // Cells written of a row: trailing default blanks are left out unless the
  // row wraps onto a next row that shows something.
  auto written = [&](size_t i) {
    const Row& r = *rows[i];
    size_t len = r.cells.size();
    while (len > 0 && r.cells[len - 1] == 0) len--;
    return len;
  };
  auto joins = [&](size_t i) {
    if (!rows[i]->wrapped || i + 1 >= rows.size() || written(i + 1) == 0) return false;
    // A spacer head only reappears when a wide character follows it.
    const Row& r = *rows[i];
    if (!r.cells.empty() && CellWide(r.cells.back()) == Wide::SpacerHead)
      return CellWide(rows[i + 1]->cells.empty() ? 0 : rows[i + 1]->cells[0]) == Wide::Wide;
    return true;
  };
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = *rows[i];
    bool joined = joins(i);
    size_t len = joined ? r.cells.size() : written(i);
    const bool after_head = head_skipped;
    head_skipped = false;
    for (size_t x = 0; x < len; x++) {
      uint64_t c = r.cells[x];
      Wide w = CellWide(c);
      if (w == Wide::SpacerTail) continue;
      uint16_t st = CellStyle(c);
      if (st != cur_style && extra.screen.style) {
        out += StyleSGR(styles_.Get(st));
        cur_style = st;
      }
      uint32_t link = 0;
      if (CellHyperlink(c) && r.extra) {
        auto it = r.extra->links.find(static_cast<uint16_t>(x));
        if (it != r.extra->links.end()) link = it->second;
      }
      if (link != cur_link && extra.screen.hyperlink) {
        out += "\x1b]8;;" + std::string(LinkURI(link)) + "\x1b\\";
        cur_link = link;
      }
      if (w == Wide::SpacerHead) {
        // Without the wide character after it (or short of the edge, after
        // a resize), it is a blank in its style.
        if (!joined || x + 1 != r.cells.size()) {
          out.push_back(' ');
          prev_cp = ' ';
        } else {
          head_skipped = true;
        }
        continue;
      }
      std::u32string txt = CellText(r, static_cast<int>(x));
      if (txt.empty()) {
        out.push_back(' ');
        prev_cp = ' ';
      } else {
        auto first = static_cast<uint32_t>(txt[0]);
        auto ri = [](uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; };
        // Clusters read back the way they were made: marks of no width join
        // with clustering off; anything else (a wide part, a lone mark, a
        // character widened by VS16) needs clustering on.
        bool wide_part = false;
        for (size_t k = 1; k < txt.size(); k++) wide_part = wide_part || CodepointWidth(static_cast<uint32_t>(txt[k])) != 0;
        bool need_on = wide_part || CodepointWidth(first) == 0 || (w == Wide::Wide && CodepointWidth(first) == 1);
        bool need_off = txt.size() > 1 && !need_on;
        if ((need_on && !clusters) || (need_off && clusters)) {
          clusters = need_on;
          out += clusters ? "\x1b[?2027h" : "\x1b[?2027l";
        }
        // A cell that would join the one written before it when read back
        // is kept apart by a cursor move (to where the cursor stands), after
        // which a mark joins only a character under the cursor.
        if (prev_cp != 0 && (CodepointWidth(first) == 0 || ExtendsGrapheme(prev_cp, first) || (ri(prev_cp) && ri(first)))) {
          if (x > 0)
            out += "\x1b[" + num(static_cast<long long>(x) + 1) + "G";
          else if (after_head)  // on the spacer head above, where a wide character wraps from
            out += "\x1b[" + num(cols_) + "G";
          else  // waiting to wrap: a blank (joining nothing) wraps there and is erased
            out += clusters ? "\x1b[?2027l \x1b[?2027h\x1b[1G\x1b[X" : " \x1b[1G\x1b[X";
        }
        for (char32_t cp : txt) appendUTF8(out, static_cast<uint32_t>(cp));
        prev_cp = static_cast<uint32_t>(txt.back());
      }
    }
    // A wrapped row shorter than the screen (kept trimmed in history) is
    // padded so that the next row starts on a line of its own.
    if (joined) {
      for (size_t x = r.cells.size(); x < static_cast<size_t>(cols_); x++) {
        out.push_back(' ');
        prev_cp = ' ';  // a mark starting the next row must not join the padding
      }
    }
    if (i + 1 < rows.size() && !joined) {
      if (cur_style != 0 && extra.screen.style) {
        out += "\x1b[0m";
        cur_style = 0;
      }
      out += "\r\n";
      prev_cp = 0;
    }
  }
  if (cur_style != 0) out += "\x1b[0m";
  if (cur_link != 0) out += "\x1b]8;;\x1b\\";
  if (clusters != modes_.graphemes) out += modes_.graphemes ? "\x1b[?2027h" : "\x1b[?2027l";
  if (extra.modes) {
    for (int m : {1, 66, 69, 1004, 1007, 2004, 2027, 9, 1000, 1002, 1003, 1005, 1006, 1015, 1016, 5, 6, 7, 25, 45, 12}) {
      bool v = false;
      if (GetMode(static_cast<uint16_t>(m), &v)) out += "\x1b[?" + num(m) + (v ? "h" : "l");
    }
    out += std::string("\x1b[4") + (modes_.insert ? "h" : "l");
    out += std::string("\x1b[20") + (modes_.newline ? "h" : "l");
  }
  if (extra.scrolling_region && (top_ != 0 || bottom_ != rows_ - 1)) {
    out += "\x1b[" + num(top_ + 1) + ";" + num(bottom_ + 1) + "r";
  }
  if (extra.tabstops) {
    out += "\x1b[3g";
    for (int x = 0; x < cols_; x++)
      if (tabs_[static_cast<size_t>(x)]) out += "\x1b[" + num(x + 1) + "G\x1bH";
  }
  // After the tab stops: their column moves count from a left margin.
  if (extra.scrolling_region && HasColumnMargins())
    out += "\x1b[?69h\x1b[" + num(left_ + 1) + ";" + num(right_ + 1) + "s";
  if (extra.pwd && !pwd_.empty()) out += "\x1b]7;" + pwd_ + "\x1b\\";
  if (extra.keyboard) {
    out += "\x1b[=" + num(kitty_flags) + ";1u";
    if (modify_other_keys) out += "\x1b[>4;2m";
  }
  const Cursor& c = Active().cursor;
  if (extra.screen.charsets) {
    static constexpr const char* kDesignate[4] = {"(", ")", "*", "+"};
    for (size_t g = 0; g < 4; g++) out += std::string("\x1b") + kDesignate[g] + (c.charsets[g] ? "0" : "B");
    if (c.gl == 1) out += "\x0e";
  }
  if (extra.screen.cursor) {
    int y = c.y, x = c.x;
    if (modes_.origin) {
      y -= top_;
      x -= left_;
    }
    out += "\x1b[" + num(y + 1) + ";" + num(x + 1) + "H";
  }
  if (extra.screen.style && c.style != 0) out += StyleSGR(styles_.Get(c.style));
  if (extra.screen.protection && c.protect) out += "\x1b[1\"q";
  return out;
}

}  // namespace velk::standin
