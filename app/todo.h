// The Todo box's reckoning and the small formats the side panels share: the
// delegation chains of an open Todo, the widths of the side panels, where
// the composer sits, and how times and step durations read.
//
//   for (const app::Chain& ch : app::progress(a.team, todo)) ...;
//   app::clock(r.Returned, a.now());  // "09:05" or "3 月 7 日 09:05"
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/model/model.h"
#include "base/time.h"

namespace app {

// One step of a delegation chain: the Member holding the task, and when the
// task that made it busy was sent.
struct Step {
  std::string member;
  base::Time since;

  friend bool operator==(const Step&, const Step&) = default;
};
using Chain = std::vector<Step>;

// Task files can be edited by hand, so one Member may receive several open
// tasks; the walk stops after this many complete chains.
inline constexpr size_t kMaxChains = 32;

// The chains of the open Todo `r`, from its receiver down to the Members
// that delegate no further, depth first in Records order. Always at least
// the one-step chain; a chain holds at most one step more than the team has
// Members (cyclic delegation).
std::vector<Chain> progress(const model::Team& t, const model::Record& r);
// The same into `out`, whose chains keep their storage from call to call:
// the answer is out's first n chains, n returned (later ones are stale).
size_t progress(const model::Team& t, const model::Record& r, std::vector<Chain>& out);

// The root Member the composer hands Todos to: the first Member without a
// Parent that is not removed, or the team-building card standing for it;
// null when there is none.
const model::Member* rootOf(const model::Team& t) noexcept;

// The user's open Todo (the last open one) and last Todo (the last closed
// one); null when absent.
const model::Record* openTodo(const model::Team& t) noexcept;
const model::Record* lastTodo(const model::Team& t) noexcept;

// The side panel widths in a window content width W.
float panelWidth(float W, bool wide) noexcept;
float reviewWidth(float W) noexcept;

// Where the composer sits in a canvas area W wide: its left inset and width.
struct ComposerPlace {
  float left = 0;
  float width = 0;
};
ComposerPlace placeComposer(float W) noexcept;

// "15:04" for a time on `now`'s calendar day, else "1 月 2 日 15:04"; each
// time is read in its own zone.
std::string clock(const base::Time& t, const base::Time& now);
// The same, appended to `out`.
void clock(const base::Time& t, const base::Time& now, std::string& out);

// A rotation step's time: "不到 1 秒" below a second, else whole seconds
// with halves rounded up, "3 秒".
std::string took(base::Duration d);

}  // namespace app
