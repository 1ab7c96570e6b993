/*
 * Backs FakeLogin by registering handlers on the fake runtime for SMAppService,
 * NSAppleEventManager and NSAppleEventDescriptor, and all of them reach one shared state through
 * the file-level pointer ls. The constructor creates the classes and three fixed objects (the main
 * service, the current event and its property descriptor), then points ls at its state. The
 * destructor clears ls, so these handlers must not run once the FakeLogin is gone. The test-facing
 * setters and getters and most handlers take the state's mutex around each access.
 */
#include "velk/internal/darwin/darwintest/login_fake.h"

#include <mutex>

#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;

// The class and object handles are set once in the constructor; status, the flags, the pending
// refusal and the call log change later and are guarded by mu.
struct FakeLogin::state {
  mutable std::mutex mu;
  Class service = 0, descriptor = 0;
  Handle mainService = 0, event = 0, prop = 0;
  std::int64_t status = 0;
  bool approval = false, hasEvent = false;
  std::optional<std::uint32_t> propValue;
  std::optional<std::string> refusal;
  std::vector<std::string> calls;
};

namespace {

// Lets the capture-free handler lambdas reach the state of the latest FakeLogin; a newer FakeLogin
// repoints it, and any destructor sets it to null.
FakeLogin::state* ls = nullptr;

// Shared by register and unregister. It logs the call and consumes any pending refusal under the
// lock. On success it sets status to 0 for unregister, and to 1 for register, or 2 when approval
// is needed, then returns 1. A refusal leaves status as it was, writes a new error into the
// out-parameter w[0] when that is non-null, and returns 0. The error is made after the lock is
// released.
uintptr_t change(bool on, const Words& w) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(ls->mu);
    ls->calls.push_back(on ? "register" : "unregister");
    refusal = std::exchange(ls->refusal, std::nullopt);
    if (!refusal) ls->status = on ? (ls->approval ? 2 : 1) : 0;
  }
  if (!refusal) return 1;
  auto* out = reinterpret_cast<Handle*>(w[0]);
  if (out != nullptr) *out = FakeAppKit::Current().NewError(*refusal, {});
  return 0;
}

}  // namespace

FakeLogin::FakeLogin(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ls = s_.get();
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  s_->service = rt.AddClass("SMAppService", object);
  s_->mainService = rt.NewObject(s_->service, "mainAppService");
  rt.On(s_->service, "mainAppService", [](Handle, const Words&) -> uintptr_t { return ls->mainService; });
  rt.On(s_->service, "status", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return static_cast<uintptr_t>(ls->status);
  });
  rt.On(s_->service, "registerAndReturnError:", [](Handle, const Words& w) { return change(true, w); });
  rt.On(s_->service, "unregisterAndReturnError:", [](Handle, const Words& w) { return change(false, w); });

  s_->descriptor = rt.AddClass("NSAppleEventDescriptor", object);
  s_->event = rt.NewObject(s_->descriptor, "currentAppleEvent");
  s_->prop = rt.NewObject(s_->descriptor, "prdt");
  rt.On(rt.AddClass("NSAppleEventManager", object), "currentAppleEvent", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return ls->hasEvent ? ls->event : 0;
  });
  // Answers the property descriptor only for the one keyword constant compared here, and only
  // while SetLaunchEvent gave a value; otherwise nil, as for a missing parameter.
  rt.On(s_->event, "paramDescriptorForKeyword:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return w[0] == 0x70726474 && ls->propValue ? ls->prop : 0;
  });
  rt.On(s_->prop, "enumCodeValue", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return ls->propValue.value_or(0);
  });
}

FakeLogin::~FakeLogin() { ls = nullptr; }

void FakeLogin::RemoveService() { FakeRuntime::Current().RemoveClass("SMAppService"); }

void FakeLogin::SetStatus(std::int64_t status) {
  std::lock_guard lock(s_->mu);
  s_->status = status;
}

std::int64_t FakeLogin::Status() const {
  std::lock_guard lock(s_->mu);
  return s_->status;
}

void FakeLogin::NeedApproval(bool on) {
  std::lock_guard lock(s_->mu);
  s_->approval = on;
}

void FakeLogin::RefuseNext(const std::string& description) {
  std::lock_guard lock(s_->mu);
  s_->refusal = description;
}

std::vector<std::string> FakeLogin::Calls() const {
  std::lock_guard lock(s_->mu);
  return s_->calls;
}

void FakeLogin::NoLaunchEvent() {
  std::lock_guard lock(s_->mu);
  s_->hasEvent = false;
}

// Also marks the event as present; passing nullopt keeps the event but leaves it without the
// parameter.
void FakeLogin::SetLaunchEvent(std::optional<std::uint32_t> prop) {
  std::lock_guard lock(s_->mu);
  s_->hasEvent = true;
  s_->propValue = prop;
}

}  // namespace velk::darwin::darwintest
