// expect: velk: the map key type cannot be encoded as JSON
// A map keyed by a record has no JSON form.
#include "velk/services.h"

struct Point {
  int X = 0;
  int Y = 0;
  auto operator<=>(const Point&) const = default;
};

template <>
struct base::json::Describe<Point> {
  static constexpr auto fields = std::tuple{base::json::F("x", &Point::X), base::json::F("y", &Point::Y)};
};

void bindGrid() {
  velk::Service s("Grid");
  s.Method("Cells", [](std::map<Point, std::string> cells) { return cells.size(); });
}
