/*
 * Tests the worker team: every part of a job runs exactly once, each member index stays below
 * min(members, parts, 8), and several callers running teams at once never raise the pool past 7
 * threads. It also checks that the processor override takes hold and can be cleared.
 */
#include "velk/internal/raster/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velk::raster {
namespace {

// Every part is done exactly once, by a member below the count asked for.
void checkRun(int members, int parts) {
  std::vector<std::atomic<int>> done(static_cast<size_t>(parts));
  std::atomic<int> bad_member{0};
  team t;
  t.work_fn = [&](int member, int part) {
    // With 12 members and 40 parts the bound is 8; with 0 parts no part runs, so the bound of 0 is
    // never checked.
    if (member < 0 || member >= std::min({members, parts, kMaxWorkers})) bad_member++;
    done[static_cast<size_t>(part)]++;
  };
  t.run(members, parts);
  for (int p = 0; p < parts; p++) ASSERT_EQ(done[static_cast<size_t>(p)].load(), 1) << "part " << p;
  EXPECT_EQ(bad_member.load(), 0);
}

TEST(Pool, EveryPartOnce) {
  struct Case {
    int members, parts;
  };
  // {2, 1} gives one worker, so the caller does the single part; {8, 0} runs no part, yet run must
  // still return.
  for (const Case c : {Case{1, 5}, Case{2, 1}, Case{8, 100}, Case{12, 40}, Case{8, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.members << " members, " << c.parts << " parts");
    checkRun(c.members, c.parts);
  }
  EXPECT_LE(poolThreads(), 7);
}

TEST(Pool, TeamsOfSeveralCallersShareThePool) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; i++) {
    callers.emplace_back([] {
      for (int round = 0; round < 20; round++) checkRun(8, 64);
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_LE(poolThreads(), 7);
}

TEST(Pool, ProcessorsSeam) {
  setProcessors(3);
  EXPECT_EQ(processors(), 3);
  setProcessors(0);
  EXPECT_GE(processors(), 1);
}

}  // namespace
}  // namespace velk::raster
