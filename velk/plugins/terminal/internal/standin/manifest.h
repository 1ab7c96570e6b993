// The JSON description of the library's C types that ghostty_type_json returns.
#pragma once

namespace velk::standin {

// The manifest text, NUL-terminated and never released; null when the file
// named by GHOSTTY_STANDIN_MANIFEST cannot be read.
const char* Manifest();

}  // namespace velk::standin
