// Calls from pages to the program's services: the registry of bound
// services, dispatch of one call on its own thread, and the built-in
// "velk:window" service.
#include "velk/services.h"

#include <any>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "velk/bridge.h"
#include "velk/plugins.h"

namespace velk {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<std::string> services;                 // in binding order
  std::map<std::string, detail::Invoker> methods;    // by full name
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

bool identifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

base::Error registerService(const std::string& name, Service service) {
  if (service.Methods().empty()) return base::Errorf("velk: {} has no exported methods to bind", name);
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  for (const std::string& s : r.services) {
    if (s == name) return base::Errorf("velk: a service named {} is already bound", name);
  }
  r.services.push_back(name);
  for (const auto& [method, invoker] : service.Methods()) r.methods[name + "." + method] = invoker;
  return {};
}

bool lookup(const std::string& full, detail::Invoker& out) {
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.methods.find(full);
  if (it == r.methods.end()) return false;
  out = it->second;
  return true;
}

// The window operations a page may ask of its own window.
Service windowService() {
  auto with = [](const CallContext& ctx, const std::function<void(Window&)>& fn) {
    if (std::shared_ptr<Window> w = CallerWindow(ctx)) fn(*w);
  };
  Service s("velk:window");
  s.Method("Close", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.Close(); }); });
  s.Method("IsMaximized", [](const CallContext& ctx) {
    std::shared_ptr<Window> w = CallerWindow(ctx);
    return w && w->IsMaximized();
  });
  s.Method("Maximize", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.Maximize(); }); });
  s.Method("Minimize", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.Minimize(); }); });
  s.Method("SetTitle", [with](const CallContext& ctx, std::string title) {
    with(ctx, [&](Window& w) { w.SetTitle(title); });
  });
  s.Method("ToggleFullScreen", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.ToggleFullScreen(); }); });
  s.Method("ToggleMaximize", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.ToggleMaximize(); }); });
  s.Method("Unmaximize", [with](const CallContext& ctx) { with(ctx, [](Window& w) { w.Unmaximize(); }); });
  return s;
}

// Installed before any program code runs: the window service, and the binder
// through which plugins offer their services.
const bool kInstalled = [] {
  if (base::Error err = bindInternal("velk:window", windowService())) base::Misusef("{}", err);
  setServiceBinder([](const std::string& name, const std::any& service, bool) -> base::Error {
    const Service* s = std::any_cast<Service>(&service);
    if (s == nullptr) return base::Errorf("velk: the service of {} is not a velk::Service", name);
    return bindInternal(name, *s);
  });
  return true;
}();

}  // namespace

base::Error Bind(const std::string& name, Service service) {
  std::string n = name.empty() ? service.Name() : name;
  if (!identifier(n)) return base::Errorf("velk: service name {} is not a valid identifier", base::Quote(n));
  return registerService(n, std::move(service));
}

base::Error bindInternal(const std::string& name, Service service) {
  return registerService(name.empty() ? service.Name() : name, std::move(service));
}

base::Result<std::string> callMethod(const std::string& full, const CallContext& ctx, const detail::Args& args,
                                     bool& found) {
  detail::Invoker invoker;
  found = lookup(full, invoker);
  if (!found) return std::unexpected(notBound(full));
  try {
    return invoker(ctx, args);
  } catch (const std::exception& e) {
    size_t dot = full.rfind('.');
    base::Logf("velk: panic in {}.{}: {}", full.substr(0, dot), full.substr(dot + 1), e.what());
    return std::unexpected(base::Error::New(std::string("panic: ") + e.what()));
  } catch (...) {
    size_t dot = full.rfind('.');
    base::Logf("velk: panic in {}.{}: unknown exception", full.substr(0, dot), full.substr(dot + 1));
    return std::unexpected(base::Error::New("panic: unknown exception"));
  }
}

void handleCall(const std::shared_ptr<Window>& w, CallContext ctx, std::string body, bool trusted) {
  (void)kInstalled;
  base::Result<callMessage> call = decodeCall(body);
  if (!call) {
    base::Logf("velk: malformed call from window {}: {}", w->id, call.error());
    return;
  }
  if (!trusted) {
    w->enqueue(encodeFailure(call->ID, call->Key, untrustedCall().Text()), false);
    return;
  }
  bool found = false;
  base::Result<std::string> result = callMethod(call->Method, ctx, call->Args, found);
  if (!result) {
    w->enqueue(encodeFailure(call->ID, call->Key, result.error().Text()), false);
    return;
  }
  w->enqueue(encodeReply(call->ID, call->Key, *result), false);
}

void Window::channelAck(std::int64_t, const std::string&, std::int64_t) {}
void Window::pageClosedChannel(std::int64_t, const std::string&) {}

}  // namespace velk
