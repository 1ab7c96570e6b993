#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "velk/internal/freedesktop/freedesktoptest/freedesktoptest.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

using freedesktop::freedesktoptest::Bus;
using freedesktop::freedesktoptest::Server;

// The backend's notifications reach the session bus's notification service,
// and a click comes back to the application handler on the main thread.
TEST(NotificationTest, ShownOnTheSessionBusAndClickedBack) {
  auto bus = Bus::Start();
  ASSERT_TRUE(bus) << bus.error().Text();
  auto server = Server::Start((*bus)->Address());
  ASSERT_TRUE(server) << server.error().Text();
  // The backend reads the session bus's address when it first connects.
  setenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->Address().c_str(), 1);

  platform::Backend& b = *testApp().backend;
  EXPECT_TRUE(b.NotificationsSupported());
  bool done = false;
  base::Error got = base::Error::New("not called");
  b.ShowNotification({.ID = "reminder", .Title = "Reminder", .Body = "stand up"}, [&](base::Error err) {
    EXPECT_TRUE(b.IsMainThread());
    done = true;
    got = std::move(err);
  });
  ASSERT_TRUE(gtktest::Until(b, [&] { return done; }));
  EXPECT_FALSE(got) << got.Text();
  std::vector<freedesktop::freedesktoptest::Call> calls = (*server)->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Summary, "Reminder");

  const auto clicks = [&] {
    const auto& c = testApp().handler.Calls;
    return std::count(c.begin(), c.end(), "notification");
  };
  const auto before = clicks();
  (*server)->Invoke(calls[0].ID, "default");
  EXPECT_TRUE(gtktest::Until(b, [&] { return clicks() == before + 1; }));

  (*server)->Reset();
  b.RemoveNotification("reminder");
  EXPECT_TRUE((*server)->WaitCalls(1));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace velk::gtk
