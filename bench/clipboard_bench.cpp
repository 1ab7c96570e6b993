// The macOS clipboard's copies, on the fake pasteboard (any platform):
// providing a 64 MiB lazily produced representation when it is pasted,
// beside one memcpy of it (one copy, no more); reading 64 MiB of another
// application's data, beside two memcpys (the system's and ours); and a
// cache hit of the format-to-type mapping beside std::unordered_map lookups
// in a map of the cache's entries (hashed, and scanned as libstdc++ does
// for small maps) and, as before, in a map of one entry.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ratios.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/clipboard.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/pasteboard_fake.h"
#include "velk/internal/headless/headless.h"
#include "velk/transfer/transfer.h"

namespace {

using velk::darwin::Backend;
using velk::darwin::Binding;
using velk::darwin::darwintest::FakeAppKit;
using velk::darwin::darwintest::FakePasteboard;
namespace transfer = velk::transfer;

constexpr std::size_t kSize = std::size_t{64} << 20;

// A backend over the fake system, with the message log off.
struct system {
  FakeAppKit fake;
  Binding b;
  velk::headless::QuietHandler h;
  std::unique_ptr<Backend> be;
  std::unique_ptr<FakePasteboard> board;
  system() {
    fake.Runtime.SetLogging(false);
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    static_cast<void>(be->Init(h, {}));
    board = std::make_unique<FakePasteboard>(fake);
  }
  ~system() {
    be->Clipboard().Close();
    board.reset();
    be.reset();
  }
};

void BM_Provide_velk(benchmark::State& state) {
  system s;
  auto source = std::make_shared<transfer::Bytes>(kSize, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    auto item = transfer::NewItem({transfer::FromProvider("text/plain", [source]() -> base::Result<transfer::Bytes> {
      return std::move(*source);  // the producer's own bytes: no copy of ours
    })});
    static_cast<void>(s.be->Clipboard().WriteData(
        std::make_shared<const transfer::Data>(transfer::New({std::move(item)})), nullptr));
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.board->Provide(0, "public.utf8-plain-text"));
    state.PauseTiming();
    s.be->Clipboard().Clear();
    source->assign(kSize, 'x');
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_Provide_velk)->Unit(benchmark::kMillisecond);

void BM_Provide_memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(kSize, 'x');
  for (auto _ : state) {
    std::vector<std::uint8_t> to(from.size());  // a fresh buffer, as each paste's
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_Provide_memcpy)->Unit(benchmark::kMillisecond);

void BM_ReadData_velk(benchmark::State& state) {
  system s;
  std::vector<FakePasteboard::Item> items(1);
  items[0].emplace_back("public.utf8-plain-text", std::string(kSize, 'x'));
  s.board->Copy(items);
  items.clear();
  for (auto _ : state) {
    auto got = s.be->Clipboard().ReadData({"text/plain"});
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_ReadData_velk)->Unit(benchmark::kMillisecond);

void BM_ReadData_memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(kSize, 'x');
  for (auto _ : state) {
    std::vector<std::uint8_t> a(from.size()), b(from.size());
    std::memcpy(a.data(), from.data(), from.size());
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_ReadData_memcpy)->Unit(benchmark::kMillisecond);

void BM_MacType_velk(benchmark::State& state) {
  velk::darwin::pasteboardTypes t(nullptr, nullptr);
  std::string format = "application/vnd.example+json";
  benchmark::DoNotOptimize(t.macType(format));  // fills the cache
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(t.macType(format));
  }
}
BENCHMARK(BM_MacType_velk);

// The earlier floor: a map of one entry. libstdc++ scans a map this small
// (up to 20 entries with std::hash of strings) instead of hashing, so this
// is one compare of the key, not a hash lookup; kept to compare with.
void BM_MacType_map(benchmark::State& state) {
  std::unordered_map<std::string, std::string> cache{
      {"application/vnd.example+json", "dev.velk.mime.6170706c69636174696f6e2f766e642e6578616d706c652b6a736f6e"}};
  std::string format = "application/vnd.example+json";
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(cache.find(format)->second);
  }
}
BENCHMARK(BM_MacType_map);

// What the mapping's cache holds at the lookup above: its fixed rows, then
// the format looked up.
std::vector<std::pair<std::string, std::string>> cachedRows() {
  return {{"image/png", "public.png"},
          {"text/html", "public.html"},
          {"text/plain", "public.utf8-plain-text"},
          {"text/uri-list", "dev.velk.uri-list"},
          {"application/x-velk-file-list", "public.file-url"},
          {"application/vnd.example+json",
           "dev.velk.mime.6170706c69636174696f6e2f766e642e6578616d706c652b6a736f6e"}};
}

// std::hash of the key, hidden from libstdc++'s small-map scan: the map
// hashes on every lookup, as it does past 20 entries, as libc++ (the
// product's library) does at any size, and as ours does.
struct hashedText {
  std::size_t operator()(const std::string& s) const noexcept { return std::hash<std::string>{}(s); }
};

template <class Map>
void lookupSameEntries(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> rows = cachedRows();
  Map cache(rows.begin(), rows.end());
  std::string format = "application/vnd.example+json";
  for (auto _ : state) {
    benchmark::DoNotOptimize(format);
    benchmark::DoNotOptimize(cache.find(format)->second);
  }
}

// The fair floor: a map holding the cache's entries, hashing the key on
// every lookup.
void BM_MacType_hashedmap(benchmark::State& state) {
  lookupSameEntries<std::unordered_map<std::string, std::string, hashedText>>(state);
}
BENCHMARK(BM_MacType_hashedmap);

// The same entries in a plain map, which libstdc++ scans at this size.
void BM_MacType_scannedmap(benchmark::State& state) {
  lookupSameEntries<std::unordered_map<std::string, std::string>>(state);
}
BENCHMARK(BM_MacType_scannedmap);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nvelk time / baseline time\n");
    ratioLine("provide 64 MiB / one memcpy (at most 1.2)", "BM_Provide_velk", "BM_Provide_memcpy");
    ratioLine("ReadData 64 MiB / two memcpys", "BM_ReadData_velk", "BM_ReadData_memcpy");
    ratioLine("macType / hashed map, same entries (max 1.5)", "BM_MacType_velk", "BM_MacType_hashedmap");
    ratioLine("macType / scanned map, same entries", "BM_MacType_velk", "BM_MacType_scannedmap");
    ratioLine("macType / one-entry map (earlier floor)", "BM_MacType_velk", "BM_MacType_map");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
