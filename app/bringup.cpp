// The bring-online button and the run it starts: the engine brings every
// Member up on a thread of its own, acting as the user from inside the
// server's terminal, and posts each Member's outcome, then the run's, through
// the live link.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/view.h"
#include "internal/session/env.h"
#include "internal/session/upteam.h"
#include "velk/ui/ui.h"

namespace app {

void App::upButton(ui::Context& c, bool adjust) {
  const std::string_view label = adjust ? "让调整生效" : "上线";
  if (upping && !upping->done) {
    ui::Button(c, "正在上线…").Label(label).Disabled(true);
    return;
  }
  ui::Button(c, label).Disabled(!underway().empty()).OnClick([this, adjust] { bringUp(adjust); });
}

void App::bringUp(bool adjust) {
  if (!live) {
    notice = "示例数据：不能上线，没有运行 tavro";
    failed = false;
    return;
  }
  if (std::string busy = underway(); !busy.empty()) {
    notice = busy + "还在进行，完成后再上线";
    failed = true;
    return;
  }
  upping = Upping{.adjust = adjust};
  notice.clear();
  failed = false;
  openUp();
  threads.Go([l = live] {
    session::Env env = l->env;
    env.Getenv = session::ViewEnv(session::AsUser(env.Getenv));
    const session::Progress progress = [l](const session::Result& r) {
      (void)l->post([r](App& a) {
        if (a.upping) a.upping->results.push_back(r);
      });
    };
    session::UpTeamResult r = l->engine.UpTeam(l->ctx, l->p, env, progress);
    (void)l->post([r = std::move(r)](App& a) {
      if (!a.upping) return;
      a.upping->done = true;
      a.upping->err = r.Err;
      a.upping->upped = r.Upped;
    });
    l->refresh();
  });
}

void App::openUp() {
  focusTerm = false;
  selected.clear();
  wide = false;
  reviewing = false;
  rejecting = false;
  stewarding = false;
  records = false;
  projects.open = false;
  upOpen = true;
  refit = true;
  glide = true;
}

}  // namespace app
