/*
 * Carries background results onto the main thread and applies them to one project's state. Hand
 * puts jobs into the App's JobQueue and wakes the window. begin installs that wake, joined with a
 * drain of the queue, and starts the live link. receive then runs the jobs and the link's events
 * until none is left. take applies each read of the team, then keeps the status history, the
 * review, the retry and the reminders in step. close sets closed_ so that receive runs nothing
 * more, and Window::swapNext uses it to retire a state before showing the next.
 */
#include "app/app.h"

#include "app/view.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/filepath.h"
#include "base/log.h"
#include "velk/mainthread.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/ui/list/list_state.h"

namespace app {

namespace {

// The status history keeps the last 30 minutes.
constexpr size_t kHistory = 30;
// One history slot covers one minute, so kHistory minutes are kept.
constexpr base::Duration kMinute = std::chrono::minutes(1);

}  // namespace

// Put keeps the job even when many wait, so completions are never lost; the wake follows so the
// window drains it.
void Hand::operator()(Job j) const {
  q_->Put(std::move(j));
  wake_();
}

void Hand::Progress(Job j) const {
  // Offer may refuse a progress report, and then there is nothing to wake for.
  if (q_->Offer(std::move(j))) wake_();
}

App::App() {
  // The queue holds a weak pointer to itself and a raw back-pointer to this App; the destructor
  // and close() clear the back-pointer.
  jobs->weak_ = jobs;
  jobs->app_ = this;
}

App::~App() { jobs->app_ = nullptr; }

Hand App::handing() const { return Hand(jobs, wake); }

void App::begin(std::function<void()> invalidate, velk::MainLoop* loop) {
  {
    std::lock_guard lock(jobs->mu_);
    jobs->loop_ = loop;
  }
  // Captures the queue weakly, so a wake that comes after the queue is gone still invalidates but
  // drains nothing.
  wake = [invalidate = std::move(invalidate), q = std::weak_ptr<JobQueue>(jobs)] {
    invalidate();
    // Frames stop while the window is hidden; the drain still runs the results.
    if (std::shared_ptr<JobQueue> jq = q.lock()) jq->PostDrain();
  };
  // Every result posted through the link wakes the window; the link's reads
  // are only drained, and wake it themselves when they changed what it shows.
  if (live) {
    // The second function is the link's wake for reads: it only drains, because those reads wake
    // the window themselves when the view changes.
    live->start(wake, [q = std::weak_ptr<JobQueue>(jobs)] {
      if (std::shared_ptr<JobQueue> jq = q.lock()) jq->PostDrain();
    });
  }
}

void App::receive() {
  if (closed_) return;
  // Each round runs at most one job from each source, so neither starves the other. The loop stops
  // on a round that ran nothing, or once a job closed the App.
  for (;;) {
    bool ran = false;
    if (std::optional<Job> j = jobs->TryTake()) {
      (*j)(*this);
      ran = true;
    }
    if (closed_) return;
    if (live) {
      if (std::optional<Job> j = live->take()) {
        (*j)(*this);
        ran = true;
      }
    }
    if (!ran || closed_) return;
  }
}

void App::take(const session::Snapshot* s, const model::TeamUsage& u, base::Error err) {
  const base::Time at = now();
  // A read that reports success without a snapshot is treated as a failure.
  if (!err && !s) err = base::Error::New("这次读取没有得到 Team");
  if (err) {
    std::string shown = errorText(err);
    // The original error is kept as is when errorText left its text unchanged; otherwise it is
    // wrapped under the shown text.
    refreshErr = shown == err.Text() ? std::move(err) : base::Error::Wrap(std::move(shown), std::move(err));
  } else {
    const bool was_loaded = loaded;
    const size_t had = team.Members.size();
    refreshErr = {};
    loaded = true;
    // The folder comes from the link's project when live; otherwise the team's current Dir is
    // kept.
    team = model::FromSnapshot(*s, live ? std::string_view(live->p.Dir) : std::string_view(team.Dir), at);
    team.withUsage(u);
    if (records && !record.empty()) {
      // A record open in the records panel whose task has come back is marked viewed at once.
      if (const model::Record* r = team.Record(record); r && !r->Returned.IsZero()) viewed[record] = true;
    }
    // Refits on the first load, and when a team with no Members gains some.
    if (!was_loaded || (had == 0 && !team.Members.empty())) refit = true;
    if (showBuilding && team.Building) {
      showBuilding = false;
      open(model::kBuilding);
    } else if (selected == model::kBuilding && !team.Building) {
      detach();
      focusTerm = false;
      selected.clear();
      wide = false;
      refit = true;
      glide = true;
    }
    follow();
    retry();
    remind();
  }
  // Sampling runs after failed reads too, so the history keeps advancing with the last known
  // statuses.
  sample(at);
  // FromSnapshot made new Members, so each gets its history copied back from the map.
  for (model::Member& m : team.Members) {
    auto it = history.find(m.ID);
    m.History = it == history.end() ? std::vector<model::Status>{} : it->second;
  }
}

void App::sample(const base::Time& at) {
  if (at < sampled.Add(kMinute)) return;
  // Example: sampled at 10:00 and at is 10:03:30, so missed is 3. Each Member gets three copies of
  // its current status and sampled becomes 10:03, which keeps the minute grid. After two hours
  // missed is 120, n is 30, and sampled still advances 120 minutes.
  const int64_t missed = at.Sub(sampled) / kMinute;
  // After days of sleep only the last 30 minutes can be kept anyway.
  const int64_t n = std::min<int64_t>(missed, kHistory);
  for (const model::Member& m : team.Members) {
    std::vector<model::Status>& h = history[m.ID];
    h.insert(h.end(), static_cast<size_t>(n), m.Status);
    if (h.size() > kHistory) h.erase(h.begin(), h.end() - static_cast<ptrdiff_t>(kHistory));
  }
  sampled = sampled.Add(missed * kMinute);
}

void App::follow() {
  // While an answer to the proposal is running, the review stays open whatever the snapshot shows.
  if (!reviewing || reply) return;
  if (team.Proposal && team.Proposal->ID == reviewID) return;
  reviewing = false;
  rejecting = false;
  refit = true;
  glide = true;
  if (team.Proposal) {
    notice = fmt::format("Team 变更提议 {} 已被 {} 取代", reviewID, team.Proposal->ID);
  } else {
    notice = "Team 变更提议 " + reviewID + " 已有结论，不再等待批准";
  }
}

// The checks run in a fixed order, and the first match is the one reported.
std::string App::underway() const {
  if (reply && !reply->done) return "对 Team 变更提议 " + reply->proposal.ID + " 的答复";
  if (sending) return "交给 Orchestrator 的 Todo";
  if (!cancelling.empty()) return "撤回 " + cancelling;
  if (compacted && compacted->pending) return nameOf(compacted->member) + " 的压缩";
  if (build.running) return "为 " + build.name + " 建 Team ";
  if (upping && !upping->done) return "上线";
  if (down.going) return "下线";
  if (summoning) return "启动值守";
  for (const model::Member& m : team.Members) {
    auto it = rotations.find(m.ID);
    if (it != rotations.end() && !it->second.done) return m.Name + " 的轮换";
  }
  return "";
}

std::string App::nameOf(std::string_view id) const {
  if (const model::Member* m = team.Member(id)) return m->Name;
  if (team.Proposal) {
    // A Member not yet in the team may exist only as a change of the pending proposal.
    if (const model::Change* c = team.Proposal->Change(id)) return c->Name;
  }
  return std::string(id);
}

void App::closeSides() {
  detach();
  focusTerm = false;
  selected.clear();
  wide = false;
  reviewing = rejecting = false;
  stewarding = false;
  records = false;
  projects.open = false;
  upOpen = false;
}

void App::open(std::string_view id) {
  // Opening the card already selected deselects it.
  if (id == selected) {
    detach();
    focusTerm = false;
    selected.clear();
    wide = false;
    refit = true;
    glide = true;
    return;
  }
  // The panel that goes takes its terminal with it, even when the next one
  // attaches nowhere.
  detach();
  selected = id;
  reviewing = false;
  stewarding = false;
  records = false;
  projects.open = false;
  upOpen = false;
  focus = id;
  glide = true;
  confirming.clear();
}

void App::close() {
  // Calling close again does nothing.
  if (closed_) return;
  closed_ = true;
  jobs->app_ = nullptr;
  if (build.cancel) build.cancel();
  detach();
  if (live) live->stop();
  // Closing hangs a terminal's child up (killed 2 s later if it lingers);
  // nothing waits for it.
  for (const std::shared_ptr<velk::terminal::Terminal>& t : terms) {
    if (t) (void)t->Close();
  }
  terms.clear();
  shells.clear();
}

std::string spaced(std::string_view text) { return fmt::format(" {} ", text); }

std::string errorText(const base::Error& err) {
  std::string text = err.Text();
  const std::string& late = base::ErrDeadlineExceeded.Text();
  // Only a deadline error whose text ends with the deadline's own text is rewritten.
  if (!base::Is(err, base::ErrDeadlineExceeded) || !text.ends_with(late)) return text;
  text.resize(text.size() - late.size());
  constexpr std::string_view kSaid = "超时：";
  if (text.ends_with(kSaid)) {
    // Example: "读取 Tavro 超时：" followed by the deadline text becomes "读取 Tavro 超时". The byte count
    // removed is the length of "：".
    text.resize(text.size() - (kSaid.size() - std::string_view("超时").size()));
  } else {
    text += "超时";
  }
  return text;
}

std::shared_ptr<App> newApp(model::Team team, std::string cfg) {
  auto a = std::make_shared<App>();
  a->team = std::move(team);
  a->cfg = std::move(cfg);
  a->opened = a->now();
  a->set = look::LoadSettings(a->cfg);
  // With no settings folder, an empty path is passed in place of a user themes folder.
  a->themes = std::make_shared<const look::Catalog>(
      look::LoadCatalog(a->cfg.empty() ? "" : base::filepath::Join({a->cfg, "themes"}), look::QuibThemesDir()));
  return a;
}

std::shared_ptr<App> newLiveApp(const session::Project& p, const session::Env& env, std::string cfg, Engine engine) {
  model::Team t;
  base::Result<team::Config> c = p.Config();
  // The project name comes from the config when it reads; otherwise the folder's base name is
  // used.
  t.Project = c ? c->Project : base::filepath::Base(p.Dir);
  t.Dir = p.Dir;
  std::shared_ptr<App> a = newApp(std::move(t), std::move(cfg));
  a->engine = std::move(engine);
  a->live = newLive(p, env, a->engine, a->threads);
  a->reach = env;
  a->sampled = a->now();
  return a;
}

Window::Window(std::shared_ptr<App> state, std::function<void(App&)> start_hook,
               std::function<void(std::string_view)> title_setter)
    : a(state), shown(state), start(std::move(start_hook)), title(std::move(title_setter)), titled(state->team.Project) {}

bool Window::swapNext() {
  if (!a->next) return false;
  std::shared_ptr<App> n = std::move(a->next);
  // The old state is closed before the new one is shown, so its late results never run.
  a->close();
  a = n;
  shown.store(n);
  if (start) start(*n);
  return true;
}

void Window::close() { a->close(); }

std::unique_ptr<Window> newWindow(std::shared_ptr<App> state, std::function<void(App&)> start_hook,
                                  std::function<void(std::string_view)> title_setter) {
  return std::make_unique<Window>(std::move(state), std::move(start_hook), std::move(title_setter));
}

}  // namespace app
