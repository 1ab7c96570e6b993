// Paragraph layout: a request becomes paragraphs, lines and positioned glyphs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/strings.h"
#include "velk/internal/text/system_state.h"
#include "velk/internal/text/unicode_tables.h"

namespace velk::text {
namespace {

bool isSpace(char32_t r) noexcept { return (unicode::Props(r) & unicode::kWhiteSpace) != 0; }

// The number of UTF-8 continuation bytes (10xxxxxx) in s, eight at a time.
size_t continuationBytes(std::string_view s) {
  size_t n = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    // One bit a continuation byte, at the byte's bottom; the multiplication
    // adds the eight bytes into the top one.
    const std::uint64_t m = (x & ~(x << 1) & 0x8080808080808080ull) >> 7;
    n += static_cast<size_t>((m * 0x0101010101010101ull) >> 56);
  }
  for (; i < s.size(); i++) n += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  return n;
}

// Appends the runes of s to out, each invalid byte as U+FFFD.
void appendRunes(std::string_view s, std::vector<char32_t>& out) {
  // Lead bytes: the rune count of well-formed text, fewer for other text.
  out.reserve(out.size() + s.size() - continuationBytes(s));
  for (size_t i = 0; i < s.size();) {
    const base::RuneAt r = base::DecodeRune(s.substr(i));
    out.push_back(r.rune);
    i += r.width;
  }
}

void decodeRunes(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  appendRunes(s, out);
}

// How many leading elements a and b share, compared a block at a time (a
// long text edited near its end shares thousands of them).
template <class T>
size_t sharedPrefix(std::span<const T> a, std::span<const T> b) {
  const size_t n = std::min(a.size(), b.size());
  constexpr size_t kBlock = 64 / sizeof(T);
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(T)) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

// The runes of s, where an earlier text's runes are known: the runes of the
// bytes both texts share are taken over, and only the rest is decoded. A
// rune is taken while it lies wholly in the shared bytes; a U+FFFD ends the
// taking, since it may stand for one invalid byte or for three.
void decodeRunesAfter(std::string_view s, std::string_view was, std::span<const char32_t> runes,
                      std::vector<char32_t>& out) {
  size_t shared = sharedPrefix<char>(s, was);
  // Up to the first U+FFFD the runes are valid UTF-8 of `was`: the shared
  // bytes, less a last rune they cut, then hold as many runes as lead bytes.
  size_t lead = shared;
  while (lead > 0 && shared - lead < 4 && (static_cast<unsigned char>(was[lead - 1]) & 0xC0) == 0x80) lead--;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(was[lead - 1]);
    const size_t w = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (lead - 1 + w > shared) shared = lead - 1;
  }
  size_t k = shared - continuationBytes(was.substr(0, shared)), bytes = shared;
  // Stray continuation bytes among them would make the next rune a U+FFFD:
  // with none up to rune k, runes [0, k) are exactly the shared bytes.
  const auto upto = runes.begin() + static_cast<std::ptrdiff_t>(std::min(k + 1, runes.size()));
  const auto bad = std::find(runes.begin(), upto, base::kReplacementChar);
  if (bad != upto) {
    // The runes before the first invalid byte are taken.
    k = std::min(k, static_cast<size_t>(bad - runes.begin())), bytes = 0;
    for (size_t i = 0; i < k; i++) {
      const char32_t r = runes[i];
      bytes += r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
    }
  }
  out.assign(runes.begin(), runes.begin() + static_cast<std::ptrdiff_t>(k));
  appendRunes(s.substr(bytes), out);
}

// Copies the spans that reach into [start, start + n), their ends counted
// from start and cut at start + n.
void clipSpans(std::span<const Span> spans, int64_t start, int64_t n, std::vector<Span>& out) {
  out.clear();
  int64_t a = 0;
  for (const Span& sp : spans) {
    const int64_t b = std::max(a, sp.End);
    const int64_t from = a;
    a = b;
    if (b <= start) continue;
    if (from >= start + n) break;
    out.push_back(sp);
    out.back().End = std::min(b, start + n) - start;
  }
}

// The state of one layout in progress.
struct builder {
  systemState& s;
  const Params& p;
  const Style& style;  // the base style with the language filled in
  Layout& l;
  const FontMetrics m;
  float y = 0;

  bool paragraph(std::span<const Span> spans, int start, int end, int allowed, bool more, int from = -1);
  std::pair<int, int> keep(const Layout& before, Layout* owned);
  Line line(std::span<const char32_t> content, const shapedLine& sl, int o, bool rtl,
            std::span<const Span> pspans);
  shapedLine ellipsize(std::span<const char32_t> content, std::span<const Span> pspans, int f, bool rtl);
};

// Lays out the paragraph [start, end) (end at its line feed or the text's
// end); from, when given, is where its lines already kept end, and only the
// text from there on is shaped.
bool builder::paragraph(std::span<const Span> spans, int start, int end, int allowed, bool more, int from) {
  int ce = end;
  if (ce > start && l.Runes[static_cast<size_t>(ce - 1)] == '\r') ce--;
  const auto runes = std::span<const char32_t>(l.Runes);
  const bool rtl = isRTL(runes.subspan(static_cast<size_t>(start), static_cast<size_t>(ce - start)), p.RTL);
  if (from >= 0) start = from;
  const int n = ce - start;
  const auto content = runes.subspan(static_cast<size_t>(start), static_cast<size_t>(n));
  std::vector<Span> pspans;
  clipSpans(spans, start, n, pspans);

  std::span<const shapedLine> shaped;
  if (n > 0) {
    float width = p.NoWrap ? 0 : p.Width;
    if (width < 0) width = 0;
    shaped = s.engine().shape(content, style, pspans, width, rtl, p.NoBreakWords);
  }
  const shapedLine empty{0, n, {}};
  if (shaped.empty()) shaped = std::span<const shapedLine>(&empty, 1);
  const int k = static_cast<int>(shaped.size());
  const bool truncated = allowed > 0 && (allowed < k || (allowed == k && more));
  const int keep = truncated ? allowed : k;

  // A kept line before the first new one takes its end from it too.
  const size_t first = from >= 0 && !l.Lines.empty() ? l.Lines.size() - 1 : l.Lines.size();
  for (int i = 0; i < keep; i++) {
    if (truncated && i == allowed - 1) {
      // The shaped lines are not read after this: ellipsizing shapes again.
      const shapedLine el = ellipsize(content, pspans, shaped[static_cast<size_t>(i)].start, rtl);
      l.Lines.push_back(line(content, el, start, rtl, pspans));
    } else {
      l.Lines.push_back(line(content, shaped[static_cast<size_t>(i)], start, rtl, pspans));
    }
  }
  for (size_t i = first; i + 1 < l.Lines.size(); i++) {
    l.Lines[i].End = std::max(l.Lines[i].End, l.Lines[i + 1].Start);
  }
  if (!truncated) l.Lines.back().End = end;
  return truncated;
}

Line builder::line(std::span<const char32_t> content, const shapedLine& sl, int o, bool rtl,
                   std::span<const Span> pspans) {
  Line ln;
  ln.Start = o + sl.start;
  ln.End = o + sl.end;
  ln.RTL = rtl;
  ln.Ascent = m.Ascent;
  ln.Descent = m.Descent;
  int t = sl.end;
  if (!p.KeepSpaces) {
    while (t > sl.start && isSpace(content[static_cast<size_t>(t - 1)])) t--;
  }
  auto trailing = [&](int c) { return c >= t && c < sl.end; };
  size_t count = 0;
  for (const shapedRun& run : sl.runs) {
    for (const Glyph& g : run.glyphs) count += g.Cluster < 0 || !trailing(g.Cluster);
  }
  ln.Glyphs.reserve(count);
  float min_x = std::numeric_limits<float>::infinity();
  for (const shapedRun& run : sl.runs) {
    float size = style.FontSize();
    if (run.font) {
      ln.Ascent = std::max(ln.Ascent, run.font->Ascent);
      ln.Descent = std::max(ln.Descent, run.font->Descent);
      if (run.font->Size > 0) size = run.font->Size;
    }
    s.starts.clear();
    for (const Glyph& g : run.glyphs) {
      if (g.Cluster >= 0) s.starts.push_back(g.Cluster);
    }
    std::sort(s.starts.begin(), s.starts.end());
    s.starts.erase(std::unique(s.starts.begin(), s.starts.end()), s.starts.end());
    for (const Glyph& src : run.glyphs) {
      if (src.Cluster >= 0 && trailing(src.Cluster)) continue;
      Glyph& g = ln.Glyphs.emplace_back(src);
      if (src.Cluster < 0) {
        g.Cluster = ln.End;
      } else {
        auto next = std::upper_bound(s.starts.begin(), s.starts.end(), src.Cluster);
        g.Runes = std::max((next == s.starts.end() ? run.end : *next) - src.Cluster, 1);
        if (const Span* obj = objectAt(pspans, src.Cluster)) {
          g.Object = true;
          g.ID = 0;
          g.Advance = obj->ObjectWidth;
          ln.Ascent = std::max(ln.Ascent, obj->ObjectHeight);
        }
        g.Cluster = o + src.Cluster;
      }
      g.Size = size;
      ln.Width += g.Advance;
      min_x = std::min(min_x, g.X);
    }
  }
  if (ln.Glyphs.empty()) min_x = 0;
  ln.Width = std::max(ln.Width, 0.0f);
  ln.Height = std::max(m.LineHeight, ln.Ascent + ln.Descent);
  ln.Y = y;
  ln.Baseline = ln.Y + (ln.Height - ln.Ascent - ln.Descent) * 0.5f + ln.Ascent;
  for (Glyph& g : ln.Glyphs) {
    g.X -= min_x;
    g.Y += ln.Baseline;
  }
  y += ln.Height;
  return ln;
}

shapedLine builder::ellipsize(std::span<const char32_t> content, std::span<const Span> pspans, int f, bool rtl) {
  engine& eng = s.engine();
  if (p.Ellipsis.empty()) {
    s.mark.assign(1, U'\u2026');
  } else {
    decodeRunes(p.Ellipsis, s.mark);
  }
  const int n = static_cast<int>(content.size());
  const int m_runes = n - f;
  const auto tail = content.subspan(static_cast<size_t>(f));
  clipSpans(pspans, f, m_runes, s.tailSpans);

  int cut = m_runes;
  if (!(p.Width <= 0)) {  // a width that is not a number fits nothing
    markKey key{style, p.Ellipsis, rtl};
    float mark_width;
    if (auto it = s.marks.find(key); it != s.marks.end()) {
      mark_width = it->second;
    } else {
      mark_width = 0;
      for (const shapedLine& sl : eng.shape(s.mark, style, {}, 0, rtl, false)) {
        float w = 0;
        for (const shapedRun& run : sl.runs) {
          for (const Glyph& g : run.glyphs) w += g.Advance;
        }
        mark_width = std::max(mark_width, std::max(w, 0.0f));
      }
      if (s.marks.size() >= kMarkEntries) s.marks.clear();
      s.marks.emplace(std::move(key), mark_width);
    }
    s.advances.assign(static_cast<size_t>(m_runes), 0);
    for (const shapedLine& sl : eng.shape(tail, style, s.tailSpans, 0, rtl, false)) {
      for (const shapedRun& run : sl.runs) {
        for (const Glyph& g : run.glyphs) {
          if (g.Cluster >= 0 && g.Cluster < m_runes) s.advances[static_cast<size_t>(g.Cluster)] += g.Advance;
        }
      }
    }
    s.graphemes.Reset(tail);
    int i = 0;
    float w = 0;
    while (i < m_runes) {
      const int j = s.graphemes.NextGrapheme(i);
      for (int k = i; k < j; k++) w += s.advances[static_cast<size_t>(k)];
      if (!(mark_width + w <= p.Width)) break;
      i = j;
    }
    cut = i;
  }
  while (cut > 0 && isSpace(tail[static_cast<size_t>(cut - 1)])) cut--;

  s.ellipsized.assign(tail.begin(), tail.begin() + cut);
  s.ellipsized.insert(s.ellipsized.end(), s.mark.begin(), s.mark.end());
  // The tail's spans cut at the cut; the mark takes the style of the text
  // before it when a span reaches the cut.
  s.markSpans.clear();
  int64_t a = 0;
  for (const Span& sp : s.tailSpans) {
    const int64_t from = a;
    a = std::max(a, sp.End);
    if (sp.End <= 0) continue;
    if (from >= cut) break;
    s.markSpans.push_back(sp);
    s.markSpans.back().End = std::min<int64_t>(sp.End, cut);
  }
  if (!s.markSpans.empty() && s.markSpans.back().End == cut) {
    s.markSpans.back().End += static_cast<int64_t>(s.mark.size());
  }
  const auto shaped = eng.shape(s.ellipsized, style, s.markSpans, 0, rtl, false);

  size_t glyphs = 0, runs = 0;
  for (const shapedLine& sl : shaped) {
    runs += sl.runs.size();
    for (const shapedRun& run : sl.runs) glyphs += run.glyphs.size();
  }
  s.ellipsisGlyphs.clear();
  s.ellipsisGlyphs.reserve(glyphs);
  s.ellipsisRuns.clear();
  s.ellipsisRuns.reserve(runs);
  for (const shapedLine& sl : shaped) {
    for (const shapedRun& run : sl.runs) {
      const size_t g0 = s.ellipsisGlyphs.size();
      for (const Glyph& g : run.glyphs) {
        Glyph& c = s.ellipsisGlyphs.emplace_back(g);
        c.Cluster = g.Cluster < cut ? g.Cluster + f : -1;
      }
      s.ellipsisRuns.push_back({run.font, std::min(run.start, cut) + f, std::min(run.end, cut) + f,
                                std::span<const Glyph>(s.ellipsisGlyphs).subspan(g0, run.glyphs.size())});
    }
  }
  return {f, f + cut, s.ellipsisRuns};
}

// How far before the first difference text can still change a line: the
// longest look-ahead of line breaking and the context of common shaping.
constexpr int kReach = 4;

// Takes over the lines of `before` that the new text cannot change and
// returns where laying out goes on: the first rune of the paragraph to lay
// out, and the rune its shaping starts at (-1 for the paragraph's start).
// Whole paragraphs ahead of the difference are kept; inside the paragraph
// that holds it, the lines before the one ahead of the difference's line,
// when the text is one direction throughout and a letter starts the first
// line shaped again (so that no neighbouring text decides its script).
std::pair<int, int> builder::keep(const Layout& before, Layout* owned) {
  if (before.generation_ != s.gen.load(std::memory_order_relaxed) || before.Truncated || before.Lines.empty()) {
    return {0, -1};
  }
  const Params& q = before.Params;
  if (p.Width <= 0 || p.NoWrap || p.MaxLines > 0 || p.NoBreakWords || !p.Spans.empty() || !q.Spans.empty() ||
      !(q.Style == p.Style) || q.Width != p.Width || q.MaxLines != p.MaxLines || q.Ellipsis != p.Ellipsis ||
      q.NoWrap != p.NoWrap || q.Align != p.Align || q.RTL != p.RTL || q.KeepSpaces != p.KeepSpaces ||
      q.NoBreakWords != p.NoBreakWords) {
    return {0, -1};
  }
  const std::vector<char32_t>& a = before.Runes;
  const std::vector<char32_t>& b = l.Runes;
  const size_t shared = sharedPrefix<char32_t>(a, b);
  const int safe = std::max(static_cast<int>(shared) - kReach, 0);
  // The paragraph holding the first rune that may change starts a line of
  // before: the last line at or before `safe` that starts the text or
  // follows a line feed (the runes there are shared). It ends at the next
  // line feed from `safe` on.
  const auto& lines = before.Lines;
  size_t at = static_cast<size_t>(
      std::upper_bound(lines.begin(), lines.end(), safe, [](int v, const Line& ln) { return v < ln.Start; }) -
      lines.begin());
  while (at > 0 && lines[at - 1].Start > 0 && b[static_cast<size_t>(lines[at - 1].Start) - 1] != U'\n') at--;
  if (at == 0) return {0, -1};
  const int ps = lines[at - 1].Start;
  const int pe = static_cast<int>(std::find(b.begin() + safe, b.end(), U'\n') - b.begin());
  // before's lines of earlier paragraphs, and of this one up to the line
  // holding `safe`.
  size_t first = 0;  // this paragraph's first line
  while (first < lines.size() && lines[first].Start < ps) first++;
  size_t k = first;
  while (k + 1 < lines.size() && lines[k + 1].Start <= safe) k++;
  if (first >= lines.size() || lines[first].Start != ps) return {0, -1};

  size_t r = first;
  const auto para = std::span<const char32_t>(b).subspan(static_cast<size_t>(ps), static_cast<size_t>(pe - ps));
  // What before knew plain, of the text both share, is not checked again.
  const int had = std::min(before.plainLTR_, static_cast<int>(shared));
  const int known = std::clamp(had, ps, pe);
  if (k >= first + 2 &&
      plainLTR(std::span<const char32_t>(b).subspan(static_cast<size_t>(known), static_cast<size_t>(pe - known))) &&
      !isRTL(para, p.RTL)) {
    if (ps == 0 || had >= ps) l.plainLTR_ = pe;
    // The line ahead of the difference's line is shaped again; the search
    // goes back from there for a line a letter starts.
    for (r = k - 1; r > first; r--) {
      const uint32_t props = unicode::Props(b[static_cast<size_t>(lines[r].Start)]);
      if ((props & unicode::kLetter) && !(props & unicode::kMark)) break;
    }
  }
  if (r == 0) return {0, -1};
  y = lines[r].Y;
  const auto end = static_cast<std::ptrdiff_t>(r);
  if (owned) {
    l.Lines.assign(std::make_move_iterator(owned->Lines.begin()), std::make_move_iterator(owned->Lines.begin() + end));
  } else {
    l.Lines.assign(lines.begin(), lines.begin() + end);
  }
  return {ps, r > first ? lines[r].Start : -1};
}

}  // namespace

bool plainLTR(std::span<const char32_t> runes) {
  for (char32_t r : runes) {
    // Below Hebrew, from Devanagari to the direction marks, and from them to
    // the Hebrew presentation forms (CJK, Hangul and symbols among them)
    // there is no right-to-left letter: a long paragraph of such text asks
    // the table nothing.
    if (r < 0x0590 || (r >= 0x0900 && r < 0x200E) || (r > 0x2069 && r < 0xFB1D)) continue;
    if ((r >= 0x200E && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) return false;
    if (unicode::Script(unicode::Props(r)) == unicode::scriptRTL) return false;
  }
  return true;
}

bool isRTL(std::span<const char32_t> runes, bool rtl) {
  for (char32_t r : runes) {
    const uint32_t props = unicode::Props(r);
    if (unicode::Script(props) == unicode::scriptRTL) return true;
    if (props & unicode::kLetter) return false;
  }
  return rtl;
}

const Span* objectAt(std::span<const Span> spans, int i) {
  auto it = std::upper_bound(spans.begin(), spans.end(), int64_t{i},
                             [](int64_t v, const Span& sp) { return v < sp.End; });
  return it != spans.end() && it->ObjectWidth > 0 ? &*it : nullptr;
}

namespace {

bool sameGlyphs(const Line& a, const Line& b) {
  if (a.Glyphs.size() != b.Glyphs.size()) return false;
  for (size_t i = 0; i < a.Glyphs.size(); i++) {
    const Glyph& g = a.Glyphs[i];
    const Glyph& h = b.Glyphs[i];
    if (g.Font != h.Font || g.ID != h.ID || g.Size != h.Size || g.X != h.X || g.Y != h.Y || g.Advance != h.Advance ||
        g.Cluster != h.Cluster || g.Runes != h.Runes || g.RTL != h.RTL || g.Object != h.Object) {
      return false;
    }
  }
  return true;
}

bool sameLine(const Line& a, const Line& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height && a.Baseline == b.Baseline &&
         a.Ascent == b.Ascent && a.Descent == b.Descent && a.Start == b.Start && a.End == b.End && a.RTL == b.RTL &&
         sameGlyphs(a, b);
}

}  // namespace

std::unique_ptr<cachedLayout> systemState::layout(const Params& p, const Layout* before, Layout* owned) {
  made++;
  engine().resetScratch();
  const FontRef base_font = font(p.Style);
  auto c = std::make_unique<cachedLayout>();
  auto l = std::make_shared<Layout>();
  l->Params = p;
  l->generation_ = gen.load(std::memory_order_relaxed);
  if (before) {
    decodeRunesAfter(p.Text, before->Params.Text, before->Runes, l->Runes);
  } else {
    decodeRunes(p.Text, l->Runes);
  }
  const std::vector<Span> spans = DecodeSpans(p.Spans);
  l->Lines.reserve(before ? before->Lines.size() + 1 : 1);

  Style style = p.Style;
  if (style.Lang.empty()) style.Lang = lang;
  builder b{*this, p, style, *l, metricsOf(base_font.get(), p.Style)};

  const int n = static_cast<int>(l->Runes.size());
  auto [start, from] = before ? b.keep(*before, owned) : std::pair<int, int>{0, -1};
  // The kept lines carry their alignment already.
  const size_t kept = l->Lines.size();
  const bool resumed = from >= 0;
  while (start <= n) {
    // No line feed lies between a paragraph's start and where shaping resumes.
    const auto at = l->Runes.begin() + std::max(start, from);
    const int end = static_cast<int>(std::find(at, l->Runes.end(), U'\n') - l->Runes.begin());
    const int allowed = p.MaxLines > 0 ? p.MaxLines - static_cast<int>(l->Lines.size()) : 0;
    if (b.paragraph(spans, start, end, allowed, end < n, from)) {
      l->Truncated = true;
      break;
    }
    start = end + 1;
    from = -1;
  }
  if (l->Lines.capacity() > l->Lines.size()) l->Lines.shrink_to_fit();

  for (const Line& ln : l->Lines) l->Width = std::max(l->Width, ln.Width);
  l->Height = b.y;

  const float box = p.Width > 0 ? p.Width : l->Width;
  for (size_t i = kept; i < l->Lines.size(); i++) {
    Line& ln = l->Lines[i];
    Align a = p.Align;
    if (ln.RTL && (a == AlignStart || a == AlignEnd)) a = a == AlignStart ? AlignEnd : AlignStart;
    float dx = 0;
    if (a == AlignCenter) dx = (box - ln.Width) * 0.5f;
    else if (a == AlignEnd || a == AlignRight) dx = box - ln.Width;
    if (dx != 0) {
      ln.X += dx;
      for (Glyph& g : ln.Glyphs) g.X += dx;
    }
  }
  // The first line shaped again lies wholly ahead of the difference: shaped
  // as part of the whole paragraph it is the line before had. Should the
  // text around where shaping started have mattered after all, it is not,
  // and the whole text is laid out afresh.
  if (resumed && (l->Lines.size() <= kept || !sameLine(l->Lines[kept], before->Lines[kept]))) {
    return layout(p);
  }
  linesKept += kept;
  c->layout = std::move(l);
  return c;
}

}  // namespace velk::text
