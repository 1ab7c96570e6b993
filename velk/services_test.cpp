#include "velk/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velk/app.h"
#include "velk/fake_native_window_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/plugins.h"
#include "base/strings.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using testing::FakeNativeWindow;

constexpr std::string_view kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

struct Spot {
  std::int64_t X = 0;
  std::int64_t Y = 0;
};

}  // namespace
}  // namespace velk

template <>
struct base::json::Describe<velk::Spot> {
  static constexpr auto fields = std::tuple{base::json::F("x", &velk::Spot::X), base::json::F("y", &velk::Spot::Y)};
};

namespace velk {
namespace {

// The test service, bound once for the whole run.
void bindCalc() {
  static const bool bound = [] {
    Service s("Calc");
    s.Method("Add", [](std::int64_t a, std::int64_t b) { return a + b; })
        .Method("Sum", [](std::string label, Rest<double> xs) {
          double t = 0;
          for (double x : xs.Values) t += x;
          return label + "=" + std::to_string(static_cast<std::int64_t>(t));
        })
        .Method("Move", [](Spot p, std::int64_t by) { return Spot{p.X + by, p.Y + by}; })
        .Method("Check", [](bool fail) -> base::Error { return fail ? base::Error::New("checked: no") : base::Error(); })
        .Method("Boom", []() -> int { throw std::runtime_error("boom"); })
        .Method("Caller", [](const CallContext& ctx) { return CallerWindow(ctx) != nullptr; })
        .Method("Maybe", [](std::int64_t n) -> base::Result<std::vector<std::string>> {
          if (n < 0) return std::unexpected(base::Error::New("negative"));
          return std::vector<std::string>(static_cast<size_t>(n), "x");
        });
    EXPECT_FALSE(Bind("", std::move(s)));
    return true;
  }();
  (void)bound;
}

class ServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override {
    off_all_closed = App.OnWindowAllClosed([] {});
    bindCalc();
    auto n = std::make_unique<FakeNativeWindow>();
    native = n.get();
    calls = n->calls;
    w = std::make_shared<Window>(std::move(n));
    w->secret = std::string(kSecret);
    w->trusted = true;
    addWindow(w);
  }
  void TearDown() override {
    for (const std::shared_ptr<Window>& win : Windows()) win->Destroy();
    mainLoop().Drain();
    off_all_closed();
  }
  // The reply's JSON object to one call message.
  std::string call(const std::string& method, const std::string& args) {
    calls->clear();
    w->handleMessage(std::string(kSecret) + R"({"t":"call","id":1,"k":"k","m":")" + method + R"(","a":)" + args +
                     "}");
    for (int i = 0; i < 5000; ++i) {
      mainLoop().Drain();
      for (const std::string& c : *calls) {
        if (c.starts_with("eval __velk.receive([")) {
          std::string s = c.substr(21);
          return s.substr(0, s.size() - 2);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "no reply";
  }

  std::shared_ptr<Window> w;
  FakeNativeWindow* native = nullptr;
  std::shared_ptr<Lines> calls;
  Remover off_all_closed;
};

std::string ok(const std::string& v) { return R"({"t":"reply","id":1,"k":"k","ok":true,"v":)" + v + "}"; }
std::string fail(const std::string& e) { return R"({"t":"reply","id":1,"k":"k","ok":false,"e":")" + e + "\"}"; }

TEST_F(ServicesTest, CallsTable) {
  struct Row {
    const char* label;
    const char* method;
    const char* args;
    std::string reply;
  };
  const std::vector<Row> rows{
      {"plain", "Calc.Add", "[2,3]", ok("5")},
      {"missing arguments are zero", "Calc.Add", "[2]", ok("2")},
      {"no arguments at all", "Calc.Add", "[]", ok("0")},
      {"extra arguments are ignored", "Calc.Add", "[2,3,4]", ok("5")},
      {"rest collects", "Calc.Sum", R"(["s",1,2,3.5])", ok(R"("s=6")")},
      {"rest of none", "Calc.Sum", R"(["s"])", ok(R"("s=0")")},
      {"records both ways", "Calc.Move", R"([{"x":1,"y":2},3])", ok(R"({"x":4,"y":5})")},
      {"member names are exact", "Calc.Move", R"([{"X":1,"y":2},0])", ok(R"({"x":0,"y":2})")},
      {"an error-only operation that succeeds", "Calc.Check", "[false]", ok("null")},
      {"an error-only operation that fails", "Calc.Check", "[true]", fail("checked: no")},
      {"a throw", "Calc.Boom", "[]", fail("panic: boom")},
      {"the call context", "Calc.Caller", "[]", ok("true")},
      {"an empty list is []", "Calc.Maybe", "[0]", ok("[]")},
      {"a result", "Calc.Maybe", "[2]", ok(R"(["x","x"])")},
      {"a result's error", "Calc.Maybe", "[-1]", fail("negative")},
      {"unknown method", "Calc.Nope", "[]", fail("method Calc.Nope is not bound")},
      {"unused plugin", "plugin:zzz.Run", "[]", fail("the zzz plugin is not used: call velk.Use with it before App.Run")},
      {"window service", "velk:window.IsMaximized", "[]", ok("false")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(call(r.method, r.args), r.reply);
  }
  // A bad argument names its position, counted from 1.
  EXPECT_TRUE(call("Calc.Add", R"([1,"two"])").starts_with(fail("invalid argument 2: ").substr(0, 64)));
  EXPECT_TRUE(call("Calc.Sum", R"(["s",1,"x"])").starts_with(fail("invalid argument 3: ").substr(0, 64)));
}

TEST_F(ServicesTest, WindowServiceActsOnTheCaller) {
  native->maximized = true;
  EXPECT_EQ(call("velk:window.IsMaximized", "[]"), ok("true"));
  w->SetTitle("before");
  EXPECT_EQ(call("velk:window.SetTitle", "[]"), ok("null"));
  EXPECT_EQ(w->Title(), "") << "SetTitle without an argument sets an empty title";
  EXPECT_EQ(call("velk:window.Unmaximize", "[]"), ok("null"));
  EXPECT_FALSE(native->maximized);
}

TEST_F(ServicesTest, UntrustedCallsAreRefusedAndNeverRun) {
  w->trusted = false;
  std::string got = call("velk:window.Minimize", "[]");
  EXPECT_EQ(got, fail("velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins"));
  for (const std::string& c : *calls) EXPECT_NE(c, "minimize");
}

TEST(BindTest, RulesAndTexts) {
  bindCalc();
  Service again("Calc");
  again.Method("Other", [] { return 1; });
  base::Error err = Bind("", std::move(again));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "velk: a service named Calc is already bound");
  bool found = false;
  base::Result<std::string> r = callMethod("Calc.Add", {}, {{"1"}, {"2"}}, found);
  ASSERT_TRUE(r) << "the first service still answers";
  EXPECT_EQ(*r, "3");

  struct Row {
    const char* name;
    bool valid;
  };
  const Row rows[] = {{"Files", true}, {"_x$9", true}, {"$", true}, {"9lives", false}, {"a.b", false},
                      {"a-b", false},  {"plugin:x", false}, {"名字", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Service bad;
    bad.Method("Go", [] {});
    base::Error e2 = Bind(row.name, std::move(bad));
    if (row.valid) {
      EXPECT_FALSE(e2) << e2.Text();
    } else {
      EXPECT_EQ(e2.Text(), fmt::format("velk: service name {} is not a valid identifier", base::Quote(row.name)));
    }
  }
  EXPECT_EQ(Bind("Empty", Service()).Text(), "velk: Empty has no exported methods to bind");

  Service names("Ordered");
  names.Method("b", [] {}).Method("a", [] {}).Method("C", [] {});
  Lines order;
  for (const auto& [name, fn] : names.Methods()) order.push_back(name);
  EXPECT_EQ(order, (Lines{"C", "a", "b"}));

  Service plugin;
  plugin.Method("Ping", [] { return std::string("pong"); });
  ASSERT_FALSE(Use({.Name = "pingx", .Service = plugin}));
  base::Result<std::string> pong = callMethod("plugin:pingx.Ping", {}, {}, found);
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(*pong, R"("pong")");
  EXPECT_TRUE(Use({.Name = "wrongx", .Service = 42}));
}

}  // namespace
}  // namespace velk
