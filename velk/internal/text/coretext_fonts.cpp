// The Core Text engine's fonts: styles to native fonts, Font records, the
// registered faces, the installed families and forgetting fonts.
#include <cmath>
#include <functional>

#include "base/strings.h"
#include "velk/internal/text/coretext_engine.h"

namespace velk::text {

namespace {

constexpr uint32_t kItalicTrait = 0x1, kMonoTrait = 0x400, kColorTrait = 0x2000;

// Releases a native object at the end of a scope.
struct cfOwned {
  // The guard is the only owner of p: it is never copied. The binding must outlive it, and a null
  // p releases nothing, so guarded creation calls may fail without extra checks.
  const ctBinding& b;
  cfRef p;
  ~cfOwned() {
    if (p != nullptr) b.CFRelease(p);
  }
};

// Folds v into the running hash with an added constant and shifts of h, so the order in which
// fields are mixed changes the result.
size_t mix(size_t h, size_t v) noexcept { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// The keys and values must have the same length, because only the key count is passed. The
// dictionary retains its entries through the CFType callbacks, and the caller releases it.
cfRef dict(const ctBinding& b, std::span<const cfRef> keys, std::span<const cfRef> values) {
  return b.CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<cfIndex>(keys.size()),
                              b.kCFTypeDictionaryKeyCallBacks, b.kCFTypeDictionaryValueCallBacks);
}

cfRef numberOf(const ctBinding& b, cfIndex type, const void* v) { return b.CFNumberCreate(nullptr, type, v); }

// The installed family matched at a weight and slant, or none.
cfRef namedDesc(const ctBinding& b, const std::string& family, int weight, bool italic) {
  // Returns null when the family name cannot become a native string. Otherwise the weight and the
  // italic bit go into a traits dictionary, which is nested under the traits attribute beside the
  // family name. The caller owns the returned descriptor.
  cfOwned name{b, cfString(b, family)};
  if (name.p == nullptr) return nullptr;
  double w = ctWeight(weight);
  int32_t sym = italic ? 1 : 0;
  cfOwned wn{b, numberOf(b, kNumberFloat64, &w)};
  cfOwned sn{b, numberOf(b, kNumberSInt32, &sym)};
  cfRef tkeys[] = {b.kCTFontWeightTrait, b.kCTFontSymbolicTrait};
  cfRef tvals[] = {wn.p, sn.p};
  cfOwned traits{b, dict(b, tkeys, tvals)};
  cfRef akeys[] = {b.kCTFontFamilyNameAttribute, b.kCTFontTraitsAttribute};
  cfRef avals[] = {name.p, traits.p};
  cfOwned attrs{b, dict(b, akeys, avals)};
  cfOwned desc{b, b.CTFontDescriptorCreateWithAttributes(attrs.p)};
  if (desc.p == nullptr) return nullptr;
  // Only the family name is mandatory, so weight and slant choose among the family's faces but
  // never cause a miss. A family without an italic face still matches.
  cfRef mandatory[] = {b.kCTFontFamilyNameAttribute};
  cfOwned set{b, b.CFSetCreate(nullptr, mandatory, 1, b.kCFTypeSetCallBacks)};
  return b.CTFontDescriptorCreateMatchingFontDescriptor(desc.p, set.p);
}

// Probes the family's upright 400 face and reads the monospace bit from the matched descriptor's
// symbolic trait. A missing descriptor, traits dictionary or number gives false.
bool monospacedFamily(const ctBinding& b, const std::string& family) {
  cfOwned desc{b, namedDesc(b, family, 400, false)};
  if (desc.p == nullptr) return false;
  cfOwned traits{b, b.CTFontDescriptorCopyAttribute(desc.p, b.kCTFontTraitsAttribute)};
  if (traits.p == nullptr) return false;
  cfRef sym = b.CFDictionaryGetValue(traits.p, b.kCTFontSymbolicTrait);
  int64_t v = 0;
  if (sym == nullptr || b.CFNumberGetValue(sym, kNumberSInt64, &v) == 0) return false;
  return (v & kMonoTrait) != 0;
}

}  // namespace

// Example: weight 450 gives t = 3.5 and i = 3, so the result is table[3] + 0.5 × (0.23 − 0) =
// 0.115. Weight 100 gives −0.8.
double ctWeight(double weight) noexcept {
  static constexpr double table[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
  double w = std::clamp(weight, 100.0, 900.0);
  double t = (w - 100) / 100;
  // Capping i at 7 keeps iu + 1 inside the nine entries at weight 900. There t = 8, and the result
  // is table[7] + 1 × (table[8] − table[7]) = 0.62.
  int i = std::min(static_cast<int>(std::floor(t)), 7);
  auto iu = static_cast<size_t>(i);
  return table[iu] + (t - i) * (table[iu + 1] - table[iu]);
}

// Mixes every field that the defaulted equality compares, so equal keys always hash equally.
size_t ctStyleKeyHash::operator()(const ctStyleKey& k) const noexcept {
  size_t h = std::hash<std::string>{}(k.family);
  h = mix(h, std::hash<float>{}(k.size));
  h = mix(h, std::hash<int>{}(k.weight));
  h = mix(h, k.italic ? 1 : 0);
  return mix(h, std::hash<std::string>{}(k.features));
}

// Hashes the font by address, so two keys match only when they name the same native object, not
// merely equal ones.
size_t ctAttrsKeyHash::operator()(const ctAttrsKey& k) const noexcept {
  size_t h = std::hash<const void*>{}(k.font);
  h = mix(h, k.rtl ? 1 : 0);
  return mix(h, std::hash<std::string>{}(k.lang));
}

// The font is hashed by address, like ctAttrsKey; that is why forgetFonts must clear bands_ when
// addresses may be reused.
size_t ctBandKeyHash::operator()(const ctBandKey& k) const noexcept {
  size_t h = std::hash<const void*>{}(k.font);
  h = mix(h, k.glyph);
  h = mix(h, std::hash<float>{}(k.lo));
  return mix(h, std::hash<float>{}(k.hi));
}

std::unique_ptr<engine> newCoreText(std::shared_ptr<const ctBinding> b) {
  return std::make_unique<coreText>(std::move(b));
}

// bp_ is declared before b_ and delegates_, so both bind to the binding that the shared pointer
// already holds alive.
coreText::coreText(std::shared_ptr<const ctBinding> b) : bp_(std::move(b)), b_(*bp_), delegates_(*bp_) {
  italic_ = cfString(b_, "VeLkItalic");
  // Builds one paragraph style per value of dir, so styles_ is indexed by 0 or 1. Each style comes
  // from a single setting whose one-byte value points at dir, which is an int8_t so that size 1
  // matches.
  for (int8_t dir = 0; dir < 2; dir++) {
    ctParagraphStyleSetting s{13, 1, &dir};
    styles_[dir] = b_.CTParagraphStyleCreate(&s, 1);
  }
  // Both optional symbols must be bound to use the named sRGB space. Device RGB is the fallback,
  // and it is also used when the named call returns null.
  if (b_.CGColorSpaceCreateWithName != nullptr && b_.kCGColorSpaceSRGB != nullptr)
    srgb_ = b_.CGColorSpaceCreateWithName(b_.kCGColorSpaceSRGB);
  if (srgb_ == nullptr) srgb_ = b_.CGColorSpaceCreateDeviceRGB();
  // Read once, before any Font record exists, because fontOf copies smooth_ into each record's
  // shaded flag. Later changes to the preference are not seen.
  smooth_ = fontSmoothing();
}

// Engine-held Font records go first; their deleters release natives through bp_. Then the primary
// fonts and attribute dictionaries go, then every registered descriptor, one release per stored
// copy since each copy was retained separately. Last go the four objects created in the
// constructor.
coreText::~coreText() {
  forgetFonts();
  forgetPrimary();
  for (auto& [name, faces] : registered_)
    for (auto& f : faces) b_.CFRelease(f.desc);
  for (cfRef p : {styles_[0], styles_[1], srgb_, italic_})
    if (p != nullptr) b_.CFRelease(p);
}

// Returns true when the runtime, NSUserDefaults or the defaults object is missing, or the key is
// unset. The objectForKey: check is needed because integerForKey: returns 0 both for an absent key
// and for a key set to 0.
bool coreText::fontSmoothing() {
  const objc::Runtime& rt = b_.rt;
  if (!rt.Ready()) return true;
  // Drains objects autoreleased by these sends at the end of the scope.
  objc::Pool pool(rt);
  objc::Class cls = rt.getClass("NSUserDefaults");
  if (cls == 0) return true;
  objc::Handle defaults = rt.Send(cls, rt.registerName("standardUserDefaults"));
  if (defaults == 0) return true;
  cfOwned key{b_, cfString(b_, "AppleFontSmoothing")};
  if (rt.Send(defaults, rt.registerName("objectForKey:"), key.p) == 0) return true;
  return rt.Send(defaults, rt.registerName("integerForKey:"), key.p) != 0;
}

// Every cached primary font holds one reference owned by this table.
void coreText::forgetPrimary() {
  for (auto& [k, f] : primary_) b_.CFRelease(f);
  primary_.clear();
  // The cached attribute dictionaries hold the primary fonts; dropping them
  // with the table keeps both bounded.
  for (auto& [k, d] : attrs_) b_.CFRelease(d);
  attrs_.clear();
}

// Null when no native font could be made, not even the system font.
FontRef coreText::font(const Style& style) {
  cfRef f = ctFont(style);
  return f == nullptr ? nullptr : fontOf(f);
}

// The returned font is owned by primary_ and is not retained for the caller. It stays valid only
// until the table is flushed, which happens when a 257th distinct key arrives or a font is
// registered.
cfRef coreText::ctFont(const Style& style) {
  ctStyleKey k{style.Family, style.FontSize(), style.weight(), style.Italic, style.Features};
  // A NaN size is cached and built as 14 points, whatever FontSize() gave.
  if (std::isnan(style.Size)) k.size = 14;
  if (auto it = primary_.find(k); it != primary_.end()) return it->second;
  if (primary_.size() >= 256) forgetPrimary();

  // Resolves the plain font first, which is cached under its own featureless key. If the feature
  // copy fails, the base is retained, so each table entry owns exactly one reference and
  // forgetPrimary can release both.
  if (!k.features.empty()) {
    Style plain;
    plain.Family = k.family;
    plain.Size = k.size;
    plain.Weight = k.weight;
    plain.Italic = k.italic;
    cfRef base = ctFont(plain);
    if (base == nullptr) return nullptr;
    cfRef f = withFeatures(base, features(k.features));
    if (f == nullptr) f = b_.CFRetain(base);
    primary_.emplace(std::move(k), f);
    return f;
  }

  // Names are tried in order until one resolves. from ends one past the resolved name. For names
  // {Foo, Bar, serif}, a resolved Foo leaves from = 1, so only Bar feeds the cascade, because
  // generic names are skipped.
  auto names = familyList(k.family);
  cfRef f = nullptr;
  size_t from = 0;
  for (; from < names.size() && f == nullptr; from++) {
    const std::string& name = names[from];
    std::string_view g = generic(name);
    if (g == "serif") {
      for (const char* n : {"Times New Roman", "Times", "Georgia"}) {
        f = named(n, static_cast<double>(k.size), k.weight, k.italic);
        if (f != nullptr) break;
      }
    } else if (g == "monospace") {
      f = systemFont(static_cast<double>(k.size), k.weight, k.italic, true);
    } else if (g == "sans-serif" || g == "system-ui") {
      f = systemFont(static_cast<double>(k.size), k.weight, k.italic, false);
    } else if (auto r = registered_.find(base::ToLower(name)); r != registered_.end()) {
      f = registeredFont(r->second, k);
    } else {
      f = named(name, static_cast<double>(k.size), k.weight, k.italic);
    }
  }
  // When no listed name resolves, the system font is used without a cascade list. If even that
  // fails, nothing is cached and a later call tries again.
  if (f == nullptr) {
    f = systemFont(static_cast<double>(k.size), k.weight, k.italic, false);
    if (f != nullptr) primary_.emplace(std::move(k), f);
    return f;
  }

  // The remaining names become fallback fonts, but only when the optional cascade attribute is
  // bound.
  if (b_.kCTFontCascadeListAttribute != nullptr) {
    std::vector<cfRef> cascade;
    for (size_t i = from; i < names.size(); i++) {
      if (!generic(names[i]).empty()) continue;
      if (auto r = registered_.find(base::ToLower(names[i])); r != registered_.end()) {
        double target = ctWeight(k.weight);
        const ctRegisteredFace* best = nullptr;
        double cost = 0;
        for (auto& face : r->second) {
          // Same cost as registeredFont. Trait weights span −0.8 to 0.62, so the slant penalty of
          // 4 makes any face with the right slant win. For a target of 0.115 with faces at 0.0
          // upright and 0.23 italic, an upright request costs 0.115 against 4.115.
          double c = std::abs(face.weight - target) + (face.italic != k.italic ? 4 : 0);
          if (best == nullptr || c < cost) best = &face, cost = c;
        }
        if (best != nullptr) cascade.push_back(b_.CFRetain(best->desc));
      } else if (cfRef d = namedDesc(b_, names[i], k.weight, k.italic)) {
        cascade.push_back(d);
      }
    }
    if (!cascade.empty()) {
      cfOwned arr{b_, b_.CFArrayCreate(nullptr, cascade.data(), static_cast<cfIndex>(cascade.size()),
                                       b_.kCFTypeArrayCallBacks)};
      cfRef key = b_.kCTFontCascadeListAttribute;
      cfOwned attrs{b_, dict(b_, {&key, 1}, {&arr.p, 1})};
      cfOwned desc{b_, b_.CTFontDescriptorCreateWithAttributes(attrs.p)};
      // If the copy fails, the font without fallbacks is kept. The array has retained the
      // descriptors, so the local references can go either way.
      if (cfRef copy = b_.CTFontCreateCopyWithAttributes(f, 0, nullptr, desc.p)) {
        b_.CFRelease(f);
        f = copy;
      }
      for (cfRef d : cascade) b_.CFRelease(d);
    }
  }
  primary_.emplace(std::move(k), f);
  return f;
}

// Prefers the NSFont weighted class method, sent through the typed pointer because its arguments
// are floats. respondsToSelector: guards systems that lack the method. An NSFont can be used as a
// Core Text font because the two are toll-free bridged. The caller owns the result.
cfRef coreText::systemFont(double size, int weight, bool italic, bool mono) {
  cfRef f = nullptr;
  const objc::Runtime& rt = b_.rt;
  if (rt.Ready() && b_.sendSizeWeight != nullptr) {
    objc::Pool pool(rt);
    objc::Class cls = rt.getClass("NSFont");
    objc::Sel sel = rt.registerName(mono ? "monospacedSystemFontOfSize:weight:" : "systemFontOfSize:weight:");
    if (cls != 0 && rt.Send(cls, rt.registerName("respondsToSelector:"), sel) != 0) {
      objc::Handle h = b_.sendSizeWeight(cls, sel, size, ctWeight(weight));
      // Autoreleased: kept beyond the pool.
      if (h != 0) f = b_.CFRetain(reinterpret_cast<cfRef>(h));
    }
  }
  // Without the runtime or method, monospace falls back to Menlo and other requests to the UI font
  // for language.
  if (f == nullptr) {
    f = mono ? named("Menlo", size, weight, false) : b_.CTFontCreateUIFontForLanguage(2, size, nullptr);
  }
  // If the italic copy fails, the upright font is returned rather than none.
  if (f != nullptr && italic) {
    if (cfRef copy = b_.CTFontCreateCopyWithSymbolicTraits(f, 0, nullptr, kItalicTrait, kItalicTrait)) {
      b_.CFRelease(f);
      f = copy;
    }
  }
  return f;
}

// Null when the family does not match; the caller owns the font.
cfRef coreText::named(const std::string& family, double size, int weight, bool italic) {
  cfOwned desc{b_, namedDesc(b_, family, weight, italic)};
  if (desc.p == nullptr) return nullptr;
  return b_.CTFontCreateWithFontDescriptor(desc.p, size, nullptr);
}

// Picks the lowest cost; the strict comparison keeps the earlier face on a tie. A size of zero or
// less becomes 14 points.
cfRef coreText::registeredFont(const std::vector<ctRegisteredFace>& faces, const ctStyleKey& k) {
  double target = ctWeight(k.weight);
  const ctRegisteredFace* best = nullptr;
  double cost = 0;
  for (auto& face : faces) {
    double c = std::abs(face.weight - target) + (face.italic != k.italic ? 4 : 0);
    if (best == nullptr || c < cost) best = &face, cost = c;
  }
  if (best == nullptr) return nullptr;
  return b_.CTFontCreateWithFontDescriptor(best->desc, k.size > 0 ? static_cast<double>(k.size) : 14.0, nullptr);
}

// Null means nothing was applied, either because there are no features or the optional keys are
// unbound, and the caller keeps the base font. Each feature becomes a dictionary of its
// four-character tag and integer value.
cfRef coreText::withFeatures(cfRef font, const std::vector<feature>& fs) {
  if (fs.empty() || b_.kCTFontFeatureSettingsAttribute == nullptr || b_.kCTFontOpenTypeFeatureTag == nullptr ||
      b_.kCTFontOpenTypeFeatureValue == nullptr)
    return nullptr;
  std::vector<cfRef> settings;
  for (auto& f : fs) {
    cfOwned tag{b_, cfString(b_, std::string_view(f.tag, 4))};
    auto v = static_cast<int64_t>(f.value);
    cfOwned num{b_, numberOf(b_, kNumberSInt64, &v)};
    cfRef keys[] = {b_.kCTFontOpenTypeFeatureTag, b_.kCTFontOpenTypeFeatureValue};
    cfRef values[] = {tag.p, num.p};
    settings.push_back(dict(b_, keys, values));
  }
  cfOwned arr{b_, b_.CFArrayCreate(nullptr, settings.data(), static_cast<cfIndex>(settings.size()),
                                   b_.kCFTypeArrayCallBacks)};
  // The array retains the setting dictionaries, so the local references are dropped here.
  for (cfRef s : settings) b_.CFRelease(s);
  cfRef key = b_.kCTFontFeatureSettingsAttribute;
  cfOwned attrs{b_, dict(b_, {&key, 1}, {&arr.p, 1})};
  cfOwned desc{b_, b_.CTFontDescriptorCreateWithAttributes(attrs.p)};
  return b_.CTFontCreateCopyWithAttributes(font, 0, nullptr, desc.p);
}

// Null when the font is already italic or a color font, or when its matrix already has a shear.
// Otherwise the caller owns a copy whose matrix c is the shared shear.
cfRef coreText::syntheticItalic(cfRef font) {
  if (font == nullptr) return nullptr;
  if ((b_.CTFontGetSymbolicTraits(font) & (kItalicTrait | kColorTrait)) != 0) return nullptr;
  cgAffineTransform m = b_.CTFontGetMatrix(font);
  if (m.c != 0) return nullptr;
  m.c = static_cast<double>(syntheticItalicShear);
  return b_.CTFontCreateCopyWithAttributes(font, 0, &m, nullptr);
}

// Cached by address; forgetFonts clears this cache because a new font may reuse an address.
bool coreText::isColor(cfRef font) {
  auto it = color_.find(font);
  if (it != color_.end()) return it->second;
  bool c = (b_.CTFontGetSymbolicTraits(font) & kColorTrait) != 0;
  color_.emplace(font, c);
  return c;
}

// Looks first for this exact address, then for any native font in the same CFHash bucket that
// CFEqual calls equal. Distinct native objects for one font therefore share a record.
FontRef coreText::fontOf(cfRef n) {
  if (auto it = native_.find(n); it != native_.end()) return it->second;
  auto& bucket = fonts_[b_.CFHash(n)];
  for (auto& f : bucket) {
    if (f->native.get() == n || b_.CFEqual(f->native.get(), n) != 0) return f;
  }
  auto f = std::make_shared<Font>();
  f->Size = static_cast<float>(b_.CTFontGetSize(n));
  f->Ascent = static_cast<float>(b_.CTFontGetAscent(n));
  f->Descent = static_cast<float>(b_.CTFontGetDescent(n));
  f->LineGap = static_cast<float>(b_.CTFontGetLeading(n));
  // The record holds its own reference, released when its last holder (the
  // engine or a laid-out line) lets go.
  f->native = NativeFont(b_.CFRetain(n), [bp = bp_](const void* p) { bp->CFRelease(p); });
  bool color = isColor(n);
  f->shaded = smooth_ && !color;
  f->thickens = !color;
  bucket.push_back(f);
  native_.emplace(n, f);
  return f;
}

// Counts distinct records in the buckets; native_ is not counted.
int coreText::fontCount() {
  size_t n = 0;
  for (auto& [h, bucket] : fonts_) n += bucket.size();
  return static_cast<int>(n);
}

void coreText::forgetFonts() {
  // Only the engine's own references go: a Font a layout still holds keeps
  // its native font until the layout lets go.
  fonts_.clear();
  native_.clear();
  oblique_.clear();
  color_.clear();
  // Ink bands are keyed by native font address, which a new font may reuse.
  bands_.clear();
}

// Gives one entry per registered descriptor, in registration order, so a family may repeat. It is
// monospaced when any face stored under its lowercase name is.
std::vector<FontFamily> coreText::appFamilies() {
  std::vector<FontFamily> out;
  for (auto& name : names_) {
    bool mono = false;
    if (auto it = registered_.find(base::ToLower(name)); it != registered_.end())
      for (auto& f : it->second) mono = mono || f.mono;
    out.push_back(FontFamily{.Name = name, .Monospaced = mono, .Registered = false});
  }
  return out;
}

familyLister coreText::systemFamilies() {
  // The lister captures only the binding, so it can run after the engine is gone and never touches
  // the engine's caches.
  return [bp = bp_]() {
    const ctBinding& b = *bp;
    std::vector<FontFamily> out;
    cfOwned arr{b, b.CTFontManagerCopyAvailableFontFamilyNames()};
    if (arr.p == nullptr) return out;
    cfIndex n = b.CFArrayGetCount(arr.p);
    for (cfIndex i = 0; i < n; i++) {
      std::string name = goString(b, b.CFArrayGetValueAtIndex(arr.p, i));
      // Names that are empty or begin with a dot are skipped. Each kept family costs one
      // descriptor match in monospacedFamily.
      if (name.empty() || name.front() == '.') continue;
      out.push_back(FontFamily{.Name = name, .Monospaced = monospacedFamily(b, name), .Registered = false});
    }
    return out;
  };
}

// Each descriptor in the data becomes a face stored under its lowercase family and, when
// different, the lowercase given name. For two faces of family Foo registered as "bar", both land
// under "foo" and "bar", and names_ gains "bar" twice.
base::Error coreText::registerFont(std::span<const uint8_t> data, const std::string& name) {
  if (b_.CTFontManagerCreateFontDescriptorsFromData == nullptr)
    return base::Error::New("velk: adding fonts needs macOS 10.13 or later");
  if (data.empty()) return base::Error::New("velk: no font data");
  cfOwned bytes{b_, b_.CFDataCreate(nullptr, data.data(), static_cast<cfIndex>(data.size()))};
  cfOwned descs{b_, bytes.p == nullptr ? nullptr : b_.CTFontManagerCreateFontDescriptorsFromData(bytes.p)};
  cfIndex n = descs.p == nullptr ? 0 : b_.CFArrayGetCount(descs.p);
  // An empty array and a failed conversion both end here without changing anything.
  if (n <= 0) return base::Error::New("velk: cannot add font: not a font Core Text reads");
  for (cfIndex i = 0; i < n; i++) {
    cfRef d = b_.CFArrayGetValueAtIndex(descs.p, i);
    ctRegisteredFace face{.desc = b_.CFRetain(d), .weight = 0, .italic = false, .mono = false};
    std::string family;
    {
      cfOwned fam{b_, b_.CTFontDescriptorCopyAttribute(d, b_.kCTFontFamilyNameAttribute)};
      family = goString(b_, fam.p);
    }
    {
      cfOwned traits{b_, b_.CTFontDescriptorCopyAttribute(d, b_.kCTFontTraitsAttribute)};
      if (traits.p != nullptr) {
        // A face without a weight trait keeps weight 0, which is the regular weight in ctWeight's
        // scale.
        if (cfRef w = b_.CFDictionaryGetValue(traits.p, b_.kCTFontWeightTrait))
          b_.CFNumberGetValue(w, kNumberFloat64, &face.weight);
        int64_t sym = 0;
        if (cfRef s = b_.CFDictionaryGetValue(traits.p, b_.kCTFontSymbolicTrait))
          b_.CFNumberGetValue(s, kNumberSInt64, &sym);
        face.italic = (sym & 1) != 0;
      }
    }
    {
      // Mono is probed on a real 12-point font, since the descriptor alone may lack the trait.
      cfOwned f{b_, b_.CTFontCreateWithFontDescriptor(d, 12, nullptr)};
      face.mono = f.p != nullptr && (b_.CTFontGetSymbolicTraits(f.p) & kMonoTrait) != 0;
    }
    std::string lf = base::ToLower(family), ln = base::ToLower(name);
    if (!lf.empty()) registered_[lf].push_back(face);
    if (!ln.empty() && ln != lf) {
      // The second key gets its own reference, so each stored copy is released once.
      b_.CFRetain(face.desc);
      registered_[ln].push_back(face);
    }
    names_.push_back(name.empty() ? family : name);
    if (lf.empty() && ln.empty()) b_.CFRelease(face.desc);
  }
  // Flushes the primary fonts so that styles resolved earlier, possibly to the fallback font, are
  // looked up again against the new faces.
  forgetPrimary();
  return {};
}

}  // namespace velk::text
