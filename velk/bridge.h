// The page bridge's program side: the messages a window queues for its page
// (events, replies, channel traffic), their hold-until-ready rule, and the
// scripts every page of a window gets at document start. The window's own
// half (handleMessage, enqueue, flush, ...) is declared in window.h.
//
//   base::Result<velk::message> m = velk::encodeEvent("velk:locale", bridge::Locale{"fr", "ltr"});
//   if (m) w->enqueue(std::move(*m), true);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/internal/bridge/bridge.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk {

// At most this many events wait for a page's DOM; the oldest go first.
inline constexpr size_t kHeldEvents = 1024;

// The longest page message other than a call; longer ones are ignored unread.
inline constexpr size_t kMaxPageMessage = 64 * 1024;
// The longest call message; a longer call is refused unread.
inline constexpr size_t kMaxCallMessage = size_t{64} << 20;

// The script that hands `batch` to the document whose introduction gave
// `key`: __velk.receive('<key>','<the batch as JSON text>').
std::string batchScript(std::string_view key, const std::vector<message>& batch);

// The batch of messages (JSON text) that a flush's script hands the page,
// or none when `script` is no such script. For tests and diagnostics.
std::optional<std::string> batchText(std::string_view script);

// `m` as a message for the document of `ctx` only.
inline message forDocument(message m, const CallContext& ctx) {
  m.doc = ctx.Ctx;
  return m;
}

// A new name for a window's script-message handler: "velk" and 26 random
// characters, so that nothing but the script told it can find the handler.
std::string pageMessageHandler();

// The backend's word for the page's velk.platform: "darwin" or "linux".
std::string_view bridgePlatform();

// The event `name` with an encoded JSON payload. A payload that is not one
// JSON value fails with "velk: cannot encode event %q: %w".
base::Result<message> encodeRawEvent(std::string_view name, std::string_view payload_json);

// The event `name` with a payload known to be one JSON value (the bridge
// writer's own output): not parsed again.
message eventMessage(std::string_view name, std::string payload_json);

// The event with `payload` written with the bridge JSON settings.
template <class T>
base::Result<message> encodeEvent(std::string_view name, const T& payload) {
  return eventMessage(name, bridge::Marshal(payload));
}

// The "velk:locale" event for `locale` with the current direction.
base::Result<message> localeEvent(const std::string& locale);

// The script that hands the current appearance preferences to a page.
std::string preferencesScript();

// A call's reply: the result's JSON ("" for none) or the error's text.
message encodeReply(std::int64_t id, std::string_view key, std::string_view result_json);
message encodeFailure(std::int64_t id, std::string_view key, std::string_view error);

// What a page's call message carries (the rest of it is for the services).
struct callMessage {
  std::int64_t ID = 0;
  std::string Key;
  std::string Method;
  std::vector<base::json::Raw> Args;
};
base::Result<callMessage> decodeCall(std::string_view body);

// The bytes decoding `body` builds (its tree of values, then each
// argument's), estimated from the values it holds, counted without building
// them: a text of short values builds many times its length ("[{},{},...]"
// about 24 times). Past where a text stops being JSON, each byte counts as
// the most a byte can build; a text nested deeper than the reader takes
// builds nothing.
size_t decodedCallBytes(std::string_view body);

// What decoding a call may build beyond its message's length uncounted: the
// budget of calls takes each to hold about twice its message, and a short
// call's tree is mostly the records of its few values.
inline constexpr size_t kDecodeAllowance = 64 * 1024;

// The refusal of a call whose decoding would build more than a page's calls
// may hold (`bytes`).
base::Error tooLargeToDecode(size_t bytes);

// The id and load key at the head of a call message as the page runtime
// writes it ({"t":"call","id":<n>,"k":"<key>",...}), read without parsing
// the rest; none when the head has another shape.
struct callHead {
  std::int64_t ID = 0;
  std::string Key;
};
std::optional<callHead> readCallHead(std::string_view body);

// The answer to a call whose head names it but whose body cannot be decoded.
base::Error malformedCall(const base::Error& cause);

// The refusal of a call from a page the window does not trust.
base::Error untrustedCall();

// The refusal of a call longer than kMaxCallMessage.
base::Error tooLongCall();

// The answer to a document's introduction: whether the program runs its
// calls (the window's trust now, which holds until the next document) and
// what it refuses, so that the page's bridge fails those calls itself,
// with the program's own errors, instead of posting them:
// {"t":"trust","ok":true,"max":<the longest call>,"e":"<a longer call's error>"}
// or {"t":"trust","ok":false,"e":"<the untrusted call's error>"}.
message trustMessage(bool trusted);

// Runs one call of a trusted page and queues its reply; on a thread of its
// own (services.cpp).
void handleCall(const std::shared_ptr<Window>& w, CallContext ctx, std::string body, bool trusted);

}  // namespace velk

template <>
struct base::json::Describe<velk::FileDropEvent> {
  static constexpr auto fields = std::tuple{base::json::F("paths", &velk::FileDropEvent::Paths),
                                            base::json::F("x", &velk::FileDropEvent::X),
                                            base::json::F("y", &velk::FileDropEvent::Y)};
};
