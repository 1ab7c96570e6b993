/*
 * Tests download naming and destinations on the headless backend: the pure name functions,
 * downloadStarted with will-download listeners, and downloadScheme through registered scheme
 * handlers. Each test gets a fresh downloads folder and a hidden window whose download-done
 * reports are collected in done. Scheme downloads run on threads of their own while TestLoop runs
 * the main-thread side, the destination choice and the reports, until every expected report has
 * arrived.
 */
#include "velk/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/page.h"
#include "velk/scheme.h"
#include "velk/testloop_test.h"
#include "velk/window.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

TEST(DownloadName, OnlyTheLastElement) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"..\\..\\x.txt", "x.txt"}, {"", "download"},       {"/", "download"},  {".", "download"},
      {"a/b/c.pdf", "c.pdf"},     {"../../etc/passwd", "passwd"}, {"..", "download"}, {"report.pdf", "report.pdf"},
  };
  // Traced: "..\\..\\x.txt" becomes "../../x.txt", is cleaned under "/" to "/x.txt" and gives
  // "x.txt"; "/", "." and ".." all clean to "/", which maps to "download".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(downloadName(row.in), row.out);
  }
}

// A window with a downloads folder of its own; scheme downloads run on a
// thread and report through the test's loop.
class DownloadTest : public ::testing::Test {
 protected:
  // The backend is initialised once for the whole suite, and the functions returned by
  // App.markReady are run.
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override {
    off_all_closed = App.OnWindowAllClosed([] {});
    // The process ID in the name keeps parallel runs apart; the folder becomes the downloads path,
    // so every claim lands inside it.
    dir = fs::temp_directory_path() / ("velk-downloads-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    App.SetPath("downloads", dir.string());
    w = NewWindow({.Hidden = true});
    page = *w->Page();
    off_done = page->OnDownloadDone([this](Download& d) { done.push_back(d); });
  }
  void TearDown() override {
    off_done();
    for (const std::shared_ptr<Window>& x : Windows()) x->Destroy();
    mainLoop().Drain();
    off_all_closed();
    fs::remove_all(dir);
    // The "dl" handler is removed so that the next test registers its own.
    Protocol().Handle("dl", nullptr);
  }

  void touch(const std::string& name) { ASSERT_FALSE(base::WriteFile((dir / name).string(), "old")); }
  std::string read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Downloads each URL on a thread of its own, all at once, and waits for
  // every report.
  void download(const std::vector<std::string>& urls) {
    std::vector<std::thread> threads;
    // Counts earlier reports too, since done accumulates over the whole test.
    std::size_t want = done.size() + urls.size();
    for (const std::string& u : urls) threads.emplace_back([this, u] { downloadScheme(w, u, test.loop); });
    // The threads' destination requests and reports go through test.loop, so it must run until
    // they are all answered before the threads can be joined.
    test.runUntil([&] { return done.size() >= want; });
    for (std::thread& t : threads) t.join();
  }

  fs::path dir;
  std::shared_ptr<Window> w;
  std::optional<Page> page;
  std::vector<Download> done;
  TestLoop test;
  Remover off_all_closed, off_done;
};

TEST_F(DownloadTest, UniquePaths) {
  touch("report.pdf");
  touch("archive.tar.gz");
  touch("README");
  // "report.pdf" exists, so the first free number, 2, is used; once "report (2).pdf" exists too, 3
  // follows.
  EXPECT_EQ(uniquePath((dir / "report.pdf").string()), (dir / "report (2).pdf").string());
  touch("report (2).pdf");
  EXPECT_EQ(uniquePath((dir / "report.pdf").string()), (dir / "report (3).pdf").string());
  EXPECT_EQ(uniquePath((dir / "archive.tar.gz").string()), (dir / "archive.tar (2).gz").string());
  EXPECT_EQ(uniquePath((dir / "README").string()), (dir / "README (2)").string());
  EXPECT_EQ(uniquePath((dir / "new.txt").string()), (dir / "new.txt").string());
  // A dangling link is a name taken.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  // The link's target does not exist, yet its name still counts as taken.
  EXPECT_EQ(uniquePath((dir / "link.txt").string()), (dir / "link (2).txt").string());
}

TEST_F(DownloadTest, DestinationIsClaimedInTheDownloadsFolder) {
  std::vector<DownloadEvent> seen;
  Remover off = page->OnWillDownload([&](DownloadEvent& e) { seen.push_back(e); });
  std::string first = downloadStarted(*w, "https://x.example/a", "..\\..\\x.txt");
  // The backslash path is reduced to "x.txt", which is claimed in the downloads folder.
  EXPECT_EQ(first, (dir / "x.txt").string());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].SuggestedName, "x.txt");
  EXPECT_EQ(seen[0].URL, "https://x.example/a");
  // The name is taken at once: the next download of it gets its own.
  EXPECT_TRUE(fs::exists(first));
  // The first call created "x.txt", so the same suggestion now yields "x (2).txt".
  EXPECT_EQ(downloadStarted(*w, "https://x.example/a", "x.txt"), (dir / "x (2).txt").string());
  off();
}

TEST_F(DownloadTest, ListenersDecide) {
  touch("mine.bin");
  std::string chosen = (dir / "mine.bin").string();
  // The listener picks an existing file, so the "f.bin" claimed for the download is unlinked and
  // only "mine.bin" remains.
  Remover keep = page->OnWillDownload([&](DownloadEvent& e) { e.Path = chosen; });
  EXPECT_EQ(downloadStarted(*w, "https://x.example/f", "f.bin"), chosen);
  keep();
  // The name made for the download is given up with it.
  EXPECT_EQ(files(), std::vector<std::string>{"mine.bin"});

  Remover refuse = page->OnWillDownload([](DownloadEvent& e) { e.PreventDefault(); });
  EXPECT_EQ(downloadStarted(*w, "https://x.example/f", "f.bin"), "");
  refuse();
  Remover empty = page->OnWillDownload([](DownloadEvent& e) { e.Path.clear(); });
  // An emptied path refuses just as PreventDefault does, and neither leaves a claimed file behind.
  EXPECT_EQ(downloadStarted(*w, "https://x.example/f", "f.bin"), "");
  empty();
  EXPECT_EQ(files(), std::vector<std::string>{"mine.bin"});
}

TEST_F(DownloadTest, VelkWithoutFrontendReportsNotFound) {
  // The velk scheme with no frontend answers 404, which becomes the error; no file is made.
  download({"velk://localhost/file.txt"});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].URL, "velk://localhost/file.txt");
  EXPECT_EQ(done[0].Path, "");
  EXPECT_EQ(done[0].Err.Text(), "velk: downloading velk://localhost/file.txt: 404 Not Found");
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, UnknownScheme) {
  // No handler is registered for this scheme, so the report carries the "cannot download" error.
  download({"nothing://x/y"});
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Err.Text(), "velk: cannot download nothing://x/y");
  EXPECT_EQ(done[0].Path, "");
}

TEST_F(DownloadTest, SchemeDownloads) {
  // Four behaviours: a disposition name with parent steps, a plain body, a throw after a partial
  // write, and, for "/empty", no answer at all.
  Protocol().Handle("dl", [](http::ResponseWriter& rw, http::Request& r) {
    if (r.URL.Path == "/named") {
      http::HeaderSet(rw.Header(), "Content-Disposition", "attachment; filename=\"../../evil.txt\"");
      (void)rw.WriteString("named body");
    } else if (r.URL.Path == "/throws") {
      (void)rw.WriteString("partial");
      throw std::runtime_error("broken");
    } else if (r.URL.Path == "/plain.txt") {
      (void)rw.WriteString("plain");
    }
    // "/empty": nothing at all.
  });
  download({"dl://host/named"});
  download({"dl://host/empty"});
  download({"dl://host/plain.txt"});
  download({"dl://host/throws"});
  ASSERT_EQ(done.size(), 4u);
  EXPECT_FALSE(done[0].Err);
  // "../../evil.txt" from the header is reduced to "evil.txt" inside the folder.
  EXPECT_EQ(done[0].Path, (dir / "evil.txt").string());
  EXPECT_EQ(read(done[0].Path), "named body");
  EXPECT_FALSE(done[1].Err);
  // "/empty" wrote nothing, yet the final WriteHeader(200) still created an empty file named from
  // the URL path.
  EXPECT_EQ(done[1].Path, (dir / "empty").string());
  EXPECT_EQ(read(done[1].Path), "");
  EXPECT_EQ(read(done[2].Path), "plain");
  EXPECT_TRUE(done[3].Err);
  // The throw came after "partial" was written, so the file was unlinked although its path is
  // still reported.
  EXPECT_FALSE(fs::exists(done[3].Path));
  EXPECT_EQ(files(), (std::vector<std::string>{"empty", "evil.txt", "plain.txt"}));
}

TEST_F(DownloadTest, SimultaneousDownloadsOfOneNameKeepBoth) {
  // Both choose their destination before either writes a byte.
  std::latch both(2);
  std::atomic<int> n = 0;
  Protocol().Handle("dl", [&](http::ResponseWriter& rw, http::Request&) {
    int mine = ++n;
    http::HeaderSet(rw.Header(), "Content-Disposition", "attachment; filename=same.txt");
    rw.WriteHeader(200);
    both.arrive_and_wait();
    (void)rw.WriteString("body " + std::to_string(mine));
  });
  download({"dl://host/a", "dl://host/b"});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(files(), (std::vector<std::string>{"same (2).txt", "same.txt"}));
  std::vector<std::string> bodies = {read((dir / "same.txt").string()), read((dir / "same (2).txt").string())};
  // Sorted because which thread gets "same.txt" depends on timing.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"body 1", "body 2"}));
}

}  // namespace
}  // namespace velk
