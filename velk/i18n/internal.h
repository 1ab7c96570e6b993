// Package-internal interfaces of velk/i18n, shared by its files (and by the
// message catalogs and formatter that live in the same package).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/i18n/catalog.h"
#include "velk/i18n/fs.h"
#include "velk/i18n/i18n.h"
#include "velk/i18n/message.h"

namespace velk::i18n {

// Hashes std::string keys and std::string_view probes alike, so that an
// unordered map is searched without building a string.
struct stringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// ---- Language tags -------------------------------------------------------

// A parsed, canonicalised BCP 47 tag. Empty script or region: not given.
struct Tag {
  std::string lang;                   // lower case ("und" when undetermined)
  std::string script;                 // title case
  std::string region;                 // upper case or digits
  std::vector<std::string> variants;  // lower case
  std::string ext;                    // extensions and private use, lower case, without the leading "-"
  std::string String() const;         // canonical text
};

// The likely language, script and region of a tag (CLDR likely subtags);
// parts that cannot be inferred stay empty.
struct Likely {
  std::string lang, script, region;
};
Likely maximize(std::string_view lang, std::string_view script, std::string_view region);

// The shared locale parser: system locale names, modifiers and code sets
// accepted; nullopt for "no tag".
std::optional<Tag> parse(std::string_view s);
// `tag` cut before its first singleton subtag.
std::string_view cutSingleton(std::string_view tag);
// The fallback chain of a locale: the tag and its parents, at most 8, without
// the root.
std::vector<std::string> chain(std::string_view locale);
// Appends languages to the declared-language list.
void declare(std::string_view first, std::span<const std::string> more = {});

// ---- Pseudo-locales ------------------------------------------------------

// The transforms a pseudo-locale applies while a message is formatted.
class pseudoMethod {
 public:
  virtual ~pseudoMethod() = default;
  virtual std::string placeholder(std::string_view s) = 0;
  virtual std::string text(std::string_view s) = 0;
  virtual std::string wrap(std::string_view s) = 0;
};
// A fresh method for "en-XA" or "ar-XB"; null for every other locale.
std::unique_ptr<pseudoMethod> pseudoFor(std::string_view locale);

// ---- Plural rules --------------------------------------------------------

// The operands of a decimal number written as text (exponent "c"/"e" allowed).
base::Result<Operands> parseOperands(std::string_view text);
// A digit string's value: exact below 10^18, else its last 18 digits plus kHuge.
inline constexpr std::uint64_t kHuge = 1'000'000'000'000'000'000ULL;  // 10^18
std::uint64_t digitsValue(std::string_view digits);

// ---- Locale data ---------------------------------------------------------

inline constexpr int kFields = 276;

struct numberPattern {
  std::string prefix, suffix, negPrefix, negSuffix;
  int primary = 0, secondary = 0;
  int minInt = 0, minFrac = 0, maxFrac = 0;
};

struct numberSystem {
  std::array<std::string, 10> digits;
  bool latin = false;
  std::string decimalSep, group, minus, plus, percentSign, exponential, infinity, nan;
  int minGrouping = 1;  // at least 1: the fewest digits before the first separator
  numberPattern decimal, percent;

  void writeInteger(std::string& out, std::string_view digits, int min_int, bool grouping,
                    const numberPattern& pat) const;
  void writeDigits(std::string& out, std::string_view digits) const;
};

struct localeData {
  std::string_view tag;
  std::array<std::string_view, kFields> v;
  std::once_flag numOnce;
  std::unique_ptr<numberSystem> def, latn;  // latn null when the default is the Latin system
  // The data locale's number system (the Latin one when asked and present).
  const numberSystem& numbers(bool latin);
};

// Caches keep what they computed for locale texts of at most this many
// bytes, ordinary tags; longer input (hostile or broken) is computed each
// time and never kept, so that it cannot hold memory for the process's life.
inline constexpr std::size_t kMaxCachedTagBytes = 255;
// How many entries the locale caches hold (for tests).
std::size_t normalizeCacheSize();
std::size_t keyCacheSize();
std::size_t formatterCacheSize();

struct localeKey {
  int data = -1;
  char hourCycle = 0;  // from "hc": 'K', 'h', 'H' or 'k'; 0 when absent
  int firstDay = -1;   // from "fw"; -1 when absent
  bool latn = false;   // "nu" is "latn"
  std::string region;
  std::string lang;
  char defaultHour() const;
};

const localeKey& keyOf(std::string_view locale);
localeData& dataAt(int index);
// The index of a data locale's tag, -1 when it is not one.
int localeIndex(std::string_view tag);
int localeCount();

// Number pattern parsing, with the system whose signs the affixes use.
numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys);

// ---- Messages ------------------------------------------------------------

// Sources longer than this fail to parse, so that a hostile catalog cannot
// make a parsed tree of unbounded size.
inline constexpr std::size_t kMaxMessageBytes = 64 << 10;

// Parses a whole message; the error always carries a SyntaxError.
base::Result<std::unique_ptr<const Message>> parseMessage(std::string_view source);

// The letters (Unicode general category L), as sorted maximal runs.
struct RuneRun {
  char32_t lo, hi;
};
extern const RuneRun kLetterRuns[];
extern const std::size_t kLetterRunCount;
bool isLetter(char32_t r) noexcept;

// ---- Catalogs --------------------------------------------------------------

// Catalog files larger than this are left unread (their language stays empty).
inline constexpr std::size_t kMaxCatalogBytes = 4 << 20;

// An application catalog.
base::Result<std::unique_ptr<Catalog>> newCatalog(std::shared_ptr<const FS> fsys, std::string_view source);
// A library catalog: consults every registered application catalog first, for
// its keys prefixed with "<namespace>.".
base::Result<std::unique_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FS> fsys, std::string_view source,
                                                         std::string_view ns);
// How the framework's catalog code makes its library catalog.
using LibraryCatalogFunc = base::Result<std::unique_ptr<Catalog>> (*)(std::shared_ptr<const FS>, std::string_view,
                                                                      std::string_view);
inline constexpr LibraryCatalogFunc libraryCatalogHook = &newLibraryCatalog;

// Adds an application catalog to the registry (it must outlive its
// registration) and removes it again.
void registerCatalog(const Catalog* c);
void unregisterCatalog(const Catalog* c);
// A copy of the registry.
std::vector<const Catalog*> registered();
// The current-locale function; null when none is set.
std::shared_ptr<const std::function<std::string()>> localeFunc();

}  // namespace velk::i18n
