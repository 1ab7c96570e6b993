/*
 * These tests check context behaviour through its public calls. Contexts are derived from
 * Background with WithCancel or WithTimeout, and each derivation returns a context and a cancel
 * function. Ending a context ends its descendants, never its ancestors, and the first reason it
 * ends with stays. AfterDone callbacks run once when a context ends, or at once if it has already
 * ended. Dropping their Registration unregisters them, and several tests race cancel against
 * creation or unregistering across threads.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(1ms));
  bool ran = false;
  // The registration is kept alive to the end of the test, yet the callback never runs, because
  // Background never ends.
  auto reg = bg.AfterDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, CancelEndsChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_FALSE(parent.Err());
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  EXPECT_TRUE(Is(grandchild.Err(), ErrCanceled));
  // A second cancel of the same context changes nothing, and the parent is still untouched until
  // its own cancel.
  cancel_child();  // again: nothing
  cancel_parent();
  EXPECT_TRUE(Is(parent.Err(), ErrCanceled));
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  {
    auto [far, cancel_far] = WithTimeout(Background(), 1h);
    ASSERT_TRUE(far.Deadline());
    EXPECT_FALSE(far.Err());
  }
  // The 20ms deadline passes long before the 10s wait runs out, so WaitFor reports true.
  auto [ctx, cancel] = WithTimeout(Background(), 20ms);
  std::atomic<bool> fired = false;
  auto reg = ctx.AfterDone([&] { fired = true; });
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
  // The callback may still be finishing on another thread after Err is set, so this polls for up
  // to about 1000 x 1ms.
  for (int i = 0; i < 1000 && !fired; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired);
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded)) << "the first reason stays";
}

TEST(Context, ChildTakesParentsEarlierDeadlineAndReason) {
  auto [parent, cp] = WithTimeout(Background(), 1ms);
  auto [child, cc] = WithTimeout(parent, 1h);
  // A one-hour child under a 1ms parent reports the parent's earlier deadline, not its own.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  child.Wait();
  EXPECT_TRUE(Is(child.Err(), ErrDeadlineExceeded));
}

TEST(Context, ChildOfEndedParentIsEnded) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cc] = WithCancel(parent);
  EXPECT_TRUE(Is(child.Err(), ErrCanceled));
  // A negative timeout gives a context that has already ended with ErrDeadlineExceeded.
  auto [late, cl] = WithTimeout(Background(), -1s);
  EXPECT_TRUE(Is(late.Err(), ErrDeadlineExceeded));
}

TEST(Context, AfterDoneRunsOnceAndUnregisters) {
  auto [ctx, cancel] = WithCancel(Background());
  int a = 0, b = 0;
  auto ra = ctx.AfterDone([&] { ++a; });
  {
    // rb is destroyed at the end of this block, which unregisters it, so b stays 0 when cancel
    // runs.
    auto rb = ctx.AfterDone([&] { ++b; });
  }
  cancel();
  cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int c = 0;
  auto rc = ctx.AfterDone([&] { ++c; });
  EXPECT_EQ(c, 1) << "runs at once on an ended context";
}

TEST(Context, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = WithCancel(Background());
  // The lambda init-capture copies the cancel function, so the thread holds its own copy.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  ctx.Wait();
  t.join();
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));
  // On an ended context, SleepContext returns the context's reason at once instead of sleeping an
  // hour.
  EXPECT_TRUE(Is(SleepContext(ctx, 1h), ErrCanceled));
}

// Fifty rounds race cancel on one thread against reg.reset() on this one. After reset returns, the
// callback has either never started (0) or finished (2); 1 would mean it is still running.
TEST(Context, UnregisterWaitsForRunningCallback) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Background());
    auto alive = std::make_shared<std::atomic<int>>(0);
    // alive is held through a shared_ptr, so the callback's copy stays valid even if it runs after
    // this round's locals go away.
    auto reg = std::make_unique<Context::Registration>(ctx.AfterDone([alive] {
      alive->store(1);
      std::this_thread::sleep_for(100us);
      alive->store(2);
    }));
    std::thread t([c = cancel] { c(); });
    reg.reset();
    int seen = alive->load();
    EXPECT_TRUE(seen == 0 || seen == 2) << "callback still running after unregister";
    t.join();
  }
}

}  // namespace
}  // namespace base

// A child with a deadline made while another thread cancels its parent: the
// child ends with the parent's reason either way, and (under ThreadSanitizer)
// its creation reads nothing the cancel writes without the child's lock.
TEST(Context, ChildMadeWhileParentIsCanceled) {
  // Two hundred rounds give the cancel thread many chances to overlap the child's creation.
  for (int i = 0; i < 200; ++i) {
    auto [parent, cancel] = base::WithCancel(base::Background());
    std::thread canceller([&cancel] { cancel(); });
    auto [child, child_cancel] = base::WithTimeout(parent, std::chrono::hours(1));
    canceller.join();
    EXPECT_TRUE(base::Is(child.Err(), base::ErrCanceled));
    child_cancel();
  }
}
