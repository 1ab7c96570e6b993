// Catalog files from any bytes. The input, cut at NUL bytes, gives the source
// language's file (en.json), two translations (de.json, zh-Hant.json) and the
// name and bytes of a file of another tree that is added later. Every key of
// the files is looked up and formatted in several locales; a key of no file
// comes back as itself.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/strings.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/i18n/catalog.h"
#include "velk/i18n/fs.h"
#include "velk/i18n/internal.h"

namespace {

void keysOf(const std::string& file, std::set<std::string>& keys) {
  base::Result<base::json::Value> doc = base::json::Parse(file);
  if (!doc || !doc->is_object()) return;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.insert(it.key());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = base::Split(fuzz::Text(data, size), std::string_view("\0", 1));
  parts.resize(5);
  std::map<std::string, std::string> files{
      {"en.json", std::string(parts[0])}, {"de.json", std::string(parts[1])}, {"zh-Hant.json", std::string(parts[2])}};
  base::Result<std::unique_ptr<velk::i18n::Catalog>> c = velk::i18n::newCatalog(velk::i18n::NewMemFS(files), "en");
  FUZZ_CHECK(c.has_value());
  velk::i18n::Catalog& cat = **c;
  std::set<std::string> keys{"absent key"};
  for (const auto& [name, file] : files) keysOf(file, keys);
  // A tree of one file named by the input: refused unless named after a new language.
  (void)cat.Add(velk::i18n::NewMemFS({{std::string(parts[3]) + ".json", std::string(parts[4])}}));
  keysOf(std::string(parts[4]), keys);
  for (const std::string& key : keys) {
    for (const char* locale : {"en", "de-AT", "zh-TW", "sr-Latn-RS", "en-XA", "ar-XB", ""}) {
      (void)cat.Format(locale, key, {{"n", 2}, {"name", "Ada"}});
      velk::i18n::FoundMessage found = cat.Message(locale, key);
      if (!found.Found && !velk::i18n::IsPseudo(locale)) FUZZ_CHECK(cat.Format(locale, key) == key);
    }
  }
  (void)cat.Languages();
  return 0;
}
