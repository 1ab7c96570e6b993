// Messages the fake system's own files send to the objects they keep
// (menu_fake.cpp, dock_fake.cpp): word sends, retains and releases, and a
// retained slot swapped under the fake's lock.
#pragma once

#include <mutex>
#include <utility>

#include "velk/internal/objc/objctest/fake.h"

namespace velk::darwin::darwintest::fakeobjects {

inline uintptr_t msg(objc::Handle self, const char* sel, uintptr_t a0 = 0, uintptr_t a1 = 0) {
  auto& rt = objc::objctest::FakeRuntime::Current();
  return objc::objctest::FakeRuntime::Send(self, rt.SelOf(sel), a0, a1, 0, 0, 0, 0, 0, 0, 0, 0);
}
inline void retainObj(objc::Handle h) {
  if (h != 0) msg(h, "retain");
}
inline void releaseObj(objc::Handle h) {
  if (h != 0) msg(h, "release");
}
inline objc::Handle autoreleased(objc::Handle h) {
  msg(h, "autorelease");
  return h;
}
// Retains the new object, stores it under `mu` and releases the old one
// outside the lock (its dealloc may reach the fake again).
inline void swapRetained(std::mutex& mu, objc::Handle& slot, objc::Handle v) {
  retainObj(v);
  objc::Handle old;
  {
    std::lock_guard lock(mu);
    old = std::exchange(slot, v);
  }
  releaseObj(old);
}

}  // namespace velk::darwin::darwintest::fakeobjects
