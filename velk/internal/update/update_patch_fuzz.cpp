// Any patch either applies to exactly the size it was given or fails with
// "damaged patch" or "too long"; it never writes more than that size. The
// first two bytes of the input choose the new size, the next byte the old
// file's length.
#include "cmake/fuzz/fuzz.h"
#include "velk/internal/update/delta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t new_size = data[0] | data[1] << 8;
  std::string old_data(data[2], '\0');
  for (size_t i = 0; i < old_data.size(); ++i) old_data[i] = static_cast<char>(i * 13);
  std::string_view patch = fuzz::Text(data + 3, size - 3);
  velk::update::BytesReaderAt old(old_data), p(patch);
  velk::update::StringWriter w;
  velk::update::limitWriter out(w, new_size);
  base::Error err = velk::update::Patch(out, new_size, old, static_cast<int64_t>(old_data.size()), p,
                                        static_cast<int64_t>(patch.size()));
  FUZZ_CHECK(static_cast<int64_t>(w.out.size()) <= new_size);
  if (!err) {
    FUZZ_CHECK(static_cast<int64_t>(w.out.size()) == new_size);
  } else {
    FUZZ_CHECK(base::Is(err, velk::update::ErrDamagedPatch) || base::Is(err, velk::update::ErrTooLong));
  }
  return 0;
}
