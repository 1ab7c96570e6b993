// The flexible box against Yoga: trees from tools/flexfixtures (a seeded
// random grammar and trees written by hand) built through the builder API,
// every box compared with Yoga's within 0.01 point. Regenerate with
// tools/flexfixtures (see its README).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/boxes.h"

namespace velk::ui {
namespace {

using nlohmann::json;
constexpr float kAuto = std::numeric_limits<float>::infinity();

float num(const json& v) { return v.get<float>(); }

// Builds one description node and its subtree; marks nodes in tree order.
void build(Context& c, const json& d, std::vector<detail::Node*>& order) {
  static const json kNone = json::object();
  const json& s = d.contains("s") ? d["s"] : kNone;
  Element e = Box(c);
  order.push_back(detail::nodeOf(e));
  e.Direction(s.value("rtl", false) ? RTL : LTR);
  if (s.value("row", false)) e.Row();
  if (s.value("reverse", false)) e.Reverse();
  int wrap = s.value("wrap", 0);
  if (wrap == 1) e.Wrap();
  if (wrap == 2) e.WrapReverse();
  e.Justify(s.value("justify", Align{8}))
      .AlignItems(s.value("align", Align{8}))
      .AlignSelf(s.value("self", Align{8}))
      .AlignContent(s.value("content", Align{8}));
  if (s.contains("gap")) e.GapX(num(s["gap"][0])).GapY(num(s["gap"][1]));
  auto four = [&](const char* key) {
    std::array<float, 4> v{};
    if (s.contains(key))
      for (std::size_t i = 0; i < 4; ++i) v[i] = s[key][i].is_null() ? kAuto : num(s[key][i]);
    return v;
  };
  auto pad = four("pad"), border = four("border"), margin = four("margin");
  e.Padding(pad[0], pad[1], pad[2], pad[3]).BorderWidth(border[0], border[1], border[2], border[3]);
  e.Margin(margin[0], margin[1], margin[2], margin[3]);
  auto length = [&](const char* key, Element (Element::*points)(float) const,
                    Element (Element::*percent)(float) const) {
    if (!s.contains(key) || s[key].is_null()) return;
    const json& l = s[key];
    (e.*(l[1].get<int>() == 2 ? percent : points))(num(l[0]));
  };
  length("w", &Element::Width, &Element::WidthPercent);
  length("h", &Element::Height, &Element::HeightPercent);
  length("minW", &Element::MinWidth, &Element::MinWidthPercent);
  length("minH", &Element::MinHeight, &Element::MinHeightPercent);
  length("maxW", &Element::MaxWidth, &Element::MaxWidthPercent);
  length("maxH", &Element::MaxHeight, &Element::MaxHeightPercent);
  length("basis", &Element::Basis, &Element::BasisPercent);
  // Grow gives an unset basis 0 percent, even for 0: the grammar gives
  // growing items a basis and leaves Grow out for the others.
  if (s.contains("grow") && num(s["grow"]) != 0) e.Grow(num(s["grow"]));
  e.Shrink(s.contains("shrink") ? num(s["shrink"]) : 1);
  if (s.value("abs", false)) e.Absolute();
  if (s.contains("inset")) {
    const json& in = s["inset"];
    auto side = [&](std::size_t i, Element (Element::*points)(float) const, Element (Element::*percent)(float) const) {
      if (in[i].is_null()) return;
      (e.*(in[i][1].get<int>() == 2 ? percent : points))(num(in[i][0]));
    };
    side(0, &Element::Top, &Element::TopPercent);
    side(1, &Element::Right, &Element::RightPercent);
    side(2, &Element::Bottom, &Element::BottomPercent);
    side(3, &Element::Left, &Element::LeftPercent);
  }
  if (d.contains("c")) {
    e.Children([&] {
      for (const json& child : d["c"]) build(c, child, order);
    });
  }
}

void compareFile(const char* file) {
  uitest::CompareBoxes({.path = std::string("testdata/flex/") + file,
                        .oracle = "Yoga",
                        .only = "VELK_FLEX_CASE",
                        .build = [](Context& c, const json& k, std::vector<detail::Node*>& order) {
                          build(c, k["tree"], order);
                        }});
}

TEST(FlexAgainstYoga, RandomTrees) { compareFile("random.json"); }
TEST(FlexAgainstYoga, TreesByHand) { compareFile("hand.json"); }

}  // namespace
}  // namespace velk::ui
