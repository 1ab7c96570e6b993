// Message catalogs: the translated messages of one component, one JSON file
// per language at the root of a read-only file tree, each named after the
// canonical BCP 47 tag of its language (en.json, de.json, zh-Hant.json).
// A catalog answers the text of a key in a locale: it tries the locale's CLDR
// fallback chain, the best match among its languages and at last its source
// language, loads each language's file on first use, and formats the message
// found. Formatting never fails: a key found nowhere comes back as the text.
//
//   std::string s = catalog.Format("de-AT", "removeToken", {{"token", "x"}});
//
// Every operation may be called from any thread at the same time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/i18n/fs.h"
#include "velk/i18n/message.h"

namespace velk::i18n {

// What Catalog::Message finds.
struct FoundMessage {
  const i18n::Message* Message = nullptr;  // lives as long as the catalog
  std::string Language;                    // the tag of the language it came from
  bool Found = false;
};

class Catalog {
 public:
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The formatted text of `key` for `locale` (any spelling; empty means the
  // source language); the key itself when no candidate language has it.
  // Texts formatted without arguments are cached per (locale, key).
  std::string Format(std::string_view locale, std::string_view key, const Values& args = {}) const;
  // The parsed message the same lookup finds and the language it came from.
  FoundMessage Message(std::string_view locale, std::string_view key) const;
  // Adds the catalog files of another tree as further languages; refuses a
  // language the catalog has already and then changes nothing. Every cached
  // text and language order of every catalog is recomputed on next use.
  base::Error Add(std::shared_ptr<const FS> fsys);

  const std::string& Source() const noexcept;
  const std::string& Namespace() const noexcept;
  // The source language first, then the others in byte order.
  std::vector<std::string> Languages() const;

  struct impl;
  explicit Catalog(std::unique_ptr<impl> p);

 private:
  std::unique_ptr<impl> p_;
};

// Stores the current-locale function (none clears it). Catalogs never call
// it: Format and Message take the locale only from their argument.
void SetLocaleFunc(std::function<std::string()> f);

}  // namespace velk::i18n
