#include "velk/plugins/terminal/links.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/strings.h"

namespace velk::terminal {

struct pattern {
  pcre2_code* code = nullptr;
};

namespace {

// A URL of the common schemes, or a mail address.
constexpr std::string_view kURL = R"((?:https?|ftp|file)://[^\s"'<>`\x00-\x1f]+|mailto:[^\s"'<>`]+)";
// A path (rooted, home- or dot-relative, or of two components at least) with
// an optional line and column, or a bare file name that carries a line.
constexpr std::string_view kPath =
    R"((?:(?:~|\.{1,2})?/[^\s"'<>`\x00-\x1f:]+|[\w.@+-]+(?:/[\w.@+-]+)+/?)(?::\d+(?::\d+)?)?|[\w@+-][\w.@+-]*\.\w+:\d+(?::\d+)?)";
static_assert(kURL.size() == 61 && kPath.size() == 120);

pattern compile(std::string_view src) {
  int err = 0;
  PCRE2_SIZE at = 0;
  // UTF mode; \w, \s and \d stay ASCII (no PCRE2_UCP). Rows are made of
  // code points, so invalid UTF-8 only comes from replacement encodings;
  // matching still tolerates it.
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src.data()), src.size(),
                                PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &at, nullptr);
  if (!c) base::Misusef("terminal: link pattern does not compile at {} (error {})", at, err);
  (void)pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
  return {c};
}

bool closes(char c, char& open) {
  switch (c) {
    case ')': open = '('; return true;
    case ']': open = '['; return true;
    case '}': open = '{'; return true;
    default: return false;
  }
}

}  // namespace

const pattern& urlPattern() {
  static const pattern p = compile(kURL);
  return p;
}

const pattern& pathPattern() {
  static const pattern p = compile(kPath);
  return p;
}

namespace {

std::string_view trimmedView(std::string_view s) {
  while (!s.empty()) {
    const char c = s.back();
    char open = 0;
    if (c == '.' || c == ',' || c == ':' || c == ';' || c == '?' || c == '!') {
      s.remove_suffix(1);
      continue;
    }
    if (closes(c, open) && std::count(s.begin(), s.end(), c) > std::count(s.begin(), s.end(), open)) {
      s.remove_suffix(1);
      continue;
    }
    break;
  }
  return s;
}

}  // namespace

std::string trimURL(std::string_view s) { return std::string(trimmedView(s)); }

std::optional<std::string> matchAt(const pattern& p, std::span<const uint32_t> runes, std::span<const int> cols,
                                   int col) {
  const size_t n = std::min(runes.size(), cols.size());
  if (n == 0) return std::nullopt;
  // The pointer moves often: the row's text, its offsets and the match data
  // are kept per thread rather than made for every lookup.
  struct scratch {
    std::string text;
    std::vector<uint32_t> charAt;  // byte offset -> character index
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data{pcre2_match_data_create(1, nullptr),
                                                                        pcre2_match_data_free};
  };
  thread_local scratch sc;
  if (!sc.data) return std::nullopt;
  std::string& text = sc.text;
  std::vector<uint32_t>& charAt = sc.charAt;
  text.clear();
  charAt.clear();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = runes[i];
    if (r < 0x80) {
      text.push_back(static_cast<char>(r));
    } else {
      base::AppendRune(text, r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF) ? static_cast<char32_t>(r) : U'\uFFFD');
    }
    charAt.resize(text.size(), static_cast<uint32_t>(i));
  }
  charAt.push_back(static_cast<uint32_t>(n));
  pcre2_match_data* md = sc.data.get();
  PCRE2_SIZE from = 0;
  while (from < text.size()) {
    const int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md, nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const size_t b0 = ov[0], b1 = ov[1];
    from = b1 > b0 ? b1 : b0 + 1;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    const size_t start = charAt[b0];
    // Matches come in order: one starting past the column cannot cover it,
    // and nor can any after it.
    if (start < n && cols[start] > col) break;
    const std::string_view trimmed = trimmedView(std::string_view(text).substr(b0, b1 - b0));
    if (trimmed.empty()) continue;
    const size_t end = charAt[b0 + trimmed.size()];
    if (start >= n || end <= start) continue;
    if (cols[start] <= col && col <= cols[end - 1]) return std::string(trimmed);
  }
  return std::nullopt;
}

bool openableScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::ToLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto";
}

}  // namespace velk::terminal
