/*
 * Tests for Listeners covering the ids Add hands out, firing order, what a firing sees when its
 * callbacks change the list, once-entries, threads adding, removing and firing together, removers
 * that outlive their list, and an event record shared by reference. Each test builds its own list,
 * and the threaded tests count calls with atomics.
 */
#include "velk/listeners.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/events.h"

namespace velk {
namespace {

TEST(ListenersTest, IdsGrowAndAreNeverReused) {
  Listeners<> list;
  Remover r1 = list.Add([] {});
  EXPECT_EQ(list.LastID(), 1u);
  list.Add([] {});
  EXPECT_EQ(list.LastID(), 2u);
  r1();
  // Ids come from a counter that removal never lowers, so this Add gets 3 even though the list
  // holds only two entries.
  list.Add([] {});
  EXPECT_EQ(list.LastID(), 3u);
  EXPECT_EQ(list.Len(), 2u);
  list.Remove(99);  // not in the list
  EXPECT_EQ(list.Len(), 2u);
}

TEST(ListenersTest, FiresInOrderAndSameCallbackTwice) {
  Listeners<const std::string&> list;
  std::vector<std::string> seen;
  auto fn = [&](const std::string& s) { seen.push_back("a" + s); };
  list.Add(fn);
  list.Add([&](const std::string& s) { seen.push_back("b" + s); });
  // Adding the same callable twice makes two entries with different ids, so it runs twice in each
  // firing.
  list.Add(fn);
  list.Fire(std::string("1"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a1"}));
}

TEST(ListenersTest, EmptyListDoesNothing) {
  Listeners<int> list;
  list.Fire(1);
  EXPECT_TRUE(list.Take().empty());
  EXPECT_EQ(list.Len(), 0u);
}

// Changes made while a list fires take effect at the next firing: the
// firing walks the snapshot it took.
TEST(ListenersTest, ChangesDuringFiring) {
  Listeners<> list;
  std::vector<std::string> seen;
  Remover remove_b;
  Remover remove_self;
  list.Add([&] {
    seen.push_back("a");
    remove_b();  // removes a later entry: still called in this firing
    list.Add([&] { seen.push_back("new"); });
  });
  remove_b = list.Add([&] { seen.push_back("b"); });
  remove_self = list.Add([&] {
    seen.push_back("self");
    remove_self();
  });
  list.Fire();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "self"}));
  seen.clear();
  list.Fire();
  // By now b and self have left the list, so the entry that a added during the first firing runs
  // here, right after a. This firing adds yet another entry, which only a third firing would call.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "new"}));
}

TEST(ListenersTest, OnceEntry) {
  Listeners<> list;
  int once = 0, always = 0;
  Remover r = list.Add([&] { ++once; }, true);
  list.Add([&] { ++always; });
  list.Fire();
  list.Fire();
  EXPECT_EQ(once, 1);
  EXPECT_EQ(always, 2);
  r();  // after its firing: changes nothing
  r();
  EXPECT_EQ(list.Len(), 1u);
  // A once-entry removed before it fired is not called.
  Remover r2 = list.Add([&] { ++once; }, true);
  r2();
  list.Fire();
  EXPECT_EQ(once, 1);
}

TEST(ListenersTest, OnceEntryFromTwoThreadsRunsOnce) {
  for (int round = 0; round < 200; ++round) {
    Listeners<> list;
    std::atomic<int> calls{0};
    list.Add([&] { calls.fetch_add(1); }, true);
    std::atomic<bool> go{false};
    auto fire = [&] {
      // Both threads spin until released so that their Fire calls overlap. Take removes the
      // once-entry under the lock, so only one of the two snapshots holds it.
      while (!go.load()) {
      }
      list.Fire();
    };
    std::thread t1(fire), t2(fire);
    go.store(true);
    t1.join();
    t2.join();
    ASSERT_EQ(calls.load(), 1) << "round " << round;
  }
}

TEST(ListenersTest, ConcurrentAddRemoveAndFire) {
  Listeners<int> list;
  std::atomic<int> sum{0};
  list.Add([&](int v) { sum.fetch_add(v); });
  std::thread adder([&] {
    for (int i = 0; i < 500; ++i) {
      Remover r = list.Add([&](int v) { sum.fetch_add(v); });
      r();
    }
  });
  std::thread firer([&] {
    for (int i = 0; i < 500; ++i) list.Fire(1);
  });
  adder.join();
  firer.join();
  // The permanent entry alone adds 500. An added entry can also land in a snapshot before its
  // remover runs, so the sum may exceed 500.
  EXPECT_GE(sum.load(), 500);
  EXPECT_EQ(list.Len(), 1u);
}

TEST(ListenersTest, RemoverOutlivesList) {
  Remover r;
  {
    Listeners<> list;
    // The remover keeps only a weak pointer to the list's state.
    r = list.Add([] {});
  }
  r();  // the list is gone: nothing happens
}

TEST(ListenersTest, PreventDefaultSeenByLaterListeners) {
  Listeners<CloseEvent&> close;
  std::vector<bool> seen;
  close.Add([&](CloseEvent& e) {
    e.PreventDefault();
    seen.push_back(e.DefaultPrevented());
  });
  close.Add([&](CloseEvent& e) { seen.push_back(e.DefaultPrevented()); });
  close.Add([&](CloseEvent& e) { seen.push_back(e.DefaultPrevented()); });
  CloseEvent e;
  EXPECT_FALSE(e.DefaultPrevented());
  close.Fire(e);
  EXPECT_TRUE(e.DefaultPrevented());
  // Every callback receives the same CloseEvent, so the flag the first one sets is seen by the two
  // after it and by the caller.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace velk
