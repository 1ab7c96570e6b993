// Input-method ranges from any bytes: the first 18 bytes give a range (two
// 8-byte numbers, so lengths that wrap), the selection and whether to
// compose; the rest splits at the first NUL into the text and the marked
// text. No answer may fall outside the document, and characters stay
// inside the text.
#include <cstring>
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/nativecore/ime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::nativecore;
  if (size < 18) return 0;
  std::uint64_t location, length;
  std::memcpy(&location, data, 8);
  std::memcpy(&length, data + 8, 8);
  const std::int64_t start = static_cast<std::int8_t>(data[16]);
  const std::int64_t end = static_cast<std::int8_t>(data[17]);
  const std::string_view rest = fuzz::Text(data + 18, size - 18);
  const std::size_t cut = rest.find('\0');
  const std::string text(rest.substr(0, cut));
  const std::string marked(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));

  velk::platform::TextInputState s;
  s.Active = true;
  s.Text = text;
  s.Start = start;
  s.End = end;
  ImeDocument d;
  (void)d.SetState(s);
  (void)d.SetMarkedText(marked, {location % 8, length % 8}, {kNotFound, 0});

  const std::uint64_t units = d.TextFor({0, ~std::uint64_t{0}}).Actual.Length;
  const std::int64_t chars = RunesBefore(text, ~std::uint64_t{0});
  const UnitRange16 range{location, length};
  const ImeDocument::Substring sub = d.TextFor(range);
  FUZZ_CHECK(sub.Actual.Location <= units && sub.Actual.Length <= units - sub.Actual.Location);
  const velk::platform::TextRange t = d.TextRange(range);
  FUZZ_CHECK(0 <= t.Start && t.Start <= t.End && t.End <= chars);
  const UnitRange16 sel = d.SelectedRange();
  FUZZ_CHECK(sel.Location <= units && sel.Length <= units - sel.Location);
  const UnitRange16 mark = d.MarkedRange();
  if (d.HasMarkedText()) FUZZ_CHECK(mark.Location <= units && mark.Length <= units - mark.Location);
  if (auto c = ClientRange(range)) FUZZ_CHECK(0 <= c->Start && c->Start <= c->End && c->End <= (1LL << 31));
  return 0;
}
