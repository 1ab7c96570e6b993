/*
 * Checks the bridge against the fake runtime and fake loader: binding looks symbols up in a fixed
 * order and names every missing one, word sends reach handlers on an object or its class, pools
 * drain autoreleased objects on pop, selectors register once across threads, classes made with
 * DefineClass run with super sends, and strict mode turns each misuse into one recorded violation.
 * Tests that send messages each make their own FakeRuntime, since only one may live at a time; the
 * free functions used as methods reach it through FakeRuntime::Current().
 */
#include "velk/internal/objc/objc.h"

#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "velk/internal/objc/blocks.h"
#include "velk/internal/objc/classes.h"

#include "velk/internal/objc/objctest/fake.h"

namespace velk::objc {
namespace {

using objctest::FakeLoader;
using objctest::FakeRuntime;
using objctest::Words;

// Only a key in the fake loader's table; nothing is read from disk under it.
constexpr const char* kObjc = "/usr/lib/libobjc.A.dylib";

// Looked records every Sym call in order, so an extra, repeated or reordered lookup fails the
// comparison below.
TEST(BindRuntime, FillsEverySlotThroughTheLoader) {
  FakeRuntime fake;
  FakeLoader loader;
  fake.Register(loader, kObjc);
  void* lib = *loader.Open(kObjc);
  Runtime rt;
  // An empty base::Error tests false, so this asserts the bind succeeded.
  ASSERT_FALSE(BindRuntime(rt, loader, lib));
  EXPECT_TRUE(rt.Ready());
  // msgSend must be filled as well, since consumers build their typed slots from it.
  EXPECT_NE(rt.msgSend, nullptr);
  EXPECT_EQ(loader.Looked(), (std::vector<std::string>{"objc_getClass", "sel_registerName", "objc_autoreleasePoolPush",
                                                       "objc_autoreleasePoolPop", "objc_msgSend"}));
}

// Both removed names appear, comma separated in lookup order, so binding goes on past the first
// missing symbol; rt keeps its empty slots, so Ready stays false.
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

// FakeLoader::Open fails with "<path>: image not found" once the library is removed, even though a
// symbol was added to it first.
TEST(FakeLoader, RemovedLibraryFailsToOpenWithItsPath) {
  FakeLoader loader;
  loader.AddSymbol("/a", "f", nullptr);
  loader.RemoveLibrary("/a");
  auto h = loader.Open("/a");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Text().find("/a"), std::string::npos);
}

// Goes through the real dlopen; only the presence of the file name in the reason is checked, not
// its wording.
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
  // The handler sits on the class, so dispatch reaches it from the instance by walking to its
  // class; 2 + 40 gives 42.
  fake.On(cls, "add:to:", [](Handle, const Words& w) { return w[0] + w[1]; });
  fake.On(obj, "self", [](Handle self, const Words&) { return self; });
  Selectors sels(rt);

  EXPECT_EQ(rt.getClass("Thing"), cls);
  EXPECT_EQ(rt.getClass("Nothing"), 0u);
  EXPECT_EQ(rt.Send(obj, sels.Get("add:to:"), 2, uintptr_t{40}), 42u);  // the class's handler
  EXPECT_EQ(rt.Send(obj, sels.Get("self")), obj);
  // responds walks from the receiver up its class chain, never down to instances, so the class
  // answers for add:to: but not for the handler on obj.
  EXPECT_EQ(rt.Send(cls, sels.Get("respondsToSelector:"), sels.Get("add:to:")), 1u);
  EXPECT_EQ(rt.Send(cls, sels.Get("respondsToSelector:"), sels.Get("self")), 0u);  // the object's only
  // Each admitted message is logged as "<object name> <selector>"; the first one here is the
  // add:to: send to the object named thing.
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
  // TypedSend finds the typed handler by receiver and selector: 14 * 10 + 0.5 = 140.5, truncated
  // to 140 by the cast to Handle.
  EXPECT_EQ(send(cls, rt.registerName("systemFontOfSize:weight:"), 14, 0.5), 140u);
  EXPECT_EQ(send(cls, rt.registerName("other"), 14, 0.5), 0u);  // no handler: zero
}

TEST(Pool, ReleasesAutoreleasedObjectsWhenTheScopeEnds) {
  FakeRuntime fake;
  Runtime rt = fake.Bind();
  Selectors sels(rt);
  Handle obj = fake.NewObject(fake.AddClass("Thing"));
  // A new object starts with one retain, so this retain makes two.
  rt.Send(obj, sels.Get("retain"));
  EXPECT_EQ(fake.Retains(obj), 2);
  bool foreign = false;
  {
    Pool outer(rt);
    {
      Pool inner(rt);
      EXPECT_EQ(fake.PoolDepth(), 2);
      // The autorelease queues a release on the inner pool, so the count stays 2 until that pool
      // pops and then falls to 1.
      rt.Send(obj, sels.Get("autorelease"));
      // Any function can be queued on the top pool; it runs at the same pop as the object's
      // release.
      fake.Autorelease(7, [&] { foreign = true; });
      EXPECT_EQ(fake.Retains(obj), 2);
    }
    EXPECT_EQ(fake.PoolDepth(), 1);
    EXPECT_EQ(fake.Retains(obj), 1);
    EXPECT_TRUE(foreign);
  }
  rt.Send(obj, sels.Get("release"));
  EXPECT_EQ(fake.Retains(obj), 0);
  // Live counts only instances, so the class made above does not keep it above zero.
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
      // Each thread's last pass (k = 99) asks for b:, so every slot ends holding b:'s id.
      for (int k = 0; k < 100; k++) got[i] = sels.Get(k % 2 == 0 ? "a:" : "b:");
    });
  for (auto& t : threads) t.join();
  for (Sel s : got) EXPECT_EQ(fake.SelName(s), "b:");
  EXPECT_NE(sels.Get("a:"), sels.Get("b:"));
  EXPECT_EQ(sels.Get("a:"), fake.SelOf("a:"));
}

TEST(BindDefinition, NamesEveryMissingSymbol) {
  FakeRuntime fake;
  FakeLoader loader;
  fake.RegisterAll(loader, kObjc);
  loader.RemoveSymbol("objc_msgSendSuper");
  loader.RemoveSymbol("_Block_release");
  void* lib = *loader.Open(kObjc);
  // rt starts from Bind, so only the base slots are filled; each bind below reports only its own
  // missing symbol and leaves its own slots empty.
  Runtime rt = fake.Bind();
  auto err = BindDefinition(rt, loader, lib);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "missing objc_msgSendSuper");
  err = BindBlocks(rt, loader, lib);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "missing _Block_release");
  EXPECT_FALSE(rt.CanDefine());
  EXPECT_FALSE(rt.HasBlocks());
}

// Methods of the classes defined on the fake below.
Class fakeB = 0;
uintptr_t baseValue(Handle, Sel) { return 1; }
// Runs as B's value: the super send from B reaches A's baseValue, giving 10 + 1 = 11, also for a C
// whose lookup finds B's method.
uintptr_t midValue(Handle self, Sel cmd) {
  Runtime rt = FakeRuntime::Current().BindAll();
  return 10 + rt.SendSuper(fakeB, self, cmd);
}
// Stores v by installing a "stored" handler on the receiver, read back with a word send.
void setValue(Handle self, Sel, uintptr_t v) { FakeRuntime::Current().On(self, "stored", [v](Handle, const Words&) { return v; }); }
// Takes a double, so only a typed call may reach it; a word send is refused by the fake.
double scaled(Handle, Sel, double by) { return 2 * by; }

TEST(FakeRuntime, RunsDefinedMethodsWithSuperSendsAndRefusesOtherSignatures) {
  FakeRuntime fake;
  fake.AddProtocol("NSApplicationDelegate");
  Runtime rt = fake.BindAll();
  Class root = fake.AddClass("NSObject");
  const std::string_view protocols[] = {"NSApplicationDelegate", "Unknown"};
  MethodDef a_methods[] = {Method<&baseValue>("value"), Method<&setValue>("setValue:"),
                           Method<&scaled>("scaled:")};
  // DefineClass must succeed though "Unknown" is no registered protocol; only
  // NSApplicationDelegate is checked below.
  ASSERT_TRUE(DefineClass(rt, "A", "NSObject", protocols, a_methods));
  MethodDef b_methods[] = {Method<&midValue>("value")};
  fakeB = *DefineClass(rt, "B", "A", {}, b_methods);
  Class c = *DefineClass(rt, "C", "B", {}, {});
  EXPECT_TRUE(fake.Conforms(rt.getClass("A"), "NSApplicationDelegate"));
  EXPECT_FALSE(DefineClass(rt, "B", "A", {}, {}));  // taken
  (void)root;

  // C has no alloc or new of its own, so the fake makes a fresh instance of C.
  Handle obj = rt.Send(c, rt.registerName("new"));
  EXPECT_EQ(fake.ClassName(obj), "C");
  EXPECT_EQ(rt.Send(obj, rt.registerName("value")), 11u);
  EXPECT_EQ(fake.Invoke<Handle>(obj, "value"), 11u);
  rt.Send(obj, rt.registerName("setValue:"), uintptr_t{7});
  EXPECT_EQ(rt.Send(obj, rt.registerName("stored")), 7u);
  EXPECT_EQ(fake.Invoke<double>(obj, "scaled:", 1.5), 3.0);
  EXPECT_EQ(rt.Send(obj, rt.registerName("respondsToSelector:"), rt.registerName("scaled:")), 1u);

  // Invoke reports a mismatched argument type as a nonfatal failure whose text names the selector.
  EXPECT_NONFATAL_FAILURE(fake.Invoke<double>(obj, "scaled:", 1), "scaled:");  // an int is no double
  EXPECT_NONFATAL_FAILURE(fake.Invoke<void>(obj, "missing"), "missing");
  // A word send cannot carry a double: a violation, not a wrong answer.
  fake.SetStrict(true);
  // callWords sees the method's double argument type, records one violation and returns 0 instead
  // of calling scaled.
  EXPECT_EQ(rt.Send(obj, rt.registerName("scaled:"), uintptr_t{1}), 0u);
  auto v = fake.TakeViolations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Selector, "scaled:");
}

TEST(FakeRuntime, StrictModeNamesEachMistake) {
  struct Row {
    const char* name;
    std::function<void(FakeRuntime&, const Runtime&, Handle)> act;
    std::string kind;
  };
  // Each row runs on a fresh strict fake and must leave exactly one violation of the given kind.
  const Row rows[] = {
      {"message to a freed object",
       [](FakeRuntime&, const Runtime& rt, Handle obj) {
         // The one retain goes, so strict mode marks the object freed and admit refuses the init
         // that follows.
         rt.Send(obj, rt.registerName("release"));
         EXPECT_EQ(rt.Send(obj, rt.registerName("init")), 0u);
       },
       "message to a freed object"},
      {"release too many",
       [](FakeRuntime&, const Runtime& rt, Handle obj) {
         rt.Send(obj, rt.registerName("release"));
         // The second release finds the object already freed, which admit names an over-release.
         rt.Send(obj, rt.registerName("release"));
       },
       "over-release"},
      {"autorelease without a pool",
       [](FakeRuntime&, const Runtime& rt, Handle obj) { rt.Send(obj, rt.registerName("autorelease")); },
       "autorelease without a pool"},
      {"pool popped out of order",
       [](FakeRuntime&, const Runtime& rt, Handle) {
         // Popping outer while inner is on top records the violation and drains both pools.
         void* outer = rt.poolPush();
         void* inner = rt.poolPush();
         rt.poolPop(outer);
         (void)inner;
       },
       "pool popped out of order"},
      {"main-thread-only class off the main thread",
       [](FakeRuntime& fake, const Runtime& rt, Handle obj) {
         // AddClass returns the existing Thing class, here marked main-thread-only with retain
         // allowed from any thread; off the main thread retain passes and init is refused.
         fake.MainThreadOnly(fake.AddClass("Thing"), {"retain"});
         std::thread([&] {
           rt.Send(obj, rt.registerName("retain"));
           EXPECT_EQ(rt.Send(obj, rt.registerName("init")), 0u);
         }).join();
       },
       "main-thread-only class messaged off the main thread"},
      {"block released too often",
       [](FakeRuntime&, const Runtime& rt, Handle) {
         Handle b = NewBlock(rt, [] {});
         ReleaseBlock(rt, b);
         // The second release is one too many for the block NewBlock made.
         ReleaseBlock(rt, b);
       },
       "block released too often"},
      {"block called after its last release",
       [](FakeRuntime&, const Runtime& rt, Handle) {
         int calls = 0;
         Handle b = NewBlock(rt, [&calls] { calls++; });
         CallBlock<void>(b);
         ReleaseBlock(rt, b);
         // After the last release the fake swaps the block's invoke for deadInvoke, so this call
         // records a violation and calls stays 1.
         CallBlock<void>(b);
         EXPECT_EQ(calls, 1);
       },
       "block called after its last release"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRuntime fake;
    fake.SetStrict(true);
    Runtime rt = fake.BindAll();
    Handle obj = fake.NewObject(fake.AddClass("Thing"), "thing");
    row.act(fake, rt, obj);
    auto v = fake.TakeViolations();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].Kind, row.kind);
  }
}

TEST(FakeRuntime, CountsBlocksKeptByFakeSystemObjects) {
  FakeRuntime fake;
  fake.SetStrict(true);
  Runtime rt = fake.BindAll();
  std::atomic<int> sum{0};
  Handle b = NewBlock(rt, [&sum](int v) { sum += v; });
  Handle kept = fake.KeepBlock(b);  // a system object keeps a copy...
  ReleaseBlock(rt, b);              // ...and the maker lets go after hand-off
  EXPECT_EQ(fake.LiveBlocks(), 1);
  std::thread([&] { CallBlock<void, int>(kept, 5); }).join();  // called on a thread of its own
  fake.DropBlock(kept);
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(fake.LiveBlocks(), 0);
  // blockCopy counts every call, so two means NewBlock made one copy and KeepBlock the other.
  EXPECT_EQ(fake.BlockCopies(), 2);
}

TEST(FakeRuntime, ReportsObjectsStillRetainedSinceTheMark) {
  FakeRuntime fake;
  Runtime rt = fake.BindAll();
  Class cls = fake.AddClass("Thing");
  Handle before = rt.Send(cls, rt.registerName("new"));
  // Only objects made after this mark and still retained count; before was made earlier, and freed
  // drops to zero.
  fake.MarkLeaks();
  Handle freed = rt.Send(cls, rt.registerName("alloc"));
  Handle kept = fake.NewObject(cls, "kept");
  rt.Send(freed, rt.registerName("release"));
  EXPECT_EQ(fake.Leaks(), std::vector<std::string>{"kept"});
  (void)before;
  (void)kept;
}

uintptr_t ownMethod(Handle, Sel) { return 5; }
// An override that calls the system's method of the same name, as the
// program's view classes do.
uintptr_t superHidden(Handle self, Sel cmd, uintptr_t v) {
  Runtime rt = FakeRuntime::Current().BindAll();
  // The super send names VeLkClipView, the class whose method runs, so lookup starts at NSView.
  return rt.SendSuper(rt.getClass("VeLkClipView"), self, cmd, v);
}
uintptr_t superTitle(Handle self, Sel cmd, uintptr_t v) {
  Runtime rt = FakeRuntime::Current().BindAll();
  const uintptr_t system = rt.SendSuper(rt.getClass("VeLkClipView"), self, cmd, v);
  // Adds one to a nonzero answer from the system's method; a refused super send yields 0, so 0
  // stays 0.
  return system == 0 ? 0 : system + 1;
}

// Declared classes answer as the real ones, both ways: a fake's kind
// handler does not make a view answer a window's selector, a selector the
// real class has is answered YES though no fake handles it, a message the
// real class lacks is a violation, super sends are judged by the class they
// name, a selector a test takes away (Off) is missing, and a fake's class
// the table leaves out is a violation of its own; the program's own methods
// are its own.
TEST(FakeRuntime, DeclaredClassesAnswerAsTheRealOnes) {
  FakeRuntime fake;
  Runtime rt = fake.BindAll();
  Class object = fake.AddClass("NSObject");
  Class view = fake.AddClass("NSView", object);
  Class timer = fake.AddClass("NSTimer", object);
  Class cursor = fake.AddClass("NSCursor", object);
  // The table of what the real classes declare; a leading + marks a class method.
  fake.Declare({{"NSObject", "",
                 {"+alloc", "+instancesRespondToSelector:", "+respondsToSelector:", "init", "retain", "release",
                  "autorelease", "respondsToSelector:"}},
                {"NSResponder", "NSObject", {"interpretKeyEvents:"}},
                {"NSView", "NSResponder", {"setHidden:", "layer", "setNeedsDisplay:"}},
                {"NSCursor", "NSObject", {"+arrowCursor", "+pointingHandCursor"}}});
  for (Class c : {view, timer})
    for (const char* sel : {"setBackgroundColor:", "setHidden:", "interpretKeyEvents:", "invalidate"})
      fake.On(c, sel, [](Handle, const Words&) -> uintptr_t { return 1; });
  fake.On(cursor, "arrowCursor", [](Handle, const Words&) -> uintptr_t { return 1; });
  fake.On(cursor, "pointingHandCursor", [](Handle, const Words&) -> uintptr_t { return 1; });
  // Off takes the selector away though a handler was just added, so judge calls it undeclared.
  fake.Off(cursor, "pointingHandCursor");
  MethodDef own[] = {Method<&ownMethod>("velkOwn"), Method<&superHidden>("setHidden:"),
                     Method<&superTitle>("setTitle:")};
  Class clip = *DefineClass(rt, "VeLkClipView", "NSView", {}, own);
  const Handle v = rt.Send(clip, rt.registerName("alloc"));
  const Handle t = rt.Send(timer, rt.registerName("alloc"));
  // Strict is turned on only after setup, so the sends above record nothing.
  fake.SetStrict(true);
  const std::string none, undeclared = "message its class does not declare",
                          unknown = "message to a class the table leaves out";
  struct Row {
    const char* name;
    Handle receiver;
    const char* selector;
    bool responds;
    uintptr_t answer;
    const std::string& violation;
  };
  // For setTitle:, the program class's own method makes the view respond, but the super send is
  // judged from NSView, which does not declare it, so it is refused and the override returns 0.
  const Row rows[] = {
      {"the view's own", v, "setHidden:", true, 1, none},
      {"a responder's", v, "interpretKeyEvents:", true, 1, none},
      {"a window's, kindly answered", v, "setBackgroundColor:", false, 0, undeclared},
      {"a window's, through the program's override", v, "setTitle:", true, 0, undeclared},
      {"the real class's, answered by no fake", v, "layer", true, 0, none},
      {"the program's", v, "velkOwn", true, 5, none},
      {"a class method", cursor, "arrowCursor", true, 1, none},
      {"a class method taken away", cursor, "pointingHandCursor", false, 0, undeclared},
      {"an instance method sent to the class", cursor, "set", false, 0, undeclared},
      {"a class the table leaves out", t, "invalidate", false, 0, unknown},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Sel sel = rt.registerName(r.selector);
    EXPECT_EQ(rt.Send(r.receiver, rt.registerName("respondsToSelector:"), sel), r.responds ? 1u : 0u);
    auto v1 = fake.TakeViolations();
    EXPECT_EQ(v1.size(), r.violation == unknown ? 1u : 0u);  // asking, too, is a message to the class
    // Each selector is sent with one word argument; a refused message answers 0.
    EXPECT_EQ(rt.Send(r.receiver, sel, uintptr_t{1}), r.answer);
    auto v2 = fake.TakeViolations();
    EXPECT_EQ(v2.size(), r.violation.empty() ? 0u : 1u);
    if (!v2.empty() && !r.violation.empty()) {
      EXPECT_EQ(v2[0].Kind, r.violation);
      EXPECT_EQ(v2[0].Selector, r.selector);
    }
  }
  // Classes answer for their instances from the table too.
  const Sel ask = rt.registerName("instancesRespondToSelector:");
  // instancesRespondToSelector: judges without the + prefix, so view's table entry for layer
  // counts.
  EXPECT_EQ(rt.Send(view, ask, rt.registerName("layer")), 1u);
  EXPECT_EQ(rt.Send(view, ask, rt.registerName("setBackgroundColor:")), 0u);
  // Off withdraws layer; the later On clears the withdrawal, so the table answers for it again.
  fake.Off(view, "layer");
  EXPECT_EQ(rt.Send(view, ask, rt.registerName("layer")), 0u);
  fake.On(view, "layer", [](Handle, const Words&) -> uintptr_t { return 0; });
  EXPECT_EQ(rt.Send(view, ask, rt.registerName("layer")), 1u);
  rt.Send(v, rt.registerName("release"));
  // The timer's class is not in the table, so its release is sent with strict off, leaving nothing
  // for the destructor to report.
  fake.SetStrict(false);
  rt.Send(t, rt.registerName("release"));
  EXPECT_TRUE(fake.TakeViolations().empty());
}

}  // namespace
}  // namespace velk::objc
