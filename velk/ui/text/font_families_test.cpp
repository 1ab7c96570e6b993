// The font families the toolkit offers come from the windows' text system:
// under the pinned test fonts, DejaVu Sans Mono is listed and monospaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/core/fonts.h"
#include "velk/ui/ui.h"
#include "velk/ui/uitest/fonts.h"

namespace velk::ui {
namespace {

TEST(FontFamilies, PinnedFonts) {
  std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  detail::setEngineTextSystem(sys.get());
  const std::vector<FontFamily> got = FontFamilies();
  detail::setEngineTextSystem(nullptr);

  struct Row {
    const char* name;
    bool monospaced;
  };
  for (const Row& r : {Row{"DejaVu Sans Mono", true}, Row{"DejaVu Sans", false}}) {
    SCOPED_TRACE(r.name);
    auto it = std::find_if(got.begin(), got.end(), [&](const FontFamily& f) { return f.Name == r.name; });
    if (it == got.end()) GTEST_SKIP() << "the pinned fonts are not installed (./dev installs them)";
    EXPECT_EQ(it->Monospaced, r.monospaced);
    EXPECT_FALSE(it->Registered);
  }
}

}  // namespace
}  // namespace velk::ui
