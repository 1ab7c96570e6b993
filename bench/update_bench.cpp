// The update library's binary patch and delta files.
//
// Patch: a 32 MB pair of binary-like files, patched by update-probe and by
// bspatch (Debian's bsdiff) from the same bsdiff patch, both as processes
// writing a file; MB/s of output and the peak resident memory of each.
// The pair, bsdiff's patch (made once: about 18 s and 300 MB) and its
// conversion by tools/velkpatch are kept under the build folder.
//
// ApplyDelta: a synthetic bundle of 2,000 files and 300 MB, a third copied,
// a third patched and a third new, rebuilt in process; sha256sum over the
// new tree beside it.
//
// ExtractDeepArchive: one file 500 to 4,000 folders deep, extracted.
//
// The update engine's downloads:
// Verify: a 200 MB file read in 64 KiB pieces into SHA-256 and its digest's
// Ed25519 signature checked, beside sha256sum and openssl dgst -sha256.
// Download: 200 MB over loopback HTTPS from the test server, written to a
// file and hashed in one pass, beside curl -o and then sha256sum; the
// growth of resident memory during ours is printed.
// Check: the thread CPU time of a check answered by a 64 KiB manifest, and
// of a tagged feed answered on page 10 (pages of 100 releases of about
// 4 KB), beside libcurl fetching the same bytes and nlohmann::json parsing
// them in this binary.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "bench/ratios.h"
#include "velk/app.h"
#include "velk/internal/download/downloadtest/downloadtest.h"
#include "velk/internal/update/feed.h"
#include "velk/internal/update/update.h"
#include "velk/updater.h"
#include "velk/internal/update/archive.h"
#include "velk/internal/update/delta.h"
#include "velk/internal/update/updatetest/updatetest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velk::update::updatetest::TreeEntry;

const fs::path kDir = VELK_UPDATE_BENCH_DIR;

struct Ran {
  bool ok = false;
  long max_rss_kb = 0;
};

// Runs a program and waits for it. Its peak resident memory comes from GNU
// time (Debian: time): the rusage of a child spawned from this large process
// starts from this process's own peak, which time's small one does not add.
Ran run(std::vector<std::string> args, bool measure = false) {
  const std::string rss_file = (kDir / "rss.txt").string();
  measure = measure && fs::exists("/usr/bin/time");
  if (measure) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", rss_file});
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  Ran r{WIFEXITED(status) && WEXITSTATUS(status) == 0, 0};
  if (measure) std::ifstream(rss_file) >> r.max_rss_kb;
  return r;
}

std::string binaryLike(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    // Code-like runs: small words that repeat with variations, and some noise.
    const uint64_t kind = rng() % 4;
    const size_t len = 64 + rng() % 512;
    for (size_t i = 0; i < len && s.size() < size; ++i) {
      s += static_cast<char>(kind == 0 ? rng() : (i * 7 + kind * 13 + (i / 16)) & 0xff);
    }
  }
  return s;
}

// A new version: bytes changed now and then, and runs inserted and removed.
std::string evolve(const std::string& old, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  s.reserve(old.size() + old.size() / 50);
  for (size_t at = 0; at < old.size();) {
    size_t len = std::min(old.size() - at, size_t{4096} + rng() % 60000);
    std::string piece = old.substr(at, len);
    for (int k = 0; k < 8; ++k) piece[rng() % piece.size()] = static_cast<char>(rng());
    s += piece;
    if (rng() % 4 == 0) s += binaryLike(64 + rng() % 2000, rng());
    at += len + (rng() % 8 == 0 ? rng() % 500 : 0);
  }
  return s;
}

void writeFile(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The 32 MB pair and its two patches, made once.
struct PatchPair {
  fs::path old_file, new_file, bsdiff_patch, velk_patch;
  int64_t new_size = 0;
  bool ok = false;
};

const PatchPair& patchPair() {
  static PatchPair pair = [] {
    PatchPair p;
    const fs::path dir = kDir / "patch";
    fs::create_directories(dir);
    p.old_file = dir / "old";
    p.new_file = dir / "new";
    p.bsdiff_patch = dir / "bsdiff.patch";
    p.velk_patch = dir / "velk.patch";
    if (!fs::exists(p.velk_patch)) {
      std::string old = binaryLike(32 << 20, 1);
      writeFile(p.old_file, old);
      writeFile(p.new_file, evolve(old, 2));
      std::fprintf(stderr, "update_bench: running bsdiff once on the 32 MB pair (about 20 s)\n");
      if (!run({"bsdiff", p.old_file, p.new_file, p.bsdiff_patch}).ok ||
          !run({"python3", VELK_SOURCE_DIR "/tools/velkpatch/velkpatch.py", "convert", p.bsdiff_patch, p.velk_patch})
               .ok) {
        fs::remove(p.velk_patch);
        return p;
      }
    }
    p.new_size = static_cast<int64_t>(fs::file_size(p.new_file));
    p.ok = true;
    return p;
  }();
  return pair;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  auto x = base::ReadFile(a.string()), y = base::ReadFile(b.string());
  return x && y && *x == *y;
}

void patchBench(benchmark::State& state, bool ours) {
  const PatchPair& p = patchPair();
  if (!p.ok) {
    state.SkipWithError("the patch pair could not be made (is bsdiff installed?)");
    return;
  }
  const fs::path out = kDir / "patch" / (ours ? "out.velk" : "out.bspatch");
  long rss = 0;
  for (auto _ : state) {
    Ran r = ours ? run({UPDATE_PROBE, "patch", p.old_file, p.velk_patch, std::to_string(p.new_size), out}, true)
                 : run({"bspatch", p.old_file, out, p.bsdiff_patch}, true);
    if (!r.ok) {
      state.SkipWithError("the patch program failed");
      return;
    }
    rss = std::max(rss, r.max_rss_kb);
  }
  if (!sameFile(out, p.new_file)) state.SkipWithError("the patched file differs");
  state.SetBytesProcessed(state.iterations() * p.new_size);
  if (rss > 0) state.counters["peak_MiB"] = static_cast<double>(rss) / 1024;
}

void BM_Patch_velk(benchmark::State& state) { patchBench(state, true); }
void BM_Patch_bspatch(benchmark::State& state) { patchBench(state, false); }
BENCHMARK(BM_Patch_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Patch_bspatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bundle pair and its delta, made once.
struct Bundle {
  fs::path old_dir, delta, target;
  int64_t delta_size = 0, output = 0;
  bool ok = false;
};

const Bundle& bundle() {
  static Bundle made = [] {
    Bundle b;
    const fs::path dir = kDir / "delta";
    b.old_dir = dir / "old.app";
    b.delta = dir / "bundle.delta";
    b.target = dir / "new.app";
    const fs::path new_dir = dir / "source.app";
    if (!fs::exists(b.delta)) {
      std::fprintf(stderr, "update_bench: making the 300 MB bundles and their delta once\n");
      fs::remove_all(dir);
      std::vector<TreeEntry> old_tree, new_tree;
      std::mt19937_64 rng(3);
      for (int i = 0; i < 2000; ++i) {
        std::string path = "Contents/Resources/d" + std::to_string(i % 40) + "/f" + std::to_string(i);
        std::string data = binaryLike(size_t{100000} + rng() % 100000, rng());
        switch (i % 3) {
          case 0:  // copied
            old_tree.push_back({.Path = path, .Data = data});
            new_tree.push_back({.Path = path, .Data = data});
            break;
          case 1:  // patched
            old_tree.push_back({.Path = path, .Data = data});
            new_tree.push_back({.Path = path, .Data = evolve(data, rng())});
            break;
          default:  // new
            new_tree.push_back({.Path = path, .Data = data});
        }
      }
      if (velk::update::updatetest::WriteTree(b.old_dir.string(), old_tree) ||
          velk::update::updatetest::WriteTree(new_dir.string(), new_tree)) {
        return b;
      }
      auto delta = velk::update::updatetest::DeltaFromTrees(b.old_dir.string(), new_dir.string(), "1.0", "2.0");
      if (!delta) return b;
      writeFile(b.delta, *delta);
    }
    auto tree = velk::update::updatetest::ReadTree(new_dir.string());
    if (!tree) return b;
    for (const TreeEntry& e : *tree) {
      if (e.Kind == 'f') b.output += static_cast<int64_t>(fs::file_size(new_dir / e.Path));
    }
    b.delta_size = static_cast<int64_t>(fs::file_size(b.delta));
    b.ok = true;
    return b;
  }();
  return made;
}

void BM_ApplyDelta_velk(benchmark::State& state) {
  const Bundle& b = bundle();
  if (!b.ok) {
    state.SkipWithError("the bundles could not be made");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.target);
    auto fd = base::OpenNoFollow(b.delta.string(), O_RDONLY);
    state.ResumeTiming();
    if (!fd) {
      state.SkipWithError("cannot open the delta");
      return;
    }
    velk::update::FdReaderAt r(fd->get());
    if (base::Error err = velk::update::ApplyDelta(r, b.delta_size, "1.0", "2.0", b.old_dir.string(), b.target.string())) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * b.output);
}
BENCHMARK(BM_ApplyDelta_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading and hashing the rebuilt tree, the least any check of it costs.
void BM_ApplyDelta_sha256sum(benchmark::State& state) {
  const Bundle& b = bundle();
  if (!b.ok) {
    state.SkipWithError("the bundles could not be made");
    return;
  }
  const std::string script =
      "find '" + (b.old_dir.parent_path() / "source.app").string() + "' -type f -print0 | xargs -0 sha256sum >/dev/null";
  for (auto _ : state) {
    if (!run({"sh", "-c", script}).ok) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * b.output);
}
BENCHMARK(BM_ApplyDelta_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ExtractArchive of an archive of one file n folders deep (a pax header
// carries the long name; 141 to 164 bytes): the folders are made in one
// walk, so the cost grows with n, not with n squared.
void BM_ExtractDeepArchive(benchmark::State& state) {
  const auto levels = static_cast<size_t>(state.range(0));
  std::string name;
  for (size_t i = 0; i < levels; ++i) name += "a/";
  const std::string archive = velk::update::updatetest::TarGz({{.Name = name + "f", .Data = "x"}});
  const fs::path dir = kDir / "deep";
  fs::create_directories(kDir);
  (void)run({"rm", "-rf", dir.string()});
  fs::create_directories(dir);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = dir / std::to_string(n++);
    fs::create_directory(target);
    velk::update::BytesReader in(archive);
    state.ResumeTiming();
    if (base::Error err = velk::update::ExtractArchive(in, target.string())) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
  }
  state.counters["archive bytes"] = static_cast<double>(archive.size());
  (void)run({"rm", "-rf", dir.string()});
}
BENCHMARK(BM_ExtractDeepArchive)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// ---- The update engine's downloads -----------------------------------------

constexpr size_t kBig = 200u << 20;

struct Served {
  std::unique_ptr<velk::download::downloadtest::Server> server;
  velk::update::updatetest::KeyPair key;
  std::string big, big_signature, ca_file, manifest;
  std::unique_ptr<velk::ScopedUpdateHooks> hooks;
};

Served& served() {
  static Served s = [] {
    Served v;
    v.server = velk::download::downloadtest::Server::Start();
    v.key = velk::update::updatetest::NewKeyPair();
    std::mt19937_64 rng(200);
    v.big.resize(kBig);
    for (size_t i = 0; i + 8 <= v.big.size(); i += 8) {
      uint64_t x = rng();
      std::memcpy(v.big.data() + i, &x, 8);
    }
    v.big_signature = velk::update::updatetest::SignFile(v.key, v.big);
    v.server->Route("/big", velk::download::downloadtest::Reply{.Body = v.big});
    fs::create_directories(kDir);
    writeFile(kDir / "big", v.big);
    v.ca_file = (kDir / "ca.pem").string();
    writeFile(v.ca_file, v.server->TrustPEM());
    // A 64 KiB manifest: long notes.
    velk::update::Manifest m;
    m.Version = "2.0.0";
    m.Notes = std::string(64 << 10, 'n');
    m.URL = "https://example.test/app.tar.gz";
    m.Size = 1000;
    m.Signature = velk::update::updatetest::SignFile(v.key, "x");
    v.manifest = base::json::Marshal(m);
    v.server->Route("/manifest.json", velk::download::downloadtest::Reply{.Body = v.manifest});
    // Nine pages of 100 releases without the prefix, the tenth with it.
    for (int page = 1; page <= 10; ++page) {
      std::string body = "[";
      for (int i = 0; i < 100; ++i) {
        if (i > 0) body += ",";
        std::string tag = page == 10 && i == 50 ? "v2.0.0" : fmt::format("other-{}-{}", page, i);
        body += fmt::format(R"({{"tag_name":"{}","draft":false,"prerelease":false,"body":"{}"}})", tag,
                            std::string(4000, 'b'));
      }
      body += "]";
      v.server->Route(fmt::format("/repos/o/n/releases?per_page=100&page={}", page),
                      velk::download::downloadtest::Reply{.Body = body});
    }
    v.server->Route("/o/n/releases/download/v2.0.0/manifest.json",
                    velk::download::downloadtest::Reply{.Body = v.manifest});
    velk::UpdateHooks h = velk::updateHooks();
    h.TrustPEM = v.server->TrustPEM();
    h.ConnectTo = v.server->ConnectTo();
    v.hooks = std::make_unique<velk::ScopedUpdateHooks>(h);
    velk::App.SetVersion("1.0.0");
    return v;
  }();
  return s;
}

void BM_Verify_velk(benchmark::State& state) {
  Served& s = served();
  std::array<uint8_t, 32> key = *velk::update::ParsePublicKey(s.key.PublicText);
  std::string path = (kDir / "big").string();
  std::vector<char> buf(64 << 10);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    base::Sha256Hasher h;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    std::array<uint8_t, 32> d = h.Final();
    if (velk::update::Verify(key, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()),
                             s.big_signature)) {
      state.SkipWithError("not verified");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_Verify_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Verify_sha256sum(benchmark::State& state) {
  served();
  for (auto _ : state) {
    if (!run({"sh", "-c", "sha256sum '" + (kDir / "big").string() + "' >/dev/null"}).ok) state.SkipWithError("sha256sum");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_Verify_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Verify_openssl(benchmark::State& state) {
  served();
  for (auto _ : state) {
    if (!run({"sh", "-c", "openssl dgst -sha256 '" + (kDir / "big").string() + "' >/dev/null"}).ok) {
      state.SkipWithError("openssl");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_Verify_openssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The resident set now, in bytes.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int64_t rss_growth = 0;

void BM_Download_velk(benchmark::State& state) {
  Served& s = served();
  std::array<uint8_t, 32> key = *velk::update::ParsePublicKey(s.key.PublicText);
  std::string path = (kDir / "downloaded").string();
  for (auto _ : state) {
    int64_t before = residentBytes(), peak = before;
    base::Error err = velk::downloadUpdate(
        base::Background(), "https://example.test/big", static_cast<int64_t>(kBig), s.big_signature, key, path,
        [&](int64_t, int64_t) { peak = std::max(peak, residentBytes()); });
    if (err) state.SkipWithError(err.Text().c_str());
    rss_growth = std::max(rss_growth, peak - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_Download_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download_curl(benchmark::State& state) {
  Served& s = served();
  std::string out = (kDir / "curled").string();
  std::string cmd = fmt::format(
      "curl -sf --cacert '{}' --connect-to ::{} -o '{}' https://example.test/big && sha256sum '{}' >/dev/null",
      s.ca_file, s.server->ConnectTo(), out, out);
  for (auto _ : state) {
    if (!run({"sh", "-c", cmd}).ok) state.SkipWithError("curl");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBig));
}
BENCHMARK(BM_Download_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double threadCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The check, timed by this thread's CPU.
void checkBench(benchmark::State& state, const std::string& feed) {
  Served& s = served();
  for (auto _ : state) {
    double t0 = threadCPU();
    auto got = velk::checkUpdate(base::Background(), feed, s.key.PublicText, "1.0.0");
    state.SetIterationTime(threadCPU() - t0);
    if (!got || !*got) state.SkipWithError("no update offered");
  }
}

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// libcurl's easy interface fetching `url` whole.
std::string curlGet(const std::string& url) {
  Served& s = served();
  CURL* c = curl_easy_init();
  std::string body;
  curl_blob blob{const_cast<char*>(s.server->TrustPEM().data()), s.server->TrustPEM().size(), CURL_BLOB_COPY};
  std::string connect = "::" + s.server->ConnectTo();
  curl_slist* to = curl_slist_append(nullptr, connect.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_CONNECT_TO, to);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(c);
  curl_slist_free_all(to);
  curl_easy_cleanup(c);
  return body;
}

void peerCheckBench(benchmark::State& state, const std::vector<std::string>& urls) {
  for (auto _ : state) {
    double t0 = threadCPU();
    size_t seen = 0;
    for (const std::string& u : urls) {
      nlohmann::json j = nlohmann::json::parse(curlGet(u));
      seen += j.size();
    }
    state.SetIterationTime(threadCPU() - t0);
    benchmark::DoNotOptimize(seen);
  }
}

std::vector<std::string> taggedURLs() {
  std::vector<std::string> urls;
  for (int page = 1; page <= 10; ++page) {
    urls.push_back(fmt::format("https://api.github.com/repos/o/n/releases?per_page=100&page={}", page));
  }
  urls.push_back("https://github.com/o/n/releases/download/v2.0.0/manifest.json");
  return urls;
}

void BM_CheckManifest_velk(benchmark::State& state) { checkBench(state, "https://example.test/manifest.json"); }
void BM_CheckManifest_libcurl(benchmark::State& state) {
  peerCheckBench(state, {"https://example.test/manifest.json"});
}
void BM_CheckTagged_velk(benchmark::State& state) {
  checkBench(state, "https://github.com/o/n/releases/download/v{version}/manifest.json");
}
void BM_CheckTagged_libcurl(benchmark::State& state) { peerCheckBench(state, taggedURLs()); }
BENCHMARK(BM_CheckManifest_velk)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_CheckManifest_libcurl)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_CheckTagged_velk)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CheckTagged_libcurl)->Unit(benchmark::kMillisecond)->UseManualTime();

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "peer time / velk time (above 1: velk is faster)", true);
    if (rss_growth > 0) line("\n  resident memory grown during a 200 MB download: %.1f MiB\n", double(rss_growth) / (1 << 20));
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
