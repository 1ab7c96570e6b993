/*
 * Implements the Backend's macOS notifications. ShowNotification queues every notification shown
 * before the centre answers the single authorisation request; the answer drains the queue in order
 * through addNotification, and later shows go straight there. addNotification builds the content
 * and either submits it at once or, when senders are enabled and the process holds the
 * communication entitlement, donates an incoming message interaction and submits sender-updated
 * content once the donation answers. Such preparing notifications sit in notifyState's `preparing`
 * map, so that a later show or removal under the same ID can complete them first. Completions and
 * clicks arriving on the centre's threads are forwarded to the main thread with runOnMain.
 */
#include "velk/internal/darwin/notifications.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/secrets.h"
#include "velk/internal/objc/blocks.h"
#include "velk/internal/platform/records.h"

namespace velk::darwin {

namespace {

// The centre's option sets: badge, sound and alert asked for; banner, list
// and sound shown while the application is frontmost.
constexpr UInt kAuthorizationOptions{1 | 2 | 4};
// These values sum to 26.
constexpr UInt kPresentationOptions{16 | 8 | 2};
// INPersonHandleType unknown, INOutgoingMessageType text, INPersonSuggestionType
// none, INInteractionDirection incoming.
constexpr UInt kHandleUnknown{0}, kMessageText{1}, kSuggestionNone{0};
constexpr Int kIncoming{2};
constexpr std::int64_t kNotAllowed = 1;  // UNErrorCodeNotificationsNotAllowed

// A communication notification being prepared: its completion, called at
// most once, by whichever of the donation, a replacement or a removal
// comes first (main thread).
struct preparingNotification {
  platform::ErrorCallback done;
  // `done` is cleared before it is called. Any later finish, from the donation path after a cancel
  // or the reverse, therefore does nothing. A record with no callback also does nothing.
  void finish(base::Error err) {
    if (!done) return;
    auto d = std::exchange(done, nullptr);
    d(std::move(err));
  }
};

}  // namespace

// `answered` flips once the authorisation answer is handled. `waiting` keeps the notifications
// shown before that, in show order. `delegate` holds the object installed on the centre.
struct Backend::notifyState {
  Handle delegate = 0;
  bool answered = false;
  struct waitingNotification {
    platform::Notification n;
    platform::ErrorCallback done;
  };
  std::vector<waitingNotification> waiting;
  // Maps a notification ID to a closure that finishes its record with no error. It is optional so
  // that RemoveAllNotifications can take the whole map out at once.
  std::optional<std::map<std::string, std::function<void()>>> preparing;

  // The sender hook, installed once from any thread.
  std::once_flag sendersOnce;
  std::atomic<bool> senders{false};
  // Whether this process may post communication notifications, checked once.
  std::once_flag authorizedOnce;
  bool authorized = false;
};

namespace {

// A plain function serves as the deleter, matching the function-pointer type that newNotifyState's
// unique_ptr carries.
void deleteNotifyState(Backend::notifyState* s) { delete s; }

Backend::notifyState& stateOf(Backend& be) { return be.notifications(); }

// Cancels the preparing notification `id`, if any.
void cancelPreparing(Backend::notifyState& s, const std::string& id) {
  if (!s.preparing) return;
  auto it = s.preparing->find(id);
  if (it == s.preparing->end()) return;
  auto cancel = std::move(it->second);
  s.preparing->erase(it);
  cancel();
}

// The request is built with no trigger. Its completion converts the error on the centre's thread
// inside an autorelease pool. It then hands `done` and the error to the main thread, so callers
// always see the result there.
void submitNotification(Backend& be, const platform::Notification& n, Handle content, platform::ErrorCallback done) {
  Binding& b = be.binding();
  Handle request = b.send(b.cls("UNNotificationRequest"), "requestWithIdentifier:content:trigger:", nsString(b, n.ID),
                          content, uintptr_t{0});
  Handle block = objc::NewBlock(b.rt, [&be, done = std::move(done)](Handle error) {
    // On the centre's thread.
    Binding& bd = be.binding();
    base::Error err;
    withPool(bd, [&] { err = notificationError(bd, error); });
    be.runOnMain([done, err] {
      if (done) done(err);
    });
  });
  b.send(notificationCenter(b), "addNotificationRequest:withCompletionHandler:", request, block);
  objc::ReleaseBlock(b.rt, block);
}

// Returns true only when all of these hold: the Intents framework loads, INSendMessageIntent
// exists, the content class answers contentByUpdatingWithProvider:error:, both Security functions
// resolve, a task for this process is created, and its entitlement value's boolValue is true. Any
// missing piece gives false.
bool checkCommunicationAuthorization(Binding& b) {
  objc::Loader& loader = *b.loader;
  if (!loader.Open(std::string(kIntents))) return false;
  if (b.rt.getClass("INSendMessageIntent") == 0) return false;
  Class content = b.rt.getClass("UNMutableNotificationContent");
  if (content == 0 ||
      !b.sendBool(content, "instancesRespondToSelector:", b.sel("contentByUpdatingWithProvider:error:")))
    return false;
  auto security = loader.Open(std::string(kSecurity));
  if (!security) return false;
  auto create = loader.Sym(*security, "SecTaskCreateFromSelf");
  auto copy = loader.Sym(*security, "SecTaskCopyValueForEntitlement");
  if (!create || !copy) return false;
  auto createTask = reinterpret_cast<Handle (*)(Handle)>(*create);
  auto copyValue = reinterpret_cast<Handle (*)(Handle, Handle, Handle*)>(*copy);
  Handle task = createTask(0);
  if (task == 0) return false;
  bool allowed = false;
  withPool(b, [&] {
    Handle value = copyValue(task, nsString(b, kCommunicationEntitlement), nullptr);
    if (value == 0) return;
    allowed = b.sendBool(value, "boolValue");
    // The entitlement value is released inside the pool. The task is released after it in every
    // path that created one.
    b.CFRelease(value);
  });
  b.CFRelease(task);
  return allowed;
}

bool communicationAuthorized(Backend& be) {
  auto& s = stateOf(be);
  // The check runs once per backend, and its result, false included, is reused for every later
  // sender notification.
  std::call_once(s.authorizedOnce, [&] { s.authorized = checkCommunicationAuthorization(be.binding()); });
  return s.authorized;
}

// A new INSendMessageIntent for the notification's sender, or none when
// the sender has no identifier or no picture that decodes.
Handle communicationIntent(Binding& b, const platform::Notification& n) {
  const platform::NotificationSender& sender = *n.Sender;
  if (sender.ID.empty() || sender.Avatar.empty()) return 0;
  Handle avatar = nsData(b, sender.Avatar);
  Handle probe = b.send(b.send(b.cls("NSImage"), "alloc"), "initWithData:", avatar);
  if (probe == 0) return 0;
  release(b, probe);

  Handle handle = b.send(b.send(b.cls("INPersonHandle"), "alloc"), "initWithValue:type:", nsString(b, sender.ID),
                         kHandleUnknown);
  Handle image = b.send(b.cls("INImage"), "imageWithImageData:", avatar);
  Handle person = b.send(b.send(b.cls("INPerson"), "alloc"),
                         "initWithPersonHandle:nameComponents:displayName:image:contactIdentifier:customIdentifier:"
                         "isMe:suggestionType:",
                         handle, uintptr_t{0}, nsString(b, sender.Name), image, uintptr_t{0},
                         nsString(b, sender.ID), boolArg(false), kSuggestionNone);
  // With subtitle "sub" and body "body" the text is "sub\nbody". An empty subtitle gives just the
  // body. An empty body gives just the subtitle.
  std::string text = n.Subtitle;
  if (!text.empty() && !n.Body.empty()) text += "\n";
  text += n.Body;
  // Notifications sharing a Group share a conversation. Without a Group, each notification is its
  // own conversation.
  const std::string& conversation = n.Group.empty() ? n.ID : n.Group;
  Handle intent = b.send(b.send(b.cls("INSendMessageIntent"), "alloc"),
                         "initWithRecipients:outgoingMessageType:content:speakableGroupName:conversationIdentifier:"
                         "serviceName:sender:attachments:",
                         uintptr_t{0}, kMessageText, nsString(b, text), uintptr_t{0}, nsString(b, conversation),
                         uintptr_t{0}, person, uintptr_t{0});
  release(b, person);
  release(b, handle);
  return intent;
}

// Returns an owned interaction, marked incoming, which the caller releases.
Handle communicationInteraction(Binding& b, Handle intent) {
  Handle interaction = b.send(b.send(b.cls("INInteraction"), "alloc"), "initWithIntent:response:", intent,
                              uintptr_t{0});
  b.send(interaction, "setDirection:", kIncoming);
  return interaction;
}

// The content updated with the sender; the content unchanged when the
// system refuses (autoreleased).
Handle communicationContent(Binding& b, Handle content, Handle intent) {
  // The copy is autoreleased, so it lives only until the caller's pool drains. Its body is
  // replaced by the intent's content, the subtitle-and-body text.
  Handle copy = b.send(b.send(content, "mutableCopy"), "autorelease");
  b.send(copy, "setBody:", b.send(intent, "content"));
  Handle err = 0;
  Handle updated = b.send(copy, "contentByUpdatingWithProvider:error:", intent, &err);
  return err != 0 || updated == 0 ? content : updated;
}

// The sender hook: prepares a communication notification; false leaves the
// notification (and `done`) to the plain path.
bool addCommunicationNotification(Backend& be, const platform::Notification& n, Handle content,
                                  platform::ErrorCallback& done) {
  Binding& b = be.binding();
  if (!communicationAuthorized(be)) return false;
  Handle intent = communicationIntent(b, n);
  if (intent == 0) return false;
  auto& s = stateOf(be);
  auto rec = std::make_shared<preparingNotification>();
  rec->done = std::move(done);
  if (!s.preparing) s.preparing.emplace();
  (*s.preparing)[n.ID] = [rec] { rec->finish({}); };
  // The content is autoreleased inside addNotification's pool, which drains before the donation
  // answers. It is therefore retained here and released in the completion.
  retain(b, content);
  Handle interaction = communicationInteraction(b, intent);
  Handle block = objc::NewBlock(b.rt, [&be, rec, n, content, intent, interaction](Handle error) {
    // Only whether the donation failed is carried over. A failed donation still submits the plain
    // content.
    const bool failed = error != 0;
    be.runOnMain([&be, rec, n, content, intent, interaction, failed] {
      Binding& bd = be.binding();
      withPool(bd, [&] {
        // A replacement or a removal has finished it already.
        if (rec->done) {
          auto& st = stateOf(be);
          if (st.preparing) st.preparing->erase(n.ID);
          Handle chosen = failed ? content : communicationContent(bd, content, intent);
          submitNotification(be, n, chosen, [rec](base::Error err) { rec->finish(std::move(err)); });
        }
        // These three releases run whether or not the notification was submitted. They balance the
        // intent, the interaction and the retain of the content.
        release(bd, interaction);
        release(bd, intent);
        release(bd, content);
      });
    });
  });
  b.send(interaction, "donateInteractionWithCompletion:", block);
  objc::ReleaseBlock(b.rt, block);
  return true;
}

// Builds the content and submits it, through the sender hook when the
// notification has a sender (main thread).
void addNotification(Backend& be, const platform::Notification& n, platform::ErrorCallback done) {
  Binding& b = be.binding();
  auto& s = stateOf(be);
  cancelPreparing(s, n.ID);
  withPool(b, [&] {
    Handle content = b.send(alloc(b, "UNMutableNotificationContent"), "autorelease");
    b.send(content, "setTitle:", nsString(b, n.Title));
    if (!n.Subtitle.empty()) b.send(content, "setSubtitle:", nsString(b, n.Subtitle));
    b.send(content, "setBody:", nsString(b, n.Body));
    if (!n.Silent) b.send(content, "setSound:", b.send(b.cls("UNNotificationSound"), "defaultSound"));
    if (!n.Group.empty()) b.send(content, "setThreadIdentifier:", nsString(b, n.Group));
    // The acquire load pairs with the release store in EnableNotificationSenders. The entitlement
    // check runs only once a sender notification arrives with senders enabled.
    if (n.Sender && s.senders.load(std::memory_order_acquire) && addCommunicationNotification(be, n, content, done))
      return;
    submitNotification(be, n, content, std::move(done));
  });
}

// The authorisation's answer (main thread): everything shown meanwhile is
// submitted in the order shown, whatever the answer.
void authorizationAnswered(Backend& be) {
  auto& s = stateOf(be);
  // `answered` is set before the queue is drained, so a show made during the drain goes straight
  // to addNotification rather than queuing again.
  s.answered = true;
  // The queue is taken out before the loop, so callbacks running during it see an empty `waiting`.
  auto taken = std::exchange(s.waiting, {});
  for (auto& w : taken) addNotification(be, w.n, std::move(w.done));
}

void willPresent(Handle, Sel, Handle, Handle, Handle completion) {
  // Every notification is presented this way while the application is frontmost, whatever its
  // content.
  objc::CallBlock<void, UInt>(completion, kPresentationOptions);
}

void didReceive(Handle, Sel, Handle, Handle response, Handle completion) {
  // Without a current backend the click is dropped, but the completion below is still called.
  if (Backend* be = Backend::current()) {
    Binding& b = be->binding();
    std::string id;
    withPool(b, [&] {
      Handle request = b.send(b.send(response, "notification"), "request");
      // The identifier is copied into a std::string inside the pool, so it outlives the
      // autoreleased objects.
      id = goString(b, b.send(request, "identifier"));
    });
    be->runOnMain([be, id = std::move(id)] {
      if (auto* h = be->handler()) h->NotificationClicked(id);
    });
  }
  objc::CallBlock<void>(completion);
}

}  // namespace

std::unique_ptr<Backend::notifyState, void (*)(Backend::notifyState*)> newNotifyState() {
  return {new Backend::notifyState(), &deleteNotifyState};
}

// Only empty hooks are filled, so hooks set beforehand are kept.
void defaultNotificationHooks(Hooks& hooks) {
  if (!hooks.registerNotificationDelegate) hooks.registerNotificationDelegate = registerNotificationDelegate;
  if (!hooks.attachNotifications) hooks.attachNotifications = attachNotificationDelegate;
}

Handle notificationCenter(Binding& b) {
  return b.send(b.cls("UNUserNotificationCenter"), "currentNotificationCenter");
}

base::Error notificationError(Binding& b, Handle err) {
  if (err == 0) return {};
  if (goString(b, b.send(err, "domain")) == "UNErrorDomain" && b.sendInt(err, "code") == kNotAllowed)
    return platform::ErrNotificationsDenied;
  return nsError(b, err);
}

void registerNotificationDelegate(Backend& be) {
  Binding& b = be.binding();
  if (b.rt.getClass("UNUserNotificationCenter") == 0) return;
  using objc::Method;
  const objc::MethodDef methods[] = {
      Method<&willPresent>("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
      Method<&didReceive>("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"),
  };
  const std::string_view protocols[] = {"UNUserNotificationCenterDelegate"};
  classDef(b, "VeLkNotificationDelegate", "NSObject", protocols, methods);
}

void attachNotificationDelegate(Backend& be) {
  // When notifications are unsupported no delegate is made and `delegate` stays 0.
  if (!be.NotificationsSupported()) return;
  Binding& b = be.binding();
  auto& s = stateOf(be);
  s.delegate = alloc(b, "VeLkNotificationDelegate");
  withPool(b, [&] { b.send(notificationCenter(b), "setDelegate:", s.delegate); });
}

bool Backend::NotificationsSupported() {
  return App().Package().has_value() && b_.rt.getClass("UNUserNotificationCenter") != 0;
}

void Backend::EnableNotificationSenders() {
  auto& s = notifications();
  // call_once makes repeated calls harmless from any thread.
  std::call_once(s.sendersOnce, [&] { s.senders.store(true, std::memory_order_release); });
}

void Backend::ShowNotification(const platform::Notification& notification, platform::ErrorCallback callback) {
  // Unsupported systems fail the callback at once and never ask for authorisation.
  if (!NotificationsSupported()) {
    if (callback) callback(platform::Unsupported());
    return;
  }
  auto& s = notifications();
  if (s.answered) {
    addNotification(*this, notification, std::move(callback));
    return;
  }
  s.waiting.push_back({notification, std::move(callback)});
  // A request in flight covers every notification queued after it.
  if (s.waiting.size() != 1) return;
  withPool(b_, [&] {
    // The granted flag and error are ignored. A refusal surfaces later as each submission's error.
    Handle block = objc::NewBlock(b_.rt, [this](bool, Handle) {
      // The answer, whatever it is, only releases the queue: a refusal
      // shows up as each submission's error.
      runOnMain([this] { authorizationAnswered(*this); });
    });
    b_.send(notificationCenter(b_), "requestAuthorizationWithOptions:completionHandler:", kAuthorizationOptions,
            block);
    objc::ReleaseBlock(b_.rt, block);
  });
}

void Backend::RemoveNotification(const std::string& id) {
  auto& s = notifications();
  // Preparing notifications are cancelled even when notifications are unsupported.
  cancelPreparing(s, id);
  if (!NotificationsSupported()) return;
  // Callbacks are collected during erase_if and called only after it. A callback that shows or
  // removes a notification therefore never touches `waiting` mid-erase.
  std::vector<platform::ErrorCallback> dropped;
  std::erase_if(s.waiting, [&](notifyState::waitingNotification& w) {
    if (w.n.ID != id) return false;
    dropped.push_back(std::move(w.done));
    return true;
  });
  for (auto& done : dropped)
    if (done) done({});
  withPool(b_, [&] {
    Handle center = notificationCenter(b_);
    const Handle ids[] = {nsString(b_, id)};
    // Both delivered and pending requests with this ID are removed from the centre. Queued
    // notifications, which never reached it, were handled above.
    b_.send(center, "removeDeliveredNotificationsWithIdentifiers:", nsArray(b_, ids));
    b_.send(center, "removePendingNotificationRequestsWithIdentifiers:", nsArray(b_, ids));
  });
}

void Backend::RemoveAllNotifications() {
  auto& s = notifications();
  // The map is detached before its closures run. Any cancelPreparing reached during them therefore
  // finds nothing.
  if (auto preparing = std::exchange(s.preparing, std::nullopt)) {
    for (auto& [id, cancel] : *preparing) cancel();
  }
  if (!NotificationsSupported()) return;
  auto taken = std::exchange(s.waiting, {});
  // Queued notifications complete with no error and are never submitted.
  for (auto& w : taken)
    if (w.done) w.done({});
  withPool(b_, [&] {
    Handle center = notificationCenter(b_);
    b_.send(center, "removeAllDeliveredNotifications");
    b_.send(center, "removeAllPendingNotificationRequests");
  });
}

}  // namespace velk::darwin
