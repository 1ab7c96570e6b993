#include "velk/internal/svg/svgtest/svgtest.h"

#include <utility>

#include "base/error.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::svg::svgtest {

raster::Image ToRaster(const Pixels& p) {
  raster::Image img = raster::NewImage(p.W, p.H);
  for (size_t i = 0; i + 3 < p.Pix.size(); i += 4) {
    img.Pix[i] = p.Pix[i + 2];
    img.Pix[i + 1] = p.Pix[i + 1];
    img.Pix[i + 2] = p.Pix[i];
    img.Pix[i + 3] = p.Pix[i + 3];
  }
  return img;
}

Pixels FromRaster(const raster::Image& img) {
  Pixels p(img.W, img.H);
  for (int64_t y = 0; y < img.H; ++y) {
    for (int64_t x = 0; x < img.W; ++x) {
      const uint8_t* s = img.Pix.data() + y * img.Stride + x * 4;
      uint8_t* d = p.At(x, y);
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
  }
  return p;
}

Pixels Render(const Doc& doc, int64_t w, int64_t h, Color current, bool stretch) {
  Pixels p(w, h);
  doc.Draw(p.View(), current, stretch);
  return p;
}

std::unique_ptr<Doc> MustParse(std::string_view svg) {
  auto doc = Parse(svg);
  if (!doc) base::Misusef("svgtest: the document does not parse: {}", doc.error());
  return std::move(*doc);
}

Pixels RenderText(std::string_view svg, int64_t w, int64_t h, Color current) {
  return Render(*MustParse(svg), w, h, current);
}

void Save(const Pixels& p, std::string_view name) { raster::rastertest::Save(ToRaster(p), name); }

base::Error WritePNG(const std::string& path, const Pixels& p) {
  return raster::rastertest::WritePNG(path, ToRaster(p));
}

base::Result<Pixels> ReadPNG(const std::string& path) {
  raster::Image img = BASE_TRY(raster::rastertest::ReadPNG(path));
  return FromRaster(img);
}

}  // namespace velk::svg::svgtest
