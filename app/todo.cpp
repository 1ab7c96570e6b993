#include "app/todo.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace app {

namespace {

// The open delegations, ordered by who sent them and then in Records order
// (the records live in one vector, so their addresses keep that order).
using Groups = std::vector<const model::Record*>;

bool byFrom(const model::Record* a, const model::Record* b) {
  return a->From != b->From ? a->From < b->From : a < b;
}

// Walks `chain` down its last Member's open delegations, copying every
// complete chain into out[n++] (keeping the storage out's chains already
// have) until n reaches kMaxChains.
void walk(const Groups& by, size_t members, Chain& chain, std::vector<Chain>& out, size_t& n) {
  if (n >= kMaxChains) return;
  const std::string_view member = chain.back().member;
  auto lo = std::ranges::lower_bound(by, member, std::less<>{},
                                     [](const model::Record* r) -> std::string_view { return r->From; });
  if (lo == by.end() || (*lo)->From != member || chain.size() > members) {
    if (n < out.size()) {
      out[n] = chain;
    } else {
      out.push_back(chain);
    }
    ++n;
    return;
  }
  // The chain grows below, so the name is read from the records, which stay.
  const std::string_view last = (*lo)->From;
  for (auto it = lo; it != by.end() && (*it)->From == last; ++it) {
    if (n >= kMaxChains) return;
    chain.push_back({(*it)->To, (*it)->Sent});
    walk(by, members, chain, out, n);
    chain.pop_back();
  }
}

struct Civil {
  int year;
  unsigned month, day, hour, minute;
};

Civil civil(const base::Time& t) {
  using namespace std::chrono;
  const sys_seconds s{seconds{t.Unix() + t.Offset()}};
  const sys_days d = floor<days>(s);
  const year_month_day ymd{d};
  const hh_mm_ss hms{s - d};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
          unsigned(hms.minutes().count())};
}

}  // namespace

size_t progress(const model::Team& t, const model::Record& r, std::vector<Chain>& out) {
  // Reused between calls: the view reckons the chains every frame.
  static thread_local Groups by;
  static thread_local Chain chain;
  by.clear();
  for (const model::Record& d : t.Records) {
    if (!d.From.empty() && d.Open()) by.push_back(&d);
  }
  std::ranges::sort(by, byFrom);
  chain.clear();
  chain.push_back({r.To, r.Sent});
  size_t n = 0;
  walk(by, t.Members.size(), chain, out, n);
  return n;
}

std::vector<Chain> progress(const model::Team& t, const model::Record& r) {
  std::vector<Chain> out;
  out.resize(progress(t, r, out));
  return out;
}

const model::Member* rootOf(const model::Team& t) noexcept {
  const model::Member* m = t.Root();
  if (m && m->ID == model::kBuilding) return t.Building ? &*t.Building : nullptr;
  return m;
}

const model::Record* openTodo(const model::Team& t) noexcept {
  for (auto it = t.Records.rbegin(); it != t.Records.rend(); ++it) {
    if (it->From.empty() && it->Open()) return &*it;
  }
  return nullptr;
}

const model::Record* lastTodo(const model::Team& t) noexcept {
  for (auto it = t.Records.rbegin(); it != t.Records.rend(); ++it) {
    if (it->From.empty() && !it->Open()) return &*it;
  }
  return nullptr;
}

float panelWidth(float W, bool wide) noexcept {
  if (wide) return W - 24;
  return std::min(std::min(940.f, std::max(560.f, 0.58f * W)), W - 324);
}

float reviewWidth(float W) noexcept { return std::min(520.f, std::max(420.f, 0.36f * W)); }

ComposerPlace placeComposer(float W) noexcept {
  float w = std::min(600.f, W - 392);
  if (w < 320) w = std::min(600.f, W - 220);
  float left = std::max(196.f, (W - w) / 2);
  if (left + w > W - 24) left = W - 24 - w;
  return {left, w};
}

std::string clock(const base::Time& t, const base::Time& now) {
  std::string out;
  clock(t, now, out);
  return out;
}

void clock(const base::Time& t, const base::Time& now, std::string& out) {
  const Civil a = civil(t), b = civil(now);
  auto to = std::back_inserter(out);
  if (a.year == b.year && a.month == b.month && a.day == b.day) {
    fmt::format_to(to, "{:02}:{:02}", a.hour, a.minute);
  } else {
    fmt::format_to(to, "{} 月 {} 日 {:02}:{:02}", a.month, a.day, a.hour, a.minute);
  }
}

std::string took(base::Duration d) {
  using namespace std::chrono;
  if (d < 1s) return "不到 1 秒";
  // Halves away from zero, as the engine's durations round.
  const auto s = duration_cast<seconds>(d + 500ms);
  return fmt::format("{} 秒", s.count());
}

}  // namespace app
