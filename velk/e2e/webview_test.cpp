#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json_read.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/e2e/demo.h"
#include "velk/e2e/e2e_test.h"
#include "velk/page.h"
#include "velk/webview.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

using gtk::gtktest::Image;

struct Pixel {
  int r = 0, g = 0, b = 0;
};
Pixel at(const Image& img, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = img.Pixels.data() + (y * img.Width + x) * 4;
  return {p[2], p[1], p[0]};
}
bool matches(Pixel a, Pixel b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
// The demo page's background, #1f6f8b.
constexpr Pixel kPageColor{0x1f, 0x6f, 0x8b};

// Pixels of rows [y0, y1) that differ from the window's background (its
// top-left corner): drawn text.
int inked(const Image& img, std::int64_t y0, std::int64_t y1) {
  const Pixel bg = at(img, 2, 2);
  int n = 0;
  for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min(y1, img.Height); ++y) {
    for (std::int64_t x = 0; x < img.Width; ++x) n += matches(at(img, x, y), bg, 40) ? 0 : 1;
  }
  return n;
}

// velk-demo's web view window: the page is placed inside the toolkit's
// layout where the element lies, answers evaluation, and goes with its window.
TEST(WebViewDemo, PlacesThePageWhereTheElementLiesAndClosesWithTheWindow) {
  auto state = std::make_shared<WebDemoState>();
  std::shared_ptr<Window> w = NewWindow(WebDemoOptions(state));
  ASSERT_TRUE(Shown(w));
  const base::Error started = StartWebDemo(w, *state);
  ASSERT_TRUE(started.ok()) << started.Text();

  // Placed where the element lies.
  ASSERT_TRUE(Until([&] {
    const platform::RectF f = webViewFrame(*state->view->w);
    const ui::Rect& e = state->frame;
    auto near = [](double a, float b) { return std::abs(a - static_cast<double>(b)) < 1; };
    return e.W > 0 && f.W > 0 && near(f.X, e.X) && near(f.Y, e.Y) && near(f.W, e.W) && near(f.H, e.H);
  })) << "the view is placed at the element's box";
  EXPECT_FLOAT_EQ(state->frame.W, 400.0F);
  EXPECT_FLOAT_EQ(state->frame.H, 180.0F);

  // Evaluation in the view answers from its own page, once it loaded.
  EXPECT_TRUE(Until([&] {
    return eval(state->view->Page(), "document.getElementById('greeting')?.textContent ?? ''") == R"("A web page")";
  }));
  EXPECT_EQ(eval(state->view->Page(), "6 * 7"), "42");

  // Closing the window destroys the view.
  std::shared_ptr<WebView> view = state->view;
  w->Close();
  EXPECT_TRUE(Until([&] { return view->IsDestroyed(); })) << "the window's close destroys its web view";
  EXPECT_TRUE(Until([&] { return w->IsDestroyed(); }));
  state->view.reset();
}

// The page on the screen: its colour fills the element's box (sampled away
// from the page's text), the toolkit's own pixels lie around it, and the
// toolkit's text shows above and below; written as "embedded-web-view.png".
// Tolerance: 12 per channel inside, 40 outside.
TEST(WebViewDemo, ShowsThePageInsideTheElementOnTheScreen) {
  auto state = std::make_shared<WebDemoState>();
  std::shared_ptr<Window> w = NewWindow(WebDemoOptions(state));
  ASSERT_TRUE(Shown(w));
  const base::Error started = StartWebDemo(w, *state);
  ASSERT_TRUE(started.ok()) << started.Text();
  ASSERT_TRUE(Until([&] {
    return state->frame.W > 0 &&
           eval(state->view->Page(), "document.getElementById('greeting')?.textContent ?? ''") == R"("A web page")";
  }));

  const ui::Rect e = state->frame;
  const auto x0 = static_cast<std::int64_t>(std::ceil(e.X)), y0 = static_cast<std::int64_t>(std::ceil(e.Y));
  const auto x1 = static_cast<std::int64_t>(e.X + e.W) - 1, y1 = static_cast<std::int64_t>(e.Y + e.H) - 1;
  const std::pair<std::int64_t, std::int64_t> inside[] = {
      {x0 + 3, y1 - 3}, {x1 - 3, y1 - 3}, {x1 - 3, y0 + 3}, {(x0 + x1) / 2, y1 - 30}};
  const std::pair<std::int64_t, std::int64_t> outside[] = {
      {x0 - 4, y1 - 3}, {x1 + 4, y1 - 3}, {x1 - 3, y0 - 4}, {x1 - 3, y1 + 4}};
  Image shot;
  const bool shown = Until([&] {
    base::Result<Image> img = gtk::gtktest::Screenshot(*w->native);
    if (!img || img->Width <= x1 + 4 || img->Height <= y1 + 4) return false;
    shot = std::move(*img);
    for (auto [x, y] : inside) {
      if (!matches(at(shot, x, y), kPageColor, 12)) return false;
    }
    return true;
  });
  EXPECT_FALSE(gtk::gtktest::SavePNG(shot, "embedded-web-view.png"));
  EXPECT_TRUE(shown) << "the page's colour fills the element's box on the screen";
  if (shown) {
    for (auto [x, y] : outside) {
      EXPECT_FALSE(matches(at(shot, x, y), kPageColor, 40)) << "toolkit pixels at (" << x << ", " << y << ")";
    }
    EXPECT_GT(inked(shot, 0, y0 - 2), 200) << "the heading and paragraph above the page";
    EXPECT_GT(inked(shot, y1 + 2, shot.Height), 50) << "the caption below the page";
  }
  w->Close();
  EXPECT_TRUE(Until([&] { return w->IsDestroyed(); }));
  state->view.reset();
}

}  // namespace
}  // namespace velk::e2e
