// The grid against CSS Grid: seeded random grids from tools/gridfixtures,
// laid out by headless Chromium, built here through the builder API, every
// box compared with the browser's within 0.01 point. Regenerate with
// tools/gridfixtures (see its README, which also lists what the trees leave
// out and why).
#include <gtest/gtest.h>

#include <array>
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

std::vector<Track> tracks(const json& list) {
  std::vector<Track> out;
  for (const json& t : list) out.push_back(Track{.Kind = t[0].get<std::uint8_t>(), .Value = num(t[1])});
  return out;
}

std::array<float, 4> four(const json& v) {
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = v[i].is_null() ? kAuto : num(v[i]);
  return out;
}

// The grid and its items, in tree order, inside a column as large as the
// window that packs it at the top left.
void buildGrid(Context& c, float w, float h, const json& g, std::vector<detail::Node*>& order) {
  Box(c).Size(w, h).AlignItems(Align{0}).Children([&] {
    Element e = Box(c).Grid().Shrink(0).Width(num(g["w"]));
    order.push_back(detail::nodeOf(e));
    if (g.contains("h")) e.Height(num(g["h"]));
    const auto pad = four(g["pad"]), border = four(g["border"]);
    e.Padding(pad[0], pad[1], pad[2], pad[3]).BorderWidth(border[0], border[1], border[2], border[3]);
    e.GapX(num(g["gap"][0])).GapY(num(g["gap"][1]));
    const std::vector<Track> cols = tracks(g["cols"]), rows = tracks(g["rows"]);
    e.ColumnTracks(cols).RowTracks(rows);
    e.Justify(g["justify"].get<Align>())
        .AlignContent(g["content"].get<Align>())
        .JustifyItems(g["jitems"].get<Align>())
        .AlignItems(g["aitems"].get<Align>());
    e.Direction(g["rtl"].get<bool>() ? RTL : LTR);
    e.Children([&] {
      for (const json& it : g["items"]) {
        Element k = Box(c);
        order.push_back(detail::nodeOf(k));
        if (it.contains("w")) k.Width(num(it["w"]));
        if (it.contains("h")) k.Height(num(it["h"]));
        if (it.contains("margin")) {
          const auto m = four(it["margin"]);
          k.Margin(m[0], m[1], m[2], m[3]);
        }
        if (it.contains("col")) k.ColumnStart(it["col"].get<int>());
        if (it.contains("row")) k.RowStart(it["row"].get<int>());
        if (it.contains("colSpan")) k.ColumnSpan(it["colSpan"].get<int>());
        if (it.contains("rowSpan")) k.RowSpan(it["rowSpan"].get<int>());
        if (it.contains("jself")) k.JustifySelf(it["jself"].get<Align>());
        if (it.contains("aself")) k.AlignSelf(it["aself"].get<Align>());
      }
    });
  });
}

void compareFile(const char* file) {
  uitest::CompareBoxes({.path = std::string("testdata/grid/") + file,
                        .oracle = "browser",
                        .only = "VELK_GRID_CASE",
                        .build = [](Context& c, const json& k, std::vector<detail::Node*>& order) {
                          buildGrid(c, k["w"].get<float>(), k["h"].get<float>(), k["grid"], order);
                        }});
}

TEST(GridAgainstBrowser, RandomGrids) { compareFile("random.json"); }

}  // namespace
}  // namespace velk::ui
