#include <cmath>

#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/gputest/ops.h"

namespace velk::gpu::gputest {

namespace {

using scene::Color;
using scene::Kind;
using scene::Op;

scene::Scene blank(std::int64_t w, std::int64_t h) {
  scene::Scene s;
  s.Reset(w, h, {250, 250, 252, 255});
  return s;
}

constexpr Color kIndigo{99, 102, 241, 255}, kRose{244, 63, 94, 255}, kInk{40, 44, 56, 255},
    kAmber{245, 158, 11, 200}, kSky{56, 189, 248, 255};

}  // namespace

std::vector<Case> Corpus() {
  std::vector<Case> out;
  {  // A list scrolling in a rounded card: square clips reaching the card's corners.
    scene::Scene s = blank(240, 200);
    s.Ops.push_back(PushClip({20, 20, 200, 160}, 24));
    s.Ops.push_back(Fill({20, 20, 200, 160}, {255, 255, 255, 255}));
    s.Ops.push_back(PushClip({20, 10, 200, 60}, 0));
    for (int i = 0; i < 4; i++) s.Ops.push_back(Fill({10, 10 + 16.0f * static_cast<float>(i), 220, 12}, kIndigo));
    s.Ops.push_back(PopClip());
    s.Ops.push_back(PushClip({60, 80, 120, 40}, 0));  // inside the straight part
    s.Ops.push_back(Fill({40, 70, 160, 60}, kRose));
    s.Ops.push_back(PopClip());
    s.Ops.push_back(PushClip({30, 150, 180, 40}, 6, true));  // a continuous clip at the bottom corners
    s.Ops.push_back(Fill({0, 140, 240, 60}, kSky));
    s.Ops.push_back(PopClip());
    s.Ops.push_back(PopClip());
    out.push_back({"nested-clips", std::move(s)});
  }
  {  // Continuous and circular corners, large enough to split, opaque cores and rings.
    scene::Scene s = blank(700, 520);
    s.Ops.push_back(Fill({20.5f, 20, 600, 200}, kIndigo, 20, true));
    Op ring = Fill({30, 240, 400, 260}, {0, 0, 0, 0}, 8);
    ring.Border = {2, 2, 2, 2};
    ring.BorderColor = kInk;
    s.Ops.push_back(ring);
    s.Ops.push_back(Fill({450, 240, 230, 260}, {20, 22, 30, 255}, 12));
    Op dashed = Fill({470, 260, 60, 59}, {255, 255, 255, 255}, 0);
    dashed.Border = {2, 2, 2, 2};
    dashed.BorderColor = kRose;
    dashed.Dashed = true;
    s.Ops.push_back(dashed);
    out.push_back({"splits", std::move(s)});
  }
  {  // Holes punched through translucent and opaque fills, in a rounded clip.
    scene::Scene s = blank(200, 120);
    s.Ops.push_back(Fill({10, 10, 180, 100}, kAmber, 16));
    Op h;
    h.Kind = Kind::Hole;
    h.Rect = {30.5f, 30.25f, 60, 50};
    h.Radii = {10, 10, 10, 10};
    s.Ops.push_back(h);
    s.Ops.push_back(PushClip({100, 20, 80, 80}, 20, true));
    s.Ops.push_back(Fill({90, 10, 100, 100}, kIndigo));
    h.Rect = {110, 30, 60, 60};
    h.Opacity = 0.5f;
    h.Continuous = true;
    s.Ops.push_back(h);
    s.Ops.push_back(PopClip());
    out.push_back({"holes", std::move(s)});
  }
  {  // A rotated card in a rounded clip, and a perspective tile: transformed drawing.
    scene::Scene s = blank(240, 200);
    s.Ops.push_back(PushClip({10, 10, 220, 180}, 18));
    Op card = Fill({-50, -30, 100, 60}, kIndigo, 10);
    scene::Affine t = scene::Rotation(20);
    t.X = 120;
    t.Y = 80;
    card.Transform = t;
    s.Ops.push_back(card);
    s.Ops.push_back(PopClip());
    Op tile = Fill({0, 0, 80, 40}, kRose, 6);
    tile.Transform = {1, 0.1f, 0, 1, 60, 140, 0.002f, 0, true};
    s.Ops.push_back(tile);
    out.push_back({"transformed", std::move(s)});
  }
  {  // Shadows: a card shadow cut out by its card, an inner shadow, a sharp one.
    scene::Scene s = blank(420, 300);
    Op sh;
    sh.Kind = Kind::Shadow;
    sh.Rect = {40, 40, 300, 200};
    sh.Radii = {12, 12, 12, 12};
    sh.Cast = sh.Rect;
    sh.CastRadii = sh.Radii;
    sh.Blur = 16;
    sh.Color = {0, 0, 0, 90};
    s.Ops.push_back(sh);
    s.Ops.push_back(Fill(sh.Rect, {255, 255, 255, 255}, 12));
    Op in = sh;
    in.Inset = true;
    in.Rect = {80, 80, 120, 80};
    in.Cast = {70, 70, 140, 100};
    in.Blur = 6;
    s.Ops.push_back(in);
    out.push_back({"shadows", std::move(s)});
  }
  {  // An image, pixelated and tinted, and the same image blurred.
    scene::Scene s = blank(200, 100);
    auto img = std::make_shared<scene::Image>();
    img->Resize(8, 8);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        std::uint8_t* p = img->Pix.data() + (y * 8 + x) * 4;
        const bool on = (x + y) % 2 == 0;
        p[0] = on ? 255 : 20, p[1] = on ? 200 : 40, p[2] = on ? 40 : 160, p[3] = 255;
      }
    }
    img->Changed();
    Op im;
    im.Kind = Kind::Image;
    im.Image = img;
    im.Rect = {10, 10, 80, 80};
    im.Src = {0, 0, 8, 8};
    im.Pixelated = true;
    im.Radii = {8, 8, 8, 8};
    s.Ops.push_back(im);
    im.Rect = {110, 10, 80, 80};
    im.Pixelated = false;
    im.Blur = 8;
    s.Ops.push_back(im);
    out.push_back({"image ops", std::move(s)});
  }
  {  // Text: mask glyphs (one rotated), a colour glyph and subpixel glyphs, plain and gradient-painted.
    static scene::Atlas mask(1, 64, 64), colour(4, 64, 64);
    if (mask.Version() == 0) {
      std::vector<std::uint8_t> bits(10 * 14), rgba(10 * 14 * 4);
      for (int y = 0; y < 14; y++) {
        for (int x = 0; x < 10; x++) {
          const bool stem = (x >= 2 && x <= 4) || (y >= 11 && x < 9);
          bits[static_cast<std::size_t>(y * 10 + x)] = stem ? 255 : (x == 5 ? 96 : 0);
          for (int c = 0; c < 3; c++) rgba[static_cast<std::size_t>((y * 10 + x) * 4 + c)] = stem ? 255 : static_cast<std::uint8_t>(40 * c);
          rgba[static_cast<std::size_t>((y * 10 + x) * 4 + 3)] = 255;
        }
      }
      mask.Put(0, 0, 10, 14, bits, 10);
      colour.Put(0, 0, 10, 14, rgba, 40);
    }
    scene::Scene s = blank(200, 60);
    s.MaskAtlas = &mask;
    s.ColorAtlas = &colour;
    s.Text.Contrast = 0.5f;
    for (int i = 0; i < 8; i++) {
      scene::Glyph g;
      g.X = 10 + 12.0f * static_cast<float>(i);
      g.Y = 10.3f;
      g.UW = 10;
      g.VH = 14;
      g.Color = kInk;
      g.Colored = i == 5;
      g.Subpixel = i >= 6;
      if (i == 3) g.Transform = scene::Rotation(12);
      s.Glyphs.push_back(g);
    }
    Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = 0;
    run.End = 8;
    s.Ops.push_back(run);
    run.Paint = scene::Paint::Linear;
    run.Color = kIndigo;
    run.Color2 = kRose;
    run.Gradient = {110, 0, 200, 0};
    run.Transform = scene::Affine::Translate(0, 30);
    s.Ops.push_back(run);
    // Two subpixel glyphs in a run of their own, untransformed: each channel
    // gets its own coverage on both renderers.
    for (int i = 0; i < 2; i++) {
      scene::Glyph g = s.Glyphs[6];
      g.X = 130 + 12.0f * static_cast<float>(i);
      s.Glyphs.push_back(g);
    }
    Op subpixel;
    subpixel.Kind = Kind::GlyphRun;
    subpixel.Start = 8;
    subpixel.End = 10;
    s.Ops.push_back(subpixel);
    Case c{"text", std::move(s)};
    // The CPU renderer draws a whole run on its transformed path once one
    // glyph is turned, and there a subpixel glyph takes the mean of its three
    // coverages; the GPU decides per glyph, so the untransformed subpixel
    // glyphs of the first run keep their per-channel coverage.
    c.Regions.push_back({82, 10, 104, 24, 40,
                         "subpixel glyphs in a run with a turned glyph: the CPU renderer uses their mean coverage"});
    out.push_back(std::move(c));
  }
  {  // A frosted panel: a backdrop effect over stripes (the effect's own code draws it on the GPU).
    scene::Scene s = blank(200, 120);
    Op stripes = Fill({0, 0, 200, 120}, kIndigo);
    stripes.Paint = scene::Paint::Stripes;
    stripes.Color2 = kAmber;
    stripes.Gradient = {0.7f, 0.7f, 6, 14};
    s.Ops.push_back(stripes);
    auto fx = std::make_shared<scene::Effect>();
    fx->Name = "frost";
    fx->Backdrop = true;
    scene::EffectOp e;
    e.Effect = fx;
    e.Blur = 12;
    s.Effects.push_back(e);
    Op op;
    op.Kind = Kind::Effect;
    op.Rect = {40, 30, 120, 60};
    op.Radii = {12, 12, 12, 12};
    s.Ops.push_back(op);
    out.push_back({"backdrop", std::move(s)});
  }
  return out;
}

}  // namespace velk::gpu::gputest
