// The JSON reader on any bytes: a document parses or fails cleanly; one that
// parses is written again in place of a value (compact and indented, as a
// json.RawMessage is) and must parse to the same value; and it decodes into a
// record of every kind of field with Go's rules, whose written form reads back
// to the same record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/time.h"
#include "cmake/fuzz/fuzz.h"

namespace {

struct Inner {
  std::string S;
  int32_t I = 0;
  std::optional<std::vector<std::string>> L;
};

struct Outer {
  std::string Name;
  bool B = false;
  int64_t I = 0;
  uint8_t U8 = 0;
  uint64_t U = 0;
  double F = 0;
  std::vector<std::string> Strings;
  std::map<std::string, int64_t> Counts;
  std::optional<Inner> Opt;
  std::vector<Inner> Items;
  Inner Embedded;
  base::Time At;
  base::json::Raw Raw;
};

}  // namespace

template <>
struct base::json::Describe<Inner> {
  static constexpr auto fields =
      std::tuple{F("s", &Inner::S), F("i", &Inner::I, kOmitEmpty), F("l", &Inner::L, kOmitEmpty)};
};

template <>
struct base::json::Describe<Outer> {
  static constexpr auto fields = std::tuple{
      F("name", &Outer::Name),
      F("b", &Outer::B, kOmitEmpty),
      F("i", &Outer::I),
      F("u8", &Outer::U8),
      F("u", &Outer::U, kOmitEmpty),
      F("f", &Outer::F),
      F("strings", &Outer::Strings),
      F("counts", &Outer::Counts, kOmitEmpty),
      F("opt", &Outer::Opt, kOmitEmpty),
      F("items", &Outer::Items),
      F("embedded", &Outer::Embedded, kEmbed),
      F("at", &Outer::At),
      F("raw", &Outer::Raw, kOmitEmpty)};
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Result<base::json::Value> doc = base::json::Parse(text);
  if (doc) {
    base::json::Raw raw{std::string(text)};
    for (bool indent : {false, true}) {
      std::string written = indent ? base::json::MarshalIndent(raw) : base::json::Marshal(raw);
      base::Result<base::json::Value> again = base::json::Parse(written);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == *doc);
    }
  }
  Outer rec;
  if (!base::json::Unmarshal(text, rec)) {
    std::string written = base::json::MarshalIndent(rec);
    Outer again;
    FUZZ_CHECK(!base::json::Unmarshal(written, again));
    FUZZ_CHECK(base::json::MarshalIndent(again) == written);
  }
  return 0;
}
