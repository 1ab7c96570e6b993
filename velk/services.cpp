// Calls from pages to the program's services: the registry of bound
// services, dispatch of one call on its own thread, the built-in
// "velk:window" service, and the program side of page channels.
#include "velk/services.h"

#include <any>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "velk/bridge.h"
#include "velk/call_pool.h"
#include "velk/mainthread.h"
#include "velk/plugins.h"
#include "velk/stack.h"

namespace velk {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<std::string> services;                 // in binding order
  std::map<std::string, detail::method> methods;     // by full name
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
  BASE_RETURN_IF_ERROR(service.Refused(name));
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

bool lookup(const std::string& full, detail::method& out) {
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

bool Service::accept(const std::string& name) {
  refusal why = refusal::none;
  if (name.empty()) {
    why = refusal::emptyName;
  } else if (name.find('.') != std::string::npos) {
    why = refusal::dotInName;
  } else if (methods_.contains(name)) {
    why = refusal::twice;
  }
  if (why == refusal::none) return true;
  if (refused_ == refusal::none) {
    refused_ = why;
    refused_name_ = name;
  }
  return false;
}

base::Error Service::Refused(const std::string& service) const {
  switch (refused_) {
    case refusal::none:
      return {};
    case refusal::emptyName:
      return base::Errorf("velk: service {}: an operation has an empty name: give every operation a name", service);
    case refusal::dotInName:
      return base::Errorf(
          "velk: service {}: operation name {} holds \".\", which joins service and operation in a call: "
          "name it without one",
          service, base::Quote(refused_name_));
    case refusal::twice:
      return base::Errorf(
          "velk: service {}: operation {} is described twice: give each operation a name of its own", service,
          refused_name_);
  }
  return {};
}

base::Error Bind(const std::string& name, Service service) {
  std::string n = name.empty() ? service.Name() : name;
  if (!identifier(n)) return base::Errorf("velk: service name {} is not a valid identifier", base::Quote(n));
  return registerService(n, std::move(service));
}

base::Error bindInternal(const std::string& name, Service service) {
  return registerService(name.empty() ? service.Name() : name, std::move(service));
}

// ---- Channels -----------------------------------------------------------------------------

namespace {

// A sender waits while this many counted bytes are unacknowledged.
constexpr std::int64_t kChannelWindow = 1 << 20;
// An acknowledgement is asked after this many counted bytes.
constexpr std::int64_t kChannelAskEvery = 1 << 19;
// At most this many ids closed by the page before registration are remembered.
constexpr size_t kClosedEarly = 1024;

enum class closeReason { normal = 0, page = 1, done = 2 };

}  // namespace

struct pageChannel {
  std::weak_ptr<Window> w;
  std::int64_t id = 0;
  std::string token;
  base::Context ctx;
  base::CancelFunc cancel;
  base::Context page;   // the document's context: its messages die with it
  std::string head;     // {"t":"chan","c":<id>,"k":<token>,"p":
  std::string ackHead;  // the same asking for an acknowledgement

  struct ask {
    std::int64_t seq = 0;
    std::int64_t sent = 0;
  };
  std::mutex mu;
  std::condition_variable cond;
  bool closed = false;
  base::Context::Registration stop;
  std::int64_t seq = 0;
  std::int64_t sent = 0;
  std::int64_t taken = 0;
  std::int64_t asked = 0;
  std::deque<ask> asks;

  base::Error send(std::string json);
  void ack(std::int64_t n);
  void close(closeReason r);
};

namespace {

// The channels of one window's current document, and the ids (with their
// load keys) the page closed before a call registered them.
struct windowChannels {
  base::Context page;  // the document they belong to
  std::map<std::int64_t, std::shared_ptr<pageChannel>> open;
  std::map<std::int64_t, std::string> closedEarly;
};

// Every window's channels, under one lock that is never held while calling out.
struct channelTable {
  std::mutex mu;
  std::map<const Window*, windowChannels> windows;
};

channelTable& channels() {
  static auto* t = new channelTable();
  return *t;
}

// The entry of `w` for the document of `page`, forgetting an ended
// document's channels and early closes. Under the table's lock.
windowChannels& entryLocked(channelTable& t, const Window* w, const base::Context& page) {
  windowChannels& e = t.windows[w];
  if (e.page.Done() || (e.open.empty() && e.closedEarly.empty())) {
    e.open.clear();
    e.closedEarly.clear();
    e.page = page;
  }
  return e;
}

// Drops the entry of a window with nothing left in it. Under the table's lock.
void pruneLocked(channelTable& t, const Window* w) {
  auto it = t.windows.find(w);
  if (it != t.windows.end() && it->second.open.empty() && it->second.closedEarly.empty()) t.windows.erase(it);
}

std::shared_ptr<pageChannel> lookupChannel(Window& w, std::int64_t id, const std::string& token) {
  channelTable& t = channels();
  std::lock_guard lock(t.mu);
  auto we = t.windows.find(&w);
  if (we == t.windows.end()) return nullptr;
  auto it = we->second.open.find(id);
  if (it == we->second.open.end() || it->second->token != token) return nullptr;
  return it->second;
}

}  // namespace

base::Error pageChannel::send(std::string json) {
  std::unique_lock lock(mu);
  // The main thread never waits: it runs the flow that releases senders.
  if (sent - taken >= kChannelWindow && !isMainThread()) {
    cond.wait(lock, [&] { return closed || sent - taken < kChannelWindow; });
  }
  if (closed || ctx.Done()) return ErrChannelClosed;
  std::int64_t count = static_cast<std::int64_t>(head.size() + json.size() + 2);
  ++seq;
  sent += count;
  bool asking = sent - asked >= kChannelAskEvery;
  if (asking) {
    asked = sent;
    asks.push_back({seq, sent});
  }
  std::shared_ptr<Window> win = w.lock();
  if (!win) return ErrChannelClosed;
  // Queued under the channel's lock, so that its values keep their order.
  win->enqueue(message{asking ? ackHead : head, std::move(json), "}", page}, false);
  return {};
}

void pageChannel::ack(std::int64_t n) {
  {
    std::lock_guard lock(mu);
    while (!asks.empty() && asks.front().seq <= n) {
      taken = asks.front().sent;
      asks.pop_front();
    }
  }
  cond.notify_all();
}

void pageChannel::close(closeReason r) {
  // The page closed it: the operation sees its context end, and the call's
  // other channels close with it. Cancelling runs this channel's own watch,
  // so it happens before the lock is taken.
  if (r == closeReason::page && cancel) cancel();
  base::Context::Registration watch;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    if (r == closeReason::normal) {
      if (std::shared_ptr<Window> win = w.lock()) {
        win->enqueue(message{head.substr(0, head.size() - 5), {}, R"(,"end":true})", page}, false);
      }
    }
    watch = std::move(stop);
  }
  cond.notify_all();
  watch = {};  // stops watching the call context
  if (std::shared_ptr<Window> win = w.lock()) {
    channelTable& t = channels();
    std::lock_guard lock(t.mu);
    auto we = t.windows.find(win.get());
    if (we != t.windows.end()) {
      auto it = we->second.open.find(id);
      if (it != we->second.open.end() && it->second.get() == this) we->second.open.erase(it);
      pruneLocked(t, win.get());
    }
  }
}

namespace detail {

std::shared_ptr<pageChannel> openChannel(callState& call, std::int64_t id) {
  auto c = std::make_shared<pageChannel>();
  c->w = call.page.Caller;
  c->id = id;
  c->token = call.key;
  c->ctx = call.ctx.Ctx;
  c->cancel = call.cancel;
  c->page = call.page.Ctx;
  std::string prefix = R"({"t":"chan","c":)" + std::to_string(id) + R"(,"k":)";
  base::json::AppendString(prefix, call.key);
  c->head = prefix + R"(,"p":)";
  c->ackHead = prefix + R"(,"a":1,"p":)";
  call.channels.push_back(c);

  bool closed_by_page = false;
  std::shared_ptr<Window> w = c->w.lock();
  if (!w) {
    c->closed = true;
  } else if (call.page.Ctx.Done()) {
    c->closed = true;  // the page navigated since the call began
  } else {
    channelTable& t = channels();
    std::lock_guard lock(t.mu);
    windowChannels& e = entryLocked(t, w.get(), call.page.Ctx);
    e.open[id] = c;
    auto early = e.closedEarly.find(id);
    if (early != e.closedEarly.end() && early->second == call.key) {
      e.closedEarly.erase(early);
      closed_by_page = true;
    }
  }
  std::weak_ptr<pageChannel> weak = c;
  base::Context::Registration watch = c->ctx.AfterDone([weak] {
    if (std::shared_ptr<pageChannel> ch = weak.lock()) ch->close(closeReason::done);
  });
  {
    std::unique_lock lock(c->mu);
    if (!c->closed) {
      c->stop = std::move(watch);
    } else {
      lock.unlock();
      watch = {};
    }
  }
  if (closed_by_page) c->close(closeReason::page);
  return c;
}

base::Error channelSend(pageChannel& c, std::string json) { return c.send(std::move(json)); }

void channelClose(pageChannel& c) { c.close(closeReason::normal); }

}  // namespace detail

void Window::channelAck(std::int64_t c, const std::string& k, std::int64_t n) {
  if (std::shared_ptr<pageChannel> ch = lookupChannel(*this, c, k)) ch->ack(n);
}

void Window::pageClosedChannel(std::int64_t c, const std::string& k) {
  base::Context page = pageContext().Ctx;
  std::shared_ptr<pageChannel> ch;
  {
    channelTable& t = channels();
    std::lock_guard lock(t.mu);
    windowChannels& e = entryLocked(t, this, page);
    auto it = e.open.find(c);
    if (it == e.open.end()) {
      if (e.closedEarly.size() < kClosedEarly) e.closedEarly.emplace(c, k);
      pruneLocked(t, this);
      return;
    }
    ch = it->second;
  }
  if (ch->token == k) ch->close(closeReason::page);
}

// ---- Calls --------------------------------------------------------------------------------

namespace {

// Ends a streaming call's channels normally, then its context, however the
// operation leaves.
struct endChannels {
  detail::callState& call;
  ~endChannels() {
    for (const std::shared_ptr<pageChannel>& c : call.channels) c->close(closeReason::normal);
    if (call.cancel) call.cancel();
  }
};

}  // namespace

base::Result<std::string> callMethod(const std::string& full, const CallContext& page, const std::string& key,
                                     const detail::Args& args, bool& found) {
  detail::method m;
  found = lookup(full, m);
  if (!found) return std::unexpected(notBound(full));
  detail::callState call{.page = page, .ctx = page, .cancel = nullptr, .key = key, .channels = {}};
  if (m.streams) {
    base::WithCancelResult derived = base::WithCancel(page.Ctx);
    call.ctx.Ctx = derived.ctx;
    call.cancel = derived.cancel;
  }
  try {
    endChannels end{call};
    return m.fn(call, args);
  } catch (const std::exception& e) {
    size_t dot = full.rfind('.');
    base::Logf("velk: panic in {}.{}: {}\n{}", full.substr(0, dot), full.substr(dot + 1), e.what(), threadStack());
    return std::unexpected(base::Error::New(std::string("panic: ") + e.what()));
  } catch (...) {
    size_t dot = full.rfind('.');
    base::Logf("velk: panic in {}.{}: unknown exception\n{}", full.substr(0, dot), full.substr(dot + 1),
               threadStack());
    return std::unexpected(base::Error::New("panic: unknown exception"));
  }
}

namespace {

// Bytes held against a window's budget of calls until the call ends.
struct heldBytes {
  const void* owner;
  size_t bytes;
  ~heldBytes() {
    if (bytes > 0) pageCalls().Release(owner, bytes);
  }
};

}  // namespace

void handleCall(const std::shared_ptr<Window>& w, CallContext ctx, std::string body, bool trusted) {
  (void)kInstalled;
  // The call was admitted with its message's length, and the budget holds
  // about as much again for what decoding builds; what decoding would build
  // beyond that is counted too, before it is built, and a call it would
  // take past the budget is refused unread.
  const size_t decoded = decodedCallBytes(body);
  heldBytes held{w.get(), 0};
  if (decoded > body.size() + kDecodeAllowance) {
    const size_t extra = decoded - body.size() - kDecodeAllowance;
    base::Error refused = decoded > pageCalls().OwnerBytes() ? tooLargeToDecode(decoded)
                                                             : pageCalls().Hold(w.get(), extra);
    if (refused) {
      if (std::optional<callHead> head = readCallHead(body)) {
        w->enqueue(forDocument(encodeFailure(head->ID, head->Key, refused.Text()), ctx), false);
      } else {
        base::Logf("velk: malformed call from window {}", w->id);
      }
      return;
    }
    held.bytes = extra;
  }
  base::Result<callMessage> call = decodeCall(body);
  if (!call) {
    base::Logf("velk: malformed call from window {}: {}", w->id, call.error());
    // A call its page made (nested too deep to decode, say) is still
    // answered when its head names it, so that the page's promise ends.
    if (std::optional<callHead> head = readCallHead(body)) {
      w->enqueue(forDocument(encodeFailure(head->ID, head->Key, malformedCall(call.error()).Text()), ctx), false);
    }
    return;
  }
  // The decoded call holds all it needs: a call that runs long (a stream)
  // keeps its arguments, not its message too.
  std::string().swap(body);
  if (!trusted) {
    w->enqueue(forDocument(encodeFailure(call->ID, call->Key, untrustedCall().Text()), ctx), false);
    return;
  }
  bool found = false;
  base::Result<std::string> result = callMethod(call->Method, ctx, call->Key, call->Args, found);
  if (!result) {
    w->enqueue(forDocument(encodeFailure(call->ID, call->Key, result.error().Text()), ctx), false);
    return;
  }
  w->enqueue(forDocument(encodeReply(call->ID, call->Key, *result), ctx), false);
}

}  // namespace velk
