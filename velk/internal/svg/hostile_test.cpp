// Hostile documents: each is read and compiled on a thread with the 512 KiB
// stack macOS gives secondary threads, and must peak under 256 MiB of heap.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/svg/compile.h"
#include "velk/internal/svg/svg.h"

namespace {

// Heap use through operator new, with its peak. Every block carries its size
// in front of it.
std::atomic<size_t> g_live{0};
// Highest value g_live has reached since a test last stored into it; the tests store the current
// live count before each measured run, so the peak minus that base is the run's own high-water
// mark.
std::atomic<size_t> g_peak{0};
// The size prefix takes a whole max_align_t slot, so the pointer handed out past it keeps the
// alignment malloc gave the block.
constexpr size_t kHeader = alignof(std::max_align_t);

// Takes n plus the header from malloc, writes n into the header, adds n to the live count and
// raises the peak. A failed malloc returns null and changes no counter, so the operators below
// decide whether to throw.
void* counted(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) return nullptr;
  *static_cast<size_t*>(p) = n;
  size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  size_t peak = g_peak.load(std::memory_order_relaxed);
  // Lock-free maximum. For example, with live 150 and peak 120 the exchange stores 150. If another
  // thread has already raised the peak to 200, the failed exchange reloads peak as 200 and the
  // loop ends because 150 is not above it.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + kHeader;
}

// Takes back exactly the size counted() stored, so every pointer passed here must have come from
// counted(); null is ignored, as delete requires.
void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*static_cast<size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

// The replaced global operators route all plain and array allocations through counted(); the
// throwing forms turn a null into std::bad_alloc, while the nothrow forms return it.
void* operator new(size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The sized forms ignore the size argument and subtract the size recorded in the header instead.
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace velk::svg {
namespace {

// ThreadSanitizer keeps its large per-thread state in static TLS, which
// glibc carves out of the thread's stack; it is given back on top.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerTLS = 1 << 20;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr size_t kSanitizerTLS = 1 << 20;
#else
constexpr size_t kSanitizerTLS = 0;
#endif
#else
constexpr size_t kSanitizerTLS = 0;
#endif
// Under ThreadSanitizer 1 MiB is added, so the code under test still has about 512 KiB of stack.
constexpr size_t kStack = 512 * 1024 + kSanitizerTLS;
// 256 MiB, that is 268,435,456 bytes of peak heap above the baseline.
constexpr size_t kHeapLimit = 256u << 20;

// Runs fn on a thread with a 512 KiB stack and waits for it.
void onSmallStack(std::function<void()> fn) {
  // ASSERT_ macros return from this function on failure, so fn never runs if the attributes or the
  // thread cannot be set up.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer pthread_create needs; fn
  // travels through the void* argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
  // The join must happen before returning: fn lives in this frame, and callers read what fn wrote
  // only after this call.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Concatenates f(0) through f(n−1); an n of zero or less gives an empty string.
std::string repeat(int n, const std::function<std::string(int)>& f) {
  std::string s;
  for (int i = 0; i < n; ++i) s += f(i);
  return s;
}

// One hostile document. doc builds the text only when a test runs. When err is set, compilation
// must fail with that error and check is skipped; otherwise check, if any, inspects the compiled
// Doc.
struct Case {
  std::string name;
  std::function<std::string()> doc;
  const base::Error* err = nullptr;  // the error expected, or none
  std::function<void(const Doc&)> check = nullptr;
};

// Counts nodes with a Shape under n through Kids only, so content reached through masks or clips
// is not counted.
size_t countShapes(const Node* n) {
  if (n == nullptr) return 0;
  size_t c = n->Shape != nullptr ? 1 : 0;
  for (const Node* k : n->Kids) c += countShapes(k);
  return c;
}

// The deepest chain of nodes, following kids and mask content.
size_t depth(const Node* n) {
  // A node with no kids has depth 1. Mask kids count at the same level as ordinary kids, so each
  // masked node adds one level for its mask content.
  if (n == nullptr) return 0;
  size_t d = 0;
  for (const Node* k : n->Kids) d = std::max(d, depth(k));
  if (n->Mask != nullptr) {
    for (const Node* k : n->Mask->Kids) d = std::max(d, depth(k));
  }
  return d + 1;
}

// Each document pushes on one bound: reference chains, nesting, element count, stored text,
// layers, or numbers at the edges of double's range.
const Case kCases[] = {
    {"use chain of 100,000",
     [] {
       // u0 refers to u1, u1 to u2, and so on; only u100000 at the end is a shape, so reaching it
       // takes 100,000 references.
       return "<svg>" + repeat(100000, [](int i) { return fmt::format(R"~(<use id="u{}" href="#u{}"/>)~", i, i + 1); }) +
              R"~(<rect id="u100000" width="1" height="1"/></svg>)~";
     },
     nullptr,
     // Every use of the chain nests past the limit and so yields nothing.
     [](const Doc& d) { EXPECT_EQ(countShapes(d.Root), 0u); }},
    {"clip-path chain of 100,000",
     [] {
       return "<svg>" +
              repeat(100000,
                     [](int i) {
                       // Each clipPath c{i} is itself clipped by c{i+1}; the last reference,
                       // c100000, names nothing.
                       return fmt::format(R"~(<clipPath id="c{}" clip-path="url(#c{})"><rect width="1" height="1"/></clipPath>)~",
                                          i, i + 1);
                     }) +
              R"~(<rect width="1" height="1" clip-path="url(#c0)"/></svg>)~";
     },
     nullptr,
     [](const Doc& d) {
       // Only the final rect is counted: the rects inside clipPaths are not kids of Root.
       ASSERT_EQ(countShapes(d.Root), 1u);
       size_t chain = 0;
       // Walks the ClipDef chain from the rect; its length must equal kMaxRefNesting, so the chain
       // is cut there rather than followed 100,000 deep.
       for (const ClipDef* c = d.Root->Kids[0]->Clip; c != nullptr; c = c->Clip) ++chain;
       EXPECT_EQ(chain, static_cast<size_t>(kMaxRefNesting));
     }},
    {"masks within masks, 100,000",
     [] {
       // Mask m{i} holds a rect masked by m{i+1}. The depth bound allows two levels per followed
       // mask (the masked rect and its mask content), plus the root and the outer rect.
       return "<svg>" + repeat(100000, [](int i) {
                return fmt::format(R"~(<mask id="m{}"><rect width="1" height="1" mask="url(#m{})"/></mask>)~", i, i + 1);
              }) +
              R"~(<rect width="1" height="1" mask="url(#m0)"/></svg>)~";
     },
     nullptr,
     [](const Doc& d) { EXPECT_LE(depth(d.Root), static_cast<size_t>(kMaxRefNesting) * 2 + 2); }},
    {"5 MB of path data under 131,071 uses",
     [] {
       // 5 << 20 is 5,242,880 bytes, exactly 1,310,720 four-character groups. The first group is
       // the move and every later group is " 1 1", a repeated line-to, so the path has 1,310,720
       // points.
       std::string d(5 << 20, ' ');
       d.replace(0, 4, "M0 0");
       // i + 4 <= size keeps the final replace inside the string; because the length is a multiple
       // of 4, no filler spaces are left.
       for (size_t i = 4; i + 4 <= d.size(); i += 4) d.replace(i, 4, " 1 1");
       return R"~(<svg><defs><path id="p" d=")~" + d + R"~("/></defs>)~" +
              repeat(131071, [](int) { return std::string(R"~(<use href="#p"/>)~"); }) + "</svg>";
     },
     nullptr,
     [](const Doc& d) {
       // The 131,071 uses all share the one stored path.
       EXPECT_EQ(d.Paths.size(), 1u);
       // The total points across every drawn copy may exceed kMaxShapePoints only by the points of
       // the single copy that crossed it.
       size_t points = countShapes(d.Root) * d.Paths.front().Pts.size();
       EXPECT_LT(points, kMaxShapePoints + d.Paths.front().Pts.size());
     }},
    {"5 MB dash list under 131,071 uses",
     [] {
       // Alternating '1' and ' ' gives 2,621,440 dash lengths of 1 in 5 MiB, ending with a space.
       std::string dashes(5 << 20, '1');
       for (size_t i = 1; i < dashes.size(); i += 2) dashes[i] = ' ';
       return R"~(<svg><defs><rect id="r" width="1" height="1" stroke="red" stroke-dasharray=")~" + dashes +
              R"~("/></defs>)~" + repeat(131071, [](int) { return std::string(R"~(<use href="#r"/>)~"); }) + "</svg>";
     },
     nullptr,
     // Compilations stop once they have read 256 MiB of text.
     [](const Doc& d) { EXPECT_EQ(countShapes(d.Root), kMaxCompiledText / (5 << 20)); }},
    {"4,096 universal rules over 262,144 elements",
     [] {
       // Sixteen declarations per rule, with i giving a six-digit hex fill, a percentage width and
       // an opacity; the rule is repeated 4,096 times.
       std::string rule = "* {" + repeat(16, [](int i) {
                            return fmt::format("fill: #{:06x}; stroke: red; stroke-width: {}%; opacity: .{}; ", i, i, i);
                          }) + "}\n";
       // 262,142 groups plus svg and style make 262,144 elements, which must still be accepted;
       // the next case adds one more.
       return "<svg><style>" + repeat(4096, [&](int) { return rule; }) + "</style>" +
              repeat(262142, [](int) { return std::string("<g/>"); }) + "</svg>";
     }},
    {"use tree 10 wide and 6 deep",
     [] {
       // Level t{n} uses t{n+1} ten times, and t6 is the rect, so full expansion would give 10^6
       // rects; the check requires fewer shapes than kMaxCompilations.
       std::string doc = "<svg><defs>";
       for (int level = 0; level < 6; ++level) {
         doc += fmt::format(R"~(<g id="t{}">)~", level);
         for (int i = 0; i < 10; ++i) doc += fmt::format(R"~(<use href="#t{}" x="{}"/>)~", level + 1, i);
         doc += "</g>";
       }
       return doc + R"~(<rect id="t6" width="1" height="1"/></defs><use href="#t0"/></svg>)~";
     },
     nullptr,
     [](const Doc& d) { EXPECT_LT(countShapes(d.Root), static_cast<size_t>(kMaxCompilations)); }},
    {"256 nested groups with opacity",
     // Each group needs a canvas-sized layer while its children draw: without
     // a bound on live layers, 1 GiB at 1024².
     [] {
       // Each group opens before the next one's rect, so all 250 groups stay nested until the
       // closing tags at the end.
       return "<svg viewBox=\"0 0 256 256\">" +
              repeat(250, [](int i) { return fmt::format(R"~(<g opacity="0.9"><rect x="{}" width="1" height="256"/>)~", i); }) +
              repeat(250, [](int) { return std::string("</g>"); }) + "</svg>";
     }},
    {"262,145 elements",
     [] { return "<svg>" + repeat(262144, [](int) { return std::string("<g/>"); }) + "</svg>"; }, &ErrTooManyElements},
    {"width 1e308",
     [] {
       // Lengths, percentages, dashes and gradient radii derived from 1e308 can overflow to
       // infinity; a zero-percent width gives a nested svg no size.
       return R"~(<svg width="1e308" height="1e308"><rect width="100%" height="100%" stroke="red" stroke-width="50%"/>)~"
              R"~(<circle r="50%" stroke-dasharray="10% 1e308"/><svg width="0%"><rect width="1" height="1"/></svg>)~"
              R"~(<radialGradient id="g" fx="1e308" r="1e308" gradientUnits="userSpaceOnUse"><stop/></radialGradient>)~"
              R"~(<rect width="1e308in" height="1" fill="url(#g)"/></svg>)~";
     }},
    {"viewBox of 1e-300",
     [] {
       // 1e-320 is a subnormal double. The check requires that W keeps the tiny viewBox size
       // exactly.
       return R"~(<svg viewBox="0 0 1e-300 1e-300"><circle r="1e-301"/><rect width="50%" height="50%" rx="1e-320"/>)~"
              R"~(<path d="M0 0 a1e-300 1e-300 0 1 1 1e-300 0"/></svg>)~";
     },
     nullptr,
     [](const Doc& d) { EXPECT_EQ(d.W, 1e-300); }},
    {"overflowing numbers",
     [] {
       // Relative segments sum to 1e308 + 1e308, which is infinity, and the two scale(1e200) calls
       // multiply to infinity.
       return R"~(<svg><path d="m1e308 0 l1e308 0 l1e308 0 a1e308 1e308 0 0 1 1e308 1 c1e308 1e308 -1e308 1 1 1"/>)~"
              R"~(<g transform="scale(1e200) scale(1e200)"><circle r="1e300" stroke-dasharray="1e308 1e308"/></g>)~"
              R"~(<polygon points="1e308,1e308 -1e308,1e308 0,-1e308" stroke-width="1e308%"/></svg>)~";
     }},
    {"deep nesting through uses",
     [] {
       // Sixty-four definitions, each an id group wrapping 250 more groups around a rect and a use
       // of the next; c64 names nothing. Followed fully, the nesting would pass 16,000 levels, and
       // the check bounds the depth by kMaxNesting plus 2.
       std::string doc = "<svg><defs>";
       for (int c = 0; c < 64; ++c) {
         doc += fmt::format(R"~(<g id="c{}">)~", c) + repeat(250, [](int) { return std::string("<g>"); });
         doc += fmt::format(R"~(<rect width="1" height="1"/><use href="#c{}"/>)~", c + 1);
         // 251 closing tags match the id group plus its 250 inner groups.
         doc += repeat(251, [](int) { return std::string("</g>"); });
       }
       return doc + R"~(</defs><use href="#c0"/></svg>)~";
     },
     nullptr,
     [](const Doc& d) { EXPECT_LE(depth(d.Root), static_cast<size_t>(kMaxNesting) + 2); }},
    {"deep content in nested masks",
     [] {
       // Forty masks, each holding 250 nested groups around a rect masked by the next; m40 names
       // nothing. Only successful compilation, the stack and the heap bound are checked.
       std::string doc = "<svg><defs>";
       for (int m = 0; m < 40; ++m) {
         doc += fmt::format(R"~(<mask id="m{}">)~", m) + repeat(250, [](int) { return std::string("<g>"); });
         doc += fmt::format(R"~(<rect width="1" height="1" mask="url(#m{})"/>)~", m + 1);
         doc += repeat(250, [](int) { return std::string("</g>"); }) + "</mask>";
       }
       return doc + R"~(</defs><rect width="1" height="1" mask="url(#m0)"/></svg>)~";
     }},
};

TEST(HostileTest, CompilesWithinBounds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The text is built before the baseline is taken, so only the allocations made by
    // ParseAndCompile count toward the peak.
    std::string doc = c.doc();
    size_t before = g_live.load();
    g_peak.store(before);
    // Starts as an error so result holds a defined value even if the thread never assigns it.
    base::Result<std::unique_ptr<Doc>> result = std::unexpected(base::Error::New("not run"));
    // The write to result on the small thread is ordered before these reads by the join in
    // onSmallStack.
    onSmallStack([&] { result = ParseAndCompile(doc); });
    size_t peak = g_peak.load() - before;
    EXPECT_LT(peak, kHeapLimit) << peak / (1 << 20) << " MiB";
    if (c.err != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(base::Is(result.error(), *c.err)) << result.error().Text();
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    if (c.check) c.check(**result);
  }
}

// The same documents drawn at 64² and 1024² on the small stack, within the
// same heap bound (the destination itself not counted).
TEST(HostileTest, DrawsWithinBounds) {
  // Error cases have nothing to draw; each document is compiled on the main thread, outside the
  // measurement.
  for (const Case& c : kCases) {
    if (c.err != nullptr) continue;
    SCOPED_TRACE(c.name);
    auto doc = ParseAndCompile(c.doc());
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    for (int64_t size : {64, 1024}) {
      SCOPED_TRACE(size);
      // A tightly packed RGBA buffer: 16,384 bytes at 64², 4 MiB at 1024². It is allocated before
      // the baseline so it is not counted.
      std::vector<uint8_t> pix(static_cast<size_t>(size * size * 4));
      size_t before = g_live.load();
      g_peak.store(before);
      onSmallStack([&] { (*doc)->Draw(Image{pix, size, size, size * 4}, {0, 0, 0, 255}); });
      size_t peak = g_peak.load() - before;
      EXPECT_LT(peak, kHeapLimit) << peak / (1 << 20) << " MiB";
    }
  }
}

}  // namespace
}  // namespace velk::svg
