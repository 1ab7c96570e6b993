// The Core Text engine's shaping: attributed paragraphs, inline objects as
// run delegates, line fitting and the conversion of native lines.
#include <cmath>

#include "velk/internal/text/coretext_engine.h"

namespace velk::text {

namespace {

// Run delegate callbacks. ref points at one triple of ascent, descent and width in ctDelegates'
// array, so dealloc has nothing to free; the triple lives until the next reset.
void delegateDealloc(void*) {}
double delegateAscent(void* ref) { return (*static_cast<const std::array<double, 3>*>(ref))[0]; }
double delegateDescent(void* ref) { return (*static_cast<const std::array<double, 3>*>(ref))[1]; }
double delegateWidth(void* ref) { return (*static_cast<const std::array<double, 3>*>(ref))[2]; }

// Returns true only when some feature is kern with value 0; a bare "kern" or any other tag leaves
// kerning on.
bool noKerning(std::string_view fs) {
  for (auto& f : features(fs))
    if (std::string_view(f.tag, 4) == "kern" && f.value == 0) return true;
  return false;
}

}  // namespace

ctDelegates::ctDelegates(const ctBinding& b) : b_(b) {
  callbacks_ = {1, &delegateDealloc, &delegateAscent, &delegateDescent, &delegateWidth};
}

void ctDelegates::reset(size_t n) {
  // A fresh array of n zeroed triples replaces the old one, so delegates made before this call
  // must no longer be in use.
  metrics_ = std::make_unique<std::array<double, 3>[]>(n);
  n_ = n;
}

// Makes the delegate for object i. It returns nullptr when the binding lacks run delegates or i is
// past the count reset gave. The object stands on the baseline with ascent height, descent 0 and
// advance width, and the caller owns the result.
cfRef ctDelegates::delegate(size_t i, float width, float height) {
  if (b_.CTRunDelegateCreate == nullptr || b_.kCTRunDelegateAttributeName == nullptr || i >= n_) return nullptr;
  metrics_[i] = {static_cast<double>(height), 0.0, static_cast<double>(width)};
  return b_.CTRunDelegateCreate(&callbacks_, &metrics_[i]);
}

cfRef coreText::number(double v) { return b_.CFNumberCreate(nullptr, kNumberFloat64, &v); }

// Chooses subpixel positions for the font's pixel size: ceil(100 / (3p)), clamped to 1..5. 12 px
// gives ceil(2.78) = 3, 24 px gives 2, and a size of zero or less gives 1. The 1e-9 keeps an exact
// integer quotient from rounding up, and the flag is always false here.
std::pair<int, bool> coreText::positions(const Font& font, float scale, bool) {
  auto p = static_cast<double>(font.Size * scale);
  if (!(p > 0)) return {1, false};
  double n = std::ceil(100 / (3 * p) - 1e-9);
  return {static_cast<int>(std::clamp(n, 1.0, 5.0)), false};
}

// Rounds up unless within 0.001 above a whole pixel: 10.0005 gives 10 and 10.2 gives 11.
float coreText::baseline(float y) { return static_cast<float>(std::ceil(static_cast<double>(y) - 0.001)); }

// Lays out runes into scratch_, one line when width is 0 or less, and returns its lines. index_
// maps each UTF-16 unit to its rune. One attributed string carries the base style and spans, a
// typesetter cuts the lines, and line() converts each one.
std::span<const shapedLine> coreText::shape(std::span<const char32_t> runes, const Style& base,
                                            std::span<const Span> spans, float width, bool rtl,
                                            bool no_break_words) {
  scratch_.result();  // closes whatever an earlier call left open
  cfRef font = ctFont(base);
  if (font == nullptr || runes.empty()) return {};

  u16_.clear();
  index_.clear();
  appendUTF16(u16_, index_, runes);
  auto n = static_cast<cfIndex>(u16_.size());
  // Every native object made here goes into owned, and releaser frees it on any return; null
  // entries are skipped.
  std::vector<cfRef> owned;  // released on return
  struct releaser {
    const ctBinding& b;
    std::vector<cfRef>& v;
    ~releaser() {
      for (cfRef p : v)
        if (p != nullptr) b.CFRelease(p);
    }
  } release{b_, owned};

  cfRef str = b_.CFStringCreateWithCharacters(nullptr, u16_.data(), n);
  owned.push_back(str);

  keys_.clear();
  values_.clear();
  keys_.push_back(b_.kCTFontAttributeName);
  values_.push_back(font);
  keys_.push_back(b_.kCTParagraphStyleAttributeName);
  values_.push_back(styles_[rtl ? 1 : 0]);
  if (b_.kCTLanguageAttributeName != nullptr && !base.Lang.empty()) {
    cfRef lang = cfString(b_, base.Lang);
    owned.push_back(lang);
    keys_.push_back(b_.kCTLanguageAttributeName);
    values_.push_back(lang);
  }
  // fresh marks attributes holding numbers made in this call; such a dictionary is built and
  // released per call. Other dictionaries are cached in attrs_, which owns them, keyed by font,
  // direction and language.
  bool fresh = false;
  if (base.LetterSpacing != 0 && b_.kCTTrackingAttributeName != nullptr) {
    cfRef num = number(static_cast<double>(base.LetterSpacing));
    owned.push_back(num);
    keys_.push_back(b_.kCTTrackingAttributeName);
    values_.push_back(num);
    fresh = true;
  }
  if (b_.kCTKernAttributeName != nullptr && noKerning(base.Features)) {
    cfRef num = number(0);
    owned.push_back(num);
    keys_.push_back(b_.kCTKernAttributeName);
    values_.push_back(num);
    fresh = true;
  }
  auto makeDict = [&] {
    return b_.CFDictionaryCreate(nullptr, keys_.data(), values_.data(), static_cast<cfIndex>(keys_.size()),
                                 b_.kCFTypeDictionaryKeyCallBacks, b_.kCFTypeDictionaryValueCallBacks);
  };
  cfRef attrs = nullptr;
  if (fresh) {
    attrs = makeDict();
    owned.push_back(attrs);
  } else {
    ctAttrsKey k{font, rtl, b_.kCTLanguageAttributeName != nullptr ? base.Lang : std::string()};
    auto it = attrs_.find(k);
    if (it == attrs_.end()) it = attrs_.emplace(std::move(k), makeDict()).first;
    attrs = it->second;
  }

  cfRef attributed = b_.CFAttributedStringCreate(nullptr, str, attrs);
  owned.push_back(attributed);
  if (!spans.empty()) {
    // styleSpans returns a mutable copy, and both it and the plain string are released at the end.
    attributed = styleSpans(attributed, base, spans, runes);
    owned.push_back(attributed);
  }
  cfRef ts = b_.CTTypesetterCreateWithAttributedString(attributed);
  if (ts == nullptr) return {};
  owned.push_back(ts);

  // breaks_ holds, per rune, whether a line may start there; it is used only when wrapping is
  // asked for.
  bool breaks = no_break_words && width > 0;
  if (breaks) lineBreaks(seg_, breaks_, runes);

  for (cfIndex p = 0; p < n;) {
    cfIndex count = n - p;
    if (width > 0) {
      count = b_.CTTypesetterSuggestLineBreak(ts, p, static_cast<double>(width));
      // Zero or negative suggestions become one unit, so every pass of the loop advances.
      if (count <= 0) count = 1;
      if (breaks) {
        // The typesetter's end only moves later, past the second half of a surrogate pair and past
        // runes where no line may start, up to the text's end. For "abcd ef", a suggestion of 2
        // moves to 5, after the space.
        cfIndex e = std::min(p + count, n);
        while (e < n) {
          auto ue = static_cast<size_t>(e);
          if (index_[ue] == index_[ue - 1]) {
            e++;  // inside a surrogate pair
          } else if (breaks_[static_cast<size_t>(index_[ue])]) {
            break;
          } else {
            e++;
          }
        }
        count = e - p;
      }
    }
    count = std::min(count, n - p);
    cfRef ln = b_.CTTypesetterCreateLine(ts, cfRange{p, count});
    // A failed line stops layout; lines made so far are kept.
    if (ln == nullptr) break;
    line(ln, static_cast<size_t>(n), base.Italic);
    b_.CFRelease(ln);
    p += count;
  }
  return scratch_.result();
}

cfRef coreText::styleSpans(cfRef attributed, const Style& base, std::span<const Span> spans,
                           std::span<const char32_t> runes) {
  cfRef m = b_.CFAttributedStringCreateMutableCopy(nullptr, 0, attributed);
  auto count = static_cast<int64_t>(runes.size());
  at_.assign(runes.size() + 1, 0);
  // at_ is a prefix sum of UTF-16 lengths, where runes at or above U+10000 take two units; "a😀b"
  // gives 0, 1, 3, 4.
  for (size_t i = 0; i < runes.size(); i++) at_[i + 1] = at_[i] + (runes[i] >= 0x10000 ? 2 : 1);

  int64_t objects = 0, prev = 0;
  for (auto& sp : spans) {
    int64_t e = std::min(sp.End, count);
    // Spans are consecutive, each starting at the previous End. Object runes are counted, clipped
    // to the text, so the delegate array is sized before any delegate is made.
    if (sp.ObjectWidth > 0) objects += std::max<int64_t>(0, e - prev);
    prev = sp.End;
  }
  delegates_.reset(static_cast<size_t>(objects));

  auto range = [&](int64_t s, int64_t e) {
    int a = at_[static_cast<size_t>(s)], z = at_[static_cast<size_t>(e)];
    return cfRange{a, z - a};
  };
  int64_t s = 0;
  size_t k = 0;
  for (auto& sp : spans) {
    // Ends past the text are clipped and ends before the start are raised to it, so such spans are
    // empty and skipped while s still moves on.
    int64_t e = std::max(std::min(sp.End, count), s);
    cfRange r = range(s, e);
    if (r.length == 0) {
      s = e;
      continue;
    }
    if (sp.ObjectWidth > 0) {
      for (int64_t i = s; i < e; i++) {
        // Each object rune gets its own delegate over a one-rune range. The attributed string
        // retains it, so the local reference is released.
        cfRef d = delegates_.delegate(k++, sp.ObjectWidth, sp.ObjectHeight);
        if (d != nullptr) {
          b_.CFAttributedStringSetAttribute(m, range(i, i + 1), b_.kCTRunDelegateAttributeName, d);
          b_.CFRelease(d);
        }
      }
    }
    Style merged = sp.style(base);
    if (cfRef f = ctFont(merged)) b_.CFAttributedStringSetAttribute(m, r, b_.kCTFontAttributeName, f);
    // italic_ is both key and value. It is a marker that line() reads to ask for a synthetic slant
    // when the span is italic and the base is not.
    if (merged.Italic && !base.Italic) b_.CFAttributedStringSetAttribute(m, r, italic_, italic_);
    if (merged.LetterSpacing != base.LetterSpacing && b_.kCTTrackingAttributeName != nullptr) {
      cfRef num = number(static_cast<double>(merged.LetterSpacing));
      b_.CFAttributedStringSetAttribute(m, r, b_.kCTTrackingAttributeName, num);
      b_.CFRelease(num);
    }
    if (b_.kCTKernAttributeName != nullptr && noKerning(sp.Features)) {
      cfRef num = number(0);
      b_.CFAttributedStringSetAttribute(m, r, b_.kCTKernAttributeName, num);
      b_.CFRelease(num);
    }
    if (merged.Lang != base.Lang && !merged.Lang.empty() && b_.kCTLanguageAttributeName != nullptr) {
      cfRef lang = cfString(b_, merged.Lang);
      b_.CFAttributedStringSetAttribute(m, r, b_.kCTLanguageAttributeName, lang);
      b_.CFRelease(lang);
    }
    s = e;
  }
  return m;
}

// Maps a run's native font to a FontRef. A slanted copy is made once per upright font and cached
// in oblique_; when syntheticItalic gives none, the upright font itself is cached and returned.
FontRef coreText::runFont(cfRef native, bool synthetic) {
  FontRef f = fontOf(native);
  if (!synthetic) return f;
  if (auto it = oblique_.find(f.get()); it != oblique_.end()) return it->second;
  FontRef out = f;
  if (cfRef copy = syntheticItalic(native)) {
    out = fontOf(copy);
    b_.CFRelease(copy);
  }
  oblique_.emplace(f.get(), out);
  return out;
}

// Appends one native line to scratch_. Each run's glyphs are copied with ids, y-down positions,
// advances, rune clusters and direction, and then the line's rune range is recorded. rune maps a
// UTF-16 offset, clamped to 0..n, to its rune index.
void coreText::line(cfRef ln, size_t n, bool italic) {
  auto rune = [&](cfIndex u) {
    auto c = static_cast<size_t>(std::clamp<cfIndex>(u, 0, static_cast<cfIndex>(n)));
    return index_[c];
  };
  cfRange lr = b_.CTLineGetStringRange(ln);
  size_t first_glyph = scratch_.glyphs.size();
  cfRef runs = b_.CTLineGetGlyphRuns(ln);
  cfIndex nr = runs == nullptr ? 0 : b_.CFArrayGetCount(runs);
  for (cfIndex ri = 0; ri < nr; ri++) {
    cfRef run = b_.CFArrayGetValueAtIndex(runs, ri);
    cfRange rr = b_.CTRunGetStringRange(run);
    cfRef attrs = b_.CTRunGetAttributes(run);
    cfRef native = attrs == nullptr ? nullptr : b_.CFDictionaryGetValue(attrs, b_.kCTFontAttributeName);
    bool synthetic = italic || (attrs != nullptr && b_.CFDictionaryGetValue(attrs, italic_) != nullptr);
    FontRef font = native == nullptr ? nullptr : runFont(native, synthetic);
    cfIndex g = b_.CTRunGetGlyphCount(run);
    if (g > 0) {
      auto gn = static_cast<size_t>(g);
      runIDs_.resize(gn);
      runPoints_.resize(gn);
      runAdvances_.resize(gn);
      runIndices_.resize(gn);
      cfRange all{0, g};
      b_.CTRunGetGlyphs(run, all, runIDs_.data());
      b_.CTRunGetPositions(run, all, runPoints_.data());
      b_.CTRunGetAdvances(run, all, runAdvances_.data());
      b_.CTRunGetStringIndices(run, all, runIndices_.data());
      // Bit 1 of the run status is Core Text's right-to-left flag.
      bool rtl = (b_.CTRunGetStatus(run) & 1) != 0;
      size_t at = scratch_.glyphRoom(gn);
      for (size_t i = 0; i < gn; i++) {
        Glyph& gl = scratch_.glyphs[at + i];
        gl.Font = font;
        gl.ID = runIDs_[i];
        gl.X = static_cast<float>(runPoints_[i].x);
        gl.Y = static_cast<float>(-runPoints_[i].y);
        gl.Advance = static_cast<float>(runAdvances_[i].w);
        gl.Cluster = rune(runIndices_[i]);
        gl.RTL = rtl;
      }
    }
    // A run is recorded even when it has no glyphs.
    scratch_.addRun(font, rune(rr.location), rune(rr.location + rr.length));
  }

  // Left-to-right text leaves gaps between advances and positions (tracking,
  // kerning); they belong to the glyph before.
  Glyph* prev = nullptr;
  float pen = 0;
  // pen is where the previous glyph's advance ends. A gap over 0.001 between two left-to-right
  // glyphs is added to the earlier advance; smaller gaps and overlaps are left alone. With advance
  // 7 and tracking 1.5, the first glyph's advance becomes 8.5.
  for (size_t i = first_glyph; i < scratch_.glyphs.size(); i++) {
    Glyph& gl = scratch_.glyphs[i];
    if (prev != nullptr && !prev->RTL && !gl.RTL) {
      float d = gl.X - pen;
      if (d > 0.001f) {
        prev->Advance += d;
        pen += d;
      }
    } else {
      pen = gl.X;
    }
    pen += gl.Advance;
    prev = &gl;
  }
  scratch_.addLine(rune(lr.location), rune(lr.location + lr.length));
}

}  // namespace velk::text
