/*
 * Tests the network status reader against a fake path monitor. The fixture loads the fake into a
 * Binding and starts a Backend whose handler records each reported status. It builds `network`
 * with a wait function that returns at once, logging the time limit and whether the status was
 * ready when asked. The tests check that Status waits up to a second for a first path, and that
 * later paths reach the handler only after Watch and only when the main thread runs its source.
 * They also check that a missing monitor gives offline at once.
 */
#include "velk/internal/darwin/network.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/network_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeNetwork;

class networkChanges final : public headless::QuietHandler {
 public:
  void NetworkChanged(const platform::NetworkStatus& s) override { changes.push_back(s); }
  std::vector<platform::NetworkStatus> changes;
};

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    // Init returns an error value, so false means the backend started.
    ASSERT_FALSE(be->Init(h, {}));
  }
  // Status waits without time passing: it answers at once with what it has.
  network make() {
    // The wait records its limit and the readiness predicate's value at that moment. It never
    // blocks, so each Status call logs exactly one entry.
    return network(*be, [this](std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::milliseconds limit,
                               const std::function<bool()>& ready) {
      waited.push_back(limit);
      readyWhenAsked.push_back(ready());
    });
  }
  FakeAppKit fake;
  FakeNetwork nw{fake};
  Binding b;
  networkChanges h;
  std::unique_ptr<Backend> be;
  std::vector<std::chrono::milliseconds> waited;
  std::vector<bool> readyWhenAsked;
};

TEST_F(Network, TheFirstPathIsTheStatusAndLaterOnesAreReportedOnceWatched) {
  network net = make();
  EXPECT_FALSE(net.Status().Online);  // no path yet: offline, after at most a second
  EXPECT_EQ(waited, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(readyWhenAsked, std::vector<bool>{false});
  ASSERT_TRUE(nw.Update(kPathSatisfied, false, false));
  EXPECT_TRUE(net.Status().Online);
  EXPECT_EQ(readyWhenAsked.back(), true);
  // This status is not kPathSatisfied. It changes the state, but Watch has not been called yet, so
  // running the main source reports nothing.
  ASSERT_TRUE(nw.Update(2, false, false));  // before Watch: not reported
  be->performSource();
  EXPECT_TRUE(h.changes.empty());
  net.Watch();
  struct row {
    std::int32_t status;
    bool expensive, constrained, online, metered;
  };
  // In these rows Metered is true when the path is expensive or constrained. A status other than
  // kPathSatisfied is offline and not metered.
  const std::vector<row> rows{{kPathSatisfied, true, false, true, true},
                              {kPathSatisfied, false, true, true, true},
                              {kPathSatisfied, false, false, true, false},
                              {kPathSatisfied, false, false, true, false},  // unchanged: reported too
                              {3, false, false, false, false}};
  for (const row& r : rows) ASSERT_TRUE(nw.Update(r.status, r.expensive, r.constrained));
  EXPECT_TRUE(h.changes.empty());  // they wait for the main thread
  be->performSource();
  ASSERT_EQ(h.changes.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.changes[i].Online, rows[i].online);
    EXPECT_EQ(h.changes[i].Metered, rows[i].metered);
  }
  EXPECT_EQ(nw.Monitors(), 1);
  EXPECT_EQ(nw.Queues(), std::vector<std::string>{"velk.network"});
}

TEST_F(Network, WithoutAMonitorTheStatusIsOfflineAtOnce) {
  nw.NoMonitor();
  network net = make();
  net.Watch();
  const platform::NetworkStatus s = net.Status();
  EXPECT_FALSE(s.Online);
  EXPECT_FALSE(s.Metered);
  EXPECT_EQ(readyWhenAsked, std::vector<bool>{true});
  // Update fails because no monitor exists to receive the path.
  EXPECT_FALSE(nw.Update(kPathSatisfied, false, false));
}

}  // namespace
}  // namespace velk::darwin
