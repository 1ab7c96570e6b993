// Verified downloads: FileSHA256 over 256 MiB beside sha256sum, and Get of
// 64 MiB from the loopback HTTPS server (one streamed pass to the file and
// the digest) beside curl -o followed by sha256sum, with the resident memory
// Get adds. The pseudo-terminal's read throughput has its own subject (pty).
// The inputs are made once under the build folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/process.h"
#include "ratios.h"
#include "velk/internal/download/download.h"
#include "velk/internal/download/downloadtest/downloadtest.h"

namespace {

namespace dl = velk::download;

// Build-set folder holding the hashed input, ca.pem and the "got" and "curled" outputs.
const std::filesystem::path kDir = VELK_DOWNLOAD_BENCH_DIR;
// 256 MiB is 268,435,456 bytes hashed and 64 MiB is 67,108,864 bytes fetched; both are multiples
// of 8, so noise fills every byte.
constexpr size_t kHashed = size_t{256} << 20;
constexpr size_t kFetched = size_t{64} << 20;

// True only when base::Run reports no error; sh -c lets the command use quotes, redirection and
// &&.
bool run(const std::string& cmd) { return !base::Run(base::Background(), {"sh", "-c", cmd}).err; }

// Bytes that do not compress, the same each run.
std::string noise(size_t n) {
  // A fixed seed gives the same bytes every run; bytes past the last whole 8 stay zero.
  std::string s(n, '\0');
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

const std::string& hashedFile() {
  static const std::string path = [] {
    std::filesystem::create_directories(kDir);
    std::string p = (kDir / "hashed").string();
    std::error_code ec;
    // Only the size is checked: an existing file of exactly kHashed bytes is reused, and a missing
    // one makes file_size set ec and return -1 as uintmax_t, so it is written.
    if (std::filesystem::file_size(p, ec) != kHashed) {
      if (base::Error err = base::WriteFile(p, noise(kHashed))) std::abort();
    }
    return p;
  }();
  return path;
}

struct Served {
  std::unique_ptr<dl::downloadtest::Server> server;
  std::string body, digest, ca_file;
  std::shared_ptr<dl::Client> client;
};

Served& served() {
  // Made once per process: the server starts, serves a 64 MiB body whose SHA-256 hex digest Get
  // will verify, writes its trust PEM for curl's --cacert and gives the client Get uses.
  static Served s = [] {
    Served v;
    std::filesystem::create_directories(kDir);
    v.server = dl::downloadtest::Server::Start();
    v.body = noise(kFetched);
    v.digest = base::Sha256Hex(v.body);
    v.server->Route("/libghostty-vt.so", dl::downloadtest::Reply{.Body = v.body});
    v.ca_file = (kDir / "ca.pem").string();
    if (base::WriteFile(v.ca_file, v.server->TrustPEM())) std::abort();
    v.client = dl::NewClient(v.server->Client());
    return v;
  }();
  return s;
}

void BM_FileSHA256_velk(benchmark::State& state) {
  const std::string& path = hashedFile();
  for (auto _ : state) {
    // A failed hash skips the benchmark with the error text.
    base::Result<std::string> d = dl::FileSHA256(path);
    if (!d) state.SkipWithError(d.error().Text().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashed));
}
BENCHMARK(BM_FileSHA256_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FileSHA256_sha256sum(benchmark::State& state) {
  const std::string& path = hashedFile();
  for (auto _ : state) {
    if (!run("sha256sum '" + path + "' >/dev/null")) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashed));
}
BENCHMARK(BM_FileSHA256_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The resident set now, in bytes.
int64_t residentBytes() {
  // statm's first field is total pages and the second resident pages; resident times the page size
  // gives bytes.
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int64_t rss_growth = 0;

void BM_Get_velk(benchmark::State& state) {
  Served& s = served();
  std::string out = (kDir / "got").string();
  for (auto _ : state) {
    // Peak starts at the resident size before this Get and only rises.
    int64_t before = residentBytes(), peak = before;
    size_t seen = 0;
    dl::Request req{.URL = "https://example.test/libghostty-vt.so",
                    .SHA256 = s.digest,
                    .Client = s.client,
                    .Progress = [&](int64_t) -> dl::Sink {
                      return [&](std::string_view b) {
                        seen += b.size();
                        // Samples once per 4 MiB boundary crossed instead of reading /proc every
                        // chunk: a 10,000-byte chunk taking seen from 4,190,000 to 4,200,000
                        // leaves 4,200,000 mod 4,194,304 = 5,696 < 10,000, so it samples.
                        if (seen % (size_t{4} << 20) < b.size()) peak = std::max(peak, residentBytes());
                      };
                    }};
    if (base::Error err = dl::Get(base::Background(), req, out)) state.SkipWithError(err.Text().c_str());
    // The largest growth over all iterations, kept global so the reporter can print it after the
    // runs.
    rss_growth = std::max(rss_growth, peak - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFetched));
  state.counters["rss_growth_KiB"] = static_cast<double>(rss_growth) / 1024;
}
BENCHMARK(BM_Get_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Get_curl(benchmark::State& state) {
  Served& s = served();
  std::string out = (kDir / "curled").string();
  // Timed as two passes, curl writing the file and then sha256sum reading it back, beside Get's
  // single streamed pass; --connect-to sends the example.test request to the test server.
  std::string cmd = fmt::format(
      "curl -sf --cacert '{}' --connect-to ::{} -o '{}' https://example.test/libghostty-vt.so && sha256sum '{}' "
      ">/dev/null",
      s.ca_file, s.server->ConnectTo(), out, out);
  for (auto _ : state) {
    if (!run(cmd)) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFetched));
}
BENCHMARK(BM_Get_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Iterations(5) and UseRealTime() add "/iterations:5/real_time" to each run's name, so the ratio
// lines must spell it out.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("Peer time / velk time (above 1: velk is faster)\n");
    ratioLine("FileSHA256 256 MiB: sha256sum / velk", "BM_FileSHA256_sha256sum/iterations:5/real_time",
              "BM_FileSHA256_velk/iterations:5/real_time");
    ratioLine("Get 64 MiB: curl + sha256sum / velk", "BM_Get_curl/iterations:5/real_time",
              "BM_Get_velk/iterations:5/real_time");
    line("  %-44s %8.0f KiB\n", "resident memory Get added", static_cast<double>(rss_growth) / 1024);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
