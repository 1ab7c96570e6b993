// The documents the SVG benchmarks read, shared so that the reader's and the
// loader's figures stand side by side: a picture of about 100 KB, twenty
// stroke icons, and a document of the most elements the reader accepts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velk/internal/svg/xml.h"

namespace svgbench {

// A picture of about 100 KB: a style sheet, gradients, grouped and
// transformed paths with long path data, shapes with presentation attributes.
inline std::string picture() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"800\" height=\"600\" viewBox=\"0 0 800 600\">\n"
      "<style><![CDATA[\n  .a { fill: #336699; stroke: none }\n  .b { fill: url(#g1); opacity: .8 }\n"
      "  #hero { stroke-width: 2px }\n]]></style>\n<defs>\n";
  for (int i = 0; i < 8; ++i) {
    s += fmt::format(
        "  <linearGradient id=\"g{}\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#fff\"/>"
        "<stop offset=\"1\" stop-color=\"rgb({}, 40, 80)\"/></linearGradient>\n",
        i, i * 30);
  }
  s += "</defs>\n";
  int i = 0;
  while (s.size() < 100 * 1024) {
    s += fmt::format("<g transform=\"translate({} {}) rotate({})\" class=\"{}\">\n", i % 40 * 20, i / 40 * 20, i % 360,
                     i % 2 ? "a" : "b");
    s += fmt::format("  <path d=\"M{} {}C{} {} {} {} {} {}S{} {} {} {}L{} {}Q{} {} {} {}Z\" fill-rule=\"evenodd\"/>\n", i,
                     i + 1, i + 2.5, i + 3.25, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10, i + 11, i + 12,
                     i + 13, i + 14, i + 15, i + 16, i + 17);
    s += fmt::format(
        "  <rect x=\"{}\" y=\"{}\" width=\"10\" height=\"5\" rx=\"2\" style=\"fill:#abc;stroke:#123\"/>\n"
        "  <circle cx=\"5\" cy=\"5\" r=\"3\" fill=\"url(#g{})\"/><use xlink:href=\"#hero\" x=\"1\"/>\n</g>\n",
        i, i, i % 8);
    ++i;
  }
  return s + "</svg>\n";
}

// Twenty small stroke icons, as icon sets write them.
inline std::vector<std::string> icons() {
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) {
    out.push_back(fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
        "<path d=\"M{} 12h14\"/><path d=\"M12 {}v14\"/><circle cx=\"12\" cy=\"12\" r=\"{}\"/>"
        "<polyline points=\"4 {} 12 20 20 {}\"/><rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\" ry=\"2\"/>"
        "</svg>",
        5 + i % 3, 5 + i % 4, 3 + i % 7, 8 + i % 5, 8 + i % 6));
  }
  return out;
}

// The largest document the reader accepts: 262,144 elements.
inline std::string large() {
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">";
  for (size_t i = 1; i < velk::svg::kMaxElements; ++i) {
    s += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>", i % 512, i / 512);
  }
  return s + "</svg>";
}

inline const std::string& doc(int which) {
  static const std::string kPicture = picture();
  static const std::string kLarge = large();
  return which == 0 ? kPicture : kLarge;
}

}  // namespace svgbench
