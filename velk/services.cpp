// Calls from pages to the program's services.
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "velk/bridge.h"
#include "velk/plugins.h"

namespace velk {

void handleCall(const std::shared_ptr<Window>& w, CallContext ctx, std::string body, bool trusted) {
  (void)ctx;
  base::Result<callMessage> call = decodeCall(body);
  if (!call) {
    base::Logf("velk: malformed call from window {}: {}", w->id, call.error());
    return;
  }
  if (!trusted) {
    w->enqueue(encodeFailure(call->ID, call->Key, untrustedCall().Text()), false);
    return;
  }
  w->enqueue(encodeFailure(call->ID, call->Key, notBound(call->Method).Text()), false);
}

void Window::channelAck(std::int64_t, const std::string&, std::int64_t) {}
void Window::pageClosedChannel(std::int64_t, const std::string&) {}

}  // namespace velk
