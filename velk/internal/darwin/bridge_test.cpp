/*
 * Runs loading and the bridge helpers against a fake AppKit runtime. The Load tests check that
 * binding happens once, that optional libraries may be missing, and that a missing required
 * library, symbol or class stops the process with a named message. The Bridge fixture loads a
 * fresh binding per test and checks the selector and class caches across threads, text and byte
 * conversion, file reference resolution, error text, bundle reads and reference counting. Objects
 * made inside withPool are only checked inside it, copied values are also checked after the pool
 * pops, and Leaks() is expected to report nothing at the end.
 */
#include "velk/internal/darwin/bridge.h"

#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;

TEST(Load, OpensOnceAndBindsEverything) {
  FakeAppKit fake;
  Binding b;
  fake.Load(b);
  // Opened() lists the libraries opened so far; its size after the first Load is the baseline for
  // the second.
  auto opened = fake.Loader.Opened().size();
  fake.Load(b);
  EXPECT_EQ(fake.Loader.Opened().size(), opened);  // a second Load opens nothing
  EXPECT_TRUE(b.rt.Ready() && b.rt.CanDefine() && b.rt.HasBlocks());
  EXPECT_NE(b.CFRunLoopSourceCreate, nullptr);
  EXPECT_NE(b.kCFRunLoopCommonModes, 0u);
  EXPECT_NE(b.IOPSCopyPowerSourcesInfo, nullptr);
  EXPECT_NE(b.typed.otherEvent, nullptr);
}

TEST(Load, PassesWithoutOptionalLibraries) {
  // Loading without these libraries succeeds, and the power-source functions that would come from
  // IOKit stay null.
  FakeAppKit fake;
  for (std::string_view lib : {kUniformTypeIdentifiers, kUserNotifications, kServiceManagement, kIOKit})
    fake.Loader.RemoveLibrary(std::string(lib));
  Binding b;
  fake.Load(b);
  EXPECT_EQ(b.IOPSCopyPowerSourcesInfo, nullptr);
  EXPECT_EQ(b.IOPSGetProvidingPowerSourceType, nullptr);
}

TEST(LoadDeathTest, StopsOnABrokenInstallation) {
  // The threadsafe style runs each death statement in a freshly started child process, so each
  // block builds its own fake and binding.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each block removes one required piece; the expected text is matched against the start of the
  // fatal message.
  EXPECT_DEATH(
      {
        FakeAppKit fake;
        fake.Loader.RemoveLibrary(std::string(kAppKit));
        Binding b;
        fake.Load(b);
      },
      "velk: cannot load /System/Library/Frameworks/AppKit.framework/AppKit: ");
  EXPECT_DEATH(
      {
        FakeAppKit fake;
        fake.Loader.RemoveSymbol("CFRunLoopSourceSignal");
        Binding b;
        fake.Load(b);
      },
      "velk: CFRunLoopSourceSignal");
  EXPECT_DEATH(
      {
        FakeAppKit fake;
        Binding b;
        fake.Load(b);
        b.cls("NSNoSuchThing");
      },
      "velk: Objective-C class NSNoSuchThing not found");
}

class Bridge : public ::testing::Test {
 protected:
  // Each test starts from a binding that Load has already filled from a new fake.
  void SetUp() override { fake.Load(b); }
  FakeAppKit fake;
  Binding b;
};

TEST_F(Bridge, CachesSelectorsAndClasses) {
  // Asking twice for the same selector yields the same handle, and classes come from the runtime's
  // own lookup.
  EXPECT_EQ(b.sel("a:b:"), b.sel("a:b:"));
  EXPECT_EQ(b.cls("NSString"), b.rt.getClass("NSString"));
  EXPECT_EQ(b.superclass("NSString"), b.cls("NSObject"));
}

TEST_F(Bridge, CachesAgreeAcrossThreads) {
  constexpr int kNames = 3200;  // past the lock-free table into its locked overflow
  // Four threads each record the selector handle of every one of the kNames names.
  std::vector<std::vector<Sel>> seen(4, std::vector<Sel>(kNames));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; i++) {
        seen[t][static_cast<size_t>(i)] = b.sel(fmt::format("selector{}:", i));
        EXPECT_EQ(b.cls("NSString"), b.cls("NSString"));
      }
    });
  for (auto& th : threads) th.join();
  // Every thread must have seen the same handle for each name, and the cached handle must match
  // the one the fake runtime itself assigned.
  for (size_t t = 1; t < seen.size(); t++) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(b.sel("selector7:"), fake.Runtime.SelOf("selector7:"));
}

TEST_F(Bridge, ConvertsText) {
  struct Row {
    const char* name;
    std::string in, out;
  };
  // The stray 0xff byte becomes one replacement character. The truncated two-byte sequence becomes
  // two, one per byte, as the expected output shows. Inner NULs pass through.
  const Row rows[] = {
      {"ascii", "hello", "hello"},
      {"outside ASCII", "团队 ✓ 😀", "团队 ✓ 😀"},
      {"empty", "", ""},
      {"stray byte", std::string("a\xff" "b"), "a\xEF\xBF\xBD" "b"},
      {"cut sequence", std::string("\xe5\x9b"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"inner NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    withPool(b, [&] {
      Handle s = nsString(b, row.in);
      ASSERT_NE(s, 0u);  // never nil, so never a raise inside a collection
      EXPECT_EQ(goString(b, s), row.out);
    });
  }
  // A nil string reads as empty and needs no pool.
  EXPECT_EQ(goString(b, 0), "");
}

TEST_F(Bridge, ConvertsBytesKeepingNoneApartFromEmpty) {
  // Nil data gives no value, while empty data gives an empty vector; callers rely on telling the
  // two apart.
  EXPECT_EQ(goBytes(b, 0), std::nullopt);
  std::optional<Bytes> empty, copy;
  withPool(b, [&] {
    empty = goBytes(b, nsData(b, {}));
    const Bytes in{1, 2, 3, 0, 255};
    copy = goBytes(b, nsData(b, in));
  });
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(copy, (Bytes{1, 2, 3, 0, 255}));  // still valid once the pool freed the data
  // Converting bytes both ways retains nothing past the pool.
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

TEST_F(Bridge, TurnsFileReferenceURLsIntoPathURLs) {
  // The fake resolves this reference to the given path URL; other references fail to resolve.
  fake.AddFileReference("file:///.file/id=6571367.2773272", "file:///Users/me/a.txt");
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct Row {
    const char* name;
    std::string in, out;
  };
  // A resolved reference loses its trailing NUL. The plain file URL keeps its NUL because it is
  // not a reference. The unresolvable reference and the input shorter than the prefix come back
  // unchanged.
  const Row rows[] = {
      {"reference with NUL", std::string("file:///.file/id=6571367.2773272\0", 33), "file:///Users/me/a.txt"},
      {"plain file URL with NUL", std::string("file:///tmp/x\0", 14), std::string("file:///tmp/x\0", 14)},
      {"unknown reference", "file:///.file/id=1.2", "file:///.file/id=1.2"},
      {"short", "file:///.fil", "file:///.fil"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(filePathURLBytes(b, bytes(row.in)), bytes(row.out));
  }
}

TEST_F(Bridge, TakesAPageScriptsMessageOverTheDescription) {
  // A nil error converts to an empty base::Error, which tests false.
  EXPECT_FALSE(nsError(b, 0));
  withPool(b, [&] {
    Handle page = fake.NewError("A JavaScript exception occurred",
                                {{"WKJavaScriptExceptionMessage", "TypeError: x is undefined"}});
    EXPECT_EQ(nsError(b, page).Text(), "TypeError: x is undefined");
    Handle plain = fake.NewError("The file couldn’t be opened.", {});
    EXPECT_EQ(nsError(b, plain).Text(), "The file couldn’t be opened.");
  });
}

TEST_F(Bridge, ReadsTheMainBundle) {
  // The fake bundle has one Info key; asking for any other key returns nil.
  fake.SetBundle("/Applications/Velk.app", {{"CFBundleShortVersionString", "0.1.0"}});
  withPool(b, [&] {
    Handle bundle = b.send(b.cls("NSBundle"), "mainBundle");
    EXPECT_EQ(goString(b, b.send(bundle, "bundlePath")), "/Applications/Velk.app");
    EXPECT_EQ(goString(b, b.send(bundle, "objectForInfoDictionaryKey:", nsString(b, "CFBundleShortVersionString"))),
              "0.1.0");
    EXPECT_EQ(b.send(bundle, "objectForInfoDictionaryKey:", nsString(b, "CFBundleIdentifier")), 0u);
  });
}

TEST_F(Bridge, ListsAndObjects) {
  withPool(b, [&] {
    Handle one = nsString(b, "one"), two = nsNumberInt(b, -2);
    const Handle items[] = {one, two};
    // Items come back as the same handles, in the order they were added.
    EXPECT_EQ(arrayItems(b, nsArray(b, items)), (std::vector<Handle>{one, two}));
    EXPECT_EQ(arrayItems(b, 0), std::nullopt);
    EXPECT_EQ(goString(b, b.send(nsURL(b, "https://example.com/a"), "absoluteString")), "https://example.com/a");
    // Text that NSURL cannot parse yields 0 rather than an object.
    EXPECT_EQ(nsURL(b, "not a url"), 0u);
    // The space is passed through fileURLWithPath: and read back unescaped from path.
    EXPECT_EQ(goString(b, b.send(fileURL(b, "/tmp/a b"), "path")), "/tmp/a b");
  });
  EXPECT_FALSE(respondsTo(b, 0, "count"));
  EXPECT_EQ(retain(b, 0), 0u);
  release(b, 0);
  // Made outside a pool and owned by the test, so it must be released by hand.
  Handle obj = alloc(b, "NSObject");
  EXPECT_TRUE(respondsTo(b, obj, "retain"));
  EXPECT_EQ(retain(b, obj), obj);
  // Two releases balance the alloc and the explicit retain, which the leak check at the end
  // confirms.
  release(b, obj);
  release(b, obj);
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

}  // namespace
}  // namespace velk::darwin
