// terminal::Load in processes of its own, as its outcome is kept per process.
#include "velk/plugins/terminal/load.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/process.h"
#include "base/strings.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::terminal {
namespace {

TEST(Load, OutcomeIsKeptForTheProcess) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  const std::string standin = vt::vttest::StandinPath();
  if (!bin || standin.empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string probe = std::string(bin) + "/velk/plugins/terminal/terminal-load-probe";
  const std::string missing = "/nonexistent/libghostty-vt.so";
  struct Row {
    std::string label, env;
    bool loaded;
  };
  // Each row names one path in VELK_GHOSTTY_VT and passes the other path to the probe as an
  // argument. A later attempt with that second path must not change the first outcome.
  for (const Row& r : std::vector<Row>{{"the named library loads", standin, true},
                                       {"a failure is kept, the next path never tried", missing, false}}) {
    SCOPED_TRACE(r.label);
    // Each case runs in a fresh process because Load keeps its outcome for the life of the
    // process.
    base::RunOutput out = base::Run(base::Background(), {"/usr/bin/env", "VELK_BACKEND=headless",
                                                         "VELK_GHOSTTY_VT=" + r.env, probe, r.loaded ? missing : standin});
    ASSERT_FALSE(out.err) << out.err.Text() << "\n" << out.stderr_data;
    std::vector<std::string> lines;
    for (std::string_view l : base::Split(out.stdout_data, "\n")) lines.emplace_back(l);
    // Exactly four pieces are expected after splitting the probe's output on newlines.
    ASSERT_EQ(lines.size(), 4u) << out.stdout_data;
    if (r.loaded) {
      EXPECT_EQ(lines[0], "ok");
    } else {
      EXPECT_TRUE(lines[0].starts_with("loading " + missing + ": ")) << lines[0];
    }
    // The probe's second report must equal its first, whether the first load succeeded or failed.
    EXPECT_EQ(lines[1], lines[0]);
    // The third line tells whether the library ended up loaded in the probe process.
    EXPECT_EQ(lines[2], r.loaded ? "loaded" : "not loaded");
  }
}

}  // namespace
}  // namespace velk::terminal
