// Slash-separated paths as Go's path/filepath treats them on Unix.
// std::filesystem's lexically_normal differs (a trailing slash is kept, for
// one), and stored identifiers are digests of these exact forms.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::filepath {

// Go's filepath.Clean: the shortest equivalent path by lexical processing.
std::string Clean(std::string_view path);
// Go's filepath.Abs: Clean of the path joined to the working folder.
Result<std::string> Abs(std::string_view path);
// Go's filepath.Base, Dir and Join.
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
std::string Join(std::initializer_list<std::string_view> parts);
bool IsAbs(std::string_view path) noexcept;

}  // namespace base::filepath
