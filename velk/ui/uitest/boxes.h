// Layout fixtures from an outside oracle (Yoga, a browser): every case of a
// JSON file is built through the builder API in a window of its size, laid
// out once, and each box the builder marked is compared with the oracle's
// within 0.01 point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk/ui/ui.h"

namespace velk::ui::detail {
struct Node;
}  // namespace velk::ui::detail

namespace velk::ui::uitest {

struct BoxFixtures {
  std::string path;    // from the test's working folder, e.g. "testdata/flex/random.json"
  std::string oracle;  // named in failures: "Yoga", "browser"
  const char* only;    // environment variable naming one case to run with every box printed
  // Builds one case's tree, pushing the nodes compared in the file's order.
  std::function<void(Context&, const nlohmann::json& kase, std::vector<detail::Node*>& order)> build;
};

// Reports a failure for each case whose boxes differ (stopping after ten).
void CompareBoxes(const BoxFixtures& f);

}  // namespace velk::ui::uitest
