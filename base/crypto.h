// Digests and secure random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

std::array<uint8_t, 32> Sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
std::string HexEncode(std::string_view bytes);

// SHA-256 of data given in parts, for streams that are never held whole.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view data);
  // The digest of everything given so far; the hasher starts afresh.
  std::array<uint8_t, 32> Final();

 private:
  struct Ctx;
  Ctx* ctx_;
};

// Fills `out` from the system's cryptographic random source; stops the
// process if the source fails (there is nothing sound to fall back on).
void RandomBytes(void* out, size_t n);

}  // namespace base
