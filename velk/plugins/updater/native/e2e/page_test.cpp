// The page update window end to end: a real session shows its views in a
// WebKitGTK page that calls the plugin's page service, bound as
// "plugin:updater" the way the plugin binds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "velk/page.h"
#include "velk/plugins/updater/native/e2e/e2e_test.h"
#include "velk/plugins/updater/page.h"
#include "velk/plugins/updater/plugin.h"
#include "velk/services.h"
#include "velk/window.h"

namespace velk::updater::native::e2e {
namespace {

// What the tests let the updater's check answer, and the links it was asked
// to open outside (recorded, never opened).
struct script {
  // mu guards every field here: the CheckRelease and OpenExternal hooks below use them under it
  // while the tests set and read them on the main thread.
  std::mutex mu;
  // Wakes a held check when let_go runs; the waiting hook also wakes every 50 ms to see whether
  // its context is done.
  std::condition_variable cv;
  bool release_check = true;  // false holds the check until set
  std::string version, notes;  // empty version: up to date
  // URLs handed to OpenExternal, in call order.
  std::vector<std::string> opened;

  // Call before open() so the check waits and the checking view stays up long enough to be
  // measured.
  void hold() {
    std::lock_guard lock(mu);
    release_check = false;
  }
  void let_go() {
    {
      std::lock_guard lock(mu);
      release_check = true;
    }
    // Notifies after releasing mu, so a woken check can take the lock at once.
    cv.notify_all();
  }
  // A copy, so callers compare it without holding mu.
  std::vector<std::string> links() {
    std::lock_guard lock(mu);
    return opened;
  }
};

script& current() {
  // One script shared by all hooks and tests, created on first use and never destroyed.
  static auto* s = new script();
  return *s;
}

Hooks pageHooks() {
  // Starts from defaultHooks and fixes every hook a test depends on; Resources fails, and the last
  // two hooks answer from current().
  Hooks h = defaultHooks();
  h.Enabled = [] { return true; };
  h.Name = [] { return "Velk"; };
  h.Version = [] { return "1.2.0"; };
  h.Locale = [] { return "en-US"; };
  h.UserData = []() -> base::Result<std::string> { return UserData(); };
  h.Resources = []() -> base::Result<std::string> { return std::unexpected(base::Error::New("no bundle")); };
  h.CheckRelease = [](const base::Context& ctx) -> base::Result<std::optional<release>> {
    script& s = current();
    // While held, waits on cv until let_go or until ctx is done, rechecking every 50 ms; either
    // way it then answers from the script as it stands.
    std::unique_lock lock(s.mu);
    while (!s.release_check && !ctx.Done()) s.cv.wait_for(lock, std::chrono::milliseconds(50));
    // An empty version answers no release: the up-to-date view the second test answers with Enter.
    if (s.version.empty()) return std::optional<release>();
    return std::optional<release>(release{.version = s.version, .notes = s.notes, .install = nullptr});
  };
  // Records the URL and reports success without opening anything, so the first test can see which
  // links got this far.
  h.OpenExternal = [](const std::string& url) -> base::Error {
    script& s = current();
    std::lock_guard lock(s.mu);
    s.opened.push_back(url);
    return {};
  };
  return h;
}

// One updater for the run, its page service bound once as the plugin binds it.
updater& pageUpdater() {
  // Made on first call and never freed; a bind failure becomes a failure of whichever test first
  // calls this. The service is bound by name, so the second test can reach it from an unrelated
  // window.
  static std::shared_ptr<updater>* u = [] {
    auto* made = new std::shared_ptr<updater>(std::make_shared<updater>(Options{}, openWindow, pageHooks()));
    const base::Error err = velk::bindInternal("plugin:updater", pageService(*made));
    if (!err.ok()) ADD_FAILURE() << err.Text();
    return made;
  }();
  return **u;
}

// Returns the result as JSON text, so strings come back quoted and booleans as true or false; an
// empty string when the script yields no value, and "error: ..." when evaluation fails, so
// comparisons fail with a readable value.
std::string eval(velk::Page page, const std::string& js) {
  base::Result<std::optional<base::json::Value>> v = page.Eval(js);
  if (!v) return "error: " + v.error().Text();
  return v->has_value() ? (*v)->dump() : "";
}

std::string quoted(const std::string& s) { return base::json::Value(s).dump(); }

class PageUpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Releases a hold a failed test may have left, resets the script under mu, and records the
    // windows already open so open() and TearDown can tell the test's own.
    current().let_go();
    {
      std::lock_guard lock(current().mu);
      current().version.clear();
      current().notes.clear();
      current().opened.clear();
    }
    before_ = velk::Windows();
  }
  void TearDown() override {
    // Order matters: letting the check go lets a held check end, then the session closes, Join
    // waits for the updater's threads while the loop turns, and only then are windows this test
    // made destroyed.
    current().let_go();
    if (std::shared_ptr<session> s = pageUpdater().current()) s->close();
    Join(pageUpdater());
    for (const auto& w : velk::Windows())
      if (std::find(before_.begin(), before_.end(), w) == before_.end()) w->Destroy();
  }

  // Starts a check the user asked for and waits for its page to show `title`.
  std::shared_ptr<velk::Window> open() {
    pageUpdater().go([] { pageUpdater().begin(true); });
    std::shared_ptr<velk::Window> win;
    // Holds once a window missing from before_ is visible and managed by the window manager, so
    // later clicks and keys reach it.
    EXPECT_TRUE(Until([&] {
      for (const auto& w : velk::Windows())
        if (std::find(before_.begin(), before_.end(), w) == before_.end()) win = w;
      return win && win->IsVisible() && win->native && gtk::gtktest::Managed(*win->native);
    })) << "the update window shows";
    return win;
  }

  // Waits until the page shows the session's current title.
  bool showsCurrent(const std::shared_ptr<velk::Window>& win) {
    return Until([&] {
      std::shared_ptr<session> s = pageUpdater().current();
      if (!s) return false;
      const std::string want = s->Current().first.Title;
      // Both sides are JSON-quoted, so this holds only once the page renders the session's current
      // view.
      return eval(*win->Page(), "document.getElementById('title').textContent") == quoted(want);
    });
  }

  // The centre of the element `selector` in the window's content.
  std::pair<std::int64_t, std::int64_t> centre(const std::shared_ptr<velk::Window>& win, const std::string& selector) {
    // Rounds the centre of the element's bounding box to whole pixels, relative to the page's
    // viewport.
    const std::string r = eval(*win->Page(), "(() => { const r = document.querySelector(" + quoted(selector) +
                                                 ").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), "
                                                 "Math.round(r.y + r.height / 2)]; })()");
    base::json::Value v = base::json::Value::parse(r, nullptr, false);
    // A missing element makes the script throw, so eval gives an error string; that is reported
    // and (0, 0) returned.
    if (!v.is_array() || v.size() != 2) {
      ADD_FAILURE() << selector << ": " << r;
      return {0, 0};
    }
    return {v[0].get<std::int64_t>(), v[1].get<std::int64_t>()};
  }

  base::Error click(const std::shared_ptr<velk::Window>& win, const std::string& selector) {
    auto [x, y] = centre(win, selector);
    // Content bounds turn viewport coordinates into screen ones; the mousemove's --sync waits for
    // the pointer to arrive before the click.
    const velk::Rectangle r = win->ContentBounds();
    BASE_RETURN_IF_ERROR(
        gtk::gtktest::Xdo({"mousemove", "--sync", std::to_string(r.X + x), std::to_string(r.Y + y)}));
    return gtk::gtktest::Xdo({"click", "1"});
  }

  void screenshot(const std::shared_ptr<velk::Window>& win, const std::string& name) {
    // Turns the loop for 300 ms with a predicate that never holds, giving the page time to paint
    // before the capture.
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
    base::Result<gtk::gtktest::Image> img = gtk::gtktest::Screenshot(*win->native);
    ASSERT_TRUE(img.has_value()) << img.error().Text();
    const base::Error err = gtk::gtktest::SavePNG(*img, name);
    EXPECT_TRUE(err.ok()) << err.Text();
  }

  std::vector<std::shared_ptr<velk::Window>> before_;
};

// Raw script and img tags whose handlers would set window.probe, next to one safe link the test
// clicks.
constexpr char kNotes[] =
    "## Fixes\n\n"
    "- Faster start <script>window.probe = 1</script>\n"
    "- Pictures <img src=x onerror=\"window.probe = 2\">\n\n"
    "Read [the full notes](https://example.com/notes).\n";

TEST_F(PageUpdateWindow, WatchesTheSessionFitsAndOpensOnlySafeUserLinks) {
  // Holding the check keeps the checking view up so its size can be read before the release
  // arrives.
  current().hold();
  {
    std::lock_guard lock(current().mu);
    current().version = "2.0.0";
    current().notes = kNotes;
  }
  std::shared_ptr<velk::Window> win = open();
  ASSERT_TRUE(win);
  ASSERT_TRUE(showsCurrent(win)) << "the page shows the checking view";
  EXPECT_EQ(eval(*win->Page(), "document.getElementById('bar').hidden"), "false");
  auto [w, h] = win->ContentSize();
  EXPECT_EQ(w, 480) << "the checking view keeps the smallest width";
  EXPECT_GE(h, 80);
  EXPECT_LE(h, 600);

  // The check answers: Watch brings the release view, which takes the release size.
  current().let_go();
  ASSERT_TRUE(Until([&] {
    std::shared_ptr<session> s = pageUpdater().current();
    return s && s->Current().first.Release;
  }));
  ASSERT_TRUE(showsCurrent(win)) << "Watch re-renders the page";
  EXPECT_TRUE(Until([&] { return win->ContentSize() == std::pair<std::int64_t, std::int64_t>{620, 440}; }))
      << win->ContentSize().first << " × " << win->ContentSize().second;
  EXPECT_EQ(eval(*win->Page(), "document.querySelectorAll('footer button').length"), "3");
  EXPECT_EQ(eval(*win->Page(), "document.querySelector('#notes a').href"), R"("https://example.com/notes")");

  // Raw HTML in the notes is text, and a script without the nonce is blocked.
  EXPECT_EQ(eval(*win->Page(), "typeof window.probe"), R"("undefined")");
  EXPECT_EQ(eval(*win->Page(), "document.querySelectorAll('#notes script, #notes img').length"), "0");
  eval(*win->Page(),
       "(() => { const s = document.createElement('script'); s.textContent = 'window.probe = 3'; "
       "document.body.appendChild(s); return true; })()");
  EXPECT_EQ(eval(*win->Page(), "typeof window.probe"), R"("undefined")") << "an inline script without the nonce ran";
  screenshot(win, "update-page-available.png");

  // Fit from the page resizes within the clamps.
  EXPECT_EQ(eval(*win->Page(), "velk.call('plugin:updater.Fit', 2000, 10).then(() => 'ok', e => e.message)"),
            R"("ok")");
  // Asked for 2000 × 10, the window becomes 1000 × 440: the width is clamped to 1000 and the
  // height does not fall toward 10.
  EXPECT_TRUE(Until([&] { return win->ContentSize() == std::pair<std::int64_t, std::int64_t>{1000, 440}; }))
      << win->ContentSize().first << " × " << win->ContentSize().second;

  // A link the user clicks opens outside; a navigation the page starts, or an
  // unsafe link, opens nothing and the page stays.
  ASSERT_TRUE(click(win, "#notes a").ok());
  EXPECT_TRUE(Until([&] { return !current().links().empty(); })) << "the clicked link opens outside";
  // Adds a file: and a javascript: link after load; clicking them must record nothing and set no
  // probe.
  eval(*win->Page(),
       "(() => { document.getElementById('notes').insertAdjacentHTML('afterbegin', '<p><a id=\"file\" "
       "href=\"file:///etc/passwd\">file</a> <a id=\"js\" href=\"javascript:window.probe = 4\">script</a></p>'); "
       "return true; })()");
  ASSERT_TRUE(click(win, "#file").ok());
  ASSERT_TRUE(click(win, "#js").ok());
  // Scripts the test evaluates count as user gestures, which WebKit carries
  // into timers of up to a second: the page's own navigation comes later.
  eval(*win->Page(), "setTimeout(() => { location.href = 'https://example.com/elsewhere'; }, 1500); true");
  // Turns the loop 2.5 s, past the 1.5 s timer, so the page's own navigation has been tried before
  // the checks.
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(2500));
  EXPECT_EQ(current().links(), std::vector<std::string>{"https://example.com/notes"});
  EXPECT_EQ(eval(*win->Page(), "typeof window.probe"), R"("undefined")");
  EXPECT_EQ(eval(*win->Page(), "document.getElementById('title').textContent.length > 0"), "true")
      << "the page never navigated";

  // The checkbox, then Escape: "later" once, with the box's state.
  ASSERT_TRUE(click(win, "#box").ok());
  ASSERT_TRUE(Until([&] { return eval(*win->Page(), "document.getElementById('box').checked") == "true"; }));
  ASSERT_TRUE(gtk::gtktest::Xdo({"key", "Escape"}).ok());
  // Escape with the box checked ends the session as "later": automatic downloads on, no version
  // skipped.
  EXPECT_TRUE(Until([&] { return pageUpdater().current() == nullptr; })) << "Escape answered the offer";
  EXPECT_TRUE(pageUpdater().stored().AutomaticDownloads) << "the checkbox's state came with the answer";
  EXPECT_TRUE(pageUpdater().stored().SkippedVersion.empty()) << "the answer was \"later\", not skip";
}

TEST_F(PageUpdateWindow, EnterAnswersTheUpToDateViewAndOtherWindowsAreRefused) {
  std::shared_ptr<velk::Window> win = open();
  ASSERT_TRUE(win);
  ASSERT_TRUE(showsCurrent(win));
  EXPECT_EQ(eval(*win->Page(), "document.querySelector('footer button.default').textContent.length > 0"), "true");
  screenshot(win, "update-page-up-to-date.png");

  // An unrelated window; the test waits for its page to finish loading before calling the service
  // from it.
  std::shared_ptr<velk::Window> other = velk::NewWindow({.Title = "other", .Width = 300, .Height = 200});
  velk::Page page = *other->Page();
  int finished = 0;
  velk::Remover off = page.OnDidFinishLoad([&finished] { ++finished; });
  page.LoadHTML("<p>another window</p>");
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  // Fit, Respond and Watch, called from that page, must each be rejected with the same message.
  for (const char* call : {"Fit', 700, 300", "Respond', 1, 'ok', false", "Watch', velk.channel()"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(eval(page, std::string("velk.call('plugin:updater.") + call + ").then(() => 'ran', e => e.message)"),
              R"("only the update window may call the updater")");
  }
  other->Destroy();
  ASSERT_NE(pageUpdater().current(), nullptr) << "the other window's calls answered nothing";

  // A stale or unknown answer from the page is ignored; Enter answers.
  EXPECT_EQ(eval(*win->Page(), "velk.call('plugin:updater.Respond', 99, 'ok', false).then(() => 'ok')"), R"("ok")");
  EXPECT_EQ(eval(*win->Page(), "velk.call('plugin:updater.Respond', 0, 'install', false).then(() => 'ok')"),
            R"("ok")");
  // Both calls resolved, yet the session still stands after 200 ms of loop turns: a resolved call
  // does not mean the answer was taken.
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(200));
  ASSERT_NE(pageUpdater().current(), nullptr);
  // Return goes to the focused window, so the test waits until the update window has focus before
  // sending it.
  win->Focus();
  ASSERT_TRUE(Until([&] { return velk::FocusedWindow() == win; }));
  ASSERT_TRUE(gtk::gtktest::Xdo({"key", "Return"}).ok());
  EXPECT_TRUE(Until([&] { return pageUpdater().current() == nullptr; })) << "Enter answered the up-to-date view";
  // Ending the session may hide the window or destroy it; either is accepted.
  EXPECT_TRUE(Until([&] { return !win->IsVisible() || win->IsDestroyed(); }));
}

}  // namespace
}  // namespace velk::updater::native::e2e
