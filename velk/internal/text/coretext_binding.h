// The Core Text engine's binding: the Core Foundation, Core Text and Core
// Graphics functions and constants it uses, looked up at run time through an
// objc::Loader (nothing is linked against), the records passed by value with
// the platform's layouts, and the conversions between text and native
// strings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/objc/objc.h"
#include "velk/internal/text/engine.h"

namespace velk::text {

// A native object (CFTypeRef), null for none.
using cfRef = const void*;
// CFIndex.
using cfIndex = long;

struct cfRange {
  cfIndex location = 0, length = 0;  // UTF-16 units
};
struct cgPoint {
  double x = 0, y = 0;
};
struct cgSize {
  double w = 0, h = 0;
};
struct cgRect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct cgAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
struct ctParagraphStyleSetting {
  uint32_t spec = 0;
  uintptr_t size = 0;
  const void* value = nullptr;
};
// One element of a path: 0 move, 1 line, 2 quadratic, 3 cubic, 4 close.
struct cgPathElement {
  int32_t kind = 0;
  const cgPoint* points = nullptr;
};
// CTRunDelegateCallbacks: version 1 and four callbacks of the reference.
struct runDelegateCallbacks {
  cfIndex version = 1;
  void (*dealloc)(void*) = nullptr;
  double (*ascent)(void*) = nullptr;
  double (*descent)(void*) = nullptr;
  double (*width)(void*) = nullptr;
};

// Native constants used as numbers and encodings.
inline constexpr uint32_t kUTF8Encoding = 0x08000100;
inline constexpr cfIndex kNumberSInt32 = 3, kNumberSInt64 = 4, kNumberFloat64 = 6;

// One slot per bound symbol, filled once by loadCoreText. Optional slots
// may be empty.
struct ctBinding {
  // The shaping path.
  void (*CFRelease)(cfRef) = nullptr;
  cfRef (*CFRetain)(cfRef) = nullptr;
  unsigned long (*CFHash)(cfRef) = nullptr;
  uint8_t (*CFEqual)(cfRef, cfRef) = nullptr;
  cfRef (*CFStringCreateWithCharacters)(cfRef, const char16_t*, cfIndex) = nullptr;
  cfRef (*CFDictionaryCreate)(cfRef, const cfRef*, const cfRef*, cfIndex, const void*, const void*) = nullptr;
  cfRef (*CFDictionaryGetValue)(cfRef, cfRef) = nullptr;
  cfIndex (*CFArrayGetCount)(cfRef) = nullptr;
  cfRef (*CFArrayGetValueAtIndex)(cfRef, cfIndex) = nullptr;
  cfRef (*CFNumberCreate)(cfRef, cfIndex, const void*) = nullptr;
  cfRef (*CFAttributedStringCreate)(cfRef, cfRef, cfRef) = nullptr;
  cfRef (*CFAttributedStringCreateMutableCopy)(cfRef, cfIndex, cfRef) = nullptr;
  void (*CFAttributedStringSetAttribute)(cfRef, cfRange, cfRef, cfRef) = nullptr;
  cfRef (*CTTypesetterCreateWithAttributedString)(cfRef) = nullptr;
  cfRef (*CTTypesetterCreateLine)(cfRef, cfRange) = nullptr;
  cfRef (*CTLineGetGlyphRuns)(cfRef) = nullptr;
  cfRange (*CTLineGetStringRange)(cfRef) = nullptr;
  cfIndex (*CTRunGetGlyphCount)(cfRef) = nullptr;
  cfRange (*CTRunGetStringRange)(cfRef) = nullptr;
  uint32_t (*CTRunGetStatus)(cfRef) = nullptr;
  cfRef (*CTRunGetAttributes)(cfRef) = nullptr;
  void (*CTRunGetGlyphs)(cfRef, cfRange, uint16_t*) = nullptr;
  void (*CTRunGetPositions)(cfRef, cfRange, cgPoint*) = nullptr;
  void (*CTRunGetAdvances)(cfRef, cfRange, cgSize*) = nullptr;
  void (*CTRunGetStringIndices)(cfRef, cfRange, cfIndex*) = nullptr;

  // Required, in lookup order.
  cfIndex (*CFDataGetLength)(cfRef) = nullptr;
  const uint8_t* (*CFDataGetBytePtr)(cfRef) = nullptr;
  double (*CTFontGetUnderlinePosition)(cfRef) = nullptr;
  double (*CTFontGetUnderlineThickness)(cfRef) = nullptr;
  double (*CTFontGetXHeight)(cfRef) = nullptr;
  unsigned (*CTFontGetUnitsPerEm)(cfRef) = nullptr;
  cfRef (*CTFontCopyTable)(cfRef, uint32_t, uint32_t) = nullptr;
  cfRef (*CTFontCreatePathForGlyph)(cfRef, uint16_t, const cgAffineTransform*) = nullptr;
  void (*CGPathApply)(cfRef, void*, void (*)(void*, const cgPathElement*)) = nullptr;
  void (*CGPathRelease)(cfRef) = nullptr;
  cfRef (*CFStringCreateWithBytes)(cfRef, const uint8_t*, cfIndex, uint32_t, uint8_t) = nullptr;
  cfIndex (*CFStringGetLength)(cfRef) = nullptr;
  void (*CFStringGetCharacters)(cfRef, cfRange, char16_t*) = nullptr;
  cfRef (*CFSetCreate)(cfRef, const cfRef*, cfIndex, const void*) = nullptr;
  cfRef (*CFArrayCreate)(cfRef, const cfRef*, cfIndex, const void*) = nullptr;
  uint8_t (*CFNumberGetValue)(cfRef, cfIndex, void*) = nullptr;
  cfRef (*CFDataCreate)(cfRef, const uint8_t*, cfIndex) = nullptr;
  const void* kCFTypeDictionaryKeyCallBacks = nullptr;  // addresses of the records
  const void* kCFTypeDictionaryValueCallBacks = nullptr;
  const void* kCFTypeSetCallBacks = nullptr;
  const void* kCFTypeArrayCallBacks = nullptr;
  cfRef kCTFontAttributeName = nullptr;  // values of the constants
  cfRef kCTParagraphStyleAttributeName = nullptr;
  cfRef kCTFontFamilyNameAttribute = nullptr;
  cfRef kCTFontTraitsAttribute = nullptr;
  cfRef kCTFontWeightTrait = nullptr;
  cfRef kCTFontSymbolicTrait = nullptr;
  cfRef (*CTFontCreateWithFontDescriptor)(cfRef, double, const cgAffineTransform*) = nullptr;
  cfRef (*CTFontManagerCopyAvailableFontFamilyNames)() = nullptr;
  cfRef (*CTFontCreateUIFontForLanguage)(uint32_t, double, cfRef) = nullptr;
  cfRef (*CTFontCreateCopyWithSymbolicTraits)(cfRef, double, const cgAffineTransform*, uint32_t, uint32_t) = nullptr;
  cfRef (*CTFontCreateCopyWithAttributes)(cfRef, double, const cgAffineTransform*, cfRef) = nullptr;
  cfRef (*CTFontDescriptorCreateWithAttributes)(cfRef) = nullptr;
  cfRef (*CTFontDescriptorCreateMatchingFontDescriptor)(cfRef, cfRef) = nullptr;
  cfRef (*CTFontDescriptorCopyAttribute)(cfRef, cfRef) = nullptr;
  double (*CTFontGetAscent)(cfRef) = nullptr;
  double (*CTFontGetDescent)(cfRef) = nullptr;
  double (*CTFontGetLeading)(cfRef) = nullptr;
  double (*CTFontGetSize)(cfRef) = nullptr;
  cgAffineTransform (*CTFontGetMatrix)(cfRef) = nullptr;
  uint32_t (*CTFontGetSymbolicTraits)(cfRef) = nullptr;
  cgRect (*CTFontGetBoundingRectsForGlyphs)(cfRef, uint32_t, const uint16_t*, cgRect*, cfIndex) = nullptr;
  void (*CTFontDrawGlyphs)(cfRef, const uint16_t*, const cgPoint*, size_t, cfRef) = nullptr;
  cfRef (*CTParagraphStyleCreate)(const ctParagraphStyleSetting*, size_t) = nullptr;
  cfIndex (*CTTypesetterSuggestLineBreak)(cfRef, cfIndex, double) = nullptr;
  cfRef (*CGColorSpaceCreateDeviceRGB)() = nullptr;
  cfRef (*CGBitmapContextCreate)(void*, size_t, size_t, size_t, size_t, cfRef, uint32_t) = nullptr;
  void (*CGContextRelease)(cfRef) = nullptr;
  void (*CGContextSetShouldAntialias)(cfRef, bool) = nullptr;
  void (*CGContextSetShouldSmoothFonts)(cfRef, bool) = nullptr;
  void (*CGContextSetAllowsFontSubpixelPositioning)(cfRef, bool) = nullptr;
  void (*CGContextSetShouldSubpixelPositionFonts)(cfRef, bool) = nullptr;
  void (*CGContextSetAllowsFontSubpixelQuantization)(cfRef, bool) = nullptr;
  void (*CGContextSetShouldSubpixelQuantizeFonts)(cfRef, bool) = nullptr;
  void (*CGContextScaleCTM)(cfRef, double, double) = nullptr;
  void (*CGContextSetRGBFillColor)(cfRef, double, double, double, double) = nullptr;
  void* (*objc_autoreleasePoolPush)() = nullptr;
  void (*objc_autoreleasePoolPop)(void*) = nullptr;

  // Optional.
  cfRef kCTTrackingAttributeName = nullptr;
  cfRef kCTKernAttributeName = nullptr;
  cfRef kCTFontCascadeListAttribute = nullptr;
  cfRef kCTLanguageAttributeName = nullptr;
  cfRef kCTFontFeatureSettingsAttribute = nullptr;
  cfRef kCTFontOpenTypeFeatureTag = nullptr;
  cfRef kCTFontOpenTypeFeatureValue = nullptr;
  cfRef (*CTRunDelegateCreate)(const runDelegateCallbacks*, void*) = nullptr;
  cfRef kCTRunDelegateAttributeName = nullptr;
  cfRef (*CTFontManagerCreateFontDescriptorsFromData)(cfRef) = nullptr;
  cfRef (*CGColorSpaceCreateWithName)(cfRef) = nullptr;
  cfRef kCGColorSpaceSRGB = nullptr;

  // The Objective-C runtime (NSFont, NSUserDefaults), empty when libobjc
  // lacks it, and the typed sends of messages with float arguments.
  objc::Runtime rt;
  objc::Handle (*sendSizeWeight)(objc::Handle, objc::Sel, double, double) = nullptr;
};

// The libraries, in opening order.
inline constexpr const char* kCoreFoundationPath = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
inline constexpr const char* kCoreTextPath = "/System/Library/Frameworks/CoreText.framework/CoreText";
inline constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr const char* kObjcPath = "/usr/lib/libobjc.A.dylib";
inline constexpr const char* kAppKitPath = "/System/Library/Frameworks/AppKit.framework/AppKit";

// Opens the libraries and fills every slot: "cannot load <paths>" when a
// library cannot be opened (nothing is looked up then), "missing <names>"
// when required symbols are absent.
base::Result<ctBinding> loadCoreText(objc::Loader& loader);

// The Core Text engine over a filled binding.
std::unique_ptr<engine> newCoreText(std::shared_ptr<const ctBinding> b);

// The Core Text engine over a binding's outcome; on an error, `log` gets
// "velk: <error>: text will not show" and the stub engine stands in.
std::unique_ptr<engine> coreTextOrStub(base::Result<ctBinding> b,
                                       const std::function<void(std::string_view)>& log);

// A new native string of the text (invalid UTF-8 replaced by U+FFFD), or
// none when the platform cannot make one. The caller releases it.
cfRef cfString(const ctBinding& b, std::string_view s);
// The text of a native string.
std::string goString(const ctBinding& b, cfRef s);
// The code points of UTF-16 units; unpaired surrogates stay as they are.
std::u32string utf16Decode(std::u16string_view units);

}  // namespace velk::text
