// Pictures of painted elements, drawn by the CPU renderer at scales 1 and 2
// and compared with testdata/golden (±2 per channel; a failure writes the
// actual picture and the difference). Regenerate with VELK_UPDATE_GOLDENS=1
// and look at every file before committing it. The image-placement
// references come from ImageMagick (tools/paintref/make.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

using detail::Node;

// Turns a mismatch into a non-fatal test failure carrying the error's text, so the remaining
// scenes and scales still run and get their own pictures.
void compare(const raster::Image& img, const std::string& name) {
  const base::Error err = uitest::Golden(img, name);
  EXPECT_TRUE(err.ok()) << err.Text();
}

// The page colour every scene sets as its theme background, so each picture's backdrop is this
// fixed colour whatever the default theme holds.
constexpr Color kPage = RGBA(236, 237, 241);

// One golden picture: name is the stem of the reference file (with @1x or @2x added), w and h the
// window size in layout units, view builds the elements.
struct Scene {
  const char* name;
  float w, h;
  std::function<void(Context&)> view;
  // Runs after the first frame, before a repaint (hover, focus).
  std::function<void(detail::Engine&)> after;
};

// Copies the window's theme, replaces only its background and installs the copy; every scene's
// view calls this before building its elements.
void page(Context& c) {
  Theme t = *c.Theme();
  t.Background = kPage;
  c.SetTheme(t);
}

// Built once on first use as a function-local static, so the lambdas and the stop lists they
// capture live for the rest of the test run.
const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"card",
       200,
       120,
       [](Context& c) {
         page(c);
         // One absolutely placed card that stacks two outer shadows, an inset shadow and a
         // translucent 1-unit border on a white rounded background, so their layering order is
         // fixed by the picture.
         Box(c)
             .Absolute()
             .Left(20)
             .Top(16)
             .Size(160, 84)
             .Radius(12)
             .Background(RGBA(255, 255, 255))
             .Border(1, RGBA(0, 0, 0, 30))
             .Shadow(0, 2, 4, 0, RGBA(0, 0, 0, 40))
             .Shadow(0, 10, 24, -4, RGBA(20, 40, 120, 70))
             .InsetShadow(0, 3, 6, 0, RGBA(0, 0, 0, 60));
       },
       {}},
      {"gradients",
       280,
       80,
       [](Context& c) {
         page(c);
         // Three stops with the middle one at 0.4, so uneven stop spacing shows; the same list
         // serves the boxes at angle 90 and 135.
         const std::vector<GradientStop> stops = {
             {RGBA(255, 90, 60), 0}, {RGBA(255, 220, 80), 0.4f}, {RGBA(60, 120, 255), 1}};
         Row(c).Padding(10).Gap(8).Children([&] {
           // The first box uses the two-colour Gradient setter and the last the From/To form with
           // Oklab set, so both ways of giving a linear gradient are pictured side by side.
           Box(c).Size(60, 60).Radius(6).Gradient(RGBA(30, 30, 120), RGBA(120, 220, 255), 0);
           Box(c).Size(60, 60).Radius(6).LinearGradient({.Angle = 90, .Stops = stops});
           Box(c).Size(60, 60).Radius(6).LinearGradient({.Angle = 135, .Stops = stops});
           Box(c).Size(60, 60).Radius(6).LinearGradient(
               {.From = RGBA(255, 0, 0), .To = RGBA(0, 0, 255), .Angle = 90, .Oklab = true});
         });
       },
       {}},
      {"stripes-dashed-conic",
       280,
       80,
       [](Context& c) {
         page(c);
         Row(c).Padding(10).Gap(10).Children([&] {
           Box(c).Size(80, 60).Background(RGBA(255, 255, 255)).Stripes(RGBA(250, 180, 40), 4, 6, 45);
           Box(c).Size(80, 60).Radius(8).Border(2, RGBA(40, 80, 220)).BorderStyle(BorderDashed);
           // A radius of 30 on a 60-unit box makes a circle; the stops begin and end on the same
           // red, so the conic sweep closes without a visible seam.
           Box(c).Size(60, 60).Radius(30).ConicGradient(
               {.Stops = {{RGBA(255, 60, 60), 0}, {RGBA(60, 200, 90), 0.5f}, {RGBA(255, 60, 60), 1}}});
         });
       },
       {}},
      {"dividers",
       200,
       120,
       [](Context& c) {
         page(c);
         Column(c).Padding(10).Gap(10).Children([&] {
           // Four 36-wide boxes with gap 8 get 1-unit dividers between neighbours; the column
           // below repeats this vertically with 2-unit red dividers between three boxes.
           Row(c).Gap(8).Dividers(1, RGBA(120, 120, 130)).Children([&] {
             for (int i = 0; i < 4; ++i) Box(c).Size(36, 30).Background(RGBA(255, 255, 255));
           });
           Column(c).Gap(6).Dividers(2, RGBA(200, 60, 60)).Children([&] {
             for (int i = 0; i < 3; ++i) Box(c).Size(120, 14).Background(RGBA(255, 255, 255));
           });
         });
       },
       {}},
      {"scrollbars", 200, 120,
       [](Context& c) {
         page(c);
         // The 400×300 gradient content overflows the 160×100 scroll container on both axes; the
         // bars only show once the after step marks the container hovered.
         Scroll(c)
             .Absolute()
             .Left(20)
             .Top(10)
             .Size(160, 100)
             .RowWidth(400)
             .Background(RGBA(255, 255, 255))
             .Children([&] {
               Box(c).Size(400, 300).LinearGradient(
                   {.From = RGBA(255, 240, 220), .To = RGBA(220, 235, 255), .Angle = 135});
             });
       },
       [](detail::Engine& e) {
         // The pointer over the container shows its bars.
         for (const detail::Hit& h : e.committed.hits)
           if (h.flags & detail::kScrollY) e.committed.hover.push_back(h.st);
       }},
      {"focus-and-debug", 200, 120,
       [](Context& c) {
         page(c);
         Column(c).Padding(16).Gap(14).Children([&] {
           // The keyed focusable box that the after step focuses, so its focus ring shows in the
           // picture.
           Box(c).Size(100, 24).Radius(6).Background(RGBA(255, 255, 255)).Focusable().Key("focused");
           // A Debug column with padding, a fully transparent border and a child with a margin of
           // 3, so the picture shows the debug outlines around these boxes rather than any visible
           // border.
           Column(c).Debug().Padding(4).Margin(0, 0, 0, 6).Border(1, RGBA(0, 0, 0, 0)).Children([&] {
             Box(c).Size(60, 12).Margin(3).Background(RGBA(255, 255, 255));
             Box(c).Size(80, 10).Background(RGBA(255, 255, 255));
           });
         });
       },
       [](detail::Engine& e) {
         // Focuses each focusable hit target in turn (here only the keyed box), and marks focus as
         // coming from the keyboard so the ring is drawn.
         for (const detail::Hit& h : e.committed.hits)
           if (h.flags & detail::kFocusable) e.committed.focused = h.st->id;
         e.paintState.get().focusVisible = true;
       }},
  };
  return all;
}

// Each scene is drawn at scales 1 and 2 in a fresh window; when it has an after step, the
// committed state is changed after the first frame and the window repainted before the capture.
TEST(PaintGolden, Scenes) {
  for (const Scene& sc : scenes()) {
    for (float scale : {1.0f, 2.0f}) {
      const std::string name = std::string(sc.name) + (scale == 1 ? "@1x" : "@2x");
      SCOPED_TRACE(name);
      uitest::Window w({static_cast<double>(sc.w), static_cast<double>(sc.h), static_cast<double>(scale)});
      w.Attach(sc.view);
      w.Frame();
      if (sc.after) {
        sc.after(w.Peek());
        // Repaints with the state the after step changed, at the scene's own size and scale, so
        // the capture shows hover or focus.
        w.Peek().repaintFrame(sc.w, sc.h, scale);
      }
      compare(w.Capture(), name);
    }
  }
}

// A bitmap of the renderer's image format from a PNG file.
std::shared_ptr<scene::Image> loadImage(const std::string& path) {
  // Returns null when the file cannot be read, which the caller asserts against before using the
  // image.
  auto png = raster::rastertest::ReadPNG(path);
  if (!png) return nullptr;
  auto img = std::make_shared<scene::Image>();
  img->Resize(png->W, png->H);
  // Swaps the first and third byte of each 4-byte pixel while keeping the second and the alpha
  // byte, since the renderer's channel order has red and blue the other way round from the PNG's.
  for (std::size_t i = 0; i + 3 < img->Pix.size(); i += 4) {
    img->Pix[i] = png->Pix[i + 2], img->Pix[i + 1] = png->Pix[i + 1], img->Pix[i + 2] = png->Pix[i];
    img->Pix[i + 3] = png->Pix[i + 3];
  }
  // Called once every pixel has been written.
  img->Changed();
  return img;
}

// Pixel art enlarged by whole factors, pixelated, placed as ImageMagick
// places it.
TEST(PaintGolden, ImagePlacementMatchesImageMagick) {
  const std::shared_ptr<scene::Image> art = loadImage("testdata/golden/pixelart.png");
  ASSERT_NE(art, nullptr);
  const Bitmap bm(art, true);
  struct Case {
    const char* name;
    Fit fit;
  };
  for (const Case& k : {Case{"contain", FitContain}, Case{"cover", FitCover}, Case{"none", FitNone}}) {
    SCOPED_TRACE(k.name);
    uitest::Window w({48, 24, 1});
    w.Attach([&](Context& c) {
      Theme t = *c.Theme();
      // Clears the theme background to the zero colour, so the page colour is kept out of the
      // comparison with the reference.
      t.Background = {};
      c.SetTheme(t);
      // Turns a plain sized box into an image element by setting its kind and its extra record's
      // image by hand; bm lives in the test, so the pointer outlives the frame.
      Node* n = detail::nodeOf(Box(c).Size(48, 24).Fit(k.fit));
      n->kind = detail::kImage;
      detail::extraOf(*n).image = &bm;
    });
    w.Frame();
    const raster::Image img = w.Capture();
    // Saves the capture under ui-fit-<name> before comparing it with the reference at a tolerance
    // of 2 per channel.
    raster::rastertest::Save(img, std::string("ui-fit-") + k.name);
    const base::Error err =
        raster::rastertest::CompareGolden(img, std::string("testdata/golden/fit-") + k.name + ".png", 2);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

}  // namespace
}  // namespace velk::ui
