/*
 * Runs one JSON file of layout cases against the engine. Each case gets a window of the file's
 * size. The fixture's builder makes the tree and records the nodes to compare, and one frame lays
 * it out. Each recorded node's x, y, w and h is then checked against the file's box at the same
 * index. Naming a case in the variable given by only runs just that case and prints every box.
 */
#include "velk/ui/uitest/boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui::uitest {

void CompareBoxes(const BoxFixtures& f) {
  using nlohmann::json;
  std::ifstream in(f.path);
  // ASSERT_TRUE returns from the whole function, so a missing file ends the run before anything is
  // parsed.
  ASSERT_TRUE(in) << f.path << " is missing (run the tests from velk/ui)";
  std::stringstream text;
  text << in.rdbuf();
  const json doc = json::parse(text.str());
  int failed = 0;
  const char* only = std::getenv(f.only);
  for (const json& k : doc["cases"]) {
    const std::string name = k["name"];
    // With the variable unset, every case runs; with it set, only the case of that exact name
    // runs.
    if (only && name != only) continue;
    SCOPED_TRACE(name);
    Window w({.Width = k["w"].get<double>(), .Height = k["h"].get<double>(), .Scale = 1});
    std::vector<detail::Node*> order;
    w.Attach([&](Context& c) {
      // Cleared at the start of each build, so if the view is built more than once, only the last
      // build's nodes are compared.
      order.clear();
      f.build(c, k, order);
    });
    w.Frame();
    const json& boxes = k["boxes"];
    // ASSERT_EQ also returns from the function, so a count mismatch in one case skips the cases
    // after it.
    ASSERT_EQ(order.size(), boxes.size());
    bool ok = true;
    for (std::size_t i = 0; i < order.size() && (ok || only); ++i) {
      const detail::Node& n = *order[i];
      const json& b = boxes[i];
      const std::array<float, 4> got{n.x, n.y, n.w, n.h};
      if (only)
        std::printf("%zu: %g %g %g %g  %s %s\n", i, static_cast<double>(n.x), static_cast<double>(n.y),
                    static_cast<double>(n.w), static_cast<double>(n.h), f.oracle.c_str(), b.dump().c_str());
      for (std::size_t j = 0; j < 4; ++j) {
        // Each coordinate may differ by at most 0.01: 10.005 against 10 passes, 10.02 fails. Only
        // the first differing coordinate reports.
        if (std::abs(got[j] - b[j].get<float>()) > 0.01f) {
          ADD_FAILURE() << "box " << i << ": got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
                        << "), " << f.oracle << " " << b.dump();
          ok = false;
          break;
        }
      }
    }
    if (!ok && ++failed >= 10) return;  // enough to see a pattern
  }
}

}  // namespace velk::ui::uitest
