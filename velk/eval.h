// Script evaluation into typed values: EvalAs runs a script in a page and
// decodes its value with the JSON reading rules of base::json. It brings in
// the JSON reader, so include it from .cpp files only.
//
//   base::Result<Point> p = velk::EvalAs<Point>(w->Page(), "({X: 1, Y: 2})");
#pragma once

#include <optional>
#include <string>

#include "base/json_read.h"
#include "velk/page.h"

namespace velk {

// The script's value decoded into T; the zero T when the value was
// undefined. Without a page: "velk: the window shows Content, not a web page".
template <class T>
base::Result<T> EvalAs(const std::optional<Page>& page, const std::string& script) {
  if (!page) return std::unexpected(ErrNotAPage);
  std::string raw = BASE_TRY(page->evalRaw(base::Background(), script));
  T out{};
  if (raw.empty()) return out;
  BASE_RETURN_IF_ERROR(base::json::Unmarshal(raw, out));
  return out;
}

}  // namespace velk
