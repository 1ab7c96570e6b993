// Pipelines: the warm sets, specialisation, the compile worker, the shared
// cache and effects.
#include <algorithm>

#include "velk/internal/gpu/metal/fixture_test.h"

namespace velk::metal {
namespace {

// A key prints as format/classes/cont/mode, with cont as 0 or 1 and mode as the enum's integer.
std::string keyText(const pipeKey& k) {
  return fmt::format("{}/{}/{}/{}", k.format, k.classes, k.cont ? 1 : 0, static_cast<int>(k.mode));
}

TEST(WarmSet, KeysInOrder) {
  // For 80 the list holds all eight sets in warmSet's order, each with cont 0 and 1, plus mode-2
  // variants for sets 2 and 4. For 115 it holds twelve keys, with nothing for sets 8 and 10.
  std::vector<std::string> k80, k115;
  for (const auto& k : warmSet(80)) k80.push_back(keyText(k));
  for (const auto& k : warmSet(115)) k115.push_back(keyText(k));
  const std::vector<std::string> want80 = {
      "80/2/0/0",  "80/2/0/2",  "80/2/1/0",  "80/2/1/2",  "80/16/0/0", "80/16/1/0", "80/64/0/0",
      "80/64/1/0", "80/4/0/0",  "80/4/0/2",  "80/4/1/0",  "80/4/1/2",  "80/8/0/0",  "80/8/1/0",
      "80/32/0/0", "80/32/1/0", "80/10/0/0", "80/10/1/0", "80/18/0/0", "80/18/1/0"};
  const std::vector<std::string> want115 = {"115/2/0/0",  "115/2/1/0",  "115/16/0/0", "115/16/1/0",
                                            "115/64/0/0", "115/64/1/0", "115/4/0/0",  "115/4/1/0",
                                            "115/32/0/0", "115/32/1/0", "115/18/0/0", "115/18/1/0"};
  EXPECT_EQ(k80, want80);
  EXPECT_EQ(k115, want115);
}

// A pipeline of the fake made for a class set.
std::optional<metaltest::FakePipeline> pipelineFor(const std::vector<metaltest::FakePipeline>& all, unsigned constants,
                                                   bool blending = true) {
  // Returns the first specialised ps pipeline whose constant mask and blending flag both match
  // exactly.
  for (const auto& p : all) {
    if (p.Function == "ps" && p.Specialised && p.Constants == constants && p.Blending == blending) return p;
  }
  return std::nullopt;
}

TEST_F(MetalTest, PlainBatchFallsBackThenSpecialises) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  // While the gate is held the worker builds nothing, so the first frame must draw with the
  // general pipeline.
  WorkerGate gate(st);
  scene::Scene s;
  s.Reset(kW, kH, {255, 255, 255, 255});
  s.Ops.push_back(gpu::gputest::Fill({4.5f, 4.5f, 20, 10}, {10, 20, 30, 128}));
  ASSERT_FALSE(r->Render(s));
  const Handle general = st.formats[0].pipeline;
  auto draws = fake->Draws();
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back().Pipeline, general);
  // The plain fill is one batch waiting for its key, and frameInfo appends that count.
  EXPECT_NE(r->FrameInfo().find(", 1 batches awaiting specialized pipelines"), std::string::npos) << r->FrameInfo();
  EXPECT_TRUE(fake->Draws().back().Instanced);

  gate.Open();
  // 20 is the size of the warm set for format 80, so every warmed key is built by the time this
  // returns.
  WaitBuilt(st, 20);
  fake->ClearDraws();
  // A changed colour gives the second render something to draw with the now-ready pipeline.
  s.Ops[0].Color.R = 90;
  ASSERT_FALSE(r->Render(s));
  // Class set 2 turns on constant index 3 under specialized's c+1 rule, which is the mask 1<<2.
  const auto plain = pipelineFor(fake->Pipelines(), 1u << 2);
  ASSERT_TRUE(plain);
  EXPECT_EQ(fake->Draws().back().Pipeline, plain->Pipe);
  EXPECT_EQ(r->FrameInfo().find("awaiting"), std::string::npos) << r->FrameInfo();
  r->Release();
}

TEST_F(MetalTest, ConstantsAndBlendStatesPerKey) {
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards()));
  rendererState& st = r->state();
  // Rendering starts the worker and the warm set; waiting for 20 builds makes fake->Pipelines()
  // complete.
  WaitBuilt(st, 20);
  const auto all = fake->Pipelines();
  struct row {
    std::string name;
    unsigned constants;
    bool blending;
  };
  // Each mask follows specialized: class bit c sets constant index c+1, and cont sets index 1 (the
  // value 2). The opaque row is the only one without blending.
  const std::vector<row> rows = {
      {"plain", 1u << 2, true},           {"plain, continuous", (1u << 2) | 2u, true},
      {"plain opaque", 1u << 2, false},   {"glyph", 1u << 5, true},
      {"image", 1u << 7, true},           {"fill", 1u << 3, true},
      {"shadow", 1u << 4, true},          {"subpixel", 1u << 6, true},
      {"plain and shadow", (1u << 2) | (1u << 4), true},
      {"plain and glyph, continuous", (1u << 2) | (1u << 5) | 2u, true},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    const auto p = pipelineFor(all, rw.constants, rw.blending);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Format, 80u);
    EXPECT_EQ(p->SourceFactor, 1u);
    EXPECT_EQ(p->DestRGB, 16u);
    EXPECT_EQ(p->DestAlpha, 18u);
    // Every specialised pipeline comes from the worker thread, never from the rendering thread.
    EXPECT_NE(p->Thread, std::this_thread::get_id());  // built by the worker
  }
  // The base pipelines: general with every constant, the hole erasing,
  // the opaque without blending, and the two passes.
  const auto general = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.Pipe == st.formats[0].pipeline; });
  ASSERT_NE(general, all.end());
  // The general pipeline is built with class bit 0, which turns on all eight constants.
  EXPECT_EQ(general->Constants, 0xFFu);
  const auto hole = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.Pipe == st.formats[0].holePipe; });
  ASSERT_NE(hole, all.end());
  EXPECT_EQ(hole->SourceFactor, 0u);
  EXPECT_TRUE(hole->Blending);
  const auto opaque = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.Pipe == st.formats[0].opaquePipe; });
  ASSERT_NE(opaque, all.end());
  EXPECT_FALSE(opaque->Blending);
  const auto down = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.Pipe == st.formats[0].downPipe; });
  ASSERT_NE(down, all.end());
  EXPECT_EQ(down->Function, "down");
  EXPECT_FALSE(down->Blending);
  // Exactly the warm set was built, with nothing more and no key twice.
  EXPECT_EQ(st.pipes.nbuilt, 20);
  r->Release();
}

TEST_F(MetalTest, PipeForRules) {
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards()));
  rendererState& st = r->state();
  WaitBuilt(st, 20);
  formatState& f = st.formats[0];
  EXPECT_EQ(st.pipeFor(f, 1u | 4u, false, blendMode::normal), f.pipeline);   // joined with the general class
  EXPECT_EQ(st.pipeFor(f, 128u, false, blendMode::normal), f.pipeline);      // beyond the classes
  EXPECT_EQ(st.pipeFor(f, 1u, false, blendMode::hole), f.holePipe);
  EXPECT_NE(st.pipeFor(f, 2u, false, blendMode::opaque), f.opaquePipe);     // warmed
  r->Release();
  // Stopped: only what is ready, else the fallback, and nothing queued.
  EXPECT_EQ(st.pipeFor(f, 2u | 64u, false, blendMode::normal), f.pipeline);
  EXPECT_TRUE(st.pipes.queued.empty());
}

TEST_F(MetalTest, FailedKeysAreNeverRetried) {
  // The 1<<6 mask is class set 32, so one warmed key fails and the other 19 succeed.
  fake->FailPipeline = [](const metaltest::FakePipeline& p) { return p.Specialised && p.Constants == (1u << 6); };
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards()));
  rendererState& st = r->state();
  WaitBuilt(st, 20);
  EXPECT_EQ(st.pipes.nfailed, 1);
  const auto logs = Logs();
  ASSERT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.ends_with("drawing with the general shader"); }), 1);
  // The build error comes first, with the fallback notice appended by buildPipeline.
  EXPECT_EQ(logs[0], "metal: cannot create the ps pipeline: pipeline failed: drawing with the general shader");
  formatState& f = st.formats[0];
  // Repeated asks for the failed key return the general pipeline and never queue it again, because
  // ready holds kFailed.
  for (int i = 0; i < 3; i++) EXPECT_EQ(st.pipeFor(f, 32u, false, blendMode::normal), f.pipeline);
  EXPECT_TRUE(st.pipes.queued.empty());
  EXPECT_EQ(st.pipes.ready.at({80, 32, false, blendMode::normal}), kFailed);
  r->Release();
  // Releasing the renderer builds nothing more, so the failure count is unchanged.
  EXPECT_EQ(st.pipes.nfailed, 1);
}

TEST_F(MetalTest, FullQueueDropsOffers) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  WorkerGate gate(st);
  ASSERT_FALSE(r->Render(Cards()));
  // The worker is held inside the first warm key's build, so 19 warm keys occupy the queue.
  gate.Held();  // the worker holds the first warm key; 19 wait
  formatState& f = st.formats[0];
  std::vector<pipeKey> offered;
  // Even sets never have bit 0, so each new key is a real offer. Keys already queued or ready are
  // skipped, so each pipeFor call adds at most one entry.
  for (std::uint32_t set = 2; set < 128 && offered.size() < 200; set += 2) {
    for (bool cont : {false, true}) {
      for (blendMode mode : {blendMode::normal, blendMode::hole}) {
        const pipeKey k{80, set, cont, mode};
        bool known;
        {
          std::lock_guard l(st.pipes.mu);
          known = st.pipes.queued.contains(k) || st.pipes.ready.contains(k);
        }
        if (known) continue;
        st.pipeFor(f, set, cont, mode);
        offered.push_back(k);
      }
    }
  }
  std::lock_guard l(st.pipes.mu);
  // The queue stops at its 128-entry limit.
  EXPECT_EQ(st.pipes.work.size(), 128u);
  // 109 of the offers found room; the 110th and later were dropped.
  const std::size_t room = 128 - 19;
  ASSERT_GT(offered.size(), room);
  EXPECT_TRUE(st.pipes.queued.contains(offered[room - 1]));
  EXPECT_FALSE(st.pipes.queued.contains(offered[room]));
  // queued counts the 128 waiting keys plus the key being built. buildPipeline erases that one
  // only after it finishes.
  EXPECT_EQ(st.pipes.queued.size(), 129u);  // and the one being built
}

TEST_F(MetalTest, SecondRendererUsesTheSharedCache) {
  auto a = NewRenderer();
  ASSERT_FALSE(a->Render(Cards()));
  rendererState& sa = a->state();
  WaitBuilt(sa, 20);
  // 4|16 turns on constant indices 3 and 5, the mask checked at the end of the test.
  const std::uint32_t set = 4u | 16u;  // fill and glyph: not warmed
  sa.pipeFor(sa.formats[0], set, false, blendMode::normal);
  // The 21st build is the key just asked for.
  WaitBuilt(sa, 21);
  const Handle built = sa.pipeFor(sa.formats[0], set, false, blendMode::normal);
  ASSERT_NE(built, sa.formats[0].pipeline);

  auto b = NewRenderer();
  rendererState& sb = b->state();
  WorkerGate gate(sb);
  ASSERT_FALSE(b->Render(Cards()));
  // Renderer b gets a's pipeline straight from the shared cache, with its own worker still gated.
  EXPECT_EQ(sb.pipeFor(sb.formats[0], set, false, blendMode::normal), built);
  {
    std::lock_guard l(sb.pipes.mu);
    EXPECT_FALSE(sb.pipes.queued.contains({80, set, false, blendMode::normal}));
    EXPECT_EQ(sb.pipes.ready.at({80, set, false, blendMode::normal}), built);
    // The fallback counted while asking was taken back once the cache answered.
    EXPECT_EQ(sb.pipes.fallbacks, 0);
  }
  gate.Open();
  b->Release();
  a->Release();
  // One pipeline of that set was ever made.
  const auto all = fake->Pipelines();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const auto& p) { return p.Specialised && p.Constants == ((1u << 3) | (1u << 5)); }),
            1);
}

TEST_F(MetalTest, FailingEffectIsLoggedOnceAndSkipped) {
  fake->FailSourceWith = "BROKEN";
  auto effect = std::make_shared<scene::Effect>();
  effect->Name = "frost";
  effect->Metal.Source = "float4 effect(float2 p, Effect e, texture2d<float> b) { BROKEN }";
  auto r = NewRenderer();
  // The same effect object is drawn in three frames. The first lookup records the compile failure,
  // and the other two reuse that entry.
  for (int i = 0; i < 3; i++) {
    scene::Scene s = Cards(i);
    scene::EffectOp eo;
    eo.Effect = effect;
    s.Effects.push_back(eo);
    scene::Op op;
    op.Kind = scene::Kind::Effect;
    op.Rect = {8, 8, 30, 20};
    op.Start = 0;
    s.Ops.push_back(op);
    ASSERT_FALSE(r->Render(s));
  }
  const auto logs = Logs();
  // A single log line proves the failing effect is compiled only once.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "metal: cannot compile the effect frost: compile failed"), 1);
  const auto draws = fake->Draws();
  EXPECT_FALSE(draws.empty());
  // A batch whose effect has no pipeline is not drawn with effect_ps at all.
  for (const auto& d : draws) EXPECT_NE(d.Function, "effect_ps");
  // The outcome is keyed by the effect's address: the renderer keeps the
  // effect, so that no other effect can be made at that address and be
  // taken for it.
  const auto& effects = r->state().formats[0].effects;
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects.begin()->first, effect.get());
  EXPECT_EQ(effects.begin()->second.keep, effect);
  r->Release();
}

TEST_F(MetalTest, EffectPipelines) {
  auto effect = std::make_shared<scene::Effect>();
  effect->Name = "tint";
  effect->Metal.Source = "float4 effect(float2 p, Effect e, texture2d<float> b) { return e.p1; }";
  auto r = NewRenderer();
  scene::Scene s = Cards(0);
  scene::EffectOp eo;
  eo.Effect = effect;
  s.Effects.push_back(eo);
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = {8, 8, 30, 20};
  s.Ops.push_back(op);
  ASSERT_FALSE(r->Render(s));
  const auto draws = fake->Draws();
  // The effect's batch is drawn with effect_ps and as an instanced draw.
  const auto it = std::find_if(draws.begin(), draws.end(), [](const auto& d) { return d.Function == "effect_ps"; });
  ASSERT_NE(it, draws.end());
  EXPECT_TRUE(it->Instanced);
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(r->state().formats[0].effects.at(effect.get()).keep, effect);
  r->Release();
}

}  // namespace
}  // namespace velk::metal
