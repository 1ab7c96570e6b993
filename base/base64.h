// Standard base64 (RFC 4648 alphabet with "=" padding), as Go's
// base64.StdEncoding reads and writes it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

std::string Base64Encode(std::string_view bytes);

// Decodes standard base64: padding is required, carriage returns and line
// feeds are skipped anywhere, and any other byte outside the alphabet is an
// error ("illegal base64 data at input byte N", N counted in `text`).
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base
