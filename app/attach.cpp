// Attached Member terminals: a Member's live terminal is the `tavro` client
// attached to its pane, run in a terminal component that the Member's panel
// shows. At most one is attached at a time; how it ended is read from the
// client's last line, and an unexplained end is retried once.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/plugins/terminal/theme.h"

extern char** environ;

namespace app {

std::vector<std::string> attachCommandIn(std::span<const std::string_view> env, std::string_view tool,
                                         std::string_view socket, std::string_view terminal, bool takeover) {
  std::vector<std::string> cmd{"/usr/bin/env"};
  for (std::string_view kv : env) {
    const std::string_view name = kv.substr(0, kv.find('='));
    if (!name.starts_with("TAVRO_")) continue;
    cmd.emplace_back("-u");
    cmd.emplace_back(name);
  }
  if (!socket.empty()) cmd.push_back(fmt::format("TAVRO_SOCKET_PATH={}", socket));
  cmd.emplace_back(tool);
  cmd.emplace_back("terminal");
  cmd.emplace_back("attach");
  cmd.emplace_back(terminal);
  if (takeover) cmd.emplace_back("--takeover");
  return cmd;
}

std::vector<std::string> attachCommand(std::string_view tool, std::string_view socket, std::string_view terminal,
                                       bool takeover) {
  std::vector<std::string_view> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return attachCommandIn(env, tool, socket, terminal, takeover);
}

void restyleTerminal(velk::terminal::Terminal* t, const velk::terminal::Theme& th, const velk::terminal::Font& f) {
  if (!t) return;
  t->SetTheme(std::make_shared<velk::terminal::Theme>(th), nullptr);
  t->SetFont(f);
}

Attachment& App::attachTo(const model::Member& m) {
  if (!attached || attached->member != m.ID || attached->terminal != m.Terminal) connect(m, false, false);
  return *attached;
}

void App::connect(const model::Member& m, bool takeover, bool retried) {
  detach();
  auto a = std::make_shared<Attachment>();
  a->member = m.ID;
  a->terminal = m.Terminal;
  a->n = ++attaches;
  a->retried = retried;
  attached = a;

  // The exit is reported on the terminal's own thread; the link carries it
  // to the main thread. The callback holds the attachment weakly: the
  // attachment holds the terminal that holds the callback.
  std::weak_ptr<Live> link = live;
  std::weak_ptr<Attachment> weak = a;
  base::Result<std::shared_ptr<velk::terminal::Terminal>> t = (startTerminal ? startTerminal : velk::terminal::New)({
      .Command = attachCommand(live ? std::string_view(live->bin) : std::string_view("tavro"), team.Socket,
                               m.Terminal, takeover),
      .Dir = team.Dir,
      .Font = {.Family = monoFont, .Size = set.FontSize},
      .Theme = std::make_shared<velk::terminal::Theme>(current->Term),
      .Transparent = true,
      .Padding = {.X = 16, .Y = 12},
      .OnExit =
          [link, weak](int code) {
            std::shared_ptr<Live> l = link.lock();
            if (!l) return;
            l->post([weak, code](App& app) {
              if (std::shared_ptr<Attachment> at = weak.lock()) app.ended(*at, code);
            });
          },
  });
  if (!t) {
    a->ended = true;
    a->detail = t.error().Text();
    return;
  }
  a->term = std::move(*t);
  // Real terminals take a new look themselves, unless a test listens.
  if (!restyle) restyle = restyleTerminal;
}

void App::detach() {
  std::shared_ptr<Attachment> a = std::move(attached);
  attached.reset();
  if (!a || a->closed || !a->term) return;
  a->closed = true;
  // Closing hangs the client up; the agent's session runs on in its pane.
  (void)a->term->Close();
}

void App::ended(Attachment& a, int code) {
  if (a.closed || attached.get() != &a) return;
  a.ended = true;
  tavro::AttachEnding e = tavro::AttachEnded(a.term ? a.term->Text() : std::string(), code);
  a.end = e.End;
  a.detail = std::move(e.Line);
  a.closed = true;
  if (a.term) (void)a.term->Close();
}

void App::retry() {
  if (!attached || !attached->ended || attached->end != tavro::AttachEnd::Other || attached->retried) return;
  const model::Member* m = team.Member(attached->member);  // kBuilding: the team-building Member
  if (!m || m->Status == model::Status::Offline || m->Terminal.empty()) return;
  const model::Member copy = *m;
  connect(copy, false, true);
}

}  // namespace app
