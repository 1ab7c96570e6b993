/*
 * Checks Time against answers recorded from Go in a JSON file, then tests zone offset limits, the
 * zero value, arithmetic, the clock and the JSON codec by hand. The vector tests compare every
 * field and the exact error text, so any change in output, rounding or message wording fails here.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json_read.h"

// testdata/time_vectors.json holds Go's answers, written by tools/govectors;
// regenerate with
//   (cd tools/govectors && go run . ../../base/testdata)

namespace base {
namespace {

using Vectors = nlohmann::json;
using namespace std::chrono_literals;

// Loaded once on first use, with a path relative to the working directory, so the tests must run
// from the directory that holds testdata.
const Vectors& vectors() {
  static const Vectors v = [] {
    std::ifstream in("testdata/time_vectors.json");
    return Vectors::parse(in);
  }();
  return v;
}

TEST(TimeTest, FormatGoVectors) {
  for (const auto& row : vectors()["format"]) {
    SCOPED_TRACE(row.dump());
    // Each format row gives an instant and an offset, with the expected text and millisecond
    // count.
    Time t = Time::FromUnix(row["sec"].get<int64_t>(), row["nsec"].get<int64_t>(), row["offset"].get<int32_t>());
    EXPECT_EQ(t.FormatRFC3339Nano(), row["text"].get<std::string>());
    EXPECT_EQ(t.UnixMilli(), row["milli"].get<int64_t>());
  }
}

TEST(TimeTest, ParseGoVectors) {
  for (const auto& row : vectors()["parse"]) {
    SCOPED_TRACE(row.dump());
    Result<Time> t = Time::ParseRFC3339(row["in"].get<std::string>());
    // Rows Go refused must fail with Go's error text, quoting included.
    if (!row["ok"].get<bool>()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), row["err"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Unix(), row["sec"].get<int64_t>());
    EXPECT_EQ(t->Nanosecond(), row["nsec"].get<int32_t>());
    EXPECT_EQ(t->Offset(), row["offset"].get<int32_t>());
    EXPECT_EQ(t->FormatRFC3339Nano(), row["text"].get<std::string>());
  }
}

// Zone offsets past 24 hours or 60 minutes are refused as Go refuses them,
// so that every time read can be written and read again.
TEST(TimeTest, ZoneOffsetRange) {
  struct Row {
    const char* in;
    const char* err;  // empty: parses, and its text reads back
  };
  // The last rows show the order of the checks: the minute is tested before the hour, and both
  // before the sign. So "-99:60" fails on the hour, and "x99:99" fails on the minute.
  const Row rows[] = {
      {"2026-01-01T00:00:00+24:00", ""},
      {"2026-01-01T00:00:00-23:60", ""},
      {"9999-12-31T23:59:59.99-99:60", "parsing time \"9999-12-31T23:59:59.99-99:60\": time zone offset hour out of range"},
      {"2026-01-01T00:00:00+25:00", "parsing time \"2026-01-01T00:00:00+25:00\": time zone offset hour out of range"},
      {"2026-01-01T00:00:00+00:61", "parsing time \"2026-01-01T00:00:00+00:61\": time zone offset minute out of range"},
      {"2026-01-01T00:00:00x99:99", "parsing time \"2026-01-01T00:00:00x99:99\": time zone offset minute out of range"},
  };
  // Rows with an error string must fail with exactly that message; the others must format and read
  // back to the same instant and offset.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    Result<Time> t = Time::ParseRFC3339(row.in);
    if (*row.err) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), row.err);
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    Result<Time> back = Time::ParseRFC3339(t->FormatRFC3339Nano());
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, *t);
    EXPECT_EQ(back->Offset(), t->Offset());
  }
}

TEST(TimeTest, ZeroValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  // A default-constructed Time is year 1 at midnight UTC, and its text must read back as the zero
  // value.
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  Result<Time> back = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->IsZero());
  // Unix time 0 is an ordinary instant, not the zero value.
  EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
  // The same instant seen in another zone is still the zero time.
  EXPECT_TRUE(zero.In(3600).IsZero());
}

TEST(TimeTest, Arithmetic) {
  // t is one nanosecond before 11 seconds past the epoch, shown one hour east of UTC.
  const Time t = Time::FromUnix(10, 999'999'999, 3600);
  EXPECT_EQ(Time::FromUnix(10, -1), Time::FromUnix(9, 999'999'999));
  EXPECT_EQ(Time::FromUnix(10, 2'500'000'000).Nanosecond(), 500'000'000);
  EXPECT_EQ(Time::FromUnixNano(-1).Unix(), -1);
  EXPECT_EQ(Time::FromUnixNano(-1).Nanosecond(), 999'999'999);
  EXPECT_EQ(t.UnixNano(), 10'999'999'999);

  const Time later = t.Add(1ns);
  EXPECT_EQ(later.Unix(), 11);
  EXPECT_EQ(later.Nanosecond(), 0);
  EXPECT_EQ(later.Offset(), 3600);
  EXPECT_EQ(t.Add(-11s).Unix(), -1);
  EXPECT_EQ(later.Sub(t), 1ns);
  EXPECT_EQ(t.Sub(later), -1ns);
  EXPECT_EQ(Time::FromUnix(5, 0).Sub(Time::FromUnix(3, 500'000'000)), 1500ms);
  // Out of range differences saturate.
  EXPECT_EQ(Time::FromUnix(INT64_MAX / 2, 0).Sub(Time()), Duration::max());
  EXPECT_EQ(Time().Sub(Time::FromUnix(INT64_MAX / 2, 0)), Duration::min());

  EXPECT_EQ(t.UTC().Offset(), 0);
  EXPECT_EQ(t.UTC(), t);
  EXPECT_LT(t, later);
  // Changing the offset moves only the printed wall clock: 10.999999999 seconds after the epoch at
  // -02:00 is 22:00:10 on the previous day.
  EXPECT_EQ(t.In(-7200).FormatRFC3339Nano(), "1969-12-31T22:00:10.999999999-02:00");
}

TEST(TimeTest, Now) {
  const Time a = Time::Now();
  const Time b = Time::Now();
  EXPECT_LE(a, b);
  // Only a sanity bound: the clock must be past 1600000000 seconds, and its text must parse.
  EXPECT_GT(a.Unix(), 1'600'000'000);
  EXPECT_TRUE(Time::ParseRFC3339(a.FormatRFC3339Nano()).has_value());
}

// At is always written; Seen is written only when it holds a value.
struct Stamped {
  Time At;
  std::optional<Time> Seen;
};

}  // namespace

template <>
struct json::Describe<Stamped> {
  // "seen" is omitted when it is empty. "at" is written even for the zero time, because the Time
  // codec's Empty always returns false.
  static constexpr auto fields = std::tuple{json::F("at", &Stamped::At), json::F("seen", &Stamped::Seen, json::kOmitEmpty)};
};

namespace {

TEST(TimeTest, JSON) {
  Stamped s;
  EXPECT_EQ(json::Marshal(s), R"({"at":"0001-01-01T00:00:00Z"})");
  // An offset of 8 * 3600 prints as +08:00, and a fraction of 120000000 prints as ".12".
  s.At = Time::FromUnix(1797141909, 120'000'000, 8 * 3600);
  s.Seen = Time::FromUnix(0, 0);
  const std::string text = json::Marshal(s);
  EXPECT_EQ(text, R"({"at":"2026-12-13T14:05:09.12+08:00","seen":"1970-01-01T00:00:00Z"})");

  Stamped back;
  // Unmarshal returns an Error that tests false on success.
  ASSERT_FALSE(json::Unmarshal(text, back));
  EXPECT_EQ(back.At, s.At);
  EXPECT_EQ(back.At.Offset(), 8 * 3600);
  EXPECT_EQ(back.Seen, s.Seen);

  Stamped zero;
  // A null "seen" leaves the optional empty.
  ASSERT_FALSE(json::Unmarshal(R"({"at":"0001-01-01T00:00:00Z","seen":null})", zero));
  EXPECT_TRUE(zero.At.IsZero());
  EXPECT_FALSE(zero.Seen.has_value());

  Stamped bad;
  // Both unparsable text and a number are refused for a Time field.
  EXPECT_TRUE(json::Unmarshal(R"({"at":"yesterday"})", bad));
  EXPECT_TRUE(json::Unmarshal(R"({"at":12})", bad));
}

}  // namespace
}  // namespace base
