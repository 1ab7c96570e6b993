// Versions of a file that carry their own checksum, shared by the replacement
// tests and their child program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base::replacetest {

inline std::uint64_t fnv(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Version n: a header, about 4 KiB of body and the body's checksum.
inline std::string Version(long n) {
  std::string body = fmt::format("version {}\n", n);
  while (body.size() < 4096) body += fmt::format("{:08x}", fnv(body) + static_cast<std::uint64_t>(n));
  return body + fmt::format("\n{:016x}\n", fnv(body));
}

// Whether `text` is one whole version.
inline bool Whole(std::string_view text) {
  if (text.size() < 18 || text.back() != '\n') return false;
  std::string_view body = text.substr(0, text.size() - 18);
  return text.substr(text.size() - 18) == fmt::format("\n{:016x}\n", fnv(body)) && body.starts_with("version ");
}

}  // namespace base::replacetest
