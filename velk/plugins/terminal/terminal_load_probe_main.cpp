// terminal-load-probe [PATH]: calls terminal::Load, then sets VELK_GHOSTTY_VT
// to PATH (when given) and calls it again; prints each outcome ("ok" or the
// error) and then "loaded" or "not loaded".
#include <cstdio>
#include <cstdlib>

#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/plugins/terminal/load.h"

int main(int argc, char** argv) {
  base::Error first = velk::terminal::Load();
  std::printf("%s\n", first ? first.Text().c_str() : "ok");
  if (argc > 1) ::setenv("VELK_GHOSTTY_VT", argv[1], 1);
  base::Error second = velk::terminal::Load();
  std::printf("%s\n", second ? second.Text().c_str() : "ok");
  std::printf("%s\n", velk::vt::Loaded() ? "loaded" : "not loaded");
  return 0;
}
