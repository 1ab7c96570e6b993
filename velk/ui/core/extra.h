// The parts of a node that few elements have, kept apart so that the node
// stays small: transforms and origins, pictures, gradient fills and borders,
// dividers, and what the widgets and accessibility set. Layout reads the
// pictures' sizes and the transforms, the painter reads everything, and the
// accessibility tree reads its part.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "velk/ui/ui.h"

namespace velk::platform {
struct AccessNode;
}  // namespace velk::platform

namespace velk::ui {
struct Bitmap;
class SVG;
}  // namespace velk::ui

namespace velk::ui::detail {

struct Node;

// A gradient as the painter reads it, from the public value or from a node.
struct LinearView {
  Color From, To;
  float Angle = 0, Start = 0, End = 0;
  bool Oklab = false;
  std::span<const GradientStop> Stops;
};
struct ConicView {
  std::span<const GradientStop> Stops;
  Point Center;
  float Angle = 0;
  bool Oklab = false;
};
// The paint parts an element rarely has, made in the pass arena on first
// write; gradient stops are copied into the arena too.
struct PaintExtra {
  ui::Transform transform;
  float originX = 0.5f, originY = 0.5f;
  bool originSet = false;
  bool backface = false;  // hidden while facing away
  float rotate = 0;       // an icon's rotation, degrees
  const Bitmap* image = nullptr;
  const SVG* svg = nullptr;
  Fit fit = FitContain;
  bool gray = false;
  LinearView grad;               // fill kind 1
  ConicView conic;               // fill kind 4
  std::uint8_t borderPaint = 0;  // 0 the border colour, 1 borderLinear, 2 borderConic
  LinearView borderLinear;
  ConicView borderConic;
  bool dividers = false;  // the first Dividers call's width and colour
  float dividerW = 0;
  Color dividerC;
  std::string_view accValue;
  Role role = 0;
  int level = 0;
  std::array<double, 3> accRange{};
  bool hasRange = false;
  bool expanded = false;
  Node* activeDescendant = nullptr;
  const std::function<void(platform::AccessNode&)>* accFill = nullptr;
  std::uint8_t hooks = 0;  // widget forwards seen (description, error, tooltip, step, vertical)
  // Accessibility relations and states the widgets set (access.cpp): help
  // text, the element naming this one (prefixed to an own label with
  // nameJoin), the position in a set, sorting (1 ascending, 2 descending).
  std::string_view description;
  const Node* nameFrom = nullptr;
  bool nameJoin = false;
  std::int64_t setPos = 0, setSize = 0;
  std::int8_t sort = 0;
  bool segment = false, search = false, invalid = false, choosesItems = false, chooseMany = false;
  bool expandable = false;
  double accStep = 0;
};
// The node's paint parts for writing (made on first use) and reading.
PaintExtra& extraOf(Node& n);
const PaintExtra& extraIn(const Node& n);

}  // namespace velk::ui::detail
