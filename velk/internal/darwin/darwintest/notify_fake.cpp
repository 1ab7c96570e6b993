/*
 * Fakes the UserNotifications centre, the Intents message classes and Security's entitlement read,
 * recording what the code under test asks for so that tests can inspect and steer it. The
 * constructor registers fake classes, their method handlers and loader symbols; every handler
 * reaches the shared state through a file-level pointer and guards it with its mutex. Completion
 * handlers are kept and called later on the job thread, so tests call Settle before checking
 * results. An authorisation request waits until Respond when no answer is set. Contents, requests,
 * responses and errors live in maps keyed by object handle, and derived objects copy their
 * source's entry.
 */
#include "velk/internal/darwin/darwintest/notify_fake.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/cf_copies.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/darwin/darwintest/job_thread.h"
#include "velk/internal/darwin/notifications.h"
#include "velk/internal/darwin/secrets.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin::darwintest {

using fakeobjects::autoreleased;
using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using Request = FakeNotifications::Request;

struct FakeNotifications::state {
  mutable std::mutex mu;
  // The constructor emplaces this last and the destructor resets it first, so no queued job runs
  // once blocks are dropped and the pointer is cleared.
  std::optional<JobThread> jobs;  // started once the fake is installed, ended first

  Class centerClass = 0, contentClass = 0, requestClass = 0, soundClass = 0, errorClass = 0, responseClass = 0,
        notificationClass = 0, handleClass = 0, imageClass = 0, personClass = 0, intentClass = 0, interactionClass = 0,
        cfClass = 0;
  Handle center = 0, sound = 0, delegate = 0;

  // Unset: authorisation requests wait in authBlocks, while delivery treats the answer as Granted.
  std::optional<Answer> answer;
  std::vector<Handle> authBlocks;
  int authRequests = 0;
  std::uint64_t authOptions = 0;
  // Keyed by content, copied content, updated content and request handles. A request copies its
  // content's entry and adds the ID.
  std::map<Handle, Request> contents;  // content and request objects: their fields
  std::vector<Request> requests;
  std::vector<std::string> delivered, removals;
  std::map<Handle, std::string> texts;  // person handles, persons: their value or name
  struct intent {
    std::string sender, text, conversation;
  };
  std::map<Handle, intent> intents;
  std::map<Handle, std::pair<Handle, std::int64_t>> interactions;  // intent, direction
  // Response, notification and request handles mapped to the clicked identifier, passed along by
  // the carrying handlers.
  std::map<Handle, std::string> responses;
  struct error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
  };
  std::map<Handle, error> errors;
  std::vector<std::string> donations;
  // Objects made through newObject, whose retain counts LiveObjects checks; errors, requests and
  // responses are not listed.
  std::vector<Handle> made;  // every content and Intents object
  // Hands out the Security objects; Unreleased reports those the code never released.
  std::unique_ptr<CFCopies> copies;
  // Steps Break was asked for; some only take effect through broken() checks.
  std::set<Step> broken;
  bool failDonation = false, failUpdate = false;
  int completions = 0;
};

namespace {

FakeNotifications::state* ns = nullptr;
FakeRuntime& rtf() { return FakeRuntime::Current(); }
std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

// Runs `job` on the centre's thread, inside a pool.
void later(std::function<void()> job) { ns->jobs->Post(std::move(job)); }

bool broken(FakeNotifications::Step step) {
  std::lock_guard lock(ns->mu);
  return ns->broken.contains(step);
}

// Records the handle for LiveObjects.
Handle newObject(Class cls, const std::string& name) {
  Handle h = rtf().NewObject(cls, name);
  std::lock_guard lock(ns->mu);
  ns->made.push_back(h);
  return h;
}

// An autoreleased error of the centre (its thread's pool).
Handle newError(const std::string& domain, std::int64_t code, const std::string& description) {
  // Its fields are read back by the error class's domain, code and localizedDescription handlers.
  Handle e = autoreleased(rtf().NewObject(ns->errorClass, "NSError"));
  std::lock_guard lock(ns->mu);
  ns->errors[e] = {domain, code, description};
  return e;
}

FakeNotifications::state::error errorOf(Handle e) {
  std::lock_guard lock(ns->mu);
  // Operator[] gives an unknown handle an empty domain, code 0 and an empty description.
  return ns->errors[e];
}

// The authorisation block's arguments for the answer.
void answerBlock(Handle block, FakeNotifications::Answer a) {
  // Runs on the job thread. Granted passes YES and no error, Refused NO and no error, Failed NO
  // with a Cocoa error of code 4099. The block is dropped after its single call, balancing the
  // KeepBlock of the request.
  later([block, a] {
    Handle err = a == FakeNotifications::Answer::Failed ? newError("NSCocoaErrorDomain", 4099, FakeNotifications::kFailure)
                                                        : 0;
    objc::CallBlock<void, bool, Handle>(block, a == FakeNotifications::Answer::Granted, err);
    rtf().DropBlock(block);
  });
}

// Stores into an optional field of the content's Request, so a field never set stays distinct from
// one set to "".
void setField(Handle self, const Words& w, std::optional<std::string> Request::* field) {
  std::string v = text(w[0]);
  std::lock_guard lock(ns->mu);
  ns->contents[self].*field = std::move(v);
}

void installCenter(FakeRuntime& rt, FakeNotifications::state& s) {
  Class object = rt.AddClass("NSObject");
  s.centerClass = rt.AddClass("UNUserNotificationCenter", object);
  s.contentClass = rt.AddClass("UNMutableNotificationContent", object);
  s.requestClass = rt.AddClass("UNNotificationRequest", object);
  s.soundClass = rt.AddClass("UNNotificationSound", object);
  // Errors belong to a subclass registered under NSError, so they are NSError instances.
  s.errorClass = rt.AddClass("__UNFakeError", rt.AddClass("NSError", object));
  s.responseClass = rt.AddClass("UNNotificationResponse", object);
  s.notificationClass = rt.AddClass("UNNotification", object);
  s.center = rt.NewObject(s.centerClass, "UNUserNotificationCenter");
  // The one default sound; setSound: records Sound as true only for this object.
  s.sound = rt.NewObject(s.soundClass, "defaultSound");

  rt.On(s.centerClass, "currentNotificationCenter", [](Handle, const Words&) -> uintptr_t { return ns->center; });
  rt.On(s.centerClass, "setDelegate:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    ns->delegate = w[0];
    return 0;
  });
  rt.On(s.centerClass, "requestAuthorizationWithOptions:completionHandler:",
        [](Handle, const Words& w) -> uintptr_t {
          // If an answer is already set the block is answered at once on the job thread; otherwise
          // it waits in authBlocks for Respond. Each request overwrites the recorded options.
          Handle block = rtf().KeepBlock(w[1]);
          std::optional<FakeNotifications::Answer> a;
          {
            std::lock_guard lock(ns->mu);
            ns->authRequests++;
            ns->authOptions = w[0];
            a = ns->answer;
            if (!a) ns->authBlocks.push_back(block);
          }
          if (a) answerBlock(block, *a);
          return 0;
        });
  rt.On(s.centerClass, "addNotificationRequest:withCompletionHandler:", [](Handle, const Words& w) -> uintptr_t {
    Handle block = rtf().KeepBlock(w[1]);
    Request r;
    {
      std::lock_guard lock(ns->mu);
      // The request is snapshotted now, so later changes to its entry do not alter Requests().
      r = ns->contents[w[0]];
      ns->requests.push_back(r);
    }
    later([block, id = r.ID] {
      FakeNotifications::Answer a;
      {
        std::lock_guard lock(ns->mu);
        // The answer is read when the job runs, not when the request was added. Granted records
        // the ID as delivered and passes no error. Refused passes UNErrorDomain code 1, and Failed
        // passes Cocoa code 4099.
        a = ns->answer.value_or(FakeNotifications::Answer::Granted);
        if (a == FakeNotifications::Answer::Granted) ns->delivered.push_back(id);
      }
      Handle err = a == FakeNotifications::Answer::Granted ? 0
                   : a == FakeNotifications::Answer::Refused
                       ? newError("UNErrorDomain", 1, "Notifications are not allowed for this application")
                       : newError("NSCocoaErrorDomain", 4099, FakeNotifications::kFailure);
      objc::CallBlock<void, Handle>(block, err);
      rtf().DropBlock(block);
    });
    return 0;
  });
  auto removeEach = [](const char* kind) {
    return [kind](Handle, const Words& w) -> uintptr_t {
      std::vector<std::string> ids;
      // The identifiers are read through count and objectAtIndex: before the lock is taken. Each
      // is recorded as, say, "pending n1". Only delivered removals take the ID out of the
      // delivered list.
      for (uintptr_t i = 0, n = msg(w[0], "count"); i < n; i++) ids.push_back(text(msg(w[0], "objectAtIndex:", i)));
      std::lock_guard lock(ns->mu);
      for (auto& id : ids) {
        ns->removals.push_back(fmt::format("{} {}", kind, id));
        if (std::string_view(kind) == "delivered") std::erase(ns->delivered, id);
      }
      return 0;
    };
  };
  rt.On(s.centerClass, "removeDeliveredNotificationsWithIdentifiers:", removeEach("delivered"));
  rt.On(s.centerClass, "removePendingNotificationRequestsWithIdentifiers:", removeEach("pending"));
  rt.On(s.centerClass, "removeAllDeliveredNotifications", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    ns->removals.push_back("all delivered");
    ns->delivered.clear();
    return 0;
  });
  rt.On(s.centerClass, "removeAllPendingNotificationRequests", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    ns->removals.push_back("all pending");
    return 0;
  });

  // Answers the new object directly, so its handle is the content's key from the first setter on.
  rt.On(s.contentClass, "alloc", [](Handle, const Words&) -> uintptr_t {
    return newObject(ns->contentClass, "UNMutableNotificationContent");
  });
  rt.On(s.contentClass, "setTitle:", [](Handle self, const Words& w) -> uintptr_t {
    std::string v = text(w[0]);
    std::lock_guard lock(ns->mu);
    ns->contents[self].Title = std::move(v);
    return 0;
  });
  rt.On(s.contentClass, "setBody:", [](Handle self, const Words& w) -> uintptr_t {
    std::string v = text(w[0]);
    std::lock_guard lock(ns->mu);
    ns->contents[self].Body = std::move(v);
    return 0;
  });
  rt.On(s.contentClass, "setSubtitle:", [](Handle self, const Words& w) -> uintptr_t {
    setField(self, w, &Request::Subtitle);
    return 0;
  });
  rt.On(s.contentClass, "setThreadIdentifier:", [](Handle self, const Words& w) -> uintptr_t {
    setField(self, w, &Request::Thread);
    return 0;
  });
  rt.On(s.contentClass, "setSound:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    ns->contents[self].Sound = w[0] == ns->sound;
    return 0;
  });
  rt.On(s.contentClass, "mutableCopy", [](Handle self, const Words&) -> uintptr_t {
    Handle copy = newObject(ns->contentClass, "UNMutableNotificationContent copy");
    std::lock_guard lock(ns->mu);
    ns->contents[copy] = ns->contents[self];
    // Copies the source's fields, including a Sender set by an update.
    return copy;  // the caller's
  });
  rt.On(s.contentClass, "contentByUpdatingWithProvider:error:", [](Handle self, const Words& w) -> uintptr_t {
    bool fail;
    {
      std::lock_guard lock(ns->mu);
      fail = ns->failUpdate;
    }
    // On failure the error goes through the out-pointer and nil is answered.
    if (fail) {
      *reinterpret_cast<Handle*>(w[1]) = newError("INIntentErrorDomain", 1, "the intent is not valid");
      return 0;
    }
    Handle updated = autoreleased(newObject(ns->contentClass, "UNNotificationContent"));
    std::lock_guard lock(ns->mu);
    ns->contents[updated] = ns->contents[self];
    // The updated content takes the intent's sender, which was stored from the sender person's
    // display name.
    ns->contents[updated].Sender = ns->intents[w[0]].sender;
    return updated;
  });
  rt.On(s.soundClass, "defaultSound", [](Handle, const Words&) -> uintptr_t { return ns->sound; });
  rt.On(s.requestClass, "requestWithIdentifier:content:trigger:", [](Handle, const Words& w) -> uintptr_t {
    // Only immediate requests are expected; any trigger fails the test but the request is still
    // made.
    if (w[2] != 0) ADD_FAILURE() << "darwintest: a notification request with a trigger";
    Handle r = autoreleased(rtf().NewObject(ns->requestClass, "UNNotificationRequest"));
    std::string id = text(w[0]);
    std::lock_guard lock(ns->mu);
    ns->contents[r] = ns->contents[w[1]];
    ns->contents[r].ID = id;
    return r;
  });

  rt.On(s.errorClass, "domain", [](Handle self, const Words&) -> uintptr_t {
    return FakeAppKit::Current().NewString(errorOf(self).domain);
  });
  rt.On(s.errorClass, "code", [](Handle self, const Words&) -> uintptr_t {
    return static_cast<uintptr_t>(errorOf(self).code);
  });
  rt.On(s.errorClass, "localizedDescription", [](Handle self, const Words&) -> uintptr_t {
    return FakeAppKit::Current().NewString(errorOf(self).description);
  });
  // Errors answer a nil userInfo.
  rt.On(s.errorClass, "userInfo", [](Handle, const Words&) -> uintptr_t { return 0; });

  // A response's notification, and the notification's request, carry the
  // clicked identifier.
  auto carrying = [](Class cls, const char* name) {
    // Each call makes a fresh autoreleased object with its source's identifier, so response,
    // notification, request and identifier yield the clicked ID.
    return [cls, name](Handle self, const Words&) -> uintptr_t {
      Handle h = autoreleased(rtf().NewObject(cls, name));
      std::lock_guard lock(ns->mu);
      ns->responses[h] = ns->responses[self];
      return h;
    };
  };
  rt.On(s.responseClass, "notification", carrying(s.notificationClass, "UNNotification"));
  rt.On(s.notificationClass, "request", carrying(s.requestClass, "UNNotificationRequest"));
  rt.On(s.requestClass, "identifier", [](Handle self, const Words&) -> uintptr_t {
    std::string id;
    {
      std::lock_guard lock(ns->mu);
      // A request made by requestWithIdentifier:content:trigger: has no entry here, so its
      // identifier reads as "".
      id = ns->responses[self];
    }
    return FakeAppKit::Current().NewString(id);
  });
}

void installIntents(FakeRuntime& rt, FakeNotifications::state& s) {
  Class object = rt.AddClass("NSObject");
  s.handleClass = rt.AddClass("INPersonHandle", object);
  s.imageClass = rt.AddClass("INImage", object);
  s.personClass = rt.AddClass("INPerson", object);
  s.intentClass = rt.AddClass("INSendMessageIntent", object);
  s.interactionClass = rt.AddClass("INInteraction", object);
  for (Class c : {s.handleClass, s.personClass, s.intentClass, s.interactionClass}) {
    // INImage is left out: its objects come only from imageWithImageData:.
    rt.On(c, "alloc", [c](Handle, const Words&) -> uintptr_t { return newObject(c, rtf().ClassName(c)); });
  }
  rt.On(s.handleClass, "initWithValue:type:", [](Handle self, const Words& w) -> uintptr_t {
    std::string v = text(w[0]);
    std::lock_guard lock(ns->mu);
    ns->texts[self] = v;
    return self;
  });
  rt.On(s.imageClass, "imageWithImageData:", [](Handle, const Words&) -> uintptr_t {
    return autoreleased(newObject(ns->imageClass, "INImage"));
  });
  rt.On(s.personClass,
        "initWithPersonHandle:nameComponents:displayName:image:contactIdentifier:customIdentifier:isMe:"
        "suggestionType:",
        [](Handle self, const Words& w) -> uintptr_t {
          // The handle is argument 0, the display name 2 and the custom identifier 5.
          std::string name = text(w[2]), custom = text(w[5]);
          std::lock_guard lock(ns->mu);
          // The handle's stored value must equal the custom identifier; either way the person
          // keeps its display name.
          if (ns->texts[w[0]] != custom) ADD_FAILURE() << "darwintest: a person whose handle is not its identifier";
          ns->texts[self] = name;
          return self;
        });
  rt.On(s.intentClass,
        "initWithRecipients:outgoingMessageType:content:speakableGroupName:conversationIdentifier:serviceName:"
        "sender:attachments:",
        [](Handle self, const Words& w) -> uintptr_t {
          // Only outgoing message type 1 is accepted; any other fails the test but the intent is
          // still recorded.
          if (w[1] != 1) ADD_FAILURE() << "darwintest: an intent that is not a text message";
          std::string content = text(w[2]), conversation = text(w[4]);
          std::lock_guard lock(ns->mu);
          // The sender is the stored display name of the person passed as argument 6.
          ns->intents[self] = {ns->texts[w[6]], content, conversation};
          return self;
        });
  rt.On(s.intentClass, "content", [](Handle self, const Words&) -> uintptr_t {
    std::string t;
    {
      std::lock_guard lock(ns->mu);
      t = ns->intents[self].text;
    }
    return FakeAppKit::Current().NewString(t);
  });
  rt.On(s.interactionClass, "initWithIntent:response:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    // The direction starts at 0 until setDirection: changes it.
    ns->interactions[self] = {w[0], 0};
    return self;
  });
  rt.On(s.interactionClass, "setDirection:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(ns->mu);
    ns->interactions[self].second = static_cast<std::int64_t>(w[0]);
    return 0;
  });
  rt.On(s.interactionClass, "donateInteractionWithCompletion:", [](Handle self, const Words& w) -> uintptr_t {
    Handle block = rtf().KeepBlock(w[0]);
    bool fail;
    {
      std::lock_guard lock(ns->mu);
      auto [intent, direction] = ns->interactions[self];
      const auto& i = ns->intents[intent];
      // Recorded as sender, text, conversation and direction, e.g. "s hi c1 1". The record is made
      // even when the donation then fails.
      ns->donations.push_back(fmt::format("{} {} {} {}", i.sender, i.text, i.conversation, direction));
      fail = ns->failDonation;
    }
    later([block, fail] {
      // The completion runs on the job thread, with error 1901 when FailDonation was called.
      objc::CallBlock<void, Handle>(block, fail ? newError("INIntentErrorDomain", 1901, "donation failed") : 0);
      rtf().DropBlock(block);
    });
    return 0;
  });
}

// Security's task functions.
Handle taskCreate(Handle) {
  // Breaking the Task step makes task creation answer nil.
  if (broken(FakeNotifications::Step::Task)) return 0;
  return ns->copies->HandOut(rtf().NewObject(ns->cfClass, "SecTask"));
}

Handle taskCopyValue(Handle, Handle entitlement, Handle* error) {
  // The entitlement read must pass a null error pointer; a non-null one fails the test.
  if (error != nullptr) ADD_FAILURE() << "darwintest: the entitlement read asks for an error";
  // Any other entitlement is absent, answered as nil.
  if (text(entitlement) != kCommunicationEntitlement) return 0;
  Handle v = rtf().NewObject(ns->cfClass, "CFBoolean");
  const bool value = !broken(FakeNotifications::Step::Entitlement);
  // The boolean reads false once the Entitlement step is broken, and true otherwise.
  rtf().On(v, "boolValue", [value](Handle, const Words&) -> uintptr_t { return value ? 1 : 0; });
  return ns->copies->HandOut(v);
}

}  // namespace

FakeNotifications::FakeNotifications(FakeAppKit& f) : s_(std::make_unique<state>()) {
  // Set first, since the install functions and their handlers reach the state through it.
  ns = s_.get();
  FakeRuntime& rt = f.Runtime;
  s_->cfClass = rt.AddClass("__SecTaskCF", rt.AddClass("NSObject"));
  installCenter(rt, *s_);
  installIntents(rt, *s_);
  // Registered so that Break can remove the library.
  f.Loader.AddLibrary(std::string(kIntents));
  const std::string security(kSecurity);
  f.Loader.AddSymbol(security, "SecTaskCreateFromSelf", reinterpret_cast<void*>(&taskCreate));
  f.Loader.AddSymbol(security, "SecTaskCopyValueForEntitlement", reinterpret_cast<void*>(&taskCopyValue));
  s_->copies = std::make_unique<CFCopies>(f);
  // The job thread starts last, once every class and symbol is in place.
  s_->jobs.emplace();
}

FakeNotifications::~FakeNotifications() {
  s_->jobs.reset();
  // Blocks still waiting for an answer are dropped without being called.
  for (Handle b : s_->authBlocks) rtf().DropBlock(b);
  ns = nullptr;
}

void FakeNotifications::Respond(Answer a) {
  std::vector<Handle> blocks;
  {
    std::lock_guard lock(s_->mu);
    s_->answer = a;
    // Requests made from now on are answered at once. Waiting ones are taken under the lock and
    // answered outside it, each on the job thread.
    blocks = std::exchange(s_->authBlocks, {});
  }
  for (Handle b : blocks) answerBlock(b, a);
}

int FakeNotifications::AuthorizationRequests() const {
  std::lock_guard lock(s_->mu);
  return s_->authRequests;
}

std::uint64_t FakeNotifications::AuthorizationOptions() const {
  std::lock_guard lock(s_->mu);
  return s_->authOptions;
}

std::vector<Request> FakeNotifications::Requests() const {
  std::lock_guard lock(s_->mu);
  return s_->requests;
}

std::vector<std::string> FakeNotifications::Delivered() const {
  std::lock_guard lock(s_->mu);
  return s_->delivered;
}

std::vector<std::string> FakeNotifications::Removals() const {
  std::lock_guard lock(s_->mu);
  return s_->removals;
}

Handle FakeNotifications::Delegate() const {
  std::lock_guard lock(s_->mu);
  return s_->delegate;
}

void FakeNotifications::Click(const std::string& id) {
  // Runs on the job thread and does nothing when no delegate is set.
  later([id] {
    Handle delegate;
    {
      std::lock_guard lock(ns->mu);
      delegate = ns->delegate;
    }
    if (delegate == 0) return;
    Handle response = autoreleased(rtf().NewObject(ns->responseClass, "UNNotificationResponse"));
    {
      std::lock_guard lock(ns->mu);
      ns->responses[response] = id;
    }
    // Counts a completion each time the delegate calls it. It is released after the delegate
    // method returns.
    Handle done = objc::NewBlock(rtf().BindAll(), [] {
      std::lock_guard lock(ns->mu);
      ns->completions++;
    });
    rtf().Invoke<void, Handle, Handle, Handle>(
        delegate, "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:", ns->center, response,
        done);
    objc::ReleaseBlock(rtf().BindAll(), done);
  });
}

std::uint64_t FakeNotifications::Present(const std::string&) {
  // Unlike Click, this runs on the caller's thread with its own pool, so its notification is
  // released before returning.
  objc::Runtime rt = rtf().BindAll();
  objc::Pool pool(rt);
  std::uint64_t options = 0;
  Handle note = autoreleased(rtf().NewObject(s_->notificationClass, "UNNotification"));
  // Options are only seen when the delegate calls the handler before returning; otherwise 0 is
  // answered.
  Handle done = objc::NewBlock(rt, [&options](UInt o) {
    options = static_cast<std::uint64_t>(o);
    std::lock_guard lock(ns->mu);
    ns->completions++;
  });
  rtf().Invoke<void, Handle, Handle, Handle>(Delegate(),
                                             "userNotificationCenter:willPresentNotification:withCompletionHandler:",
                                             s_->center, note, done);
  objc::ReleaseBlock(rt, done);
  return options;
}

int FakeNotifications::Completions() const {
  std::lock_guard lock(s_->mu);
  return s_->completions;
}

// Waits for the queued jobs, so completion handlers have run before the test checks results.
void FakeNotifications::Settle() { s_->jobs->Drain(); }

void FakeNotifications::RemoveCenter() { rtf().RemoveClass("UNUserNotificationCenter"); }

void FakeNotifications::Break(Step step) {
  switch (step) {
    // Only these steps change the runtime or loader. Others, such as Task and Entitlement, are
    // only recorded and checked through broken().
    case Step::Intents: FakeAppKit::Current().Loader.RemoveLibrary(std::string(kIntents)); break;
    case Step::IntentClass: rtf().RemoveClass("INSendMessageIntent"); break;
    case Step::Security: FakeAppKit::Current().Loader.RemoveSymbol("SecTaskCopyValueForEntitlement"); break;
    case Step::ContentUpdate: rtf().Off(s_->contentClass, "contentByUpdatingWithProvider:error:"); break;
    default: break;
  }
  std::lock_guard lock(s_->mu);
  s_->broken.insert(step);
}

void FakeNotifications::FailDonation() {
  std::lock_guard lock(s_->mu);
  s_->failDonation = true;
}

void FakeNotifications::FailUpdate() {
  std::lock_guard lock(s_->mu);
  s_->failUpdate = true;
}

std::vector<std::string> FakeNotifications::Donations() const {
  std::lock_guard lock(s_->mu);
  return s_->donations;
}

int FakeNotifications::LiveObjects() const {
  std::vector<Handle> made;
  {
    std::lock_guard lock(s_->mu);
    made = s_->made;
  }
  int n = 0;
  // An object counts as live while its retain count is above zero.
  for (Handle h : made) n += rtf().Retains(h) > 0 ? 1 : 0;
  return n;
}

int FakeNotifications::Unreleased() const { return s_->copies->Unreleased(); }

}  // namespace velk::darwin::darwintest
