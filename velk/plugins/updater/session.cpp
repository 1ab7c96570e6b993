/*
 * Runs one update dialog. The plugin's thread publishes views with set and blocks in wait for the
 * button the user picks. The front-end reads views through Current, answers through Respond and
 * makes its window through NewWindow. A cancellable context ends the session: its after-done hook
 * fires Done and wakes wait, which then answers "close". mu_ guards the view and window state,
 * answer_mu_ guards the single pending answer, and show_mu_ keeps show and close from overlapping,
 * so a closed session opens no window.
 */
#include <algorithm>
#include <cmath>

#include "velk/menu.h"
#include "velk/plugins/updater/plugin.h"

namespace velk::updater {
namespace {

constexpr std::int64_t kReleaseWidth = 620, kReleaseHeight = 440;
constexpr std::int64_t kSmallWidth = 480, kSmallHeight = 148;
constexpr char kBackground[] = "light-dark(#ececec, #1e1e1e)";

// Rounds a measure up to whole pixels for fitSize. Anything not positive becomes 0, and values
// over 1e9 are capped so the cast cannot overflow. For example, 500.5 gives 501, -5 gives 0 and
// 1e300 gives 1000000000.
std::int64_t whole(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  if (v > 1e9) return 1000000000;
  return static_cast<std::int64_t>(std::ceil(v));
}

}  // namespace

// Width is at least 620 for a release view or 480 otherwise, and at most 1000. A release view's
// height is always 440; other views take 80 to 600. For example, a small view measuring 500.5 x
// 120.1 becomes 501 x 121, and a release view measuring 300 x 40 becomes 620 x 440.
std::pair<std::int64_t, std::int64_t> fitSize(bool release, double width, double height) {
  std::int64_t w = std::clamp<std::int64_t>(whole(width), release ? kReleaseWidth : kSmallWidth, 1000);
  std::int64_t h = release ? kReleaseHeight : std::clamp<std::int64_t>(whole(height), 80, 600);
  return {w, h};
}

// The after-done hook runs when the context ends, whether by Respond's cancel, by close or by the
// destructor.
session::session(updater& u, text t, bool user) : u_(u), t_(std::move(t)), user_(user) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  after_done_ = ctx_.AfterDone([this] {
    done_.Fire();
    { std::lock_guard lock(answer_mu_); }
    // The empty lock scope above takes answer_mu_ before notifying. A wait that has just seen
    // Done() false under that lock is therefore already asleep on the condition variable, and the
    // wake-up cannot fall between its check and its sleep.
    answer_cv_.notify_all();
  });
}

session::~session() {
  // The registration is reset before cancel_ runs, because the hook captures this, which is being
  // destroyed.
  after_done_ = {};
  cancel_();
}

// Returns the view paired with the signal that the next set fires, so a reader can wait for a
// change after the view it has.
std::pair<frontend::View, frontend::Signal> session::Current() {
  std::lock_guard lock(mu_);
  return {view_, changed_};
}

bool session::User() {
  std::lock_guard lock(mu_);
  return user_;
}

std::optional<std::string> session::Icon() { return u_.icon(); }

// The prompt number rises only when the button list changes. A view that only updates progress
// keeps its prompt, and a click on its buttons still counts in Respond. The signal is fired and
// the window resized outside mu_. A resize is due only when a window exists and the release kind
// changed.
void session::set(frontend::View view) {
  frontend::Signal old;
  std::shared_ptr<velk::Window> win;
  bool kind = false;
  {
    std::lock_guard lock(mu_);
    int prompt = view_.Prompt;
    if (view.Buttons != view_.Buttons) ++prompt;
    view.Prompt = prompt;
    view_ = std::move(view);
    // Each reader got changed_ together with the view it saw. Swapping in a fresh signal and
    // firing the old one wakes exactly those readers.
    old = std::exchange(changed_, frontend::Signal());
    if (win_ && release_ != view_.Release) {
      release_ = view_.Release;
      win = win_;
      kind = release_;
    }
  }
  old.Fire();
  if (win) resize(win, kind);
}

void session::resize(const std::shared_ptr<velk::Window>& win, bool release) {
  win->SetContentSize(release ? kReleaseWidth : kSmallWidth, release ? kReleaseHeight : kSmallHeight);
  win->Center();
}

// An answer counts only for the current prompt and an offered, enabled button. Raising the prompt
// under mu_ makes a double click count once. Cancel ends the context instead of queueing, and wait
// then answers "close".
void session::Respond(int prompt, const frontend::Action& action, bool checked) {
  {
    std::lock_guard lock(mu_);
    if (prompt != view_.Prompt) return;
    bool offered = std::any_of(view_.Buttons.begin(), view_.Buttons.end(),
                               [&](const frontend::Button& b) { return b.Action == action && !b.Disabled; });
    if (!offered) return;
    ++view_.Prompt;  // a second answer to this question is stale
  }
  if (action == "cancel") {
    cancel_();
    return;
  }
  {
    std::lock_guard lock(answer_mu_);
    if (answer_) return;  // the queue holds one; a full queue drops
    answer_ = response{action, checked};
  }
  answer_cv_.notify_all();
}

// Blocks until Respond queues an answer or the context ends. It then hands out the answer and
// empties the slot for the next one.
session::response session::wait() {
  std::unique_lock lock(answer_mu_);
  answer_cv_.wait(lock, [&] { return answer_.has_value() || ctx_.Done(); });
  // A window closed while an answer waited closes: nothing is acted on.
  if (ctx_.Done()) return {"close", false};
  response r = std::move(*answer_);
  answer_.reset();
  return r;
}

// The first call hands the session to the front-end's open callback, which makes the window.
// shown_ is set even when no callback is set. Later calls re-show an existing window, and only for
// a user session. Holding show_mu_ across the open call keeps close from ending the session in
// between.
void session::show() {
  std::lock_guard show_lock(show_mu_);
  bool was_shown = false, user = false;
  std::shared_ptr<velk::Window> win;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    was_shown = std::exchange(shown_, true);
    user = user_;
    win = win_;
  }
  if (!was_shown) {
    if (u_.open()) u_.open()(shared_from_this());
    return;
  }
  if (user && win) frontend::Show(win, true);
}

// Marks the session as the user's before showing, so an already open window is shown as for a
// user.
void session::promote() {
  {
    std::lock_guard lock(mu_);
    user_ = true;
  }
  show();
}

bool session::isShown() {
  std::lock_guard lock(mu_);
  return shown_;
}

void session::close() {
  // Cancelling first wakes a blocked wait with "close". ended_ is then set under show_mu_, so a
  // show in progress finishes and later ones return early.
  cancel_();
  std::shared_ptr<velk::Window> win;
  {
    std::lock_guard show_lock(show_mu_);
    std::lock_guard lock(mu_);
    ended_ = true;
    win = std::move(win_);
  }
  if (win) win->Close();
}

const Hooks& session::hooks() const { return u_.hooks(); }

bool session::ownsWindow(const std::shared_ptr<velk::Window>& w) {
  std::lock_guard lock(mu_);
  return w && win_ == w;
}

// Makes a hidden, fixed-size window whose size comes from the current view's kind, then keeps it
// unless the session ended meanwhile. The kind is checked again under mu_ because set may change
// it while the hook runs. A mismatch resizes the window at once.
base::Result<std::shared_ptr<velk::Window>> session::NewWindow(std::shared_ptr<velk::Content> content) {
  bool release = Current().first.Release;
  velk::WindowOptions o;
  o.Title = t_.Title;
  o.Width = release ? kReleaseWidth : kSmallWidth;
  o.Height = release ? kReleaseHeight : kSmallHeight;
  o.UseContentSize = true;
  o.Hidden = true;
  o.DisableResize = true;
  o.DisableMaximize = true;
  o.DisableFullScreen = true;
  o.BackgroundColor = kBackground;
  o.Content = std::move(content);
  std::shared_ptr<velk::Window> win = u_.hooks().NewWindow(std::move(o));
  if (!win) return std::unexpected(base::Error::New("updater: the update window could not be made"));
  win->SetMenu(velk::NewMenu({}));
  std::weak_ptr<session> self = weak_from_this();
  // The callback holds a weak pointer, so the window does not keep the session alive.
  win->OnClosed([self] {
    if (auto s = self.lock()) s->cancel();
  });
  bool ended = false, resize_now = false, kind = false, kept = false;
  std::optional<std::pair<double, double>> early;
  {
    std::lock_guard lock(mu_);
    ended = ended_;
    early = std::exchange(early_fit_, std::nullopt);
    if (!ended) {
      win_ = win;
      release_ = release;
      if (view_.Release != release) {
        release_ = view_.Release;
        resize_now = true;
        kind = release_;
      }
      kept = release_;
    }
  }
  // A session that ended meanwhile keeps no window.
  if (ended) {
    win->Close();
    return win;
  }
  if (resize_now) resize(win, kind);
  // The front-end asks for a size only when its measure changes: one asked
  // for before the window was kept here would be lost, and the window would
  // keep its first size.
  if (early) {
    auto [w, h] = fitSize(kept, early->first, early->second);
    win->SetContentSize(w, h);
  }
  return win;
}

// Before a window is kept in a live session, the latest measure is stored for NewWindow. After
// close, win_ is empty and the measure is dropped.
void session::Fit(double width, double height) {
  std::shared_ptr<velk::Window> win;
  bool release = false;
  {
    std::lock_guard lock(mu_);
    if (!win_ && !ended_) {
      early_fit_ = {width, height};  // NewWindow applies it
      return;
    }
    win = win_;
    release = release_;
  }
  if (!win) return;
  auto [w, h] = fitSize(release, width, height);
  win->SetContentSize(w, h);
}

}  // namespace velk::updater
