/*
 * Takes back, through a replacement CFRelease, the fake objects handed out under Core Foundation's
 * copy rule. The first CFCopies to go live saves the loader's existing CFRelease and installs
 * cfRelease in its place. Each instance records the handles it handed out. cfRelease asks the live
 * instances in turn, frees a handle that one of them owned, and forwards any other handle to the
 * saved function.
 */
#include "velk/internal/darwin/darwintest/cf_copies.h"

#include <algorithm>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

namespace {

std::mutex liveMu;
std::vector<CFCopies*> live;
void (*underlying)(Handle) = nullptr;  // the CFRelease before the first CFCopies

void cfRelease(Handle h) {
  bool ours = false;
  void (*next)(Handle) = nullptr;
  {
    std::lock_guard lock(liveMu);
    // The short-circuit `||` stops asking once one instance has taken `h`, so a handle is taken
    // back at most once.
    for (CFCopies* c : live) ours = ours || c->Take(h);
    next = underlying;
  }
  // The release runs after liveMu is dropped, so a release that calls CFRelease again does not
  // block on the non-recursive mutex.
  if (ours) {
    fakeobjects::releaseObj(h);
  } else if (next != nullptr) {
    next(h);
  }
}

}  // namespace

CFCopies::CFCopies(FakeAppKit& f) {
  const std::string cf(kCoreFoundation);
  std::lock_guard lock(liveMu);
  if (live.empty()) {
    underlying = nullptr;
    if (auto lib = f.Loader.Open(cf))
      if (auto sym = f.Loader.Sym(*lib, "CFRelease"))
        if (*sym != reinterpret_cast<void*>(&cfRelease)) underlying = reinterpret_cast<void (*)(Handle)>(*sym);
    f.Loader.AddSymbol(cf, "CFRelease", reinterpret_cast<void*>(&cfRelease));
  }
  live.push_back(this);
}

CFCopies::~CFCopies() {
  std::lock_guard lock(liveMu);
  std::erase(live, this);
}

Handle CFCopies::HandOut(Handle h) {
  std::lock_guard lock(mu_);
  handed_.insert(h);
  return h;
}

int CFCopies::Unreleased() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(handed_.size());
}

bool CFCopies::Take(Handle h) {
  std::lock_guard lock(mu_);
  return handed_.erase(h) != 0;
}

}  // namespace velk::darwin::darwintest
