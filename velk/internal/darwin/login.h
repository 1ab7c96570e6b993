// Opening at login: the main-app service of ServiceManagement where the
// system has it, else a per-user LaunchAgent property list that opens the
// application bundle at login; and whether this launch was a login launch.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"

namespace velk::darwin {

// SMAppService statuses.
inline constexpr std::int64_t kServiceNotRegistered = 0, kServiceEnabled = 1, kServiceRequiresApproval = 2;

// Text as XML character data, byte for byte as Go's xml.EscapeText writes
// it: & < > " ' tab, line feed and carriage return as references, and
// U+FFFD for bytes that are not UTF-8 and characters outside XML's range.
std::string xmlEscapeText(std::string_view text);
// The LaunchAgent property list that opens `bundle_path` at login with
// "--args" and `argument`, labelled `identifier`.
std::string launchAgentPlist(std::string_view identifier, std::string_view bundle_path, std::string_view argument);
// home/Library/LaunchAgents/<identifier>.plist. An empty home fails with
// "velk: cannot find the home folder: ..."; an identifier that is empty,
// "." or "..", or holds "/" or NUL, with "velk: invalid login item
// identifier %q".
base::Result<std::string> launchAgentPath(std::string_view home, std::string_view identifier);
// Writes (0644, folders 0755) or removes the LaunchAgent of `identifier`
// under the user's home folder ($HOME); removing a missing one succeeds.
base::Error setLaunchAgent(bool open, const std::string& identifier, const std::string& bundle_path,
                           const std::string& argument);

// The main bundle's path when it is an ".app" bundle, else the bundle error.
base::Result<std::string> bundlePath(Binding& b);
// SMAppService's mainAppService; 0 when the runtime has no SMAppService.
Handle mainAppService(Binding& b);
// Whether the current Apple event marks a launch as a login item.
bool launchedAsLoginItem(Binding& b);

}  // namespace velk::darwin
