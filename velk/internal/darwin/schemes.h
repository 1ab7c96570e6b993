// URL schemes the application handles (Launch Services' default handler
// for a scheme its bundle declares) and the list of installed applications:
// the bundles in the application folders, one level of subfolders deep.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/records.h"

namespace velk::darwin {

// The Finder's bundle, listed after the application folders' bundles.
inline constexpr std::string_view kFinderApp = "/System/Library/CoreServices/Finder.app";

// Whether the bundle's Info lists `scheme` under CFBundleURLTypes'
// CFBundleURLSchemes (simple case folding).
bool declaresScheme(Binding& b, Handle bundle, std::string_view scheme);

// The folders searched for applications, in order; the user's own
// Applications folder only with a home folder.
std::vector<std::string> appDirs(std::string_view home);
// The bundle paths of `folders`: each folder's entries in byte order, a
// name ending in ".app" taken, any other entry that is a folder (links
// followed) listed once more for its ".app" entries; then `last`. A path
// whose resolved form was taken already is skipped, so the first position
// wins. Folders that cannot be read add nothing.
std::vector<std::string> applicationPaths(std::span<const std::string> folders, std::string_view last);
// The records of the paths that are bundles, in order (inside a pool).
std::vector<platform::Application> applicationsAt(Binding& b, std::span<const std::string> paths);

}  // namespace velk::darwin
