// The one standard logger: standard error, "2026/12/13 14:05:09 text", no
// levels and no prefix. Each text names its source ("velk: ...").
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace base {

void Log(std::string_view text);
template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  Log(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base
