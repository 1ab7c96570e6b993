// The usage ledger reader on whole files of any bytes, binary and overlong
// lines included (the first byte 0x01 of the input stands for a run of text
// just over the line limit, the first 0x02 for one that spans read chunks).
// The records read must be written back and read again unchanged, and a Book
// that follows the file as it grows (the input cut in two) must reach the
// totals of a Book that reads it at once.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file.h"
#include "cmake/fuzz/fuzz.h"
#include "internal/usage/usage.h"

namespace {

// The file: the input with its first 0x01 and first 0x02 expanded.
std::string expand(std::string_view in) {
  std::string out;
  bool over = false, long_line = false;
  for (char c : in) {
    if (c == '\x01' && !over) {
      out.append(usage::kMaxLine + 1, 'x');
      over = true;
    } else if (c == '\x02' && !long_line) {
      out.append(size_t{150} << 10, 'x');
      long_line = true;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

usage::Sum total(const std::vector<usage::Record>& recs) {
  usage::Sum s;
  for (const usage::Record& r : recs) s.Add(r);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string file = expand(fuzz::Text(data + 1, size - 1));
  const usage::Ledger ledger{fuzz::Folder()};
  for (const char* m : {"m", "copy", "grown"}) std::filesystem::remove(ledger.Path(m));

  FUZZ_CHECK(!base::WriteFile(ledger.Path("m"), file));
  base::Result<std::vector<usage::Record>> recs = ledger.Records("m");
  FUZZ_CHECK(recs.has_value());

  // What was read, written back, reads the same.
  FUZZ_CHECK(!ledger.Append("copy", *recs));
  base::Result<std::vector<usage::Record>> again = ledger.Records("copy");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *recs);

  // A book that reads the whole file counts what the reader read, except a
  // last line without its newline, which a book leaves for later.
  usage::Book whole(ledger);
  FUZZ_CHECK(!whole.Read({"m"}));

  // A book that follows the file while it is written.
  size_t cut = static_cast<size_t>(data[0]) * file.size() / 255;
  FUZZ_CHECK(!base::WriteFile(ledger.Path("grown"), std::string_view(file).substr(0, cut)));
  usage::Book follower(ledger);
  FUZZ_CHECK(!follower.Read({"grown"}));
  FUZZ_CHECK(!ledger.Append("grown", {}));
  {
    // Appended in place, so that the book sees the same file grow.
    std::string rest = file.substr(cut);
    std::FILE* f = std::fopen(ledger.Path("grown").c_str(), "ab");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(rest.data(), 1, rest.size(), f) == rest.size());
    FUZZ_CHECK(std::fclose(f) == 0);
  }
  FUZZ_CHECK(!follower.Read({"grown"}));
  FUZZ_CHECK(follower.Total("grown") == whole.Total("m"));
  if (file.empty() || file.back() == '\n') FUZZ_CHECK(whole.Total("m") == total(*recs));
  (void)usage::Count(whole.Total("m").Tokens());
  (void)usage::Count(total(*recs).Input);
  return 0;
}
