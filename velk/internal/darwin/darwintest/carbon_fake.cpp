/*
 * Fakes Carbon's global hot-key API. The constructor points `cs` at its state and registers five C
 * functions under kCarbon, and the destructor clears `cs`, after which each function except
 * GetApplicationEventTarget answers -50. Registrations, the installed handler and one-shot
 * failures live in the shared state. Press calls the installed handler with a fake event whose
 * hot-key identifier GetEventParameter can read only during that call.
 */
#include "velk/internal/darwin/darwintest/carbon_fake.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace velk::darwin::darwintest {

struct FakeCarbon::state {
  mutable std::mutex mu;
  std::vector<HotKey> keys;
  std::vector<eventTypeSpec> types;
  void* handler = nullptr;
  int installs = 0;
  std::int32_t installFailure = 0, registerFailure = 0;
  // Each registration adds 16 before use, so the first ref is 0x4B010 and the next 0x4B020.
  Handle nextRef = 0x4B000;
  // Filled by Press only for the length of the handler call.
  std::map<Handle, eventHotKeyID> events;  // a press in flight: its identifier
};

namespace {

FakeCarbon::state* cs = nullptr;
constexpr Handle kTarget = 0xA77A6;

Handle target() { return kTarget; }

// Only the fake application target is accepted. A queued failure is consumed once, and each
// success replaces the handler and event types and counts one install.
std::int32_t install(Handle t, void* handler, std::uint32_t count, const eventTypeSpec* types, void*, Handle* out) {
  if (cs == nullptr || t != kTarget) return -50;  // paramErr
  std::lock_guard lock(cs->mu);
  if (std::int32_t s = std::exchange(cs->installFailure, 0); s != 0) return s;
  cs->handler = handler;
  cs->installs++;
  cs->types.assign(types, types + count);
  if (out != nullptr) *out = 0xE4A1;
  return 0;
}

std::int32_t registerKey(std::uint32_t code, std::uint32_t mask, eventHotKeyID id, Handle t, std::uint32_t options,
                         Handle* out) {
  // Non-zero options or a null out pointer are rejected too.
  if (cs == nullptr || t != kTarget || options != 0 || out == nullptr) return -50;
  std::lock_guard lock(cs->mu);
  if (std::int32_t s = std::exchange(cs->registerFailure, 0); s != 0) return s;
  // The system refuses a combination already taken: eventHotKeyExistsErr.
  for (const auto& k : cs->keys)
    if (k.Code == code && k.Mask == mask) return -9878;
  *out = cs->nextRef += 16;
  // The combination is recorded with the ref handed back, which unregisterKey and Press look up.
  cs->keys.push_back({code, mask, id.signature, id.id, *out});
  return 0;
}

std::int32_t unregisterKey(Handle ref) {
  if (cs == nullptr) return -50;
  std::lock_guard lock(cs->mu);
  // Removes by ref. An unknown or already removed ref fails.
  auto n = std::erase_if(cs->keys, [&](const FakeCarbon::HotKey& k) { return k.Ref == ref; });
  return n == 0 ? -9879 : 0;  // eventHotKeyInvalidErr
}

std::int32_t param(Handle event, std::uint32_t name, std::uint32_t type, std::uint32_t* actual_type,
                   unsigned long size, unsigned long* actual_size, void* out) {
  if (cs == nullptr) return -50;
  std::lock_guard lock(cs->mu);
  auto it = cs->events.find(event);
  // Works only for an event in flight, and only for the one parameter name and type accepted here.
  if (it == cs->events.end() || name != 0x2D2D2D2D || type != 0x686B6964) return -9870;  // eventParameterNotFoundErr
  // The caller's buffer must fit a whole eventHotKeyID.
  if (size < sizeof(eventHotKeyID)) return -50;
  if (actual_type != nullptr) *actual_type = type;
  if (actual_size != nullptr) *actual_size = sizeof(eventHotKeyID);
  std::memcpy(out, &it->second, sizeof(eventHotKeyID));
  return 0;
}

}  // namespace

FakeCarbon::FakeCarbon(FakeAppKit& f) : s_(std::make_unique<state>()) {
  cs = s_.get();
  auto add = [&](const char* name, auto* fn) {
    f.Loader.AddSymbol(std::string(kCarbon), name, reinterpret_cast<void*>(fn));
  };
  add("GetApplicationEventTarget", &target);
  add("InstallEventHandler", &install);
  add("RegisterEventHotKey", &registerKey);
  add("UnregisterEventHotKey", &unregisterKey);
  add("GetEventParameter", &param);
}

FakeCarbon::~FakeCarbon() { cs = nullptr; }

std::vector<FakeCarbon::HotKey> FakeCarbon::Registered() const {
  std::lock_guard lock(s_->mu);
  return s_->keys;
}

int FakeCarbon::Installs() const {
  std::lock_guard lock(s_->mu);
  return s_->installs;
}

std::vector<eventTypeSpec> FakeCarbon::InstalledTypes() const {
  std::lock_guard lock(s_->mu);
  return s_->types;
}

void FakeCarbon::FailNextInstall(std::int32_t status) {
  std::lock_guard lock(s_->mu);
  s_->installFailure = status;
}

void FakeCarbon::RefuseNextRegistration(std::int32_t status) {
  std::lock_guard lock(s_->mu);
  s_->registerFailure = status;
}

// Answers false when no handler is installed or the ref is not registered, and otherwise true when
// the handler returns 0.
bool FakeCarbon::Press(Handle ref) {
  using handlerFn = std::int32_t (*)(Handle, Handle, void*);
  handlerFn fn;
  const Handle event = 0xE7E47;
  {
    std::lock_guard lock(s_->mu);
    auto it = std::ranges::find(s_->keys, ref, &HotKey::Ref);
    if (s_->handler == nullptr || it == s_->keys.end()) return false;
    // The handler is copied under the lock and called outside it, because the handler calls
    // GetEventParameter, which takes the same mutex.
    fn = reinterpret_cast<handlerFn>(s_->handler);
    s_->events[event] = {it->Signature, it->ID};
  }
  std::int32_t status = fn(0, event, nullptr);
  std::lock_guard lock(s_->mu);
  // Removed afterwards, so GetEventParameter on this event fails once the press is over.
  s_->events.erase(event);
  return status == 0;
}

}  // namespace velk::darwin::darwintest
