// The installed-application walk of the macOS backend over a generated tree
// of 2,000 bundles (1,000 in the searched folder, 1,000 in 50 subfolders,
// each bundle with contents that must not be walked), beside glibc's fts
// listing the same two levels in the same byte order. Prints fts time /
// velk time after the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fts.h>
#include <string>
#include <vector>

#include "ratios.h"
#include "velk/internal/darwin/schemes.h"

namespace {

namespace fs = std::filesystem;

// The generated tree, made once and removed at exit.
struct tree {
  std::string root;
  tree() {
    char tmpl[] = "/tmp/velk-apps-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    auto bundle = [](const fs::path& p) {
      fs::create_directories(p / "Contents" / "MacOS");
      std::ofstream(p / "Contents" / "Info.plist") << "<plist/>";
    };
    for (int i = 0; i < 1000; i++) bundle(fs::path(root) / ("App" + std::to_string(i) + ".app"));
    for (int d = 0; d < 50; d++)
      for (int i = 0; i < 20; i++)
        bundle(fs::path(root) / ("Group" + std::to_string(d)) / ("Tool" + std::to_string(i) + ".app"));
  }
  ~tree() { fs::remove_all(root); }
};

const tree& theTree() {
  static tree t;
  return t;
}

void BM_AppWalk_velk(benchmark::State& state) {
  const std::vector<std::string> folders{theTree().root};
  for (auto _ : state) {
    auto paths = velk::darwin::applicationPaths(folders, "/nonexistent/Finder.app");
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_AppWalk_velk)->Unit(benchmark::kMillisecond);

int byName(const FTSENT** a, const FTSENT** b) { return std::strcmp((*a)->fts_name, (*b)->fts_name); }

void BM_AppWalk_fts(benchmark::State& state) {
  std::string root = theTree().root;
  for (auto _ : state) {
    std::vector<std::string> paths;
    char* roots[] = {root.data(), nullptr};
    FTS* f = ::fts_open(roots, FTS_LOGICAL | FTS_NOCHDIR, byName);
    while (FTSENT* e = ::fts_read(f)) {
      if (e->fts_level == 0 || e->fts_info == FTS_DP) continue;
      const std::string_view name(e->fts_name, e->fts_namelen);
      if (name.ends_with(".app")) {
        paths.emplace_back(e->fts_path, e->fts_pathlen);
        ::fts_set(f, e, FTS_SKIP);
      } else if (e->fts_level >= 2) {
        ::fts_set(f, e, FTS_SKIP);
      }
    }
    ::fts_close(f);
    benchmark::DoNotOptimize(paths);
  }
}
BENCHMARK(BM_AppWalk_fts)->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "fts time / velk time (above 1: velk is faster)", true);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
