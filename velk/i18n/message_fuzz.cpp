// Messages from any text: a message parses or fails with a syntax error that
// points inside it; one that parses lists its arguments and formats in every
// kind of locale (plural rules of several shapes, right to left, the two
// pseudo-locales) with values of every kind for each argument, and a missing
// argument.
#include <string>
#include <vector>

#include "base/error.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/i18n/internal.h"
#include "velk/i18n/message.h"

namespace {

// Argument values chosen by the input, so that each argument sees each kind.
velk::i18n::Value valueFor(uint8_t pick) {
  switch (pick % 9) {
    case 0: return 1;
    case 1: return -12345678901234;
    case 2: return 2.5;
    case 3: return std::uint64_t{18446744073709551615ULL};
    case 4: return "text{}#'";
    case 5: return "0.50";
    case 6: return base::Time::FromUnix(1700000000, 5, 3600);
    case 7: return base::Error::New("failed");
    default: return velk::i18n::Operands{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  std::string_view source = fuzz::Text(data + 1, size - 1);
  base::Result<std::unique_ptr<const velk::i18n::Message>> m = velk::i18n::parseMessage(source);
  if (!m) {
    const velk::i18n::SyntaxError* e = base::As<velk::i18n::SyntaxError>(m.error());
    FUZZ_CHECK(e != nullptr);
    FUZZ_CHECK(e->Offset >= 0 && static_cast<size_t>(e->Offset) <= source.size());
    return 0;
  }
  const velk::i18n::Message& msg = **m;
  FUZZ_CHECK(msg.String() == source);
  velk::i18n::Values args;
  uint8_t i = pick;
  for (const velk::i18n::Arg& a : msg.Args()) {
    (void)msg.Cases(a.Name);
    // One argument in seven is left out: it shows as its name.
    if (i % 7 != 6) args.insert_or_assign(a.Name, valueFor(i));
    i = static_cast<uint8_t>(i * 31 + 7);
  }
  for (const char* locale : {"en", "ar", "ru", "fr", "zh-Hant", "en-XA", "ar-XB"}) {
    (void)msg.Format(locale, args);
  }
  (void)msg.Format("de", {});
  return 0;
}
