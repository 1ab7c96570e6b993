#include "velk/internal/svg/flatten.h"

namespace velk::svg {

void Polys::Reset() noexcept {}
void Polys::Start(Point) {}
void Polys::End(bool) {}
std::span<const Point> Polys::Poly(size_t) const noexcept { return {}; }
void Polys::Transform(const Matrix&) noexcept {}
void Flatten(const Path&, bool, const Matrix&, Polys&) {}
int Steps(Point, Point, Point, Point) noexcept { return 1; }
Point Bezier(Point, Point, Point, Point, double) noexcept { return {}; }
std::optional<Box> Bounds(const Path&) noexcept { return std::nullopt; }
Extremes Extrema(double, double, double, double) noexcept { return {}; }

}  // namespace velk::svg
