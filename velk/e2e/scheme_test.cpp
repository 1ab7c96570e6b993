#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json_read.h"
#include "velk/e2e/e2e_test.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

namespace fs = std::filesystem;

// Size of assets/big.bin: 10 MiB, big enough that the scheme must deliver it in many pieces rather
// than one.
constexpr std::size_t kBig = 10 * 1024 * 1024;

// A one-file HTTP server on 127.0.0.1 (port 0): every request gets the file
// as an attachment. It serves at most a few connections and stops with the test.
class AttachmentServer {
 public:
  explicit AttachmentServer(std::string body) : body_(std::move(body)) {
    // SOCK_CLOEXEC keeps the listening socket out of any process the program spawns during the
    // test.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // The thread starts only after port_ is set, so url() is valid as soon as the constructor
    // returns.
    thread_ = std::thread([this] { run(); });
  }
  // Setting stop_ alone is enough to end run(): its poll wakes at least every 100 ms to check the
  // flag, so join never waits long.
  ~AttachmentServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void run() {
    // The served limit of 8 counts accepted connections, not complete requests, so a preconnect
    // that sends nothing still uses one up.
    for (int served = 0; served < 8 && !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout or a poll error just loops back to recheck stop_.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      served++;
      std::string req;
      char buf[4096];
      // Reads only until the end of the request headers. Any request body is ignored, and the
      // reply is the same whatever the path.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = ::read(c, buf, sizeof buf);
        if (r <= 0) break;
        req.append(buf, static_cast<std::size_t>(r));
      }
      // The filename in Content-Disposition is the name the download takes, "web report.txt". The
      // space in it is kept in the saved file's name.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                         "Content-Disposition: attachment; filename=\"web report.txt\"\r\n"
                         "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      std::string out = head + body_;
      std::size_t done = 0;
      // write may send only part of the buffer, so this loops until all of it is out, and gives up
      // on the first error or zero-length write.
      while (done < out.size()) {
        ssize_t w = ::write(c, out.data() + done, out.size() - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      ::close(c);
    }
  }

  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // stop_ is atomic because the destructor sets it on the test thread while run() reads it on the
  // server thread.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A front-end folder served at "velk://localhost/" in a development run,
// and a downloads folder of the test's own.
class SchemeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(UserData()) / "scheme";
    dist = root / "dist";
    downloads = root / "Downloads";
    fs::create_directories(dist / "assets");
    fs::create_directories(downloads);
    ASSERT_FALSE(base::WriteFile(
        (dist / "index.html").string(),
        "<!doctype html><html><head><title>Velk front end</title>"
        "<link rel=stylesheet href=/assets/app.css></head>"
        "<body><div id=card>Served by velk://</div><script src=/assets/app.js></script></body></html>"));
    ASSERT_FALSE(base::WriteFile((dist / "assets" / "app.css").string(),
                                 "html,body{margin:0;height:100%;background:#2a7d4f;font:28px sans-serif}"
                                 "#card{position:fixed;inset:60px;background:#f0e6d2;border-radius:10px}"));
    ASSERT_FALSE(base::WriteFile((dist / "assets" / "app.js").string(),
                                 "document.body.dataset.route = location.pathname;"));
    std::string big(kBig, '\0');
    // Byte i holds i % 251, a pattern whose period does not divide any power of two. A chunk
    // delivered out of order or dropped therefore shows as mismatches in the page's check.
    for (std::size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i % 251);
    ASSERT_FALSE(base::WriteFile((dist / "assets" / "big.bin").string(), big));
    ASSERT_FALSE(base::WriteFile((dist / "bundle.zip").string(), std::string("PK\x03\x04zipped", 10)));
    // The scheme serves from this folder only while the variable is set; TearDown unsets it.
    setenv("VELK_FRONTEND_DIST", dist.c_str(), 1);
    App.SetPath("downloads", downloads.string());
  }
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    unsetenv("VELK_FRONTEND_DIST");
    fs::remove_all(root);
  }

  fs::path root, dist, downloads;
};

TEST_F(SchemeE2E, FrontEndRendersFromTheVelkScheme) {
  auto w = NewWindow({.Title = "scheme", .Width = 480, .Height = 320, .X = 160, .Y = 140});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL("velk://localhost/"));
  ASSERT_TRUE(Until([&] { return finished > 0 && w->Title() == "Velk front end"; })) << w->Title();
  EXPECT_TRUE(w->trusted);
  ASSERT_TRUE(Shown(w));

  // The page paints some frames after its load finished: wait for them.
  gtk::gtktest::Image shot;
  // Pixels are 4 bytes each, row by row. The bytes are read back to front to give red, green,
  // blue. For example, the pixel at (2, 1) of a 480-wide shot starts at byte (1 * 480 + 2) * 4 =
  // 1928.
  auto at = [&](std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &shot.Pixels[static_cast<size_t>((y * shot.Width + x) * 4)];
    return std::vector<int>{p[2], p[1], p[0]};
  };
  ASSERT_TRUE(Until([&] {
    base::Result<gtk::gtktest::Image> s = gtk::gtktest::Screenshot(*w->native);
    if (!s || s->Width < 100 || s->Height < 100) return false;
    shot = std::move(*s);
    // Ten pixels above the bottom edge lies inside the 60 px inset that the card leaves. It turns
    // the style sheet's green only once the page has painted, and the loop retries until it does.
    return at(shot.Width / 2, shot.Height - 10) == std::vector<int>{0x2a, 0x7d, 0x4f};
  }));
  ASSERT_FALSE(gtk::gtktest::SavePNG(shot, "velk-page.png"));
  // The style sheet came through the scheme too: green edge, light card.
  EXPECT_EQ(at(shot.Width / 2, shot.Height / 2 + 20), (std::vector<int>{0xf0, 0xe6, 0xd2}));

  // A route of the front end's own answers its index.html.
  finished = 0;
  ASSERT_FALSE(page.LoadURL("velk://localhost/settings/profile"));
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  // app.js records location.pathname, so this shows the index page's script ran under the route's
  // own path.
  base::Result<std::optional<base::json::Value>> route = page.Eval("document.body.dataset.route");
  ASSERT_TRUE(route && *route) << (route ? "" : route.error().Text());
  EXPECT_EQ(**route, "/settings/profile");
  EXPECT_EQ(w->Title(), "Velk front end");

  // A 10 MiB asset arrives whole and in order.
  base::Result<std::optional<base::json::Value>> big = page.Eval(
      "fetch('/assets/big.bin').then(r => r.arrayBuffer()).then(b => {"
      "  const a = new Uint8Array(b); let bad = 0;"
      "  for (let i = 0; i < a.length; i++) if (a[i] !== i % 251) { bad++; }"
      "  return {size: a.length, bad};"
      "})");
  ASSERT_TRUE(big && *big) << (big ? "" : big.error().Text());
  EXPECT_EQ((**big)["size"], kBig);
  EXPECT_EQ((**big)["bad"], 0);

  // A missing asset with an extension is not found.
  base::Result<std::optional<base::json::Value>> missing =
      page.Eval("fetch('/assets/none.js').then(r => r.status)");
  ASSERT_TRUE(missing && *missing);
  // An extension makes the path count as a file, so it gets a 404 rather than the index.html that
  // extensionless routes get.
  EXPECT_EQ(**missing, 404);
}

TEST_F(SchemeE2E, DownloadsLandInTheDownloadsFolder) {
  AttachmentServer server("web body\n");
  auto w = NewWindow({.Title = "downloads", .Width = 320, .Height = 240, .X = 80, .Y = 80});
  Page page = *w->Page();
  std::vector<Download> done;
  std::vector<DownloadEvent> asked;
  // Both handlers keep copies of what they receive, so earlier events can still be checked after
  // later downloads.
  page.OnWillDownload([&](DownloadEvent& e) { asked.push_back(e); });
  page.OnDownloadDone([&](Download& d) { done.push_back(d); });

  // A file of the front end that the page cannot show: the framework
  // downloads it through the scheme.
  ASSERT_FALSE(page.LoadURL("velk://localhost/bundle.zip"));
  ASSERT_TRUE(Until([&] { return done.size() == 1; }));
  EXPECT_FALSE(done[0].Err) << done[0].Err.Text();
  EXPECT_EQ(done[0].URL, "velk://localhost/bundle.zip");
  EXPECT_EQ(done[0].Path, (downloads / "bundle.zip").string());
  EXPECT_EQ(base::ReadFile(done[0].Path).value_or(""), std::string("PK\x03\x04zipped", 10));

  // A web download named by the server; the same name twice gets " (2)".
  for (int i = 0; i < 2; i++) {
    ASSERT_FALSE(page.LoadURL(server.url("/get")));
    ASSERT_TRUE(Until([&] { return done.size() == static_cast<std::size_t>(2 + i); }));
  }
  // One will-download event for the bundle and one for each of the two web downloads.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].SuggestedName, "web report.txt");
  EXPECT_FALSE(done[1].Err) << done[1].Err.Text();
  EXPECT_EQ(done[1].Path, (downloads / "web report.txt").string());
  // The second download of the same name must not overwrite the first; it gets " (2)" before the
  // extension.
  EXPECT_EQ(done[2].Path, (downloads / "web report (2).txt").string());
  EXPECT_EQ(base::ReadFile(done[1].Path).value_or(""), "web body\n");
  EXPECT_EQ(base::ReadFile(done[2].Path).value_or(""), "web body\n");

  // A refused download leaves nothing behind.
  page.OnWillDownload([](DownloadEvent& e) { e.PreventDefault(); });
  ASSERT_FALSE(page.LoadURL(server.url("/again")));
  // The predicate is always false, so this is a fixed 500 ms pause that lets a download that was
  // wrongly started finish.
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(done.size(), 3u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Exactly the three earlier files remain: the refused download left neither a finished file nor
  // a partial one.
  EXPECT_EQ(names, (std::vector<std::string>{"bundle.zip", "web report (2).txt", "web report.txt"}));
}

}  // namespace
}  // namespace velk::e2e
