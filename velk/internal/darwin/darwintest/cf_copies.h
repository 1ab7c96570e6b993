// Copies a fake system hands out under Core Foundation's copy rule (the
// caller releases them with CFRelease): CFCopies installs a CFRelease that
// takes back what any live CFCopies handed out and passes every other
// object to the CFRelease installed before it. Construct it before
// FakeAppKit::Load.
#pragma once

#include <mutex>
#include <set>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class CFCopies {
 public:
  explicit CFCopies(FakeAppKit& f);
  ~CFCopies();
  CFCopies(const CFCopies&) = delete;
  CFCopies& operator=(const CFCopies&) = delete;

  // Counts `h`, which the caller owns (one retain is its), until released.
  Handle HandOut(Handle h);
  // Copies handed out and not yet released.
  int Unreleased() const;

  // Takes back `h` when this handed it out.
  bool Take(Handle h);

 private:
  mutable std::mutex mu_;
  std::set<Handle> handed_;
};

}  // namespace velk::darwin::darwintest
