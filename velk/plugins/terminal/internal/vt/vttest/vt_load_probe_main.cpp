// vt-load-probe PATH... [--ids]: calls vt::Load with each path in turn, in
// one process, and prints one line per call: "ok", or the error's text with
// its line breaks shown as "|"; then "loaded" or "not loaded". With --ids it
// then makes two terminals, frees the first, makes a third and prints
// "ids A B C".
#include <cstdint>
#include <cstdio>
#include <string>

#include "velk/plugins/terminal/internal/vt/vt.h"

int main(int argc, char** argv) {
  bool ids = false;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--ids") {
      ids = true;
      continue;
    }
    base::Error err = velk::vt::Load(argv[i]);
    std::string line = err ? err.Text() : "ok";
    for (char& c : line)
      if (c == '\n') c = '|';
    std::printf("%s\n", line.c_str());
  }
  std::printf("%s\n", velk::vt::Loaded() ? "loaded" : "not loaded");
  if (ids) {
    auto a = velk::vt::NewTerminal(2, 2, {});
    auto b = velk::vt::NewTerminal(2, 2, {});
    if (!a || !b) return 1;
    const uintptr_t first = (*a)->id(), second = (*b)->id();
    (*a)->Free();
    auto c = velk::vt::NewTerminal(2, 2, {});
    if (!c) return 1;
    std::printf("ids %ju %ju %ju\n", static_cast<uintmax_t>(first), static_cast<uintmax_t>(second),
                static_cast<uintmax_t>((*c)->id()));
  }
  return 0;
}
