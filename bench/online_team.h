// A team brought online in the tavro fake for the benchmarks that read one:
// a workspace, and per Member a tab whose screen holds 40 lines and a working
// agent, with the session state that binds them saved in the project.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/session/deliver.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"

namespace bench {

inline base::Error BringOnline(tavro::tavrotest::Fake& fake, const session::Project& p, const team::Config& cfg) {
  const std::string ws = fake.AddWorkspace(p.Dir, "shop Team").Workspace.ID;
  session::State st;
  st.Tavro = fake.Snapshot().Server.Socket;
  st.Workspace = ws;
  for (const team::Member& m : cfg.Members) {
    session::CreatedTab tab = fake.AddTab(ws, p.Dir, m.ID).value();
    std::vector<std::string> screen;
    for (int l = 0; l < 40; ++l) screen.push_back("line " + std::to_string(l) + " of " + m.ID + "'s screen");
    fake.SetScreen(tab.Pane.ID, screen);
    (void)fake.AddAgent(tab.Pane.ID, session::agentName(p, m.ID), m.Agent, "working").value();
    st.Members[m.ID] = session::Binding{.Tab = tab.Tab.ID, .Pane = tab.Pane.ID, .Kind = m.Agent};
  }
  return session::SaveState(p, st);
}

}  // namespace bench
