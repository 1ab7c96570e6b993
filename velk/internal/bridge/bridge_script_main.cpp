// bridge-script: prints the bridge script for a configuration given as
// name=value arguments (platform, windowId, version, secret, locale, dir,
// handler),
// so that a browser test can inject the very text a window installs.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "velk/internal/bridge/bridge.h"

int main(int argc, char** argv) {
  velk::bridge::Config c{.Platform = "linux",
                         .WindowID = 1,
                         .Version = std::string(velk::bridge::kVersion),
                         .Secret = "AAAAAAAAAAAAAAAAAAAAAAAAAA",
                         .Locale = "en",
                         .Dir = "ltr",
                         .Handler = "velk"};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string_view::npos) {
      std::fprintf(stderr, "bridge-script: expected name=value, got %s\n", argv[i]);
      return 2;
    }
    std::string_view name = arg.substr(0, eq);
    std::string value(arg.substr(eq + 1));
    if (name == "platform") {
      c.Platform = value;
    } else if (name == "windowId") {
      c.WindowID = std::stoll(value);
    } else if (name == "version") {
      c.Version = value;
    } else if (name == "secret") {
      c.Secret = value;
    } else if (name == "locale") {
      c.Locale = value;
    } else if (name == "dir") {
      c.Dir = value;
    } else if (name == "handler") {
      c.Handler = value;
    } else {
      std::fprintf(stderr, "bridge-script: unknown setting %s\n", argv[i]);
      return 2;
    }
  }
  std::string s = velk::bridge::Script(c);
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}
