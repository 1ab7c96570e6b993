// Package svgtest helps test and look at what the SVG renderer draws:
// documents drawn into owned images, PNG files of them, and the conformance
// harness that scores drawings against reference renderers' PNGs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/svg/svg.h"

namespace velk::svg::svgtest {

inline constexpr Color kBlack{0, 0, 0, 255};

// An owned RGBA image, premultiplied, rows of W·4 bytes.
struct Pixels {
  int64_t W = 0;
  int64_t H = 0;
  std::vector<uint8_t> Pix;

  Pixels() = default;
  Pixels(int64_t w, int64_t h) : W(w), H(h), Pix(static_cast<size_t>(w * h * 4), 0) {}
  Image View() { return {Pix, W, H, W * 4}; }
  const uint8_t* At(int64_t x, int64_t y) const { return Pix.data() + (y * W + x) * 4; }
  uint8_t* At(int64_t x, int64_t y) { return Pix.data() + (y * W + x) * 4; }
  friend bool operator==(const Pixels&, const Pixels&) = default;
};

// The raster package's image (blue, green, red, alpha) of the same pixels,
// for its PNG and golden helpers; and back.
raster::Image ToRaster(const Pixels& p);
Pixels FromRaster(const raster::Image& img);

// A fresh transparent w × h image with the document drawn into it.
Pixels Render(const Doc& doc, int64_t w, int64_t h, Color current = kBlack, bool stretch = false);

// Parses and renders; stops the test program with the parse error when the
// document does not parse.
Pixels RenderText(std::string_view svg, int64_t w, int64_t h, Color current = kBlack);

// The document, or the test program stops with the parse error.
std::unique_ptr<Doc> MustParse(std::string_view svg);

// When VELK_RASTER_PNG names a folder, writes "<name>.png" there.
void Save(const Pixels& p, std::string_view name);
base::Error WritePNG(const std::string& path, const Pixels& p);
base::Result<Pixels> ReadPNG(const std::string& path);

}  // namespace velk::svg::svgtest
