// remind-probe: desktop reminders of a live state through the real runtime on
// the headless backend. A LiveTeam with a blocked Member and a pending
// proposal is read once; the reminder pass shows its notifications through
// velk::Notification; a click injected into the backend comes back through
// the application's click listener; then each notification error the
// backend is told to give is read back as the reminders row's sentence.
// Prints one line per finding on standard output.
#include <stdlib.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/main.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/modules.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  ::setenv("VELK_BACKEND", "headless", 1);
  app::apptest::LiveTeam lt;
  lt.Status("coder", "blocked");
  base::Result<std::string> prop = lt.Propose("orchestrator", "reviewer", "评审");
  if (!prop) {
    say("error " + prop.error().Text());
    return 1;
  }
  std::shared_ptr<app::App> a = app::newLiveApp(lt.p, lt.UserEnv(), "");
  a->reminders.show = a->desktop([](const velk::NotificationOptions& o) { return velk::NewNotification(o)->Show(); });
  a->reminders.front = [] { return false; };
  int raised = 0;
  a->reminders.raise = [&raised] { ++raised; };
  auto* b = dynamic_cast<velk::headless::Backend*>(&velk::backend());
  if (!b) {
    say("error not the headless backend");
    return 1;
  }
  say("project " + lt.p.ID);
  velk::App.OnNotificationClick([&](const std::string& id) { app::notificationClicked(nullptr, a, id, [] {}); });

  // One read taken on the main thread, and the outcomes of the sends it made.
  auto pass = [&] {
    a->live->refresh();
    velk::RunOnMain([&] { a->receive(); });
    a->threads.waitIdle();
    velk::RunOnMain([&] { a->receive(); });
  };
  std::thread driver;
  velk::App.WhenReady([&] {
    driver = std::thread([&] {
      pass();
      for (const velk::platform::Notification& n : b->Notifications()) {
        say(fmt::format("notification {} | {} | {} | {} | {}", n.ID, n.Group, n.Title, n.Subtitle, n.Body));
      }
      b->InjectNotificationClick(lt.p.ID + "/proposal:" + *prop);
      std::promise<void> clicked;
      b->Inject([&](velk::platform::AppHandler&) {
        say(fmt::format("clicked reviewing={} raised={}", a->reviewing, raised));
        clicked.set_value();
      });
      clicked.get_future().wait();
      const base::Error errs[] = {velk::ErrNotificationsDenied, base::ErrUnsupported, base::Error::New("bus gone")};
      for (const base::Error& e : errs) {
        b->SetNotificationError(e);
        velk::RunOnMain([&] { a->reminders.last.clear(); });
        pass();
        velk::RunOnMain([&] {
          const auto [text, warn] = a->remindersNote();
          say(fmt::format("note {} {}", warn, text));
        });
      }
      velk::RunOnMain([&] {
        a->close();
        velk::App.Quit();
      });
    });
  });
  base::Error err = velk::App.Run();
  if (driver.joinable()) driver.join();
  a->threads.waitIdle();
  if (err) {
    say("error " + err.Text());
    return 1;
  }
  return 0;
}
