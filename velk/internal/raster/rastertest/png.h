// Package rastertest helps test and look at what the CPU renderer draws: PNG
// files of its images, golden comparisons that show what differs, and a
// corpus of scenes built in code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/internal/raster/raster.h"

namespace velk::raster::rastertest {

// Writes the image as an 8-bit RGBA PNG of unpremultiplied colours.
base::Error WritePNG(const std::string& path, const Image& img);
// Reads an 8-bit RGBA (or RGB, grey, palette) PNG into a premultiplied image.
base::Result<Image> ReadPNG(const std::string& path);

// When VELK_RASTER_PNG names a folder, writes the image there as
// "<name>.png" so that a person can look at what a test checked; else nothing.
void Save(const Image& img, std::string_view name);

// Compares the image with the golden PNG: every byte of every pixel
// (premultiplied) within `tolerance`. On a difference it writes actual,
// expected and difference side by side to "<name>-failed.png" (in
// VELK_RASTER_PNG, else the system's temporary folder) and says where.
// With VELK_UPDATE_GOLDEN=1 it writes the golden instead.
base::Error CompareGolden(const Image& actual, const std::string& golden_path, int tolerance);

}  // namespace velk::raster::rastertest
