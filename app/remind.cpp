// Desktop notifications of a live state: sending them, and a click on one.
#include <utility>

#include "app/app.h"
#include "base/log.h"
#include "velk/modules.h"

namespace app {

namespace {

// Opens the place a clicked notification's key ("kind:id") names; a kind
// whose place is gone, or that is unknown, opens nothing.
void openFor(App& a, std::string_view key) {
  std::string_view kind = key;
  std::string_view id;
  if (size_t colon = key.find(':'); colon != std::string_view::npos) {
    kind = key.substr(0, colon);
    id = key.substr(colon + 1);
  }
  if (kind == "blocked") {
    const model::Member* m = a.team.Member(id);
    if (!m || m->Status != model::Status::Blocked) return;
    if (a.selected != id) a.open(id);
    a.focusTerm = true;
  } else if (kind == "result") {
    // The records panel on the Todo; it replaces the other side panels.
    a.focusTerm = false;
    a.selected.clear();
    a.wide = false;
    a.reviewing = false;
    a.rejecting = false;
    a.stewarding = false;
    a.projects.open = false;
    a.upOpen = false;
    a.records = true;
    a.record = std::string(id);
    if (const model::Record* r = a.team.Record(id); r && !r->Returned.IsZero()) a.viewed[a.record] = true;
    a.refit = true;
    a.glide = true;
    if (a.notice == "已交出 Todo " + std::string(id)) a.notice.clear();
  }
}

}  // namespace

std::function<void(const velk::NotificationOptions&)> App::desktop(
    std::function<base::Error(const velk::NotificationOptions&)> send) const {
  return [send = std::move(send), link = live, threads = threads](const velk::NotificationOptions& o) {
    threads.Go([send, link, o] {
      base::Error err = send(o);
      if (err) {
        base::Logf("提醒 {} 没有发出：{}", o.ID, err.Text());
      } else {
        base::Logf("提醒 {} 已发出：{} · {}", o.ID, o.Subtitle, o.Body);
      }
      if (link) link->post([err](App& a) { a.reminders.err = err; });
    });
  };
}

void App::clicked(std::string_view id) {
  if (!live) return;
  const std::string prefix = live->p.ID + "/";
  if (!id.starts_with(prefix)) return;
  base::Logf("提醒 {} 被点击", id);
  std::string_view key = id.substr(prefix.size());
  if (reminders.raise) reminders.raise();
  if (!loaded) {
    reminders.clicked = std::string(key);
    return;
  }
  openFor(*this, key);
}

}  // namespace app
