// svg-render: draws one SVG file into a PNG at a size and colour, for a
// person to look at what the renderer makes of it.
//
//   svg-render [-w W] [-h H] [-color RRGGBB[AA]] [-stretch] in.svg out.png
//
// Without -w and -h the document's own size is used (24 × 24 when it has
// none); with only one of them the other keeps the document's proportions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "velk/internal/svg/svg.h"
#include "velk/internal/svg/svgtest/svgtest.h"
#include "velk/internal/svg/values.h"

namespace {

int usage() {
  fmt::print(stderr, "usage: svg-render [-w W] [-h H] [-color RRGGBB[AA]] [-stretch] in.svg out.png\n");
  return 2;
}

bool positive(std::string_view s, int64_t& out) {
  char* end = nullptr;
  std::string t(s);
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || v <= 0 || v > 16384) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velk;
  int64_t w = 0, h = 0;
  svg::Color color = svg::svgtest::kBlack;
  bool stretch = false;
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto next = [&]() -> std::string_view { return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view(); };
    if (a == "-w") {
      if (!positive(next(), w)) return usage();
    } else if (a == "-h") {
      if (!positive(next(), h)) return usage();
    } else if (a == "-color") {
      std::string_view v = next();
      if (!v.empty() && v[0] == '#') v.remove_prefix(1);
      auto c = svg::ParseHex(v);
      if (!c) return usage();
      auto b = [](double x) { return static_cast<uint8_t>(std::lround(x * 255)); };
      color = {b(c->R), b(c->G), b(c->B), b(c->A)};
    } else if (a == "-stretch") {
      stretch = true;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (in.empty() || out.empty()) return usage();
  auto data = base::ReadFile(in);
  if (!data) {
    fmt::print(stderr, "svg-render: {}\n", data.error());
    return 1;
  }
  auto doc = svg::Parse(*data);
  if (!doc) {
    fmt::print(stderr, "svg-render: {}: {}\n", in, doc.error());
    return 1;
  }
  auto [dw, dh] = (*doc)->Size();
  if (dw <= 0 || dh <= 0) dw = dh = 24;
  // Sizes from the document are held within 1..16384 before any conversion.
  auto px = [](double v) { return static_cast<int64_t>(std::lround(std::clamp(v, 1.0, 16384.0))); };
  if (w == 0 && h == 0) {
    w = px(dw);
    h = px(dh);
  } else if (w == 0) {
    w = px(static_cast<double>(h) * dw / dh);
  } else if (h == 0) {
    h = px(static_cast<double>(w) * dh / dw);
  }
  svg::svgtest::Pixels img = svg::svgtest::Render(**doc, w, h, color, stretch);
  if (auto err = svg::svgtest::WritePNG(out, img)) {
    fmt::print(stderr, "svg-render: {}\n", err);
    return 1;
  }
  return 0;
}
