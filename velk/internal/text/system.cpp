/*
 * Runs the text system's caches around an engine that is made on first use. Fonts are cached by
 * normalised style and laid-out texts by their full parameters; the hashes for the glyph,
 * placement, run and mark caches are defined here too. Each public System method takes the state's
 * lock. Layout returns a cached layout or builds, sizes and stores a new one, evicting the least
 * recently used entries by byte budget, idle frames and entry count. EndFrame ages entries, and
 * each setting change bumps a generation counter and drops the caches it affects.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/strings.h"
#include "velk/internal/text/system_state.h"

namespace velk::text {
namespace {

// Table of the sRGB transfer function: entry i is the linear value, from 0 to 1, of the 8-bit
// channel value i.
std::array<float, 256> srgbToLinear() {
  std::array<float, 256> t{};
  for (size_t i = 0; i < t.size(); i++) {
    const double c = static_cast<double>(i) / 255;
    t[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return t;
}

// Mixing as boost's hash_combine does, on 64 bits.
inline size_t mix(size_t h, size_t v) noexcept { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 12) + (h >> 4)); }
inline size_t hashFloat(float f) noexcept {
  // Equal floats hash equally: 0 and -0 alike; a NaN equals nothing anyway.
  uint32_t bits = 0;
  if (f != 0) std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
inline size_t hashString(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

}  // namespace

const std::array<float, 256> SRGBToLinear = srgbToLinear();

size_t hashStyle(const Style& s) noexcept {
  size_t h = hashString(s.Family);
  h = mix(h, hashFloat(s.Size));
  h = mix(h, static_cast<size_t>(s.Weight));
  h = mix(h, s.Italic);
  h = mix(h, hashFloat(s.LineHeight));
  h = mix(h, hashFloat(s.LetterSpacing));
  h = mix(h, hashString(s.Features));
  return mix(h, hashString(s.Lang));
}

size_t hashParams(const Params& p) noexcept {
  size_t h = hashString(p.Text);
  h = mix(h, hashStyle(p.Style));
  h = mix(h, hashFloat(p.Width));
  h = mix(h, static_cast<size_t>(p.MaxLines));
  h = mix(h, hashString(p.Ellipsis));
  // The four flags take bits 0 to 3 and Align starts at bit 8, so all of them share one mixed word
  // without overlapping.
  h = mix(h, size_t{p.NoWrap} | size_t{p.RTL} << 1 | size_t{p.KeepSpaces} << 2 | size_t{p.NoBreakWords} << 3 |
                 size_t{p.Align} << 8);
  return mix(h, hashString(p.Spans));
}

// Under the defaulted operator==, a Params holding a NaN in one of these floats equals no Params,
// not even itself, so an equality lookup can never find it again.
bool holdsNaN(const Params& p) noexcept {
  return std::isnan(p.Width) || std::isnan(p.Style.Size) || std::isnan(p.Style.LineHeight) ||
         std::isnan(p.Style.LetterSpacing);
}

size_t markHash::operator()(const markKey& k) const noexcept {
  return mix(mix(hashStyle(k.style), hashString(k.mark)), k.rtl);
}
size_t glyphKeyHash::operator()(const glyphProbe& k) const noexcept {
  size_t h = std::hash<const Font*>{}(k.font);
  h = mix(h, k.id);
  h = mix(h, k.scale);
  return mix(h, size_t{k.subX} | size_t{k.shade} << 32 | size_t{k.subpixel} << 40);
}
size_t glyphKeyHash::operator()(const glyphKey& k) const noexcept {
  // Hashes through the probe overload, so a stored key and a raw-pointer probe for the same glyph
  // land in the same bucket.
  return (*this)(glyphProbe{k.font.get(), k.id, k.scale, k.subX, k.shade, k.subpixel});
}
size_t placeKeyHash::operator()(const placeProbe& k) const noexcept {
  return mix(mix(std::hash<const Font*>{}(k.font), k.scale), k.subpixel);
}
size_t placeKeyHash::operator()(const placeKey& k) const noexcept {
  return (*this)(placeProbe{k.font.get(), k.scale, k.subpixel});
}
size_t runKeyHash::operator()(const runKey& k) const noexcept {
  return mix(std::hash<const Font*>{}(k.font.get()), hashString(k.key));
}

// With no font, or a font whose ascent is not positive, ascent and descent fall back to 0.8 and
// 0.2 of the size: size 14 gives 11.2 and 2.8, and a line height of 14 when LineHeight is unset. A
// LineHeight of 1.5 at size 12 gives 18.
FontMetrics metricsOf(const Font* f, const Style& style) {
  const float size = style.Size > 0 ? style.Size : 14;
  FontMetrics m;
  float gap = 0;
  if (f && f->Ascent > 0) {
    m.Ascent = f->Ascent;
    m.Descent = f->Descent;
    gap = std::max(f->LineGap, 0.0f);
  } else {
    m.Ascent = 0.8f * size;
    m.Descent = 0.2f * size;
  }
  m.LineHeight = style.LineHeight > 0 ? style.LineHeight * size : m.Ascent + m.Descent + gap;
  return m;
}

// Estimates the bytes a layout holds, counting vector capacities rather than sizes; Layout and
// EndFrame compare these sums against the cache's byte limits.
int64_t layoutBytes(const Layout& l) {
  auto len = [](const std::string& s) { return static_cast<int64_t>(s.size()); };
  int64_t n = 576;
  if (l.Lines.capacity() > 1) n += 152 * static_cast<int64_t>(l.Lines.capacity());
  const Params& p = l.Params;
  n += len(p.Text) + len(p.Spans) + len(p.Ellipsis) + len(p.Style.Family) + len(p.Style.Features) +
       len(p.Style.Lang);
  n += 4 * static_cast<int64_t>(l.Runes.capacity()) + 8 * (static_cast<int64_t>(l.Runes.size()) + 1);
  for (const Line& line : l.Lines) {
    n += 56 * static_cast<int64_t>(line.Glyphs.capacity()) + 72 * (int64_t{line.End} - line.Start) + 72;
  }
  return n;
}

text::engine& systemState::engine() {
  if (eng) return *eng;
  // Falls back to newEngine when no factory was given, and to a stub when either returns null, so
  // eng is never null past this point.
  eng = make_engine ? make_engine() : newEngine();
  if (!eng) eng = std::make_unique<stubEngine>();
  // Applies the UI family and rendering that SetUIFamily and SetFontRendering only record while no
  // engine exists.
  if (auto* u = eng->asUIFamilySetter()) u->setUIFamily(uiFamily);
  if (auto* r = eng->asFontRenderer(); r && rendering) r->setFontRendering((*rendering)[0], (*rendering)[1], (*rendering)[2]);
  joins.store(eng->join(), std::memory_order_relaxed);
  // Stored last with release order, after joins and the settings above, so a reader that loads
  // made_engine with acquire also sees those writes.
  made_engine.store(eng.get(), std::memory_order_release);
  return *eng;
}

FontRef systemState::font(const Style& style) {
  // The key keeps only family, size, weight and slant, with size and weight normalised. Styles
  // differing only in spacing, line height, features or language share one font, and a NaN size
  // maps to 14.
  Style key;
  key.Family = style.Family;
  key.Size = style.Size > 0 ? style.Size : 14;
  key.Weight = style.weight();
  key.Italic = style.Italic;
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  FontRef f = engine().font(key);
  if (fonts.size() >= kFontEntries) fonts.clear();
  fonts.emplace(std::move(key), f);
  return f;
}

// Moves c to the newest end of the recency list, which runs from oldest along the next links, and
// stamps it with the current frame.
void systemState::useLayout(cachedLayout& c) {
  c.used = frame;
  if (newest == &c) return;
  if (c.linked) unlinkLayout(c);
  c.prev = newest;
  c.next = nullptr;
  if (newest) newest->next = &c;
  newest = &c;
  if (!oldest) oldest = &c;
  c.linked = true;
}

void systemState::unlinkLayout(cachedLayout& c) {
  if (c.prev) c.prev->next = c.next;
  else oldest = c.next;
  if (c.next) c.next->prev = c.prev;
  else newest = c.prev;
  c.prev = c.next = nullptr;
  c.linked = false;
}

void systemState::removeLayout(cachedLayout& c) {
  unlinkLayout(c);
  layoutBytes -= c.bytes;
  // The bytes are subtracted before the erase because c no longer exists afterwards.
  layouts.erase(c.pos);  // destroys c
}

void systemState::clearLayouts() {
  oldest = newest = nullptr;
  layouts.clear();
  layouts.reserve(kLayoutEntries + 1);
  layoutBytes = 0;
  marks.clear();
}

System::System(std::function<std::unique_ptr<engine>()> make_engine)
    : MaskAtlas(1, 256, 256), ColorAtlas(4, 1, 1), s_(std::make_unique<systemState>(std::move(make_engine))) {
  s_->atlases = {&MaskAtlas, &ColorAtlas};
  // The map never holds more than kLayoutEntries entries, so with this many
  // buckets it never rehashes and the positions the entries keep stay valid.
  s_->layouts.reserve(kLayoutEntries + 1);
}

System::~System() = default;

std::unique_ptr<System> newSystem(std::function<std::unique_ptr<engine>()> make_engine) {
  return std::unique_ptr<System>(new System(std::move(make_engine)));
}

System& Shared() {
  // Made once, also when threads race for it, and never destroyed: holders
  // of layouts may outlive static destruction.
  static System* const shared = newSystem().release();
  return *shared;
}

LayoutRef System::Layout(const Params& p) {
  systemState& s = *s_;
  locked lock(s);
  if (auto it = s.layouts.find(&p); it != s.layouts.end()) {
    cachedLayout& c = *it->second;
    s.useLayout(c);
    return c.layout;
  }
  std::unique_ptr<cachedLayout> c = s.layout(p);
  c->bytes = layoutBytes(*c->layout);
  if (c->bytes > kLayoutEntryLimit) return c->layout;
  const int64_t bytes = c->bytes;
  // Evicts while the new total would pass the ceiling, or pass the budget while the oldest entry
  // has been idle 8 or more frames (for example, frame 20 and last used at 12). It also evicts
  // while the map is at its entry count, which keeps it within the reserved room. If every entry
  // goes, the new layout is stored even above the ceiling.
  auto over = [&] {
    const int64_t total = s.layoutBytes + bytes;
    return total > kLayoutCeiling || (total > kLayoutBudget && s.frame - s.oldest->used >= 8) ||
           s.layouts.size() >= kLayoutEntries;
  };
  while (s.oldest && over()) s.removeLayout(*s.oldest);
  cachedLayout& entry = *c;
  const auto buckets = s.layouts.bucket_count();
  // The key points at the Params inside the entry's own layout, so it lives exactly as long as the
  // entry. Keeping pos lets removeLayout erase the entry without a lookup.
  entry.pos = s.layouts.emplace(&entry.layout->Params, std::move(c)).first;
  if (s.layouts.bucket_count() != buckets) {
    // Not expected with the room reserved; should the map rehash all the
    // same, every entry learns its new position.
    for (auto it = s.layouts.begin(); it != s.layouts.end(); ++it) it->second->pos = it;
  }
  s.layoutBytes += bytes;
  s.useLayout(entry);
  return entry.layout;
}

LayoutRef System::Shape(const Params& p) {
  locked lock(*s_);
  return s_->layout(p)->layout;
}

LayoutRef System::Shape(const Params& p, std::shared_ptr<const text::Layout> before) {
  if (!before) return Shape(p);
  // Layouts are made mutable and shared as const: the last holder may take
  // the lines out of its own.
  text::Layout* owned = before.use_count() == 1 ? const_cast<text::Layout*>(before.get()) : nullptr;
  locked lock(*s_);
  return s_->layout(p, before.get(), owned)->layout;
}

FontMetrics System::Metrics(const Style& style) {
  locked lock(*s_);
  const FontRef f = s_->font(style);
  return metricsOf(f.get(), style);
}

uint64_t System::Generation() {
  locked::entering(*s_);
  return s_->gen.load(std::memory_order_acquire);
}

uint64_t System::LayoutsMade() {
  locked lock(*s_);
  return s_->made;
}

void System::EndFrame() {
  systemState& s = *s_;
  locked lock(s);
  std::erase_if(s.recent, [&](const auto& kv) { return s.frame - kv.second >= 8; });
  s.frame++;
  if (s.eng) {
    // Once the engine holds more than 512 fonts, the font, layout, glyph, placement and run caches
    // are all dropped before the engine forgets its fonts. The eviction below is skipped because
    // no layouts remain.
    if (auto* f = s.eng->asFontForgetter(); f && f->fontCount() > 512) {
      s.gen++;
      s.clearLayouts();
      s.fonts.clear();
      s.glyphs.clear();
      s.places.clear();
      s.lastPlace = nullptr;
      s.runs.clear();
      f->forgetFonts();
      return;
    }
  }
  // Over the ceiling, entries go oldest first whatever their age; over only the budget, just
  // entries idle 8 or more frames go. After that, any entry idle more than 240 frames goes
  // regardless of size.
  while (s.oldest && (s.layoutBytes > kLayoutCeiling ||
                      (s.layoutBytes > kLayoutBudget && s.frame - s.oldest->used >= 8))) {
    s.removeLayout(*s.oldest);
  }
  while (s.oldest && s.frame - s.oldest->used > 240) s.removeLayout(*s.oldest);
}

void System::SetFontRendering(const std::string& a, const std::string& b, const std::string& c) {
  systemState& s = *s_;
  locked lock(s);
  const std::array<std::string, 3> v{a, b, c};
  // The values are stored even when unchanged or when no engine exists, so engine() can apply them
  // when it makes one.
  const bool changed = !s.rendering || *s.rendering != v;
  s.rendering = v;
  if (!changed || !s.eng) return;
  fontRenderer* r = s.eng->asFontRenderer();
  if (!r) return;
  r->setFontRendering(a, b, c);
  // Unlike SetUIFamily, this also drops the glyph, placement and run caches; lastPlace is set to
  // null wherever places is cleared.
  s.gen++;
  s.fonts.clear();
  s.clearLayouts();
  s.glyphs.clear();
  s.places.clear();
  s.lastPlace = nullptr;
  s.runs.clear();
}

void System::SetUIFamily(const std::string& family) {
  systemState& s = *s_;
  locked lock(s);
  const bool changed = family != s.uiFamily;
  s.uiFamily = family;
  if (!changed || !s.eng) return;
  uiFamilySetter* u = s.eng->asUIFamilySetter();
  if (!u) return;
  u->setUIFamily(family);
  s.gen++;
  s.fonts.clear();
  s.clearLayouts();
}

void System::SetLanguage(const std::string& lang) {
  systemState& s = *s_;
  locked lock(s);
  // Only layouts and marks are dropped, because the font cache's key holds no language.
  if (lang == s.lang) return;
  s.lang = lang;
  s.gen++;
  s.clearLayouts();
}

std::string System::Language() {
  locked lock(*s_);
  return s_->lang;
}

base::Error System::RegisterFont(std::span<const uint8_t> data, const std::string& name) {
  systemState& s = *s_;
  locked lock(s);
  BASE_RETURN_IF_ERROR(s.engine().registerFont(data, name));
  s.gen++;
  s.families.clear();
  s.listed = false;
  // Bumping familiesGen makes any FontFamilies call that is listing fonts without the lock discard
  // its result.
  s.familiesGen++;
  s.fonts.clear();
  s.clearLayouts();
  return {};
}

std::vector<FontFamily> System::FontFamilies() {
  systemState& s = *s_;
  locked lock(s);
  std::vector<FontFamily> app = s.engine().appFamilies();
  std::vector<FontFamily> installed = s.families;
  const bool listed = s.listed;
  const uint64_t gen = s.familiesGen;
  familyLister lister;
  if (!listed) lister = s.engine().systemFamilies();
  lock.release();
  if (!listed) {
    // Listing installed fonts is slow: it runs without the lock, and the
    // result is kept only when no font was registered meanwhile.
    installed = lister ? lister() : std::vector<FontFamily>{};
    lock.acquire();
    if (s.familiesGen == gen) {
      s.families = installed;
      s.listed = true;
    }
    lock.release();
  }

  std::vector<FontFamily> out;
  std::unordered_map<std::string, size_t> seen;  // lower-case name to its entry
  // Adds one group's families, skipping empty names and names already seen in any letter case,
  // then sorts just that group by lower-case name, with the exact name breaking ties. Registered
  // families go first, so they come ahead of installed ones.
  auto add = [&](const std::vector<FontFamily>& group, bool registered) {
    const size_t first = out.size();
    for (const FontFamily& f : group) {
      if (f.Name.empty()) continue;
      std::string key = base::ToLower(f.Name);
      if (auto it = seen.find(key); it != seen.end()) {
        // The same family again in its own group adds its monospacing; one
        // the application registered hides the installed one.
        if (it->second >= first && f.Monospaced) out[it->second].Monospaced = true;
        continue;
      }
      seen.emplace(std::move(key), out.size());
      out.push_back({f.Name, f.Monospaced, registered});
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), [](const FontFamily& a, const FontFamily& b) {
      const std::string la = base::ToLower(a.Name), lb = base::ToLower(b.Name);
      return la != lb ? la < lb : a.Name < b.Name;
    });
  };
  add(app, true);
  add(installed, false);
  return out;
}

void System::Preload() {
  // Makes the engine and the default font (UI family, size 14, weight 400) ahead of first use.
  locked lock(*s_);
  (void)s_->font(Style{});
}

}  // namespace velk::text
