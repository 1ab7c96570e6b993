// Deep links and launch arguments: URLs of the schemes the application
// handles and documents of the kinds it opens, picked out of the command line
// once the application is ready and handed to the same open-URL and open-file
// listeners that receive what the system hands a running application; and the
// application's package record (name, version, identifier).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/records.h"

namespace velk {

// What the application was built to handle: "," separated lists of URL
// schemes and of document extensions (lower case, without the dot).
struct LaunchTypes {
  std::string Schemes;
  std::string Extensions;
};
// The lists this application was built with.
const LaunchTypes& buildLaunchTypes();

// The package metadata this application is built with.
const platform::PackageInfo& builtPackage();
// The application's package record, computed on first use: the running
// package's when the backend reports one, else the build-time record when it
// has an identifier, else none. Any thread.
std::optional<platform::PackageInfo> packageInfo();
// The rule behind packageInfo, over explicit inputs.
std::optional<platform::PackageInfo> choosePackageInfo(const std::optional<platform::PackageInfo>& running,
                                                       const platform::PackageInfo& built);

// Whether the application handles a URL scheme (compared without regard to
// case): built in, or registered while running.
bool handlesScheme(std::string_view scheme, const LaunchTypes& types = buildLaunchTypes());
// Records a scheme the application registered while running.
void addRunningScheme(std::string_view scheme);

// The arguments that are URLs of a handled scheme, whole and in order.
std::vector<std::string> urlArgs(const std::vector<std::string>& args, const LaunchTypes& types = buildLaunchTypes());
// The arguments that name existing regular files of a handled extension, as
// absolute paths (relative ones resolved against `working_dir`), in order.
std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& working_dir,
                                  const LaunchTypes& types = buildLaunchTypes());
// Fires the open-URL listeners for every URL argument, then the open-file
// listeners for every document argument. Main thread.
void deliverArgs(const std::vector<std::string>& args, const std::string& working_dir,
                 const LaunchTypes& types = buildLaunchTypes());
// The ready step's launch-arguments step: delivers the process's arguments
// (without the program path) with the start-up folder. Main thread, once.
void launchArgs();

}  // namespace velk
