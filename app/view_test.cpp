// The main view in a headless window: the sample team and a live team drawn
// to goldens, the title bar's hints, the cards, and input on the canvas.
// Regenerate the goldens with VELK_UPDATE_GOLDENS=1 and look at every
// picture before committing it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "app/view.h"

namespace app {
namespace {

using std::chrono::minutes;

// The sample team at the harness clock's time.
std::shared_ptr<App> previewApp() {
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  model::Team t = model::PreviewTeam("/tmp/demo", at);
  return newApp(std::move(t), "");
}

TEST(MainView, PreviewGolden) {
  apptest::ViewHarness h(previewApp());
  h.settle();
  EXPECT_FALSE(h.ui().FrameWanted()) << "a settled sample team asks for no frames";
  base::Error err = h.GoldenText("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace app
