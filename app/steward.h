// The pieces the steward panel shares with the usage-collection section and
// the bring-online panel: a list row, a list's empty line, the nudge texts,
// and the environment every operation the user starts runs in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "internal/session/env.h"
#include "internal/session/steward.h"

namespace velk::ui {
class Context;
}

namespace app {

// One row of a panel's list: the tag, the text (in the warning colour when
// `warn`), and, with a click, the pointing hand and the accessible label.
void panelRow(velk::ui::Context& c, std::string_view key, std::string_view tag, std::string_view text, bool warn,
              std::string_view label, std::function<void()> click);
// The line of an empty list.
void empty(velk::ui::Context& c, std::string_view text);
// The nudge times as clock texts joined with "、".
std::string times(const session::Nudge& n, const base::Time& now);
// Seconds as "%d 分钟" when whole minutes, else "%d 秒".
std::string minutes(int64_t seconds);
// The threshold sentence of the settings, defaults filled in.
std::string thresholds(const session::StewardSettings& s);
// The environment of an operation the user starts from the view: acting as
// the user, as inside a terminal of the tavro server.
session::Env userEnv(session::Env env);

}  // namespace app
