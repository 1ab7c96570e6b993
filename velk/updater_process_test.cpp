// Installing updates in real processes: velk-testapp runs from a bundle,
// installs over loopback HTTPS and is killed at each step of the install and
// at seeded moments; whatever happens, the bundle is the old tree or the new
// one, and the leftover cleaner leaves nothing else beside it. The install
// and the kills at each step run again on a volume that refuses the file
// system's full flush (F_FULLFSYNC on a network share).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "velk/internal/download/downloadtest/downloadtest.h"
#include "velk/internal/update/update.h"
#include "velk/internal/update/updatetest/updatetest.h"

// The parent's environment, copied by start() before it adds the test's own VELK_ settings.
extern char** environ;

namespace velk {
namespace {

namespace fs = std::filesystem;
using download::downloadtest::Reply;
using download::downloadtest::Server;
using update::updatetest::TreeEntry;

// Seeded random bytes barely compress, so the 2 MiB file (2 << 20) keeps the archive near that
// size. At 64 KiB a chunk that is about 32 chunks with a 3 ms pause after each, roughly 96 ms of
// body in which a kill can land.
std::string randomData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Drops directory entries, so two trees compare equal when their files and links match, whatever
// empty folders are left.
std::vector<TreeEntry> files(std::vector<TreeEntry> t) {
  std::erase_if(t, [](const TreeEntry& e) { return e.Kind == 'd'; });
  return t;
}

// The bool parameter is whether the child is told to refuse F_FULLFSYNC; it is copied into
// refuse_full_sync_ before the first start().
class UpdateProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    // Without the variable there is no velk-testapp to run, and TearDown skips the removal because
    // dir_ is still empty.
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    testapp_ = std::string(bin) + "/velk/velk-testapp";
    char tmpl[] = "/tmp/velk-update-process-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    apps_ = dir_ + "/apps";
    bundle_ = apps_ + "/X.app";
    exe_ = bundle_ + "/Contents/MacOS/velk-testapp";
    // The decoys sit above and beside the bundle so that checks can prove the installer and
    // cleaner touch nothing else. "start" is the child's working folder, and "empty" is the base
    // from which the delta is built.
    ASSERT_FALSE(update::updatetest::WriteTree(dir_, {{.Path = "decoy.txt", .Data = "above"},
                                                      {.Path = "apps/decoy/file", .Data = "beside"},
                                                      {.Path = "start", .Kind = 'd'},
                                                      {.Path = "empty", .Kind = 'd'}}));
    // The child trusts the loopback server's certificate through this file, passed as
    // VELK_TESTAPP_TRUST.
    ASSERT_FALSE(base::WriteFile(dir_ + "/trust.pem", server_->TrustPEM()));
    // The new version's program is a script that says where and how it started.
    ASSERT_FALSE(update::updatetest::WriteTree(
        dir_ + "/new",
        {{.Path = "Contents/MacOS/velk-testapp",
          .Mode = 0755,
          .Data = "#!/bin/sh\nprintf '%s %s\\n' \"$(pwd)\" \"$*\" > \"$VELK_TESTAPP_MARKER\"\n"},
         {.Path = "Contents/Info.plist", .Data = "version 2"},
         {.Path = "Contents/Resources/big", .Data = randomData(2 << 20, 82)}}));
    // Recorded from the folder on disk, before packing, so checkAndClean can compare the installed
    // bundle with exactly what was archived.
    new_tree_ = files(*update::updatetest::ReadTree(dir_ + "/new"));
    std::string archive = *update::updatetest::TarGzTree(dir_ + "/new", "X.app");
    // Throttled, so that a kill lands in the middle of the body.
    server_->Route("/app.tar.gz", Reply{.Body = archive, .Chunk = 64 << 10, .Pause = std::chrono::milliseconds(3)});
    // A delta from an empty folder to the new tree, labelled 1.0.0 to 2.0.0, which matches the
    // version start() gives the child by default.
    std::string delta = *update::updatetest::DeltaFromTrees(dir_ + "/empty", dir_ + "/new", "1.0.0", "2.0.0");
    server_->Route("/app.delta", Reply{.Body = delta});
    update::Manifest m;
    m.Version = "2.0.0";
    m.URL = "https://example.test/app.tar.gz";
    m.Size = static_cast<int64_t>(archive.size());
    // Signed with the test key; start() hands the child only the public text.
    m.Signature = update::updatetest::SignFile(key_, archive);
    // Routed before Deltas is set, so /manifest.json offers only the full archive, while
    // /delta.json below also offers the delta.
    server_->Route("/manifest.json", Reply{.Body = base::json::Marshal(m)});
    m.Deltas = {{"1.0.0", "https://example.test/app.delta", static_cast<int64_t>(delta.size()),
                 update::updatetest::SignFile(key_, delta)}};
    server_->Route("/delta.json", Reply{.Body = base::json::Marshal(m)});
    installOld();
    // Read after installOld, so the old tree includes the linked or copied velk-testapp program.
    old_tree_ = files(*update::updatetest::ReadTree(bundle_));
    decoys_ = decoys();
  }
  void TearDown() override {
    // dir_ is empty when SetUp skipped before mkdtemp, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void installOld() {
    // Rebuilds the version 1 bundle from scratch, since each kill test and each row of the table
    // needs a fresh old bundle.
    fs::remove_all(bundle_);
    fs::create_directories(bundle_ + "/Contents/MacOS");
    ASSERT_FALSE(base::WriteFile(bundle_ + "/Contents/Info.plist", "version 1"));
    std::error_code ec;
    // A hard link is quick; when it fails (for example across volumes) the program is copied
    // instead.
    fs::create_hard_link(testapp_, exe_, ec);
    if (ec) fs::copy_file(testapp_, exe_);
  }

  std::vector<TreeEntry> decoys() {
    std::vector<TreeEntry> out;
    std::vector<TreeEntry> all = *update::updatetest::ReadTree(dir_);
    for (const TreeEntry& e : all) {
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

  // Starts `program mode` in the start folder with the update settings.
  pid_t start(const std::string& program, const std::string& mode, const std::string& feed_path,
              const std::string& kill_at, const std::string& version = "1.0.0") {
    // Inherited VELK_ variables are dropped so that only the settings below reach the child.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      if (!v.starts_with("VELK_")) env.emplace_back(v);
    }
    // getenv cannot return null here because SetUp skips the test when the variable is missing.
    env.push_back("VELK_TEST_BINARY_DIR=" + std::string(std::getenv("VELK_TEST_BINARY_DIR")));
    env.push_back("VELK_BACKEND=headless");
    env.push_back("VELK_ENV=production");
    env.push_back("VELK_TESTAPP_FEED=https://example.test" + feed_path);
    env.push_back("VELK_TESTAPP_KEY=" + key_.PublicText);
    env.push_back("VELK_TESTAPP_VERSION=" + version);
    env.push_back("VELK_TESTAPP_TRUST=" + dir_ + "/trust.pem");
    env.push_back("VELK_TESTAPP_CONNECT=" + server_->ConnectTo());
    env.push_back("VELK_TESTAPP_MARKER=" + dir_ + "/marker");
    env.push_back("VELK_TESTAPP_EXE=" + exe_);
    // An empty kill_at sets no kill step, so the child runs to its end.
    if (!kill_at.empty()) env.push_back("VELK_TESTAPP_KILL=" + kill_at);
    if (refuse_full_sync_) env.push_back("VELK_TESTAPP_FULLSYNC=refuse");
    std::vector<char*> envp;
    // envp points into the strings of env, which stay alive in the forked child until execle
    // replaces it.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string out = dir_ + "/out.txt";
    std::string start_dir = dir_ + "/start";
    pid_t pid = ::fork();
    if (pid == 0) {
      // The output file is truncated at every start, so output() shows only the latest run, log
      // included.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);  // the log too
      // Exit codes 126 and 127 mark a failed chdir or exec, which the caller sees as an ordinary
      // non-zero exit.
      if (::chdir(start_dir.c_str()) != 0) ::_exit(126);
      ::execle(program.c_str(), program.c_str(), mode.c_str(), static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  int wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns the raw status word, for WIFEXITED, WIFSIGNALED and the matching macros.
    return status;
  }
  // An empty string when the child never created the file.
  std::string output() { return base::ReadFile(dir_ + "/out.txt").value_or(""); }

  // The bundle is the old tree or the new one; after cleaning nothing else
  // is beside it and the decoys are as they were. True when it is the new one.
  bool checkAndClean() {
    std::vector<TreeEntry> now = files(*update::updatetest::ReadTree(bundle_));
    // The bundle is first compared with both trees, then cleaned by running the build's own
    // velk-testapp in clean mode, with no kill step.
    bool updated = now == new_tree_;
    EXPECT_TRUE(updated || now == old_tree_) << "the bundle is neither the old nor the new tree";
    EXPECT_EQ(wait(start(testapp_, "clean", "/manifest.json", "")), 0);
    // Only the bundle and the decoy folder may remain, so any probe, download or aside folder
    // beside the bundle fails the test.
    EXPECT_EQ(besideBundle(), (std::vector<std::string>{"X.app", "decoy"}));
    EXPECT_EQ(decoys(), decoys_);
    return updated;
  }

  // Read by start(), so it must be set before the first child is launched.
  bool refuse_full_sync_ = false;
  // The server and key are made afresh for each test, when the fixture is constructed.
  std::unique_ptr<Server> server_ = Server::Start();
  update::updatetest::KeyPair key_ = update::updatetest::NewKeyPair();
  std::string testapp_, dir_, apps_, bundle_, exe_;
  std::vector<TreeEntry> old_tree_, new_tree_, decoys_;
};

TEST_P(UpdateProcessTest, InstallsAndRelaunchesIntoTheNewVersion) {
  refuse_full_sync_ = GetParam();
  // The child is the bundle's own program, run in update mode with no kill step.
  pid_t pid = start(exe_, "update", "/manifest.json", "");
  int status = wait(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
  EXPECT_NE(output().find("update: installed\n"), std::string::npos) << output();
  // A refused full flush falls back to fsync and says so.
  EXPECT_EQ(output().find("refused F_FULLFSYNC") != std::string::npos, refuse_full_sync_) << output();
  // The relaunched program is the new version's: it writes its marker.
  std::string marker;
  // Polls up to 400 times at 50 ms, about 20 s, for the relaunched script to write its marker.
  for (int i = 0; i < 400 && marker.empty(); ++i) {
    marker = base::ReadFile(dir_ + "/marker").value_or("");
    if (marker.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The marker holds the working folder and the arguments, so this proves the relaunch kept both
  // the start folder and the "update" argument.
  EXPECT_EQ(marker, dir_ + "/start update\n");
  EXPECT_TRUE(checkAndClean());

  // Once current, nothing to install.
  EXPECT_EQ(wait(start(testapp_, "update", "/manifest.json", "", "2.0.0")), 0);
  // output() now shows the second run, which started as version 2.0.0.
  EXPECT_NE(output().find("update: none\n"), std::string::npos) << output();
}

TEST_P(UpdateProcessTest, AKillAtAnyStepLeavesTheOldOrTheNewBundle) {
  refuse_full_sync_ = GetParam();
  struct Row {
    std::string step, feed;
    bool updated;
  };
  // Each row names the step at which the child kills itself. Only rows from "exchanged" on expect
  // the new bundle, because before the exchange the old tree is still in place. "delta" uses
  // /delta.json because only that feed offers a delta.
  std::vector<Row> rows = {
      {"probe", "/manifest.json", false},    {"temp", "/manifest.json", false},
      {"download", "/manifest.json", false}, {"verified", "/manifest.json", false},
      {"delta", "/delta.json", false},       {"extract", "/manifest.json", false},
      {"swap", "/manifest.json", false},     {"exchanged", "/manifest.json", true},
      {"cleanup", "/manifest.json", true},   {"relaunch", "/manifest.json", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.step);
    installOld();
    int status = wait(start(exe_, "update", r.feed, r.step));
    // A death by SIGKILL shows the child reached the named step rather than finishing or failing
    // early.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output();
    EXPECT_EQ(checkAndClean(), r.updated);
  }
}

// A plain fixture test, so it runs only with the full flush allowed.
TEST_F(UpdateProcessTest, AKillAtSeededMomentsLeavesTheOldOrTheNewBundle) {
  // A fixed seed makes the 40 kill moments, each 0 to 900 ms, the same on every run, so a failure
  // can be repeated.
  std::mt19937 rng(82);
  std::uniform_int_distribution<int> moment(0, 900);
  int updated = 0;
  for (int i = 0; i < 40; ++i) {
    int ms = moment(rng);
    SCOPED_TRACE(fmt::format("killed after {} ms", ms));
    installOld();
    pid_t pid = start(exe_, "update", "/manifest.json", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid, SIGKILL);
    // Reaps the killed child before its leftovers are checked and cleaned.
    wait(pid);
    updated += checkAndClean() ? 1 : 0;
  }
  // The count is printed, not asserted, because how many runs got past the exchange depends on
  // timing.
  std::cout << updated << " of 40 runs had swapped the bundle when killed\n";
}

std::string fullSyncName(const ::testing::TestParamInfo<bool>& p) { return p.param ? "FullSyncRefused" : "FullSync"; }

// Bool() gives false then true, named FullSync and FullSyncRefused by fullSyncName.
INSTANTIATE_TEST_SUITE_P(Volume, UpdateProcessTest, ::testing::Bool(), fullSyncName);

}  // namespace
}  // namespace velk
