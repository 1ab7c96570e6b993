/*
 * SHA-256 digests (one-shot and incremental), hex encoding and random bytes, built on libcrypto's
 * EVP and RAND calls. Any failure from libcrypto writes a line to stderr and aborts instead of
 * returning an error. Sha256Hasher keeps its EVP_MD_CTX in a separately allocated Ctx. Final
 * re-initialises that context, so one hasher can digest several streams in turn.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace base {

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  // Both the return code and the reported length (32) must hold, or the process stops.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    std::fputs("base: SHA-256 failed in libcrypto\n", stderr);
    std::abort();
  }
  return out;
}

namespace {
[[noreturn]] void sha256Failed() {
  std::fputs("base: SHA-256 failed in libcrypto\n", stderr);
  std::abort();
}
}  // namespace

struct Sha256Hasher::Ctx {
  // EVP_MD_CTX_new can return null, so the constructor checks md before using it.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
};

Sha256Hasher::Sha256Hasher() : ctx_(new Ctx) {
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) sha256Failed();
}

Sha256Hasher::~Sha256Hasher() {
  EVP_MD_CTX_free(ctx_->md);
  delete ctx_;
}

void Sha256Hasher::Update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) sha256Failed();
}

std::array<uint8_t, 32> Sha256Hasher::Final() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1 || len != out.size()) sha256Failed();
  // Re-initialising right after Final lets the next Update start a new digest.
  if (EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) sha256Failed();
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Two digits per byte, high nibble first. For example 0xAB: 0xAB >> 4 is 10, giving 'a', and
  // 0xAB & 15 is 11, giving 'b'.
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

void RandomBytes(void* out, size_t n) {
  // RAND_bytes takes an int length, so a count above INT32_MAX aborts rather than being narrowed.
  if (n > static_cast<size_t>(INT32_MAX) || RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) != 1) {
    std::fputs("base: the system's random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace base
