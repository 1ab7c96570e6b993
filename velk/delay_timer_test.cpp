#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "velk/window.h"

namespace velk {
namespace {

TEST(ThreadDelayTimer, FiresOnceAfterReset) {
  std::promise<void> fired;
  int calls = 0;
  auto timer = NewThreadDelayTimer([&] {
    if (++calls == 1) fired.set_value();
  });
  timer->Reset(base::Duration{});
  ASSERT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  timer.reset();  // joins the thread
  EXPECT_EQ(calls, 1);
}

TEST(ThreadDelayTimer, StoppedOrEndlessDelaysNeverFireAndDropCleanly) {
  for (bool stop : {false, true}) {
    int calls = 0;
    auto timer = NewThreadDelayTimer([&] { ++calls; });
    // A delay beyond what the clock can add must not wrap into the past.
    timer->Reset(base::Duration::max());
    if (stop) timer->Stop();
    timer.reset();
    EXPECT_EQ(calls, 0) << (stop ? "stopped" : "endless");
  }
}

}  // namespace
}  // namespace velk
