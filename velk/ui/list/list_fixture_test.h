// A window showing one list whose rows are boxes of known heights: the
// tests change the row set, the state and the heights between frames and
// read which rows were built and where they were placed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "velk/ui/list/list_internal.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui::listtest {

using namespace std::chrono_literals;

struct ListFixture {
  uitest::Window w;
  ListState s;
  int n = 100;
  // Row i's identity when keyed: ids[i]; rows are keyed once ids is filled.
  std::vector<int> ids;
  std::function<float(int)> height = [](int) { return 20.0f; };
  float listH = 200, gap = 0;
  std::vector<int> built;  // rows the builder ran for in the latest pass
  Element list;
  std::uint64_t listID = 0;
  bool changed = false, submitted = false;
  std::function<void(Context&)> before, after;
  std::function<void(Context&, int)> inRow;  // extra content of a row
  bool rowsForm = false;                     // rows given through Element::Rows

  explicit ListFixture(float winH = 200) : w({.Width = 200, .Height = winH}) {
    w.Attach([this](Context& c) {
      built.clear();
      if (before) before(c);
      auto row = [this, &c](int i) {
        built.push_back(i);
        Box(c).Height(height(i));
        if (inRow) inRow(c, i);
      };
      if (rowsForm) {
        list = List(c, &s, n);
        list.Rows([row](const ListRow& r) { row(r.Index); });
      } else {
        list = List(c, &s, n, row);
      }
      list.Width(200).Height(listH).Shrink(0).GapY(gap);
      listID = list.ID();
      changed |= list.Changed();
      submitted |= list.Submitted();
      if (after) after(c);
    });
  }
  void keyed() {
    ids.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = i;
    s.Key = [this](int i) { return ListKey(ids[static_cast<std::size_t>(i)]); };
  }
  void frame(base::Duration after_d = 0ms) {
    w.Clock().Advance(after_d);
    w.Peek().forgetRepaint();
    w.Frame();
  }
  // Frames until no more are asked for (time moving 16 ms a frame).
  int settle(int limit = 200) {
    int k = 0;
    for (; k < limit; ++k) {
      frame(16ms);
      if (!w.FrameWanted()) break;
    }
    return k;
  }
  detail::listInner& in() { return s.inner(); }
  detail::Engine& engine() { return w.Peek(); }
  // Row index to the committed top of its element, relative to the list.
  std::map<int, float> tops() {
    std::map<int, float> out;
    const detail::State* ls = listState();
    for (const detail::listRow& r : in().frame.rows)
      if (r.e && r.e->st) out[r.i] = r.e->st->y - (ls ? ls->y : 0);
    return out;
  }
  detail::State* listState() { return engine().state(listID); }
  // Scrolls the list as the wheel would between frames.
  void scrollBy(double dy) {
    detail::State* st = listState();
    st->scrollY = std::clamp(st->scrollY + dy, 0.0, std::max(0.0, st->contentH - static_cast<double>(st->h)));
  }
  std::vector<int> sortedBuilt() const {
    std::vector<int> b = built;
    std::sort(b.begin(), b.end());
    return b;
  }
  void reduceMotion() {
    w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    engine().themeChanged();
  }
};

}  // namespace velk::ui::listtest
