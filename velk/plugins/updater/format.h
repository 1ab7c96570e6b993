// The formatter of the updater's texts: Go's fmt.Sprintf for text arguments
// (the verbs s, q, v, x, X, T and %%, the flags, width, precision and
// explicit one-based argument indexes), including every "%!" form Go writes
// for a misuse, so that a program's translations are checked as Go checks
// them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velk::updater {

std::string formatText(std::string_view format, std::span<const std::string> args);

}  // namespace velk::updater
