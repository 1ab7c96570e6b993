#include "velk/internal/darwin/pasteboard.h"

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

}  // namespace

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
    : typeForMIME_(std::move(type_for_mime)), mimeForType_(std::move(mime_for_type)) {}

const std::string& pasteboardTypes::macType(std::string_view format) {
  static const auto* fixed = [] {
    auto* types = new std::vector<std::string>();
    for (const pair& p : kTypeOf) types->emplace_back(p.to);
    return types;
  }();
  for (std::size_t i = 0; i < std::size(kTypeOf); i++)
    if (kTypeOf[i].from == format) return (*fixed)[i];
  if (auto it = toType_.find(format); it != toType_.end()) return it->second;
  std::string key(format);
  std::string type = typeForMIME_ ? typeForMIME_(format) : std::string();
  if (type.empty()) type = privateType(format);
  toFormat_[type] = key;
  return toType_[std::move(key)] = std::move(type);
}

std::optional<transfer::Format> pasteboardTypes::macFormat(std::string_view type) {
  for (const pair& p : kFormatOf)
    if (p.from == type) return transfer::Format(p.to);
  if (auto it = toFormat_.find(type); it != toFormat_.end()) return it->second;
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
