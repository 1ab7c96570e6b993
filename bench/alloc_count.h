// Counts what a benchmark executable allocates by replacing the global
// operator new and delete: every allocation, and, while benchalloc::tracking
// is on, the bytes live and their peak. Include it in the executable's one
// source file: the replacements are defined here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace benchalloc {

inline std::atomic<std::int64_t> allocations{0};
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};
inline std::atomic<bool> tracking{false};

// Each block starts with its size, so that the release knows what it gives
// back; the header keeps the block as aligned as malloc's.
inline constexpr std::size_t kHeader = alignof(std::max_align_t);

// Out of line, so that the compiler pairs the allocation and the release
// functions by name rather than by what they call.
[[gnu::noinline]] inline void* countedAlloc(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  if (tracking.load(std::memory_order_relaxed)) {
    const auto size = static_cast<std::int64_t>(n);
    const std::int64_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(p) + kHeader;
}

[[gnu::noinline]] inline void countedFree(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  if (tracking.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)), std::memory_order_relaxed);
  }
  std::free(block);
}

// Starts tracking the bytes live from zero.
inline void resetPeak() {
  peak = 0;
  live = 0;
}

// The peak of the bytes live while tracking, in MiB.
inline double peakMB() { return static_cast<double>(peak.load()) / (1 << 20); }

}  // namespace benchalloc

void* operator new(std::size_t n) { return benchalloc::countedAlloc(n); }
void* operator new[](std::size_t n) { return benchalloc::countedAlloc(n); }
void operator delete(void* p) noexcept { benchalloc::countedFree(p); }
void operator delete[](void* p) noexcept { benchalloc::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { benchalloc::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { benchalloc::countedFree(p); }
