// The natives manifest's records and reader (package-private).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velk::library {

// One platform's build of a library.
struct nativeFile {
  std::string Name;  // the file name to look for and to store
  std::string URL;
  std::string SHA256;
};

struct nativeLibrary {
  std::string Name;
  std::map<std::string, nativeFile> Files;  // by platform key
};

struct nativeLibraries {
  std::vector<nativeLibrary> Libraries;
};

// Reads a manifest with Go's decoding rules (unknown members ignored).
base::Result<nativeLibraries> readManifest(std::string_view text);

}  // namespace velk::library

template <>
struct base::json::Describe<velk::library::nativeFile> {
  static constexpr auto fields = std::tuple{F("name", &velk::library::nativeFile::Name),
                                            F("url", &velk::library::nativeFile::URL),
                                            F("sha256", &velk::library::nativeFile::SHA256)};
};
template <>
struct base::json::Describe<velk::library::nativeLibrary> {
  static constexpr auto fields = std::tuple{F("name", &velk::library::nativeLibrary::Name),
                                            F("files", &velk::library::nativeLibrary::Files)};
};
template <>
struct base::json::Describe<velk::library::nativeLibraries> {
  static constexpr auto fields = std::tuple{F("libraries", &velk::library::nativeLibraries::Libraries)};
};
