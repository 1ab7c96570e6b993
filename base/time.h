// A moment in time with the zone offset it was read in, as Go's time.Time
// carries it: written in RFC 3339 with nanoseconds as Go writes it.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace base {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time, January 1, year 1, 00:00:00 UTC (Go's zero value).
  Time() noexcept = default;

  // The wall clock, in the local zone's offset.
  static Time Now();
  static Time FromUnixNano(int64_t ns, int32_t offset_seconds = 0) noexcept;
  static Time FromUnix(int64_t sec, int64_t nsec, int32_t offset_seconds = 0) noexcept;

  bool IsZero() const noexcept { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const noexcept { return sec_; }
  int64_t UnixNano() const noexcept;
  int64_t UnixMilli() const noexcept;
  int32_t Nanosecond() const noexcept { return nsec_; }
  // Seconds east of UTC of the zone this time is shown in.
  int32_t Offset() const noexcept { return offset_; }
  Time UTC() const noexcept { return In(0); }
  Time In(int32_t offset_seconds) const noexcept;

  Time Add(Duration d) const noexcept;
  Duration Sub(const Time& earlier) const noexcept;

  // Instants compare by the moment, not the zone (Go's Equal, Before, After).
  friend bool operator==(const Time& a, const Time& b) noexcept { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) noexcept {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  // RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, "Z" for
  // UTC, else ±hh:mm (Go's time.RFC3339Nano).
  std::string FormatRFC3339Nano() const;
  // Go's time.Parse(time.RFC3339, s), which accepts a fraction of any length.
  static Result<Time> ParseRFC3339(std::string_view s);

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // year 1 in Unix seconds
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

namespace json {
template <>
struct Codec<Time> {
  static void Write(Writer& w, const Time& t);
  static Error Read(const Value& v, Time& t);
  static bool Empty(const Time&) { return false; }  // Go never omits a struct
};
}  // namespace json

}  // namespace base
