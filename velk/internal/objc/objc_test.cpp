#include "velk/internal/objc/objc.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/objc/objctest/fake.h"

namespace velk::objc {
namespace {

using objctest::FakeLoader;
using objctest::FakeRuntime;
using objctest::Words;

constexpr const char* kObjc = "/usr/lib/libobjc.A.dylib";

TEST(BindRuntime, FillsEverySlotThroughTheLoader) {
  FakeRuntime fake;
  FakeLoader loader;
  fake.Register(loader, kObjc);
  void* lib = *loader.Open(kObjc);
  Runtime rt;
  ASSERT_FALSE(BindRuntime(rt, loader, lib));
  EXPECT_TRUE(rt.Ready());
  EXPECT_NE(rt.msgSend, nullptr);
  EXPECT_EQ(loader.Looked(), (std::vector<std::string>{"objc_getClass", "sel_registerName", "objc_autoreleasePoolPush",
                                                       "objc_autoreleasePoolPop", "objc_msgSend"}));
}

TEST(BindRuntime, NamesEveryMissingSymbolAndKeepsTheRuntime) {
  FakeRuntime fake;
  FakeLoader loader;
  fake.Register(loader, kObjc);
  loader.RemoveSymbol("sel_registerName");
  loader.RemoveSymbol("objc_msgSend");
  Runtime rt;
  auto err = BindRuntime(rt, loader, *loader.Open(kObjc));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "missing sel_registerName, objc_msgSend");
  EXPECT_FALSE(rt.Ready());
}

TEST(FakeLoader, RemovedLibraryFailsToOpenWithItsPath) {
  FakeLoader loader;
  loader.AddSymbol("/a", "f", nullptr);
  loader.RemoveLibrary("/a");
  auto h = loader.Open("/a");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("/a"), std::string::npos);
}

TEST(DlLoader, GivesTheReasonOfAFailure) {
  DlLoader loader;
  auto h = loader.Open("/nonexistent/velk-no-such-library.so");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("velk-no-such-library"), std::string::npos);
}

TEST(Runtime, SendsWordMessagesToHandlersOfObjectsAndClasses) {
  FakeRuntime fake;
  Runtime rt = fake.Bind();
  Class cls = fake.AddClass("Thing");
  Handle obj = fake.NewObject(cls, "thing");
  fake.On(cls, "add:to:", [](Handle, const Words& w) { return w[0] + w[1]; });
  fake.On(obj, "self", [](Handle self, const Words&) { return self; });
  Selectors sels(rt);

  EXPECT_EQ(rt.getClass("Thing"), cls);
  EXPECT_EQ(rt.getClass("Nothing"), 0u);
  EXPECT_EQ(rt.Send(obj, sels.Get("add:to:"), 2, uintptr_t{40}), 42u);  // the class's handler
  EXPECT_EQ(rt.Send(obj, sels.Get("self")), obj);
  EXPECT_EQ(rt.Send(cls, sels.Get("respondsToSelector:"), sels.Get("add:to:")), 1u);
  EXPECT_EQ(rt.Send(cls, sels.Get("respondsToSelector:"), sels.Get("self")), 0u);  // the object's only
  EXPECT_EQ(fake.Calls().front(), "thing add:to:");
}

TEST(Runtime, TypedSlotsReachTypedHandlers) {
  FakeRuntime fake;
  Class cls = fake.AddClass("Font");
  fake.OnTyped<Handle(Handle, double, double)>(
      cls, "systemFontOfSize:weight:", [](Handle, double size, double weight) {
        return static_cast<Handle>(size * 10 + weight);
      });
  Runtime rt = fake.Bind();
  using SizeWeight = Handle (*)(Handle, Sel, double, double);
  SizeWeight send = &FakeRuntime::TypedSend<Handle, double, double>;
  EXPECT_EQ(send(cls, rt.registerName("systemFontOfSize:weight:"), 14, 0.5), 140u);
  EXPECT_EQ(send(cls, rt.registerName("other"), 14, 0.5), 0u);  // no handler: zero
}

TEST(Pool, ReleasesAutoreleasedObjectsWhenTheScopeEnds) {
  FakeRuntime fake;
  Runtime rt = fake.Bind();
  Selectors sels(rt);
  Handle obj = fake.NewObject(fake.AddClass("Thing"));
  rt.Send(obj, sels.Get("retain"));
  EXPECT_EQ(fake.Retains(obj), 2);
  bool foreign = false;
  {
    Pool outer(rt);
    {
      Pool inner(rt);
      EXPECT_EQ(fake.PoolDepth(), 2);
      rt.Send(obj, sels.Get("autorelease"));
      fake.Autorelease(7, [&] { foreign = true; });
      EXPECT_EQ(fake.Retains(obj), 2);
    }
    EXPECT_EQ(fake.PoolDepth(), 1);
    EXPECT_EQ(fake.Retains(obj), 1);
    EXPECT_TRUE(foreign);
  }
  rt.Send(obj, sels.Get("release"));
  EXPECT_EQ(fake.Retains(obj), 0);
  EXPECT_EQ(fake.Live(), 0);
  EXPECT_EQ(fake.PoolDepth(), 0);
}

TEST(Selectors, RegistersEachNameOnceFromManyThreads) {
  FakeRuntime fake;
  Runtime rt = fake.Bind();
  Selectors sels(rt);
  std::vector<Sel> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100; k++) got[i] = sels.Get(k % 2 == 0 ? "a:" : "b:");
    });
  for (auto& t : threads) t.join();
  for (Sel s : got) EXPECT_EQ(fake.SelName(s), "b:");
  EXPECT_NE(sels.Get("a:"), sels.Get("b:"));
  EXPECT_EQ(sels.Get("a:"), fake.SelOf("a:"));
}

}  // namespace
}  // namespace velk::objc
