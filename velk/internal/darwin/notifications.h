// Desktop notifications on macOS: the UserNotifications centre's delegate
// (VeLkNotificationDelegate), the authorisation asked once before the first
// notification with the notifications shown meanwhile queued, submission
// and removal, and communication notifications that show a sender's name
// and picture through an Intents donation. Every completion and click the
// system reports from its own threads reaches the main thread through
// Backend::runOnMain.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "velk/internal/darwin/backend.h"

namespace velk::darwin {

inline constexpr std::string_view kIntents = "/System/Library/Frameworks/Intents.framework/Intents";
// The entitlement that allows communication notifications.
inline constexpr std::string_view kCommunicationEntitlement = "com.apple.developer.usernotifications.communication";

// The backend's notification state, empty.
std::unique_ptr<Backend::notifyState, void (*)(Backend::notifyState*)> newNotifyState();

// Registers VeLkNotificationDelegate; nothing when the system has no
// UserNotifications centre.
void registerNotificationDelegate(Backend& be);
// Makes the delegate and installs it on the centre when notifications are
// supported.
void attachNotificationDelegate(Backend& be);

// The shared centre.
Handle notificationCenter(Binding& b);
// A request's completion error: none stays none, the centre's "not
// allowed" (UNErrorDomain code 1) is platform::ErrNotificationsDenied,
// any other its description.
base::Error notificationError(Binding& b, Handle err);

}  // namespace velk::darwin
