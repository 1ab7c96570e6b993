/*
 * Tests the mapping between formats and pasteboard types, each case on its own pasteboardTypes
 * object, so no cache from one case answers another. The system lookups are nullptr, lambdas over
 * a map, or UTType handlers set on a FakeAppKit runtime. A second object built after writing a
 * type shows what a reader without the writer's cache gets: the fixed table, a decoded private
 * type, the system's MIME type, or the type's own name.
 */
#include "velk/internal/darwin/pasteboard.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin {
namespace {

// The fixed tables are not mirror images. macType gives one type per format, while macFormat also
// accepts public.url and the older plain-text names.
TEST(Pasteboard, FixedRowsAreNotInverse) {
  pasteboardTypes t(nullptr, nullptr);
  EXPECT_EQ(t.macType("text/uri-list"), "dev.velk.uri-list");
  EXPECT_EQ(t.macFormat("public.url"), "text/uri-list");
  EXPECT_EQ(t.macFormat("dev.velk.uri-list"), "text/uri-list");
  EXPECT_EQ(t.macType("application/x-velk-file-list"), "public.file-url");
  EXPECT_EQ(t.macFormat("public.file-url"), "application/x-velk-file-list");
  for (const char* plain : {"public.plain-text", "NSStringPboardType", "public.utf8-plain-text"})
    EXPECT_EQ(t.macFormat(plain), "text/plain");
  EXPECT_EQ(t.macType("text/plain"), "public.utf8-plain-text");
}

TEST(Pasteboard, SystemTypesAndPrivateTypes) {
  std::map<std::string, std::string> system = {{"application/pdf", "com.adobe.pdf"}};
  auto forMIME = [&](std::string_view m) {
    auto it = system.find(std::string(m));
    return it == system.end() ? std::string() : it->second;
  };
  auto noMIME = [](std::string_view) { return std::string(); };
  pasteboardTypes with(forMIME, noMIME), without(nullptr, nullptr);
  EXPECT_EQ(with.macType("application/pdf"), "com.adobe.pdf");
  // noMIME answers "" for every type, so application/pdf can only come from the toFormat_ entry
  // that the macType call above stored.
  EXPECT_EQ(with.macFormat("com.adobe.pdf"), "application/pdf");  // through the cache
  const std::string hex = "dev.velk.mime.6170706c69636174696f6e2f706466";
  EXPECT_EQ(without.macType("application/pdf"), hex);
  // With no cache and no lookups, the format comes back only by decoding the hexadecimal after the
  // prefix.
  pasteboardTypes fresh(nullptr, nullptr);  // another process: no cache
  EXPECT_EQ(fresh.macFormat(hex), "application/pdf");
  // Types nobody decodes read back as themselves.
  EXPECT_EQ(fresh.macFormat("dev.velk.mime.zz"), "dev.velk.mime.zz");
  EXPECT_EQ(fresh.macFormat("com.example.thing"), "com.example.thing");
}

TEST(Pasteboard, TheCacheKeepsEveryFormatWhereItIs) {
  // Formats of 2 to 64 bytes, enough of them to grow the cache several
  // times: each keeps its type, at the same address, and the type maps back
  // through the cache (without it, the type would read back as itself).
  auto forMIME = [](std::string_view m) { return "com.example." + std::string(m); };
  pasteboardTypes t(forMIME, nullptr);
  std::vector<std::pair<std::string, const std::string*>> seen;
  // toType_ starts at 16 slots holding the five fixed rows, and it doubles once entries exceed
  // half the slots. The 9th, 17th, 33rd, 65th, 129th and 257th entries each double it, ending at
  // 1024 slots for 305 entries, and the addresses checked below must survive every one of those
  // rehashes.
  for (int i = 0; i < 300; i++) {
    std::string format = std::to_string(i) + "/" + std::string(static_cast<std::size_t>(i % 62), 'x');
    seen.emplace_back(format, &t.macType(format));
  }
  for (const auto& [format, type] : seen) {
    SCOPED_TRACE(format);
    EXPECT_EQ(&t.macType(format), type);
    EXPECT_EQ(*type, "com.example." + format);
    EXPECT_EQ(t.macFormat(*type), format);
  }
  EXPECT_EQ(t.macType("text/plain"), "public.utf8-plain-text");
  // "9/" was never a format here, since i = 9 gives "9/" and nine x. Its type reaches the last
  // ValidFormat fallback and reads as itself.
  EXPECT_EQ(t.macFormat("com.example.9/"), "com.example.9/");  // never cached: itself
}

TEST(Pasteboard, AHostileTypeKeepsItsName) {
  pasteboardTypes t(nullptr, nullptr);
  // "text\n" and NUL: formats no payload may have; the type stays as it is.
  EXPECT_EQ(t.macFormat("dev.velk.mime.746578740a"), "dev.velk.mime.746578740a");
  EXPECT_EQ(t.macFormat("dev.velk.mime.00"), "dev.velk.mime.00");
  EXPECT_EQ(t.macFormat(""), std::nullopt);
  // The bare prefix has no hexadecimal digits, so privateTypeFormat refuses it and the prefix
  // stands as its own format.
  EXPECT_EQ(t.macFormat("dev.velk.mime."), "dev.velk.mime.");
}

TEST(Pasteboard, UTTypeThroughTheRuntime) {
  darwintest::FakeAppKit fake;
  Binding b;
  fake.Load(b);
  // Without UTType (before macOS 11): nothing.
  EXPECT_EQ(utTypeForMIME(b)("application/pdf"), "");
  Class ut = fake.Runtime.AddClass("UTType", b.cls("NSObject"));
  Handle pdf = fake.Runtime.NewObject(ut, "pdfType");
  fake.Runtime.On(ut, "typeWithMIMEType:", [&](Handle, const objc::objctest::Words& w) -> uintptr_t {
    return fake.Text(w[0]) == "application/pdf" ? pdf : 0;
  });
  fake.Runtime.On(ut, "typeWithIdentifier:", [&](Handle, const objc::objctest::Words& w) -> uintptr_t {
    return fake.Text(w[0]) == "com.adobe.pdf" ? pdf : 0;
  });
  fake.Runtime.On(pdf, "identifier", [&](Handle, const objc::objctest::Words&) -> uintptr_t {
    return fake.NewString("com.adobe.pdf");
  });
  fake.Runtime.On(pdf, "preferredMIMEType", [&](Handle, const objc::objctest::Words&) -> uintptr_t {
    return fake.NewString("application/pdf");
  });
  pasteboardTypes t(utTypeForMIME(b), utMIMEForType(b));
  EXPECT_EQ(t.macType("application/pdf"), "com.adobe.pdf");
  // typeWithMIMEType: returns 0 here, which leaves the lookup's text empty, so addType falls back
  // to privateType.
  EXPECT_EQ(t.macType("application/x-unknown"), "dev.velk.mime.6170706c69636174696f6e2f782d756e6b6e6f776e");
  pasteboardTypes fresh(utTypeForMIME(b), utMIMEForType(b));
  EXPECT_EQ(fresh.macFormat("com.adobe.pdf"), "application/pdf");
  // typeWithIdentifier: returns 0, so the lookup yields "", which fails ValidFormat, and the type
  // keeps its own name.
  EXPECT_EQ(fresh.macFormat("public.jpeg"), "public.jpeg");
  release(b, pdf);
}

}  // namespace
}  // namespace velk::darwin
