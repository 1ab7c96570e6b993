// notes-html: release notes in Markdown on standard input, their HTML on
// standard output (as the page update window writes them).
#include <unistd.h>

#include <string>

#include "velk/plugins/updater/internal/markdown/markdown.h"

int main() {
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  std::string out;
  velk::markdown::writeBlocks(out, velk::markdown::Parse(in), false);
  for (size_t at = 0; at < out.size();) {
    ssize_t n = ::write(1, out.data() + at, out.size() - at);
    if (n <= 0) return 1;
    at += static_cast<size_t>(n);
  }
  return 0;
}
