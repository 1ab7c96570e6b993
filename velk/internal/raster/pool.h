// The process-wide pool of raster workers: at most 7 threads, started on
// demand and never ended, fed by one blocking queue of 8 shares. A team hands
// the parts of one job to its members by one atomic counter; the caller
// always works as member 0, so a job finishes even when every pool thread is
// busy elsewhere.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velk::raster {

// The most workers one job uses: the caller and 7 pool threads.
inline constexpr int kMaxWorkers = 8;

// The number of processors the process may run at once
// (std::thread::hardware_concurrency unless a test has set it).
int processors();
// Tests force 1, 2 or 8 workers with this; 0 restores the hardware's count.
void setProcessors(int n);

class team;

// One pool thread's ticket onto a team as the given member.
struct share {
  team* t = nullptr;
  int member = 0;
};

class team {
 public:
  // Does part `part` of the job as worker `member` (0 ≤ member < 8).
  std::function<void(int member, int part)> work_fn;

  // Runs `parts` parts on up to min(members, parts, 8) workers, the caller
  // being member 0; returns when every part is done.
  void run(int members, int parts);

 private:
  friend void help();
  void work(int member);
  void done();

  int parts_ = 0;
  std::atomic<int32_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int pending_ = 0;  // members still working, guarded by mu_
  std::array<share, kMaxWorkers> shares_{};
};

// Makes sure at least n pool threads exist (at most 7 ever do).
void hire(int n);
// Number of pool threads started so far.
int poolThreads();

}  // namespace velk::raster
