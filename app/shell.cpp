// The Members' own terminals: in sample mode a Member's panel shows a login
// shell of the user's in the project folder, kept by Member ID until the
// state closes, and restyled with the others when the look changes.
#include <memory>
#include <string>
#include <utility>

#include "app/app.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/plugins/terminal/theme.h"

namespace app {

base::Result<std::shared_ptr<velk::terminal::Terminal>> App::localShell(const model::Member&) {
  return (startTerminal ? startTerminal : velk::terminal::New)({
      .Dir = team.Dir,
      .Font = {.Family = "monospace", .Size = set.FontSize},
      .Theme = std::make_shared<velk::terminal::Theme>(current->Term),
      .Transparent = true,
      .Padding = {.X = 16, .Y = 12},
  });
}

base::Result<std::shared_ptr<velk::terminal::Terminal>> App::terminal(const model::Member& m) {
  if (auto it = shells.find(m.ID); it != shells.end()) return it->second;
  base::Result<std::shared_ptr<velk::terminal::Terminal>> t = newTerminal ? newTerminal(m) : localShell(m);
  if (!t) return t;
  shells.emplace(m.ID, *t);
  terms.push_back(*t);
  // Real terminals take a new look themselves, unless a test listens.
  if (!restyle) restyle = restyleTerminal;
  return t;
}

}  // namespace app
