// The project switcher's operations: checking a typed folder, searching the
// projects one may switch to, and switching the window to another project.
// Each runs on a thread of its own that reads only what it was given and
// reports through the job queue.
#include <filesystem>

#include "app/app.h"
#include "app/recent.h"
#include "base/filepath.h"
#include "base/log.h"

namespace app {

namespace {

// The listing search started by findProjects is cancelled after this long through a timeout
// context, so a stuck tavro call cannot hold projects.finding set indefinitely.
constexpr base::Duration kFindLimit = std::chrono::seconds(10);

}  // namespace

void App::checkTyped() {
  if (team.Preview) return;
  const std::string& text = projects.typed;
  // Text already checked, or already being checked, starts no new thread, so calling this on every
  // change of unchanged text costs nothing.
  if (text == projects.checked.text || text == projects.checking) return;
  projects.checking = text;
  // The thread captures only the handing callback and a copy of the text; everything it learns is
  // handed back to App as one closure.
  threads.Go([hand = handing(), text] {
    TypedDir d{.text = text};
    if (std::string dir = expand(text); !dir.empty()) {
      base::Result<std::string> abs = base::filepath::Abs(dir);
      // When Abs fails, the expanded text is kept as the folder.
      d.dir = abs ? *abs : dir;
      std::error_code ec;
      // The error_code overload reports a missing or unreadable path as false instead of throwing.
      d.exists = std::filesystem::is_directory(d.dir, ec);
      d.team = session::Find(d.dir).has_value();
    }
    hand([d = std::move(d)](App& a) {
      // The marker is cleared only if no newer text has started checking since, but the result is
      // stored either way.
      if (a.projects.checking == d.text) a.projects.checking.clear();
      a.projects.checked = d;
    });
  });
}

void App::openProjects() {
  closeSides();
  projects.open = true;
  projects.note.clear();
  // A Downing that is still going is kept; any other is reset to a fresh one.
  if (!down.going) down = Downing{};
  refit = glide = true;
  findProjects();
}

void App::closeProjects() {
  projects.open = false;
  refit = glide = true;
}

void App::findProjects() {
  // finding blocks overlapping searches and is cleared only when the result is handed back.
  if (team.Preview || projects.finding) return;
  projects.finding = true;
  // When the folder is missing, no project is passed as current, so none is set apart as such.
  std::string cur = missing ? std::string() : team.Dir;
  threads.Go([hand = handing(), env = reach, cfg = cfg, cur = std::move(cur), eng = engine] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kFindLimit);
    ProjectList list = listProjects(ctx, env, cfg, cur, eng);
    cancel();
    hand([list = std::move(list)](App& a) {
      a.projects.list = list;
      a.projects.finding = false;
    });
  });
}

void App::switchTo(std::string_view t, bool upward) {
  if (team.Preview) {
    projects.note = "示例数据：不能切换 Project，没有读取任何目录，也没有运行 tavro";
    return;
  }
  // A switch already in flight, or no opener, makes the call a silent no-op, leaving the note as
  // it is.
  if (!projects.opening.empty() || !opener) return;
  if (std::string w = underway(); !w.empty()) {
    projects.note = w + "还在进行，完成后再切换 Project";
    return;
  }
  std::string dir = expand(t);
  if (dir.empty()) {
    projects.note = "输入一个目录：它或它的上级目录中有 Team 配置";
    return;
  }
  // opening is set before the thread starts, so a second call returns at the check above until the
  // result is handed back.
  projects.opening = dir;
  projects.note.clear();
  std::string cur = missing ? std::string() : team.Dir;
  threads.Go([hand = handing(), dir = std::move(dir), cur = std::move(cur), upward, open = opener, cfg = cfg] {
    base::Result<session::Project> p = locate(dir, upward);
    if (!p) {
      hand([note = p.error().Text()](App& a) {
        a.projects.opening.clear();
        a.projects.note = note;
      });
      return;
    }
    // Switching to the folder already shown only closes the switcher; remember is not called, so
    // recent.json stays untouched.
    if (p->Dir == cur) {
      hand([](App& a) {
        a.projects.opening.clear();
        a.projects.open = false;
        a.refit = a.glide = true;
      });
      return;
    }
    // Failing to record the folder is only logged; the switch still goes ahead.
    if (base::Error err = remember(cfg, p->Dir)) base::Logf("没有记下打开过 {}：{}", p->Dir, err.Text());
    std::shared_ptr<App> opened_app = open(p->Dir);
    hand([n = std::move(opened_app)](App& a) {
      a.projects.opening.clear();
      // The new App is left in next for the window to put in place; this App keeps running until
      // then.
      a.next = n;
      a.projects.open = false;
      a.refit = a.glide = true;
    });
  });
}

}  // namespace app
