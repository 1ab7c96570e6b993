/*
 * Pieces shared by the text engines. shapeScratch collects glyphs, runs and lines while shaping
 * and then hands them out as spans. Callers fill glyphs through glyphRoom, close each run with
 * addRun after its glyphs and each line with addLine after its runs, then call result. stubEngine
 * lays every rune out at half the font size in one run and one line. The free functions parse
 * family names and feature strings and convert runes to UTF-16 with a rune index per unit.
 */
#include "velk/internal/text/engine.h"

#include <cmath>
#include <numbers>

#include "base/strings.h"

namespace velk::text {

// The slope used for synthetic italics, the tangent of 14 degrees.
const float syntheticItalicShear = static_cast<float>(std::tan(14 * std::numbers::pi / 180));

// Returns an index rather than a pointer because the resize may move the buffer.
size_t shapeScratch::glyphRoom(size_t n) {
  const size_t first = glyphs.size();
  glyphs.resize(first + n);
  return first;
}

void shapeScratch::addRun(FontRef font, int start, int end) {
  // The run covers the glyphs added since the previous run closed, so its glyphs must be written
  // first.
  run_ranges_.emplace_back(run_glyphs_, glyphs.size());
  runs.push_back({std::move(font), start, end, {}});
  run_glyphs_ = glyphs.size();
}

void shapeScratch::addLine(int start, int end) {
  line_ranges_.emplace_back(line_runs_, runs.size());
  lines.push_back({start, end, {}});
  line_runs_ = runs.size();
}

std::span<const shapedLine> shapeScratch::result() {
  // The buffers may have moved while they grew: every span is set anew.
  for (size_t i = 0; i < runs.size(); i++) {
    auto [a, b] = run_ranges_[i];
    runs[i].glyphs = std::span<const Glyph>(glyphs).subspan(a, b - a);
  }
  for (size_t i = 0; i < lines.size(); i++) {
    auto [a, b] = line_ranges_[i];
    lines[i].runs = std::span<const shapedRun>(runs).subspan(a, b - a);
  }
  // Only the lines added since the previous call are returned. The spans stay valid until the
  // buffers next grow or are reset.
  auto out = std::span<const shapedLine>(lines).subspan(first_line_);
  first_line_ = lines.size();
  return out;
}

void shapeScratch::resetScratch() {
  // Past 4096 glyphs of capacity, every buffer is released; otherwise capacity is kept for reuse.
  if (glyphs.capacity() > 4096) {
    std::vector<Glyph>().swap(glyphs);
    std::vector<shapedRun>().swap(runs);
    std::vector<shapedLine>().swap(lines);
    std::vector<std::pair<size_t, size_t>>().swap(run_ranges_);
    std::vector<std::pair<size_t, size_t>>().swap(line_ranges_);
  } else {
    glyphs.clear();
    runs.clear();
    lines.clear();
    run_ranges_.clear();
    line_ranges_.clear();
  }
  run_glyphs_ = line_runs_ = first_line_ = 0;
}

float stubEngine::baseline(float y) { return std::round(y); }

// Fonts are cached per size, with a non-positive size meaning 14. Ascent and descent are fixed
// fractions of the size.
FontRef stubEngine::font(const Style& style) {
  const float size = style.Size > 0 ? style.Size : 14;
  FontRef& f = fonts_[size];
  if (!f) {
    auto font = std::make_shared<Font>();
    font->Size = size;
    font->Ascent = 0.8f * size;
    font->Descent = 0.2f * size;
    f = std::move(font);
  }
  return f;
}

base::Error stubEngine::registerFont(std::span<const uint8_t>, const std::string&) {
  return base::Error::New("velk: this system has no text engine to add fonts to");
}

// Spans, width and the last flag are ignored. Glyph i sits at i × size / 2 with its cluster equal
// to i, and rtl only marks the glyphs without reordering them.
std::span<const shapedLine> stubEngine::shape(std::span<const char32_t> runes, const Style& base,
                                              std::span<const Span>, float, bool rtl, bool) {
  const FontRef f = font(base);
  const float size = f->Size;
  const size_t first = scratch_.glyphRoom(runes.size());
  for (size_t i = 0; i < runes.size(); i++) {
    Glyph& g = scratch_.glyphs[first + i];
    g.Font = f;
    g.X = size * static_cast<float>(i) * 0.5f;
    g.Advance = 0.5f * size;
    g.Cluster = static_cast<int>(i);
    g.RTL = rtl;
  }
  const int n = static_cast<int>(runes.size());
  scratch_.addRun(f, 0, n);
  scratch_.addLine(0, n);
  return scratch_.result();
}

// Matching ignores case. An empty name means system-ui, and any name not listed gives an empty
// view.
std::string_view generic(std::string_view family) {
  const std::string name = base::ToLower(family);
  if (name.empty() || name == "system-ui" || name == "-apple-system" || name == "ui-sans-serif" ||
      name == "blinkmacsystemfont") {
    return "system-ui";
  }
  if (name == "serif" || name == "ui-serif") return "serif";
  if (name == "sans-serif") return "sans-serif";
  if (name == "monospace" || name == "ui-monospace") return "monospace";
  return {};
}

// Parses a comma list of "tag" or "tag=value" entries with a default value of 1, so "liga=0, kern"
// gives liga 0 and kern 1. Entries with an empty or non-decimal value, a value above UINT32_MAX,
// or a tag that is not four printable ASCII characters are dropped.
std::vector<feature> features(std::string_view s) {
  std::vector<feature> out;
  if (s.empty()) return out;
  for (std::string_view item : base::Split(s, ",")) {
    item = base::TrimSpace(item);
    std::string_view tag = item;
    uint32_t value = 1;
    if (const size_t eq = item.find('='); eq != std::string_view::npos) {
      tag = base::TrimSpace(item.substr(0, eq));
      const std::string_view digits = base::TrimSpace(item.substr(eq + 1));
      if (digits.empty()) continue;
      uint64_t v = 0;
      bool ok = true;
      for (char c : digits) {
        // The check runs after each digit, so v never exceeds ten times UINT32_MAX and cannot
        // wrap.
        if (c < '0' || c > '9' || (v = v * 10 + static_cast<uint64_t>(c - '0')) > UINT32_MAX) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      value = static_cast<uint32_t>(v);
    }
    if (tag.size() != 4) continue;
    feature f;
    bool printable = true;
    for (size_t i = 0; i < 4; i++) {
      const auto c = static_cast<unsigned char>(tag[i]);
      printable = printable && c >= 0x20 && c <= 0x7E;
      f.tag[i] = tag[i];
    }
    if (!printable) continue;
    f.value = value;
    out.push_back(f);
  }
  return out;
}

std::vector<std::string> familyList(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (std::string_view item : base::Split(s, ",")) {
    item = base::TrimSpace(item);
    while (!item.empty() && (item.front() == '"' || item.front() == '\'')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == '"' || item.back() == '\'')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

// index gets one entry per UTF-16 unit, holding that unit's rune position, plus a final entry
// equal to runes.size().
void appendUTF16(std::u16string& units, std::vector<int>& index, std::span<const char32_t> runes) {
  for (size_t i = 0; i < runes.size(); i++) {
    const char32_t r = runes[i];
    const int at = static_cast<int>(i);
    if (r >= 0x10000 && r <= 0x10FFFF) {
      // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00. Both
      // halves map back to the same rune.
      units.push_back(static_cast<char16_t>(0xD800 + (r - 0x10000) / 1024));
      units.push_back(static_cast<char16_t>(0xDC00 + (r - 0x10000) % 1024));
      index.push_back(at);
      index.push_back(at);
    } else {
      // Lone surrogates and values above U+10FFFF become U+FFFD.
      units.push_back(r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF) ? char16_t{0xFFFD} : static_cast<char16_t>(r));
      index.push_back(at);
    }
  }
  index.push_back(static_cast<int>(runes.size()));
}

}  // namespace velk::text
