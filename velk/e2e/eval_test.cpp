#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/e2e/demo.h"
#include "velk/e2e/e2e_test.h"
#include "velk/eval.h"
#include "velk/page.h"
#include "velk/webview.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

// The texts find shows as matches, the active one first (the selection's
// text where the engine has no highlights).
constexpr const char* kShownMatches = R"(
  if (typeof Highlight !== "function") return [String(getSelection())];
  const active = CSS.highlights.get("velk-find-active");
  const all = CSS.highlights.get("velk-find");
  return [...(active || [])].concat([...(all || [])]).map((r) => r.toString());
)";

// Typed evaluation and find in page on WebKit, in a web view embedded in
// toolkit content: both run in the view's own page, not in its host.
TEST(EmbeddedWebViewEval, TypedEvaluationAndFindRunInTheViewsPage) {
  auto state = std::make_shared<WebDemoState>();
  std::shared_ptr<Window> w = NewWindow(WebDemoOptions(state));
  ASSERT_TRUE(Shown(w));
  const base::Error started = StartWebDemo(w, *state);
  ASSERT_TRUE(started.ok()) << started.Text();
  Page page = state->view->Page();
  ASSERT_TRUE(Until([&] {
    base::Result<std::string> t = EvalAs<std::string>(page, "document.getElementById('greeting')?.textContent ?? ''");
    return t && *t == "A web page";
  })) << "EvalAs answers from the view's page";

  base::Result<FindResult> found = page.FindInPage("web");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(*found, (FindResult{2, 1}));

  // Text whose lower case is longer than itself: matches stay on the
  // characters found.
  page.LoadHTML("<p>cat İİ cat</p><p>İ dogs</p><p>İSTANBUL</p>");
  ASSERT_TRUE(Until([&] {
    base::Result<int> n = EvalAs<int>(page, "document.querySelectorAll('p').length");
    return n && *n == 3;
  }));
  struct Row {
    const char* text;
    FindResult want;
    std::vector<std::string> shown;  // the active match first
  };
  const Row rows[] = {
      {"cat", {2, 1}, {"cat", "cat", "cat"}},
      {"dog", {1, 1}, {"dog", "dog"}},
      {"istanbul", {1, 1}, {"İSTANBUL", "İSTANBUL"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    base::Result<FindResult> got = page.FindInPage(r.text);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, r.want) << got->Matches << " " << got->Active;
    base::Result<std::vector<std::string>> shown = EvalAs<std::vector<std::string>>(page, kShownMatches);
    ASSERT_TRUE(shown) << shown.error().Text();
    if (shown->size() == 1) {
      EXPECT_EQ((*shown)[0], r.shown[0]) << "the selected match";
    } else {
      EXPECT_EQ(*shown, r.shown);
    }
  }
  page.StopFindInPage();
  EXPECT_TRUE(base::Is(EvalAs<int>(w->Page(), "1").error(), ErrNotAPage)) << "the host has no page";

  std::shared_ptr<WebView> view = state->view;
  w->Close();
  EXPECT_TRUE(Until([&] { return view->IsDestroyed() && w->IsDestroyed(); }));
  state->view.reset();
}

}  // namespace
}  // namespace velk::e2e
