/*
 * Tests the freedesktop notifier end to end against a private message bus and a recording
 * notification server. The fixture starts the bus in SetUp, and a test starts the server only when
 * it needs one. Each notifier posts its callbacks to a MainQueue that the test thread drains with
 * RunUntil. Because of this, completions and clicks can be checked to arrive on that thread. The
 * tests cover replacement IDs, close calls, server-side dismissal, ordering under bursts, the
 * error reported when no service is available, and removal of shows still waiting to be sent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "velk/internal/freedesktop/freedesktop.h"
#include "velk/internal/freedesktop/freedesktoptest/freedesktoptest.h"

#if defined(__SANITIZE_THREAD__)
// VELK_TSAN is set under either compiler's way of reporting the thread sanitizer: GCC defines the
// macro, and Clang answers through __has_feature.
#define VELK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELK_TSAN 1
#endif
#endif

#ifdef VELK_TSAN
// GLib and GIO are not built with the sanitizer: their own threads (GDBus's
// worker) hand memory over under futex locks it cannot see. Our handoffs go
// through std::mutex and stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\ncalled_from_lib:libgio-2.0.so.0\ncalled_from_lib:libgobject-2.0.so.0\n";
}
#endif

namespace velk::freedesktop {
namespace {

using freedesktoptest::Bus;
using freedesktoptest::Call;
using freedesktoptest::MainQueue;
using freedesktoptest::Server;

// A private bus, a notifier on it and the test's thread standing in for the
// application's main thread.
class NotifierTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the test before its body runs, so every test body can rely on bus_
  // being set.
  void SetUp() override {
    auto bus = Bus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    bus_ = std::move(*bus);
  }

  // The server is started only on request, so a test can use a bus on which no notification
  // service exists.
  void startServer() {
    auto server = Server::Start(bus_->Address());
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  // Post queues each callback onto main_, so nothing reaches the test until RunUntil drains the
  // queue. Clicked checks that it is called on the main thread and records the ID it receives.
  std::unique_ptr<Notifier> notifier(std::string address) {
    return NewNotifier({.Address = std::move(address),
                        .AppName = "Velk Test",
                        .Post = [this](std::function<void()> fn) { main_.Post(std::move(fn)); },
                        .Clicked = [this](const std::string& id) {
                          EXPECT_EQ(std::this_thread::get_id(), main_.Thread());
                          clicks_.push_back(id);
                        }});
  }

  // Shows and waits for the completion on the main thread.
  base::Error show(Notifier& n, const platform::Notification& notification) {
    // The done flag catches a completion that arrives twice, and it is also the condition RunUntil
    // waits on.
    bool done = false;
    base::Error got;
    n.Show(notification, [&](base::Error err) {
      EXPECT_EQ(std::this_thread::get_id(), main_.Thread());
      EXPECT_FALSE(done) << "completed twice";
      done = true;
      got = std::move(err);
    });
    EXPECT_TRUE(main_.RunUntil([&] { return done; }));
    return got;
  }

  std::unique_ptr<Bus> bus_;
  std::unique_ptr<Server> server_;
  MainQueue main_;
  std::vector<std::string> clicks_;
};

TEST_F(NotifierTest, ShowReplaceClickAndRemoveReachTheServer) {
  startServer();
  auto n = notifier(bus_->Address());
  EXPECT_TRUE(n->Supported());

  // The three shows check three Body shapes: subtitle and body joined by a newline, the body
  // alone, and the subtitle alone. Silent becomes the server's SuppressSound.
  EXPECT_FALSE(show(*n, {.ID = "task-1", .Title = "Done", .Subtitle = "team a", .Body = "3 tasks", .Silent = true}));
  EXPECT_FALSE(show(*n, {.ID = "task-2", .Title = "Other", .Body = "only a body"}));
  EXPECT_FALSE(show(*n, {.ID = "task-1", .Title = "Done again", .Subtitle = "only a subtitle"}));
  // Calls returns what the server has recorded so far. Each show has already completed, so all
  // three are in it.
  std::vector<Call> calls = server_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].AppName, "Velk Test");
  EXPECT_EQ(calls[0].Summary, "Done");
  EXPECT_EQ(calls[0].Body, "team a\n3 tasks");
  EXPECT_EQ(calls[0].ReplacesID, 0u);
  EXPECT_TRUE(calls[0].SuppressSound);
  ASSERT_FALSE(calls[0].Actions.empty());
  EXPECT_EQ(calls[0].Actions[0], "default");
  EXPECT_EQ(calls[1].Body, "only a body");
  EXPECT_FALSE(calls[1].SuppressSound);
  EXPECT_EQ(calls[2].Body, "only a subtitle");
  // The first show under an ID replaces nothing (0). A later show under the same ID carries the
  // server's ID from the first reply.
  EXPECT_EQ(calls[2].ReplacesID, calls[0].ID) << "a second show under the same ID replaces the first";

  // A click on the body gives the exact ID; other actions and unknown IDs nothing.
  server_->Invoke(calls[1].ID, "other");
  // A server ID the notifier never received must not produce a click.
  server_->Invoke(999, "default");
  server_->Invoke(calls[1].ID, "default");
  EXPECT_TRUE(main_.RunUntil([&] { return !clicks_.empty(); }));
  // Exactly one click arrives, so neither the non-default action nor the unknown ID added an
  // entry.
  EXPECT_EQ(clicks_, std::vector<std::string>{"task-2"});

  server_->Reset();
  n->Remove("task-1");
  // An ID that was never shown sends nothing, which is why exactly one close is expected.
  n->Remove("never-shown");
  ASSERT_TRUE(server_->WaitCalls(1));
  std::vector<Call> closes = server_->Calls();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Method, "CloseNotification");
  EXPECT_EQ(closes[0].ID, calls[0].ID);

  // Dismissed on the server: forgotten, so a new show under its ID replaces nothing.
  server_->Reset();
  server_->Dismiss(calls[1].ID);
  // The call waits on a bus round trip, so the dismissal signal sent before it has been handled
  // before the next show.
  EXPECT_TRUE(n->Supported());  // a round trip after the signal
  EXPECT_FALSE(show(*n, {.ID = "task-2", .Title = "Fresh"}));
  closes = server_->Calls();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].ReplacesID, 0u);

  // RemoveAll closes what is still shown.
  server_->Reset();
  n->RemoveAll();
  ASSERT_TRUE(server_->WaitCalls(1));
  EXPECT_EQ(server_->Calls()[0].Method, "CloseNotification");
}

// All three shows are queued before any reply arrives. The later ones still carry the first one's
// server ID, which shows that a show waits for the reply of the earlier show under its ID.
TEST_F(NotifierTest, ShowsUnderOneIdInFlightKeepTheirOrderAndReplaceEachOther) {
  startServer();
  auto n = notifier(bus_->Address());
  int done = 0;
  for (int i = 0; i < 3; ++i) {
    n->Show({.ID = "same", .Title = std::to_string(i)}, [&](base::Error err) {
      EXPECT_FALSE(err);
      ++done;
    });
  }
  ASSERT_TRUE(main_.RunUntil([&] { return done == 3; }));
  std::vector<Call> calls = server_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].Summary, std::to_string(i));
    EXPECT_EQ(calls[i].ReplacesID, i == 0 ? 0u : calls[0].ID);
  }
}

// The test bus keeps dbus-daemon's built-in limit of 128 pending replies per
// connection: a burst past it must still be delivered, in order.
TEST_F(NotifierTest, ABurstPastTheBusPendingReplyLimitIsDeliveredInOrder) {
  startServer();
  auto n = notifier(bus_->Address());
  // 300 is more than twice the 128-reply limit, so the notifier must hold sends back rather than
  // issue them all at once.
  constexpr int kCount = 300;
  int done = 0;
  std::vector<std::string> failures;
  for (int i = 0; i < kCount; ++i) {
    n->Show({.ID = "n" + std::to_string(i), .Title = std::to_string(i)}, [&](base::Error err) {
      if (err) failures.push_back(err.Text());
      ++done;
    });
  }
  ASSERT_TRUE(main_.RunUntil([&] { return done == kCount; }));
  // gtest evaluates the streamed message only when the expectation fails, so front() is read only
  // when failures is non-empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::vector<Call> calls = server_->Calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].Summary, std::to_string(i));
}

TEST_F(NotifierTest, NoServiceOrNoBusIsUnsupported) {
  struct Row {
    const char* label;
    bool bus;
  };
  // The first row has a bus but no server; the second points at a socket path that does not exist.
  for (const Row& row : {Row{"bus without a server", true}, Row{"no bus", false}}) {
    SCOPED_TRACE(row.label);
    auto n = notifier(row.bus ? bus_->Address() : "unix:path=/nonexistent/velk-no-bus");
    EXPECT_FALSE(n->Supported());
    base::Error err = show(*n, {.ID = "x", .Title = "t"});
    EXPECT_TRUE(base::Is(err, platform::Unsupported())) << err.Text();
    EXPECT_TRUE(base::Is(err, base::ErrUnsupported));
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // the prefix.
    EXPECT_EQ(err.Text().rfind("velk: no desktop notification service: ", 0), 0u) << err.Text();
  }
}

// The second show under "a" waits for the first one's reply. Remove then completes it without
// error and without sending it, and the first, already sent, is closed once its reply supplies the
// server ID.
TEST_F(NotifierTest, RemovedWhileWaitingCompletesUnsent) {
  startServer();
  auto n = notifier(bus_->Address());
  std::vector<std::string> done;
  n->Show({.ID = "a", .Title = "first"}, [&](base::Error err) {
    EXPECT_FALSE(err);
    done.push_back("first");
  });
  n->Show({.ID = "a", .Title = "second"}, [&](base::Error err) {
    EXPECT_FALSE(err);
    done.push_back("second");
  });
  n->Remove("a");
  ASSERT_TRUE(main_.RunUntil([&] { return done.size() == 2; }));
  ASSERT_TRUE(server_->WaitCalls(2));
  std::vector<Call> calls = server_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Summary, "first");
  EXPECT_EQ(calls[1].Method, "CloseNotification") << "the one sent is closed once its ID is known";
  EXPECT_EQ(calls[1].ID, calls[0].ID);
}

}  // namespace
}  // namespace velk::freedesktop
