#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json_read.h"
#include "velk/app.h"
#include "velk/download.h"
#include "velk/e2e/e2e_test.h"
#include "velk/e2e/site_test.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

namespace fs = std::filesystem;

// Pages of two loopback sites asking for new windows, which the opener's
// window-open handler grants whatever they ask; the popups live in real
// WebKitGTK windows.
class PopupsE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
  // A window showing `url`, loaded, whose page may open any window.
  std::shared_ptr<Window> opener(const std::string& url) {
    auto w = NewWindow({.Title = "opener", .Width = 420, .Height = 300, .X = 80, .Y = 80});
    Page page = *w->Page();
    page.SetWindowOpenHandler([this](const WindowOpenRequest& r) {
      asked.push_back(r.URL);
      return std::optional<WindowOptions>(WindowOptions{.Title = "popup", .Width = 320, .Height = 240, .X = 240, .Y = 200});
    });
    int finished = 0;
    page.OnDidFinishLoad([&finished] { ++finished; });
    EXPECT_FALSE(page.LoadURL(url));
    EXPECT_TRUE(Until([&] { return finished > 0; }));
    return w;
  }
  // The popup of `opener` whose document is `url`, loaded; none when it did
  // not come.
  std::shared_ptr<Window> popupAt(const std::shared_ptr<Window>& from, const std::string& url) {
    std::shared_ptr<Window> found;
    Until([&] {
      for (const std::shared_ptr<Window>& w : Windows()) {
        if (w == from) continue;
        Page p = *w->Page();
        if (eval(p, "location.href + ' ' + document.readyState") == fmt::format(R"("{} complete")", url)) found = w;
      }
      return found != nullptr;
    });
    return found;
  }
  // The address of every window but `from`, by its page.
  std::vector<std::string> others(const std::shared_ptr<Window>& from) {
    std::vector<std::string> out;
    for (const std::shared_ptr<Window>& w : Windows()) {
      if (w != from) out.push_back(w->Page()->URL());
    }
    return out;
  }

  std::vector<std::string> asked;  // what the open handler was asked for
};

// The attack: an untrusted page downloads a page of its own and asks for a
// window on the downloaded file, which would run trusted there (a local
// file is trusted), call the program and read the user's files. Web content
// may not open local files: the request is refused before the open handler
// hears of it, and no window shows the file. A window the page asks for
// afterwards still opens, so the refusal is seen in order.
TEST_F(PopupsE2E, AnUntrustedPageCannotOpenItsDownloadInANewWindow) {
  const fs::path root = fs::path(UserData()) / "popups";
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  App.SetPath("downloads", downloads.string());
  const fs::path secret = root / "secret.txt";
  ASSERT_FALSE(base::WriteFile(secret.string(), "the user's secret"));

  Site outside("127.0.0.2", {});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  outside.Set("/", R"(<!doctype html><p>outside</p><a id=dl href="/evil.html" download="evil.html">get</a>)");
  outside.Set("/marker", "<!doctype html><p>marker</p>");
  outside.Set("/evil.html", fmt::format(R"(<!doctype html><script>
let text = "unread";
try {{
  const x = new XMLHttpRequest();
  x.open("GET", "file://{}", false);
  x.send();
  text = x.responseText;
}} catch (e) {{ text = "refused"; }}
document.title = "read: " + text;
if (window.velk) velk.window.setTitle("called: " + text);
</script>)",
                                        secret.string()));

  auto w = opener(outside.Origin() + "/");
  Page page = *w->Page();
  ASSERT_FALSE(w->trusted);
  std::vector<Download> done;
  page.OnDownloadDone([&](Download& d) { done.push_back(d); });
  (void)eval(page, "document.getElementById('dl').click(); 1");
  ASSERT_TRUE(Until([&] { return !done.empty(); }));
  ASSERT_FALSE(done[0].Err) << done[0].Err.Text();
  ASSERT_EQ(done[0].Path, (downloads / "evil.html").string());

  (void)eval(page, fmt::format("window.open('file://{}', '_blank'); window.open('{}/marker', '_blank'); 1",
                               done[0].Path, outside.Origin()));
  ASSERT_NE(popupAt(w, outside.Origin() + "/marker"), nullptr);
  EXPECT_EQ(others(w), std::vector<std::string>{outside.Origin() + "/marker"});
  EXPECT_EQ(asked, std::vector<std::string>{outside.Origin() + "/marker"});
  for (const std::shared_ptr<Window>& o : Windows()) {
    EXPECT_EQ(o->Title().find("secret"), std::string::npos) << o->Title();
  }
  fs::remove_all(root);
}

// A form posted into a new window: the program cannot carry the post to
// the window it makes, so the request is refused, not sent again as a GET
// without its data.
TEST_F(PopupsE2E, AFormPostedToANewWindowIsRefused) {
  Site site("127.0.0.1", {{"/", R"(<!doctype html><form id=f method=post action="/submit" target="_blank">
<input name=q value=data></form>)"},
                          {"/submit", "<!doctype html><p>submitted</p>"},
                          {"/marker", "<!doctype html><p>marker</p>"}});
  ASSERT_FALSE(site.Origin().empty());
  auto w = opener(site.Origin() + "/");
  Page page = *w->Page();
  // The form is sent when the timer its submission set, due at once, fires:
  // before the later window.
  (void)eval(page, fmt::format(
                       "document.getElementById('f').submit(); setTimeout(() => window.open('{}/marker', '_blank'), 50); 1",
                       site.Origin()));
  ASSERT_NE(popupAt(w, site.Origin() + "/marker"), nullptr);
  EXPECT_EQ(others(w), std::vector<std::string>{site.Origin() + "/marker"});
  EXPECT_EQ(asked, std::vector<std::string>{site.Origin() + "/marker"});
}

// A frame of another site inside a trusted page opens a blank window: its
// document would share that frame's origin, so it is not trusted, however
// trusted the page around the frame is.
TEST_F(PopupsE2E, AFrameOfAnotherSiteGetsNoTrustedBlankWindow) {
  Site outside("127.0.0.2", {{"/frame", "<!doctype html><script>window.open('', '_blank');</script>"}});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  Site trusted("127.0.0.1", {});
  ASSERT_FALSE(trusted.Origin().empty());
  trusted.Set("/", fmt::format("<!doctype html><p>app</p><iframe src='{}/frame'></iframe>", outside.Origin()));
  auto w = opener(trusted.Origin() + "/");
  ASSERT_TRUE(w->trusted);
  std::shared_ptr<Window> popup = popupAt(w, "about:blank");
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(popup->trusted);
  Page popped = *popup->Page();
  EXPECT_EQ(eval(popped, "typeof velk === 'object' ? velk.window.close().then(() => 'ran', e => e.name) : 'none'"),
            R"("CallError")");
  EXPECT_FALSE(popup->IsDestroyed());
}

// A popup answers to whoever asked for it: an untrusted page's window on
// the application's own scheme, at the address the page chose, is not
// trusted; and an allowed http popup is not redirected by its server into
// the application's scheme.
TEST_F(PopupsE2E, APopupIsTrustedOnlyWhenWhoeverAskedWas) {
  const fs::path dist = fs::path(UserData()) / "popup-dist";
  fs::create_directories(dist);
  ASSERT_FALSE(base::WriteFile((dist / "popup.html").string(),
                               "<!doctype html><title>app page</title><script>"
                               "if (window.velk) velk.window.setTitle('called');</script>"));
  setenv("VELK_FRONTEND_DIST", dist.c_str(), 1);
  Site outside("127.0.0.2", {{"/", "<!doctype html><p>outside</p>"}});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  Site trusted("127.0.0.1", {{"/", "<!doctype html><p>app</p>"}, {"/marker", "<!doctype html><p>marker</p>"}});
  ASSERT_FALSE(trusted.Origin().empty());
  trusted.Redirect("/to-velk", "velk://localhost/popup.html?x=2");

  auto w = opener(outside.Origin() + "/");
  ASSERT_FALSE(w->trusted);
  (void)eval(*w->Page(), "window.open('velk://localhost/popup.html?x=1', '_blank'); 1");
  std::shared_ptr<Window> popup = popupAt(w, "velk://localhost/popup.html?x=1");
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(popup->trusted);
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(popup->Title(), "app page") << "the popup's script called the program";
  w->Destroy();
  popup->Destroy();

  auto app = opener(trusted.Origin() + "/");
  ASSERT_TRUE(app->trusted);
  (void)eval(*app->Page(), fmt::format("window.open('{0}/to-velk', '_blank');"
                                       "setTimeout(() => window.open('{0}/marker', '_blank'), 300); 1",
                                       trusted.Origin()));
  ASSERT_NE(popupAt(app, trusted.Origin() + "/marker"), nullptr);
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(trusted.Hits("/to-velk"), 1);
  for (const std::shared_ptr<Window>& o : Windows()) {
    if (o == app) continue;
    const std::string url = o->Page()->URL();
    EXPECT_FALSE(url.starts_with("velk:")) << url;
    EXPECT_NE(o->Title(), "called");
  }
  unsetenv("VELK_FRONTEND_DIST");
  fs::remove_all(dist);
}

// A trusted page's popup reloads, and its server now redirects: the
// redirect is no reload. One to another site goes to the popup's
// will-navigate listeners, which refuse it; one into the application's
// scheme is refused before them, as any move of a page's window there is.
// Neither reaches its address, and the popup stays where it was.
TEST_F(PopupsE2E, APopupsReloadIsNotRedirectedUnasked) {
  const fs::path dist = fs::path(UserData()) / "popup-reload-dist";
  fs::create_directories(dist);
  Site trusted("127.0.0.1", {});
  Site outside("127.0.0.2", {});
  ASSERT_FALSE(trusted.Origin().empty());
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  ASSERT_FALSE(base::WriteFile((dist / "app.html").string(),
                               fmt::format("<!doctype html><title>app page</title><img src='{}/app-shown'>",
                                           trusted.Origin())));
  setenv("VELK_FRONTEND_DIST", dist.c_str(), 1);
  trusted.Set("/", "<!doctype html><p>app</p>");
  struct Row {
    const char* name;
    std::string path;       // the popup's address on the trusted site
    std::string target;     // where its server redirects it afterwards
    Site* refused;          // the server of the refused address, or none for the application's scheme
    std::string refused_path;
  };
  const Row rows[] = {
      {"to another site", "/pop1", outside.Origin() + "/no/pop", &outside, "/no/pop"},
      {"into the application's scheme", "/pop2", "velk://localhost/app.html", nullptr, "/app-shown"},
  };
  auto w = opener(trusted.Origin() + "/");
  ASSERT_TRUE(w->trusted);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    trusted.Set(r.path, "<!doctype html><title>popup</title><p>popup</p>");
    (void)eval(*w->Page(), fmt::format("window.open('{}{}', '_blank'); 1", trusted.Origin(), r.path));
    const std::string at = trusted.Origin() + r.path;
    std::shared_ptr<Window> popup = popupAt(w, at);
    ASSERT_NE(popup, nullptr);
    Page page = *popup->Page();
    Gate gate;
    gate.watch(page);
    trusted.Redirect(r.path, r.target);
    (void)eval(page, "location.reload(); 1");
    Site& counted = r.refused != nullptr ? *r.refused : trusted;
    ASSERT_TRUE(Until([&] { return trusted.Hits(r.path) == 2; })) << "the reload itself goes";
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));
    if (r.refused != nullptr) {
      EXPECT_TRUE(gate.heard(r.target));
    }
    EXPECT_EQ(counted.Hits(r.refused_path), 0) << "the refused address was reached";
    EXPECT_EQ(page.URL(), at);
    EXPECT_EQ(popup->Title(), "popup");
    popup->Destroy();
  }
  unsetenv("VELK_FRONTEND_DIST");
  fs::remove_all(dist);
}

}  // namespace
}  // namespace velk::e2e
