// Locale data: the packed CLDR number data, unpacked once on first use, the
// week and hour-cycle tables, resolving a locale to its best data locale and
// the regional formatting locale.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include "base/strings.h"
#include "velk/i18n/cldr_tables.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// The "fw" values, Sunday first.
constexpr std::array<std::string_view, 7> kDays{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Holds the unpacked tables for the process. Every view and pointer below points into raw, and
// loadTables never frees the object, so they stay valid for good.
struct Tables {
  std::string raw;                       // the inflated blob; everything below points into it
  // localeIndex searches this with lower_bound, so the listed tags must be in sorted order. The
  // root "" sorts before any tag, so it keeps index 0 and the listed tags get 1 through
  // kLocaleCount.
  std::vector<std::string_view> locales;  // root ("") first
  // Two bytes per locale, read by parentOf.
  const unsigned char* parents = nullptr;
  // Three bytes per entry, decoded by dataAt.
  const unsigned char* entries = nullptr;
  std::vector<std::uint32_t> starts;  // string starts into the pool, one past the last included
  const char* pool = nullptr;
  // Sorted lists searched by indexIn; a tag's position indexes cldr::kWeekBytes or
  // cldr::kHourSymbols.
  std::vector<std::string_view> weekRegions;
  std::vector<std::string_view> hourKeys;

  // Big-endian 16-bit parent index, so bytes 0x01, 0x02 give 258.
  int parentOf(int i) const { return (parents[2 * i] << 8) | parents[2 * i + 1]; }
  // String n spans starts[n] up to starts[n+1] in the pool, so n + 1 must be below starts.size().
  std::string_view str(std::uint32_t n) const { return std::string_view(pool + starts[n], starts[n + 1] - starts[n]); }
};

// Inflates a raw deflate stream into a buffer of exactly want bytes in one Z_FINISH call; the
// negative window bits mean no zlib header or checksum. Output longer than want runs out of room
// and never reaches Z_STREAM_END, and shorter output fails the byte count, so both cases go to
// base::Misusef.
std::string inflateRaw(const unsigned char* data, size_t size, size_t want) {
  std::string out(want, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) base::Misusef("i18n: the formatting data does not inflate: {}", "inflateInit2 failed");
  zs.next_in = const_cast<unsigned char*>(data);  // NOLINT: zlib's input is not written
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<unsigned char*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // The status text and the byte count are taken before inflateEnd tears the stream down.
  std::string msg = zs.msg ? zs.msg : "";
  size_t got = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || got != want) {
    base::Misusef("i18n: the formatting data does not inflate: {}",
                  msg.empty() ? fmt::format("zlib status {}, {} of {} bytes", rc, got, want) : msg);
  }
  return out;
}

// Unpacks every table once, on the first query that needs any.
const Tables& loadTables() {
  // A function-local static runs its initializer once, even when several threads call first. The
  // object is allocated and never deleted, so views into it outlive static destruction.
  static const Tables* tables = [] {
    auto t = new Tables();
    size_t total = 0;
    // The sections lie back to back, so their lengths sum to the exact inflated size.
    for (size_t len : cldr::kSectionLengths) total += len;
    t->raw = inflateRaw(cldr::kNumbersBlob, cldr::kNumbersBlobSize, total);
    const char* p = t->raw.data();
    // Section order: the space-separated locale list, the parent indexes, the entries, one length
    // byte per pooled string, then the pool itself.
    std::string_view list(p, cldr::kSectionLengths[0]);
    p += cldr::kSectionLengths[0];
    // The root goes first, so locale index 0 is the root and every parentOf chain ends there.
    t->locales.push_back("");
    for (std::string_view tag : base::Split(list, " ")) t->locales.push_back(tag);
    t->parents = reinterpret_cast<const unsigned char*>(p);
    p += cldr::kSectionLengths[1];
    t->entries = reinterpret_cast<const unsigned char*>(p);
    p += cldr::kSectionLengths[2];
    const char* lengths = p;
    p += cldr::kSectionLengths[3];
    t->pool = p;
    std::uint32_t at = 0;
    t->starts.push_back(0);
    // Prefix sums of the length bytes, so lengths 3, 0, 2 give starts 0, 3, 3, 5. One byte per
    // length means each pooled string is at most 255 bytes.
    for (size_t i = 0; i < cldr::kSectionLengths[3]; i++) {
      at += static_cast<unsigned char>(lengths[i]);
      t->starts.push_back(at);
    }
    // The listed tags plus the root must equal kLocaleCount + 1, and the summed lengths must fill
    // the pool section exactly.
    if (t->locales.size() != static_cast<size_t>(cldr::kLocaleCount) + 1 || at != cldr::kSectionLengths[4]) {
      base::Misusef("i18n: the formatting data does not inflate: {}", "its sections do not add up");
    }
    t->weekRegions = base::Split(cldr::kWeekRegions, " ");
    t->hourKeys = base::Split(cldr::kHourKeys, " ");
    return t;
  }();
  return *tables;
}

// The locale keys of every locale string asked about, never discarded.
struct KeyCache {
  // Lookups of known texts share this lock; keys for new texts are built outside it.
  std::shared_mutex mu;
  // By input text, for ordinary tags.
  std::unordered_map<std::string, const localeKey*, stringHash, std::equal_to<>> m;
  // Every distinct key made, by value; entries stay for the process (keyOf
  // hands out references), and few distinct values exist however many texts
  // name them.
  std::map<std::tuple<int, char, int, bool, std::string, std::string>, std::unique_ptr<localeKey>> keys;
};
// Allocated once and never freed, so keys handed out stay valid through shutdown.
KeyCache& keyCache() {
  static KeyCache* c = new KeyCache();
  return *c;
}

// One slot per data locale index, root included. The trailing parentheses value-initialize every
// slot to nullptr, and dataAt fills each slot at most once.
std::array<std::atomic<localeData*>, cldr::kLocaleCount + 1>& dataSlots() {
  static auto* slots = new std::array<std::atomic<localeData*>, cldr::kLocaleCount + 1>();
  return *slots;
}

// ext starts at the "u" singleton. The parts are walked as two-letter keys, each followed by its
// value, and the walk stops at the next singleton. Without a "u" part, u equals parts.size() and
// the loop does not run. An unknown value leaves the field as it was, and when a key repeats, the
// last recognised value wins.
void readExtension(std::string_view ext, localeKey& k) {
  std::vector<std::string_view> parts = base::Split(ext, "-");
  size_t u = static_cast<size_t>(std::find(parts.begin(), parts.end(), "u") - parts.begin());
  for (size_t i = u + 1; i + 1 < parts.size(); i++) {
    if (parts[i].size() == 1) break;  // the next extension
    if (parts[i].size() != 2) continue;
    std::string_view key = parts[i], value = parts[i + 1];
    if (key == "fw") {
      for (size_t d = 0; d < kDays.size(); d++) {
        if (value == kDays[d]) k.firstDay = static_cast<int>(d);
      }
    } else if (key == "hc") {
      // The letters defaultHour returns: K and h count as 12-hour, H and k as 24-hour.
      if (value == "h11") k.hourCycle = 'K';
      if (value == "h12") k.hourCycle = 'h';
      if (value == "h23") k.hourCycle = 'H';
      if (value == "h24") k.hourCycle = 'k';
    } else if (key == "nu") {
      // Any other numbering value resets latn to false, and so does a later "nu".
      k.latn = value == "latn";
    }
  }
}

// Builds the key for one locale text. It first reads the u-extension preferences, then tries
// candidate tags through chain until one names listed data. It keeps the maximized lang and region
// for the week and hour tables.
std::unique_ptr<localeKey> makeKey(std::string_view locale) {
  auto k = std::make_unique<localeKey>();
  std::optional<Tag> t = parse(locale);
  if (t) {
    // The "u" extension, never a "u" inside the private-use part.
    std::string_view ext = t->ext;
    // "x-" at the start means the whole extension part is private use, so "en-US-x-u-hc-h23" keeps
    // the default hour cycle.
    if (ext.starts_with("x-")) {
      ext = {};
    } else if (size_t x = ext.find("-x-"); x != std::string_view::npos) {
      ext = ext.substr(0, x);
    }
    if (ext.starts_with("u-")) {
      readExtension(ext, *k);
    } else if (size_t u = ext.find("-u-"); u != std::string_view::npos) {
      readExtension(ext.substr(u + 1), *k);
    }
    // Extensions are read before this, so a pseudo-locale keeps its fw and hc while its data comes
    // from "en".
    if (IsPseudo(t->String())) t = parse("en");
  }
  std::string text = t ? t->String() : std::string();
  std::string base(cutSingleton(text));
  std::vector<std::string> candidates;
  // Neither lang nor region is set on this path.
  if (!t || base == "und") {
    // No usable locale: English numbers, the world's week and hour cycle.
    base = "en";
    candidates.push_back(base);
  } else {
    Likely max = maximize(t->lang, t->script, t->region);
    k->lang = max.lang;
    k->region = max.region;
    // A script candidate goes first only when the tag named no script, the likely script is known,
    // and it differs from the language's default script. zh-TW maximizes to Hant while plain zh
    // gives Hans, so "zh-Hant-TW" leads. For zh-CN both give Hans, so no candidate is added.
    if (t->script.empty() && !max.script.empty() && max.script != "Zzzz" &&
        max.script != maximize(t->lang, "", "").script) {
      std::string composed = max.lang + "-" + max.script;
      if (!t->region.empty()) composed += "-" + t->region;
      if (std::optional<Tag> c = parse(composed)) candidates.push_back(c->String());
    }
    candidates.push_back(base);
  }
  for (const std::string& c : candidates) {
    for (const std::string& tag : chain(c)) {
      int i = localeIndex(tag);
      // Index 0 is the root and -1 means absent, so only a listed data locale ends the search.
      if (i > 0) {
        k->data = i;
        return k;
      }
    }
  }
  // Nothing matched, so English data and language are used, while the region kept from maximize
  // still drives week and hour.
  k->data = localeIndex("en");
  k->lang = "en";
  return k;
}

// The index of `key` in a sorted list, -1 when it is absent.
int indexIn(const std::vector<std::string_view>& sorted, std::string_view key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key);
  return (it == sorted.end() || *it != key) ? -1 : static_cast<int>(it - sorted.begin());
}

// An empty region means the world, "001", and a region missing from the table also falls back to
// "001". The result is -1 only when "001" itself is absent.
int weekByte(std::string_view region) {
  const Tables& t = loadTables();
  auto find = [&](std::string_view r) -> int {
    int i = indexIn(t.weekRegions, r);
    return i < 0 ? -1 : cldr::kWeekBytes[i];
  };
  int b = find(region.empty() ? "001" : region);
  return b >= 0 ? b : find("001");
}

// Tries language plus region, then the region alone, then "001", and uses 'H' when none is listed.
// For lang "fr" and region "CA" it looks up "fr-CA", "CA", then "001". '\0' marks a miss, so a
// listed symbol must be nonzero.
char preferredHour(std::string_view lang, std::string_view region) {
  const Tables& t = loadTables();
  auto find = [&](std::string_view key) -> char {
    int i = indexIn(t.hourKeys, key);
    return i < 0 ? '\0' : cldr::kHourSymbols[i];
  };
  std::string_view reg = region.empty() ? "001" : region;
  if (char c = find(std::string(lang) + "-" + std::string(reg))) return c;
  if (char c = find(reg)) return c;
  if (char c = find("001")) return c;
  return 'H';
}

}  // namespace

int localeCount() { return cldr::kLocaleCount; }

// The root "" gives 0, and tags without their own data, such as "en-US", give -1.
int localeIndex(std::string_view tag) { return indexIn(loadTables().locales, tag); }

// Returns one shared key per distinct value. On a miss the key is built unlocked, so two threads
// may build the same one; try_emplace keeps the first and drops the other. Texts longer than
// kMaxCachedTagBytes get no text entry, so each call rebuilds their key, but the result adds
// nothing once its value exists.
const localeKey& keyOf(std::string_view locale) {
  KeyCache& c = keyCache();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(locale); it != c.m.end()) return *it->second;
  }
  std::unique_ptr<localeKey> k = makeKey(locale);
  auto value = std::make_tuple(k->data, k->hourCycle, k->firstDay, k->latn, k->region, k->lang);
  std::unique_lock lock(c.mu);
  const localeKey* kept = c.keys.try_emplace(std::move(value), std::move(k)).first->second.get();
  // emplace does nothing when another thread already stored this text.
  if (locale.size() <= kMaxCachedTagBytes) c.m.emplace(std::string(locale), kept);
  return *kept;
}

// Counts remembered texts, not distinct keys.
std::size_t keyCacheSize() {
  KeyCache& c = keyCache();
  std::shared_lock lock(c.mu);
  return c.m.size();
}

// Builds a locale's values once. Fields are filled from the locale itself, then from each parent
// up to the root, and the first value found for a field wins. at() rejects an index outside the
// slots with std::out_of_range.
localeData& dataAt(int index) {
  auto& slot = dataSlots().at(static_cast<size_t>(index));
  if (localeData* d = slot.load(std::memory_order_acquire)) return *d;
  const Tables& t = loadTables();
  auto d = std::make_unique<localeData>();
  d->tag = t.locales[static_cast<size_t>(index)];
  std::array<bool, kFields> set{};
  for (int i = index;; i = t.parentOf(i)) {
    for (unsigned e = cldr::kEntryRanges[i]; e < cldr::kEntryRanges[i + 1]; e++) {
      const unsigned char* p = t.entries + 3 * e;
      // Each entry is a big-endian 24-bit value: the top 9 bits are the field and the low 15 bits
      // the string. Bytes 0x60 0x00 0x05 give field 192, string 5.
      std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      std::uint32_t field = v >> 15, str = v & 0x7fff;
      if (field >= kFields || str + 1 >= t.starts.size()) {
        base::Misusef("i18n: the formatting data is damaged: entry {} names field {} and string {}", e, field, str);
      }
      // A nearer locale already set this field, so parents only fill gaps. A field that no locale
      // in the chain sets stays empty.
      if (set[field]) continue;
      set[field] = true;
      d->v[field] = t.str(str);
    }
    if (i == 0) break;
  }
  localeData* expected = nullptr;
  // Only the first finished build is published, and it is never freed. A losing thread's copy is
  // destroyed, and the winner, loaded into expected with acquire ordering, is returned.
  if (slot.compare_exchange_strong(expected, d.get(), std::memory_order_acq_rel)) return *d.release();
  return *expected;
}

// An explicit hc extension wins over the table default.
char localeKey::defaultHour() const {
  if (hourCycle) return hourCycle;
  return preferredHour(lang, region);
}

// Returns 0 for Sunday through 6 for Saturday. An explicit fw wins; otherwise the result is the
// low four bits of the region's week byte.
int FirstWeekday(std::string_view locale) {
  const localeKey& k = keyOf(locale);
  if (k.firstDay >= 0) return k.firstDay;
  return weekByte(k.region) & 0x0f;
}

int HourCycle(std::string_view locale) {
  char h = keyOf(locale).defaultHour();
  return (h == 'K' || h == 'h') ? 12 : 24;
}

// Builds the locale to format with: the language from `language` placed in this Region's region,
// plus fw and hc extensions. `language` becomes English when it fails to parse or is a
// pseudo-locale. When a region is applied, the tag is rebuilt from language, script and region, so
// the language's own extensions are dropped.
std::string Region::FormatLocale(std::string_view language) const {
  std::optional<Tag> lang = parse(language);
  if (!lang || IsPseudo(lang->String())) lang = parse("en");
  Tag tag = *lang;
  std::optional<Tag> reg = parse(Locale);
  if (reg && !reg->region.empty()) {
    std::string script = lang->script;
    if (script.empty()) {
      // The script the language tag implies, its own region included
      // (zh-TW implies Hant).
      std::string inferred = maximize(lang->lang, "", lang->region).script;
      // The inferred script is kept only when it differs from what the language implies in the new
      // region. zh-TW in CN infers Hant against Hans, giving "zh-Hant-CN". Plain zh in TW infers
      // Hans against Hant, giving "zh-Hans-TW". zh-HK in TW gives Hant both ways, so the result is
      // "zh-TW".
      if (!inferred.empty() && inferred != "Zzzz" && inferred != maximize(lang->lang, "", reg->region).script) {
        script = inferred;
      }
    }
    std::string composed = lang->lang;
    if (!script.empty()) composed += "-" + script;
    composed += "-" + reg->region;
    // If the composed tag fails to parse, the language tag is used as it stands.
    if (std::optional<Tag> c = parse(composed)) tag = *c;
  }
  std::string text = tag.String();
  std::string out(cutSingleton(text));
  // Only a 12 or 24 hour cycle adds extensions, and fw always comes with hc. FirstWeekday is
  // wrapped into 0..6, so 7 gives 0, "sun", and -1 gives 6, "sat".
  if (HourCycle == 12 || HourCycle == 24) {
    out += "-u-fw-";
    out += kDays[static_cast<size_t>(((FirstWeekday % 7) + 7) % 7)];
    out += HourCycle == 12 ? "-hc-h12" : "-hc-h23";
  }
  return out;
}

}  // namespace velk::i18n
