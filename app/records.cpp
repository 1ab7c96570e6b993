// The records panel: opening and closing it, its title-bar chip, the list of
// every task and proposal with its Member filter and state tabs, and the
// state pill the list and the details share.
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/todo.h"
#include "app/view.h"
#include "velk/ui/list/list_state.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

// recordsIn indexes this array. Index 0 shows every row, proposals included. Indexes 1 to 3 are
// exactly the words recordWord returns, so rows() filters tasks by comparing recordWord(*it) with
// kStateTabs[tab].
constexpr std::array<std::string_view, 4> kStateTabs = {"全部", "进行中", "已交回", "已撤回"};
// The label of the first Member filter. whoFilters gives it all = true, so rows() applies no
// Member filter under it, and recordList resets recordsOf to it when the chosen label no longer
// exists.
constexpr std::string_view kAllMembers = "全部 Member";

// One buffer for the texts of this file's builders: filled, then handed to
// one setter, which copies it.
std::string& scratch() {
  static std::string buf;
  // Each call empties the shared buffer, so any text built earlier in it must already be handed to
  // its setter. For example, listRow passes its label to Label() before top() and bottom() take
  // the buffer again.
  buf.clear();
  return buf;
}

}  // namespace

// Returned is checked first, so a record with both Returned and Cancelled set reads as returned
// here.
std::string_view recordWord(const model::Record& r) noexcept {
  if (!r.Returned.IsZero()) return "已交回";
  if (!r.Cancelled.IsZero()) return "已撤回";
  return "进行中";
}

// Any Status other than the three listed, "pending" or empty included, falls through to the
// pending word.
std::string_view proposalWord(const model::Proposal& p) noexcept {
  if (p.Status == "approved") return "已批准";
  if (p.Status == "rejected") return "已拒绝";
  if (p.Status == "superseded") return "被取代";
  return "待批准";
}

// The colour is chosen by exact word match. Words not listed, such as the withdrawn or superseded
// words, stay TextMuted. The pill's background is the same colour at 12% alpha.
ui::Element stateTag(ui::Context& c, std::string_view word) {
  const ui::Theme& t = win(c);
  ui::Color col = t.TextMuted;
  if (word == "已交回" || word == "已批准") {
    col = current->Done;
  } else if (word == "已拒绝") {
    col = t.Danger;
  } else if (word == "待批准") {
    col = t.Accent;
  } else if (word == "进行中") {
    col = current->Work;
  }
  return ui::Row(c).Height(20).PaddingX(8).Radius(10).Background(col.Alpha(0.12f)).Children([&] {
    ui::Text(c, word).FontSize(11).FontWeight(600).TextColor(col).NoWrap();
  });
}

// Lookup order is the team's Members first, then the Changes of the open proposal. If neither
// knows the id, the id itself comes back, so a departed Member still prints as its raw id. The
// returned view points into team data.
std::string_view App::nameView(std::string_view id) const {
  if (const model::Member* m = team.Member(id)) return m->Name;
  if (team.Proposal) {
    if (const model::Change* ch = team.Proposal->Change(id)) return ch->Name;
  }
  return id;
}

void App::openRecords(std::string_view id) {
  // The list opens on its newest records, wherever it was left scrolled
  // when the panel closed.
  if (!records && recordsList) recordsList->ScrollTo(0);
  // Closing the other side panels clears the selection and the review, reject, steward, up and
  // project panels, as OpeningAndClosing checks. The records state is set only after that.
  closeSides();
  records = true;
  record = id;
  // Only a returned record is marked viewed on opening; an open one stays unmarked.
  if (const model::Record* r = team.Record(id); r && !r->Returned.IsZero()) viewed[record] = true;
  refit = glide = true;
}

void App::openRecord(std::string_view id) {
  // The team's current pending proposal is not shown here: it goes to openReview, and the panel
  // ends up closed, as the tests check.
  if (team.Proposal && team.Proposal->ID == id) {
    openReview();
    return;
  }
  record = id;
  // With the panel closed, only the target is remembered; viewed is not touched.
  if (!records) return;
  if (const model::Record* r = team.Record(id); r && !r->Returned.IsZero()) viewed[record] = true;
}

void App::closeRecords() {
  // Clearing record means the next openRecords("") starts on the list rather than the last detail.
  records = false;
  record.clear();
  refit = glide = true;
}

void App::recordsButton(ui::Context& c) {
  const ui::Theme& t = win(c);
  ui::Element chip = ui::Row(c).Gap(6).Height(28).PaddingX(10).Radius(14).Cursor(1).Label("委派记录");
  // The chip stays highlighted while the panel is open, not only on hover. A click toggles the
  // panel, and opening through the chip always lands on the list.
  if (chip.Hovered() || records) chip.Background(t.SurfaceHover);
  chip.OnClick([this] {
    if (records) {
      closeRecords();
    } else {
      openRecords("");
    }
  });
  chip.Children([&] {
    ui::Icon(c, icons::Get("history")).FontSize(13).TextColor(t.TextMuted);
    ui::Text(c, "记录").FontSize(12).FontWeight(500).NoWrap();
  });
}

void App::recordsPanel(ui::Context& c, float W) {
  sidePanel(c, "records", reviewWidth(W)).Children([&] {
    // A record id is tried as a task first, then as a proposal. An id that matches neither, such
    // as a removed record, draws the list but leaves record set.
    if (const model::Record* r = record.empty() ? nullptr : team.Record(record)) {
      taskRecord(c, *r);
    } else if (const model::Proposal* p = record.empty() ? nullptr : team.ProposalOf(record)) {
      proposalRecord(c, *p);
    } else {
      recordList(c);
    }
  });
}

// title is a callback drawn inside a row with gap 8, so callers can put tags beside the title.
// back adds an arrow that clears record, which returns the panel to the list.
void App::recordsHeader(ui::Context& c, bool back, const std::function<void()>& title, std::string_view subtitle) {
  const ui::Theme& t = win(c);
  panelHeader(c, 10)
      .Children([&] {
        if (back) iconButton(c, "arrow-left", "返回列表").OnClick([this] { record.clear(); });
        ui::Column(c).Gap(3).Shrink(1).MinWidth(0).Children([&] {
          ui::Row(c).Gap(8).Children([&] { title(); });
          ui::Text(c, subtitle).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
        });
        ui::Spacer(c);
        iconButton(c, "x", "关闭").OnClick([this] { closeRecords(); });
      });
}

void App::counted(std::string& out) const {
  size_t todos = 0;
  for (const model::Record& r : team.Records) todos += r.From.empty() ? 1u : 0u;
  auto to = std::back_inserter(out);
  if (todos > 0) fmt::format_to(to, "{} 个 Todo · ", todos);
  fmt::format_to(to, "{} 个 Task · {} 份 Team 变更提议", team.Records.size() - todos, team.Proposals.size());
}

void App::whoFilters(std::vector<WhoFilter>& out) const {
  // Layout: slot 0 is the all filter, slot 1 the user's own (empty who), then one slot per Member
  // in team order.
  out.resize(2 + team.Members.size());
  out[0].label = kAllMembers, out[0].who.clear(), out[0].all = true;
  out[1].label = "你", out[1].who.clear(), out[1].all = false;
  for (size_t i = 0; i < team.Members.size(); ++i) {
    WhoFilter& f = out[2 + i];
    f.label = team.Members[i].Name;
    f.who = team.Members[i].ID;
    f.all = false;
  }
  // A label shared with another filter takes the Member's ID, until every
  // label is told apart or carries its ID already. Labels are counted before
  // a pass changes any, so both of a pair take their ID.
  static std::vector<unsigned char> twice;  // main thread; kept from frame to frame
  constexpr std::string_view sep = " · ";
  // Passes repeat while any label changed, since a newly suffixed label can collide again. Slots 0
  // and 1 are never renamed: two Members named "coder" become "coder · c1" and "coder · c2", and a
  // Member named like slot 1 becomes "你 · u1".
  for (bool changed = true; changed;) {
    changed = false;
    twice.assign(out.size(), 0);
    for (size_t i = 2; i < out.size(); ++i) {
      // The scan stops at the first equal label. Slots 0 and 1 are compared against but never
      // marked.
      for (size_t j = 0; j < out.size() && !twice[i]; ++j) twice[i] = j != i && out[j].label == out[i].label;
    }
    for (size_t i = 2; i < out.size(); ++i) {
      WhoFilter& f = out[i];
      if (!twice[i]) continue;
      const std::string_view l = f.label;
      // A label that already ends in " · " plus its own ID is left alone, so every pass adds at
      // most one suffix per label and the loop ends.
      if (l.size() >= sep.size() + f.who.size() && l.ends_with(f.who) &&
          l.substr(l.size() - f.who.size() - sep.size(), sep.size()) == sep) {
        continue;
      }
      f.label += sep;
      f.label += f.who;
      changed = true;
    }
  }
}

// A returning copy of the filters for callers that don't keep a buffer.
std::vector<App::WhoFilter> App::whoFilters() const {
  std::vector<WhoFilter> out;
  whoFilters(out);
  return out;
}

void App::rows(std::vector<ListRow>& out) {
  out.clear();
  whoFilters(whoBuf);
  const WhoFilter* f = nullptr;
  for (const WhoFilter& g : whoBuf) {
    // A recordsOf matching no label leaves f null, so byWho is false and nothing is filtered by
    // Member.
    if (g.label == recordsOf) {
      f = &g;
      break;
    }
  }
  const bool byWho = f && !f->all;
  // A negative or too-large tab reads as tab 0.
  const size_t tab = recordsIn >= 0 && static_cast<size_t>(recordsIn) < kStateTabs.size() ? size_t(recordsIn) : 0;
  if (tab == 0) {
    for (auto it = team.Proposals.rbegin(); it != team.Proposals.rend(); ++it) {
      // Proposals appear only under tab 0. The user's filter (empty who) drops every proposal; a
      // Member's filter keeps only the proposals that Member sent.
      if (byWho && (f->who.empty() || f->who != it->From)) continue;
      out.push_back(ListRow{.proposal = &*it, .at = it->Submitted});
    }
  }
  for (auto it = team.Records.rbegin(); it != team.Records.rend(); ++it) {
    // A Member's filter keeps tasks it gave or received. The user's filter has empty who, so it
    // keeps records whose From or To is empty, that is, the user's own.
    if (byWho && it->From != f->who && it->To != f->who) continue;
    if (tab != 0 && recordWord(*it) != kStateTabs[tab]) continue;
    out.push_back(ListRow{.task = &*it, .at = it->Sent});
  }
  // Newest first; rows of one time keep the order they were gathered in
  // (proposals, then tasks, each latest first). std::sort with that order
  // spelled out, since std::stable_sort takes a buffer from the heap on
  // every frame.
  std::sort(out.begin(), out.end(), [](const ListRow& a, const ListRow& b) {
    if (a.at != b.at) return a.at > b.at;
    if (!a.task != !b.task) return !a.task;
    // Rows of one kind and one time are ordered by descending address. Elements of each vector sit
    // at rising addresses and were gathered back to front, so this reproduces the gathered order.
    // For example, P1 and T2 sent at the same instant give P1 first.
    return a.task ? std::greater<const model::Record*>()(a.task, b.task)
                  : std::greater<const model::Proposal*>()(a.proposal, b.proposal);
  });
}

// A returning copy for callers that don't keep a buffer.
std::vector<App::ListRow> App::rows() {
  std::vector<ListRow> out;
  rows(out);
  return out;
}

void App::recordList(ui::Context& c) {
  const ui::Theme& t = win(c);
  std::string& sub = scratch();
  // The subtitle lives in the shared buffer and is consumed when recordsHeader draws it. The title
  // callback takes no buffer of its own.
  counted(sub);
  recordsHeader(
      c, false, [&] { ui::Text(c, "委派记录").FontSize(15).FontWeight(600).NoWrap(); }, sub);

  whoFilters(whoBuf);
  // A filter that disappeared, for instance through a removal or a rename that changed the
  // suffixes, is written back as the all filter, so the Select shows what rows() is actually
  // doing.
  if (std::none_of(whoBuf.begin(), whoBuf.end(), [&](const WhoFilter& f) { return f.label == recordsOf; })) {
    recordsOf = kAllMembers;
  }
  // Select reads labels from labelBuf, which is kept across frames and resized to the filter
  // count.
  labelBuf.resize(whoBuf.size());
  for (size_t i = 0; i < whoBuf.size(); ++i) labelBuf[i] = whoBuf[i].label;
  ui::Row(c)
      .Shrink(0)
      .Padding(12, 16, 12, 16)
      .Gap(8)
      .BorderWidth(0, 0, 1, 0)
      .BorderColor(t.Border)
      .Children([&] {
        c.Key("records-of");
        ui::Select(c, &recordsOf, labelBuf).Label("按 Member 筛选").Width(132);
        ui::Box(c).Grow(1).Children([&] {
          segmented(c, kStateTabs, recordsIn, [this](int i) { recordsIn = i; });
        });
      });

  // rowBuf is a member because the List's row callback and the ListState Key callback index it by
  // position after this function's locals are gone.
  rows(rowBuf);
  if (rowBuf.empty()) {
    // The message tells apart an empty history from filters that hide everything.
    const bool any = !team.Records.empty() || !team.Proposals.empty();
    ui::Column(c).Grow(1).Center().Padding(0, 24).Children([&] {
      ui::Text(c, any ? "没有符合筛选的记录" : "还没有委派记录：交出的 Task 和 Team 变更提议会列在这里")
          .FontSize(12.5f)
          .TextColor(t.TextMuted)
          .TextAlign(ui::AlignCenter);
    });
    return;
  }
  if (!recordsList) {
    // The ListState is created once, on the first non-empty list, and kept across closes.
    // openRecords resets its scroll.
    recordsList = std::make_unique<ui::ListState>();
    // Rows follow their record across new arrivals and filter changes.
    recordsList->Key = [this](int i) -> ui::ListKey {
      const ListRow& r = rowBuf[static_cast<size_t>(i)];
      return r.task ? std::string_view(r.task->ID) : std::string_view(r.proposal->ID);
    };
  }
  ui::List(c, recordsList.get(), static_cast<int>(rowBuf.size()), [this, &c](int i) {
    const ListRow& r = rowBuf[static_cast<size_t>(i)];
    if (r.task) {
      taskRow(c, *r.task);
    } else {
      proposalRow(c, *r.proposal);
    }
  }).Grow(1).Padding(6, 8, 12, 8);
}

void App::listRow(ui::Context& c, std::string_view id, const std::function<void()>& top,
                  const std::function<void()>& bottom) {
  const ui::Theme& t = win(c);
  // Keys the row's element by record id, so per-element state stays with the record rather than
  // the position.
  c.Key(id);
  std::string& label = scratch();
  label += "打开 ";
  label += id;
  label += " 的记录";
  // The label is handed over before Children runs top and bottom, which may take the shared buffer
  // again.
  ui::Element e = ui::Column(c).Padding(10).Gap(4).Radius(10).Cursor(1).Label(label);
  if (e.Hovered()) e.Background(t.SurfaceHover);
  // The id is copied into the callback because the view passed in may not outlive the frame.
  e.OnClick([this, id = std::string(id)] { openRecord(id); });
  e.Children([&] {
    ui::Row(c).Gap(8).Children([&] { top(); });
    ui::Row(c).Gap(6).Children([&] { bottom(); });
  });
}

void App::taskRow(ui::Context& c, const model::Record& r) {
  const ui::Theme& t = win(c);
  // The halves go by reference: a std::function holding more than two
  // references would allocate for every row of every frame.
  const auto top = [&] {
    // The 34-wide ID column matches the 34-wide empty Box that opens the bottom line, so both
    // lines start at the same offset.
    mono(c, r.ID, 12).FontWeight(600).Width(34).NoWrap();
    if (r.From.empty()) tag(c, "Todo");
    ui::Text(c, headlineOf(r)).FontSize(13).FontWeight(500).SingleLine().Grow(1).Shrink(1).MinWidth(0);
    stateTag(c, recordWord(r));
  };
  const auto bottom = [&] {
    ui::Box(c).Width(34);
    // One reading of now() serves both the sent time and the duration, so they agree with each
    // other.
    const base::Time at = now();
    std::string& line = scratch();
    auto to = std::back_inserter(line);
    // An empty From or To prints as the user's word rather than a name.
    fmt::format_to(to, "{} → {} · 送出于 ", r.From.empty() ? std::string_view("你") : nameView(r.From),
                   r.To.empty() ? std::string_view("你") : nameView(r.To));
    clock(r.Sent, at, line);
    fmt::format_to(to, " · 用时 {}", short_(r.Took(at)));
    // The clock is drawn only while r.Open() holds.
    if (r.Open()) clockText(c, r.Took(at));
    ui::Text(c, line).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
  };
  listRow(c, r.ID, std::ref(top), std::ref(bottom));
}

void App::proposalRow(ui::Context& c, const model::Proposal& p) {
  const ui::Theme& t = win(c);
  const auto top = [&] {
    mono(c, p.ID, 12).FontWeight(600).Width(34).NoWrap();
    // The head is built in the shared buffer; bottom takes the buffer afresh after the text has
    // been handed over.
    std::string& head = scratch();
    head += "Team 变更提议 · ";
    head += sentenceOf(p);
    ui::Text(c, head).FontSize(13).FontWeight(500).SingleLine().Grow(1).Shrink(1).MinWidth(0);
    stateTag(c, proposalWord(p));
  };
  const auto bottom = [&] {
    ui::Box(c).Width(34);
    std::string& line = scratch();
    auto to = std::back_inserter(line);
    fmt::format_to(to, "来自 {} · 提出于 ", nameView(p.From));
    clock(p.Submitted, now(), line);
    fmt::format_to(to, " · {} 个 Member", p.Changes.size());
    ui::Text(c, line).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
  };
  listRow(c, p.ID, std::ref(top), std::ref(bottom));
}

}  // namespace app
