#include "app/live.h"

#include <utility>

#include "app/app.h"
#include "app/model/model.h"

namespace app {

namespace {

// What taking a read can change on screen: the team, whether a read
// succeeded and its error, the status history (a sample a minute), the
// card shown (the building session's card closed, a clicked reminder's
// place opened), an ended attachment retried, a review closed with its
// notice.
struct Shown {
  model::Team team;
  bool loaded = false;
  std::string err;
  base::Time sampled;
  std::string selected;
  std::shared_ptr<Attachment> attached;
  bool reviewing = false, records = false;
  std::string record, notice, clicked;

  friend bool operator==(const Shown&, const Shown&) = default;
};

// The team as it shows. Times on screen are counted from the records by the
// frame's own clock (text that shows time follows the clock by itself), so
// what a read took from the clock at its moment shows nothing: a Member's
// elapsed time while the team holds its task's record, and each task's
// usage time. Every read of an open task would differ otherwise.
model::Team shownTeam(const model::Team& t) {
  model::Team out = t;
  for (model::Member& m : out.Members) {
    if (!m.Task.empty() && out.Record(m.Task)) m.Elapsed = {};
  }
  for (auto& [id, u] : out.Tasks) u.Took = {};
  return out;
}

Shown shownOf(const App& a) {
  return {.team = shownTeam(a.team),
          .loaded = a.loaded,
          .err = a.refreshErr ? a.refreshErr.Text() : std::string(),
          .sampled = a.sampled,
          .selected = a.selected,
          .attached = a.attached,
          .reviewing = a.reviewing,
          .records = a.records,
          .record = a.record,
          .notice = a.notice,
          .clicked = a.reminders.clicked};
}

}  // namespace

Live::Live(session::Project project, session::Env environment, Engine eng, Threads threads)
    : p(std::move(project)),
      env(std::move(environment)),
      book(std::make_unique<usage::Book>(usage::Ledger{p.teamPath("usage")})),
      engine(std::move(eng)),
      pause([](const base::Context& c, base::Duration d) { (void)c.WaitFor(d); }),
      threads_(std::move(threads)) {
  auto [c, cancel] = base::WithCancel(base::Background());
  ctx = c;
  cancel_ = cancel;
  // A sender waiting for room gives up as soon as the link ends.
  on_stop_ = ctx.AfterDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
}

Live::~Live() {
  on_stop_ = {};
  cancel_();
}

void Live::start(std::function<void()> wake, std::function<void()> drain) {
  {
    std::lock_guard lock(mu_);
    if (started_) base::Misusef("app: Live.start called twice; a link is started once, by its App's begin");
    started_ = true;
    drain_ = drain ? std::move(drain) : wake;
    wake_ = std::move(wake);
  }
  threads_.Go([self = shared_from_this()] {
    for (;;) {
      self->refresh();
      if (self->ctx.Done()) return;
      self->pause(self->ctx, self->every);
      if (self->ctx.Done()) return;
    }
  });
}

void Live::refresh() {
  // The read's own limit, ended with the link too. (Not a child of ctx made
  // by WithTimeout: deriving one while another thread stops the link races
  // inside base::Context.)
  auto [read_ctx, release] = base::WithTimeout(base::Background(), timeout);
  base::Result<session::Snapshot> snap;
  {
    base::Context::Registration with_link = ctx.AfterDone(release);
    snap = engine.TakeSnapshot(read_ctx, p, env);
  }
  release();
  if (ctx.Done()) return;
  model::TeamUsage u;
  base::Error err;
  std::shared_ptr<const session::Snapshot> s;
  if (snap) {
    u = model::Read(*book, *snap, env.Now ? env.Now() : base::Time::Now());
    s = std::make_shared<const session::Snapshot>(std::move(*snap));
  } else {
    err = snap.error();
  }
  // A read that leaves what the window shows as it was asks for no frame:
  // it is only drained, and wakes the window once it changed something.
  (void)enqueue(
      [s = std::move(s), u = std::move(u), err = std::move(err)](App& a) {
        const Shown before = shownOf(a);
        a.take(s.get(), u, err);
        if (shownOf(a) != before) a.wake();
      },
      true);
}

bool Live::post(Job f) { return enqueue(std::move(f), false); }

bool Live::enqueue(Job f, bool quiet) {
  std::function<void()> signal;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return events_.size() < kEvents || ctx.Done(); });
    if (ctx.Done()) return false;
    events_.push_back(std::move(f));
    signal = quiet ? drain_ : wake_;
  }
  signal();
  return true;
}

void Live::stop() { cancel_(); }

std::optional<Job> Live::take() {
  std::optional<Job> j;
  {
    std::lock_guard lock(mu_);
    if (events_.empty()) return std::nullopt;
    j = std::move(events_.front());
    events_.pop_front();
  }
  cv_.notify_one();
  return j;
}

size_t Live::waiting() const {
  std::lock_guard lock(mu_);
  return events_.size();
}

std::shared_ptr<Live> newLive(const session::Project& p, const session::Env& env, Engine engine, Threads threads) {
  return std::make_shared<Live>(p, env, std::move(engine), std::move(threads));
}

}  // namespace app
