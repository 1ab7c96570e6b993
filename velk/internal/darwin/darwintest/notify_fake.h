// A fake of the UserNotifications centre, the Intents donation and the
// Security framework's task entitlements, installed on a FakeAppKit by
// constructing a FakeNotifications before FakeAppKit::Load. The centre
// keeps the blocks it is given and calls them from a thread of its own,
// inside a pool, as the system does: the authorisation's when the test
// answers, each request's once the request was taken (delivered when
// granted, UNErrorDomain code 1 when refused, a Cocoa error when the
// centre failed); it records the content of every request, removes
// delivered and pending ones, and delivers clicks to its delegate. Each of
// the six conditions of communication notifications can be broken, the
// donation and the content update can fail, and the Intents objects made
// are counted until freed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeNotifications {
 public:
  explicit FakeNotifications(FakeAppKit& f);
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  enum class Answer { Granted, Refused, Failed };
  // The user's answer: the authorisation blocks kept so far are called
  // (later requests are answered at once) and requests complete by it.
  void Respond(Answer a);
  // The description of the failed centre's error.
  static constexpr const char* kFailure = "Couldn’t communicate with a helper application.";
  int AuthorizationRequests() const;
  std::uint64_t AuthorizationOptions() const;

  // A request the centre was given, with its content as it was then.
  struct Request {
    std::string ID, Title, Body;
    std::optional<std::string> Subtitle, Thread;  // none when never set
    bool Sound = false;
    std::string Sender;  // the sender's name of a communication notification
  };
  std::vector<Request> Requests() const;
  std::vector<std::string> Delivered() const;
  // "delivered <id>", "pending <id>", "all delivered", "all pending".
  std::vector<std::string> Removals() const;
  Handle Delegate() const;
  // The user clicks the notification `id` (the centre's thread); Present
  // asks the delegate how to show one while the application is frontmost.
  void Click(const std::string& id);
  std::uint64_t Present(const std::string& id);
  // Completion handlers the delegate has called.
  int Completions() const;
  // Waits until the centre's thread has run everything asked of it.
  void Settle();
  // The system has no UserNotifications framework.
  void RemoveCenter();

  // The conditions of communication notifications, in the order checked.
  enum class Step { Intents, IntentClass, ContentUpdate, Security, Task, Entitlement };
  void Break(Step s);
  void FailDonation();
  void FailUpdate();
  // "<sender> <text> <conversation> <direction>" of each donation.
  std::vector<std::string> Donations() const;
  // Intents objects and contents made and not yet freed, and task and
  // entitlement copies not yet released.
  int LiveObjects() const;
  int Unreleased() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
