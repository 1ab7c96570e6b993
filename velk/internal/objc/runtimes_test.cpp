// The bridge against real runtimes of this machine: GCC's Objective-C
// runtime (libobjc4), which has no objc_msgSend (sends go through
// objc_msg_lookup and objc_msg_lookup_super), and the blocks runtime
// (libBlocksRuntime), whose layout is the one Apple's compilers use.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "velk/internal/objc/blocks.h"
#include "velk/internal/objc/classes.h"
#include "velk/internal/objc/objc.h"

// Classes registered with a runtime live as long as the process; GCC's
// runtime keeps some of their pieces where LeakSanitizer cannot see them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libobjc.so\n"; }

namespace velk::objc {
namespace {

constexpr const char* kGNUObjc = "libobjc.so.4";
constexpr const char* kBlocks = "libBlocksRuntime.so.0";

using Lookup = void* (*)(Handle, Sel);
using LookupSuper = void* (*)(const Runtime::Super*, Sel);
// Both stay null until gnu() binds them; gnuSend and gnuSendSuper are reachable only through the
// Runtime that gnu() fills in, so the lookups are bound by then.
Lookup msgLookup = nullptr;
LookupSuper msgLookupSuper = nullptr;

// Sends a message by resolving the implementation with objc_msg_lookup and then calling it with
// self, the selector and all ten argument slots, so one function type serves every method arity.
uintptr_t gnuSend(Handle self, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                  uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9) {
  auto imp = reinterpret_cast<Runtime::SendFn>(msgLookup(self, sel));
  return imp(self, sel, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

// Takes the Super record opaquely, resolves the implementation starting above its class, and calls
// it on s->receiver rather than on the record; only eight argument slots are passed and the last
// two are zero.
uintptr_t gnuSendSuper(const void* sup, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                       uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7) {
  auto* s = static_cast<const Runtime::Super*>(sup);
  auto imp = reinterpret_cast<Runtime::SendFn>(msgLookupSuper(s, sel));
  return imp(s->receiver, sel, a0, a1, a2, a3, a4, a5, a6, a7, 0, 0);
}

// Holds the bridge's Runtime plus four runtime entry points that the tests call directly.
struct GNU {
  Runtime rt;
  Handle (*createInstance)(Class, size_t) = nullptr;
  void (*disposeInstance)(Handle) = nullptr;
  uintptr_t (*instanceMethod)(Class, Sel) = nullptr;
  const char* (*typeEncoding)(uintptr_t) = nullptr;
};

// GCC's runtime bound as the bridge expects, its sends through lookups.
GNU& gnu() {
  // Built once on first use and never deleted, so the bindings outlive every test; if the library
  // fails to open, every pointer stays null.
  static GNU* g = [] {
    auto* out = new GNU();
    DlLoader loader;
    auto lib = loader.Open(kGNUObjc);
    if (!lib) return out;
    // A missing symbol becomes nullptr rather than an error.
    auto sym = [&](const char* name) { return loader.Sym(*lib, name).value_or(nullptr); };
    Runtime& rt = out->rt;
    rt.getClass = reinterpret_cast<decltype(rt.getClass)>(sym("objc_getClass"));
    rt.registerName = reinterpret_cast<decltype(rt.registerName)>(sym("sel_registerName"));
    msgLookup = reinterpret_cast<Lookup>(sym("objc_msg_lookup"));
    msgLookupSuper = reinterpret_cast<LookupSuper>(sym("objc_msg_lookup_super"));
    rt.send = &gnuSend;
    // No objc_msgSendSuper here: the definition slots one by one, super
    // sends through the lookup.
    rt.getProtocol = reinterpret_cast<decltype(rt.getProtocol)>(sym("objc_getProtocol"));
    rt.allocateClassPair = reinterpret_cast<decltype(rt.allocateClassPair)>(sym("objc_allocateClassPair"));
    rt.addMethod = reinterpret_cast<decltype(rt.addMethod)>(sym("class_addMethod"));
    rt.addProtocol = reinterpret_cast<decltype(rt.addProtocol)>(sym("class_addProtocol"));
    rt.registerClassPair = reinterpret_cast<decltype(rt.registerClassPair)>(sym("objc_registerClassPair"));
    rt.getSuperclass = reinterpret_cast<decltype(rt.getSuperclass)>(sym("class_getSuperclass"));
    rt.sendSuper = &gnuSendSuper;
    out->createInstance = reinterpret_cast<decltype(out->createInstance)>(sym("class_createInstance"));
    out->disposeInstance = reinterpret_cast<decltype(out->disposeInstance)>(sym("object_dispose"));
    out->instanceMethod = reinterpret_cast<decltype(out->instanceMethod)>(sym("class_getInstanceMethod"));
    out->typeEncoding = reinterpret_cast<decltype(out->typeEncoding)>(sym("method_getTypeEncoding"));
    // The blocks runtime is bound only when its library opens; BindBlocks' result is discarded.
    if (auto blocks = loader.Open(kBlocks)) (void)BindBlocks(rt, loader, *blocks);
    return out;
  }();
  return *g;
}

// A record shaped as NSRect, for the encodings.
struct Rect {
  double x, y, w, h;
  // This encoding reappears inside the expected type string of takeRect: below.
  static constexpr std::string_view kObjCType = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};

// A global because bValue is a plain function with no captures; it is set before any send reaches
// bValue.
Class classB = 0;

uintptr_t aValue(Handle, Sel) { return 1; }
// The super send starts from B, the class that defines this method, not from the receiver's class;
// for a C instance this gives 10 + A's 1 = 11, while starting from C's superclass would reach
// bValue again and recurse.
uintptr_t bValue(Handle self, Sel cmd) { return 10 + gnu().rt.SendSuper(classB, self, cmd); }
void takesRect(Handle, Sel, Rect) {}
bool takesObjectAndCount(Handle, Sel, Handle, UInt) { return true; }
Int answers(Handle, Sel, double, int) { return Int{0}; }

TEST(RealRuntime, SuperSendsRunTheImplementationAboveTheMethodsClass) {
  GNU& g = gnu();
  ASSERT_TRUE(g.rt.CanDefine()) << "libobjc4 is needed (./dev installs it)";
  // The protocol does not exist, yet the definition must still succeed.
  const std::string_view unknown_protocol[] = {"VeLkNoSuchProtocol"};
  MethodDef a_methods[] = {Method<&aValue>("value"), Method<&takesRect>("takeRect:"),
                           Method<&takesObjectAndCount>("take:count:"), Method<&answers>("answer:with:")};
  auto a = DefineClass(g.rt, "VeLkTestA", "Object", unknown_protocol, a_methods);
  ASSERT_TRUE(a) << a.error().Text();
  MethodDef b_methods[] = {Method<&bValue>("value")};
  auto b = DefineClass(g.rt, "VeLkTestB", "VeLkTestA", {}, b_methods);
  ASSERT_TRUE(b) << b.error().Text();
  classB = *b;
  auto c = DefineClass(g.rt, "VeLkTestC", "VeLkTestB", {}, {});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(g.rt.getClass("VeLkTestC"), *c);

  // No extra bytes beyond the class's own instance size.
  Handle obj = g.createInstance(*c, 0);
  EXPECT_EQ(g.rt.Send(obj, g.rt.registerName("value")), 11u);  // B's, then A's; never B's again
  g.disposeInstance(obj);

  struct Row {
    const char* sel;
    std::string_view types;
  };
  // Each expected string is the return type, then "@" for self and ":" for the selector, then one
  // code per argument; uintptr_t encodes as "@", UInt as "Q" and Int as "q".
  for (const Row& row : {Row{"value", "@@:"}, Row{"takeRect:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
                         Row{"take:count:", "B@:@Q"}, Row{"answer:with:", "q@:di"}}) {
    SCOPED_TRACE(row.sel);
    uintptr_t m = g.instanceMethod(*a, g.rt.registerName(row.sel));
    ASSERT_NE(m, 0u);
    EXPECT_EQ(std::string_view(g.typeEncoding(m)), row.types);
  }

  // A second definition under a taken name must fail, and its error must name the class.
  auto again = DefineClass(g.rt, "VeLkTestA", "Object", {}, {});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Text().find("VeLkTestA"), std::string::npos);
  // An unknown superclass must also fail.
  auto orphan = DefineClass(g.rt, "VeLkTestOrphan", "VeLkNoSuchClass", {}, {});
  ASSERT_FALSE(orphan);
}

TEST(RealRuntime, BlocksCopyOnceAndDisposeOnceThroughTheBlocksRuntime) {
  GNU& g = gnu();
  ASSERT_TRUE(g.rt.HasBlocks()) << "libblocksruntime-dev is needed (./dev installs it)";
  // Counts its own destruction, showing when the block frees its captured lambda.
  struct Counted {
    explicit Counted(std::atomic<int>* g) : gone(g) {}
    ~Counted() { ++*gone; }
    std::atomic<int>* gone;
  };
  std::atomic<int> gone{0};
  auto counted = std::make_shared<Counted>(&gone);
  std::atomic<int> calls{0};
  Handle block = NewBlock(g.rt, [counted, &calls](uintptr_t a, double b) -> uintptr_t {
    ++calls;
    return a + static_cast<uintptr_t>(b);
  });
  // After the reset, the block's captured copy is the only owner, so gone moves only when the
  // block's storage is freed.
  counted.reset();
  EXPECT_EQ((CallBlock<uintptr_t, uintptr_t, double>(block, 40, 2.0)), 42u);

  // Copying a heap block raises its reference count and returns the same pointer.
  Handle kept = reinterpret_cast<Handle>(g.rt.blockCopy(reinterpret_cast<void*>(block)));
  EXPECT_EQ(kept, block);  // a heap block is counted, not copied again
  // Dropping one reference leaves kept's, so the lambda must survive.
  ReleaseBlock(g.rt, block);
  EXPECT_EQ(gone, 0);
  EXPECT_EQ((CallBlock<uintptr_t, uintptr_t, double>(kept, 1, 1.0)), 2u);
  ReleaseBlock(g.rt, kept);
  EXPECT_EQ(gone, 1);  // the function freed once, with the last reference
  EXPECT_EQ(calls, 2);

  // The return value is "@", the block itself is "@?", and then come the arguments: "@" for
  // uintptr_t and "d" for double.
  EXPECT_EQ((BlockEncoding<uintptr_t, uintptr_t, double>), "@@?@d");
}

}  // namespace
}  // namespace velk::objc
