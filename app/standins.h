// Stand-ins, to be replaced: pieces of the records panel and the proposal
// review that the reminders, the steward and the bring-online panel call.
// When those land, this header and standins.cpp are deleted and the calls
// become App::openRecords(id), App::resultRow(c, r), App::told(from, notice),
// app::ago, app::section and app::sentence.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "internal/session/up.h"

namespace velk::ui {
class Context;
}

namespace app {

struct App;

// Opens the records panel on a record (an empty ID: the list).
void openRecords(App& a, std::string_view id);
// One Member's bring-online outcome.
void resultRow(velk::ui::Context& c, const App& a, const session::Result& r);
// How the proposer was told.
std::string told(const App& a, std::string_view from, std::string_view notice);
// Relative time: "刚刚", "%d 分钟前", "%d 小时前", else the date.
std::string ago(const base::Time& t, const base::Time& now);
// A titled block holding what `body` builds.
void section(velk::ui::Context& c, std::string_view title, const std::function<void()>& body);
// The task headline of a text, cut before its first "。", "！" or "？".
std::string sentence(std::string_view text);

}  // namespace app
