/*
 * Emulates the power-source, idle-time, process-activity and file-replacement services a
 * FakeAppKit reaches, by registering plain C functions with the loader and message handlers on the
 * runtime. All handlers share one state through the file-wide `ps`, which the constructor sets and
 * the destructor clears, so only one FakePower works at a time. Tests set the power source, idle
 * time and a one-shot replace failure, then read back the activities, the last idle query, the
 * replace count and which power-info objects are still retained.
 */
#include "velk/internal/darwin/darwintest/power_fake.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;

struct FakePower::state {
  mutable std::mutex mu;
  Class cfType = 0, activityClass = 0;
  Handle processInfo = 0, manager = 0;
  std::vector<Activity> activities;
  std::optional<std::string> source;
  std::set<Handle> infos;
  double idle = 0;
  std::pair<std::int32_t, std::uint32_t> idleQuery;
  std::optional<std::string> replaceFailure;
  int replacements = 0;
};

namespace {

FakePower::state* ps = nullptr;
FakeRuntime& rtf() { return FakeRuntime::Current(); }

// With no power source set there is no info at all; otherwise each call makes a new object that
// the caller must release.
Handle copyInfo() {
  {
    std::lock_guard lock(ps->mu);
    if (!ps->source) return 0;
  }
  Handle h = rtf().NewObject(ps->cfType, "CFType");  // the caller's, released with CFRelease
  std::lock_guard lock(ps->mu);
  ps->infos.insert(h);
  return h;
}

Handle providingType(Handle info) {
  std::string type;
  {
    std::lock_guard lock(ps->mu);
    // Only info objects this fake made are answered.
    if (!ps->infos.contains(info)) return 0;
    type = *ps->source;
  }
  return FakeAppKit::Current().NewString(type);
}

double idleSeconds(std::int32_t state, std::uint32_t type) {
  std::lock_guard lock(ps->mu);
  // The arguments of the last query are kept for IdleQuery.
  ps->idleQuery = {state, type};
  return ps->idle;
}

}  // namespace

FakePower::FakePower(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ps = s_.get();
  f.Loader.AddSymbol(std::string(kIOKit), "IOPSCopyPowerSourcesInfo", reinterpret_cast<void*>(&copyInfo));
  f.Loader.AddSymbol(std::string(kIOKit), "IOPSGetProvidingPowerSourceType",
                     reinterpret_cast<void*>(&providingType));
  f.Loader.AddSymbol(std::string(kCoreGraphics), "CGEventSourceSecondsSinceLastEventType",
                     reinterpret_cast<void*>(&idleSeconds));
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  s_->cfType = rt.AddClass("CFType", object);
  Class info_class = rt.AddClass("NSProcessInfo", object);
  s_->activityClass = rt.AddClass("_NSActivityAssertion", object);
  s_->processInfo = rt.NewObject(info_class, "processInfo");
  rt.On(info_class, "processInfo", [](Handle, const Words&) -> uintptr_t { return ps->processInfo; });
  rt.On(s_->processInfo, "beginActivityWithOptions:reason:", [](Handle, const Words& w) -> uintptr_t {
    Handle a = fakeobjects::autoreleased(rtf().NewObject(ps->activityClass, "activity"));
    std::string reason = FakeAppKit::Current().Text(w[1]);
    std::lock_guard lock(ps->mu);
    // Recorded with its options and reason and no ends yet.
    ps->activities.push_back({a, w[0], reason, 0});
    return a;
  });
  rt.On(s_->processInfo, "endActivity:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(ps->mu);
    for (auto& a : ps->activities)
      if (a.Object == w[0]) a.Ends++;
    return 0;
  });

  Class manager_class = rt.AddClass("NSFileManager", object);
  s_->manager = rt.NewObject(manager_class, "defaultManager");
  rt.On(manager_class, "defaultManager", [](Handle, const Words&) -> uintptr_t { return ps->manager; });
  rt.On(s_->manager, "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",
        [](Handle, const Words& w) -> uintptr_t {
          std::string to = FakeAppKit::Current().Text(msg(w[0], "path"));
          std::string from = FakeAppKit::Current().Text(msg(w[1], "path"));
          std::optional<std::string> failure;
          {
            std::lock_guard lock(ps->mu);
            // Every call is counted, including failed ones, and a set failure applies to this one
            // call only.
            ps->replacements++;
            failure = std::exchange(ps->replaceFailure, std::nullopt);
          }
          // The sixth argument is the caller's error out-pointer, and it may be null.
          auto* out = reinterpret_cast<Handle*>(w[5]);
          if (!failure) {
            struct ::stat st;
            // The destination's permission bits are copied to the source before the source is
            // renamed over it; any step failing gives the generic description.
            if (::stat(to.c_str(), &st) == 0 && ::chmod(from.c_str(), st.st_mode & 07777) == 0 &&
                std::rename(from.c_str(), to.c_str()) == 0)
              return 1;
            failure = "The file couldn’t be saved.";
          }
          // An empty failure description fails the call without writing an error.
          if (out != nullptr && !failure->empty()) *out = FakeAppKit::Current().NewError(*failure, {});
          return 0;
        });
}

FakePower::~FakePower() { ps = nullptr; }

std::vector<FakePower::Activity> FakePower::Activities() const {
  std::lock_guard lock(s_->mu);
  return s_->activities;
}

void FakePower::SetPowerSource(std::optional<std::string> type) {
  std::lock_guard lock(s_->mu);
  s_->source = std::move(type);
}

int FakePower::Unreleased() const {
  std::vector<Handle> infos;
  {
    std::lock_guard lock(s_->mu);
    infos.assign(s_->infos.begin(), s_->infos.end());
  }
  int n = 0;
  // Counts info objects that still have retains, so a CFRelease of each brings this back to 0.
  for (Handle h : infos) n += rtf().Retains(h) > 0 ? 1 : 0;
  return n;
}

void FakePower::SetIdle(double seconds) {
  std::lock_guard lock(s_->mu);
  s_->idle = seconds;
}

std::pair<std::int32_t, std::uint32_t> FakePower::IdleQuery() const {
  std::lock_guard lock(s_->mu);
  return s_->idleQuery;
}

void FakePower::FailNextReplace(const std::string& description) {
  std::lock_guard lock(s_->mu);
  s_->replaceFailure = description;
}

int FakePower::Replacements() const {
  std::lock_guard lock(s_->mu);
  return s_->replacements;
}

}  // namespace velk::darwin::darwintest
