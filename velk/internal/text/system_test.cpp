/*
 * Exercises the text system over a fake engine: the layout cache's hits, byte limits, entry count
 * and age eviction, the font cache, the generation bumps from settings and fonts, the merging of
 * font families, the debug stop on reentry and many callers at once. The fixture builds a System
 * whose engine factory records the Fake it makes, so `fake` stays null until the system first
 * needs an engine. Tests reach the internal systemState through systemTestPeer to check the layout
 * use list against the map. The global operator new is replaced so that a test can count the
 * allocations one thread makes while `counting` is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <limits>
#include <thread>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/system_test_peer.h"
#include "velk/internal/text/texttest/fake.h"

// Counts the allocations of the calling thread while asked to, so that a
// test can show that a cache hit makes none.
namespace {
// Thread-local, so allocations made by other threads never enter the count of the thread under
// test.
thread_local bool counting = false;
thread_local int allocations = 0;
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// A zero-byte request is raised to one byte, because malloc(0) may return null, which would throw
// bad_alloc for a request that should succeed.
void* operator new(std::size_t n) {
  if (counting) allocations++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The library's temporary buffers (std::stable_sort) come from the
// non-throwing form: it must take the same memory as the rest.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (counting) allocations++;
  return std::malloc(n ? n : 1);
}
// Every form of new here takes its memory from malloc, so both deletes hand it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velk::text {

namespace {

using texttest::Fake;
using texttest::Options;

// A system over a fake engine; `fake` points at the engine once it is made.
struct fixture {
  // The factory captures `this`, so the fixture must stay where it was built for `fake` to be set
  // when the system makes its engine.
  explicit fixture(Options o = {}) {
    sys = newSystem([this, o] {
      auto f = std::make_unique<Fake>(o);
      fake = f.get();
      return f;
    });
  }
  systemState& state() { return systemTestPeer::state(*sys); }

  // The use list and the map agree, and the byte count is their sum.
  void expectConsistent() {
    // Walks the use list from oldest to newest, checking each back link and that each entry's map
    // iterator leads back to it; an ASSERT failure returns from this helper early.
    systemState& s = state();
    size_t n = 0;
    int64_t bytes = 0;
    const cachedLayout* prev = nullptr;
    for (const cachedLayout* c = s.oldest; c; c = c->next) {
      ASSERT_EQ(c->prev, prev);
      ASSERT_EQ(c->pos->second.get(), c);
      bytes += c->bytes;
      prev = c;
      n++;
    }
    EXPECT_EQ(prev, s.newest);
    EXPECT_EQ(n, s.layouts.size());
    EXPECT_EQ(bytes, s.layoutBytes);
  }

  std::unique_ptr<System> sys;
  Fake* fake = nullptr;
};

// A request whose layout is `bytes` by the estimate (on the stub's shaping:
// one line, one glyph a rune), padded through the family name.
Params sized(System& sys, int64_t bytes, const std::string& tag) {
  // With bytes/200 runes the text alone estimates below `bytes`; Shape measures it without
  // touching the cache, and the family is padded by the difference, which relies on the estimate
  // growing one for one with the family's length (EntryLimit checks the result).
  Params p{.Text = tag + std::string(static_cast<size_t>(bytes / 200), 'x')};
  const int64_t base = layoutBytes(*sys.Shape(p));
  p.Style.Family.assign(static_cast<size_t>(bytes - base), 'f');
  return p;
}

// The mask atlas starts at 256 × 256 and the colour atlas at 1 × 1, both at generation 1; setting
// the language does not make the engine.
TEST(SystemTest, Creation) {
  fixture f;
  const System& sys = *f.sys;
  EXPECT_EQ(sys.MaskAtlas.BPP, 1);
  EXPECT_EQ(sys.MaskAtlas.W, 256);
  EXPECT_EQ(sys.MaskAtlas.H, 256);
  EXPECT_EQ(sys.MaskAtlas.Pix, std::vector<uint8_t>(65536, 0));
  EXPECT_EQ(sys.MaskAtlas.Generation(), 1u);
  EXPECT_EQ(sys.ColorAtlas.BPP, 4);
  EXPECT_EQ(sys.ColorAtlas.W, 1);
  EXPECT_EQ(sys.ColorAtlas.H, 1);
  EXPECT_EQ(sys.ColorAtlas.Pix.size(), 4u);
  EXPECT_EQ(sys.ColorAtlas.Generation(), 1u);
  EXPECT_EQ(f.state().eng, nullptr);  // made on first need
  EXPECT_EQ(f.sys->Generation(), 0u);
  EXPECT_EQ(f.sys->LayoutsMade(), 0u);
  EXPECT_EQ(f.sys->Language(), "");
  f.sys->SetLanguage("zh-Hans");
  EXPECT_EQ(f.sys->Language(), "zh-Hans");
  EXPECT_EQ(f.fake, nullptr);

  EXPECT_EQ(SRGBToLinear[0], 0);
  EXPECT_EQ(SRGBToLinear[255], 1);
  // 10/255 lies on the linear segment of the sRGB curve, so its value is just 10/255/12.92.
  EXPECT_FLOAT_EQ(SRGBToLinear[10], static_cast<float>(10.0 / 255 / 12.92));
  EXPECT_FLOAT_EQ(SRGBToLinear[128], 0.21586050f);
}

// Shape bypasses the cache: two Layout misses and two Shape calls make LayoutsMade 4 while the map
// still holds 2 and the newest entry stays put.
TEST(LayoutCacheTest, HitsAndShapes) {
  fixture f;
  const Params p{.Text = "hello", .Width = 50};
  const LayoutRef a = f.sys->Layout(p);
  const LayoutRef b = f.sys->Layout(Params{.Text = "hello", .Width = 50});
  EXPECT_EQ(a, b);
  EXPECT_EQ(f.sys->LayoutsMade(), 1u);
  EXPECT_NE(f.sys->Layout(Params{.Text = "hello", .Width = 51}), a);
  EXPECT_EQ(f.sys->LayoutsMade(), 2u);

  const auto newest = f.state().newest;
  const LayoutRef s1 = f.sys->Shape(p);
  const LayoutRef s2 = f.sys->Shape(p);
  EXPECT_NE(s1, s2);
  EXPECT_NE(s1, a);
  EXPECT_EQ(f.sys->LayoutsMade(), 4u);
  EXPECT_EQ(f.state().layouts.size(), 2u);
  EXPECT_EQ(f.state().newest, newest);
  // A hit allocates nothing.
  counting = true;
  allocations = 0;
  // The lookup goes by the address of the caller's `p`, so three hits copy nothing and allocate
  // nothing.
  for (int i = 0; i < 3; i++) (void)f.sys->Layout(p);
  counting = false;
  EXPECT_EQ(allocations, 0);
  counting = true;
  (void)f.sys->Shape(p);  // while a layout allocates
  counting = false;
  EXPECT_GT(allocations, 0);
  // A hit moves the entry to the newest end.
  (void)f.sys->Layout(p);
  EXPECT_EQ(f.state().newest->layout, a);
  f.expectConsistent();
  // The key is the cache's own copy.
  EXPECT_NE(f.state().newest->pos->first, &p);
}

// A layout of exactly kLayoutEntryLimit bytes is cached (two requests, one layout made); one byte
// more is laid out on each request (two made).
TEST(LayoutCacheTest, EntryLimit) {
  fixture f;
  for (int64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const Params p = sized(*f.sys, kLayoutEntryLimit + extra, "limit");
    ASSERT_EQ(layoutBytes(*f.sys->Shape(p)), kLayoutEntryLimit + extra);
    const uint64_t made = f.sys->LayoutsMade();
    const LayoutRef a = f.sys->Layout(p);
    const LayoutRef b = f.sys->Layout(p);
    EXPECT_EQ(a == b, extra == 0);
    EXPECT_EQ(f.sys->LayoutsMade(), made + (extra == 0 ? 1 : 2));
  }
  f.expectConsistent();
}

// All 70 layouts of 1 MiB are used in frame 0, so only the 64 MiB ceiling binds: 64 entries stay,
// together over 63 MiB.
TEST(LayoutCacheTest, Budgets) {
  fixture f;
  systemState& s = f.state();
  // Used within this frame, layouts stay up to 64 MiB.
  for (int i = 0; i < 70; i++) (void)f.sys->Layout(sized(*f.sys, kMiB, fmt::format("{} ", i)));
  EXPECT_LE(s.layoutBytes, kLayoutCeiling);
  EXPECT_GT(s.layoutBytes, kLayoutCeiling - kMiB);
  EXPECT_EQ(s.layouts.size(), 64u);
  f.expectConsistent();
  // At the end of a frame the whole cache is still young.
  f.sys->EndFrame();
  EXPECT_EQ(s.layouts.size(), 64u);
  // Eight frames on, everything past 8 MiB goes.
  for (int i = 0; i < 7; i++) f.sys->EndFrame();
  EXPECT_LE(s.layoutBytes, kLayoutBudget);
  EXPECT_EQ(s.layouts.size(), 8u);
  f.expectConsistent();
}

// `old` is used at frame 0, then seven more 1 MiB layouts make 8 MiB, within budget; the small one
// pushes past it, and `old` goes only when it is 8 frames old, not at 7.
TEST(LayoutCacheTest, OldEntriesGiveWayPast8MiB) {
  for (int frames : {7, 8}) {
    SCOPED_TRACE(frames);
    fixture f;
    systemState& s = f.state();
    const LayoutRef old = f.sys->Layout(sized(*f.sys, kMiB, "old"));
    for (int i = 0; i < frames; i++) f.sys->EndFrame();
    for (int i = 0; i < 7; i++) (void)f.sys->Layout(sized(*f.sys, kMiB, fmt::format("{} ", i)));
    EXPECT_EQ(s.oldest->layout, old);  // 8 MiB in all: nothing goes
    (void)f.sys->Layout(sized(*f.sys, 20000, "small"));
    EXPECT_EQ(s.oldest->layout == old, frames == 7);
    f.expectConsistent();
  }
}

// At 4096 entries a new request evicts the least recently used entry, here the first one made.
TEST(LayoutCacheTest, EntryCount) {
  fixture f;
  systemState& s = f.state();
  const LayoutRef first = f.sys->Layout(Params{.Text = "first"});
  for (int i = 1; i < 4096; i++) (void)f.sys->Layout(Params{.Text = std::to_string(i)});
  EXPECT_EQ(s.layouts.size(), 4096u);
  EXPECT_EQ(s.oldest->layout, first);
  (void)f.sys->Layout(Params{.Text = "4097th"});
  EXPECT_EQ(s.layouts.size(), 4096u);
  EXPECT_NE(s.oldest->layout, first);
  f.expectConsistent();
}

// `a` is used at frame 760 and `b` at 761; at frame 1000 `a` is 240 frames old and stays, at 1001
// it is 241 and goes while `b`, at 240, stays.
TEST(LayoutCacheTest, AgeEviction) {
  fixture f;
  systemState& s = f.state();
  for (int i = 0; i < 760; i++) f.sys->EndFrame();
  const LayoutRef a = f.sys->Layout(Params{.Text = "used at 760"});
  f.sys->EndFrame();
  const LayoutRef b = f.sys->Layout(Params{.Text = "used at 761"});
  while (s.frame < 1000) f.sys->EndFrame();
  EXPECT_EQ(s.layouts.size(), 2u);
  f.sys->EndFrame();
  ASSERT_EQ(s.layouts.size(), 1u);
  EXPECT_EQ(s.oldest->layout, b);
  // The dropped layout stays valid for its holder.
  EXPECT_EQ(a->Params.Text, "used at 760");
  f.expectConsistent();
}

// A NaN width equals nothing, so each request misses and adds an entry: 10002 layouts are made,
// the entry cap holds the map at 4096, and after 300 frames age eviction empties it.
TEST(LayoutCacheTest, NaNRequestsStayWithinBudgets) {
  fixture f;
  systemState& s = f.state();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Params p{.Text = "never equal", .Width = nan};
  const LayoutRef a = f.sys->Layout(p);
  EXPECT_NE(f.sys->Layout(p), a);  // laid out on every request
  for (int i = 0; i < 10000; i++) (void)f.sys->Layout(p);
  EXPECT_EQ(s.layouts.size(), 4096u);
  EXPECT_EQ(f.sys->LayoutsMade(), 10002u);
  f.expectConsistent();
  for (int i = 0; i < 300; i++) f.sys->EndFrame();
  EXPECT_EQ(s.layouts.size(), 0u);
  EXPECT_EQ(s.layoutBytes, 0);
  f.expectConsistent();
}

// The first Metrics call makes the engine and the default 14-point font; the styles in the loop
// all resolve to that font.
TEST(FontCacheTest, StylesAndMetrics) {
  fixture f;
  (void)f.sys->Metrics(Style{});
  ASSERT_NE(f.fake, nullptr);
  EXPECT_EQ(f.fake->FontsMade, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sizes that are not positive are 14; weights are normalised; only family,
  // size, weight and slant choose a font.
  for (const Style& s : {Style{.Size = 0}, Style{.Size = -3}, Style{.Size = nan}, Style{.Size = 14, .Weight = 400},
                         Style{.Weight = -5}, Style{.LineHeight = 2, .LetterSpacing = 1, .Features = "kern", .Lang = "de"}}) {
    (void)f.sys->Metrics(s);
  }
  EXPECT_EQ(f.fake->FontsMade, 1);
  (void)f.sys->Metrics(Style{.Weight = 1200});
  (void)f.sys->Metrics(Style{.Weight = 999});
  EXPECT_EQ(f.fake->FontsMade, 2);
  (void)f.sys->Metrics(Style{.Italic = true});
  (void)f.sys->Metrics(Style{.Family = "Foo"});
  EXPECT_EQ(f.fake->FontsMade, 4);
  EXPECT_EQ(f.fake->Calls[0], "font 14");

  // Size 0 becomes 14; the fake's font gives ascent 11.2 and descent 2.8, and a line height of 1.5
  // gives 1.5 × 14 = 21.
  const FontMetrics m = f.sys->Metrics(Style{.Size = 0, .LineHeight = 1.5f});
  EXPECT_FLOAT_EQ(m.Ascent, 11.2f);
  EXPECT_FLOAT_EQ(m.Descent, 2.8f);
  EXPECT_FLOAT_EQ(m.LineHeight, 21);
  // Without a font's ascent the metrics come from the size.
  EXPECT_EQ(metricsOf(nullptr, Style{.Size = 10}).LineHeight, 10);
  Font gap{.Size = 10, .Ascent = 9, .Descent = 3, .LineGap = 2};
  // Ascent 9 plus descent 3 plus gap 2 gives 14; with a gap of −2 the sum is 12, as if the gap
  // were 0.
  EXPECT_EQ(metricsOf(&gap, Style{}).LineHeight, 14);
  gap.LineGap = -2;
  EXPECT_EQ(metricsOf(&gap, Style{}).LineHeight, 12);

  // The cache is emptied when it is full.
  for (int i = 0; i < 1100; i++) (void)f.sys->Metrics(Style{.Size = static_cast<float>(i + 1)});
  EXPECT_LT(f.state().fonts.size(), 1024u);
}

// Each row starts a fresh system with one cached layout, applies a setting and checks the
// generation, whether the cached layout and fonts were dropped, and which set calls reached the
// engine.
TEST(GenerationTest, Settings) {
  struct Row {
    const char* label;
    bool capable;
    std::function<void(System&)> act;
    uint64_t gen;
    bool layouts_dropped, fonts_dropped;
    std::vector<std::string> calls;  // what the engine heard, after its creation
  };
  const Row rows[] = {
      {"language, same", false, [](System& s) { s.SetLanguage(""); }, 0, false, false, {}},
      {"language, another", false, [](System& s) { s.SetLanguage("de"); }, 1, true, false, {}},
      {"UI family without the capability", false, [](System& s) { s.SetUIFamily("Inter"); }, 0, false, false, {}},
      {"UI family with it", true, [](System& s) { s.SetUIFamily("Inter"); }, 1, true, true, {"setUIFamily Inter"}},
      {"UI family unchanged", true, [](System& s) { s.SetUIFamily(""); }, 0, false, false, {}},
      {"rendering without the capability", false, [](System& s) { s.SetFontRendering("a", "b", "c"); }, 0, false, false, {}},
      {"rendering with it", true, [](System& s) { s.SetFontRendering("a", "b", "c"); }, 1, true, true,
       {"setFontRendering a b c"}},
      {"rendering twice", true, [](System& s) { s.SetFontRendering("a", "b", "c"); s.SetFontRendering("a", "b", "c"); }, 1,
       true, true, {"setFontRendering a b c"}},
      {"empty rendering is a change the first time", true, [](System& s) { s.SetFontRendering("", "", ""); }, 1, true, true,
       {"setFontRendering   "}},
  };
  // A setting the engine lacks the capability for, or one equal to the current value, changes
  // nothing; the first empty rendering counts as a change because no rendering was set before.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f(Options{.Renderer = r.capable, .UIFamily = r.capable});
    const LayoutRef l = f.sys->Layout(Params{.Text = "x"});
    f.fake->Calls.clear();
    const int fonts = f.fake->FontsMade;
    r.act(*f.sys);
    EXPECT_EQ(f.sys->Generation(), r.gen);
    EXPECT_EQ(f.state().layouts.empty(), r.layouts_dropped);
    EXPECT_EQ(f.sys->Layout(Params{.Text = "x"}) == l, !r.layouts_dropped);
    EXPECT_EQ(f.fake->FontsMade > fonts, r.fonts_dropped);
    std::vector<std::string> calls;
    for (const auto& c : f.fake->Calls) {
      // Only the set calls are compared: the relayout that follows a change also reaches the
      // engine with font calls.
      if (c.starts_with("set")) calls.push_back(c);
    }
    EXPECT_EQ(calls, r.calls);
  }
}

// Settings made before the engine exists are stored and passed to it when it is made, ahead of the
// default font, and the generation stays 0 since nothing held went stale.
TEST(GenerationTest, SettingsBeforeTheEngine) {
  fixture f(Options{.Renderer = true, .UIFamily = true});
  f.sys->SetUIFamily("Inter");
  f.sys->SetFontRendering("1", "2", "3");
  EXPECT_EQ(f.fake, nullptr);
  EXPECT_EQ(f.sys->Generation(), 0u);
  f.sys->Preload();
  ASSERT_NE(f.fake, nullptr);
  EXPECT_EQ(f.fake->Calls,
            (std::vector<std::string>{"setUIFamily Inter", "setFontRendering 1 2 3", "font 14"}));
  EXPECT_EQ(f.sys->Generation(), 0u);

  // Without settings, the UI family reaches the engine all the same, empty;
  // the rendering only once set.
  fixture g(Options{.Renderer = true, .UIFamily = true});
  g.sys->Preload();
  EXPECT_EQ(g.fake->Calls, (std::vector<std::string>{"setUIFamily ", "font 14"}));
}

// A failed registration returns the engine's error unchanged and keeps the generation, the family
// listing and the cached layout; a successful one bumps the generation and drops the listing, the
// fonts and the layouts.
TEST(GenerationTest, RegisterFont) {
  fixture f(Options{.Installed = std::vector<FontFamily>{{"A"}}});
  const uint8_t data[] = {0};
  const LayoutRef l = f.sys->Layout(Params{.Text = "x"});
  (void)f.sys->FontFamilies();
  ASSERT_TRUE(f.state().listed);

  f.fake->options().RegisterError = base::Error::New("velk: no such font");
  const base::Error err = f.sys->RegisterFont(data, "Foo");
  EXPECT_EQ(err, f.fake->options().RegisterError);
  EXPECT_EQ(f.sys->Generation(), 0u);
  EXPECT_TRUE(f.state().listed);
  EXPECT_EQ(f.sys->Layout(Params{.Text = "x"}), l);

  f.fake->options().RegisterError = {};
  EXPECT_TRUE(f.sys->RegisterFont(data, "Foo").ok());
  EXPECT_EQ(f.sys->Generation(), 1u);
  EXPECT_FALSE(f.state().listed);
  EXPECT_TRUE(f.state().fonts.empty());
  EXPECT_NE(f.sys->Layout(Params{.Text = "x"}), l);

  auto stub = newSystem();
  // A system made without a factory answers registration with this error and leaves the generation
  // at 0.
  EXPECT_EQ(stub->RegisterFont(data, "Foo").Text(), "velk: this system has no text engine to add fonts to");
  EXPECT_EQ(stub->Generation(), 0u);
}

// With a forgetting engine, EndFrame asks it to forget fonts once its font count passes 512: at
// 513 the generation rises and both caches empty.
TEST(GenerationTest, FontForgetting) {
  fixture f(Options{.Forgetter = true, .FontCount = 512});
  const LayoutRef l = f.sys->Layout(Params{.Text = "x"});
  f.sys->EndFrame();
  EXPECT_EQ(f.sys->Generation(), 0u);
  f.fake->options().FontCount = 513;
  f.sys->EndFrame();
  EXPECT_EQ(f.sys->Generation(), 1u);
  EXPECT_TRUE(f.state().layouts.empty());
  EXPECT_TRUE(f.state().fonts.empty());
  EXPECT_EQ(f.fake->Calls.back(), "forgetFonts");
  // The held layout and its fonts stay valid.
  EXPECT_EQ(l->Lines[0].Glyphs[0].Font->Size, 14);
  EXPECT_EQ(f.state().frame, 2u);
}

// Names match without regard to case: the application's families come first and keep their own
// monospacing, a later installed namesake only adds monospacing to an installed family, and an
// empty name is dropped.
TEST(FontFamiliesTest, Merging) {
  struct Row {
    const char* label;
    std::vector<FontFamily> app, installed;
    std::vector<FontFamily> want;
  };
  const Row rows[] = {
      {"registered first, installed duplicate dropped", {{"Foo"}}, {{"foo"}, {"Bar"}},
       {{"Foo", false, true}, {"Bar", false, false}}},
      {"monospacing of a later namesake", {}, {{"Mono", false}, {"mono", true}}, {{"Mono", true, false}}},
      {"a registered family's monospacing stays its own", {{"X", false}}, {{"x", true}}, {{"X", false, true}}},
      {"sorted by lower case, then bytes", {}, {{"b"}, {"B "}, {"a"}, {"C"}, {""}},
       {{"a"}, {"b"}, {"B "}, {"C"}}},
      {"groups sorted apart", {{"Zed"}, {"alpha"}}, {{"Beta"}, {"aardvark"}},
       {{"alpha", false, true}, {"Zed", false, true}, {"aardvark"}, {"Beta"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f(Options{.App = r.app, .Installed = r.installed});
    EXPECT_EQ(f.sys->FontFamilies(), r.want);
  }
  // An empty listing still counts as listed.
  fixture none;
  EXPECT_TRUE(none.sys->FontFamilies().empty());
  EXPECT_TRUE(none.state().listed);
}

// The engine is asked for the installed families once; the second call answers from the stored
// listing.
TEST(FontFamiliesTest, ListingOnce) {
  fixture f(Options{.Installed = std::vector<FontFamily>{{"A"}}});
  (void)f.sys->FontFamilies();
  (void)f.sys->FontFamilies();
  EXPECT_EQ(std::count(f.fake->Calls.begin(), f.fake->Calls.end(), "systemFamilies"), 1);
}

// RegisterFont succeeds from inside the listing, so the listing runs with the lock released; the
// listing is returned, but as a registration came during it, it is not kept and the next call
// lists again.
TEST(FontFamiliesTest, RegistrationWhileListing) {
  const uint8_t data[] = {0};
  System* sys = nullptr;
  Options o{.Installed = std::vector<FontFamily>{{"Installed"}}};
  o.WhileListing = [&sys, &data] { ASSERT_TRUE(sys->RegisterFont(data, "New").ok()); };
  fixture f(o);
  sys = f.sys.get();
  EXPECT_EQ(f.sys->FontFamilies(), (std::vector<FontFamily>{{"Installed"}}));  // used all the same
  EXPECT_FALSE(f.state().listed);
  f.fake->options().WhileListing = nullptr;
  (void)f.sys->FontFamilies();
  EXPECT_TRUE(f.state().listed);
  EXPECT_EQ(std::count(f.fake->Calls.begin(), f.fake->Calls.end(), "systemFamilies"), 2);
}

#ifndef NDEBUG
// Shape calls Generation from inside Layout on the same thread, which the debug check stops with
// its message; the threadsafe death test style reruns the test in a fresh process.
TEST(SystemDeathTest, ReentryStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Options o;
  System* sys = nullptr;
  o.Shape = [&](shapeScratch& s, std::span<const char32_t>, const Style&, std::span<const Span>, float, bool, bool) {
    (void)sys->Generation();
    return s.result();
  };
  auto owned = newSystem([o] { return std::make_unique<Fake>(o); });
  sys = owned.get();
  EXPECT_DEATH((void)sys->Layout(Params{.Text = "x"}), "inside another on the same thread");
}
#endif

// Many threads at once: run under ThreadSanitizer.
TEST(SystemTest, ConcurrentCallers) {
  // Four threads over 50 texts mix hits and misses with frame ends, listings, language changes and
  // metrics, while Preload races them on a fifth; the cache must end consistent.
  fixture f(Options{.Installed = std::vector<FontFamily>{{"A"}}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        const LayoutRef l = f.sys->Layout(Params{.Text = std::to_string(i % 50)});
        // A layout holds the request it was made from, whether it came from the cache or was just
        // laid out.
        EXPECT_EQ(l->Params.Text, std::to_string(i % 50));
        if (i % 20 == t) f.sys->EndFrame();
        if (i % 50 == t) (void)f.sys->FontFamilies();
        if (i % 70 == t) f.sys->SetLanguage(std::to_string(i));
        (void)f.sys->Metrics(Style{.Size = static_cast<float>(i % 7)});
      }
    });
  }
  std::thread preload([&] { f.sys->Preload(); });
  for (auto& th : threads) th.join();
  preload.join();
  f.expectConsistent();
}

}  // namespace
}  // namespace velk::text
