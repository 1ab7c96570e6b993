#include "velk/internal/darwin/pasteboard.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

struct pair {
  std::string_view from, to;
};

constexpr pair kTypeOf[] = {
    {"image/png", "public.png"},
    {"text/html", "public.html"},
    {"text/plain", "public.utf8-plain-text"},
    {"text/uri-list", "dev.velk.uri-list"},
    {"application/x-velk-file-list", "public.file-url"},
};

constexpr pair kFormatOf[] = {
    {"public.png", "image/png"},
    {"public.url", "text/uri-list"},
    {"public.html", "text/html"},
    {"public.file-url", "application/x-velk-file-list"},
    {"dev.velk.uri-list", "text/uri-list"},
    {"public.plain-text", "text/plain"},
    {"NSStringPboardType", "text/plain"},
    {"public.utf8-plain-text", "text/plain"},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline std::uint64_t load32(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

__extension__ typedef unsigned __int128 u128;

// Both halves of the 128-bit product, folded.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const u128 r = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// A hash of every byte of a text (wyhash's scheme). Formats and types are
// mostly 10 to 40 bytes long: up to 32 bytes this is two independent
// multiplications, where std::hash's is a chain of them, and the index it
// feeds needs a mask, not a division.
inline std::uint64_t textHash(std::string_view s) noexcept {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642f, k1 = 0xe7037ed1a0b428db, k2 = 0x8ebc6af09c88c6e3,
                          k3 = 0x589965cc75374cc3;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t seed = n * k0, a = 0, b = 0, c = 0, d = 0;
  if (n >= 16) {
    for (std::size_t i = 16; i + 16 < n; i += 16) seed = mix(load64(p + i) ^ k1, load64(p + i + 8) ^ seed);
    a = load64(p), b = load64(p + 8), c = load64(p + n - 16), d = load64(p + n - 8);
  } else if (n >= 8) {
    a = load64(p), d = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p), d = load32(p + n - 4);
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    a = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
  }
  return mix(a ^ k1, b ^ seed) ^ mix(c ^ k2, d ^ k3);
}

// Whether two texts of length `n` hold the same bytes: for keys this short,
// a few word compares without a branch per word, cheaper than a call of
// memcmp.
inline bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
  const auto differ64 = [&](std::size_t i) { return load64(a + i) ^ load64(b + i); };
  if (n >= 16) {
    std::uint64_t diff = 0;
    for (std::size_t i = 16; i + 16 < n; i += 16) diff |= differ64(i) | differ64(i + 8);
    return (diff | differ64(0) | differ64(8) | differ64(n - 16) | differ64(n - 8)) == 0;
  }
  if (n >= 8) return (differ64(0) | differ64(n - 8)) == 0;
  if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
  for (std::size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

// Texts by text, never emptied: a value stays where it is once made (the type
// macType hands out lives as long as the mapping), and neither finding nor
// setting a known key allocates. Keys are found through an open-addressed
// index of power-of-two size, so that a hit costs a hash, a mask (no
// division) and one compare of the key.
class pasteboardTypes::cache {
 public:
  const std::string* find(std::string_view key) const noexcept {
    const entry* e = lookup(textHash(key), key);
    return e != nullptr ? &e->value : nullptr;
  }

  // Sets the value of `key`, adding the key when it is new.
  const std::string& set(std::string_view key, std::string value) {
    const std::uint64_t hash = textHash(key);
    if (entry* e = lookup(hash, key)) return e->value = std::move(value);
    entry& e = entries_.emplace_back(entry{std::string(key), std::move(value)});
    if (entries_.size() * 2 > slots_.size()) {
      slots_.assign(slots_.size() * 2, slot{});
      for (entry& old : entries_) place(textHash(old.key), &old);
    } else {
      place(hash, &e);
    }
    return e.value;
  }

 private:
  struct entry {
    std::string key, value;
  };
  struct slot {
    std::uint64_t hash = 0;
    entry* e = nullptr;
  };

  // Inlined into find: a hit then costs no call beyond macType's.
  [[gnu::always_inline]] entry* lookup(std::uint64_t hash, std::string_view key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].e != nullptr; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.hash == hash && s.e->key.size() == key.size() && sameBytes(s.e->key.data(), key.data(), key.size()))
        return s.e;
    }
    return nullptr;
  }

  void place(std::uint64_t hash, entry* e) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].e != nullptr) i = (i + 1) & mask;
    slots_[i] = {hash, e};
  }

  std::deque<entry> entries_;                // a deque: growing moves no entry
  std::vector<slot> slots_ = std::vector<slot>(16);  // at most half used
};

std::string privateType(std::string_view format) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kPrivateMIMEPrefix);
  out.reserve(out.size() + 2 * format.size());
  for (char c : format) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::optional<std::string> privateTypeFormat(std::string_view type) {
  if (!type.starts_with(kPrivateMIMEPrefix)) return std::nullopt;
  std::string_view hex = type.substr(kPrivateMIMEPrefix.size());
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

pasteboardTypes::pasteboardTypes(Lookup type_for_mime, Lookup mime_for_type)
    : typeForMIME_(std::move(type_for_mime)),
      mimeForType_(std::move(mime_for_type)),
      toType_(std::make_unique<cache>()),
      toFormat_(std::make_unique<cache>()) {
  // The fixed rows come first; as the cache never holds their formats
  // otherwise, holding them there gives the same answers in one probe. The
  // types they give are not read back through the cache (macFormat has its
  // own table).
  for (const pair& p : kTypeOf) toType_->set(p.from, std::string(p.to));
}

pasteboardTypes::~pasteboardTypes() = default;

const std::string& pasteboardTypes::macType(std::string_view format) {
  if (const std::string* type = toType_->find(format)) return *type;
  return addType(format);
}

const std::string& pasteboardTypes::addType(std::string_view format) {
  std::string type = typeForMIME_ ? typeForMIME_(format) : std::string();
  if (type.empty()) type = privateType(format);
  toFormat_->set(type, std::string(format));
  return toType_->set(format, std::move(type));
}

std::optional<transfer::Format> pasteboardTypes::macFormat(std::string_view type) {
  for (const pair& p : kFormatOf)
    if (p.from == type) return transfer::Format(p.to);
  if (const std::string* format = toFormat_->find(type)) return *format;
  // Another application's private type may decode to anything: only a
  // valid format is taken, else the type is looked up as any other.
  if (auto decoded = privateTypeFormat(type); decoded && transfer::ValidFormat(*decoded)) return decoded;
  if (mimeForType_) {
    std::string mime = mimeForType_(type);
    if (transfer::ValidFormat(mime)) return mime;
  }
  if (transfer::ValidFormat(type)) return transfer::Format(type);
  return std::nullopt;
}

pasteboardTypes::Lookup utTypeForMIME(Binding& b) {
  return [&b](std::string_view mime) {
    std::string out;
    Class cls = b.rt.getClass("UTType");
    if (cls == 0) return out;
    withPool(b, [&] {
      Handle t = b.send(cls, "typeWithMIMEType:", nsString(b, mime));
      if (t != 0) out = goString(b, b.send(t, "identifier"));
    });
    return out;
  };
}

pasteboardTypes::Lookup utMIMEForType(Binding& b) {
  return [&b](std::string_view type) {
    std::string out;
    Class cls = b.rt.getClass("UTType");
    if (cls == 0) return out;
    withPool(b, [&] {
      Handle t = b.send(cls, "typeWithIdentifier:", nsString(b, type));
      if (t != 0) out = goString(b, b.send(t, "preferredMIMEType"));
    });
    return out;
  };
}

}  // namespace velk::darwin
