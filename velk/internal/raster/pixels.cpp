/*
 * Provides pixel memory: allocPixels prefers a private anonymous mapping, which the OS hands out
 * zeroed, and falls back to a zeroed heap array when n is 0 or mapping fails. The mapped flag
 * tells free which of the two to release.
 */
#include <sys/mman.h>

#include "velk/internal/raster/draw.h"

namespace velk::raster {

std::unique_ptr<pixels> allocPixels(std::size_t n) {
  auto p = std::make_unique<pixels>();
  void* m = n > 0 ? mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0) : MAP_FAILED;
  if (m != MAP_FAILED) {
    p->b = std::span<std::uint8_t>(static_cast<std::uint8_t*>(m), n);
    p->mapped = true;
    return p;
  }
  p->heap_.reset(new std::uint8_t[n]());
  p->b = std::span<std::uint8_t>(p->heap_.get(), n);
  return p;
}

void pixels::free() {
  if (mapped) munmap(b.data(), b.size());
  mapped = false;
  heap_.reset();
  b = {};
}

}  // namespace velk::raster
