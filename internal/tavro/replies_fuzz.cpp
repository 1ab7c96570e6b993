// The tool's replies from any bytes: every operation of the client is fed the
// input as the tool's standard output (a successful run) and as its standard
// error (a failed run), and must answer a record or an error, never more.
// The first byte picks the operation.
#include <string>
#include <vector>

#include "base/context.h"
#include "cmake/fuzz/fuzz.h"
#include "internal/tavro/tavro.h"

namespace {

template <class T>
base::Error errorOf(const base::Result<T>& r) {
  return r ? base::Error() : r.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string reply(fuzz::Text(data + 1, size - 1));
  const base::Context ctx = base::Background();
  for (bool failed : {false, true}) {
    tavro::Client c([&](const base::Context&, const std::vector<std::string>&) {
      tavro::Output out;
      if (failed) {
        out.Stderr = reply;
        out.Err = base::Error::New("exit status 1");
      } else {
        out.Stdout = reply;
      }
      return out;
    });
    base::Error err;
    switch (data[0] % 12) {
      case 0: err = errorOf(c.Agents(ctx)); break;
      case 1: err = errorOf(c.Server(ctx)); break;
      case 2: err = errorOf(c.Workspaces(ctx)); break;
      case 3: err = errorOf(c.Workspace(ctx, "w")); break;
      case 4: err = errorOf(c.Tab(ctx, "t")); break;
      case 5: err = errorOf(c.Panes(ctx, "w")); break;
      case 6: err = errorOf(c.PaneGet(ctx, "p")); break;
      case 7: err = errorOf(c.Processes(ctx, "p")); break;
      case 8: err = errorOf(c.Read(ctx, "a", 40)); break;
      case 9: err = errorOf(c.CreateTab(ctx, "w", "/tmp", "label", {"A=1"})); break;
      case 10: err = errorOf(c.CreateWorkspace(ctx, "/tmp", "label", {})); break;
      default: err = errorOf(c.StartAgent(ctx, "a", "claude", "p", {"--x"})); break;
    }
    // A failed run is never a success, whatever it wrote.
    if (failed) FUZZ_CHECK(static_cast<bool>(err));
    (void)err.Text();
  }
  (void)tavro::AttachEnded(reply, data[0] % 4);
  return 0;
}
