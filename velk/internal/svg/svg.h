// Package svg reads SVG documents and draws them into RGBA images: the UI
// engine parses its icons and pictures once and draws each at the sizes it
// needs, any number of times, from any thread.
//
// This is the package's public face: Parse, and the drawing methods of Doc
// (drawable.h): Size, UsesCurrentColor, Draw and DrawRotated.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "velk/internal/svg/drawable.h"
#include "velk/internal/svg/xml.h"

namespace velk::svg {

// The caller's colour (what currentColor stands for), 8 bits a channel, not
// premultiplied.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
};

// A destination: W × H pixels of premultiplied R, G, B, A bytes, rows Stride
// bytes apart, pixel (x, y) at Pix[y·Stride + x·4]. The view never owns its
// bytes; Pix must hold (H − 1)·Stride + W·4 of them.
struct Image {
  std::span<uint8_t> Pix;
  int64_t W = 0;
  int64_t H = 0;
  int64_t Stride = 0;
};

// Reads a document and compiles it for drawing. Errors: ErrTooManyElements,
// ErrNoSVG, or "svg: " and the XML reader's message (wrapping its
// SyntaxError). Whatever a readable document holds that cannot be drawn is
// left out; parsing never fails for it.
base::Result<std::unique_ptr<Doc>> Parse(std::string_view data);

}  // namespace velk::svg
