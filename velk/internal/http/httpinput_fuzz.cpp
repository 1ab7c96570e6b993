// Headers a page or a handler sends, from any text: a media type that
// parses has a lower-case type and parameters; sniffing always answers a
// type; a Range, If-Range or If-Modified-Since header of any form gets a
// status the file server may give, and a partial answer is exactly the
// bytes its Content-Range names.
#include <charconv>
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/http/http.h"

namespace {

class Recorder final : public velk::http::ResponseWriter {
 public:
  velk::http::Header& Header() override { return header; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    if (status == 0) status = 200;
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  velk::http::Header header;
  int status = 0;
  std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  if (base::Result<velk::http::MediaType> m = velk::http::ParseMediaType(text)) {
    for (char c : m->Type) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    for (const auto& [k, v] : m->Params) FUZZ_CHECK(!k.empty());
  }
  FUZZ_CHECK(!velk::http::DetectContentType(text).empty());
  (void)velk::http::CanonicalHeaderKey(text);
  std::int64_t t = 0;
  (void)velk::http::ParseTime(text, t);

  static const std::string file = "0123456789abcdefghij";
  static const auto fs = velk::http::MemFS({{"f.txt", file}});
  static const velk::http::Handler server = velk::http::FileServer(fs);
  for (const char* key : {"Range", "If-Range", "If-Modified-Since", "If-None-Match"}) {
    Recorder rec;
    base::Result<velk::http::Request> r = velk::http::NewRequest(base::Background(), "GET", "velk://localhost/f.txt");
    FUZZ_CHECK(r.has_value());
    velk::http::HeaderSet(r->Header, key, std::string(text));
    if (std::string_view(key) == "If-Range") velk::http::HeaderSet(r->Header, "Range", "bytes=2-4");
    server(rec, *r);
    FUZZ_CHECK(rec.status == 200 || rec.status == 206 || rec.status == 304 || rec.status == 416);
    if (rec.status == 200) FUZZ_CHECK(rec.body == file);
    if (rec.status == 206) {
      std::string range = velk::http::HeaderGet(rec.header, "Content-Range");
      std::size_t start = 0, end = 0;
      FUZZ_CHECK(std::sscanf(range.c_str(), "bytes %zu-%zu/20", &start, &end) == 2);
      FUZZ_CHECK(start <= end && end < file.size());
      FUZZ_CHECK(rec.body == file.substr(start, end - start + 1));
    }
  }
  return 0;
}
