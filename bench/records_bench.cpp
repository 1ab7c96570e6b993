// The team folder's records as the application's live link reads them every
// 2 s: listing the task store, and catching the usage book up with newly
// appended ledger lines followed by a window total. Listing is compared with
// reading the same files without decoding (the file-system floor).

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "internal/task/task.h"
#include "internal/usage/usage.h"

namespace {

std::string tempDir(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// A team folder with `n` task records of realistic size.
struct TaskFolder {
  explicit TaskFolder(int n) : dir(tempDir("records_bench_tasks")), store(dir) {
    const base::Time sent = base::Time::FromUnix(1767196800, 0, 8 * 3600);
    for (int i = 1; i <= n; ++i) {
      task::Record r;
      r.ID = "T" + std::to_string(i);
      r.From = i % 3 ? "lead" : "";
      r.To = "coder";
      r.Task = "## 要求\n把登录页的错误提示改成中文，并补上单元测试。\n\n## 期望交付\n代码和测试\n\n## 验收条件\n"
               "所有测试通过";
      r.Sent = sent.Add(std::chrono::minutes(i));
      if (i % 2) {
        r.Result = "已完成，见提交 abc123。";
        r.Returned = sent.Add(std::chrono::minutes(i + 30));
        r.Notice = "sent";
      }
      r.Delivery = "sent";
      if (store.Put(r)) std::abort();
    }
  }
  ~TaskFolder() { std::filesystem::remove_all(dir); }

  std::string dir;
  task::Store store;
};

constexpr int kTasks = 5000;

void BM_TaskList(benchmark::State& state) {
  TaskFolder folder(kTasks);
  for (auto _ : state) {
    auto recs = folder.store.List();
    if (!recs || recs->size() != kTasks) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(recs);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_TaskList)->Unit(benchmark::kMillisecond);

// The floor: the same files read whole, without decoding or sorting.
void BM_TaskFilesReadOnly(benchmark::State& state) {
  TaskFolder folder(kTasks);
  std::vector<std::string> paths;
  for (int i = 1; i <= kTasks; ++i) paths.push_back(folder.store.Path("T" + std::to_string(i)));
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& p : paths) bytes += base::ReadFile(p).value_or("").size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_TaskFilesReadOnly)->Unit(benchmark::kMillisecond);

std::vector<usage::Record> ledgerLines(int n, int64_t first) {
  std::vector<usage::Record> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    usage::Record r;
    const int64_t k = first + i;
    r.At = base::Time::FromUnix(1767196800 + k * 7, 0, 8 * 3600);
    r.Kind = "claude";
    r.Session = "0b6f2c1e-5d1a-4c59-9a51-" + std::to_string(k / 500);
    r.Request = "req_011CUc" + std::to_string(k);
    r.Model = "claude-opus-4";
    r.Input = 3 + k % 17;
    r.Output = 250 + k % 900;
    r.CacheRead = 40000 + k;
    r.CacheWrite = k % 5 ? 0 : 1200;
    r.Source = "/home/u/.claude/projects/-work-main/0b6f2c1e.jsonl";
    out.push_back(std::move(r));
  }
  return out;
}

// One refresh: 1,000 lines appended since the last one are read, then a
// window total (today) is taken.
void BM_BookRead1000AndSum(benchmark::State& state) {
  const std::string dir = tempDir("records_bench_usage");
  usage::Ledger ledger{dir + "/usage"};
  usage::Book book(ledger);
  int64_t next = 0;
  // A ledger with history, so that the refresh is measured on a long file.
  if (ledger.Append("coder", ledgerLines(20000, next))) std::abort();
  next += 20000;
  if (book.Read({"coder"})) std::abort();
  const base::Time today = usage::Today(base::Time::FromUnix(1767196800 + 86400, 0, 8 * 3600));
  for (auto _ : state) {
    state.PauseTiming();
    if (ledger.Append("coder", ledgerLines(1000, next))) std::abort();
    next += 1000;
    state.ResumeTiming();
    if (book.Read({"coder"})) state.SkipWithError("read failed");
    usage::Sum s = book.Sum("coder", today, base::Time());
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BookRead1000AndSum)->Unit(benchmark::kMillisecond);

// A window total alone, over 100,000 records read.
void BM_BookWindowSum(benchmark::State& state) {
  const std::string dir = tempDir("records_bench_usage");
  usage::Ledger ledger{dir + "/usage"};
  usage::Book book(ledger);
  if (ledger.Append("coder", ledgerLines(100000, 0))) std::abort();
  if (book.Read({"coder"})) std::abort();
  const base::Time from = base::Time::FromUnix(1767196800 + 200000, 0, 8 * 3600);
  const base::Time to = base::Time::FromUnix(1767196800 + 500000, 0, 8 * 3600);
  for (auto _ : state) {
    usage::Sum s = book.Sum("coder", from, to);
    benchmark::DoNotOptimize(s);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BookWindowSum);

}  // namespace
