// The text system's state behind its lock; shared by its .cpp files and tests.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"

namespace velk::text {

inline constexpr int64_t kMiB = 1 << 20;
inline constexpr int64_t kLayoutEntryLimit = 8 * kMiB;  // larger layouts are not cached
inline constexpr int64_t kLayoutBudget = 8 * kMiB;      // beyond it only recent layouts stay
inline constexpr int64_t kLayoutCeiling = 64 * kMiB;
inline constexpr size_t kLayoutEntries = 4096;
inline constexpr size_t kFontEntries = 1024;
inline constexpr size_t kMarkEntries = 256;

size_t hashParams(const Params& p) noexcept;
// Whether a request holds a float that is not a number, so that it equals
// nothing, not even itself.
bool holdsNaN(const Params& p) noexcept;
size_t hashStyle(const Style& s) noexcept;

// The layout cache is keyed by the request that its own layout holds, and
// looked up by the caller's request: a hit copies and allocates nothing.
// A request that equals nothing hashes by its address: its entries spread
// over the buckets instead of filling one, and each still hashes the same
// for as long as it is cached.
struct paramsHash {
  size_t operator()(const Params* p) const noexcept {
    return holdsNaN(*p) ? std::hash<const Params*>{}(p) : hashParams(*p);
  }
};
struct paramsEqual {
  bool operator()(const Params* a, const Params* b) const noexcept { return *a == *b; }
};
struct styleHash {
  size_t operator()(const Style& s) const noexcept { return hashStyle(s); }
};

struct cachedLayout;
using layoutMap = std::unordered_map<const Params*, std::unique_ptr<cachedLayout>, paramsHash, paramsEqual>;

// One entry of the layout cache, on the use list from least to most
// recently used.
struct cachedLayout {
  LayoutRef layout;
  uint64_t used = 0;  // frame of the last use
  int64_t bytes = 0;  // byte estimate
  cachedLayout* prev = nullptr;  // toward oldest
  cachedLayout* next = nullptr;  // toward newest
  layoutMap::iterator pos;       // its place in the map: every removal goes through it
  bool linked = false;
};

// The key of the measured ellipsis widths.
struct markKey {
  Style style;  // the base style with the language filled in
  std::string mark;
  bool rtl = false;
  friend bool operator==(const markKey&, const markKey&) = default;
};
struct markHash {
  size_t operator()(const markKey& k) const noexcept;
};

// A cached glyph or run image and the frame of its last use.
struct atlasEntry {
  GlyphImage image;
  uint64_t used = 0;
};
// Glyph images by font (held, so that its identity cannot be reused),
// glyph, quantised scale, subpixel bin, shade and subpixel coverage.
struct glyphKey {
  FontRef font;
  uint32_t id = 0;
  uint32_t scale = 0;
  uint32_t subX = 0;  // wide enough for any bin count an engine answers
  Shade shade = 0;
  bool subpixel = false;
  friend bool operator==(const glyphKey&, const glyphKey&) = default;
};
// A glyph key by the font's address: a lookup that finds its image, as most
// do, then costs no reference count traffic.
struct glyphProbe {
  const Font* font = nullptr;
  uint32_t id = 0;
  uint32_t scale = 0;
  uint32_t subX = 0;
  Shade shade = 0;
  bool subpixel = false;
};
struct placeKey {
  FontRef font;
  uint32_t scale = 0;
  bool subpixel = false;
  friend bool operator==(const placeKey&, const placeKey&) = default;
};
struct placeProbe {
  const Font* font = nullptr;
  uint32_t scale = 0;
  bool subpixel = false;
};
struct placement {
  int n = 1;
  bool round = false;
};
// The subpixel bin of a pen position, and the whole pixel its image moves by.
struct binned {
  int bin = 0;
  int n = 1;
  float shift = 0;
};
struct runKey {
  FontRef font;
  std::string key;
  friend bool operator==(const runKey&, const runKey&) = default;
};
struct glyphKeyHash {
  using is_transparent = void;
  size_t operator()(const glyphKey& k) const noexcept;
  size_t operator()(const glyphProbe& k) const noexcept;
};
struct glyphKeyEqual {
  using is_transparent = void;
  bool operator()(const glyphKey& a, const glyphKey& b) const noexcept { return a == b; }
  bool operator()(const glyphProbe& a, const glyphKey& b) const noexcept {
    return a.font == b.font.get() && a.id == b.id && a.scale == b.scale && a.subX == b.subX && a.shade == b.shade &&
           a.subpixel == b.subpixel;
  }
  bool operator()(const glyphKey& a, const glyphProbe& b) const noexcept { return (*this)(b, a); }
};
struct placeKeyHash {
  using is_transparent = void;
  size_t operator()(const placeKey& k) const noexcept;
  size_t operator()(const placeProbe& k) const noexcept;
};
struct placeKeyEqual {
  using is_transparent = void;
  bool operator()(const placeKey& a, const placeKey& b) const noexcept { return a == b; }
  bool operator()(const placeProbe& a, const placeKey& b) const noexcept {
    return a.font == b.font.get() && a.scale == b.scale && a.subpixel == b.subpixel;
  }
  bool operator()(const placeKey& a, const placeProbe& b) const noexcept { return (*this)(b, a); }
};
struct runKeyHash {
  size_t operator()(const runKey& k) const noexcept;
};

struct systemState {
  explicit systemState(std::function<std::unique_ptr<text::engine>()> make) : make_engine(std::move(make)) {}

  std::mutex mu;
#ifndef NDEBUG
  std::atomic<std::thread::id> holder{};  // the thread inside a public operation
#endif
  std::function<std::unique_ptr<text::engine>()> make_engine;
  std::unique_ptr<text::engine> eng;
  // The engine once made, and its join answer: read without the lock by
  // the painter's per-run questions.
  std::atomic<text::engine*> made_engine{nullptr};
  std::atomic<bool> joins{false};
  std::string uiFamily;
  std::optional<std::array<std::string, 3>> rendering;
  std::vector<FontFamily> families;
  bool listed = false;
  uint64_t familiesGen = 0;
  std::string lang;
  std::unordered_map<Style, FontRef, styleHash> fonts;
  layoutMap layouts;
  cachedLayout* oldest = nullptr;
  cachedLayout* newest = nullptr;
  int64_t layoutBytes = 0;
  uint64_t frame = 0;
  uint64_t made = 0;
  uint64_t linesKept = 0;  // lines taken over from the layout before an edit
  // Changed under the lock, read without it: kept drawing asks for it
  // every frame for every part it replays.
  std::atomic<uint64_t> gen{0};
  std::unordered_map<glyphKey, atlasEntry, glyphKeyHash, glyphKeyEqual> glyphs;
  std::unordered_map<placeKey, placement, placeKeyHash, placeKeyEqual> places;
  // The placement found last (runs ask for one font at one scale); cleared
  // with `places`.
  const std::pair<const placeKey, placement>* lastPlace = nullptr;
  std::unordered_map<runKey, atlasEntry, runKeyHash> runs;
  std::unordered_map<uint64_t, atlasEntry> masks;
  std::unordered_map<uint64_t, GlyphImage> transient;
  std::unordered_map<uint64_t, uint64_t> recent;
  std::array<bool, 2> full{};
  std::array<int64_t, 2> want{};
  std::array<scene::IPoint, 2> wantSize{};
  int64_t failed = 0;
  bool subpixel = false;
  int rooms = 0;
  // Scratch of the paragraph layout, reused from layout to layout.
  std::vector<int> starts;
  std::vector<float> advances;
  std::vector<char32_t> ellipsized;
  std::vector<char32_t> mark;
  std::vector<Span> tailSpans;
  std::vector<Span> markSpans;
  std::vector<Glyph> ellipsisGlyphs;
  std::vector<shapedRun> ellipsisRuns;
  Boundaries graphemes;
  std::unordered_map<markKey, float, markHash> marks;

  // The system's mask (0) and colour (1) atlas.
  std::array<scene::Atlas*, 2> atlases{};

  // Internal operations; the lock is held.
  text::engine& engine();
  // Glyph images (the lock held): the cached image of one glyph, its Left
  // moved by the placement shift.
  GlyphImage glyph(const FontRef& font, uint32_t id, float scale, float x, Shade shade, bool sub);
  binned place(const FontRef& font, float scale, float x, bool sub);
  GlyphImage rasterize(const Font& font, uint32_t id, float scale, float x, Shade shade, bool sub);
  // A permanent place for a w × h image; a failure marks the atlas full.
  std::optional<scene::IPoint> alloc(bool color, int64_t w, int64_t h);
  void markFull(int atlas, int64_t w, int64_t h);
  void makeRoom(bool color, int64_t want, scene::IPoint wantSize, bool grow);
  // The coverage of glyph images drawn at pen xs, summed and clamped.
  bitmap addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, int64_t f0);
  FontRef font(const Style& style);
  void useLayout(cachedLayout& c);
  void unlinkLayout(cachedLayout& c);
  void removeLayout(cachedLayout& c);
  void clearLayouts();
  // A new entry holding the complete layout of `p` (paragraph layout); lines
  // ahead of an edit are kept from `before` (moved out of `owned`, the same
  // layout, when the caller gives it up).
  std::unique_ptr<cachedLayout> layout(const Params& p, const Layout* before = nullptr, Layout* owned = nullptr);
};

// Holds the system's lock for a public operation. Debug builds stop a thread
// that enters a second public operation while inside one, which would
// otherwise deadlock.
class locked {
 public:
  explicit locked(systemState& s) : s_(s) {
    entering(s_);
    s_.mu.lock();
#ifndef NDEBUG
    s_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
  }
  ~locked() { release(); }
  locked(const locked&) = delete;
  // Stops a debug build when an operation is called from inside another
  // on the same thread, for operations that take no lock as for the rest.
  static void entering([[maybe_unused]] const systemState& s) {
#ifndef NDEBUG
    if (s.holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      base::Misusef("velk: a text system operation called from inside another on the same thread; "
                    "call it after the first returns");
    }
#endif
  }
  locked& operator=(const locked&) = delete;

  // Releases the lock early (reacquire with acquire).
  void release() {
    if (!held_) return;
#ifndef NDEBUG
    s_.holder.store(std::thread::id{}, std::memory_order_relaxed);
#endif
    s_.mu.unlock();
    held_ = false;
  }
  void acquire() {
    s_.mu.lock();
#ifndef NDEBUG
    s_.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    held_ = true;
  }

 private:
  systemState& s_;
  bool held_ = true;
};

// The shade a font's images are drawn with: fonts whose images ignore the
// shade share one image for every shade.
Shade normalShade(const Font& f, Shade shade) noexcept;
// A scale quantised to 1/256.
uint32_t quantScale(float scale) noexcept;

// Metrics of a font (which may be none) for a style.
FontMetrics metricsOf(const Font* f, const Style& style);
// The byte estimate of a cached layout.
int64_t layoutBytes(const Layout& l);
// Left-to-right text without right-to-left letters or direction controls:
// every engine gives it one direction throughout.
bool plainLTR(std::span<const char32_t> runes);
// Whether a paragraph is right to left: its first strong letter decides.
bool isRTL(std::span<const char32_t> runes, bool rtl);
// The inline-object span holding a rune, or none.
const Span* objectAt(std::span<const Span> spans, int i);

}  // namespace velk::text
