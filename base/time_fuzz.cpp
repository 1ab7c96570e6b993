// RFC 3339 times from any text: a time that parses is written in its own zone
// and must parse back to the same instant and offset. One offset reads but
// does not read back, as in Go: "+24:60", written "+25:00".
#include <string>

#include "base/time.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Result<base::Time> t = base::Time::ParseRFC3339(fuzz::Text(data, size));
  if (!t) return 0;
  std::string written = t->FormatRFC3339Nano();
  if (t->Offset() == 25 * 3600 || t->Offset() == -25 * 3600) return 0;
  base::Result<base::Time> again = base::Time::ParseRFC3339(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *t);
  FUZZ_CHECK(again->Offset() == t->Offset());
  FUZZ_CHECK(again->FormatRFC3339Nano() == written);
  return 0;
}
