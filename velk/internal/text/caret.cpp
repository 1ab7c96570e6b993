// Caret, hit testing and selection geometry on a finished layout.
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/layout.h"

namespace velk::text {
namespace {

// Consecutive glyphs with equal Cluster and Runes: a ligature, or a base
// with its marks.
struct cluster {
  float x0 = 0, x1 = 0;  // left and right edges
  int start = 0;
  int runes = 0;
  bool rtl = false;
  float width() const { return x1 - x0; }
};

// Calls f(cluster) for every cluster of the line with at least one rune, in
// visual order.
template <class F>
void eachCluster(const Line& ln, F&& f) {
  const std::vector<Glyph>& gs = ln.Glyphs;
  for (size_t i = 0; i < gs.size();) {
    cluster c{gs[i].X, gs[i].X + gs[i].Advance, gs[i].Cluster, gs[i].Runes, gs[i].RTL};
    size_t j = i + 1;
    for (; j < gs.size() && gs[j].Cluster == c.start && gs[j].Runes == c.runes; j++) {
      c.x0 = std::min(c.x0, gs[j].X);
      c.x1 = std::max(c.x1, gs[j].X + gs[j].Advance);
    }
    i = j;
    if (c.runes > 0) f(c);
  }
}

// The x at which the line's text ends: its right edge, or its left edge on
// a right-to-left line.
float endEdge(const Line& ln) { return ln.RTL ? ln.X : ln.X + ln.Width; }

// A list that keeps its first 16 entries in place; the rectangles of one
// line rarely need more.
template <class T>
class smallList {
 public:
  size_t size() const { return n_ + more_.size(); }
  bool empty() const { return size() == 0; }
  T& operator[](size_t i) { return i < kFixed ? fixed_[i] : more_[i - kFixed]; }
  T& back() { return (*this)[size() - 1]; }
  void push_back(const T& v) {
    if (n_ < kFixed) fixed_[n_++] = v;
    else more_.push_back(v);
  }
  // A stable sort. The lists come nearly sorted, and an insertion sort
  // needs no buffer.
  template <class Less>
  void sort(Less less) {
    if (more_.empty()) {
      for (size_t i = 1; i < n_; i++) {
        const T v = fixed_[i];
        size_t j = i;
        for (; j > 0 && less(v, fixed_[j - 1]); j--) fixed_[j] = fixed_[j - 1];
        fixed_[j] = v;
      }
      return;
    }
    std::vector<T> all(fixed_.begin(), fixed_.end());
    all.insert(all.end(), more_.begin(), more_.end());
    std::stable_sort(all.begin(), all.end(), less);
    std::copy_n(all.begin(), kFixed, fixed_.begin());
    more_.assign(all.begin() + kFixed, all.end());
  }

 private:
  static constexpr size_t kFixed = 16;
  std::array<T, kFixed> fixed_{};
  size_t n_ = 0;
  std::vector<T> more_;
};

const std::vector<int>& boundariesOf(const Layout& l) {
  if (l.boundaries_.empty()) {
    Boundaries b;
    b.Reset(l.Runes);
    l.boundaries_ = b.GraphemeOffsets();
    if (l.boundaries_.empty()) l.boundaries_.push_back(0);
  }
  return l.boundaries_;
}

bool isBoundary(const std::vector<int>& b, int i) { return std::binary_search(b.begin(), b.end(), i); }

// Among stops within 0.01 of x, the first that arrives in the direction of
// the move, else the last.
CaretPosition choose(std::span<const caretStop> stops, float x, int dir) {
  const caretStop* last = nullptr;
  for (const caretStop& s : stops) {
    if (std::abs(s.x - x) > 0.01f) continue;
    if (s.arrival == dir) return s.position;
    last = &s;
  }
  return last ? last->position : stops.front().position;
}

}  // namespace

std::span<const float> Line::lineCarets() const {
  if (!carets_.empty()) return carets_;
  const int n = std::max(End - Start, 0);
  std::vector<float> x(static_cast<size_t>(n) + 1, 0);
  std::vector<bool> set(static_cast<size_t>(n) + 1, false);
  auto in = [&](int i) { return i >= Start && i <= End; };
  eachCluster(*this, [&](const cluster& c) {
    for (int k = 0; k < c.runes; k++) {
      if (!in(c.start + k)) continue;
      const float f = static_cast<float>(k) / static_cast<float>(c.runes) * c.width();
      const auto j = static_cast<size_t>(c.start + k - Start);
      x[j] = c.rtl ? c.x1 - f : c.x0 + f;
      set[j] = true;
    }
  });
  eachCluster(*this, [&](const cluster& c) {
    const int e = c.start + c.runes;
    if (!in(e) || set[static_cast<size_t>(e - Start)]) return;
    x[static_cast<size_t>(e - Start)] = c.rtl ? c.x0 : c.x1;
    set[static_cast<size_t>(e - Start)] = true;
  });
  // Indexes no cluster starts take the caret of the next index that has one.
  for (size_t j = x.size(); j-- > 0;) {
    if (set[j]) continue;
    x[j] = j + 1 < x.size() ? x[j + 1] : endEdge(*this);
    set[j] = true;
  }
  carets_ = std::move(x);
  return carets_;
}

std::span<const caretStop> Layout::visualStops(int line) const {
  const Line& ln = Lines[static_cast<size_t>(line)];
  if (!ln.stops_.empty()) return ln.stops_;
  const std::vector<int>& bounds = boundariesOf(*this);
  const std::span<const float> carets = ln.lineCarets();
  std::vector<float> up(carets.begin(), carets.end());
  std::vector<caretStop> stops;
  const int n = std::max(ln.End - ln.Start, 0);
  std::vector<bool> stopped(static_cast<size_t>(n) + 1, false);
  auto in = [&](int i) { return i >= ln.Start && i <= ln.End; };
  eachCluster(ln, [&](const cluster& c) {
    for (int k = 0; k <= c.runes; k++) {
      const int i = c.start + k;
      if (!isBoundary(bounds, i)) continue;
      const float f = c.width() * static_cast<float>(k) / static_cast<float>(c.runes);
      const float x = c.rtl ? c.x1 - f : c.x0 + f;
      int arrival = k == 0 ? -1 : k == c.runes ? 1 : 0;
      if (c.rtl) arrival = -arrival;
      const Affinity a = k == c.runes ? Upstream : Downstream;
      if (in(i)) {
        if (k == c.runes) up[static_cast<size_t>(i - ln.Start)] = x;
        stopped[static_cast<size_t>(i - ln.Start)] = true;
      }
      stops.push_back({{i, a}, x, arrival});
    }
  });
  for (auto it = std::lower_bound(bounds.begin(), bounds.end(), ln.Start); it != bounds.end() && *it <= ln.End;
       ++it) {
    const auto j = static_cast<size_t>(*it - ln.Start);
    if (stopped[j]) continue;
    stops.push_back({{*it, Downstream}, carets[j], 0});
    stopped[j] = true;
  }
  if (stops.empty()) stops.push_back({{ln.Start, Downstream}, ln.X, 0});
  std::stable_sort(stops.begin(), stops.end(), [](const caretStop& a, const caretStop& b) { return a.x < b.x; });
  ln.upstream_ = std::move(up);
  ln.stops_ = std::move(stops);
  return ln.stops_;
}

int Layout::caretLine(int index, Affinity a) const {
  if (Lines.empty()) return -1;
  const int count = static_cast<int>(Lines.size());
  // The first line that ends at or after the index; a line ending exactly at
  // it holds it only when the index lies in a gap after it (a line break)
  // or it is the last line.
  auto it = std::partition_point(Lines.begin(), Lines.end(), [&](const Line& ln) { return ln.End < index; });
  int i = static_cast<int>(it - Lines.begin());
  for (; i < count; i++) {
    const Line& ln = Lines[static_cast<size_t>(i)];
    if (ln.End > index) break;
    if (ln.End == index && (i == count - 1 || Lines[static_cast<size_t>(i) + 1].Start > index)) break;
  }
  if (i >= count) i = count - 1;
  if (a == Upstream && i > 0 && index == Lines[static_cast<size_t>(i)].Start &&
      index == Lines[static_cast<size_t>(i) - 1].End) {
    i--;
  }
  return i;
}

int Layout::LineAt(int index) const { return caretLine(index, Downstream); }

CaretBox Layout::CaretAt(CaretPosition p) const {
  if (Lines.empty()) return {};
  const int index = std::clamp(p.Index, 0, static_cast<int>(Runes.size()));
  const int li = caretLine(index, p.Affinity);
  const Line& ln = Lines[static_cast<size_t>(li)];
  const int j = std::clamp(index - ln.Start, 0, std::max(ln.End - ln.Start, 0));
  // A downstream caret needs only the line's carets: the stops would first
  // find the grapheme boundaries of the whole text, the cost of a keystroke
  // in a long paragraph.
  if (p.Affinity != Upstream) return {ln.lineCarets()[static_cast<size_t>(j)], ln.Y, ln.Height};
  (void)visualStops(li);
  return {ln.upstream_[static_cast<size_t>(j)], ln.Y, ln.Height};
}

CaretBox Layout::Caret(int index) const { return CaretAt({index, Downstream}); }

namespace {

// The line at a height: the first whose bottom lies below y, or the last.
size_t lineAtY(const std::vector<Line>& lines, float y) {
  auto it = std::partition_point(lines.begin(), lines.end(), [&](const Line& ln) { return !(ln.Y + ln.Height > y); });
  return it == lines.end() ? lines.size() - 1 : static_cast<size_t>(it - lines.begin());
}

}  // namespace

CaretPosition Layout::PositionAt(float x, float y) const {
  if (Lines.empty()) return {};
  const std::span<const caretStop> stops = visualStops(static_cast<int>(lineAtY(Lines, y)));
  // The stops are sorted by x, so the nearest lie around where x would go;
  // every stop as near as the nearest is then weighed in order.
  const auto at = std::partition_point(stops.begin(), stops.end(), [&](const caretStop& s) { return s.x < x; });
  size_t k = static_cast<size_t>(at - stops.begin());
  if (k == stops.size()) k--;
  if (k > 0 && std::abs(stops[k - 1].x - x) <= std::abs(stops[k].x - x)) k--;
  const float d = std::abs(stops[k].x - x);
  size_t lo = k, hi = k + 1;
  while (lo > 0 && std::abs(stops[lo - 1].x - x) == d) lo--;
  while (hi < stops.size() && std::abs(stops[hi].x - x) == d) hi++;
  const caretStop* best = &stops[lo];
  for (size_t i = lo + 1; i < hi; i++) {
    if (stops[i].position.Index == best->position.Index && stops[i].position.Affinity == Downstream) best = &stops[i];
  }
  return best->position;
}

int Layout::IndexAt(float x, float y) const {
  if (Lines.empty()) return 0;
  const Line& ln = Lines[lineAtY(Lines, y)];
  const std::span<const float> carets = ln.lineCarets();
  size_t best = 0;
  for (size_t j = 1; j < carets.size(); j++) {
    if (std::abs(carets[j] - x) < std::abs(carets[best] - x)) best = j;
  }
  return ln.Start + static_cast<int>(best);
}

CaretPosition Layout::MoveCaret(CaretPosition p, int dir) const {
  if (Lines.empty() || dir == 0) return p;
  dir = dir < 0 ? -1 : 1;
  const float cx = CaretAt(p).X;
  const int li = caretLine(std::clamp(p.Index, 0, static_cast<int>(Runes.size())), p.Affinity);
  const std::span<const caretStop> stops = visualStops(li);
  const caretStop* found = nullptr;
  if (dir > 0) {
    for (const caretStop& s : stops) {
      if (s.x > cx + 0.001f) {
        found = &s;
        break;
      }
    }
  } else {
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
      if (it->x < cx - 0.001f) {
        found = &*it;
        break;
      }
    }
  }
  if (found) return choose(stops, found->x, dir);
  // Off the end of the line: to the next line in the direction of the move.
  const int step = Lines[static_cast<size_t>(li)].RTL ? -dir : dir;
  const int next = li + step;
  if (next < 0 || next >= static_cast<int>(Lines.size())) return p;
  const std::span<const caretStop> there = visualStops(next);
  return choose(there, dir > 0 ? there.front().x : there.back().x, dir);
}

std::vector<Range> Layout::SelectionRanges(CaretPosition a, CaretPosition b) const {
  std::vector<Range> out;
  if (Lines.empty()) return out;
  const int runes = static_cast<int>(Runes.size());
  int la = caretLine(std::clamp(a.Index, 0, runes), a.Affinity);
  int lb = caretLine(std::clamp(b.Index, 0, runes), b.Affinity);
  float xa = CaretAt(a).X, xb = CaretAt(b).X;
  if (la > lb) {
    std::swap(la, lb);
    std::swap(xa, xb);
  }
  const std::vector<int>& bounds = boundariesOf(*this);
  for (int li = la; li <= lb; li++) {
    const Line& ln = Lines[static_cast<size_t>(li)];
    float lo = ln.X, hi = ln.X + ln.Width;
    if (la == lb) {
      lo = std::min(xa, xb);
      hi = std::max(xa, xb);
    } else if (li == la) {
      (ln.RTL ? hi : lo) = xa;
    } else if (li == lb) {
      (ln.RTL ? lo : hi) = xb;
    }
    (void)visualStops(li);
    auto it = std::lower_bound(bounds.begin(), bounds.end(), ln.Start);
    for (; it != bounds.end() && it + 1 != bounds.end() && *it < ln.End && *(it + 1) <= ln.End; ++it) {
      const int g0 = *it, g1 = *(it + 1);
      const float x0 = ln.carets_[static_cast<size_t>(g0 - ln.Start)];
      const float x1 = ln.upstream_[static_cast<size_t>(g1 - ln.Start)];
      const float left = std::min(x0, x1), right = std::max(x0, x1);
      if (right > left && left >= lo - 0.01f && right <= hi + 0.01f) out.push_back({g0, g1});
    }
    if (li < lb && Lines[static_cast<size_t>(li) + 1].Start > ln.End) {
      out.push_back({ln.End, Lines[static_cast<size_t>(li) + 1].Start});
    }
  }
  std::sort(out.begin(), out.end(), [](const Range& x, const Range& y) { return x.Start < y.Start; });
  size_t n = 0;
  for (const Range& r : out) {
    if (n > 0 && r.Start <= out[n - 1].End) {
      out[n - 1].End = std::max(out[n - 1].End, r.End);
    } else {
      out[n++] = r;
    }
  }
  out.resize(n);
  return out;
}

std::vector<Rect>& Layout::AppendSelection(std::vector<Rect>& out, int start, int end, bool continues) const {
  const int lo = std::min(start, end);
  const int hi = continues ? static_cast<int>(Runes.size()) + 1 : std::max(start, end);
  const float size = Params.Style.Size > 0 ? Params.Style.Size : 14;
  const size_t mine = out.size();  // rectangles before it are the caller's
  // The lines that can meet [lo, hi): from the first ending at or after lo.
  auto first = std::partition_point(Lines.begin(), Lines.end(), [&](const Line& ln) { return ln.End < lo; });
  for (auto it = first; it != Lines.end() && it->Start < hi; ++it) {
    const Line& ln = *it;
    if (ln.End < lo) continue;
    smallList<Rect> rects;
    eachCluster(ln, [&](const cluster& c) {
      const int a = std::max(c.start, lo), b = std::min(c.start + c.runes, hi);
      if (a >= b) return;
      Rect r{c.x0, ln.Y, c.width(), ln.Height};
      if (a > c.start || b < c.start + c.runes) {  // part of the cluster
        float f0 = static_cast<float>(a - c.start) / static_cast<float>(c.runes);
        float f1 = static_cast<float>(b - c.start) / static_cast<float>(c.runes);
        if (c.rtl) std::tie(f0, f1) = std::pair(1 - f1, 1 - f0);
        r.X = c.x0 + f0 * c.width();
        r.W = (f1 - f0) * c.width();
      }
      if (!rects.empty()) {
        Rect& prev = rects.back();
        if (r.X >= prev.X - 0.01f && r.X <= prev.X + prev.W + 0.01f) {
          prev.W = std::max(prev.X + prev.W, r.X + r.W) - prev.X;
          return;
        }
      }
      rects.push_back(r);
    });
    const bool last = it + 1 == Lines.end();
    if (lo <= ln.End && ln.End < hi && ((!last && (it + 1)->Start > ln.End) || (last && continues))) {
      const float w = size / 3;
      rects.push_back({ln.RTL ? ln.X - w : ln.X + ln.Width, ln.Y, w, ln.Height});
    }
    rects.sort([](const Rect& x, const Rect& y) { return x.X < y.X; });
    for (size_t i = 0; i < rects.size(); i++) {
      const Rect& r = rects[i];
      if (!(r.W > 0)) continue;
      if (out.size() > mine) {
        Rect& prev = out.back();
        if (prev.Y == r.Y && r.X <= prev.X + prev.W + 0.01f) {
          prev.W = std::max(prev.X + prev.W, r.X + r.W) - prev.X;
          continue;
        }
      }
      out.push_back(r);
    }
  }
  return out;
}

std::vector<Rect> Layout::Selection(int start, int end) const {
  std::vector<Rect> out;
  AppendSelection(out, start, end, false);
  return out;
}

std::vector<Rect> Layout::SelectionOn(int start, int end, bool continues) const {
  std::vector<Rect> out;
  AppendSelection(out, start, end, continues);
  return out;
}

std::vector<Rect> Layout::SelectionVisual(int start, int end, bool continues) const {
  std::vector<Rect> out;
  AppendSelection(out, start, end, continues);
  return out;
}

}  // namespace velk::text
