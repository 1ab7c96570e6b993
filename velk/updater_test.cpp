/*
 * Tests the updater's parts one at a time inside this process: the loopback host rule, the
 * progress reader's timing, the HTTPS rule on every redirect hop, manifest checks, when updates
 * count as enabled, download length and signature checks, full and delta installs, the failures
 * that must leave the old bundle, and the leftover cleaner. UpdaterTest builds a temporary folder
 * holding an installed X.app, decoys beside and above it, and a new tree packed as a tar.gz.
 * Everything is served from a loopback HTTPS server that answers for every host name. The
 * fixture's hooks point the updater at that server, key and bundle and record each install step,
 * so a test can act at a named step through on_step_. expectBundle demands exactly the old or the
 * new tree and nothing else beside it.
 */
#include "velk/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "velk/app.h"
#include "velk/internal/download/downloadtest/downloadtest.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using download::downloadtest::Reply;
using download::downloadtest::Server;
using update::updatetest::TreeEntry;

// Only lowercase "localhost", full dotted addresses in 127/8, ::1 and IPv4-mapped 127 addresses
// count as loopback. Short forms like 127.1, leading zeros, a trailing dot, zone suffixes, other
// cases and the empty string are all refused.
TEST(IsLoopback, Hosts) {
  struct Row {
    std::string host;
    bool want;
  } rows[] = {
      {"localhost", true},       {"127.0.0.1", true},  {"127.255.0.9", true},
      {"::1", true},             {"::ffff:127.0.0.1", true},
      {"LOCALHOST", false},      {"localhost.", false}, {"localhost.localdomain", false},
      {"127.1", false},          {"0127.0.0.1", false}, {"128.0.0.1", false},
      {"192.168.1.5", false},    {"::2", false},        {"::ffff:10.0.0.1", false},
      {"", false},               {"::1%lo", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.host);
    EXPECT_EQ(isLoopback(r.host), r.want);
  }
}

// A source of fixed pieces for the progress reader.
class Pieces : public update::Reader {
 public:
  // Each Read hands out the next size, capped by the buffer, filled with 'x', and returns 0 once
  // every size has been used. The whole piece is used up even when the buffer is smaller.
  explicit Pieces(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    if (at_ == sizes_.size()) return 0;
    size_t n = std::min(buf.size(), sizes_[at_++]);
    std::fill_n(buf.data(), n, 'x');
    return n;
  }

 private:
  std::vector<size_t> sizes_;
  size_t at_ = 0;
};

TEST(ProgressReader, ReportsFirstEveryHundredMillisecondsAndLast) {
  using namespace std::chrono_literals;
  // Each read sees the clock 40 ms later than the one before.
  std::chrono::steady_clock::time_point t{};
  // The clock adds 40 ms at each call, so read k sees t = 40k ms after delivering 10k bytes. For
  // example, read 4 sees 160 ms with 40 bytes, 120 ms after the first report.
  auto clock = [&] { return t += 40ms; };
  Pieces src({10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
  std::vector<std::pair<int64_t, int64_t>> got;
  // 100 is the expected total, reported as the second value of every pair beside the bytes read so
  // far.
  progressReader pr(src, 100, [&](int64_t d, int64_t n) { got.emplace_back(d, n); }, clock);
  char buf[64];
  // The 64-byte buffer is larger than any piece, so each read returns a full 10 bytes until the
  // final 0.
  while (*pr.Read(std::span(buf, sizeof buf)) > 0) {
  }
  // t=40 first; 160 (120 > 100); 280; 400 (the total reached, and past 100 ms); the end.
  std::vector<std::pair<int64_t, int64_t>> want = {{10, 100}, {40, 100}, {70, 100}, {100, 100}, {100, 100}};
  EXPECT_EQ(got, want);
}

// An installed bundle X.app in <dir>/apps with decoys beside and above it,
// a loopback server standing for every host, and a key pair.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    apps_ = dir_ + "/apps";
    bundle_ = apps_ + "/X.app";
    // The decoys are snapshotted after writing, so later checks prove that nothing outside the
    // bundle was changed.
    ASSERT_FALSE(update::updatetest::WriteTree(dir_, {{.Path = "decoy.txt", .Data = "above"},
                                                      {.Path = "apps/decoy/file", .Data = "beside"}}));
    ASSERT_FALSE(update::updatetest::WriteTree(bundle_, oldTree()));
    ASSERT_FALSE(update::updatetest::WriteTree(dir_ + "/new", newTree()));
    // The new tree is packed under the root name X.app, which is the single root entry an install
    // accepts.
    archive_ = *update::updatetest::TarGzTree(dir_ + "/new", "X.app");
    server_->Route("/app.tar.gz", Reply{.Body = archive_});
    App.SetVersion("1.0.0");
    ::unsetenv("VELK_ENV");
    decoys_ = decoys();
    // The hooks are installed last, after the bundle, server and key they refer to exist.
    hooks_.emplace(hooks());
  }
  void TearDown() override {
    // The hook override ends before the folder it points into is removed.
    hooks_.reset();
    fs::remove_all(dir_);
  }

  static std::vector<TreeEntry> oldTree() {
    return {{.Path = "Contents/Info.plist", .Data = "version 1"},
            {.Path = "Contents/MacOS/app", .Mode = 0755, .Data = "old program"},
            {.Path = "Contents/Resources/same", .Data = std::string(20000, 's')}};
  }
  // Compared with oldTree, the program and Info.plist change, "same" stays at 20000 bytes, and a
  // 300000-byte file and a link to "same" are added. A delta therefore has unchanged, changed and
  // new entries to handle.
  static std::vector<TreeEntry> newTree() {
    return {{.Path = "Contents/Info.plist", .Data = "version 2"},
            {.Path = "Contents/MacOS/app", .Mode = 0755, .Data = "new program"},
            {.Path = "Contents/Resources/same", .Data = std::string(20000, 's')},
            {.Path = "Contents/Resources/added", .Data = std::string(300000, 'a')},
            {.Path = "Contents/Resources/link", .Kind = 'l', .Link = "same"}};
  }

  UpdateHooks hooks() {
    UpdateHooks h;
    h.Feed = "https://example.test/manifest.json";
    h.Key = key_.PublicText;
    h.Production = true;
    h.Executable = bundle_ + "/Contents/MacOS/app";
    h.TrustPEM = server_->TrustPEM();
    h.ConnectTo = server_->ConnectTo();
    // Records every step name, then passes it to on_step_ when a test has set one, for example to
    // cancel at "download".
    h.Step = [this](std::string_view s) {
      steps_.emplace_back(s);
      if (on_step_) on_step_(s);
    };
    return h;
  }

  // A manifest for version 2.0.0 with the full archive and the given deltas.
  update::Manifest manifest(std::vector<update::Delta> deltas = {}) {
    update::Manifest m;
    m.Version = "2.0.0";
    m.Notes = "# Two";
    m.Date = "2026-12-01T10:00:00Z";
    m.URL = "https://example.test/app.tar.gz";
    m.Size = static_cast<int64_t>(archive_.size());
    m.Signature = update::updatetest::SignFile(key_, archive_);
    m.Deltas = std::move(deltas);
    return m;
  }
  // Builds an Update directly, without Check, with the fixture's key and 1.0.0 as the current
  // version, which matches the From version of the deltas used below.
  Update offer(update::Manifest m) {
    Update u;
    u.Version = m.Version;
    u.manifest = std::move(m);
    u.key = key_.PublicText;
    u.current = "1.0.0";
    return u;
  }

  std::vector<TreeEntry> tree(const std::string& d) {
    // A failed read is reported and yields an empty tree, so the comparison that follows fails
    // instead of the test stopping.
    base::Result<std::vector<TreeEntry>> t = update::updatetest::ReadTree(d);
    EXPECT_TRUE(t) << t.error().Text();
    return t ? *t : std::vector<TreeEntry>{};
  }
  std::vector<TreeEntry> decoys() {
    std::vector<TreeEntry> out;
    for (const TreeEntry& e : tree(dir_)) {
      if (e.Path == "decoy.txt" || e.Path.starts_with("apps/decoy")) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> besideBundle() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(apps_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The bundle is the old tree or the new one, and nothing but it and the
  // decoys is left.
  void expectBundle(bool updated) {
    std::vector<TreeEntry> got;
    for (const TreeEntry& e : tree(bundle_)) {
      if (e.Kind != 'd') got.push_back(e);
    }
    // Directories are left out, and the expected tree goes through Digested, so files and links
    // are compared the way ReadTree reports them.
    EXPECT_EQ(got, update::updatetest::Digested(updated ? newTree() : oldTree()));
    EXPECT_EQ(besideBundle(), (std::vector<std::string>{"X.app", "decoy"}));
    EXPECT_EQ(decoys(), decoys_);
  }

  std::unique_ptr<Server> server_ = Server::Start();
  update::updatetest::KeyPair key_ = update::updatetest::NewKeyPair();
  std::string dir_, apps_, bundle_, archive_;
  std::vector<TreeEntry> decoys_;
  std::vector<std::string> steps_;
  std::function<void(std::string_view)> on_step_;
  std::optional<ScopedUpdateHooks> hooks_;
};

TEST_F(UpdaterTest, HttpGetFollowsTheHttpsRuleOnEveryHop) {
  server_->Route("/ok", Reply{.Body = "fine"});
  server_->Route("/to-plain", Reply{.Status = 302, .Location = "http://downloads.test/ok"});
  server_->Route("/to-loopback", Reply{.Status = 302, .Location = server_->URL("/ok", "http")});
  struct Row {
    std::string url, want;  // want: the body, or the error's text
    bool ok;
  };
  // Plain http is allowed only to loopback hosts, by any of their names. Every other scheme or
  // host is refused before connecting, and a redirect hop is checked again: the hop to plain
  // loopback passes, while the hop to downloads.test fails, wrapped in a Get error that names the
  // hop.
  std::vector<Row> rows = {
      {server_->URL("/ok", "http"), "fine", true},
      {server_->URL("/ok", "http", "::1"), "fine", true},
      {server_->URL("/ok", "http", "localhost"), "fine", true},
      {"HTTPS://github.com/ok", "fine", true},
      {"https://example.test/to-loopback", "fine", true},
      {"http://192.168.1.5/ok", "refusing to download http://192.168.1.5/ok: updates need HTTPS", false},
      {"http://localhost.localdomain/ok",
       "refusing to download http://localhost.localdomain/ok: updates need HTTPS", false},
      {"http://127.1/ok", "refusing to download http://127.1/ok: updates need HTTPS", false},
      {"ftp://example.test/ok", "refusing to download ftp://example.test/ok: updates need HTTPS", false},
      {"https://example.test/to-plain",
       "Get \"http://downloads.test/ok\": refusing to download http://downloads.test/ok: updates need HTTPS", false},
      {"https://example.test/missing", "GET https://example.test/missing: 404 Not Found", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    // Each row fetches through the real client, and the loopback server stands in for every host.
    base::Result<std::unique_ptr<update::Reader>> body = httpGet(base::Background(), r.url);
    if (!r.ok) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().Text(), r.want);
      continue;
    }
    ASSERT_TRUE(body) << body.error().Text();
    char buf[64];
    size_t n = *(*body)->Read(std::span(buf, sizeof buf));
    EXPECT_EQ(std::string(buf, n), r.want);
  }
  // Every request, redirects included, carries the agent string with the app's name and 1.0.0. No
  // logged request went to a refused host, which shows the refusals happen before any connection.
  std::string agent = fmt::format("VeLk/0.5.5 {}/1.0.0", App.Name());
  for (const auto& l : server_->Log()) {
    SCOPED_TRACE(l.Target);
    EXPECT_EQ(l.UserAgent, agent);
    EXPECT_EQ(l.Host.find("192.168"), std::string::npos);
    EXPECT_EQ(l.Host.find("localdomain"), std::string::npos);
    EXPECT_EQ(l.Host.find("downloads.test"), std::string::npos);
    EXPECT_NE(l.Host, "127.1");
  }
}

TEST_F(UpdaterTest, CheckAnswersFromTheManifest) {
  // Marshals a copy of the default manifest after one change, so each row differs from a valid
  // manifest in just one field.
  auto with = [&](auto change) {
    update::Manifest m = manifest();
    change(m);
    return base::json::Marshal(m);
  };
  struct Row {
    std::string label, body;
    std::string want;  // the offered version, "" for none, or the error's text
    bool failed = false;
    bool zero_date = false;
  };
  // 1 MiB of notes pushes the body over the size limit; only the error's prefix is checked, so
  // want stays empty.
  std::string big = with([](update::Manifest& m) { m.Notes = std::string(1 << 20, 'n'); });
  std::vector<Row> rows = {
      {"newer", with([](update::Manifest&) {}), "2.0.0"},
      {"equal", with([](update::Manifest& m) { m.Version = "1.0.0"; }), ""},
      {"older", with([](update::Manifest& m) { m.Version = "0.9.9"; }), ""},
      {"no signature", with([](update::Manifest& m) { m.Signature.clear(); }),
       "velk: checking for updates: incomplete manifest", true},
      {"no address", with([](update::Manifest& m) { m.URL.clear(); }),
       "velk: checking for updates: incomplete manifest", true},
      {"a date without time", with([](update::Manifest& m) { m.Date = "2024-05-01"; }), "2.0.0", false, true},
      {"over 1 MiB", big, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    server_->Route("/manifest.json", Reply{.Body = r.body});
    base::Result<std::optional<Update>> got = Updater.Check(base::Background());
    if (r.failed) {
      ASSERT_FALSE(got);
      if (r.want.empty()) {
        EXPECT_TRUE(got.error().Text().starts_with("velk: checking for updates: ")) << got.error().Text();
      } else {
        EXPECT_EQ(got.error().Text(), r.want);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    if (r.want.empty()) {
      EXPECT_FALSE(got->has_value());
      continue;
    }
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->Version, r.want);
    EXPECT_EQ((*got)->Notes, "# Two");
    EXPECT_EQ((*got)->current, "1.0.0");
    // A date without a time still offers the update, but leaves Date as zero rather than failing
    // the check.
    EXPECT_EQ((*got)->Date.IsZero(), r.zero_date);
  }
  // A check leaves nothing behind.
  EXPECT_EQ(besideBundle(), (std::vector<std::string>{"X.app", "decoy"}));
}

TEST_F(UpdaterTest, TaggedFeedResolvesThroughTheReleasesAPI) {
  std::string page = R"([{"tag_name":"v3.0.0","draft":true},{"tag_name":"v2.0.0"}])";
  // The first page of the releases API lists a draft v3.0.0 and v2.0.0. The draft is skipped, so
  // {version} in the feed becomes 2.0.0.
  server_->Route("/repos/o/n/releases?per_page=100&page=1", Reply{.Body = page});
  server_->Route("/o/n/releases/download/v2.0.0/manifest.json", Reply{.Body = base::json::Marshal(manifest())});
  base::Result<std::optional<Update>> got = checkUpdate(
      base::Background(), "https://github.com/o/n/releases/download/v{version}/manifest.json", key_.PublicText, "1.0.0");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Version, "2.0.0");
  std::vector<std::string> hosts;
  for (const auto& l : server_->Log()) hosts.push_back(l.Host);
  // The API is asked first on api.github.com, then the manifest is fetched from github.com, both
  // reaching the loopback server.
  EXPECT_EQ(hosts, (std::vector<std::string>{"api.github.com", "github.com"}));
}

TEST_F(UpdaterTest, EnabledNeedsFeedProductionBundleAndAWritableFolder) {
  struct Row {
    std::string label;
    std::function<void(UpdateHooks&)> change;
    const char* velk_env;
    bool want;
  };
  // Enabled needs a feed, a key, an executable inside a bundle, and either a production build or
  // VELK_ENV set to exactly "production". "Production" in another case does not count.
  std::vector<Row> rows = {
      {"production build", [](UpdateHooks&) {}, nullptr, true},
      {"no feed", [](UpdateHooks& h) { h.Feed.clear(); }, nullptr, false},
      {"no key", [](UpdateHooks& h) { h.Key.clear(); }, "production", false},
      {"development build", [](UpdateHooks& h) { h.Production = false; }, nullptr, false},
      {"VELK_ENV Production", [](UpdateHooks& h) { h.Production = false; }, "Production", false},
      {"VELK_ENV production", [](UpdateHooks& h) { h.Production = false; }, "production", true},
      {"not in a bundle", [&](UpdateHooks& h) { h.Executable = dir_ + "/apps/decoy/file"; }, nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    UpdateHooks h = hooks();
    r.change(h);
    ScopedUpdateHooks scoped(h);
    if (r.velk_env) {
      ::setenv("VELK_ENV", r.velk_env, 1);
    } else {
      ::unsetenv("VELK_ENV");
    }
    EXPECT_EQ(Updater.Enabled(), r.want);
    // A disabled updater refuses Check with one fixed message rather than answering that no update
    // exists.
    if (!r.want) {
      base::Result<std::optional<Update>> got = Updater.Check(base::Background());
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "velk: updates are not enabled for this build");
    }
  }
  ::unsetenv("VELK_ENV");
  EXPECT_EQ(besideBundle(), (std::vector<std::string>{"X.app", "decoy"}));

  // A read-only folder (a mounted disk image): as an ordinary user, since
  // root may write anywhere.
  ASSERT_EQ(::chmod(apps_.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    ::_exit(Updater.Enabled() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(apps_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: enabled in a read-only folder; 3: could not become uid 65534";
}

TEST_F(UpdaterTest, EnabledStaysTrueWhileACleanerRunsBesideIt) {
  // The leftover cleaner takes any probe or install folder nobody holds, and
  // a new one is unheld between its making and its lock: the check tries a
  // new folder rather than answering that updates are off.
  ScopedUpdateHooks scoped(hooks());
  // The cleaner runs in a tight loop beside 2000 Enabled calls, so it keeps meeting probe folders
  // in the window between their creation and their lock.
  std::atomic<bool> stop{false};
  std::thread cleaner([&] {
    while (!stop.load()) cleanLeftoversIn(apps_, "X.app");
  });
  int off = 0;
  for (int i = 0; i < 2000; ++i) off += Updater.Enabled() ? 0 : 1;
  stop = true;
  cleaner.join();
  EXPECT_EQ(off, 0);
  EXPECT_EQ(besideBundle(), (std::vector<std::string>{"X.app", "decoy"}));
}

TEST_F(UpdaterTest, DownloadChecksLengthAndSignature) {
  std::string data = "0123456789";
  // The public key text parses to the 32 raw bytes that downloadUpdate checks the signature
  // against.
  std::array<uint8_t, 32> key = *update::ParsePublicKey(key_.PublicText);
  struct Row {
    std::string label, body, signature, want;
  };
  std::vector<Row> rows = {
      {"exact", data, update::updatetest::SignFile(key_, data), ""},
      {"one byte more", data + "!", update::updatetest::SignFile(key_, data), "downloaded 11 bytes, want 10"},
      {"one byte fewer", data.substr(1), update::updatetest::SignFile(key_, data), "downloaded 9 bytes, want 10"},
      {"signed by another key", data, update::updatetest::SignFile(update::updatetest::NewKeyPair(), data),
       "the update is not signed with the app's key"},
      {"a signature of other bytes", data, update::updatetest::SignFile(key_, "9876543210"),
       "the update is not signed with the app's key"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    server_->Route("/file", Reply{.Body = r.body});
    std::string path = dir_ + "/file";
    // 10 is the size the manifest would state: one byte more or fewer fails with both counts, and
    // a signature from another key or over other bytes fails alike.
    base::Error err = downloadUpdate(base::Background(), "https://example.test/file", 10, r.signature, key, path, nullptr);
    EXPECT_EQ(err ? err.Text() : "", r.want);
    if (!err) {
      // The saved file is checked only on success, where it must hold exactly the signed bytes.
      EXPECT_EQ(*base::ReadFile(path), data);
    }
  }
}

TEST_F(UpdaterTest, CancelDuringAStallEndsTheDownload) {
  std::string data(1 << 20, 'd');
  // The reply stops after 524289 bytes, just past half of the 1 MiB body, so the download can only
  // end through the cancel.
  server_->Route("/file", Reply{.Body = data, .StallAt = (1 << 19) + 1});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::array<uint8_t, 32> key = *update::ParsePublicKey(key_.PublicText);
  std::mutex mu;
  std::condition_variable cv;
  bool half = false;
  // Cancelling waits for the "download" step, so the cancel reaches a transfer that has already
  // begun.
  on_step_ = [&](std::string_view s) {
    if (s != "download") return;
    std::lock_guard lock(mu);
    half = true;
    cv.notify_all();
  };
  base::Error err;
  std::thread t([&, c = ctx] {
    err = downloadUpdate(c, "https://example.test/file", int64_t{1} << 20, update::updatetest::SignFile(key_, data),
                         key, dir_ + "/file", nullptr);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return half; });
  }
  cancel();
  t.join();
  ASSERT_TRUE(err);
  // The error must still be ErrCanceled under its "downloading: " prefix, so callers can tell a
  // cancel from a failed transfer.
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(err.Text().starts_with("downloading: ")) << err.Text();
  server_->Release();
}

TEST_F(UpdaterTest, InstallSwapsInTheFullArchive) {
  std::vector<std::pair<int64_t, int64_t>> reports;
  Update u = offer(manifest());
  // Progress is reported as bytes done and total, and the last report must be the archive's full
  // size twice.
  ASSERT_FALSE(u.Install(base::Background(), [&](int64_t d, int64_t n) { reports.emplace_back(d, n); }));
  expectBundle(true);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(int64_t(archive_.size()), int64_t(archive_.size())));
  // The steps must come in this order; the process test kills its child at these same names.
  EXPECT_EQ(steps_, (std::vector<std::string>{"temp", "download", "verified", "extract", "swap", "exchanged",
                                              "cleanup"}));
}

TEST_F(UpdaterTest, DeltaFallsBackToTheFullArchive) {
  // The delta is built from the installed bundle, so it applies to what is on disk.
  std::string delta = *update::updatetest::DeltaFromTrees(bundle_, dir_ + "/new", "1.0.0", "2.0.0");
  std::string damaged = delta;
  // XOR with 0x55 always changes the byte, whatever its value, so the damaged delta differs from
  // the good one in exactly one place.
  damaged[damaged.size() / 2] ^= 0x55;
  server_->Route("/good.delta", Reply{.Body = delta});
  server_->Route("/damaged.delta", Reply{.Body = damaged});
  auto deltaOf = [&](std::string url, int64_t size, const std::string& signed_bytes) {
    return update::Delta{"1.0.0", "https://example.test" + url, size, update::updatetest::SignFile(key_, signed_bytes)};
  };
  int64_t n = static_cast<int64_t>(delta.size());
  struct Row {
    std::string label;
    update::Delta d;
    bool fell_back;
    std::string log;
  };
  // Sizes of 0 and 2^30 + 1 (1073741825) are refused before downloading. "damaged" is correctly
  // signed but fails to apply, while "badly signed" serves good bytes under a signature of damaged
  // ones. Every row must still end with the new bundle.
  std::vector<Row> rows = {
      {"good delta", deltaOf("/good.delta", n, delta), false, ""},
      {"size 0", deltaOf("/good.delta", 0, delta), true, "invalid size 0"},
      {"over 1 GiB", deltaOf("/good.delta", (int64_t{1} << 30) + 1, delta), true, "invalid size 1073741825"},
      {"damaged", deltaOf("/damaged.delta", n, damaged), true, ""},
      {"badly signed", deltaOf("/good.delta", n, damaged), true, "the update is not signed with the app's key"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(bundle_);
    ASSERT_FALSE(update::updatetest::WriteTree(bundle_, oldTree()));
    // Only requests made after this point count, so earlier rows' requests of the full archive are
    // ignored.
    size_t before = server_->Log().size();
    testing::internal::CaptureStderr();
    base::Error err = offer(manifest({r.d})).Install(base::Background(), nullptr);
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err) << err.Text();
    expectBundle(true);
    bool full = false;
    for (size_t i = before; i < server_->Log().size(); ++i) full |= server_->Log()[i].Target == "/app.tar.gz";
    EXPECT_EQ(full, r.fell_back);
    if (r.fell_back) {
      // A fallback logs one line naming the delta's failure; a good delta logs nothing.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
      EXPECT_NE(logged.find("velk: downloading the whole update, as its delta update failed: " + r.log),
                std::string::npos)
          << logged;
    } else {
      EXPECT_EQ(logged, "");
    }
  }

  // Cancelled during the delta: no fallback, the old bundle stays.
  fs::remove_all(bundle_);
  ASSERT_FALSE(update::updatetest::WriteTree(bundle_, oldTree()));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancels as soon as the download step begins, while the delta's reply is stalled one byte short
  // of its end.
  on_step_ = [end = cancel](std::string_view s) {
    if (s == "download") end();
  };
  size_t before = server_->Log().size();
  server_->Route("/stalled.delta", Reply{.Body = delta, .StallAt = n - 1});
  base::Error err = offer(manifest({deltaOf("/stalled.delta", n, delta)})).Install(ctx, nullptr);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(err.Text().starts_with("velk: installing the update: downloading: ")) << err.Text();
  // A cancel must not fall back to the full archive: no request for it may follow.
  for (size_t i = before; i < server_->Log().size(); ++i) EXPECT_NE(server_->Log()[i].Target, "/app.tar.gz");
  expectBundle(false);
}

TEST_F(UpdaterTest, InstallFailuresLeaveTheOldBundle) {
  struct Row {
    std::string label;
    std::function<void(update::Manifest&)> change;
    std::string want;
  };
  // Each archive breaks one rule on the root: a second root entry "._X.app", a root that is a
  // link, a root not named .app, or an entry whose path climbs out of the bundle.
  std::string two_roots = update::updatetest::TarGz({{.Name = "X.app/a", .Data = "a"}, {.Name = "._X.app/b", .Data = "b"}});
  std::string link_root = update::updatetest::TarGz({{.Name = "X.app", .Type = '2', .Link = "."}});
  std::string not_app = update::updatetest::TarGz({{.Name = "X/a", .Data = "a"}});
  std::string escape = update::updatetest::TarGz({{.Name = "X.app/../../decoy.txt", .Data = "evil"}});
  // Routes the crafted archive and returns a change that points the manifest at it with the right
  // size and signature, so the failure comes from the archive's content alone.
  auto serve = [&](std::string name, const std::string& body) {
    server_->Route("/" + name, Reply{.Body = body});
    return [this, name, body](update::Manifest& m) {
      m.URL = "https://example.test/" + name;
      m.Size = static_cast<int64_t>(body.size());
      m.Signature = update::updatetest::SignFile(key_, body);
    };
  };
  std::vector<Row> rows = {
      {"size 0", [](update::Manifest& m) { m.Size = 0; }, "velk: installing the update: invalid size 0"},
      {"size over 1 GiB", [](update::Manifest& m) { m.Size = (int64_t{1} << 30) + 1; },
       "velk: installing the update: invalid size 1073741825"},
      {"bad signature", [this](update::Manifest& m) { m.Signature = update::updatetest::SignFile(key_, "x"); },
       "velk: installing the update: the update is not signed with the app's key"},
      {"a second root entry", serve("two.tar.gz", two_roots), "velk: installing the update: the update holds no app bundle"},
      {"a root entry that is a link", serve("link.tar.gz", link_root),
       "velk: installing the update: the update holds no app bundle"},
      {"no .app", serve("notapp.tar.gz", not_app), "velk: installing the update: the update holds no app bundle"},
      {"an escaping entry", serve("escape.tar.gz", escape),
       "velk: installing the update: invalid path in update archive: \"X.app/../../decoy.txt\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    update::Manifest m = manifest();
    r.change(m);
    base::Error err = offer(m).Install(base::Background(), nullptr);
    EXPECT_EQ(err ? err.Text() : "", r.want);
    expectBundle(false);
  }
  // With the executable outside any bundle, the install is refused before anything is fetched.
  ScopedUpdateHooks outside([&] {
    UpdateHooks h = hooks();
    h.Executable = dir_ + "/apps/decoy/file";
    return h;
  }());
  base::Error err = offer(manifest()).Install(base::Background(), nullptr);
  EXPECT_EQ(err ? err.Text() : "", "velk: only app bundles can update themselves");
}

TEST_F(UpdaterTest, CleaningRemovesOnlyWhatNoLiveProcessHolds) {
  // A process that has ended, for the aside bundle of a dead install.
  pid_t dead = ::fork();
  // The child exits at once and is reaped, so its pid names a process that has ended.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  std::string held = apps_ + "/.X.app.update-held";
  // The leftovers include one held by a lock, an aside bundle of a dead process, one of this live
  // process, a bare probe folder, a link beside the bundle and a link inside a leftover that
  // points at the decoys.
  ASSERT_FALSE(update::updatetest::WriteTree(apps_, {
                                                        {.Path = ".X.app.update-left/app/X.app/f", .Data = "x"},
                                                        {.Path = ".X.app.update-held/update.tar.gz", .Data = "x"},
                                                        {.Path = ".velk-update-abc", .Kind = 'd'},
                                                        {.Path = ".X.app.old-" + std::to_string(dead) + "/f", .Data = "old"},
                                                        {.Path = ".X.app.old-" + std::to_string(::getpid()) + "/f", .Data = "mine"},
                                                        {.Path = ".X.app.update-link", .Kind = 'l', .Link = "decoy"},
                                                        {.Path = ".X.app.update-left/app/X.app/out", .Kind = 'l', .Link = "../../../../decoy"},
                                                    }));
  // An exclusive flock on the held folder makes it count as in use.
  base::UniqueFd fd(::open(held.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  std::thread([&] { cleanUpdateLeftovers(); }).join();  // its own descriptor: the lock counts as another holder
  // The cleaner keeps only the live process's aside folder and the locked one. The decoys stay
  // unchanged, so neither link was followed while removing.
  EXPECT_EQ(besideBundle(), (std::vector<std::string>{".X.app.old-" + std::to_string(::getpid()), ".X.app.update-held",
                                                      "X.app", "decoy"}));
  EXPECT_EQ(decoys(), decoys_);

  // Interrupted between two renames: the bundle comes back from aside.
  fs::remove_all(apps_ + "/.X.app.old-" + std::to_string(::getpid()));
  fs::remove_all(held);
  // Releasing the descriptor drops the lock before the second clean.
  fd.reset();
  // Moving the bundle to the dead process's aside name imitates an install killed between its two
  // renames, with no X.app left in place.
  fs::rename(bundle_, apps_ + "/.X.app.old-" + std::to_string(dead));
  cleanUpdateLeftovers();
  expectBundle(false);
}

}  // namespace
}  // namespace velk
