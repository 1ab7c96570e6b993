#include "velk/internal/svg/path.h"

namespace velk::svg {

void Path::MoveTo(Point) {}
void Path::Begin() {}
void Path::LineTo(Point) {}
void Path::CubicTo(Point, Point, Point) {}
void Path::Close() {}
void Path::QuadTo(Point, Point) {}
void Path::ArcTo(double, double, double, bool, bool, Point) {}
void Path::Ellipse(double, double, double, double) {}
void Path::Rect(double, double, double, double, double, double) {}
Path ParsePath(std::string_view) { return {}; }

}  // namespace velk::svg
