/*
 * Gives the SHA-256 hex of shader source with each CRLF reduced to LF, so both line-ending styles
 * get one sum.
 */
#include <string>

#include "base/crypto.h"
#include "velk/internal/gpu/gpu.h"

namespace velk::gpu {

std::string SourceSum(std::string_view source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); i++) {
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    text.push_back(source[i]);
  }
  return base::Sha256Hex(text);
}

}  // namespace velk::gpu
