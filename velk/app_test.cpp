/*
 * Tests for start-up argument and environment handling, the app's name and version, the published
 * shown locale, plugin registration and binding errors, backend choice, and the main loop running
 * on the headless backend. Every test shares one process: the App object, the plugin registry and
 * the backend persist between tests. Later expectations depend on that, such as names registered
 * by earlier rows or tests counting as already used.
 */
#include "velk/app.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/plugins.h"
#include "velk/shownlocale.h"
#include "velk/updater.h"

namespace velk {
namespace {

// Only the first marker is removed, and element 0 (the program path) is never examined. So
// {"/p","A",m,m} keeps its last m, and {m,"A"} stays unchanged.
TEST(StartupTest, TakeLoginArg) {
  using V = std::vector<std::string>;
  const std::string m = "--velk-opened-at-login";
  struct Row {
    const char* label;
    V in, want;
  } rows[] = {
      {"removed, others keep order", {"/p", m, "A", "B"}, {"/p", "A", "B"}},
      {"only the first of two", {"/p", "A", m, m}, {"/p", "A", m}},
      {"program path position left alone", {m, "A"}, {m, "A"}},
      {"none", {"/p", "A"}, {"/p", "A"}},
      {"empty", {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(startup::takeLoginArg(r.in), r.want);
  }
}

TEST(StartupTest, DevMarkerIsNeverInherited) {
  for (const char* v : {"1", "0", ""}) {
    SCOPED_TRACE(v);
    ::setenv("VELK_DEV", v, 1);
    // Only "1" turns the dev marker on, and only in a non-production build. "0" and the empty
    // value read as off, yet the variable is removed in every case.
    EXPECT_EQ(startup::takeDevMarker(), !productionBuild() && std::string_view(v) == "1");
    EXPECT_EQ(std::getenv("VELK_DEV"), nullptr);
  }
  EXPECT_EQ(std::getenv("VELK_DEV"), nullptr);  // taken out at start-up too
}

TEST(AppTest, NameVersionAndArgs) {
  // Without a name set, the package record's (this build has an identifier,
  // so the build-time record stands).
  EXPECT_EQ(App.Name(), "Sunny Tavro");
  EXPECT_EQ(App.Version(), "0.1.0");
  // SetVersion replaces the build-time version for the rest of the process.
  App.SetVersion("2.0.0");
  EXPECT_EQ(App.Version(), "2.0.0");
  EXPECT_EQ(App.activationPolicy(), "regular");
  ASSERT_FALSE(Args().empty());
  EXPECT_FALSE(startup::startFolder().empty());
}

TEST(ShownLocaleTest, NoneUntilPublished) {
  // Holds only while no earlier test in this process has published a locale.
  EXPECT_EQ(currentShownLocale(), nullptr);
  publishShownLocale({"de-CH", {"de-CH", "en"}, {"de-CH", 1, 24}});
  const ShownLocale* first = currentShownLocale();
  ASSERT_NE(first, nullptr);
  publishShownLocale({"fr", {"fr"}, {}});
  EXPECT_EQ(currentShownLocale()->Locale, "fr");
  // The test requires that a later publish neither alters nor frees a record a reader already
  // holds.
  EXPECT_EQ(first->Locale, "de-CH");  // a reader's record stays as it was
}

TEST(PluginsTest, Names) {
  struct Row {
    std::string name;
    std::string err;  // empty: accepted
  } rows[] = {
      {"updater", ""},
      {"a", ""},
      {"a-1", ""},
      {"b2", ""},
      {"", "velk: plugin name \"\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"1a", "velk: plugin name \"1a\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"-a", "velk: plugin name \"-a\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"Updater", "velk: plugin name \"Updater\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"a_b", "velk: plugin name \"a_b\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"éa", "velk: plugin name \"éa\" must be lowercase letters, digits and hyphens, starting with a letter"},
      {"velk", "velk: plugin name \"velk\" is reserved"},
      {"updater", "velk: plugin updater is already used"},
  };
  // Rows run in order against the one process-wide registry. The first "updater" row registers the
  // name, which is why the identical last row is refused as already used.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Error err = Use(Plugin{r.name, {}, {}});
    EXPECT_EQ(err.Text(), r.err);
  }
}

TEST(PluginsTest, SetupFailureKeepsTheNameAndWrapsTheCause) {
  base::Error cause = base::Error::New("disk full");
  base::Error err = Use(Plugin{"broken", {}, [&] { return cause; }});
  EXPECT_EQ(err.Text(), "velk: plugin broken: disk full");
  EXPECT_TRUE(base::Is(err, cause));
  // A setup function's failure still leaves the name taken.
  EXPECT_EQ(Use(Plugin{"broken", {}, {}}).Text(), "velk: plugin broken is already used");
}

TEST(PluginsTest, BindFailureIsNotRecorded) {
  // The binder gets the name with a "plugin:" prefix, and plugin services are flagged internal.
  setServiceBinder([](const std::string& name, const std::any&, bool internal) {
    EXPECT_TRUE(internal);
    return base::Errorf("velk: {} has no exported methods to bind", name);
  });
  EXPECT_EQ(Use(Plugin{"svc", 1, {}}).Text(), "velk: plugin svc: plugin:svc has no exported methods to bind");
  setServiceBinder(nullptr);
  // Unlike a setup failure, a failed bind leaves the name unregistered, so the same name is
  // accepted once the binder is cleared.
  EXPECT_FALSE(Use(Plugin{"svc", 1, {}}));  // a corrected retry succeeds
}

TEST(PluginsTest, NotBound) {
  ASSERT_FALSE(Use(Plugin{"used", {}, {}}));
  // A "plugin:" method gets the "not used" hint only when its plugin name isn't registered. The
  // name is the text before the dot, or all of it when there is no dot. Registered plugins and
  // other methods get the plain message.
  EXPECT_EQ(notBound("plugin:updater2.Check").Text(),
            "the updater2 plugin is not used: call velk.Use with it before App.Run");
  EXPECT_EQ(notBound("plugin:used.Check").Text(), "method plugin:used.Check is not bound");
  EXPECT_EQ(notBound("plugin:nodot").Text(), "the nodot plugin is not used: call velk.Use with it before App.Run");
  EXPECT_EQ(notBound("files.Open").Text(), "method files.Open is not bound");
}

// The process's queue over the process's backend (the headless one): posts
// from other threads and a RunOnMain round trip are served by the running
// loop, and WhenReady after the ready step posts.
class DrainingHandler : public headless::QuietHandler {
 public:
  // Work posted to the main loop runs when the backend dispatches, so RunOnMain from other threads
  // is served by the running loop.
  void Dispatch() override { mainLoop().Drain(); }
  void Ready() override {
    // Runs the callbacks that WhenReady queued before the app became ready.
    for (auto& fn : App.markReady()) fn();
  }
};

// Until the macOS backend exists, an Apple build runs headless and says so at
// start-up; elsewhere the headless backend is the backend and nothing is said.
TEST(BackendTest, HeadlessWhereANativeBackendBelongsIsSaid) {
  // An empty platform name means a build with no native backend to miss, so no notice is shown.
  EXPECT_EQ(headlessNotice(""), "");
  EXPECT_EQ(headlessNotice("macOS"),
            "velk: this build has no macOS backend yet: running on the headless backend, which shows no windows, "
            "menus, dialogs or notifications");
  EXPECT_EQ(backend().Name(), "headless");
}

TEST(BackendTest, ChoiceFollowsTheDisplayAndVELK_BACKEND) {
  struct Row {
    const char* name;
    std::string_view forced, display, wayland;
    bool linux_build;
    std::string_view want;
  };
  // A forced value is honoured only for a known word, and a non-Linux build always gets headless,
  // even when "gtk" is forced with a display.
  for (const Row& r : {
           Row{"X display", "", ":0", "", true, "gtk"},
           Row{"Wayland display", "", "", "wayland-0", true, "gtk"},
           Row{"no display", "", "", "", true, "headless"},
           Row{"forced headless", "headless", ":0", "", true, "headless"},
           Row{"forced gtk", "gtk", "", "", true, "gtk"},
           Row{"unknown word", "other", "", "", true, "headless"},
           Row{"not Linux", "gtk", ":0", "", false, "headless"},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(chooseBackend(r.forced, r.display, r.wayland, r.linux_build), r.want);
  }
}

TEST(ProcessLoopTest, RunOnMainThroughTheBackend) {
  auto* b = dynamic_cast<headless::Backend*>(&backend());
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(isMainThread());
  static DrainingHandler handler;  // the process's backend keeps it
  ASSERT_FALSE(b->Init(handler, {App.Name(), App.activationPolicy()}));
  std::vector<std::string> order;
  std::thread worker;
  App.WhenReady([&] {
    order.push_back("ready");
    EXPECT_TRUE(App.IsReady());
    App.WhenReady([&] { order.push_back("later"); });  // posted, not inline
    order.push_back("after");
    // onMainValue blocks the worker until the main thread returns "v". The last RunOnMain quits
    // the backend, which lets Run return.
    worker = std::thread([&] {
      RunOnMain([&] { order.push_back("from worker"); });
      std::string v = onMainValue<std::string>([] { return std::string("v"); });
      RunOnMain([&, v] {
        order.push_back(v);
        backend().Quit();
      });
    });
  });
  ASSERT_FALSE(b->Run());
  worker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "after", "later", "from worker", "v"}));
}

}  // namespace
}  // namespace velk
