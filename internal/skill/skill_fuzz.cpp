// The front matter of SKILL.md files of any bytes: the description and the
// engine's marker are found or not, never more; an unquoted value is never
// longer than the quoted one.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "internal/skill/skill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  std::string desc = skill::description(text);
  FUZZ_CHECK(desc.size() <= text.size());
  bool mine = skill::managed(text);
  // The marker is a line of the file: a file without it is never the engine's.
  if (mine) FUZZ_CHECK(text.find("managed-by") != std::string_view::npos);
  FUZZ_CHECK(skill::unquote(text).size() <= text.size());
  return 0;
}
