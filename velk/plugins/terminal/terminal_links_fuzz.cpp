// Link detection over any row: the first two bytes choose the column, the
// rest are the row's text (one column per code point, wide ones taking two).
// No crash, and a found link is text of the row that covers the column.
#include <string>
#include <vector>

#include "base/strings.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/terminal/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int col = (data[0] | (data[1] << 8)) % 300 - 10;
  std::string_view text = fuzz::Text(data + 2, size - 2);
  std::vector<uint32_t> runes;
  std::vector<int> cols;
  int at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    runes.push_back(b >= 0xF0 ? 0x4E00 + b : b);  // some wide characters
    cols.push_back(at);
    at += b >= 0xF0 ? 2 : 1;
  }
  std::string row;
  for (uint32_t r : runes) base::AppendRune(row, static_cast<char32_t>(r));
  for (const velk::terminal::pattern* p : {&velk::terminal::urlPattern(), &velk::terminal::pathPattern()}) {
    std::optional<std::string> m = velk::terminal::matchAt(*p, runes, cols, col);
    if (!m) continue;
    FUZZ_CHECK(!m->empty());
    // The match is a piece of the row, and some occurrence covers the column.
    bool covers = false;
    for (size_t pos = row.find(*m); pos != std::string::npos && !covers; pos = row.find(*m, pos + 1)) {
      size_t start = 0, bytes = 0;
      for (; start < runes.size() && bytes < pos; ++start) {
        std::string one;
        base::AppendRune(one, static_cast<char32_t>(runes[start]));
        bytes += one.size();
      }
      if (bytes != pos) continue;
      size_t end = start, stop = pos + m->size();
      for (; end < runes.size() && bytes < stop; ++end) {
        std::string one;
        base::AppendRune(one, static_cast<char32_t>(runes[end]));
        bytes += one.size();
      }
      covers = end > start && cols[start] <= col && col <= cols[end - 1];
    }
    FUZZ_CHECK(covers);
  }
  return 0;
}
