// library-probe MANIFEST CACHE_DIR CA_PEM_FILE CONNECT_TO: finds libghostty-vt
// with the manifest in MANIFEST, no resources or executable folder, CACHE_DIR
// as the user cache and no package identity, downloading through a client
// that trusts the CA and reaches every host at CONNECT_TO; then loads what it
// found. Prints "found <path>" or the search's error, then "load ok" or the
// load's error.
#include <cstdio>
#include <string>

#include "base/file.h"
#include "velk/plugins/terminal/internal/library/library.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: library-probe MANIFEST CACHE_DIR CA_PEM_FILE CONNECT_TO\n");
    return 2;
  }
  base::Result<std::string> manifest = base::ReadFile(argv[1]);
  base::Result<std::string> pem = base::ReadFile(argv[3]);
  if (!manifest || !pem) {
    std::printf("%s\n", (manifest ? pem.error() : manifest.error()).Text().c_str());
    return 1;
  }
  velk::library::Env env;
  env.UserCache = argv[2];
  env.Client = velk::download::NewClient({.TrustPEM = *pem, .ConnectTo = argv[4]});
  base::Result<std::string> path = velk::library::Find(base::Background(), *manifest, env);
  if (!path) {
    std::printf("%s\n", path.error().Text().c_str());
    return 1;
  }
  std::printf("found %s\n", path->c_str());
  base::Error err = velk::vt::Load(*path);
  std::printf("load %s\n", err ? err.Text().c_str() : "ok");
  return err ? 1 : 0;
}
