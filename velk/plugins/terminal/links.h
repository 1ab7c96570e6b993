// Links in the screen text (package-private): URLs and file paths found by
// two patterns, trimmed of the punctuation that ends a sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velk::terminal {

// A compiled link pattern; the two are made once per process.
struct pattern;
const pattern& urlPattern();
const pattern& pathPattern();

// The first match of `p` in a row (its code points and the column of each)
// that covers column `col`, trimmed; none when no match covers it.
std::optional<std::string> matchAt(const pattern& p, std::span<const uint32_t> runes, std::span<const int> cols,
                                   int col);
// `s` without trailing ".,:;?!" and unbalanced closing brackets.
std::string trimURL(std::string_view s);
// Whether a link of this scheme may be handed to the system to open.
bool openableScheme(std::string_view url);

}  // namespace velk::terminal
