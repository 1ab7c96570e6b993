// Fakes of what the surface's input-method client reaches, installed on a
// FakeAppKit by constructing a FakeInputContext before the backend starts:
// every view's input context (one, counting discardMarkedText and
// invalidateCharacterCoordinates) and the rectangle conversions between a
// view, its window and the screen (views fill their window's content area
// from its top left; a window's content starts at its frame's origin).
#pragma once

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeInputContext {
 public:
  explicit FakeInputContext(FakeAppKit& f);
  ~FakeInputContext();
  FakeInputContext(const FakeInputContext&) = delete;
  FakeInputContext& operator=(const FakeInputContext&) = delete;

  // The context's calls since the fake was made.
  int Discards() const;
  int Invalidations() const;
};

}  // namespace velk::darwin::darwintest
