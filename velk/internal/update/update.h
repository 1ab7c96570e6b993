// Package update holds everything about updates that does not touch the
// application object: the update feed's manifest, the order of version
// strings, the update public key and signature check, feed resolution
// (feed.h), and delta files and binary patches (delta.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velk::update {

inline const base::Error ErrInvalidPublicKey = base::Error::New("invalid update public key");
inline const base::Error ErrNotSigned = base::Error::New("the update is not signed with the app's key");

// One delta file: it updates the installed version From.
struct Delta {
  std::string From;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
};

// One earlier full archive.
struct Archive {
  std::string Version;
  std::string URL;
  int64_t Size = 0;
  std::string Signature;
};

// The update feed.
struct Manifest {
  std::string Version;
  std::string Notes;  // Markdown
  std::string Date;   // RFC 3339
  std::string URL;    // the full archive
  int64_t Size = 0;
  std::string Signature;
  std::vector<update::Delta> Deltas;
  std::vector<Archive> Previous;

  // The first delta whose From is `installed` byte for byte, or null.
  const update::Delta* Delta(std::string_view installed) const;
};

// Reads a manifest: member names match exactly, unknown members are
// ignored, a duplicated member or invalid UTF-8 makes it unreadable. Whether
// the fields it needs are set is the caller's check.
base::Result<Manifest> DecodeManifest(std::string_view data);

// -1 when version a is older than b, 0 when equal, +1 when newer. A leading
// "v" is dropped, build metadata after "+" is ignored, the pre-release after
// the first "-" sorts before the release; fields split at "." compare as
// numbers when both fit int64, else as bytes (a number is older than text).
int Compare(std::string_view a, std::string_view b);
// The field-by-field rule of Compare.
int compareFields(std::string_view a, std::string_view b);

// The 32 key bytes of a public key given as standard base64 (surrounding
// white space allowed), or ErrInvalidPublicKey.
base::Result<std::array<uint8_t, 32>> ParsePublicKey(std::string_view text);

// Checks that `signature` (standard base64) is a pure Ed25519 signature of
// `message` under `key`; every failure is ErrNotSigned.
base::Error Verify(const std::array<uint8_t, 32>& key, std::string_view message, std::string_view signature);

}  // namespace velk::update

template <>
struct base::json::Describe<velk::update::Delta> {
  using T = velk::update::Delta;
  static constexpr auto fields = std::tuple{F("from", &T::From), F("url", &T::URL), F("size", &T::Size),
                                            F("signature", &T::Signature)};
};

template <>
struct base::json::Describe<velk::update::Archive> {
  using T = velk::update::Archive;
  static constexpr auto fields = std::tuple{F("version", &T::Version), F("url", &T::URL), F("size", &T::Size),
                                            F("signature", &T::Signature)};
};

template <>
struct base::json::Describe<velk::update::Manifest> {
  using T = velk::update::Manifest;
  static constexpr auto fields = std::tuple{
      F("version", &T::Version),   F("notes", &T::Notes, kOmitEmpty),   F("date", &T::Date, kOmitEmpty),
      F("url", &T::URL),           F("size", &T::Size),                 F("signature", &T::Signature),
      F("deltas", &T::Deltas, kOmitEmpty), F("previous", &T::Previous, kOmitEmpty)};
};
