// Language tags from any text: parsing and normalising give a canonical tag
// or none, and a canonical tag normalises to itself; matching a list of
// wanted tags (the input cut at commas) against a fixed list answers one of
// that list or nothing; direction, parents and fallback chains never fail.
#include <array>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/i18n/i18n.h"
#include "velk/i18n/internal.h"

namespace {

const std::array<std::string, 10> kSupported{"en", "en-GB", "de", "fr-CA", "zh-Hans", "zh-Hant", "sr-Latn",
                                             "ar", "pt-BR", "es-419"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  std::vector<std::string> wanted;
  for (std::string_view part : base::Split(text, ",")) {
    wanted.emplace_back(part);
    if (std::optional<velk::i18n::Tag> t = velk::i18n::parse(part)) (void)t->String();
    std::string norm = velk::i18n::Normalize(part);
    if (!norm.empty()) {
      FUZZ_CHECK(velk::i18n::Normalize(norm) == norm);
      (void)velk::i18n::Direction(norm);
      (void)velk::i18n::Parent(norm);
      FUZZ_CHECK(velk::i18n::chain(norm).size() <= 8);
      (void)velk::i18n::IsPseudo(norm);
    }
  }
  std::string best = velk::i18n::Match(wanted, kSupported);
  FUZZ_CHECK(best.empty() || std::find(kSupported.begin(), kSupported.end(), best) != kSupported.end());
  return 0;
}
