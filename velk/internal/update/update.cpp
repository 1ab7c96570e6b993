/*
 * Orders version strings, decodes the update manifest and finds its deltas, parses the update
 * public key and checks Ed25519 signatures. Compare splits each version into a core and a
 * pre-release part, and compareFields walks two dotted strings in step through field, using
 * numeric to choose between number and byte comparison for each pair. Verify decodes the base64
 * signature and hands it to OpenSSL's one-shot verify, turning every failure into ErrNotSigned.
 */
#include "velk/internal/update/update.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/strings.h"

namespace velk::update {
namespace {

// A field reads as a number when it is a decimal integer that fits int64,
// with an optional sign.
bool numeric(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  // At most one sign is skipped; the rest must be all digits, so "+" alone, "1a" or " 1" are not
  // numbers.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars takes "-" but not "+".
  std::string_view text = s.front() == '+' ? s.substr(1) : s;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Reduces any comparison result to -1, 0 or +1, so callers see only those values.
int sign(int v) { return (v > 0) - (v < 0); }

// Returns the text from at up to the next '.', sets more when a dot followed, and moves at past
// it. For "1.0." it yields "1", "0", then "" with more false, which is why "1.0." equals "1.0".
std::string_view field(std::string_view s, size_t& at, bool& more) {
  size_t dot = s.find('.', at);
  std::string_view f = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
  more = dot != std::string_view::npos;
  at = more ? dot + 1 : s.size();
  return f;
}

}  // namespace

const update::Delta* Manifest::Delta(std::string_view installed) const {
  for (const update::Delta& d : Deltas) {
    if (d.From == installed) return &d;
  }
  return nullptr;
}

base::Result<Manifest> DecodeManifest(std::string_view data) {
  Manifest m;
  if (base::Error err = base::json::Unmarshal(data, m, {.Strict = true})) return std::unexpected(err);
  return m;
}

int compareFields(std::string_view a, std::string_view b) {
  size_t ia = 0, ib = 0;
  bool more_a = true, more_b = true;
  while (more_a || more_b) {
    // A side that has run out yields empty fields, which equal the other side's empty fields but
    // sort before any non-empty one: "1.0" against "1.0.0" ends on "" against "0" and gives -1.
    std::string_view fa = more_a ? field(a, ia, more_a) : std::string_view();
    std::string_view fb = more_b ? field(b, ib, more_b) : std::string_view();
    if (fa == fb) continue;
    if (fa.empty()) return -1;
    if (fb.empty()) return 1;
    int64_t na = 0, nb = 0;
    bool num_a = numeric(fa, na), num_b = numeric(fb, nb);
    // Numbers compare by value, so "01" equals "1" and "10" is above "9".
    if (num_a && num_b) {
      if (na != nb) return na < nb ? -1 : 1;
      continue;
    }
    // A number sorts before text, e.g. "1.5" is older than "1.a".
    if (num_a) return -1;
    if (num_b) return 1;
    return sign(fa.compare(fb));  // char_traits<char> compares as unsigned bytes
  }
  return 0;
}

int Compare(std::string_view a, std::string_view b) {
  // Only a lowercase leading 'v' is dropped, everything from the first '+' is cut, and the first
  // '-' splits core from pre-release. "v1.0-rc+5" gives core "1.0" and pre-release "rc".
  auto split = [](std::string_view v, std::string_view& core, std::string_view& pre) {
    if (v.starts_with('v')) v.remove_prefix(1);
    if (size_t plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
    size_t dash = v.find('-');
    core = v.substr(0, dash);
    pre = dash == std::string_view::npos ? std::string_view() : v.substr(dash + 1);
  };
  std::string_view core_a, pre_a, core_b, pre_b;
  split(a, core_a, pre_a);
  split(b, core_b, pre_b);
  if (int c = compareFields(core_a, core_b); c != 0) return c;
  // Both empty covers plain releases and a bare trailing '-', so "1.0-" equals "1.0".
  if (pre_a == pre_b) return 0;
  // A release is newer than any pre-release of the same core.
  if (pre_a.empty()) return 1;
  if (pre_b.empty()) return -1;
  return compareFields(pre_a, pre_b);
}

base::Result<std::array<uint8_t, 32>> ParsePublicKey(std::string_view text) {
  base::Result<std::string> raw = base::Base64Decode(base::TrimSpace(text));
  // Any decode failure or a length other than 32 bytes is the same error.
  if (!raw || raw->size() != 32) return std::unexpected(ErrInvalidPublicKey);
  std::array<uint8_t, 32> key{};
  std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(key.data()));
  return key;
}

base::Error Verify(const std::array<uint8_t, 32>& key, std::string_view message, std::string_view signature) {
  base::Result<std::string> sig = base::Base64Decode(signature);
  // A signature that is not base64 or not exactly 64 bytes is refused before OpenSSL is called.
  if (!sig || sig->size() != 64) return ErrNotSigned;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return ErrNotSigned;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is given because Ed25519 signs the message itself; OpenSSL requires the one-shot
  // EVP_DigestVerify for it.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return ErrNotSigned;
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // EVP_DigestVerify returns 1 only on a match; a mismatch and an internal error both end here.
  if (ok != 1) return ErrNotSigned;
  return {};
}

}  // namespace velk::update
