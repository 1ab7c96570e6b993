/*
 * Keeps the updater's saved choices in a JSON state file and plans automatic checks. It runs one
 * update session at a time on worker threads. The plugin's setup registers a single active updater
 * and starts it once the app is ready. `start` then calls `schedule`, whose timer calls
 * `begin(false)`, and `begin` calls `run`. `run` checks, then offers or installs, and `end`
 * schedules again. A user check uses `begin(true)`. `mu_` guards the state, current session,
 * timer, failure time, running flag and installed release. Platform calls go through `Hooks`,
 * which tests can replace with `ScopedHooks`.
 */
#include "velk/plugins/updater/plugin.h"
#include "velk/plugins/updater/page.h"
#include "velk/services.h"

#include <cstdlib>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/modules.h"

namespace velk::updater {

// ---- State file ----------------------------------------------------------------

namespace {

// The file's record: every key left out when it holds nothing.
struct stateRecord {
  // Unset means the Options default decides; see `schedule`.
  std::optional<bool> AutomaticChecks;
  bool AutomaticDownloads = false;
  std::string SkippedVersion;
  // Optional so that a zero time is left out of the file.
  std::optional<base::Time> LastCheck;
};

}  // namespace
}  // namespace velk::updater

template <>
struct base::json::Describe<velk::updater::stateRecord> {
  using T = velk::updater::stateRecord;
  // These are the key names in updater.json. Every field is omitted when empty, so defaults write
  // "{}".
  static constexpr auto fields =
      std::tuple{F("automaticChecks", &T::AutomaticChecks, kOmitEmpty),
                 F("automaticDownloads", &T::AutomaticDownloads, kOmitEmpty),
                 F("skippedVersion", &T::SkippedVersion, kOmitEmpty), F("lastCheck", &T::LastCheck, kOmitEmpty)};
};

namespace velk::updater {

// A zero LastCheck becomes nullopt, so the "lastCheck" key is left out.
std::string marshalState(const state& s) {
  stateRecord r{s.AutomaticChecks, s.AutomaticDownloads, s.SkippedVersion, std::nullopt};
  if (!s.LastCheck.IsZero()) r.LastCheck = s.LastCheck;
  return base::json::Marshal(r);
}

base::Error unmarshalState(std::string_view data, state& s) {
  // The record is seeded from `s`, so keys missing from the file keep their current values. Fields
  // decoded before an error are still copied back, and a thrown exception becomes the returned
  // error.
  stateRecord r{s.AutomaticChecks, s.AutomaticDownloads, s.SkippedVersion, std::nullopt};
  if (!s.LastCheck.IsZero()) r.LastCheck = s.LastCheck;
  base::Error err;
  try {
    err = base::json::Unmarshal(data, r);
  } catch (const std::exception& e) {
    err = base::Error::New(e.what());
  }
  s.AutomaticChecks = r.AutomaticChecks;
  s.AutomaticDownloads = r.AutomaticDownloads;
  s.SkippedVersion = r.SkippedVersion;
  s.LastCheck = r.LastCheck.value_or(base::Time());
  return err;
}

// Plans from the last check, clamped to `now` if it lies in the future. After a failure, a retry
// comes after min(interval, 1h) but never before the regular time. Example: with a 24h interval, a
// zero `last` and a failure at 12:00, `next` lies far in the past and the retry at 13:00 wins.
base::Time nextCheck(base::Time last, base::Time failed, base::Duration interval, base::Time now) {
  // Time arithmetic saturates, so a huge interval or a far date plans "never".
  base::Time from = last > now ? now : last;
  base::Time next = from.Add(interval);
  if (failed.IsZero()) return next;
  base::Time retry = failed.Add(std::min<base::Duration>(interval, std::chrono::hours(1)));
  return std::max(retry, next);
}

// ---- Hooks ---------------------------------------------------------------------

namespace {

// The mutex and the override are allocated once and never freed, so they stay usable during static
// destruction.
std::mutex& hooksMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::optional<Hooks>& hooksOverride() {
  static auto* h = new std::optional<Hooks>();
  return *h;
}

}  // namespace

Hooks defaultHooks() {
  Hooks h;
  h.Enabled = [] { return velk::Updater.Enabled(); };
  h.Production = [] {
    const char* env = std::getenv("VELK_ENV");
    // Production holds for a production build, or when VELK_ENV is exactly "production".
    return velk::productionBuild() || (env != nullptr && std::string_view(env) == "production");
  };
  h.Relaunch = [] { velk::App.Relaunch(); };
  h.Name = [] { return velk::App.Name(); };
  h.Version = [] { return velk::App.Version(); };
  h.Locale = [] { return velk::App.Locale(); };
  h.UserData = [] { return velk::App.Path("userData"); };
  h.Resources = [] { return velk::App.Path("resources"); };
  h.CheckRelease = [](const base::Context& ctx) -> base::Result<std::optional<release>> {
    base::Result<std::optional<velk::Update>> u = velk::Updater.Check(ctx);
    if (!u) return base::Result<std::optional<release>>(std::unexpected(u.error()));
    if (!*u) return std::optional<release>();
    // The update is held in a shared_ptr so the copyable install function keeps it alive after
    // this hook returns.
    auto update = std::make_shared<velk::Update>(std::move(**u));
    return std::optional<release>(release{
        .version = update->Version,
        .notes = update->Notes,
        .install = [update](const base::Context& c, const velk::UpdateProgress& p) { return update->Install(c, p); },
    });
  };
  h.Now = [] { return base::Time::Now(); };
  h.Timer = [](std::function<void()> fire) { return velk::NewThreadDelayTimer(std::move(fire)); };
  h.OnResume = [](std::function<void()> fn) { return velk::Power.OnResume(std::move(fn)); };
  h.WhenReady = [](std::function<void()> fn) { velk::App.WhenReady(std::move(fn)); };
  h.NewWindow = [](velk::WindowOptions o) { return velk::NewWindow(std::move(o)); };
  h.OpenExternal = [](const std::string& url) { return velk::shellModule().OpenExternal(url); };
  return h;
}

// Returns the override when set; otherwise it builds fresh defaults on each call.
Hooks currentHooks() {
  std::lock_guard lock(hooksMu());
  if (hooksOverride()) return *hooksOverride();
  return defaultHooks();
}

// Saves the previous override, or the defaults when there was none, and the destructor restores
// it. Scopes must therefore end in reverse order of creation.
ScopedHooks::ScopedHooks(Hooks hooks) {
  std::lock_guard lock(hooksMu());
  saved_ = hooksOverride() ? *hooksOverride() : defaultHooks();
  hooksOverride() = std::move(hooks);
}

ScopedHooks::~ScopedHooks() {
  std::lock_guard lock(hooksMu());
  hooksOverride() = std::move(saved_);
}

// ---- The updater ---------------------------------------------------------------

updater::updater(Options options, frontend::Open open, Hooks hooks)
    : opts_(std::move(options)), open_(std::move(open)), h_(std::move(hooks)) {
  // A zero or negative interval becomes 24 hours.
  if (opts_.Interval <= base::Duration::zero()) opts_.Interval = std::chrono::hours(24);
}

// `running_` is cleared first, so a racing `schedule` plans nothing. The timer and the resume
// handler are moved out under the lock and torn down after it is released. Then every worker
// thread is joined.
updater::~updater() {
  std::unique_ptr<velk::DelayTimer> timer;
  velk::Remover off;
  {
    std::lock_guard lock(mu_);
    running_ = false;
    timer = std::move(timer_);
    off = std::move(off_resume_);
  }
  timer.reset();
  if (off) off();
  join();
}

// Each worker carries a flag set after `fn` returns. Threads whose flag is set are joined here,
// which cannot block long because they have already finished.
void updater::go(std::function<void()> fn) {
  std::vector<thread> finished;
  std::lock_guard lock(threads_mu_);
  // Threads that ended are joined here, so a long run keeps no list of them.
  std::erase_if(threads_, [&](thread& t) {
    if (!t.done->load()) return false;
    finished.push_back(std::move(t));
    return true;
  });
  for (thread& t : finished) t.t.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([fn = std::move(fn), done] {
                        fn();
                        done->store(true);
                      }),
                      done});
}

// Repeats until the list stays empty, since threads being joined may start new ones through `go`.
void updater::join() {
  for (;;) {
    std::vector<thread> threads;
    {
      std::lock_guard lock(threads_mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (thread& t : threads) t.t.join();
  }
}

text updater::txt() {
  // Uses the Language option when set, else the locale hook. The texts are rebuilt only when that
  // language changes.
  std::string lang = opts_.Language.empty() ? h_.Locale() : opts_.Language;
  std::lock_guard lock(text_mu_);
  if (!txt_ || txt_lang_ != lang) {
    txt_ = newText(lang, opts_.Strings);
    txt_lang_ = lang;
  }
  return *txt_;
}

// Uses the Icon option's bytes when given, else resources/icon.png. Any failure gives nullopt.
std::optional<std::string> updater::icon() {
  if (!opts_.Icon.empty()) return opts_.Icon;
  base::Result<std::string> dir = h_.Resources();
  if (!dir) return std::nullopt;
  base::Result<std::string> data = base::ReadFile(base::filepath::Join({*dir, "icon.png"}));
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Runs once. Without a user data directory, `file_` stays empty, so nothing is ever saved. A
// missing or invalid file leaves the defaults.
void updater::load() {
  std::call_once(load_once_, [&] {
    base::Result<std::string> dir = h_.UserData();
    if (!dir) return;
    std::lock_guard lock(mu_);
    file_ = base::filepath::Join({*dir, "updater.json"});
    base::Result<std::string> data = base::ReadFile(file_);
    if (data) (void)unmarshalState(*data, state_);
  });
}

// Loads first so the change applies on top of the file's contents, then saves under the same lock.
void updater::update(const std::function<void(state&)>& change) {
  load();
  std::lock_guard lock(mu_);
  change(state_);
  saveLocked();
}

void updater::saveLocked() {
  if (file_.empty()) return;
  // Errors are ignored: the choices stay in memory.
  (void)base::ReplaceFile(file_, marshalState(state_), 0644);
}

// A failure records only its time for the retry delay and is not saved. A success clears it and
// stores the check time.
void updater::checked(const base::Error& err) {
  std::lock_guard lock(mu_);
  if (err) {
    failed_ = h_.Now();
    return;
  }
  failed_ = base::Time();
  state_.LastCheck = h_.Now();
  saveLocked();
}

// `old` is declared before the lock, so the stopped timer is destroyed after the lock is released.
// No check is planned while stopped, while a session is open, or after an install. The first check
// after launch waits `MinDelay`. Later ones wait for `nextCheck`, but never less than `MinDelay`.
void updater::schedule() {
  std::unique_ptr<velk::DelayTimer> old;
  std::lock_guard lock(mu_);
  if (timer_) {
    timer_->Stop();
    old = std::move(timer_);
  }
  if (!running_ || session_ || installed_) return;
  bool on = state_.AutomaticChecks.value_or(!opts_.DisableAutomaticChecks);
  if (!on) return;
  base::Duration delay = h_.MinDelay;
  if (launch_checked_) {
    base::Time now = h_.Now();
    delay = std::max(nextCheck(state_.LastCheck, failed_, opts_.Interval, now).Sub(now), h_.MinDelay);
  }
  // The timer fires on its own thread and hands `begin` to a worker.
  timer_ = h_.Timer([this] { go([this] { begin(false); }); });
  timer_->Reset(delay);
}

void updater::start() {
  if (!h_.Enabled()) return;
  load();
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  if (h_.OnResume) {
    // After the system resumes, the plan is recomputed on a worker thread.
    velk::Remover off = h_.OnResume([this] { go([this] { schedule(); }); });
    std::lock_guard lock(mu_);
    off_resume_ = std::move(off);
  }
  schedule();
}

// If a session is open, a user request promotes it and an automatic one returns. Otherwise a new
// session is made, with automatic ones refused after an install. `launch_checked_` is set, so
// later plans use `nextCheck`. The old timer is destroyed outside the lock.
void updater::begin(bool user) {
  load();
  text t = txt();
  std::shared_ptr<session> s;
  std::shared_ptr<session> promote;
  std::unique_ptr<velk::DelayTimer> old;
  {
    std::lock_guard lock(mu_);
    if (session_) {
      if (!user) return;
      promote = session_;
    } else {
      if (!user && installed_) return;
      s = std::make_shared<session>(*this, std::move(t), user);
      session_ = s;
      launch_checked_ = true;
      if (timer_) timer_->Stop();
      old = std::move(timer_);
    }
  }
  if (promote) {
    promote->promote();
    return;
  }
  old.reset();
  run(s);
}

// Clears the current session only if it is still `s`, then closes it and plans the next check.
void updater::end(const std::shared_ptr<session>& s) {
  {
    std::lock_guard lock(mu_);
    if (session_ == s) session_.reset();
  }
  s->close();
  schedule();
}

base::Result<std::optional<release>> updater::check(const std::shared_ptr<session>& s) {
  // A user check runs without a time limit.
  if (s->User()) return h_.CheckRelease(s->context());
  // A server that accepts and never answers would hold this check, and
  // with it every later automatic one, until the program ends. Unless the
  // user took the session over meanwhile, the check ends at the limit.
  auto [ctx, cancel] = base::WithCancel(s->context());
  auto silent = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<velk::DelayTimer> limit = h_.Timer([s, silent, stop = cancel] {
    if (s->User()) return;
    silent->store(true);
    stop();
  });
  limit->Reset(kSilentCheckLimit);
  base::Result<std::optional<release>> r = h_.CheckRelease(ctx);
  limit->Stop();
  limit.reset();
  cancel();
  // An answer that came is the outcome, even when the limit passed as it
  // came; a failure once the limit passed is taken as the limit's, whose
  // cancel ended the check.
  if (!r && silent->load() && !s->context().Done()) return std::unexpected(ErrSilentServer);
  return r;
}

void updater::run(const std::shared_ptr<session>& s) {
  // Calls `end` on every return path, so the session always closes and the next check is planned.
  struct Ender {
    updater& u;
    const std::shared_ptr<session>& s;
    ~Ender() { u.end(s); }
  } ender{*this, s};
  const text& t = s->texts();
  const base::Context& ctx = s->context();

  if (!h_.Enabled()) {
    s->set(t.unavailableView(h_.Name(), h_.Production()));
    s->show();
    (void)s->wait();
    return;
  }
  std::optional<release> waiting;
  {
    std::lock_guard lock(mu_);
    waiting = installed_;
  }
  if (waiting) {
    offerRelaunch(s, *waiting);
    return;
  }

  s->set(t.checkingView());
  if (s->User()) s->show();
  base::Result<std::optional<release>> r = check(s);
  // A cancelled session returns without recording a check result.
  if (ctx.Done()) return;
  checked(r ? base::Error() : r.error());
  if (!r) {
    if (s->User()) {
      s->set(t.errorView(t.CheckError, r.error()));
      s->show();
      (void)s->wait();
    }
    return;
  }
  if (!*r) {
    if (s->User()) {
      s->set(t.upToDateView(h_.Name(), h_.Version()));
      s->show();
      (void)s->wait();
    }
    return;
  }
  const release& rel = **r;
  bool skipped = false, automatic = false;
  {
    std::lock_guard lock(mu_);
    skipped = state_.SkippedVersion == rel.version;
    automatic = state_.AutomaticDownloads;
  }
  // Automatic sessions stay silent for a skipped version and install at once when automatic
  // downloads are on. Otherwise the offer is shown.
  if (!s->User()) {
    if (skipped) return;
    if (automatic) {
      install(s, rel);
      return;
    }
  }
  s->set(t.availableView(h_.Name(), rel.version, h_.Version(), rel.notes, automatic));
  s->show();
  session::response answer = s->wait();
  // Closing or cancelling saves nothing. Otherwise the checkbox is stored, and "skip" stores this
  // version so later automatic runs return at the skipped-version test.
  if (answer.action == "close" || ctx.Done()) return;
  update([&](state& st) {
    st.AutomaticDownloads = answer.automaticDownloads;
    if (answer.action == "skip") st.SkippedVersion = rel.version;
  });
  if (answer.action == "install") install(s, rel);
}

// Progress below the total shows downloading, and reaching the total shows installing: for
// example, 50/100 shows downloading and 100/100 shows installing. Results are shown only to user
// sessions or sessions already on screen. A success sets `installed_`, which stops further
// automatic checks.
void updater::install(const std::shared_ptr<session>& s, const release& r) {
  const text& t = s->texts();
  const base::Context& ctx = s->context();
  s->set(t.downloadingView(0, 0));
  base::Error err = r.install ? r.install(ctx,
                                          [&](int64_t done, int64_t total) {
                                            if (done < total) {
                                              s->set(t.downloadingView(done, total));
                                            } else {
                                              s->set(t.installingView());
                                            }
                                          })
                              : base::Error::New("updater: the release has no install step");
  if (ctx.Done()) return;
  bool seen = s->User() || s->isShown();
  if (!err) {
    {
      std::lock_guard lock(mu_);
      installed_ = r;
    }
    if (seen) offerRelaunch(s, r);
    return;
  }
  if (seen) {
    s->set(t.errorView(t.InstallError, err));
    s->show();
    (void)s->wait();
  }
}

// Relaunches only when the answer is "relaunch".
void updater::offerRelaunch(const std::shared_ptr<session>& s, const release& r) {
  s->set(s->texts().readyView(h_.Name(), r.version));
  s->show();
  if (s->wait().action == "relaunch") h_.Relaunch();
}

// These accessors each return a snapshot taken under `mu_`.
state updater::stored() {
  std::lock_guard lock(mu_);
  return state_;
}

std::shared_ptr<session> updater::current() {
  std::lock_guard lock(mu_);
  return session_;
}

bool updater::installed() {
  std::lock_guard lock(mu_);
  return installed_.has_value();
}

bool updater::timerPlanned() {
  std::lock_guard lock(mu_);
  return timer_ != nullptr;
}

// ---- The plugin ----------------------------------------------------------------

namespace {

// The single active updater; set once by `setup` and cleared only by `resetActiveUpdater`.
std::atomic<updater*>& active() {
  static std::atomic<updater*> a{nullptr};
  return a;
}

[[noreturn]] void notUsed() {
  base::Misusef("updater: the plugin is not used: call velk.Use(updater.Plugin) before App.Run");
}

}  // namespace

updater* activeUpdater() { return active().load(); }
void resetActiveUpdater() { active().store(nullptr); }

// Invalid strings fail before registration. The compare-exchange lets only the first updater
// become active, and later ones get ErrAnotherPlugin. `start` waits until the app is ready and
// then runs on a worker.
base::Error updater::setup() {
  BASE_RETURN_IF_ERROR(checkStrings(opts_.Strings));
  updater* none = nullptr;
  if (!active().compare_exchange_strong(none, this)) return ErrAnotherPlugin;
  h_.WhenReady([this] { go([this] { start(); }); });
  return {};
}

velk::Plugin NewPlugin(Options options, frontend::Open open) {
  // The plugin lives as long as the process once it is used; an unused
  // one is dropped with its plugin value.
  auto u = std::shared_ptr<updater>(new updater(std::move(options), std::move(open)));
  velk::Plugin p;
  p.Name = "updater";
  // Bound as "plugin:updater": the page update window's operations.
  p.Service = pageService(u);
  p.Setup = [u]() -> base::Error {
    BASE_RETURN_IF_ERROR(u->setup());
    // The never-freed vector keeps every set-up updater alive, so the raw pointer in `active()`
    // stays valid.
    static auto* kept = new std::vector<std::shared_ptr<updater>>();
    kept->push_back(u);
    return {};
  };
  return p;
}

velk::Plugin Plugin() { return NewPlugin({}, openWindow); }

// Fails through `notUsed` when no updater is active. The check runs on a worker thread as a user
// session, so the caller does not block.
void CheckForUpdates() {
  updater* u = activeUpdater();
  if (!u) notUsed();
  u->go([u] { u->begin(true); });
}

std::shared_ptr<velk::MenuItem> MenuItem() {
  updater* u = activeUpdater();
  if (!u) notUsed();
  // The label is read in the current language when the item is made. Each click looks up the
  // active updater again.
  return velk::NewMenuItem({.Label = u->txt().MenuItem, .Click = [](velk::MenuItem&, velk::Window*) {
                              CheckForUpdates();
                            }});
}

}  // namespace velk::updater
