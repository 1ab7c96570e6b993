/*
 * Tests how services are bound and how a page calls them, using the headless backend and a fake
 * native window. The ServicesTest fixture starts the backend once per suite. Before each test it
 * binds the Calc and Chan services (each only once per process), builds a trusted window, feeds it
 * the document's hello message and drains the main loop. A test sends call and channel messages as
 * page text, then drains the main loop until the fake window's recorded "eval " calls hold the
 * reply it waits for. The global streams object is written by the Chan operations and read by the
 * tests, so SetUp resets it; the BindTest cases call callMethod directly, without a window.
 */
#include "velk/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velk/app.h"
#include "velk/bridge.h"
#include "velk/fake_native_window_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/plugins.h"
#include "base/strings.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using testing::FakeNativeWindow;

// Becomes the window's secret in SetUp and is prefixed to the hello message, the one message sent
// before the document's own secret is in use.
constexpr std::string_view kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The dynamic_cast to a reference throws std::bad_cast unless backend() really is the headless
// backend, so these tests run only against it.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// The record that Calc.Move takes and returns; the Describe below maps it to the JSON members "x"
// and "y".
struct Spot {
  std::int64_t X = 0;
  std::int64_t Y = 0;
};

}  // namespace
}  // namespace velk

// Field names are matched exactly: in CallsTable, {"X":1,"y":2} leaves X at 0 because "X" is not
// "x".
template <>
struct base::json::Describe<velk::Spot> {
  static constexpr auto fields = std::tuple{base::json::F("x", &velk::Spot::X), base::json::F("y", &velk::Spot::Y)};
};

namespace velk {
namespace {

// What the channel operations saw, read by the tests.
struct Streams {
  // Atomic because the channel operations may run on another thread while the test reads the
  // counters between main-loop drains.
  std::atomic<int> sent{0};
  // Set in done() only after err is stored, so a test that sees finished as true and then calls
  // error() reads the final text.
  std::atomic<bool> finished{false};
  std::mutex mu;
  std::string err;
  // Runs in every SetUp: the services are bound only once per process, so this shared state would
  // otherwise carry over from one test to the next.
  void reset() {
    sent = 0;
    finished = false;
    std::lock_guard lock(mu);
    err.clear();
  }
  void done(const base::Error& e) {
    {
      std::lock_guard lock(mu);
      err = e.Text();
    }
    finished = true;
  }
  std::string error() {
    std::lock_guard lock(mu);
    return err;
  }
};
// Shared by every Chan operation and every test; it is only meaningful for one call at a time.
Streams streams;

// The channel service, bound once for the whole run.
void bindChan() {
  // A function-local static initializer runs once per process, although SetUp calls bindChan
  // before every test; a second Bind of "Chan" would fail.
  static const bool bound = [] {
    Service s("Chan");
    // Sends strings of the given lengths, stopping at the first failure.
    s.Method("Send", [](Channel<std::string> ch, Rest<std::int64_t> sizes) {
         // Stays empty when every send succeeds, so done() then records an empty error text.
         base::Error err;
         for (std::int64_t n : sizes.Values) {
           // Send returns an Error that is true on failure. Example: arguments [1,3,4] use channel
           // 1 and send "xxx" and then "xxxx".
           if ((err = ch.Send(std::string(static_cast<size_t>(n), 'x')))) break;
           ++streams.sent;
         }
         streams.done(err);
       })
        .Method("Probe", [](const CallContext& ctx, Channel<int> ch) {
          // ChannelEnds uses this to observe a channel that the page closed before the call
          // started: both the context and the send report it.
          base::Error err = ch.Send(1);
          return fmt::format("done={} send={}", ctx.Ctx.Done(), err.Text());
        })
        .Method("NotANumber", [](Channel<double> ch) {
          // A value JSON cannot hold is refused and the channel stays open.
          std::string refused = ch.Send(std::nan("")).Text();
          // The second value is sent once more only to read its error text; when the first try
          // succeeds the text is "sent".
          return refused + " then " + (ch.Send(2.5) ? ch.Send(2.5).Text() : "sent");
        })
        .Method("CloseTwice", [](Channel<int> ch) {
          (void)ch.Send(7);
          // The second Close must send no second end message, and the later Send reports "velk:
          // channel closed".
          ch.Close();
          ch.Close();
          return ch.Send(8).Text();
        })
        .Method("Two", [](Channel<int> a, Channel<int> b) {
          // Each thread sends 1 to 200 into its own channel, so the two channels' messages
          // interleave while each must keep its own order.
          auto pump = [](Channel<int> ch) {
            for (int i = 1; i <= 200; ++i) (void)ch.Send(i);
          };
          std::thread ta(pump, a);
          std::thread tb(pump, b);
          ta.join();
          tb.join();
        })
        .Method("Keys", [](std::map<std::int64_t, std::string> m, std::map<double, bool> f) {
          // With f holding two entries, key 2 is replaced by "n"; MapsKeyedByNumbers relies on
          // this.
          m[static_cast<std::int64_t>(f.size())] = "n";
          return m;
        });
    // An empty name binds the service under its own name, here "Chan"; RulesAndTexts shows the
    // same for "Calc".
    EXPECT_FALSE(Bind("", std::move(s)));
    return true;
  }();
  (void)bound;
}

// The test service, bound once for the whole run.
void bindCalc() {
  static const bool bound = [] {
    Service s("Calc");
    s.Method("Add", [](std::int64_t a, std::int64_t b) { return a + b; })
        .Method("Sum", [](std::string label, Rest<double> xs) {
          double t = 0;
          for (double x : xs.Values) t += x;
          // The sum is cut to an integer: 1 + 2 + 3.5 = 6.5 gives "s=6".
          return label + "=" + std::to_string(static_cast<std::int64_t>(t));
        })
        .Method("Move", [](Spot p, std::int64_t by) { return Spot{p.X + by, p.Y + by}; })
        .Method("Check", [](bool fail) -> base::Error { return fail ? base::Error::New("checked: no") : base::Error(); })
        .Method("Boom", []() -> int { throw std::runtime_error("boom"); })
        .Method("Ratio", [](double a, double b) { return a / b; })
        .Method("Caller", [](const CallContext& ctx) { return CallerWindow(ctx) != nullptr; })
        .Method("Maybe", [](std::int64_t n) -> base::Result<std::vector<std::string>> {
          if (n < 0) return std::unexpected(base::Error::New("negative"));
          // For n == 0 this is an empty vector, which the reply encodes as [] rather than null.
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
    // Static so that the handler outlives every test of the suite.
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    // Runs each function that markReady hands back, which puts the app in its ready state before
    // any window exists.
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override {
    // The returned remover is kept and called in TearDown, after the windows are destroyed and the
    // loop is drained.
    off_all_closed = App.OnWindowAllClosed([] {});
    bindCalc();
    bindChan();
    streams.reset();
    auto n = std::make_unique<FakeNativeWindow>();
    // The raw pointer is taken before ownership moves into the Window; the Window keeps the fake
    // alive while tests read it.
    native = n.get();
    // Shared with the fake, so the test sees each native call the window makes, including every
    // "eval " of page script.
    calls = n->calls;
    w = std::make_shared<Window>(std::move(n));
    w->secret = std::string(kSecret);
    // UntrustedCallsAreRefusedAndNeverRun sets this back to false to check that calls are refused.
    w->trusted = true;
    w->resetPage();  // the first document's context
    // Registers the window so that TearDown finds it through Windows().
    addWindow(w);
    // The document introduces itself; its messages carry its own secret.
    w->handleMessage(std::string(kSecret) +
                     R"({"t":"hello","s":"ZYXWVUTSRQPONMLKJIHGFEDCBA","r":"KKKKKKKKKKKKKKKKKKKKKKKKKK"})");
    // The program's answer to the introduction goes first, on its own.
    mainLoop().Drain();
    // Leaves only calls made after setup, so every count a test takes starts at zero.
    calls->clear();
  }
  void TearDown() override {
    // Destroying queues main-loop work; draining runs it before the next test builds a fresh
    // window.
    for (const std::shared_ptr<Window>& win : Windows()) win->Destroy();
    mainLoop().Drain();
    off_all_closed();
  }
  // The reply's JSON object to one call message.
  std::string call(const std::string& method, const std::string& args) {
    // Clearing first means an earlier test's evals cannot be taken for this reply.
    calls->clear();
    page(R"({"t":"call","id":1,"k":"k","m":")" + method + R"(","a":)" + args + "}");
    // Gives up after about 5000 rounds of 1 ms, roughly five seconds, and returns "no reply".
    for (int i = 0; i < 5000; ++i) {
      mainLoop().Drain();
      for (const std::string& c : *calls) {
        if (std::optional<std::string> batch = c.starts_with("eval ") ? batchText(c.substr(5)) : std::nullopt) {
          // The first recorded eval that batchText parses is taken; stripping its first and last
          // characters turns a one-message batch "[{...}]" into that message's object.
          return batch->substr(1, batch->size() - 2);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "no reply";
  }

  // Sends one page message (without the document's secret).
  void page(const std::string& json) { w->handleMessage(w->docSecret + json); }
  // Sends the same call as call() but does not wait, for tests that wait on a condition of their
  // own; id 1 and key "k" match ok(), fail() and kHead.
  void startCall(const std::string& method, const std::string& args) {
    calls->clear();
    page(R"({"t":"call","id":1,"k":"k","m":")" + method + R"(","a":)" + args + "}");
  }
  // Drains the main loop until `until` holds; false when it never did.
  bool pump(const std::function<bool()>& until) {
    // Allows about twenty seconds, more than call(), because the channel tests move megabytes
    // through the page.
    for (int i = 0; i < 20000; ++i) {
      mainLoop().Drain();
      if (until()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Every evaluation the page got, joined.
  std::string evals() const {
    std::string all;
    for (const std::string& c : *calls) {
      if (c.starts_with("eval ")) all += c.substr(5) + "\n";
    }
    return all;
  }
  // Everything the page got until the call's reply.
  std::string run(const std::string& method, const std::string& args) {
    startCall(method, args);
    // The reply is the call's last message, so every channel message and end message that came
    // before it is already in evals().
    if (!pump([&] { return evals().find(R"("t":"reply","id":1)") != std::string::npos; })) return "no reply";
    return evals();
  }

  std::shared_ptr<Window> w;
  FakeNativeWindow* native = nullptr;
  std::shared_ptr<Lines> calls;
  Remover off_all_closed;
};

// The text must match the encoder byte for byte, members in this order, since the tests compare
// whole strings.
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
      {"a number", "Calc.Ratio", "[3,2]", ok("1.5")},
      {"a result JSON cannot hold", "Calc.Ratio", "[1,0]", fail("cannot encode result: json: unsupported value: +Inf")},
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
    // Each row is compared as the whole reply text.
    EXPECT_EQ(call(r.method, r.args), r.reply);
  }
  // A bad argument names its position, counted from 1.
  EXPECT_TRUE(call("Calc.Add", R"([1,"two"])").starts_with(fail("invalid argument 2: ").substr(0, 64)));
  EXPECT_TRUE(call("Calc.Sum", R"(["s",1,"x"])").starts_with(fail("invalid argument 3: ").substr(0, 64)));
}

TEST_F(ServicesTest, WindowServiceActsOnTheCaller) {
  native->maximized = true;
  // The window service reads the fake's maximized flag of the calling window.
  EXPECT_EQ(call("velk:window.IsMaximized", "[]"), ok("true"));
  w->SetTitle("before");
  EXPECT_EQ(call("velk:window.SetTitle", "[]"), ok("null"));
  // A missing argument takes its zero value, as in CallsTable, so the title becomes empty.
  EXPECT_EQ(w->Title(), "") << "SetTitle without an argument sets an empty title";
  EXPECT_EQ(call("velk:window.Unmaximize", "[]"), ok("null"));
  EXPECT_FALSE(native->maximized);
}

TEST_F(ServicesTest, UntrustedCallsAreRefusedAndNeverRun) {
  w->trusted = false;
  std::string got = call("velk:window.Minimize", "[]");
  EXPECT_EQ(got, fail("velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins"));
  // The operation must not have run at all; its native call would be recorded as "minimize".
  for (const std::string& c : *calls) EXPECT_NE(c, "minimize");
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  // Counts occurrences that do not overlap, since the search resumes after each match.
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

// A channel message for channel 1 of key "k"; the value follows "p". Its 30 characters are counted
// in the sizes below.
constexpr std::string_view kHead = R"({"t":"chan","c":1,"k":"k","p":)";
// The same head with "a":1 before "p", so a message that asks for an acknowledgement does not
// contain kHead.
constexpr std::string_view kAskHead = R"({"t":"chan","c":1,"k":"k","a":1,"p":)";
constexpr std::string_view kEnd = R"({"t":"chan","c":1,"k":"k","end":true})";

TEST_F(ServicesTest, BlockedSenderEndsWhenThePageNavigates) {
  // 48 values of 64 KiB: the 17th passes 1 MiB unacknowledged, the page never
  // takes anything.
  std::string sizes;
  // The leading "1" prepended by startCall is the channel's id; these are the 48 sizes after it.
  for (int i = 0; i < 48; ++i) sizes += ",65536";
  startCall("Chan.Send", "[1" + sizes + "]");
  // With each value counted as 30 + 65538 + 2 = 65570, fifteen values make 983550, below 1 MiB,
  // and sixteen make 1049120, so the seventeenth send waits.
  ASSERT_TRUE(pump([] { return streams.sent.load() == 16; }));
  // Navigating ends the page's context, which wakes the waiting sender with a closed channel.
  w->resetPage();
  ASSERT_TRUE(pump([] { return streams.finished.load(); }));
  EXPECT_EQ(streams.sent.load(), 16) << "the sender waits once 1 MiB or more is unacknowledged";
  EXPECT_EQ(streams.error(), "velk: channel closed");
  mainLoop().Drain();
  EXPECT_EQ(count(evals(), std::string(kEnd)), 0u) << "a channel of an ended page gets no end message";
}

TEST_F(ServicesTest, MainThreadSenderNeverBlocks) {
  bool found = false;
  std::vector<base::json::Raw> args{{"1"}};
  for (int i = 0; i < 48; ++i) args.push_back({"65536"});
  // Called directly on the test's thread, which acts as the main thread here; such a sender never
  // waits, so all 48 values go out.
  base::Result<std::string> r = callMethod("Chan.Send", w->pageContext(), "k", args, found);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(streams.sent.load(), 48);
  EXPECT_EQ(streams.error(), "");
  mainLoop().Drain();
  // The end message is queued on the main loop and only shows after this drain.
  EXPECT_EQ(count(evals(), std::string(kEnd)), 1u);
}

TEST_F(ServicesTest, AcknowledgementReleasesTheSender) {
  // Two values of exactly 512 KiB counted (head + JSON + 2) each ask for an
  // acknowledgement and fill the window; the third waits for n = 1.
  const std::int64_t exact = 524288 - static_cast<std::int64_t>(kHead.size()) - 2 - 2;
  std::string args = fmt::format("[1,{},{},10]", exact, exact);
  startCall("Chan.Send", args);
  ASSERT_TRUE(pump([&] { return count(evals(), std::string(kAskHead)) == 2; }));
  EXPECT_EQ(count(evals(), std::string(kHead)), 0u) << "both values ask";
  EXPECT_FALSE(streams.finished.load());
  // An acknowledgement with another document's key must not release the sender.
  page(R"({"t":"chan-ack","c":1,"k":"other","n":1})");  // another document's key: ignored
  page(R"({"t":"chan-ack","c":1,"k":"k","n":1})");
  ASSERT_TRUE(pump([] { return streams.finished.load(); }));
  EXPECT_EQ(streams.sent.load(), 3);
  EXPECT_EQ(streams.error(), "");
}

TEST_F(ServicesTest, ChannelEnds) {
  {
    SCOPED_TRACE("the page closed the channel before the call registered it");
    // The page closes channel 1 before the call exists, so the call's channel starts out closed.
    page(R"({"t":"chan-close","c":1,"k":"k"})");
    std::string got = run("Chan.Probe", "[1]");
    EXPECT_NE(got.find(R"("v":"done=true send=velk: channel closed")"), std::string::npos) << got;
    EXPECT_EQ(count(got, std::string(kEnd)), 0u);
  }
  {
    SCOPED_TRACE("Close twice sends one end, before the reply");
    std::string got = run("Chan.CloseTwice", "[1]");
    EXPECT_EQ(count(got, std::string(kEnd)), 1u) << got;
    // The value sent before the first Close reached the page.
    EXPECT_NE(got.find(std::string(kHead) + "7}"), std::string::npos);
    EXPECT_LT(got.find(std::string(kEnd)), got.find(R"("t":"reply")"));
    EXPECT_NE(got.find(R"("v":"velk: channel closed")"), std::string::npos);
  }
  {
    SCOPED_TRACE("returning without closing ends the channel, then replies");
    std::string got = run("Chan.Send", "[1,3,4]");
    EXPECT_EQ(count(got, std::string(kEnd)), 1u) << got;
    // The last value comes before the end message, and the end message comes before the reply.
    EXPECT_LT(got.find(std::string(kHead) + R"("xxxx"})"), got.find(std::string(kEnd)));
    EXPECT_LT(got.find(std::string(kEnd)), got.find(R"("t":"reply")"));
  }
  {
    SCOPED_TRACE("a value that cannot be encoded");
    std::string got = run("Chan.NotANumber", "[1]");
    EXPECT_NE(got.find(R"("v":"velk: cannot encode channel value: json: unsupported value: NaN then sent")"), std::string::npos) << got;
  }
  {
    SCOPED_TRACE("an id that is not a channel");
    // Both 0 and a string are refused as channel ids, naming argument 1.
    EXPECT_NE(run("Chan.Probe", "[0]").find(R"("e":"invalid argument 1: not a Channel")"), std::string::npos);
    EXPECT_NE(run("Chan.Probe", R"(["x"])").find(R"("e":"invalid argument 1: not a Channel")"), std::string::npos);
  }
}

TEST_F(ServicesTest, TwoChannelsFromTwoThreadsKeepTheirOrder) {
  std::string got = run("Chan.Two", "[1,2]");
  for (int c : {1, 2}) {
    SCOPED_TRACE(c);
    // The doubled braces are literal braces in fmt's format string.
    std::string head = fmt::format(R"({{"t":"chan","c":{},"k":"k","p":)", c);
    size_t at = 0;
    for (int i = 1; i <= 200; ++i) {
      // Each value is searched for after the previous one, so a value out of order on its channel
      // is not found.
      size_t next = got.find(head + std::to_string(i) + "}", at);
      ASSERT_NE(next, std::string::npos) << i;
      at = next;
    }
    EXPECT_NE(got.find(fmt::format(R"({{"t":"chan","c":{},"k":"k","end":true}})", c), at), std::string::npos);
  }
}

TEST_F(ServicesTest, MapsKeyedByNumbers) {
  // Keys are written in the order of their decimal forms.
  std::string got = run("Chan.Keys", R"([{"10":"a","2":"b"},{"1.5":true,"-2":false}])");
  EXPECT_NE(got.find(R"("v":{"10":"a","2":"n"})"), std::string::npos) << got;
  // A key that is not a number fails decoding of the first argument.
  got = run("Chan.Keys", R"([{"x":"a"}])");
  EXPECT_NE(got.find(R"("e":"invalid argument 1: )"), std::string::npos) << got;
}

// Operations a page could never call by name, or that would silently
// replace another, make binding fail; nothing of the service is bound.
TEST(BindTest, OperationNamesAreRefused) {
  struct Row {
    const char* name;  // of the service
    // Fills the service; internal picks bindInternal, which takes the "plugin:" names that Bind
    // refuses.
    std::function<void(Service&)> describe;
    bool internal;
    std::string want;
  };
  const Row rows[] = {
      {"Nameless", [](Service& s) { s.Method("Read", [] {}).Method("", [] {}); }, false,
       "velk: service Nameless: an operation has an empty name: give every operation a name"},
      {"Dotted", [](Service& s) { s.Method("Read", [] {}).Method("files.Read", [] {}); }, false,
       "velk: service Dotted: operation name \"files.Read\" holds \".\", which joins service and operation in a "
       "call: name it without one"},
      {"Twice", [](Service& s) { s.Method("Read", [] { return 1; }).Method("Read", [] { return 2; }); }, false,
       "velk: service Twice: operation Read is described twice: give each operation a name of its own"},
      {"plugin:twice", [](Service& s) { s.Method("Go", [] {}).Method("Go", [] {}).Method("", [] {}); }, true,
       "velk: service plugin:twice: operation Go is described twice: give each operation a name of its own"},
      {"OnlyNameless", [](Service& s) { s.Method("", [] {}); }, false,
       "velk: service OnlyNameless: an operation has an empty name: give every operation a name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Service s;
    r.describe(s);
    // A repeated name keeps only its first description; the OnlyNameless row holds neither "Read"
    // nor "Go".
    EXPECT_EQ(s.Methods().count("Read") + s.Methods().count("Go"), r.name == std::string("OnlyNameless") ? 0u : 1u)
        << "the first description stays";
    base::Error err = r.internal ? bindInternal(r.name, std::move(s)) : Bind(r.name, std::move(s));
    EXPECT_EQ(err.Text(), r.want);
    bool found = true;
    (void)callMethod(std::string(r.name) + ".Read", {}, "k", {}, found);
    EXPECT_FALSE(found) << "nothing was bound";
    Service fixed;
    fixed.Method("Read", [] {});
    // Binding a correct service under the same name must succeed, which shows the refused bind
    // reserved nothing.
    EXPECT_FALSE(r.internal ? bindInternal(r.name, std::move(fixed)) : Bind(r.name, std::move(fixed)))
        << "the name is still free";
  }
}

// The log line of an operation that threw ends with the stack of the
// thread that caught it.
TEST(BindTest, APanicIsLoggedWithTheStack) {
  bindCalc();
  bool found = false;
  ::testing::internal::CaptureStderr();
  base::Result<std::string> r = callMethod("Calc.Boom", {}, "k", {}, found);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "panic: boom");
  size_t at = log.find("velk: panic in Calc.Boom: boom\n");
  ASSERT_NE(at, std::string::npos) << log;
  std::string trace = log.substr(at + std::string_view("velk: panic in Calc.Boom: boom\n").size());
  // The stack starts at frame #0 right after the panic line, and frame #2 shows that it has at
  // least three frames.
  EXPECT_TRUE(trace.starts_with("#0 0x")) << log;
  EXPECT_NE(trace.find("\n#2 0x"), std::string::npos) << "frames down to the thread's start: " << log;
}

TEST(BindTest, RulesAndTexts) {
  bindCalc();
  Service again("Calc");
  again.Method("Other", [] { return 1; });
  base::Error err = Bind("", std::move(again));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "velk: a service named Calc is already bound");
  bool found = false;
  // Arguments are raw JSON texts, so "1" and "2" give "3".
  base::Result<std::string> r = callMethod("Calc.Add", {}, "k", {{"1"}, {"2"}}, found);
  ASSERT_TRUE(r) << "the first service still answers";
  EXPECT_EQ(*r, "3");

  struct Row {
    const char* name;
    bool valid;
  };
  // Names from letters, digits, "_" and "$" not starting with a digit are accepted; a dot, a dash,
  // the "plugin:" prefix and non-ASCII letters are refused.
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
  // Names are ordered by their bytes, so the uppercase "C" comes before "a".
  EXPECT_EQ(order, (Lines{"C", "a", "b"}));

  Service plugin;
  plugin.Method("Ping", [] { return std::string("pong"); });
  ASSERT_FALSE(Use({.Name = "pingx", .Service = plugin}));
  // Use binds the plugin's service under "plugin:" plus its name.
  base::Result<std::string> pong = callMethod("plugin:pingx.Ping", {}, "k", {}, found);
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(*pong, R"("pong")");
  // A Service field that holds no Service makes Use return an error.
  EXPECT_TRUE(Use({.Name = "wrongx", .Service = 42}));
}

}  // namespace
}  // namespace velk
