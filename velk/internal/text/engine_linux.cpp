/*
 * Implements the Linux text engine on FreeType, fontconfig, HarfBuzz and ICU. Styles resolve to
 * primary faces through fontconfig or registered font data, with per-rune fallback faces. shape
 * splits text into items of one style, font, bidi level and script, shapes each item whole, and
 * breaks lines on summed advances. It then cuts the items into per-line pieces, reshapes unsafe
 * cuts and writes the pieces in visual order into the shared scratch. Faces, fonts, fallbacks and
 * ink-band extents are cached in the engine and dropped by forgetFonts, while each Font keeps its
 * native chain alive.
 */
#include "velk/internal/text/engine_linux.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <limits>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/strings.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/decoration_metrics.h"

namespace velk::text {

// ---------------------------------------------------------------------------
// Pure rules shared with the tests.

glyphBox boxOf(double x, double y, double w, double h, double ox, int margin) noexcept {
  // Shifts the ink rectangle (y up, relative to the pen) by the pen offset, rounds it outward to
  // whole pixels, flips it to y down and adds the margin on every side. Example: x 0.3, y −2.2, w
  // 4.9, h 9.3, ox 0.5 and margin 1 give xl 0, xr 6, yt −8 and yb 3. The box is then left −1, top
  // −9, w 8, h 13, base 4.
  const double xl = std::floor(x + ox), xr = std::ceil(x + w + ox);
  const double yt = std::floor(-(y + h)), yb = std::ceil(-y);
  glyphBox b;
  b.left = static_cast<int>(xl) - margin;
  b.top = static_cast<int>(yt) - margin;
  b.w = static_cast<int>(xr - xl) + 2 * margin;
  b.h = static_cast<int>(yb - yt) + 2 * margin;
  // The baseline's height above the box's bottom edge; glyph moves the outline up by it so the
  // box's bottom-left corner lands on the raster origin.
  b.base = static_cast<int>(yb) + margin;
  return b;
}

double weightTrait(int weight) noexcept {
  // Maps a CSS weight onto a trait scale by linear interpolation between the nine entries, which
  // stand for 100, 200, …, 900. Registered faces and asked styles are compared on this scale.
  static constexpr double table[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
  const double w = std::clamp(weight, 100, 900);
  const double t = (w - 100) / 100;
  // The index stops at 7 so weight 900 (t 8) reads table[7] + 1 × (table[8] − table[7]) = 0.62
  // without stepping past the table. Weight 450 gives t 3.5 and 0 + 0.5 × 0.23 = 0.115.
  const int i = std::min(static_cast<int>(std::floor(t)), 7);
  const auto u = static_cast<size_t>(i);
  return table[u] + (t - i) * (table[u + 1] - table[u]);
}

bool synthesizesBold(bool fc_embolden, int asked_weight, int face_weight, bool outlines) noexcept {
  // Only outline faces are thickened. Bold is synthesised when fontconfig asks for it, or when 600
  // or more is asked of a face of at most 500: asking 700 of a 400 face emboldens, asking 500 does
  // not.
  return outlines && (fc_embolden || (asked_weight >= 600 && face_weight <= 500));
}

// The thickening in the units of `size`: a 12-point font grows by 0.5, a 24-point font by 1.
float boldStrength(float size) noexcept { return size / 24; }

namespace {

// ---------------------------------------------------------------------------
// Native objects. A FreeType library outlives every face made in it; a face
// outlives every font that uses it; fonts are held by `Font` records, so a
// font that a layout keeps stays drawable after the engine forgot it.

struct ftLibrary {
  // Left null when FT_Init_FreeType fails, so the destructor releases nothing.
  FT_Library lib = nullptr;
  ~ftLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct ftFace {
  // Shared so the library is destroyed only after the last face made in it.
  std::shared_ptr<ftLibrary> lib;
  // FT_New_Memory_Face and the read-only HarfBuzz blob both read these bytes in place, so they
  // must live as long as the face.
  std::shared_ptr<const std::vector<uint8_t>> data;  // registered faces only
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;  // scaled to font units
  bool color = false;
  bool italic = false;
  bool outlines = false;  // scalable outlines, not colour: may be emboldened
  int weight = 400;       // the face's own weight (OS/2), CSS-like
  double upem = 1000;
  FT_F26Dot6 size26 = 0;  // the char size set last
  int strike = -1;        // the selected bitmap strike of a colour face
  ~ftFace() {
    if (hb) hb_font_destroy(hb);
    if (face) FT_Done_Face(face);
  }
};

// A face at a size, maybe slanted, with its OpenType features.
struct ftNative {
  // Shared with the engine's caches and with other fonts of the same face, so a Font holding this
  // native keeps its face drawable.
  std::shared_ptr<ftFace> face;
  float size = 14;
  bool slant = false;
  bool bold = false;  // emboldened: outlines thickened, advances widened
  std::vector<hb_feature_t> features;
  // The feature string as given; it is part of the font cache key, and fallback fonts made for
  // this native copy it along with the features.
  std::string feature_text;
};

// Only valid on Fonts this engine made, whose native holds an ftNative.
const ftNative& nativeOf(const Font& f) { return *static_cast<const ftNative*>(f.native.get()); }

std::shared_ptr<ftFace> openFace(const std::shared_ptr<ftLibrary>& lib, const std::string& path, int index,
                                 std::shared_ptr<const std::vector<uint8_t>> data) {
  // Opens face `index` from the registered bytes when `data` is set, otherwise from the file at
  // `path`, and builds its HarfBuzz font over the same source. Returns null when FreeType cannot
  // open it.
  auto f = std::make_shared<ftFace>();
  f->lib = lib;
  f->data = std::move(data);
  FT_Error err = 0;
  if (f->data) {
    err = FT_New_Memory_Face(lib->lib, f->data->data(), static_cast<FT_Long>(f->data->size()), index, &f->face);
  } else {
    err = FT_New_Face(lib->lib, path.c_str(), index, &f->face);
  }
  if (err != 0) return nullptr;
  hb_blob_t* blob = nullptr;
  if (f->data) {
    blob = hb_blob_create(reinterpret_cast<const char*>(f->data->data()), static_cast<unsigned>(f->data->size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  } else {
    blob = hb_blob_create_from_file(path.c_str());
  }
  // The HarfBuzz face takes its own reference to the blob and the font takes one to the face, so
  // the local references are dropped at once.
  hb_face_t* hface = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  f->hb = hb_font_create(hface);
  hb_face_destroy(hface);
  // A face reporting zero units per em is treated as 1000, so the size / upem factors used
  // everywhere stay finite.
  f->upem = f->face->units_per_EM > 0 ? f->face->units_per_EM : 1000;
  // HarfBuzz positions then come back in font units; shapeItem multiplies them by size / upem.
  hb_font_set_scale(f->hb, static_cast<int>(f->upem), static_cast<int>(f->upem));
  f->color = FT_HAS_COLOR(f->face);
  f->italic = (f->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  // Colour faces never count as outlines, so synthesizesBold never thickens them.
  f->outlines = FT_IS_SCALABLE(f->face) && !f->color;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f->face, FT_SFNT_OS2));
  // The weight comes from the OS/2 class when present, else 700 for faces flagged bold, else the
  // 400 default.
  if (os2 && os2->usWeightClass > 0) {
    f->weight = os2->usWeightClass;
  } else if ((f->face->style_flags & FT_STYLE_FLAG_BOLD) != 0) {
    f->weight = 700;
  }
  return f;
}

// Loaded fontconfig configurations, one per file, for the process's life:
// parsing a configuration scans its font folders.
FcConfig* loadConfig(const std::string& file) {
  // Configurations live as long as the process: a font preload still running
  // on its own thread at exit must not find its configuration destroyed.
  static auto& mu = *new std::mutex;
  // Keyed by the file name as given, the empty name standing for the system configuration.
  static auto& configs = *new std::map<std::string, FcConfig*>;
  std::lock_guard lock(mu);
  // A file asked for again returns the configuration already built; the mutex makes concurrent
  // callers parse it once.
  if (auto it = configs.find(file); it != configs.end()) return it->second;
  FcConfig* c = nullptr;
  if (file.empty()) {
    c = FcInitLoadConfigAndFonts();
  } else {
    // fontconfig looks for relative names in its own folder: ours are the
    // caller's.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(file, ec).string();
    c = FcConfigCreate();
    // A configuration that fails to parse or build is destroyed and not cached, so the next call
    // with that file tries again.
    if (c &&
        (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) || !FcConfigBuildFonts(c))) {
      FcConfigDestroy(c);
      c = nullptr;
    }
  }
  if (c) configs[file] = c;
  return c;
}

struct registeredFace {
  std::shared_ptr<ftFace> face;
  // A weightTrait value, not a CSS weight; primary compares it with weightTrait of the asked
  // weight.
  double weight = 0;
  bool italic = false;
  bool mono = false;
};

// The cache key of inkInBand: one glyph of one face at a size, slant and boldness, over one band
// [lo, hi] in layout units.
struct bandKey {
  const ftFace* face;
  float size;
  bool slant, bold;
  uint32_t glyph;
  float lo, hi;
  bool operator==(const bandKey&) const = default;
};
struct bandHash {
  size_t operator()(const bandKey& k) const noexcept {
    // Combines the fields in the well-known hash_combine pattern, floats by their bit patterns.
    size_t h = std::hash<const void*>{}(k.face);
    auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::bit_cast<uint32_t>(k.size));
    mix(k.slant);
    mix(k.bold);
    mix(k.glyph);
    mix(std::bit_cast<uint32_t>(k.lo));
    mix(std::bit_cast<uint32_t>(k.hi));
    return h;
  }
};

// The cache key of fontOf: two requests share one Font only when face, size, slant, boldness and
// feature text all match.
struct fontKey {
  const ftFace* face;
  float size;
  bool slant, bold;
  std::string features;
  bool operator==(const fontKey&) const = default;
};
struct fontKeyHash {
  size_t operator()(const fontKey& k) const noexcept {
    return std::hash<const void*>{}(k.face) ^ (std::hash<float>{}(k.size) * 31) ^ (k.slant ? 0x55 : 0) ^
           (k.bold ? 0xAA00 : 0) ^ (std::hash<std::string>{}(k.features) * 131);
  }
};

// One shaped glyph of an item, in font units scaled to layout units.
struct itemGlyph {
  uint32_t id = 0;
  float advance = 0, dx = 0, dy = 0;
  // A rune index into the whole text given to shape, since HarfBuzz receives the whole text as
  // context and reports clusters by position in it.
  int cluster = 0;
  // HarfBuzz's unsafe-to-break flag: a line cut at this glyph's cluster may shape differently, so
  // the piece is reshaped.
  bool unsafe = false;
};

// A maximal range of runes with one style, font, bidi level and script.
struct item {
  // Runes [start, end) of the text; items tile the text in order.
  int start = 0, end = 0;
  int style = -1;  // span index, -1 the base style
  FontRef font;
  // The ICU bidi level; odd levels are shaped right to left.
  uint8_t level = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
  bool object = false;
  size_t first = 0, count = 0;  // its glyphs in the engine's item glyph list
};

// A piece of an item on one line.
struct piece {
  // The runes of the item that fall on this line; never empty, since only items overlapping the
  // line give pieces.
  int start = 0, end = 0;
  const item* it = nullptr;
  size_t first = 0, count = 0;  // glyphs in the piece glyph list
};

class ftEngine final : public engine, public fontForgetter, public uiFamilySetter {
 public:
  // Owns one ICU bidi object and one HarfBuzz buffer, reused by every shape call. The FcConfig is
  // borrowed from loadConfig, which keeps it for the process's life.
  ftEngine(std::shared_ptr<ftLibrary> lib, FcConfig* config, bool smooth)
      : lib_(std::move(lib)), config_(config), smooth_(smooth), bidi_(ubidi_open()), buf_(hb_buffer_create()) {}
  ~ftEngine() override {
    hb_buffer_destroy(buf_);
    ubidi_close(bidi_);
  }

  std::vector<FontFamily> appFamilies() override;
  // Reads no engine state, as calls made without the lock require; the 0.001 tolerance keeps
  // values a hair above a whole pixel on that pixel.
  float baseline(float y) override { return static_cast<float>(std::ceil(static_cast<double>(y) - 0.001)); }
  std::vector<Stroke> decorate(const decoRange& r) override;
  FontRef font(const Style& style) override;
  bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) override;
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font& font, float scale, bool) override {
    // Bins are ceil(100 / (3 × pixel size)), clamped to 1..5, and never rounded to nearest. 12 px
    // gives 2.78 → 3, 24 px 1.39 → 2 and 6 px 5.56 → 5; a zero, negative or NaN size gives 1.
    const double p = static_cast<double>(font.Size * scale);
    if (!(p > 0)) return {1, false};
    const double n = std::ceil(100 / (3 * p) - 1e-9);
    return {static_cast<int>(std::clamp(n, 1.0, 5.0)), false};
  }
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override;
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override;
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }
  fontForgetter* asFontForgetter() override { return this; }
  uiFamilySetter* asUIFamilySetter() override { return this; }

  int fontCount() override { return static_cast<int>(fonts_.size()); }
  // Clears the face, font, fallback and ink-band caches. Fonts already handed out hold their
  // ftNative, face and library through shared pointers, so they stay drawable. primary_ is kept.
  void forgetFonts() override {
    fonts_.clear();
    faces_.clear();
    fallbacks_.clear();
    recent_fallbacks_ = {};
    bands_.clear();
  }
  void setUIFamily(const std::string& family) override {
    // Cached primaries of family-less styles were resolved through the old UI family, so the whole
    // primary cache is dropped.
    ui_family_ = family;
    primary_.clear();
  }

 private:
  std::shared_ptr<const ftNative> primary(const Style& style);
  std::shared_ptr<ftFace> face(const std::string& path, int index);
  std::shared_ptr<ftFace> match(const std::vector<std::string>& families, const Style& s, bool exact, const char* lang,
                                bool* embolden);
  std::shared_ptr<ftFace> fallback(char32_t r, const Style& s);
  const FontRef& fontOf(const std::shared_ptr<ftFace>& f, float size, bool slant, bool bold, const ftNative* like);
  bool covers(const ftFace& f, char32_t r) const {
    // A rune counts as covered when the face maps it to a glyph other than 0.
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(f.hb, r, &g) && g != 0;
  }
  void shapeItem(const item& it, std::span<const char32_t> runes, int start, int end, const Style& style,
                 std::vector<itemGlyph>& out);
  // Index −1 is the base style of the current shape call; other indices read styles_, filled by
  // shape.
  const Style& styleOf(int i) const { return i < 0 ? base_ : styles_[static_cast<size_t>(i)]; }
  std::pair<float, float> inkInBand(const Font& font, uint32_t id, float lo, float hi);
  bool setSize(ftFace& f, double px);

  std::shared_ptr<ftLibrary> lib_;
  FcConfig* config_;
  bool smooth_;
  std::string ui_family_;
  UBiDi* bidi_;
  hb_buffer_t* buf_;
  shapeScratch scratch_;
  segmenter seg_;

  std::unordered_map<std::string, std::shared_ptr<const ftNative>> primary_;  // at most 256
  std::unordered_map<std::string, std::shared_ptr<ftFace>> faces_;            // by file and index
  // Every Font made, by face, size, slant, boldness and features. shape keeps pointers to these
  // mapped values, which rehashing leaves in place.
  std::unordered_map<fontKey, FontRef, fontKeyHash> fonts_;
  // The face found for each rune, null when none covers it, so misses are not asked of fontconfig
  // again; cleared whole at 4096 entries.
  std::unordered_map<char32_t, std::shared_ptr<ftFace>> fallbacks_;
  // A ring of the last eight fallback faces found; recent_next_ counts insertions and picks the
  // slot to overwrite.
  std::array<std::shared_ptr<ftFace>, 8> recent_fallbacks_;
  size_t recent_next_ = 0;
  // inkInBand results, cleared whole at 4096 entries.
  std::unordered_map<bandKey, std::pair<float, float>, bandHash> bands_;
  // Registered faces, by lower-cased family name and by lower-cased registration name.
  std::map<std::string, std::vector<registeredFace>> registered_;
  // The names appFamilies reports, one per registered face: the registration name, or the face's
  // family when none was given.
  std::vector<std::string> names_;

  // Shaping scratch.
  Style base_;
  std::vector<Style> styles_;
  std::u16string u16_;
  // index_ holds the rune index of every unit of u16_, then the rune count.
  std::vector<int> index_, at_;
  // style_of_ holds each rune's span index (−1 for the base style); graphemes_ holds the grapheme
  // boundaries, closed by the text length.
  std::vector<int> style_of_, graphemes_;
  std::vector<uint8_t> levels_;
  std::vector<const FontRef*> rune_fonts_, style_fonts_;  // records in fonts_
  std::vector<std::shared_ptr<const ftNative>> style_natives_;
  std::vector<hb_script_t> scripts_;
  std::vector<item> items_;
  std::vector<itemGlyph> glyphs_, piece_glyphs_;
  // The summed advances of each cluster's glyphs, at the cluster's rune; this is what the line
  // breaker measures.
  std::vector<float> advances_;
  // Break opportunities by rune index from lineBreaks, filled only when a width is given.
  std::vector<bool> breaks_;
  std::vector<piece> pieces_;
  std::vector<UBiDiLevel> piece_levels_;
  // For each visual position, the logical index of the piece drawn there.
  std::vector<int32_t> order_;
};

// The text with every invalid byte replaced by U+FFFD.
std::string validUTF8(std::string_view s) {
  // Valid text is returned as is; otherwise the text is rebuilt rune by rune from DecodeRune's
  // results.
  if (base::ValidUTF8(s)) return std::string(s);
  std::string out;
  while (!s.empty()) {
    const base::RuneAt r = base::DecodeRune(s);
    base::AppendRune(out, r.rune);
    s.remove_prefix(r.width);
  }
  return out;
}

std::string styleKey(const Style& s) {
  // The primary cache key: family, font size, weight, italic and features, joined by U+001F.
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", s.Family, s.FontSize(), s.weight(), s.Italic ? 1 : 0, s.Features);
}

std::shared_ptr<ftFace> ftEngine::face(const std::string& path, int index) {
  // A face that fails to open leaves a null entry, which is tried again on the next request.
  const std::string key = fmt::format("{}#{}", path, index);
  auto& f = faces_[key];
  if (!f) f = openFace(lib_, path, index, nullptr);
  return f;
}

// The face fontconfig matches for families (tried in order), the style's
// weight and slant and a language; with `exact`, only a face of the first
// family. `embolden` tells whether the match asks for synthetic bold.
std::shared_ptr<ftFace> ftEngine::match(const std::vector<std::string>& families, const Style& s, bool exact,
                                        const char* lang, bool* embolden) {
  // The families are added in order, so fontconfig prefers the earlier ones.
  FcPattern* p = FcPatternCreate();
  for (const std::string& fam : families) {
    // Names from theme files may be any bytes; fontconfig takes UTF-8.
    const std::string name = validUTF8(fam);
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  }
  // The OpenType weight is converted to fontconfig's weight scale before matching.
  FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(s.weight()));
  FcPatternAddInteger(p, FC_SLANT, s.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (lang && *lang) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  // Configuration rules, then defaults, fill in the pattern before matching.
  FcConfigSubstitute(config_, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult res = FcResultNoMatch;
  // fontconfig returns its best match even when none of the families is installed; exact mode
  // checks the family below for that reason.
  FcPattern* m = FcFontMatch(config_, p, &res);
  FcPatternDestroy(p);
  if (!m) return nullptr;
  std::shared_ptr<ftFace> out;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch;
  FcPatternGetInteger(m, FC_INDEX, 0, &index);
  // With exact set, the match counts only if one of its family names equals the first asked
  // family, ignoring case.
  if (ok && exact) {
    ok = false;
    FcChar8* fam = nullptr;
    for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; i++) {
      if (base::ToLower(reinterpret_cast<const char*>(fam)) == base::ToLower(validUTF8(families.front()))) ok = true;
    }
  }
  if (ok) out = face(reinterpret_cast<const char*>(file), index);
  // embolden is false whenever no face is returned.
  FcBool emb = FcFalse;
  *embolden = out && FcPatternGetBool(m, FC_EMBOLDEN, 0, &emb) == FcResultMatch && emb;
  FcPatternDestroy(m);
  return out;
}

std::shared_ptr<const ftNative> ftEngine::primary(const Style& style) {
  // Normalises the style to the five fields that pick a face, so styles differing elsewhere share
  // one cached primary.
  Style s;
  s.Family = style.Family;
  s.Size = style.FontSize();
  s.Weight = style.weight();
  s.Italic = style.Italic;
  s.Features = style.Features;
  const std::string key = styleKey(s);
  if (auto it = primary_.find(key); it != primary_.end()) return it->second;
  // The cache is emptied whole when it reaches 256 entries, before the new entry is added.
  if (primary_.size() >= 256) primary_.clear();
  auto n = std::make_shared<ftNative>();
  n->size = s.Size;
  // A style with features reuses the featureless primary's face and boldness and adds the parsed
  // features as global HarfBuzz features. It fails only when that primary fails.
  if (!s.Features.empty()) {
    Style plain = s;
    plain.Features.clear();
    auto p = primary(plain);
    if (!p) return nullptr;
    *n = *p;
    n->feature_text = s.Features;
    for (const feature& f : features(s.Features)) {
      n->features.push_back(hb_feature_t{HB_TAG(f.tag[0], f.tag[1], f.tag[2], f.tag[3]), f.value,
                                         HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    }
    return primary_[key] = n;
  }
  // The asked weight on the trait scale, for comparing with registered faces.
  const double w = weightTrait(s.weight());
  bool embolden = false;
  // Families are tried in list order until one yields a face; an empty family stands for the UI
  // family.
  for (const std::string& name : familyList(s.Family.empty() ? ui_family_ : s.Family)) {
    const std::string_view g = generic(name);
    embolden = false;
    if (g == "serif") {
      n->face = match({"serif"}, s, false, nullptr, &embolden);
    } else if (g == "monospace") {
      n->face = match({"monospace"}, s, false, nullptr, &embolden);
    } else if (g == "sans-serif" || g == "system-ui") {
      // sans-serif and system-ui prefer the two named CJK families, then fontconfig's sans-serif,
      // matched with language zh-cn.
      n->face = match({"Noto Sans CJK SC", "WenQuanYi Micro Hei", "sans-serif"}, s, false, "zh-cn", &embolden);
    } else if (auto r = registered_.find(base::ToLower(name)); r != registered_.end()) {
      // The registered face nearest in weight, a slant mismatch costing 4.
      const registeredFace* best = nullptr;
      // Example: upright registered faces of weight 400 (trait 0) and 700 (trait 0.4), asked 600
      // upright (trait 0.3), cost 0.3 and 0.1, so the 700 face wins. Asked italic, both cost 4
      // more and the same face wins. Ties keep the earlier face.
      double best_cost = 0;
      for (const registeredFace& f : r->second) {
        const double cost = std::abs(f.weight - w) + (f.italic != s.Italic ? 4 : 0);
        if (!best || cost < best_cost) best = &f, best_cost = cost;
      }
      if (best) n->face = best->face;
    } else {
      // Any other name must be installed under that exact family; otherwise the next name in the
      // list is tried.
      n->face = match({name}, s, true, nullptr, &embolden);
    }
    if (n->face) break;
  }
  // When no listed family gave a face, the CJK-first sans-serif match is the last resort; if that
  // fails too, the style has no font.
  if (!n->face) {
    n->face = match({"Noto Sans CJK SC", "WenQuanYi Micro Hei", "sans-serif"}, s, false, "zh-cn", &embolden);
  }
  if (!n->face) return nullptr;
  // Registered faces never set embolden, so for them bold follows only from the asked and face
  // weights.
  n->bold = synthesizesBold(embolden, s.weight(), n->face->weight, n->face->outlines);
  return primary_[key] = n;
}

const FontRef& ftEngine::fontOf(const std::shared_ptr<ftFace>& f, float size, bool slant, bool bold,
                                const ftNative* like) {
  // Fonts are keyed by feature text only, and the HarfBuzz features are copied from `like`, so a
  // caller passes a native whose features match its text.
  fontKey key{f.get(), size, slant, bold, like ? like->feature_text : std::string()};
  auto& ref = fonts_[key];
  if (ref) return ref;
  auto n = std::make_shared<ftNative>();
  n->face = f;
  n->size = size;
  n->slant = slant;
  n->bold = bold;
  if (like) {
    n->features = like->features;
    n->feature_text = like->feature_text;
  }
  auto font = std::make_shared<Font>();
  // Metrics scale by size / upem. Example: upem 1000, ascender 800, descender −200, height 1200
  // and size 10 give Ascent 8, Descent 2 and LineGap (1200 − 800 − 200) × 0.01 = 2.
  const double k = static_cast<double>(size) / f->upem;
  font->Size = size;
  font->Ascent = static_cast<float>(f->face->ascender * k);
  font->Descent = static_cast<float>(-f->face->descender * k);
  font->LineGap = static_cast<float>(std::max(0.0, (f->face->height - f->face->ascender + f->face->descender) * k));
  // Colour glyphs are never shaded or thickened; outline glyphs are shaded only when the engine
  // was made with smoothing.
  font->shaded = smooth_ && !f->color;
  font->thickens = !f->color;
  font->native = std::move(n);
  ref = std::move(font);
  return ref;
}

FontRef ftEngine::font(const Style& style) {
  auto n = primary(style);
  if (!n) return nullptr;
  // The font of a style is unslanted here; shape adds synthetic slant per style.
  return fontOf(n->face, n->size, false, n->bold, n.get());
}

std::shared_ptr<ftFace> ftEngine::fallback(char32_t r, const Style& s) {
  // A cached answer, null included, is returned without looking further.
  if (auto it = fallbacks_.find(r); it != fallbacks_.end()) return it->second;
  std::shared_ptr<ftFace> out;
  const bool emoji = u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI_PRESENTATION);
  // A recent face serves a rune it covers, provided the face is colour when the rune has emoji
  // presentation.
  for (const auto& f : recent_fallbacks_) {
    if (f && covers(*f, r) && (f->color || !emoji)) {
      out = f;
      break;
    }
  }
  if (!out) {
    // Otherwise fontconfig is asked for a sans-serif face holding the rune, at the style's weight
    // and language (zh-cn when none), and a colour face for emoji.
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, r);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    if (u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI_PRESENTATION)) FcPatternAddBool(p, FC_COLOR, FcTrue);
    FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(s.weight()));
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(s.Lang.empty() ? "zh-cn" : s.Lang.c_str()));
    FcConfigSubstitute(config_, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult res = FcResultNoMatch;
    FcPattern* m = FcFontMatch(config_, p, &res);
    FcPatternDestroy(p);
    if (m) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(m, FC_INDEX, 0, &index);
        auto f = face(reinterpret_cast<const char*>(file), index);
        // fontconfig's best match may still lack the rune; such a face is neither used nor
        // remembered as recent.
        if (f && covers(*f, r)) {
          out = f;
          // The last eight fallbacks found, tried before asking fontconfig.
          recent_fallbacks_[recent_next_++ % recent_fallbacks_.size()] = f;
        }
      }
      FcPatternDestroy(m);
    }
  }
  if (fallbacks_.size() >= 4096) fallbacks_.clear();
  fallbacks_[r] = out;
  return out;
}

// The runes the line breaker lets hang at a line's end: space, tab, ideographic space, no-break
// space and U+2000–U+200A.
bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == 0x3000 || r == 0xA0 || (r >= 0x2000 && r <= 0x200A); }

// A rune whose script follows its neighbours'.
bool weakScript(hb_script_t s) { return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN; }

void ftEngine::shapeItem(const item& it, std::span<const char32_t> runes, int start, int end, const Style& style,
                         std::vector<itemGlyph>& out) {
  // Shapes runes [start, end) with the item's font and direction and appends the glyphs in the
  // buffer's visual order; object items give nothing.
  const auto& n = nativeOf(*it.font);
  const double k = static_cast<double>(n.size) / n.face->upem;
  if (it.object) return;
  hb_buffer_clear_contents(buf_);
  // The whole text goes in as context and only [start, end) is shaped. Clusters therefore come out
  // as rune indices of the whole text, and shaping at the item's edges sees its neighbours.
  hb_buffer_add_codepoints(buf_, reinterpret_cast<const hb_codepoint_t*>(runes.data()), static_cast<int>(runes.size()),
                           static_cast<unsigned>(start), end - start);
  // Odd levels shape right to left, so the clusters of their glyphs fall along the output.
  hb_buffer_set_direction(buf_, (it.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buf_, it.script);
  const std::string& lang = style.Lang;
  // An empty Lang shapes as zh-cn.
  hb_buffer_set_language(buf_, hb_language_from_string(lang.empty() ? "zh-cn" : lang.c_str(), -1));
  hb_shape(n.face->hb, buf_, n.features.data(), static_cast<unsigned>(n.features.size()));
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &count);
  const float spacing = style.LetterSpacing;
  // HarfBuzz here has no synthetic bold: emboldened glyphs are widened by
  // hand, as its own would be, all but those without an advance (marks).
  const float bold = n.bold ? boldStrength(n.size) : 0;
  for (unsigned i = 0; i < count; i++) {
    itemGlyph g;
    g.id = info[i].codepoint;
    // Example: an x_advance of 500 in a 1000-upem face at size 12 is 6. Emboldened, the glyph
    // gains 0.5, and letter spacing is added to every glyph, marks included.
    g.advance = static_cast<float>(pos[i].x_advance * k) + (pos[i].x_advance != 0 ? bold : 0) + spacing;
    g.dx = static_cast<float>(pos[i].x_offset * k);
    // HarfBuzz offsets are y up; shape negates dy into the glyph's y-down Y.
    g.dy = static_cast<float>(pos[i].y_offset * k);
    g.cluster = static_cast<int>(info[i].cluster);
    g.unsafe = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
    out.push_back(g);
  }
}

std::span<const shapedLine> ftEngine::shape(std::span<const char32_t> runes, const Style& base,
                                            std::span<const Span> spans, float width, bool rtl, bool no_break_words) {
  // Works in stages over per-rune arrays: span styles, bidi levels, fonts per grapheme, scripts,
  // items shaped whole, and line ranges from summed advances. Each line is then cut into item
  // pieces, reshaped where needed and laid out in visual order into the scratch.
  const int n = static_cast<int>(runes.size());
  auto prim = primary(base);
  // Empty text, or a base style with no face, adds no lines to the result.
  if (n == 0 || !prim) return scratch_.result();
  base_ = base;

  // Styles: span i covers [previous End, End), clamped to the text.
  styles_.clear();
  // Runes past the last span's End keep −1, the base style, and a span whose End lies before the
  // previous one covers nothing. Example: Ends 1 and 4 over five runes give 0, 1, 1, 1, −1.
  style_of_.assign(runes.size(), -1);
  std::vector<bool> object(runes.size(), false);
  int s = 0;
  for (size_t i = 0; i < spans.size(); i++) {
    styles_.push_back(spans[i].style(base));
    int e = static_cast<int>(std::clamp<int64_t>(spans[i].End, 0, n));
    e = std::max(e, s);
    for (int r = s; r < e; r++) {
      style_of_[static_cast<size_t>(r)] = static_cast<int>(i);
      object[static_cast<size_t>(r)] = spans[i].ObjectWidth > 0;
    }
    s = e;
  }

  // Bidi levels, per rune.
  u16_.clear();
  index_.clear();
  // ICU works on UTF-16; index_ maps every unit back to its rune.
  appendUTF16(u16_, index_, runes);
  // Base levels: all 1 in a right-to-left paragraph, all 0 otherwise. They stay as they are when
  // ICU fails.
  levels_.assign(runes.size(), rtl ? 1 : 0);
  // Left-to-right text without right-to-left letters or direction controls
  // is all at level 0: ICU is asked only about the rest.
  const bool mixed = rtl || std::any_of(runes.begin(), runes.end(), [](char32_t r) {
                       return (r >= 0x0590 && r <= 0x08FF) || (r >= 0x200E && r <= 0x200F) ||
                              (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) ||
                              (r >= 0xFB1D && r <= 0xFDFF) || (r >= 0xFE70 && r <= 0xFEFF) ||
                              (r >= 0x10800 && r <= 0x10FFF) || (r >= 0x1E800 && r <= 0x1EFFF);
                     });
  if (mixed) {
    UErrorCode err = U_ZERO_ERROR;
    ubidi_setPara(bidi_, reinterpret_cast<const UChar*>(u16_.data()), static_cast<int32_t>(u16_.size()), rtl ? 1 : 0,
                  nullptr, &err);
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(bidi_, &err) : nullptr;
    if (U_SUCCESS(err) && lv) {
      // Units are walked from last to first, so each rune keeps the level of its first unit.
      for (size_t u = u16_.size(); u-- > 0;) levels_[static_cast<size_t>(index_[u])] = lv[u];
    }
  }

  // Fonts, per grapheme cluster: the style's primary font when it has the
  // cluster's first rune, else a fallback that has it.
  graphemes_.clear();
  // A whole grapheme takes one font, chosen by its first rune, so an accent never splits from its
  // base letter.
  seg_.graphemes(runes, graphemes_);
  // The text length closes the list, so the loop below and the line breaker reach the text's end.
  graphemes_.push_back(n);
  rune_fonts_.assign(runes.size(), nullptr);
  {
    // The primary native font and its record, per style (index 0 the base).
    style_natives_.assign(styles_.size() + 1, nullptr);
    style_fonts_.assign(styles_.size() + 1, nullptr);
    for (size_t i = 0; i <= styles_.size(); i++) {
      const Style& st = i == 0 ? base : styles_[i - 1];
      // A span style with no face of its own falls back to the base primary.
      auto p = i == 0 ? prim : primary(st);
      if (!p) p = prim;
      style_natives_[i] = p;
      // Slant is synthesised only for italic styles whose face is neither italic nor colour.
      style_fonts_[i] =
          &fontOf(p->face, p->size, st.Italic && !p->face->italic && !p->face->color, p->bold, p.get());
    }
    int g0 = 0;
    for (int g1 : graphemes_) {
      // Span index −1 maps to entry 0, the base style.
      const auto si = static_cast<size_t>(style_of_[static_cast<size_t>(g0)] + 1);
      const ftNative& p = *style_natives_[si];
      const FontRef* font = style_fonts_[si];
      const char32_t r = runes[static_cast<size_t>(g0)];
      // Objects and control runes below U+0020 keep the style's primary font.
      if (!object[static_cast<size_t>(g0)] && r >= 0x20) {
        // Emoji shown as emoji take a colour font even where the text font
        // has a plain glyph.
        const bool emoji = ((r >= 0x231A && r <= 0x2B55) || r >= 0x1F000) && !p.face->color &&
                           u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_EMOJI_PRESENTATION);
        // A rune goes to fallback when it is shown as emoji and the primary face is not colour, or
        // when the primary lacks it. If no fallback covers it, the primary font stays.
        if (emoji || !covers(*p.face, r)) {
          const Style& st = styleOf(style_of_[static_cast<size_t>(g0)]);
          if (auto fb = fallback(r, st)) {
            // A fallback face has its own weight: bold text falling back to a
            // face without bold is emboldened like a primary one.
            font = &fontOf(fb, p.size, st.Italic && !fb->italic && !fb->color,
                           synthesizesBold(false, st.weight(), fb->weight, fb->outlines), &p);
          }
        }
      }
      // Every rune of the grapheme gets the same font record, so items never split a grapheme by
      // font.
      for (int i = g0; i < g1; i++) rune_fonts_[static_cast<size_t>(i)] = font;
      g0 = g1;
    }
  }

  // Scripts, weak runes taking their neighbours'.
  scripts_.resize(runes.size());
  // Forward pass: weak runes take the script of the nearest strong rune before them.
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  hb_script_t last = HB_SCRIPT_COMMON;
  for (size_t i = 0; i < runes.size(); i++) {
    hb_script_t sc = hb_unicode_script(uf, runes[i]);
    if (weakScript(sc)) sc = last;
    scripts_[i] = sc;
    last = sc;
  }
  // Backward pass: weak runes still left at the start take the first strong script after them, or
  // Latin when there is none. In "12 ab" the digits and the space stay common going forward and
  // become Latin here; in "ab 12" they took Latin going forward.
  hb_script_t next = HB_SCRIPT_LATIN;
  for (size_t i = runes.size(); i-- > 0;) {
    if (weakScript(scripts_[i])) {
      scripts_[i] = next;
    } else {
      next = scripts_[i];
    }
  }

  // Items, shaped whole.
  items_.clear();
  glyphs_.clear();
  advances_.assign(runes.size(), 0);
  // A rune joins the item while its style, font record, level, script and object flag all match
  // the first rune's.
  for (int i = 0; i < n;) {
    const auto u = static_cast<size_t>(i);
    item it{i, i + 1, style_of_[u], *rune_fonts_[u], levels_[u], scripts_[u], object[u], 0, 0};
    int j = i + 1;
    while (j < n) {
      const auto v = static_cast<size_t>(j);
      if (style_of_[v] != it.style || *rune_fonts_[v] != it.font || levels_[v] != it.level ||
          scripts_[v] != it.script || object[v] != it.object) {
        break;
      }
      j++;
    }
    it.end = j;
    it.first = glyphs_.size();
    if (it.object) {
      const Span& sp = spans[static_cast<size_t>(it.style)];
      // Each object rune gets one glyph with id 0, the span's object width as its advance and its
      // own rune as its cluster. Object runes always lie in a span, so it.style is a valid index.
      for (int r = i; r < j; r++) glyphs_.push_back(itemGlyph{0, sp.ObjectWidth, 0, 0, r, false});
    } else {
      shapeItem(it, runes, i, j, styleOf(it.style), glyphs_);
    }
    it.count = glyphs_.size() - it.first;
    for (size_t g = it.first; g < glyphs_.size(); g++) {
      // Every advance is credited to its cluster's rune, so a base letter carries its marks'
      // advances and a ligature's whole width sits on one rune.
      advances_[static_cast<size_t>(glyphs_[g].cluster)] += glyphs_[g].advance;
    }
    items_.push_back(it);
    i = j;
  }

  // Lines: the last break opportunity that fits, else the last grapheme
  // boundary that fits (at least one); with no-break-words a break only ever
  // moves later, to the next opportunity.
  if (width > 0) lineBreaks(seg_, breaks_, runes);
  // Line ranges [start, end) tile the text, each at least one grapheme long.
  std::vector<std::pair<int, int>> line_ranges;
  for (int ls = 0; ls < n;) {
    int le = n;
    if (width > 0) {
      // w sums advances from the line start, and ink is w up to the last non-space grapheme, so
      // trailing spaces never cause overflow.
      float w = 0, ink = 0;
      int best_break = -1, best_grapheme = -1, first_grapheme = -1, next_break = -1;
      auto g = std::upper_bound(graphemes_.begin(), graphemes_.end(), ls);
      int j = ls;
      bool overflow = false;
      for (; g != graphemes_.end(); ++g) {
        const int ge = *g;
        bool space = true;
        for (int r = j; r < ge; r++) {
          w += advances_[static_cast<size_t>(r)];
          space = space && isSpace(runes[static_cast<size_t>(r)]);
        }
        if (!space) ink = w;
        if (first_grapheme < 0) first_grapheme = ge;
        // The first grapheme whose ink passes the width, with 1e-4 of slack, ends the scan; every
        // grapheme before it fits.
        if (ink > width + 1e-4f) {
          overflow = true;
          break;
        }
        j = ge;
        best_grapheme = ge;
        // The text's end always counts as a break opportunity.
        if (ge == n || breaks_[static_cast<size_t>(ge)]) best_break = ge;
      }
      if (overflow) {
        // On overflow: the last fitting break; else, with no-break-words, the first break after
        // the line start, or the text end; else the last fitting grapheme boundary, or the first
        // one when none fits. Example: at width 40, a 34-letter word then a space has no fitting
        // break. The flag ends the line at 35, after the space; without it the word is cut at its
        // last fitting grapheme.
        if (best_break > ls) {
          le = best_break;
        } else if (no_break_words) {
          for (g = std::upper_bound(graphemes_.begin(), graphemes_.end(), ls); g != graphemes_.end(); ++g) {
            if (*g == n || breaks_[static_cast<size_t>(*g)]) {
              next_break = *g;
              break;
            }
          }
          le = next_break > ls ? next_break : n;
        } else {
          // At width 1 the first grapheme already overflows, so each line holds one grapheme.
          le = best_grapheme > ls ? best_grapheme : first_grapheme;
        }
      }
    }
    line_ranges.emplace_back(ls, le);
    ls = le;
  }

  // Each line: its pieces of items (reshaped where a cut is unsafe), in
  // visual order.
  size_t first_item = 0;
  for (auto [ls, le] : line_ranges) {
    pieces_.clear();
    piece_glyphs_.clear();
    while (first_item < items_.size() && items_[first_item].end <= ls) first_item++;
    // Items ending at or before the line start were skipped above; each item starting before the
    // line's end gives one piece, clipped to the line.
    for (size_t k = first_item; k < items_.size() && items_[k].start < le; k++) {
      const item& it = items_[k];
      piece pc{std::max(ls, it.start), std::min(le, it.end), &it, piece_glyphs_.size(), 0};
      const std::span<const itemGlyph> all(glyphs_.data() + it.first, it.count);
      // The item's glyphs of the piece: clusters rise left to right, or fall
      // in a right-to-left item.
      const bool falls = (it.level & 1) != 0;
      auto before = [falls](const itemGlyph& g, int c) { return falls ? g.cluster >= c : g.cluster < c; };
      // Finds the piece's glyphs by cluster. Example: a right-to-left item over runes 4..7 has
      // clusters 6, 5, 4; for a piece [4, 6), lo is the first glyph with cluster < 6 (index 1) and
      // hi the first with cluster < 4 (the end). The piece gets 5 and 4.
      auto lo = std::lower_bound(all.begin(), all.end(), falls ? pc.end : pc.start, before);
      auto hi = std::lower_bound(all.begin(), all.end(), falls ? pc.start : pc.end, before);
      // A cut HarfBuzz marks unsafe to break is shaped again.
      bool reshape = false;
      // A glyph is at a cut when its cluster is the piece's start or end and that edge lies inside
      // the item, not at the item's own edge.
      auto cutAt = [&](const itemGlyph& g) {
        return (g.cluster == pc.start && pc.start != it.start) || (g.cluster == pc.end && pc.end != it.end);
      };
      // The glyphs on both sides of each cut are checked.
      for (auto at : {lo, hi}) {
        if (at != all.end() && at->unsafe && cutAt(*at)) reshape = true;
        if (at != all.begin() && (at - 1)->unsafe && cutAt(*(at - 1))) reshape = true;
      }
      // An unsafe cut reshapes just the piece's runes, still within the whole text's context.
      // Object pieces are never reshaped, since shapeItem gives them no glyphs.
      if (reshape && !it.object) {
        shapeItem(it, runes, pc.start, pc.end, styleOf(it.style), piece_glyphs_);
      } else {
        piece_glyphs_.insert(piece_glyphs_.end(), lo, hi);
      }
      pc.count = piece_glyphs_.size() - pc.first;
      pieces_.push_back(pc);
    }
    piece_levels_.clear();
    for (const piece& pc : pieces_) piece_levels_.push_back(pc.it->level);
    order_.resize(pieces_.size());
    // ICU turns the piece levels into visual order, so right-to-left pieces come out reversed.
    ubidi_reorderVisual(piece_levels_.data(), static_cast<int32_t>(pieces_.size()), order_.data());

    // The pen starts at 0 on every line, so glyph x is relative to the line's start.
    float pen = 0;
    for (int32_t o : order_) {
      const piece& pc = pieces_[static_cast<size_t>(o)];
      const bool run_rtl = (pc.it->level & 1) != 0;
      const size_t first = scratch_.glyphRoom(pc.count);
      for (size_t i = 0; i < pc.count; i++) {
        const itemGlyph& ig = piece_glyphs_[pc.first + i];
        Glyph& g = scratch_.glyphs[first + i];
        g.Font = pc.it->font;
        g.ID = ig.id;
        g.X = pen + ig.dx;
        g.Y = -ig.dy;
        g.Advance = ig.advance;
        // Clusters are kept within 0..n.
        g.Cluster = std::clamp(ig.cluster, 0, n);
        g.RTL = run_rtl;
        pen += ig.advance;
      }
      // Each piece becomes one run over the glyphs just appended, with the piece's rune range.
      scratch_.addRun(pc.it->font, pc.start, pc.end);
    }
    // Close the gaps left-to-right glyphs leave between advances and positions.
    {
      float x = 0;
      Glyph* prev = nullptr;
      // Walks only this line's glyphs: the last ones in the scratch, as many as its pieces hold.
      for (size_t i = scratch_.glyphs.size() -
                      static_cast<size_t>(std::accumulate(pieces_.begin(), pieces_.end(), size_t{0},
                                                          [](size_t a, const piece&p) { return a + p.count; }));
           i < scratch_.glyphs.size(); i++) {
        Glyph& g = scratch_.glyphs[i];
        // Between two left-to-right glyphs, any start past the previous pen end is folded into the
        // previous advance. Example: a glyph of advance 5 at 0, then one at X 6 (an x offset of
        // 1): d is 1, so the first advance becomes 6.
        if (prev && !prev->RTL && !g.RTL) {
          const float d = g.X - x;
          if (d > 0.001f) {
            prev->Advance += d;
            x += d;
          }
        } else {
          // At or after a right-to-left glyph, tracking restarts from the glyph's own X.
          x = g.X;
        }
        x += g.Advance;
        prev = &g;
      }
    }
    scratch_.addLine(ls, le);
  }
  return scratch_.result();
}

bool ftEngine::setSize(ftFace& f, double px) {
  // A colour face with bitmap strikes selects its largest strike once and keeps it at every size;
  // glyph scales the image instead.
  if (f.color) {
    if (f.strike < 0 && f.face->num_fixed_sizes > 0) {
      int best = 0;
      for (int i = 1; i < f.face->num_fixed_sizes; i++) {
        if (f.face->available_sizes[i].y_ppem > f.face->available_sizes[best].y_ppem) best = i;
      }
      if (FT_Select_Size(f.face, best) != 0) return false;
      f.strike = best;
    }
    // A colour face without strikes falls through to outline sizing.
    if (f.strike >= 0) return true;
  }
  // The size in 26.6 fixed point: 12.5 px is 800. A size that rounds to 0 or below cannot be set.
  const auto s26 = static_cast<FT_F26Dot6>(std::lround(px * 64));
  if (s26 <= 0) return false;
  // The last size set is remembered, so repeated draws at one size skip FreeType.
  if (f.size26 != s26) {
    // At 72 dpi a point is a pixel, so the char size equals the pixel size.
    if (FT_Set_Char_Size(f.face, 0, s26, 72, 72) != 0) return false;
    f.size26 = s26;
  }
  return true;
}

// The colour image of a bitmap glyph (BGRA, premultiplied) scaled by k into
// the box, with a box filter over the source pixels each target pixel covers.
void scaleColor(const FT_Bitmap& src, int src_left, int src_top, double k, double ox, const glyphBox& b,
                std::vector<uint8_t>& out) {
  // The target is the box's w × h RGBA pixels, zero where no source pixel falls.
  out.assign(static_cast<size_t>(b.w * b.h) * 4, 0);
  const double inv = 1 / k;
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.rows);
  for (int dy = 0; dy < b.h; dy++) {
    // Source rows covered by this target row.
    const double y0 = (b.top + dy) * inv + src_top, y1 = y0 + inv;
    for (int dx = 0; dx < b.w; dx++) {
      // The source columns this target column covers: target x minus the pen offset, scaled back
      // by 1 / k, measured from the bitmap's left edge.
      const double x0 = (b.left + dx - ox) * inv - src_left, x1 = x0 + inv;
      double acc[4] = {0, 0, 0, 0};
      for (int sy = std::max(0, static_cast<int>(std::floor(y0))); sy < std::min(sh, static_cast<int>(std::ceil(y1)));
           sy++) {
        // Each source pixel counts by the area, in source pixels, of its overlap with the target
        // pixel.
        const double wy = std::min<double>(y1, sy + 1) - std::max<double>(y0, sy);
        if (wy <= 0) continue;
        const uint8_t* row = src.buffer + static_cast<ptrdiff_t>(sy) * src.pitch;
        for (int sx = std::max(0, static_cast<int>(std::floor(x0))); sx < std::min(sw, static_cast<int>(std::ceil(x1)));
             sx++) {
          const double wx = std::min<double>(x1, sx + 1) - std::max<double>(x0, sx);
          if (wx <= 0) continue;
          const uint8_t* px = row + sx * 4;
          const double wgt = wx * wy;
          acc[0] += px[2] * wgt;  // BGRA to RGBA
          acc[1] += px[1] * wgt;
          acc[2] += px[0] * wgt;
          acc[3] += px[3] * wgt;
        }
      }
      uint8_t* o = out.data() + (static_cast<size_t>(dy * b.w + dx)) * 4;
      const double area = k * k;  // 1 / (inv * inv)
      for (int c = 0; c < 4; c++) {
        // Multiplying by k² averages over the 1 / k² source pixels one target pixel covers; each
        // channel is rounded and clamped to a byte.
        o[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c] * area), 0L, 255L));
      }
    }
  }
}

bitmap ftEngine::glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool) {
  bitmap out;
  // A Font without a native gives the empty image.
  if (!font.native) return out;
  const ftNative& n = nativeOf(font);
  ftFace& f = *n.face;
  const double s = static_cast<double>(scale), ox = static_cast<double>(x);
  const double px = static_cast<double>(font.Size) * s;
  // Shade 4 forces smoothing, shade 5 turns it off, and any other shade follows the font's shaded
  // flag. Smoothed images get a 2-pixel margin, others 1.
  const bool smoothing = (font.shaded && shade != 5) || shade == 4;
  const int margin = smoothing ? 2 : 1;
  if (!setSize(f, px)) return out;
  // The colour strike's image is scaled by the size ratio into a box computed the same way as for
  // outlines.
  if (f.color && f.strike >= 0) {
    if (FT_Load_Glyph(f.face, id, FT_LOAD_COLOR) != 0) return out;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || slot->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) return out;
    // y_ppem is in 26.6, so k is target pixels per strike pixel: 32 px from a 128-ppem strike
    // gives 0.25.
    const double k = px * 64 / static_cast<double>(f.face->available_sizes[f.strike].y_ppem);
    const FT_Bitmap& bm = slot->bitmap;
    const double rw = bm.width * k, rh = bm.rows * k;
    if (!(rw > 0) || !(rh > 0)) return out;
    const glyphBox b =
        boxOf(slot->bitmap_left * k, (slot->bitmap_top - static_cast<int>(bm.rows)) * k, rw, rh, ox, margin);
    // Boxes wider or taller than 2048 pixels are not drawn.
    if (b.w > 2048 || b.h > 2048) return out;
    out.left = b.left;
    out.top = b.top;
    out.w = b.w;
    out.h = b.h;
    out.color = true;
    scaleColor(bm, slot->bitmap_left, slot->bitmap_top, k, ox, b, out.pix);
    return out;
  }
  // The outline loads unhinted and never from embedded bitmaps, at the pixel size setSize set.
  if (FT_Load_Glyph(f.face, id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  FT_GlyphSlot slot = f.face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return out;
  FT_Outline& ol = slot->outline;
  if (n.bold) {
    // Thickened by the strength both ways; FreeType keeps the ink's left
    // edge and bottom, so it grows right into the advance the shaping added.
    const auto strength = static_cast<FT_Pos>(std::lround(static_cast<double>(boldStrength(font.Size)) * s * 64));
    FT_Outline_EmboldenXY(&ol, strength, strength);
  }
  if (n.slant) {
    // A shear in 16.16 fixed point, x' = x + shear × y, so the tops lean right.
    FT_Matrix m{0x10000, static_cast<FT_Fixed>(std::lround(static_cast<double>(syntheticItalicShear) * 0x10000)), 0,
                0x10000};
    FT_Outline_Transform(&ol, &m);
  }
  // 24 in 26.6 is 0.375 pixel of extra thickening for shade 4.
  if (shade == 4) FT_Outline_EmboldenXY(&ol, 24, 24);
  FT_BBox bb;
  if (FT_Outline_Get_BBox(&ol, &bb) != 0) return out;
  auto px64 = [](FT_Pos v) { return static_cast<double>(v) / 64; };
  const double rx = px64(bb.xMin), ry = px64(bb.yMin), rw = px64(bb.xMax - bb.xMin), rh = px64(bb.yMax - bb.yMin);
  if (!(rw > 0) || !(rh > 0)) return out;
  // The box is taken after emboldening and slant, so it holds the ink as drawn.
  const glyphBox b = boxOf(rx, ry, rw, rh, ox, margin);
  if (b.w > 2048 || b.h > 2048) return out;
  out.left = b.left;
  out.top = b.top;
  out.w = b.w;
  out.h = b.h;
  out.pix.assign(static_cast<size_t>(b.w * b.h), 0);
  // Moves the box's bottom-left corner onto the origin FreeType rasterises from, with the pen
  // offset folded into x.
  FT_Outline_Translate(&ol, std::lround((ox - b.left) * 64), std::lround(b.base * 64.0));
  FT_Bitmap target{};
  target.rows = static_cast<unsigned>(b.h);
  target.width = static_cast<unsigned>(b.w);
  // A positive pitch stores rows top down, matching the y-down box.
  target.pitch = b.w;
  target.buffer = out.pix.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  // A failed raster returns the empty image rather than a sized blank one.
  if (FT_Outline_Get_Bitmap(lib_->lib, &ol, &target) != 0) out = {};
  return out;
}

// The segments of a glyph outline in layout units (y up), curves cut in 16.
struct flattener {
  std::vector<segment> segs;
  double k = 1, shear = 0;
  // cx, cy is the current point and sx, sy the contour's start, both unsheared; the shear is
  // applied only as segments are stored.
  double cx = 0, cy = 0, sx = 0, sy = 0;
  void lineTo(double x, double y) {
    segs.push_back({cx + shear * cy, cy, x + shear * y, y});
    cx = x;
    cy = y;
  }
};

int olMove(const FT_Vector* to, void* user) {
  auto& f = *static_cast<flattener*>(user);
  // A new contour first closes the previous one with a line back to its start.
  if (f.cx != f.sx || f.cy != f.sy) f.lineTo(f.sx, f.sy);
  f.cx = f.sx = static_cast<double>(to->x) * f.k;
  f.cy = f.sy = static_cast<double>(to->y) * f.k;
  return 0;
}
int olLine(const FT_Vector* to, void* user) {
  auto& f = *static_cast<flattener*>(user);
  f.lineTo(static_cast<double>(to->x) * f.k, static_cast<double>(to->y) * f.k);
  return 0;
}
int olConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto& f = *static_cast<flattener*>(user);
  const double x0 = f.cx, y0 = f.cy, x1 = static_cast<double>(c->x) * f.k, y1 = static_cast<double>(c->y) * f.k,
               x2 = static_cast<double>(to->x) * f.k, y2 = static_cast<double>(to->y) * f.k;
  // A quadratic curve becomes 16 lines ending at t = 1/16, 2/16, …, 1.
  for (int i = 1; i <= 16; i++) {
    const double t = i / 16.0, u = 1 - t;
    f.lineTo(u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2);
  }
  return 0;
}
int olCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto& f = *static_cast<flattener*>(user);
  const double x0 = f.cx, y0 = f.cy, x1 = static_cast<double>(c1->x) * f.k, y1 = static_cast<double>(c1->y) * f.k,
               x2 = static_cast<double>(c2->x) * f.k, y2 = static_cast<double>(c2->y) * f.k,
               x3 = static_cast<double>(to->x) * f.k, y3 = static_cast<double>(to->y) * f.k;
  // A cubic curve likewise becomes 16 lines.
  for (int i = 1; i <= 16; i++) {
    const double t = i / 16.0, u = 1 - t;
    f.lineTo(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
             u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
  }
  return 0;
}

std::pair<float, float> ftEngine::inkInBand(const Font& font, uint32_t id, float lo, float hi) {
  const ftNative& n = nativeOf(font);
  // Cached per face, size, slant, boldness, glyph and band. Colour glyphs and glyphs without an
  // outline give no ink.
  const bandKey key{n.face.get(), n.size, n.slant, n.bold, id, lo, hi};
  if (auto it = bands_.find(key); it != bands_.end()) return it->second;
  if (bands_.size() >= 4096) bands_.clear();
  // {1, 0}, with the start past the end, means no ink; decorate skips such glyphs.
  std::pair<float, float> v{1, 0};
  ftFace& f = *n.face;
  // Unscaled loading gives the outline in font units, whatever size was set for drawing.
  if (!f.color && FT_Load_Glyph(f.face, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0 &&
      f.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (n.bold) {
      // Emboldened as drawn (see glyph), in font units.
      const auto strength = static_cast<FT_Pos>(std::lround(static_cast<double>(boldStrength(1)) * f.upem));
      FT_Outline_EmboldenXY(&f.face->glyph->outline, strength, strength);
    }
    flattener fl;
    // Segments come out in layout units with y up, slanted like the drawn glyph.
    fl.k = static_cast<double>(n.size) / f.upem;
    fl.shear = n.slant ? static_cast<double>(syntheticItalicShear) : 0;
    static const FT_Outline_Funcs funcs{olMove, olLine, olConic, olCubic, 0, 0};
    FT_Outline_Decompose(&f.face->glyph->outline, &funcs, &fl);
    // The last contour is closed too.
    if (fl.cx != fl.sx || fl.cy != fl.sy) fl.lineTo(fl.sx, fl.sy);
    const extent e = bandX(fl.segs, static_cast<double>(lo), static_cast<double>(hi));
    if (e.ok) v = {static_cast<float>(e.xmin), static_cast<float>(e.xmax)};
    f.size26 = 0;  // the unscaled load left the face without a size
  }
  bands_[key] = v;
  return v;
}

std::pair<float, float> ftUnderline(const Font& font) {
  const ftNative& n = nativeOf(font);
  // The face's underline position and thickness, scaled to layout units, are passed to
  // underlineMetrics with the font's ascent and descent.
  const double k = static_cast<double>(n.size) / n.face->upem;
  return underlineMetrics(n.face->face->underline_position * k, n.face->face->underline_thickness * k,
                          static_cast<double>(font.Ascent), static_cast<double>(font.Descent));
}

std::pair<float, float> ftStrike(const Font& font) {
  const ftNative& n = nativeOf(font);
  const double k = static_cast<double>(n.size) / n.face->upem;
  double thick = n.face->face->underline_thickness * k;
  double h = 0;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(n.face->face, FT_SFNT_OS2));
  // With an OS/2 table of version 2 or later, the strike sits at half the x-height with the
  // underline's thickness.
  if (os2 && os2->version >= 2) h = os2->sxHeight * k / 2;
  // When the x-height gives 0, the centre of the OS/2 strikeout and its size are used; without
  // OS/2 the height stays 0.
  if (!(h > 0) && os2) {
    h = (os2->yStrikeoutPosition - os2->yStrikeoutSize / 2.0) * k;
    thick = os2->yStrikeoutSize * k;
  }
  return strikeMetrics(h, thick);
}

std::vector<Stroke> ftEngine::decorate(const decoRange& r) {
  std::vector<Stroke> out;
  // A range with no layout or line draws nothing.
  if (!r.l || !r.line) return out;
  const auto& glyphs = r.line->Glyphs;
  auto runeOf = [&](const Glyph& g) -> char32_t {
    return g.Cluster >= 0 && static_cast<size_t>(g.Cluster) < r.l->Runes.size()
               ? r.l->Runes[static_cast<size_t>(g.Cluster)]
               : 0;
  };
  const int untrimmed_i = r.i, untrimmed_j = r.j;
  int i = r.i, j = r.j;
  // Leading spaces are trimmed only when the range starts the line, trailing ones only when it
  // ends the line; a range of only spaces draws nothing.
  if (i == 0) {
    while (i < j && base::IsSpace(runeOf(glyphs[static_cast<size_t>(i)]))) i++;
  }
  if (j == static_cast<int>(glyphs.size())) {
    while (j > i && base::IsSpace(runeOf(glyphs[static_cast<size_t>(j - 1)]))) j--;
  }
  if (j <= i) return out;
  float x0 = std::numeric_limits<float>::max(), sum = 0;
  for (int g = i; g < j; g++) {
    x0 = std::min(x0, glyphs[static_cast<size_t>(g)].X);
    sum += glyphs[static_cast<size_t>(g)].Advance;
  }
  const float span_lo = x0;
  // The stroke starts at the leftmost glyph and spans the advance sum rounded up to a whole layout
  // unit, with 0.0001 of slack: 12.00005 stays 12, 12.2 becomes 13.
  const float span_hi = x0 + static_cast<float>(std::ceil(static_cast<double>(sum) - 0.0001));
  const double scale = static_cast<double>(r.scale);
  // The line's baseline in pixels, snapped by the same rule as baseline.
  const double B = std::ceil(static_cast<double>(r.line->Baseline + r.y) * scale - 0.001);
  auto stroke = [&](float a, float b, double c, double t) {
    // Turns layout x and an offset c below the baseline, with thickness t, into a pixel stroke
    // centred on c.
    out.push_back(Stroke{static_cast<float>((static_cast<double>(r.x) + static_cast<double>(a)) * scale),
                         static_cast<float>((static_cast<double>(r.x) + static_cast<double>(b)) * scale),
                         static_cast<float>(B + (c - t / 2) * scale), static_cast<float>(B + (c + t / 2) * scale)});
  };
  if (r.d == DecorationStrikethrough) {
    if (!r.font || !r.font->native) return out;
    // Strikethrough uses only the run's font and is drawn h above the baseline.
    const auto [h, t] = ftStrike(*r.font);
    stroke(span_lo, span_hi, -static_cast<double>(h), static_cast<double>(t));
    return out;
  }
  float o = 0, t = 0;
  const Font* last = nullptr;
  // The underline offset and thickness are the largest over the fonts of the untrimmed range, so
  // mixed fonts draw one level stroke. A font repeated back to back is read once.
  for (int g = untrimmed_i; g < untrimmed_j; g++) {
    const Font* f = glyphs[static_cast<size_t>(g)].Font.get();
    if (!f || !f->native || f == last) continue;
    last = f;
    const auto [uo, ut] = ftUnderline(*f);
    o = std::max(o, uo);
    t = std::max(t, ut);
  }
  // Any decoration other than underline and strikethrough draws one unbroken stroke at the
  // underline's position.
  if (r.d != DecorationUnderline) {
    stroke(span_lo, span_hi, static_cast<double>(o), static_cast<double>(t));
    return out;
  }
  std::vector<interval> gaps;
  // Only glyphs whose runes skip ink make gaps.
  for (int g = i; g < j; g++) {
    const Glyph& gl = glyphs[static_cast<size_t>(g)];
    if (!gl.Font || !gl.Font->native || !skipsInk(runeOf(gl))) continue;
    // The underline band in the outline's y-up units: offset o below the baseline becomes −o, ± t
    // / 2.
    const auto [a, b] = inkInBand(*gl.Font, gl.ID, -(o + t / 2), -(o - t / 2));
    // Each gap is the ink's extent in the band, widened by the thickness on each side.
    if (a <= b) gaps.emplace_back(gl.X + a - t, gl.X + b + t);
  }
  // Pieces left between gaps must be longer than 0.75 × t to be drawn.
  for (const interval& pc : cut(gaps, span_lo, span_hi, 0.75f * t)) {
    stroke(pc.first, pc.second, static_cast<double>(o), static_cast<double>(t));
  }
  return out;
}

base::Error ftEngine::registerFont(std::span<const uint8_t> data, const std::string& name) {
  // Empty data is refused before FreeType sees it.
  if (data.empty()) return base::Error::New("velk: no font data");
  // The bytes are copied once into a buffer shared by every face of the data, which FreeType and
  // HarfBuzz read in place for as long as a face lives.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  FT_Face probe = nullptr;
  // Face index −1 only probes the data and reports how many faces it holds.
  if (FT_New_Memory_Face(lib_->lib, bytes->data(), static_cast<FT_Long>(bytes->size()), -1, &probe) != 0) {
    return base::Error::New("velk: cannot add font: not a font FreeType reads");
  }
  const int count = static_cast<int>(probe->num_faces);
  FT_Done_Face(probe);
  std::vector<registeredFace> faces;
  std::vector<std::string> families;
  for (int i = 0; i < count; i++) {
    // A face that fails to open is skipped; the call fails only when none opens.
    auto f = openFace(lib_, {}, i, bytes);
    if (!f) continue;
    registeredFace rf;
    rf.face = f;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f->face, FT_SFNT_OS2));
    // A missing or zero OS/2 weight counts as 400.
    rf.weight = weightTrait(os2 && os2->usWeightClass > 0 ? os2->usWeightClass : 400);
    rf.italic = f->italic;
    rf.mono = FT_IS_FIXED_WIDTH(f->face);
    faces.push_back(rf);
    families.emplace_back(f->face->family_name ? f->face->family_name : "");
  }
  if (faces.empty()) return base::Error::New("velk: cannot add font: not a font FreeType reads");
  for (size_t i = 0; i < faces.size(); i++) {
    const std::string fam = base::ToLower(families[i]), given = base::ToLower(name);
    // Each face is listed under its own family and, when different, under the given name, both
    // lower-cased, so primary finds it by either. Registering again adds faces to the same names.
    if (!fam.empty()) registered_[fam].push_back(faces[i]);
    if (!given.empty() && given != fam) registered_[given].push_back(faces[i]);
    names_.push_back(name.empty() ? families[i] : name);
  }
  // Cached primaries may now resolve to the new fonts, so all of them are dropped.
  primary_.clear();
  return {};
}

std::vector<FontFamily> ftEngine::appFamilies() {
  std::vector<FontFamily> out;
  for (const std::string& name : names_) {
    bool mono = false;
    // A name is reported monospaced when any face listed under it is fixed-width.
    if (auto it = registered_.find(base::ToLower(name)); it != registered_.end()) {
      for (const registeredFace& f : it->second) mono = mono || f.mono;
    }
    out.push_back({name, mono, false});
  }
  return out;
}

familyLister ftEngine::systemFamilies() {
  // The lister captures only the configuration, which loadConfig keeps for the process's life, so
  // it needs nothing of the engine.
  FcConfig* config = config_;
  return [config] {
    std::vector<FontFamily> out;
    FcPattern* p = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    FcFontSet* set = FcFontList(config, p, os);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    if (!set) return out;
    std::map<std::string, bool> seen;
    for (int i = 0; i < set->nfont; i++) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch) continue;
      std::string name(reinterpret_cast<const char*>(fam));
      // Families whose name begins with a dot are left out.
      if (name.empty() || name.front() == '.') continue;
      int spacing = 0;
      const bool mono =
          FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch && spacing >= FC_MONO;
      // A family is monospaced when any of its faces has mono or char-cell spacing.
      seen[name] = seen[name] || mono;
    }
    FcFontSetDestroy(set);
    // The map yields each family once, sorted by name.
    for (auto& [name, mono] : seen) out.push_back({name, mono, false});
    return out;
  };
}

}  // namespace

base::Result<std::unique_ptr<engine>> newLinuxEngine(const linuxOptions& o) {
  auto lib = std::make_shared<ftLibrary>();
  // On failure the handle is reset, so ftLibrary's destructor releases nothing.
  if (FT_Init_FreeType(&lib->lib) != 0) {
    lib->lib = nullptr;
    return std::unexpected(base::Error::New("velk: cannot start FreeType"));
  }
  // An empty FontconfigFile means the system configuration.
  FcConfig* config = loadConfig(o.FontconfigFile);
  if (!config) {
    return std::unexpected(base::Error::New(
        fmt::format("velk: cannot load the fontconfig configuration {}",
                    o.FontconfigFile.empty() ? std::string("of the system") : base::Quote(o.FontconfigFile))));
  }
  // Smoothing is on unless the options turn it off.
  return std::unique_ptr<engine>(std::make_unique<ftEngine>(std::move(lib), config, !o.NoSmoothing));
}

// False for a Font without a native; otherwise whether this engine's font draws synthetic bold.
bool emboldened(const Font& f) noexcept { return f.native && nativeOf(f).bold; }

std::unique_ptr<engine> newEngine() {
  // Called without arguments; when the native engine cannot be built, the failure is logged and
  // the stub is returned instead.
  auto e = newLinuxEngine();
  if (e) return std::move(*e);
  base::Logf("velk: {}: text will not show", e.error());
  return std::make_unique<stubEngine>();
}

}  // namespace velk::text
