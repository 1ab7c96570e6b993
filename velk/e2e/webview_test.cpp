#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "velk/e2e/demo.h"
#include "velk/e2e/e2e_test.h"
#include "velk/page.h"
#include "velk/webview.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

std::string eval(Page page, const std::string& script) {
  base::Result<std::optional<base::json::Value>> v = page.Eval(script);
  if (!v) return "error: " + v.error().Text();
  return v->has_value() ? (*v)->dump() : "";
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

}  // namespace
}  // namespace velk::e2e
