// The updater's inner parts: what it takes from the application (Hooks,
// replaceable in tests), the user's stored choices, the updater that plans
// checks and runs sessions, and the update session a front-end talks to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "velk/listeners.h"
#include "velk/updater.h"
#include "velk/window.h"
#include "velk/plugins/updater/updater.h"

namespace velk::updater {

// How long an automatic check may hear nothing before it fails like any
// failed check; a user's check waits, for the user has its cancel.
inline constexpr base::Duration kSilentCheckLimit = std::chrono::seconds(60);
inline const base::Error ErrSilentServer = base::Error::New("the update server sent no answer within 60 seconds");

// An update offered to the plugin.
struct release {
  std::string version;
  std::string notes;  // Markdown
  std::function<base::Error(const base::Context&, const velk::UpdateProgress&)> install;
};

// What the updater reaches of the application; the defaults are the
// framework's. Copied into each updater when it is made.
struct Hooks {
  std::function<bool()> Enabled;        // updates enabled for this copy
  std::function<bool()> Production;     // a build made for release (or VELK_ENV=production)
  std::function<void()> Relaunch;
  std::function<std::string()> Name;    // the application's name
  std::function<std::string()> Version;  // the running version
  std::function<std::string()> Locale;
  std::function<base::Result<std::string>()> UserData;
  std::function<base::Result<std::string>()> Resources;
  std::function<base::Result<std::optional<release>>(const base::Context&)> CheckRelease;
  std::function<base::Time()> Now;
  velk::DelayTimerFactory Timer;  // the automatic check's one-shot timer
  base::Duration MinDelay = std::chrono::seconds(10);
  std::function<velk::Remover(std::function<void()>)> OnResume;  // the machine woke from sleep
  std::function<void(std::function<void()>)> WhenReady;
  std::function<std::shared_ptr<velk::Window>(velk::WindowOptions)> NewWindow;
  // Opens a link of the notes outside (Shell.OpenExternal); off the main thread.
  std::function<base::Error(const std::string& url)> OpenExternal;
};

Hooks defaultHooks();
// The hooks new updaters take.
Hooks currentHooks();

// Puts hooks in force until dropped.
class ScopedHooks {
 public:
  explicit ScopedHooks(Hooks hooks);
  ~ScopedHooks();
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  Hooks saved_;
};

// The user's choices, kept in "updater.json".
struct state {
  std::optional<bool> AutomaticChecks;  // when present, decides instead of the option
  bool AutomaticDownloads = false;
  std::string SkippedVersion;
  base::Time LastCheck;  // the end of the last successful check; zero for none
  friend bool operator==(const state&, const state&) = default;
};

// One line of JSON, keys in order, absent ones left out, no final newline.
std::string marshalState(const state& s);
// Decodes into `s`, keeping whatever decoded before a fault.
base::Error unmarshalState(std::string_view data, state& s);

// When the next automatic check is due: one interval after the last check
// (or after now, when the last check lies in the future), but after a
// failure no later than the smaller of the interval and an hour after it.
base::Time nextCheck(base::Time last, base::Time failed, base::Duration interval, base::Time now);

// The size the window takes for measured content: the release size, or the
// measure bounded to 480..1000 by 80..600.
std::pair<std::int64_t, std::int64_t> fitSize(bool release, double width, double height);

class updater;

// One conversation with the user: a check, and possibly an offer, a
// download, an install and a relaunch offer.
class session final : public frontend::Session, public std::enable_shared_from_this<session> {
 public:
  session(updater& u, text t, bool user);
  ~session() override;

  std::pair<frontend::View, frontend::Signal> Current() override;
  frontend::Signal Done() override { return done_; }
  bool User() override;
  frontend::Texts Texts() override { return t_.texts(); }
  std::optional<std::string> Icon() override;
  base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content> content) override;
  void Fit(double width, double height) override;
  void Respond(int prompt, const frontend::Action& action, bool checked) override;

  // The plugin's side.
  struct response {
    frontend::Action action;
    bool automaticDownloads = false;
  };
  void set(frontend::View view);
  void show();
  void promote();
  // The next answer, or "close" once the session ended.
  response wait();
  bool isShown();
  void close();
  // Ends the session's context (the window's close, the cancel button).
  void cancel() { cancel_(); }
  const base::Context& context() const { return ctx_; }
  const text& texts() const { return t_; }
  // Whether `w` is the session's window.
  bool ownsWindow(const std::shared_ptr<velk::Window>& w);
  // The hooks of the session's updater.
  const Hooks& hooks() const;

 private:
  void resize(const std::shared_ptr<velk::Window>& win, bool release);

  updater& u_;
  const text t_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  frontend::Signal done_;
  base::Context::Registration after_done_;

  std::mutex answer_mu_;
  std::condition_variable answer_cv_;
  std::optional<response> answer_;  // the queue of one

  std::mutex show_mu_;  // before mu_
  std::mutex mu_;
  bool user_;
  bool shown_ = false;
  bool ended_ = false;
  frontend::View view_;
  frontend::Signal changed_;
  std::shared_ptr<velk::Window> win_;
  bool release_ = false;  // the window's size kind
  // A size the front-end asked for while its window was being made: its
  // content may measure itself before NewWindow keeps the window.
  std::optional<std::pair<double, double>> early_fit_;
};

// One plugin's state; only the active one runs.
class updater {
 public:
  updater(Options options, frontend::Open open, Hooks hooks = currentHooks());
  ~updater();
  updater(const updater&) = delete;
  updater& operator=(const updater&) = delete;

  // The set-up the runtime runs at registration.
  base::Error setup();
  // Reads the state and plans the automatic checks; nothing when updates
  // are disabled.
  void start();
  // Begins a session, or promotes (user) or drops (automatic) the one in
  // progress; runs it on this thread.
  void begin(bool user);
  // Runs fn on a new thread of the updater's (joined when it is dropped).
  void go(std::function<void()> fn);
  // Waits for every thread started so far, and those they start.
  void join();

  text txt();
  std::optional<std::string> icon();
  void end(const std::shared_ptr<session>& s);
  void schedule();

  const Hooks& hooks() const { return h_; }
  const Options& options() const { return opts_; }
  const frontend::Open& open() const { return open_; }

  // For tests.
  state stored();
  std::shared_ptr<session> current();
  bool installed();
  bool timerPlanned();

 private:
  void load();
  void update(const std::function<void(state&)>& change);
  void saveLocked();
  void checked(const base::Error& err);
  // The release check of a session, bounded while the session is automatic.
  base::Result<std::optional<release>> check(const std::shared_ptr<session>& s);
  void run(const std::shared_ptr<session>& s);
  void install(const std::shared_ptr<session>& s, const release& r);
  void offerRelaunch(const std::shared_ptr<session>& s, const release& r);

  Options opts_;
  frontend::Open open_;
  Hooks h_;

  std::mutex text_mu_;
  std::optional<text> txt_;
  std::string txt_lang_;

  std::once_flag load_once_;

  std::mutex mu_;
  std::string file_;
  state state_;
  bool running_ = false;
  std::unique_ptr<velk::DelayTimer> timer_;
  base::Time failed_;
  bool launch_checked_ = false;
  std::shared_ptr<session> session_;
  std::optional<release> installed_;
  velk::Remover off_resume_;

  struct thread {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mu_;
  std::vector<thread> threads_;
};

// The active updater, if a plugin's set-up succeeded.
updater* activeUpdater();
// Forgets the active updater (tests).
void resetActiveUpdater();

}  // namespace velk::updater
