/*
 * Resolves Core Foundation, Core Text, Core Graphics and Objective-C runtime symbols at run time
 * through an objc::Loader into a ctBinding, and converts strings between UTF-8 and the platform's
 * UTF-16. loadCoreText opens every library before binding, fills the required symbols while a
 * binder gathers each name not found, and fails with one error that lists them all. Only after
 * that check does it bind optional symbols, which may stay null. coreTextOrStub turns a failed
 * load into a stub engine plus a log line, and cfString, goString and utf16Decode do the string
 * conversions.
 */
#include "velk/internal/text/coretext_binding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.h"

namespace velk::text {

namespace {

// Looks symbols up in one library at a time, collecting the names not found.
struct binder {
  // The loader is held by reference, so it must outlive the binder.
  objc::Loader& loader;
  // Names build up across every call, so a single error can report all of them.
  std::vector<std::string> missing;

  void* find(void* lib, const char* name) {
    // A lookup that yields no value is treated the same as a null address.
    auto p = loader.Sym(lib, name);
    return p ? *p : nullptr;
  }
  template <class F>
  void fn(void* lib, F& slot, const char* name) {
    // The slot is assigned even when the symbol is absent, so it then holds null.
    void* p = find(lib, name);
    if (p == nullptr) missing.emplace_back(name);
    slot = reinterpret_cast<F>(p);
  }
  // A constant: the value stored in the exported variable.
  void value(void* lib, cfRef& slot, const char* name, bool required = true) {
    void* p = find(lib, name);
    if (p == nullptr) {
      if (required) missing.emplace_back(name);
      slot = nullptr;
      return;
    }
    slot = *static_cast<const cfRef*>(p);
  }
  // A record passed by address.
  void address(void* lib, const void*& slot, const char* name) {
    slot = find(lib, name);
    if (slot == nullptr) missing.emplace_back(name);
  }
  template <class F>
  void optionalFn(void* lib, F& slot, const char* name) {
    slot = reinterpret_cast<F>(find(lib, name));
  }
};

// The 25 functions called for every shaped paragraph, line and run.
void bindDirect(ctBinding& b, binder& d, void* cf, void* ct) {
  // Each name goes through fn, so any that is absent is recorded and loadCoreText fails.
  d.fn(cf, b.CFRelease, "CFRelease");
  d.fn(cf, b.CFRetain, "CFRetain");
  d.fn(cf, b.CFHash, "CFHash");
  d.fn(cf, b.CFEqual, "CFEqual");
  d.fn(cf, b.CFStringCreateWithCharacters, "CFStringCreateWithCharacters");
  d.fn(cf, b.CFDictionaryCreate, "CFDictionaryCreate");
  d.fn(cf, b.CFDictionaryGetValue, "CFDictionaryGetValue");
  d.fn(cf, b.CFArrayGetCount, "CFArrayGetCount");
  d.fn(cf, b.CFArrayGetValueAtIndex, "CFArrayGetValueAtIndex");
  d.fn(cf, b.CFNumberCreate, "CFNumberCreate");
  d.fn(cf, b.CFAttributedStringCreate, "CFAttributedStringCreate");
  d.fn(cf, b.CFAttributedStringCreateMutableCopy, "CFAttributedStringCreateMutableCopy");
  d.fn(cf, b.CFAttributedStringSetAttribute, "CFAttributedStringSetAttribute");
  d.fn(ct, b.CTTypesetterCreateWithAttributedString, "CTTypesetterCreateWithAttributedString");
  d.fn(ct, b.CTTypesetterCreateLine, "CTTypesetterCreateLine");
  d.fn(ct, b.CTLineGetGlyphRuns, "CTLineGetGlyphRuns");
  d.fn(ct, b.CTLineGetStringRange, "CTLineGetStringRange");
  d.fn(ct, b.CTRunGetGlyphCount, "CTRunGetGlyphCount");
  d.fn(ct, b.CTRunGetStringRange, "CTRunGetStringRange");
  d.fn(ct, b.CTRunGetStatus, "CTRunGetStatus");
  d.fn(ct, b.CTRunGetAttributes, "CTRunGetAttributes");
  d.fn(ct, b.CTRunGetGlyphs, "CTRunGetGlyphs");
  d.fn(ct, b.CTRunGetPositions, "CTRunGetPositions");
  d.fn(ct, b.CTRunGetAdvances, "CTRunGetAdvances");
  d.fn(ct, b.CTRunGetStringIndices, "CTRunGetStringIndices");
}

// All of these are required as well; the callback records are bound by address and the attribute
// keys by value.
void bindRequired(ctBinding& b, binder& d, void* cf, void* ct, void* cg, void* objc) {
  d.fn(cf, b.CFDataGetLength, "CFDataGetLength");
  d.fn(cf, b.CFDataGetBytePtr, "CFDataGetBytePtr");
  d.fn(ct, b.CTFontGetUnderlinePosition, "CTFontGetUnderlinePosition");
  d.fn(ct, b.CTFontGetUnderlineThickness, "CTFontGetUnderlineThickness");
  d.fn(ct, b.CTFontGetXHeight, "CTFontGetXHeight");
  d.fn(ct, b.CTFontGetUnitsPerEm, "CTFontGetUnitsPerEm");
  d.fn(ct, b.CTFontCopyTable, "CTFontCopyTable");
  d.fn(ct, b.CTFontCreatePathForGlyph, "CTFontCreatePathForGlyph");
  d.fn(cg, b.CGPathApply, "CGPathApply");
  d.fn(cg, b.CGPathRelease, "CGPathRelease");
  d.fn(cf, b.CFStringCreateWithBytes, "CFStringCreateWithBytes");
  d.fn(cf, b.CFStringGetLength, "CFStringGetLength");
  d.fn(cf, b.CFStringGetCharacters, "CFStringGetCharacters");
  d.fn(cf, b.CFSetCreate, "CFSetCreate");
  d.fn(cf, b.CFArrayCreate, "CFArrayCreate");
  d.fn(cf, b.CFNumberGetValue, "CFNumberGetValue");
  d.fn(cf, b.CFDataCreate, "CFDataCreate");
  d.address(cf, b.kCFTypeDictionaryKeyCallBacks, "kCFTypeDictionaryKeyCallBacks");
  d.address(cf, b.kCFTypeDictionaryValueCallBacks, "kCFTypeDictionaryValueCallBacks");
  d.address(cf, b.kCFTypeSetCallBacks, "kCFTypeSetCallBacks");
  d.address(cf, b.kCFTypeArrayCallBacks, "kCFTypeArrayCallBacks");
  d.value(ct, b.kCTFontAttributeName, "kCTFontAttributeName");
  d.value(ct, b.kCTParagraphStyleAttributeName, "kCTParagraphStyleAttributeName");
  d.value(ct, b.kCTFontFamilyNameAttribute, "kCTFontFamilyNameAttribute");
  d.value(ct, b.kCTFontTraitsAttribute, "kCTFontTraitsAttribute");
  d.value(ct, b.kCTFontWeightTrait, "kCTFontWeightTrait");
  d.value(ct, b.kCTFontSymbolicTrait, "kCTFontSymbolicTrait");
  d.fn(ct, b.CTFontCreateWithFontDescriptor, "CTFontCreateWithFontDescriptor");
  d.fn(ct, b.CTFontManagerCopyAvailableFontFamilyNames, "CTFontManagerCopyAvailableFontFamilyNames");
  d.fn(ct, b.CTFontCreateUIFontForLanguage, "CTFontCreateUIFontForLanguage");
  d.fn(ct, b.CTFontCreateCopyWithSymbolicTraits, "CTFontCreateCopyWithSymbolicTraits");
  d.fn(ct, b.CTFontCreateCopyWithAttributes, "CTFontCreateCopyWithAttributes");
  d.fn(ct, b.CTFontDescriptorCreateWithAttributes, "CTFontDescriptorCreateWithAttributes");
  d.fn(ct, b.CTFontDescriptorCreateMatchingFontDescriptor, "CTFontDescriptorCreateMatchingFontDescriptor");
  d.fn(ct, b.CTFontDescriptorCopyAttribute, "CTFontDescriptorCopyAttribute");
  d.fn(ct, b.CTFontGetAscent, "CTFontGetAscent");
  d.fn(ct, b.CTFontGetDescent, "CTFontGetDescent");
  d.fn(ct, b.CTFontGetLeading, "CTFontGetLeading");
  d.fn(ct, b.CTFontGetSize, "CTFontGetSize");
  d.fn(ct, b.CTFontGetMatrix, "CTFontGetMatrix");
  d.fn(ct, b.CTFontGetSymbolicTraits, "CTFontGetSymbolicTraits");
  d.fn(ct, b.CTFontGetBoundingRectsForGlyphs, "CTFontGetBoundingRectsForGlyphs");
  d.fn(ct, b.CTFontDrawGlyphs, "CTFontDrawGlyphs");
  d.fn(ct, b.CTParagraphStyleCreate, "CTParagraphStyleCreate");
  d.fn(ct, b.CTTypesetterSuggestLineBreak, "CTTypesetterSuggestLineBreak");
  d.fn(cg, b.CGColorSpaceCreateDeviceRGB, "CGColorSpaceCreateDeviceRGB");
  d.fn(cg, b.CGBitmapContextCreate, "CGBitmapContextCreate");
  d.fn(cg, b.CGContextRelease, "CGContextRelease");
  d.fn(cg, b.CGContextSetShouldAntialias, "CGContextSetShouldAntialias");
  d.fn(cg, b.CGContextSetShouldSmoothFonts, "CGContextSetShouldSmoothFonts");
  d.fn(cg, b.CGContextSetAllowsFontSubpixelPositioning, "CGContextSetAllowsFontSubpixelPositioning");
  d.fn(cg, b.CGContextSetShouldSubpixelPositionFonts, "CGContextSetShouldSubpixelPositionFonts");
  d.fn(cg, b.CGContextSetAllowsFontSubpixelQuantization, "CGContextSetAllowsFontSubpixelQuantization");
  d.fn(cg, b.CGContextSetShouldSubpixelQuantizeFonts, "CGContextSetShouldSubpixelQuantizeFonts");
  d.fn(cg, b.CGContextScaleCTM, "CGContextScaleCTM");
  d.fn(cg, b.CGContextSetRGBFillColor, "CGContextSetRGBFillColor");
  d.fn(objc, b.objc_autoreleasePoolPush, "objc_autoreleasePoolPush");
  d.fn(objc, b.objc_autoreleasePoolPop, "objc_autoreleasePoolPop");
}

}  // namespace

base::Result<ctBinding> loadCoreText(objc::Loader& loader) {
  // The handles in libs follow this order; cf, ct, cg and objc below are taken from the first
  // four.
  const char* paths[] = {kCoreFoundationPath, kCoreTextPath, kCoreGraphicsPath, kObjcPath, kAppKitPath};
  void* libs[5] = {};
  std::vector<std::string_view> failed;
  // Every library is tried before returning, so the error names all that failed to open.
  for (size_t i = 0; i < 5; i++) {
    auto h = loader.Open(paths[i]);
    if (h) {
      libs[i] = *h;
    } else {
      failed.emplace_back(paths[i]);
    }
  }
  if (!failed.empty()) return std::unexpected(base::Errorf("cannot load {}", fmt::join(failed, ", ")));
  void *cf = libs[0], *ct = libs[1], *cg = libs[2], *objc = libs[3];

  ctBinding b;
  // One binder serves both required passes, so their missing names share one list.
  binder d{loader, {}};
  bindDirect(b, d, cf, ct);
  bindRequired(b, d, cf, ct, cg, objc);
  // On failure the partly filled binding is dropped, and the optional lookups below are never
  // made.
  if (!d.missing.empty()) return std::unexpected(base::Errorf("missing {}", fmt::join(d.missing, ", ")));

  // These are looked up only once the required set is complete; absent ones stay null and do not
  // cause failure.
  d.value(ct, b.kCTTrackingAttributeName, "kCTTrackingAttributeName", false);
  d.value(ct, b.kCTKernAttributeName, "kCTKernAttributeName", false);
  d.value(ct, b.kCTFontCascadeListAttribute, "kCTFontCascadeListAttribute", false);
  d.value(ct, b.kCTLanguageAttributeName, "kCTLanguageAttributeName", false);
  d.value(ct, b.kCTFontFeatureSettingsAttribute, "kCTFontFeatureSettingsAttribute", false);
  d.value(ct, b.kCTFontOpenTypeFeatureTag, "kCTFontOpenTypeFeatureTag", false);
  d.value(ct, b.kCTFontOpenTypeFeatureValue, "kCTFontOpenTypeFeatureValue", false);
  d.optionalFn(ct, b.CTRunDelegateCreate, "CTRunDelegateCreate");
  d.value(ct, b.kCTRunDelegateAttributeName, "kCTRunDelegateAttributeName", false);
  d.optionalFn(ct, b.CTFontManagerCreateFontDescriptorsFromData, "CTFontManagerCreateFontDescriptorsFromData");
  d.optionalFn(cg, b.CGColorSpaceCreateWithName, "CGColorSpaceCreateWithName");
  // The sRGB name is read only when its function exists; otherwise this code does not set it.
  if (b.CGColorSpaceCreateWithName != nullptr) d.value(cg, b.kCGColorSpaceSRGB, "kCGColorSpaceSRGB", false);

  // NSFont and NSUserDefaults: without the runtime the engine falls back to
  // Core Text's own fonts and smoothing on.
  if (!objc::BindRuntime(b.rt, loader, objc)) {
    b.sendSizeWeight = b.rt.Typed<decltype(b.sendSizeWeight)>();
  }
  return b;
}

// A failed binding is logged with its error text and replaced by a stub engine, so creation always
// gives an engine.
std::unique_ptr<engine> coreTextOrStub(base::Result<ctBinding> b, const std::function<void(std::string_view)>& log) {
  if (!b) {
    log(fmt::format("velk: {}: text will not show", b.error().Text()));
    return std::make_unique<stubEngine>();
  }
  // The binding is moved into a shared const object that the engine holds.
  return newCoreText(std::make_shared<const ctBinding>(std::move(*b)));
}

cfRef cfString(const ctBinding& b, std::string_view s) {
  // Text from theme files may not be UTF-8; the platform would refuse it and
  // the caller would put none into a dictionary.
  std::string valid;
  // Bad input is replaced by a valid copy; s then views into valid, which lives until the call
  // returns.
  if (!base::ValidUTF8(s)) {
    valid = base::ToValidUTF8(s);
    s = valid;
  }
  // The length is in bytes, not runes; under the Core Foundation Create rule the caller owns and
  // must release the string.
  return b.CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(s.data()), static_cast<cfIndex>(s.size()),
                                   kUTF8Encoding, 0);
}

std::string goString(const ctBinding& b, cfRef s) {
  // A null or empty string gives an empty result without any call to copy characters.
  if (s == nullptr) return {};
  cfIndex n = b.CFStringGetLength(s);
  if (n <= 0) return {};
  // The buffer holds one element per UTF-16 unit, the unit that CFStringGetLength counts.
  std::u16string u(static_cast<size_t>(n), u'\0');
  b.CFStringGetCharacters(s, cfRange{0, n}, u.data());
  std::string out;
  // Decoded to code points first, so surrogate pairs become single runes before re-encoding as
  // UTF-8.
  for (char32_t r : utf16Decode(u)) base::AppendRune(out, r);
  return out;
}

std::u32string utf16Decode(std::u16string_view units) {
  std::u32string out;
  // Each unit gives at most one rune, so the input size is an upper bound.
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); i++) {
    char32_t u = units[i];
    // A high surrogate followed by a low one forms a pair; any other unit, including a lone
    // surrogate, takes the else branch.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // For example D83D, DE00 gives 0x3D * 1024 + 0x200 + 0x10000 = 0x1F600.
      out.push_back((u - 0xD800) * 1024 + (units[i + 1] - 0xDC00) + 0x10000);
      // Skips the low half already consumed.
      i++;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace velk::text
