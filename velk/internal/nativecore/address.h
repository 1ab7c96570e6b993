// Addresses as the web engines write them back.
#pragma once

#include <string_view>

namespace velk::nativecore {

// Whether two URLs name the same address as WebKit writes it: scheme and
// host in any case, a default port or an empty web path left out. A text
// that does not parse is the same only as itself.
bool sameAddress(std::string_view a, std::string_view b);

}  // namespace velk::nativecore
