// The page bridge's page side: the script injected at the start of every
// document of a page window (the JavaScript runtime wrapped around the
// window's configuration), the hidden title bar's script, and the JSON
// settings every payload between the program and a page uses.
//
//   std::string s = velk::bridge::Script({.Platform = "linux", .WindowID = 3,
//                                         .Version = velk::bridge::kVersion, .Secret = secret,
//                                         .Locale = "en", .Dir = "ltr", .Handler = handler});
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace velk::bridge {

// The framework version a page sees as velk.version.
inline constexpr std::string_view kVersion = "0.5.5";

// What the page-side runtime is handed, as JSON members in this order.
struct Config {
  std::string Platform;  // "darwin" on macOS, "linux" on the GTK backend
  std::int64_t WindowID = 0;  // the window's id, or its host's for an embedded web view
  std::string Version;
  std::string Secret;
  std::string Locale;
  std::string Dir;  // "rtl" or "ltr"
  // The name of the window's script-message handler; the script takes it at
  // document start, before any of the page's code runs.
  std::string Handler;
};

// The payload of "velk:title-bar", in page pixels.
struct TitleBar {
  double Height = 0;
  double Left = 0;
  double Right = 0;
};

// The payload of "velk:locale".
struct Locale {
  std::string Locale;
  std::string Dir;
};

// The page-side runtime's source text.
const std::string& Runtime();

// "(function(__VELK_CONFIG__){" and a line break, the runtime, "})(", the
// configuration's JSON, ");".
std::string Script(const Config& config);

// The "velk:title-bar" event for a hidden title bar of `height` with insets
// `left` and `right` (points), each divided by `zoom` (not above 0: 1), as a
// script that does nothing in a page without the runtime.
std::string TitleBarScript(std::int64_t height, std::int64_t left, std::int64_t right, double zoom);

// `v` as JSON with the bridge's settings: empty lists and maps as [] and {},
// durations as integer nanoseconds, U+2028 and U+2029 escaped. Reading with
// the same settings is base::json::Unmarshal with {.ExactNames = true}.
template <class T>
std::string Marshal(const T& v) {
  base::json::Writer w(false);
  w.SetEmptyCollections(true);
  base::json::Encode(w, v);
  return w.Take();
}

// Marshal for values the program has not vetted (a service's results, a
// channel's values): a value JSON cannot hold is an error, not a misuse.
template <class T>
base::Result<std::string> Encode(const T& v) {
  base::json::Writer w(false);
  w.SetEmptyCollections(true);
  w.RefuseUnsupported(true);
  base::json::Encode(w, v);
  if (!w.Refused().empty()) return std::unexpected(base::Error::New(w.Refused()));
  return w.Take();
}

}  // namespace velk::bridge

// Maps keyed by integers or floats cross the bridge as JSON objects whose
// member names are the keys' decimal forms, in the order of those names.
template <class K, class V, class C, class A>
  requires(std::is_arithmetic_v<K> && !std::is_same_v<K, bool>)
struct base::json::Codec<std::map<K, V, C, A>> {
  using Map = std::map<K, V, C, A>;

  static std::string keyText(K k) {
    if constexpr (std::is_floating_point_v<K>) {
      base::json::Writer w(false);
      if constexpr (std::is_same_v<K, float>) {
        w.Float32(k);
      } else {
        w.Float(static_cast<double>(k));
      }
      return w.Take();
    } else {
      return std::to_string(k);
    }
  }

  static void Write(base::json::Writer& w, const Map& m) {
    if (m.empty() && !w.EmptyCollections()) {
      w.Null();
      return;
    }
    std::vector<std::pair<std::string, const V*>> members;
    members.reserve(m.size());
    for (const auto& [k, v] : m) members.emplace_back(keyText(k), &v);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    w.BeginObject();
    for (const auto& [k, v] : members) {
      w.Key(k);
      base::json::Encode(w, *v);
    }
    w.EndObject();
  }

  // Defined in velk/services.h, where the parser's header is included.
  template <class Value>
  static base::Error Read(const Value& v, Map& out);

  static bool Empty(const Map& m) { return m.empty(); }
};

template <>
struct base::json::Describe<velk::bridge::Config> {
  static constexpr auto fields = std::tuple{
      base::json::F("platform", &velk::bridge::Config::Platform),
      base::json::F("windowId", &velk::bridge::Config::WindowID),
      base::json::F("version", &velk::bridge::Config::Version),
      base::json::F("secret", &velk::bridge::Config::Secret),
      base::json::F("locale", &velk::bridge::Config::Locale),
      base::json::F("dir", &velk::bridge::Config::Dir),
      base::json::F("handler", &velk::bridge::Config::Handler)};
};

template <>
struct base::json::Describe<velk::bridge::TitleBar> {
  static constexpr auto fields = std::tuple{base::json::F("height", &velk::bridge::TitleBar::Height),
                                            base::json::F("left", &velk::bridge::TitleBar::Left),
                                            base::json::F("right", &velk::bridge::TitleBar::Right)};
};

template <>
struct base::json::Describe<velk::bridge::Locale> {
  static constexpr auto fields = std::tuple{base::json::F("locale", &velk::bridge::Locale::Locale),
                                            base::json::F("dir", &velk::bridge::Locale::Dir)};
};
