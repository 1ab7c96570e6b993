// expect: compiles
// A service the type rules accept: the harness's own check.
#include "velk/services.h"

void bindOK() {
  velk::Service s("OK");
  s.Method("Keys", [](std::map<std::int64_t, std::string> m, std::map<double, bool>) { return m; })
      .Method("Stream", [](const velk::CallContext&, velk::Channel<std::vector<int>>, int) {});
}
