// Package freedesktop gives the Linux desktop's forms of two application
// services that need no toolkit: desktop notifications through the
// notification service on the session bus (org.freedesktop.Notifications over
// GIO's D-Bus), and the user's languages and region from the environment and
// the C library's time locale.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/records.h"

namespace velk::freedesktop {

// Runs a function on the application's main thread.
using Post = std::function<void(std::function<void()>)>;

struct NotifierOptions {
  // The bus to reach; empty is DBUS_SESSION_BUS_ADDRESS as read at the first use.
  std::string Address;
  // The application name sent with every notification.
  std::string AppName;
  // Runs completions and clicks on the main thread; required.
  freedesktop::Post Post;
  // A click on a notification's body, with the ID it was shown under.
  std::function<void(const std::string& id)> Clicked;
};

// Desktop notifications. The bus is reached on the notifier's own thread,
// connected at the first use; every operation may be called from any thread.
// Completions and clicks come through Post, each completion exactly once.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // A bus where the notification service has an owner or can be activated.
  // Asks the bus each time (a service may come and go), so it waits for it.
  virtual bool Supported() = 0;
  // Shows a notification, replacing the one shown earlier under the same ID.
  // No bus or no service: platform::Unsupported() wrapped as "velk: no
  // desktop notification service: ...".
  virtual void Show(const platform::Notification& notification, std::function<void(base::Error)> done) = 0;
  // Closes the notification shown under `id`, if any.
  virtual void Remove(const std::string& id) = 0;
  // Closes every notification this notifier shows.
  virtual void RemoveAll() = 0;
};

std::unique_ptr<Notifier> NewNotifier(NotifierOptions options);

// Reads one environment variable; null when unset.
using Getenv = std::function<const char*(const char* name)>;

// The user's languages, most preferred first, as language tags ("zh-CN"):
// LANGUAGE's colon list, then LC_ALL, LC_MESSAGES and LANG; "C", "POSIX",
// empty entries and repeats are left out.
std::vector<std::string> PreferredLanguages(const Getenv& getenv);
std::vector<std::string> PreferredLanguages();

// The region of the time locale the environment selects (`locale` names one
// directly: "C.UTF-8"; empty is the environment's). An unknown locale answers
// an empty locale, FirstWeekday -1 and HourCycle 0.
platform::Region RegionOf(const std::string& locale);
platform::Region Region();

// A POSIX locale name as a language tag: "zh_CN.UTF-8" is "zh-CN",
// "sr_RS@latin" is "sr-RS"; "C" and "POSIX" (with any codeset) are empty.
std::string LanguageTag(std::string_view locale);

// The hour cycle a strftime time format shows: 12 for %I, %l or %r, 24 for
// %H, %k, %R or %T (whichever comes first), 0 when it shows no hour.
int HourCycleOfFormat(std::string_view format);

}  // namespace velk::freedesktop
