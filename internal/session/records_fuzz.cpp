// The records the engine reads from the team folder, read from any bytes with
// Go's decoding rules: the team configuration (then validated), task and
// proposal records, state.json, bring-online results, context files, steward
// records and rotation records. The first byte picks the record; the rest is
// the file. What decodes is written again, and the written bytes must read
// back to the same record.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_read.h"
#include "cmake/fuzz/fuzz.h"
#include "internal/proposal/proposal.h"
#include "internal/session/context.h"
#include "internal/session/rotate.h"
#include "internal/session/state.h"
#include "internal/session/steward.h"
#include "internal/session/up.h"
#include "internal/session/upteam.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace {

template <class T>
void roundTrip(std::string_view data) {
  T rec{};
  if (base::json::Unmarshal(data, rec)) return;
  if constexpr (std::is_same_v<T, team::Config>) (void)rec.Validate();
  std::string written = base::json::MarshalIndent(rec) + "\n";
  T again{};
  FUZZ_CHECK(!base::json::Unmarshal(written, again));
  FUZZ_CHECK(base::json::MarshalIndent(again) + "\n" == written);
  FUZZ_CHECK(base::json::Marshal(again) == base::json::Marshal(rec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view file = fuzz::Text(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0: roundTrip<team::Config>(file); break;
    case 1: roundTrip<task::Record>(file); break;
    case 2: roundTrip<proposal::Record>(file); break;
    case 3: roundTrip<session::State>(file); break;
    case 4: roundTrip<session::Result>(file); break;
    case 5: roundTrip<session::contextFile>(file); break;
    case 6: roundTrip<session::Steward>(file); break;
    case 7: roundTrip<session::Rotation>(file); break;
    default: roundTrip<session::Given>(file); break;
  }
  return 0;
}
