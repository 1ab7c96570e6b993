/*
 * Tests the Backend's notification code against a fake AppKit and a fake notification centre.
 * `rig` loads the fakes, starts a Backend whose handler records clicks, and offers settle, which
 * alternates letting the centre answer with running the main-thread source. `record` produces
 * completions that log their call count, the thread they ran on and their last error. The tests
 * cover authorisation queueing and ordering, refusal and failure, removal while queued or
 * preparing, clicks and presentation options, unsupported setups, and communication notifications
 * with each way they fall back to plain ones.
 */
#include "velk/internal/darwin/notifications.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/notify_fake.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/platform/records.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeNotifications;
using Answer = FakeNotifications::Answer;
using Step = FakeNotifications::Step;

// The handler: the IDs clicked, and whether each came on the main thread.
class clicks final : public headless::QuietHandler {
 public:
  void NotificationClicked(const std::string& id) override {
    ids.push_back(id);
    onMain = onMain && std::this_thread::get_id() == main;
  }
  std::vector<std::string> ids;
  bool onMain = true;
  std::thread::id main = std::this_thread::get_id();
};

// Each completion: how often it ran, its error, whether always on the main
// thread.
struct outcome {
  int calls = 0;
  bool onMain = true;
  base::Error err;
};
// The thread that creates the completion counts as the main thread. Each call bumps `calls`,
// clears `onMain` if it ran elsewhere, and keeps the latest error.
platform::ErrorCallback record(outcome& o) {
  return [&o, main = std::this_thread::get_id()](base::Error err) {
    o.calls++;
    o.onMain = o.onMain && std::this_thread::get_id() == main;
    o.err = std::move(err);
  };
}

platform::Notification note(std::string id, std::string title = "t") {
  platform::Notification n;
  n.ID = std::move(id);
  n.Title = std::move(title);
  n.Body = "b";
  return n;
}

std::vector<std::string> ids(const std::vector<FakeNotifications::Request>& rs) {
  std::vector<std::string> out;
  for (auto& r : rs) out.push_back(r.ID);
  return out;
}

// A backend on a fake with a notification centre; `prepare` runs before
// the backend starts.
struct rig {
  // `prepare` runs before the fake is loaded and the backend started. Bundle and centre changes
  // are therefore in place when Init decides whether to attach the delegate.
  explicit rig(const std::function<void(FakeAppKit&, FakeNotifications&)>& prepare = {}) {
    if (prepare) prepare(fake, center);
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    EXPECT_FALSE(be->Init(h, {}));
  }
  ~rig() { settle(); }
  // Lets the centre answer and runs what it handed to the main thread.
  void settle() {
    // Several rounds are needed because one answer's main-thread work can make a new request whose
    // answer needs a further round: authorisation, then submission, then its completion.
    for (int i = 0; i < 6; i++) {
      center.Settle();
      be->performSource();
    }
  }
  // Answered already, so that what follows is submitted at once.
  void answered() {
    // The "first" notification makes each later request list start with "first".
    outcome o;
    be->ShowNotification(note("first"), record(o));
    center.Respond(Answer::Granted);
    settle();
  }

  FakeAppKit fake;
  FakeNotifications center{fake};
  Binding b;
  clicks h;
  std::unique_ptr<Backend> be;
};

TEST(Notifications, ShownBeforeTheAnswerAreSubmittedInOrderAfterOneRequest) {
  rig r;
  platform::Notification quiet = note("proposal:1", "quiet");
  quiet.Silent = true;
  quiet.Body = "";
  platform::Notification full = note("blocked:2", "full");
  full.Subtitle = "sub";
  full.Group = "team";
  outcome a, b, c;
  r.be->ShowNotification(quiet, record(a));
  r.be->ShowNotification(full, record(b));
  r.be->ShowNotification(note("result:3"), record(c));
  r.settle();
  // Three shows make one request, with options 7 (1|2|4). Nothing is submitted or completed before
  // the answer.
  EXPECT_EQ(r.center.AuthorizationRequests(), 1);
  EXPECT_EQ(r.center.AuthorizationOptions(), 7u);
  EXPECT_TRUE(r.center.Requests().empty());
  EXPECT_EQ(a.calls + b.calls + c.calls, 0);

  r.center.Respond(Answer::Granted);
  r.settle();
  auto reqs = r.center.Requests();
  // Submission keeps show order, and each completion runs once, on the main thread, without error.
  ASSERT_EQ(ids(reqs), (std::vector<std::string>{"proposal:1", "blocked:2", "result:3"}));
  for (const outcome* o : {&a, &b, &c}) {
    EXPECT_EQ(o->calls, 1);
    EXPECT_TRUE(o->onMain);
    EXPECT_FALSE(o->err) << o->err.Text();
  }
  // A silent notification has no sound, an empty subtitle is left unset,
  // an empty body is set empty.
  EXPECT_FALSE(reqs[0].Sound);
  EXPECT_FALSE(reqs[0].Subtitle);
  EXPECT_EQ(reqs[0].Body, "");
  EXPECT_FALSE(reqs[0].Thread);
  EXPECT_TRUE(reqs[1].Sound);
  EXPECT_EQ(reqs[1].Subtitle, "sub");
  EXPECT_EQ(reqs[1].Thread, "team");
  EXPECT_EQ(r.center.Delivered(), (std::vector<std::string>{"proposal:1", "blocked:2", "result:3"}));

  // Once answered, a notification goes straight to the centre.
  outcome d;
  r.be->ShowNotification(note("stalled:4"), record(d));
  r.settle();
  EXPECT_EQ(r.center.AuthorizationRequests(), 1);
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(r.center.Requests().size(), 4u);
}

// Each answer gets a fresh rig. A refusal arrives through each submission's error as
// ErrNotificationsDenied. A failure carries the fake's text. Nothing is delivered in either case.
TEST(Notifications, AnswersOtherThanGrantedFailEachCompletion) {
  struct row {
    const char* name;
    Answer answer;
    std::function<void(const base::Error&)> check;
  };
  for (const row& w : std::vector<row>{
           {"refused", Answer::Refused,
            [](const base::Error& e) {
              EXPECT_TRUE(base::Is(e, platform::ErrNotificationsDenied));
              EXPECT_EQ(e.Text(), "velk: the user does not allow notifications");
            }},
           {"failed", Answer::Failed,
            [](const base::Error& e) { EXPECT_EQ(e.Text(), FakeNotifications::kFailure); }},
       }) {
    SCOPED_TRACE(w.name);
    rig r;
    outcome a, b;
    r.be->ShowNotification(note("a"), record(a));
    r.be->ShowNotification(note("b"), record(b));
    r.center.Respond(w.answer);
    r.settle();
    for (const outcome* o : {&a, &b}) {
      EXPECT_EQ(o->calls, 1);
      EXPECT_TRUE(o->onMain);
      w.check(o->err);
    }
    EXPECT_TRUE(r.center.Delivered().empty());
  }
}

TEST(Notifications, RemovedWhileWaitingCompleteUnsubmitted) {
  {
    rig r;
    outcome a, b;
    r.be->ShowNotification(note("a"), record(a));
    r.be->ShowNotification(note("b"), record(b));
    // Removing a queued notification completes it at once with no error. The centre is still asked
    // to drop delivered and pending requests with that ID.
    r.be->RemoveNotification("a");
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.err);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(r.center.Removals(), (std::vector<std::string>{"delivered a", "pending a"}));
    r.center.Respond(Answer::Granted);
    r.settle();
    EXPECT_EQ(ids(r.center.Requests()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_FALSE(b.err);
    r.be->RemoveAllNotifications();
    EXPECT_TRUE(r.center.Delivered().empty());
    EXPECT_EQ(r.center.Removals().back(), "all pending");
  }
  // Everything removed before the answer: the next notification asks anew.
  rig r;
  outcome c, d;
  r.be->ShowNotification(note("c"), record(c));
  // Emptying the queue before the answer makes the next show send a second authorisation request.
  r.be->RemoveAllNotifications();
  EXPECT_EQ(c.calls, 1);
  EXPECT_FALSE(c.err);
  r.be->ShowNotification(note("d"), record(d));
  EXPECT_EQ(r.center.AuthorizationRequests(), 2);
  r.center.Respond(Answer::Granted);
  r.settle();
  EXPECT_EQ(ids(r.center.Requests()), (std::vector<std::string>{"d"}));
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(d.calls, 1);
}

TEST(Notifications, ClicksReachTheHandlerWithTheExactIDOnTheMainThread) {
  rig r;
  ASSERT_NE(r.center.Delegate(), Handle{0});
  // The ID has a space and non-ASCII characters and must arrive unchanged.
  r.center.Click("proposal:7f3a 提案");
  r.settle();
  EXPECT_EQ(r.h.ids, (std::vector<std::string>{"proposal:7f3a 提案"}));
  EXPECT_TRUE(r.h.onMain);
  // Banner, list and sound while the application is frontmost.
  EXPECT_EQ(r.center.Present("x"), 26u);
  EXPECT_EQ(r.center.Completions(), 2);
}

TEST(Notifications, UnsupportedOutsideABundleOrWithoutTheFramework) {
  struct row {
    const char* name;
    std::function<void(FakeAppKit&, FakeNotifications&)> prepare;
  };
  // Each row makes NotificationsSupported false in a different way. In every case no delegate is
  // installed, a show fails at once with Unsupported, and removals never reach the centre.
  for (const row& w : std::vector<row>{
           {"bare executable", [](FakeAppKit& f, FakeNotifications&) { f.SetBundle("/usr/local/bin", {}); }},
           {"upper-case bundle suffix", [](FakeAppKit& f, FakeNotifications&) { f.SetBundle("/x/T.APP", {}); }},
           {"no UserNotifications", [](FakeAppKit&, FakeNotifications& c) { c.RemoveCenter(); }},
       }) {
    SCOPED_TRACE(w.name);
    rig r(w.prepare);
    EXPECT_FALSE(r.be->NotificationsSupported());
    EXPECT_EQ(r.center.Delegate(), Handle{0});
    outcome o;
    r.be->ShowNotification(note("a"), record(o));
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(base::Is(o.err, platform::Unsupported()));
    r.be->RemoveNotification("a");
    r.be->RemoveAllNotifications();
    EXPECT_EQ(r.center.AuthorizationRequests(), 0);
    EXPECT_TRUE(r.center.Removals().empty());
  }
}

// The notification is always "result:9" in group "team", from sender "Ann". The fake decides which
// avatar bytes decode as an image.
platform::Notification fromSender(std::string id, std::string avatar = "64x64") {
  platform::Notification n = note("result:9", "done");
  n.Subtitle = "sub";
  n.Body = "body";
  n.Group = "team";
  n.Sender = platform::NotificationSender{std::move(id), "Ann", platform::Bytes(avatar.begin(), avatar.end())};
  return n;
}

TEST(Notifications, CommunicationNotificationsFallBackToPlainOnAnyMissingPiece) {
  struct row {
    const char* name;
    std::function<void(FakeNotifications&)> prepare;
    platform::Notification n;
    std::string sender;  // the request's sender; empty for a plain one
    bool donated;
  };
  auto breaks = [](Step s) { return [s](FakeNotifications& c) { c.Break(s); }; };
  // Each row breaks one step of the entitlement check or the intent building. The sender appears
  // on the request only when everything works. When the donation or the update fails, the donation
  // was still made but plain content is submitted.
  const std::vector<row> rows = {
      {"communication", nullptr, fromSender("ann"), "Ann", true},
      {"no Intents framework", breaks(Step::Intents), fromSender("ann"), "", false},
      {"no message intent", breaks(Step::IntentClass), fromSender("ann"), "", false},
      {"no content update", breaks(Step::ContentUpdate), fromSender("ann"), "", false},
      {"no task functions", breaks(Step::Security), fromSender("ann"), "", false},
      {"no task", breaks(Step::Task), fromSender("ann"), "", false},
      {"no entitlement", breaks(Step::Entitlement), fromSender("ann"), "", false},
      {"sender without identifier", nullptr, fromSender(""), "", false},
      {"sender without avatar", nullptr, fromSender("ann", ""), "", false},
      {"avatar not an image", nullptr, fromSender("ann", "bad"), "", false},
      {"donation failed", [](FakeNotifications& c) { c.FailDonation(); }, fromSender("ann"), "", true},
      {"update failed", [](FakeNotifications& c) { c.FailUpdate(); }, fromSender("ann"), "", true},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    rig r;
    if (w.prepare) w.prepare(r.center);
    // Called twice to show that repeated enabling is harmless.
    r.be->EnableNotificationSenders();
    r.be->EnableNotificationSenders();
    r.answered();
    outcome o;
    r.be->ShowNotification(w.n, record(o));
    r.settle();
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.onMain);
    EXPECT_FALSE(o.err) << o.err.Text();
    auto reqs = r.center.Requests();
    ASSERT_EQ(ids(reqs), (std::vector<std::string>{"first", "result:9"}));
    EXPECT_EQ(reqs[1].Sender, w.sender);
    EXPECT_EQ(reqs[1].Title, "done");
    EXPECT_EQ(reqs[1].Thread, "team");
    if (w.donated) {
      // The donation carries the sender's name, the subtitle and body text, the group as
      // conversation and the incoming direction, 2.
      EXPECT_EQ(r.center.Donations(), (std::vector<std::string>{"Ann sub\nbody team 2"}));
    } else {
      EXPECT_TRUE(r.center.Donations().empty());
    }
    // The intent, its parts, the interaction and every content are freed;
    // the task and the entitlement value released.
    EXPECT_EQ(r.center.LiveObjects(), 0);
    EXPECT_EQ(r.center.Unreleased(), 0);
  }
}

TEST(Notifications, AShowUnderAPreparedIDCompletesTheFirstUnsubmitted) {
  rig r;
  r.be->EnableNotificationSenders();
  r.answered();
  outcome first, second, removed;
  r.be->ShowNotification(fromSender("ann"), record(first));
  // The donation answers on the centre's thread; its main-thread part has
  // not run yet when the same ID is shown again.
  r.center.Settle();
  r.be->ShowNotification(note("result:9", "second"), record(second));
  // The second show cancels the first, which completes at once with no error. Its later
  // main-thread part sees the cleared record and submits nothing.
  EXPECT_EQ(first.calls, 1);
  EXPECT_FALSE(first.err);
  r.settle();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  auto reqs = r.center.Requests();
  ASSERT_EQ(ids(reqs), (std::vector<std::string>{"first", "result:9"}));
  EXPECT_EQ(reqs[1].Title, "second");
  EXPECT_EQ(r.center.LiveObjects(), 0);

  // Removal cancels a preparing one the same way.
  r.be->ShowNotification(fromSender("ann"), record(removed));
  // Removing a preparing notification completes it at once. Settling afterwards adds no request
  // and leaks nothing.
  r.be->RemoveNotification("result:9");
  EXPECT_EQ(removed.calls, 1);
  r.settle();
  EXPECT_EQ(removed.calls, 1);
  EXPECT_EQ(r.center.Requests().size(), 2u);
  EXPECT_EQ(r.center.LiveObjects(), 0);
}

}  // namespace
}  // namespace velk::darwin
