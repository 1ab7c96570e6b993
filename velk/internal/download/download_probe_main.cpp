// download-probe URL SHA256 DEST CA_PEM_FILE CONNECT_TO [WAITING_FILE]: one
// download::Cached through a client that trusts the CA and reaches every
// host at CONNECT_TO ("127.0.0.1:<port>"); prints "ok" or the error. When
// the folder's lock is held elsewhere it first creates WAITING_FILE, so that
// a test can see it wait.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/file.h"
#include "velk/internal/download/download.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: download-probe URL SHA256 DEST CA_PEM_FILE CONNECT_TO [WAITING_FILE]\n");
    return 2;
  }
  base::Result<std::string> pem = base::ReadFile(argv[4]);
  if (!pem) {
    std::printf("%s\n", pem.error().Text().c_str());
    return 1;
  }
  std::string waiting = argc > 6 ? argv[6] : "";
  velk::download::Request req{
      .URL = argv[1],
      .SHA256 = argv[2],
      .Client = velk::download::NewClient({.TrustPEM = *pem, .ConnectTo = argv[5]}),
      .Waiting =
          [&](const std::string&) {
            if (!waiting.empty()) base::UniqueFd(::open(waiting.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
          },
  };
  base::Error err = velk::download::Cached(base::Background(), req, argv[3]);
  std::printf("%s\n", err ? err.Text().c_str() : "ok");
  return err ? 1 : 0;
}
