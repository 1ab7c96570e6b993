// raster-dump renders the scene corpus, or one scene of it, to PNG files for
// a person to look at.
//
//   raster-dump [-o folder] [-size WxH] [scene]
//
// Without a scene name every scene of the corpus is written; -size redraws the
// dashboard at another size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/png.h"

int main(int argc, char** argv) {
  using namespace velk::raster;
  std::string folder = ".";
  std::string only;
  std::int64_t w = 0, h = 0;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "-size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ldx%ld", &w, &h) != 2 || w <= 0 || h <= 0) {
        fmt::print(stderr, "raster-dump: -size wants WxH, as 2880x1800\n");
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      fmt::print(stderr, "usage: raster-dump [-o folder] [-size WxH] [scene]\n");
      return 2;
    } else {
      only = a;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto corpus = rastertest::Corpus();
  if (w > 0) corpus[0].Scene = rastertest::Dashboard(w, h);
  int written = 0;
  for (auto& [name, scene] : corpus) {
    if (!only.empty() && name != only) continue;
    Renderer r;
    r.Render(scene);
    const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
    if (auto err = rastertest::WritePNG(path, r.Image)) {
      fmt::print(stderr, "raster-dump: {}\n", err);
      return 1;
    }
    fmt::print("{} ({}×{}, {} ops)\n", path, scene.Width, scene.Height, scene.Ops.size());
    written++;
  }
  if (written == 0) {
    fmt::print(stderr, "raster-dump: no scene named {}; the corpus has:", only);
    for (auto& n : corpus) fmt::print(stderr, " {}", n.Name);
    fmt::print(stderr, "\n");
    return 2;
  }
  return 0;
}
