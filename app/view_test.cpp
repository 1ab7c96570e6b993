// The main view in a headless window: the sample team and a live team drawn
// to goldens, the title bar's hints, the cards, and input on the canvas.
// Regenerate the goldens with VELK_UPDATE_GOLDENS=1 and look at every
// picture before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "app/todo.h"
#include "app/view.h"
#include "app/engine.h"
#include "velk/internal/raster/raster.h"
#include "velk/ui/core/engine.h"
#include "internal/task/task.h"
#include "velk/ui/uitest/uitest.h"

namespace app {
namespace {

using std::chrono::minutes;

// The sample team at the harness clock's time.
std::shared_ptr<App> previewApp() {
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  model::Team t = model::PreviewTeam("/tmp/demo", at);
  return newApp(std::move(t), "");
}

TEST(MainView, PreviewGolden) {
  apptest::ViewHarness h(previewApp());
  h.settle();
  EXPECT_FALSE(h.ui().FrameWanted()) << "a settled sample team asks for no frames";
  base::Error err = h.GoldenText("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// The live team of four with the coder working on a delegated task, the
// tester waiting for the user and a pending proposal, read once.
struct LiveView {
  explicit LiveView(apptest::ViewHarness::Options window = {}) {
    auto todo = lt.Send("", "orchestrator", "做登录页");
    EXPECT_TRUE(todo.has_value());
    // The orchestrator's delegation, recorded as its tool would.
    task::Record rec{.ID = "T2", .From = "orchestrator", .To = "coder", .Task = "实现登录页的表单与校验"};
    rec.Sent = lt.fake->Now();
    rec.Delivery = std::string(task::kSent);
    EXPECT_TRUE(task::Store(lt.p.teamDir()).Put(rec).ok());
    lt.Status("orchestrator", "working");
    lt.Screen("orchestrator", {"● 委派 coder：实现登录页", "", "✓ 拆分完成", ""});
    lt.Status("coder", "working");
    lt.Screen("coder", {"● Edit login.go", "✓ 测试通过", "    "});
    lt.Status("tester", "blocked");
    lt.Screen("tester", {"? 允许运行 go test ./... 吗"});
    auto prop = lt.Propose("orchestrator", "reviewer", "评审");
    EXPECT_TRUE(prop.has_value());
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
    h = std::make_unique<apptest::ViewHarness>(a, window);
    // The stand-in server's clock times the tasks.
    a->now = [f = lt.fake.get()] { return f->Now(); };
    a->sampled = a->now();
    read();
  }
  void read() {
    h->app().live->refresh();
    h->settle();
  }
  apptest::LiveTeam lt;
  std::unique_ptr<apptest::ViewHarness> h;
};

TEST(MainView, LiveTeamGolden) {
  LiveView v;
  ASSERT_TRUE(v.h->app().loaded);
  base::Error err = v.h->GoldenText("main-team");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = v.h->Golden("main-team");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// The live team with its Todo returned, the Result pill above the Todo box,
// and the orchestrator's panel open, from the narrowest window up: the card
// is brought into view without leaving another under the pill or the Todo
// box. Regenerate with VELK_UPDATE_GOLDENS=1 and look at every picture.
TEST(MainView, MemberPanelKeepsCardsClearOfTheComposer) {
  for (const double width : {960.0, 1050.0, 1440.0, 1920.0}) {
    SCOPED_TRACE(fmt::format("{} wide", width));
    apptest::LiveTeam lt;
    base::Result<std::string> todo = lt.Send("", "orchestrator", "做登录页");
    ASSERT_TRUE(todo) << todo.error().Text();
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
    apptest::ViewHarness h(a, {.Width = width, .Height = 900});
    a->now = [f = lt.fake.get()] { return f->Now(); };
    a->opened = a->sampled = a->now();
    lt.Advance(minutes(3));
    ASSERT_FALSE(lt.Return(*todo, "做好了"));
    a->live->refresh();
    h.settle();
    a->open("orchestrator");
    h.settle();
    const std::string dump = h.Dump();
    const std::string pill = "group \"查看 Todo " + *todo + " 的 Result\"";
    const size_t at = dump.find(pill);
    ASSERT_NE(at, std::string::npos) << dump;
    double x = 0, y = 0, w = 0, hh = 0;
    ASSERT_EQ(std::sscanf(dump.c_str() + dump.find(" @", at), " @%lf,%lf %lfx%lf", &x, &y, &w, &hh), 4);
    // The pill, the box's chip and the pill's texts keep inside the
    // composer's column, the input row's width.
    const auto frame = [&](std::string_view what) {
      std::array<double, 4> f{0, 0, -1, 0};
      const size_t found = dump.find(what);
      if (found != std::string::npos) {
        std::sscanf(dump.c_str() + dump.find(" @", found), " @%lf,%lf %lfx%lf", &f[0], &f[1], &f[2], &f[3]);
      }
      return f;
    };
    const auto column = frame("\"给 Orchestrator 的 Todo\"");
    ASSERT_GT(column[2], 0) << dump;
    for (const std::string_view what : {std::string_view(pill), std::string_view("group \"全部 Todo\""),
                                        std::string_view("text \"· 查看\"")}) {
      const auto f = frame(what);
      ASSERT_GE(f[2], 0) << what << "\n" << dump;
      EXPECT_GE(f[0], column[0] - 0.5) << what << " leaves the column\n" << dump;
      EXPECT_LE(f[0] + f[2], column[0] + column[2] + 0.5) << what << " leaves the column\n" << dump;
    }
    const TreeLayout l = layoutTree(a->team);
    for (const TreeLayout::Placed& p : l.pos) {
      const double bottom = 52 + static_cast<double>(a->panY + a->zoom * (p.R.Y + p.R.H));
      EXPECT_LE(bottom, y) << p.ID << "'s card reaches under the Result pill\n" << dump;
    }
    if (width < 1900) {
      base::Error err = h.Golden(fmt::format("member-panel-result-{}", width));
      EXPECT_TRUE(err.ok()) << err.Text();
    }
  }
}

model::Member member(std::string id, std::string parent, model::Status s) {
  model::Member m;
  m.ID = id;
  m.Name = id == "lead" ? "主管" : id;
  m.Parent = std::move(parent);
  m.Agent = "claude";
  m.Status = s;
  return m;
}

// A small team shown without a live link, in one window for a whole table.
struct SmallView {
  SmallView() {
    model::Team t;
    t.Project = "demo";
    t.Workspace = "ws-1";
    t.Members = {member("lead", "", model::Status::Idle), member("dev", "lead", model::Status::Working)};
    h = std::make_unique<apptest::ViewHarness>(newApp(t, ""));
    h->settle();
  }
  App& a() { return h->app(); }
  std::string dump() {
    h->ui().Invalidate();
    h->settle();
    return h->Dump();
  }
  std::unique_ptr<apptest::ViewHarness> h;
};

// Whether the dump holds each of `want` and none of `never`.
void expectDump(const std::string& dump, std::initializer_list<std::string_view> want,
                std::initializer_list<std::string_view> never = {}) {
  for (std::string_view w : want) EXPECT_NE(dump.find(w), std::string::npos) << "missing " << w << " in\n" << dump;
  for (std::string_view n : never) EXPECT_EQ(dump.find(n), std::string::npos) << "unexpected " << n << " in\n" << dump;
}

TEST(MainView, Hints) {
  SmallView v;
  const model::Team base = v.a().team;
  struct Row {
    const char* name;
    std::function<void(App&)> set;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  const Row rows[] = {
      {"nothing to say", [](App&) {}, {"\"2/2 在线 · 1 工作中 · 0 待查看\""}, {"不可用", "待生效", "刷新失败"}},
      {"tavro down",
       [](App& a) { a.team.Offline = session::Unreachable{"tavro-down", "连接被拒绝"}; },
       {"group \"Tavro 不可用\"", "\"连接被拒绝 · 启动 Tavro 后自动刷新\""}},
      {"other session",
       [](App& a) { a.team.Offline = session::Unreachable{"other-session", "/tmp/sock"}; },
       {"group \"Team 在另一个 Tavro 会话中上线\"", "\"/tmp/sock · 切换到那个 Tavro 会话后自动刷新\""}},
      {"team down with unsent answers",
       [](App& a) {
         a.team.Offline = session::Unreachable{"team-down", ""};
         a.team.Unsent = {"P1", "P2"};
       },
       {"group \"Team 已下线\"",
        "\"工作空间已关闭，Team 配置与记录都保留 · Team 变更提议 P1、P2 的通知待送达，上线后由值守送出\""}},
      {"never online",
       [](App& a) { a.team.Offline = session::Unreachable{"never-online", ""}; },
       {"group \"Team 还没有上线\"", "\"Agent 会话都还没有启动\""}},
      {"an unknown reason shows nothing",
       [](App& a) { a.team.Offline = session::Unreachable{"elsewhere", ""}; },
       {},
       {"Team 还没有上线", "已下线"}},
      {"root offline with an unsent answer",
       [](App& a) {
         a.team.Members[0].Status = model::Status::Offline;
         a.team.Unsent = {"P3"};
       },
       {"group \"主管 不在线\"", "\"Team 变更提议 P3 的通知待送达，上线后由值守送出\""}},
      {"pending Members",
       [](App& a) {
         a.team.Members[1].Pending = "改了 agent";
         a.team.Members[0].Removed = false;
       },
       {"group \"1 个 Member 待生效\"", "\"Member 空闲且没有未完成的 Task 时生效\""}},
      {"a failed refresh keeps the team",
       [](App& a) { a.refreshErr = base::Error::New("读取 Tavro 超时"); },
       {"group \"刷新失败\"", "\"读取 Tavro 超时 · 显示的是上一次读到的内容，稍后自动重试\"", "\"2/2 在线"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    v.a().team = base;
    v.a().refreshErr = {};
    r.set(v.a());
    expectDump(v.dump(), r.want, r.never);
  }
}

// The hints that end in the bring-online button: a click starts a run with
// the hint's adjust flag and the engine brings the team up once.
TEST(MainView, HintsBringOnline) {
  apptest::LiveTeam lt;
  auto ups = std::make_shared<std::atomic<int>>(0);
  Engine e;
  e.UpTeam = [ups](Engine::Ctx, Engine::P, Engine::E, const session::Progress&) {
    ++*ups;
    return session::UpTeamResult{};
  };
  apptest::ViewHarness h(newLiveApp(lt.p, lt.UserEnv(), "", e));
  App& a = h.app();
  a.now = [f = lt.fake.get()] { return f->Now(); };
  a.live->refresh();
  h.settle();
  ASSERT_TRUE(a.loaded);
  const model::Team base = a.team;
  struct Row {
    const char* name;
    std::function<void(model::Team&)> set;
    std::string_view button;
    bool adjust;
  };
  const Row rows[] = {
      {"team down",
       [](model::Team& t) { t.Offline = session::Unreachable{"team-down", ""}; },
       "上线",
       false},
      {"root offline with an unsent answer",
       [](model::Team& t) {
         t.Members[0].Status = model::Status::Offline;
         t.Unsent = {"P3"};
       },
       "上线",
       false},
      {"pending Members", [](model::Team& t) { t.Members[1].Pending = "改了 agent"; }, "让调整生效", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a.closeUp();
    a.upping.reset();
    a.team = base;
    r.set(a.team);
    *ups = 0;
    h.ui().Invalidate();
    h.settle();
    ASSERT_TRUE(h.ClickLabel(r.button)) << h.Dump();
    ASSERT_TRUE(a.upping);
    EXPECT_EQ(a.upping->adjust, r.adjust);
    EXPECT_TRUE(a.upping->done);
    EXPECT_TRUE(a.upOpen);
    EXPECT_EQ(*ups, 1);
  }
}

// The drawn boxes of the title bar's items: each item with everything in it,
// cut where an element clips its children.
struct Box {
  float x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Box cut(Box a, Box b) { return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)}; }
Box joined(Box a, Box b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
Box drawn(const ui::detail::Node& n, Box clip) {
  const Box own{n.x, n.y, n.x + n.w, n.y + n.h};
  Box out = cut(own, clip);
  if (n.flags & ui::detail::kClipX) clip = cut(clip, {own.x0, clip.y0, own.x1, clip.y1});
  if (n.flags & ui::detail::kClipY) clip = cut(clip, {clip.x0, own.y0, clip.x1, own.y1});
  for (const ui::detail::Node* c = n.first; c; c = c->next) out = joined(out, drawn(*c, clip));
  return out;
}
const ui::detail::Node* titleBarOf(const ui::detail::Node& n, float width) {
  if (n.row && n.y == 0 && n.h == 52 && n.w == width) return &n;
  for (const ui::detail::Node* c = n.first; c; c = c->next) {
    if (const ui::detail::Node* f = titleBarOf(*c, width)) return f;
  }
  return nullptr;
}
std::string describe(const ui::detail::Node& n) {
  std::string s(n.text);
  for (const ui::detail::Node* c = n.first; c && s.empty(); c = c->next) s = describe(*c);
  return s;
}

// The sample team's title bar at every window width from the minimum up:
// its items never overlap one another and all lie inside the window; what
// does not fit gives way (the hints first).
TEST(MainView, TitleBarItemsNeverOverlap) {
  for (const double width : {960.0, 1024.0, 1280.0, 1440.0, 1920.0}) {
    SCOPED_TRACE(fmt::format("{} wide", width));
    apptest::ViewHarness h(previewApp(), {.Width = width, .Height = 900});
    h.settle();
    const ui::detail::Node* root = h.ui().Peek().root();
    ASSERT_NE(root, nullptr);
    const ui::detail::Node* bar = titleBarOf(*root, static_cast<float>(width));
    ASSERT_NE(bar, nullptr);
    const Box everywhere{-1e6f, -1e6f, 1e6f, 1e6f};
    std::vector<std::pair<std::string, Box>> items;
    std::string seen;
    for (const ui::detail::Node* c = bar->first; c; c = c->next) {
      if (c->flags & ui::detail::kInvisible) continue;  // hints that went
      const Box b = drawn(*c, everywhere);
      seen += fmt::format("{} [{}, {}]\n", describe(*c), b.x0, b.x1);
      if (!b.empty()) items.emplace_back(describe(*c), b);
    }
    // The items that never give way, and the buttons.
    for (std::string_view kept : {"velk-tavro", "示例数据", "Team 变更提议 P3", "1 等待你", "值守", "记录"}) {
      EXPECT_TRUE(std::ranges::any_of(items, [&](const auto& it) { return it.first == kept; })) << kept << "\n" << seen;
    }
    EXPECT_GE(items.size(), 8u) << seen;
    for (size_t i = 0; i < items.size(); ++i) {
      const Box& b = items[i].second;
      EXPECT_TRUE(b.x0 >= 0 && static_cast<double>(b.x1) <= width) << items[i].first << " leaves the window\n" << seen;
      for (size_t j = i + 1; j < items.size(); ++j) {
        EXPECT_TRUE(cut(b, items[j].second).empty()) << items[i].first << " overlaps " << items[j].first << "\n" << seen;
      }
    }
  }
}

// A hint of the title bar shows some of its title, whole or cut with "…"
// and inside its pill, beside its button; too narrow for any of it, the
// hint and its button go together. The choice settles: no frame is left
// asked for.
TEST(MainView, TitleBarHintsShowTextOrGo) {
  struct Bounds {
    double x = 0, w = 0;
  };
  // The bounds of the first line of the dump holding `what`; none: w < 0.
  const auto find = [](const std::string& dump, std::string_view what) {
    Bounds b{0, -1};
    const size_t at = dump.find(what);
    if (at == std::string::npos) return b;
    const size_t bounds = dump.find(" @", at);
    double y = 0, h = 0;
    if (bounds == std::string::npos || std::sscanf(dump.c_str() + bounds, " @%lf,%lf %lfx%lf", &b.x, &y, &b.w, &h) != 4) {
      b.w = -1;
    }
    return b;
  };
  bool hidden = false, whole = false;
  for (double width = 960; width <= 1920; width += 32) {
    SCOPED_TRACE(fmt::format("{} wide", width));
    apptest::ViewHarness h(previewApp(), {.Width = width, .Height = 900});
    h.settle();
    EXPECT_FALSE(h.ui().FrameWanted()) << "the hints settled";
    const std::string dump = h.Dump();
    const Bounds pill = find(dump, "group \"1 个 Member 待生效\"");
    const Bounds title = find(dump, "text \"1 个 Member 待生效\"");
    const Bounds button = find(dump, "button \"让调整生效\"");
    EXPECT_EQ(pill.w >= 0, button.w >= 0) << "the hint and its button go together\n" << dump;
    if (pill.w < 0) {
      hidden = true;
      continue;
    }
    ASSERT_GE(title.w, 0) << dump;
    EXPECT_GE(title.w, 12) << "a character and \"…\" at least\n" << dump;
    EXPECT_LE(title.x + title.w, pill.x + pill.w - 12 + 0.5) << "the title is not cut by the pill's edge\n" << dump;
    whole = whole || title.w > 100;
  }
  EXPECT_TRUE(hidden) << "too narrow at 960";
  EXPECT_TRUE(whole) << "whole at 1920";
}

// The texts a node draws, each with its drawn box (cut where an element
// clips its children); hidden elements draw nothing.
void drawnTexts(const ui::detail::Node& n, Box clip, std::vector<std::pair<std::string, Box>>& out) {
  if (n.flags & ui::detail::kInvisible) return;
  const Box own{n.x, n.y, n.x + n.w, n.y + n.h};
  if (!n.text.empty()) {
    if (const Box b = cut(own, clip); !b.empty()) out.emplace_back(std::string(n.text), b);
  }
  if (n.flags & ui::detail::kClipX) clip = cut(clip, {own.x0, clip.y0, own.x1, clip.y1});
  if (n.flags & ui::detail::kClipY) clip = cut(clip, {clip.x0, own.y0, clip.x1, own.y1});
  for (const ui::detail::Node* c = n.first; c; c = c->next) drawnTexts(*c, clip, out);
}

// Every text of the title bar, point by point over the widths where its
// items give way, with the offline hint of a team not yet online and with
// the sample's hint of pending Members: a text shows at least a character
// and "…", or nothing; never a lone or clipped "…" where an item went.
TEST(MainView, TitleBarTextsAreReadableOrGone) {
  struct Row {
    const char* name;
    std::function<void(model::Team&)> set;
    double from, to, step;  // the widths where its hint's detail gives way
  };
  const Row rows[] = {
      {"never online",
       [](model::Team& t) {
         t.Offline = session::Unreachable{"never-online", ""};
         t.Workspace.clear();
         t.Proposal.reset();
         for (model::Member& m : t.Members) m.Status = model::Status::Offline;
       },
       1180, 1204, 2},
      {"pending Members", [](model::Team&) {}, 960, 1200, 20},
  };
  // 16 points: less than any character and "…" at 12 points, more than the
  // "…" alone.
  constexpr float kReadable = 16;
  for (const Row& r : rows) {
    for (double width = r.from; width <= r.to; width += r.step) {
      SCOPED_TRACE(fmt::format("{}, {} wide", r.name, width));
      const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
      model::Team t = model::PreviewTeam("/tmp/demo", at);
      r.set(t);
      apptest::ViewHarness h(newApp(std::move(t), ""), {.Width = width, .Height = 600});
      h.settle();
      const ui::detail::Node* root = h.ui().Peek().root();
      ASSERT_NE(root, nullptr);
      const ui::detail::Node* bar = titleBarOf(*root, static_cast<float>(width));
      ASSERT_NE(bar, nullptr);
      std::vector<std::pair<std::string, Box>> texts;
      drawnTexts(*bar, {0, 0, static_cast<float>(width), 52}, texts);
      for (const auto& [text, b] : texts) {
        const auto chars = std::ranges::count_if(text, [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; });
        if (chars <= 1) continue;  // an icon
        EXPECT_GE(b.x1 - b.x0, kReadable) << "\"" << text << "\" shows " << b.x1 - b.x0 << " points";
      }
    }
  }
}

// The texts under a node with their own boxes and what of them is drawn
// (cut where an element clips its children); hidden elements draw nothing.
struct Shown {
  std::string text;
  Box own, seen;
};
void shownTexts(const ui::detail::Node& n, Box clip, std::vector<Shown>& out) {
  if (n.flags & ui::detail::kInvisible) return;
  const Box own{n.x, n.y, n.x + n.w, n.y + n.h};
  if (!n.text.empty()) out.push_back({std::string(n.text), own, cut(own, clip)});
  if (n.flags & ui::detail::kClipX) clip = cut(clip, {own.x0, clip.y0, own.x1, clip.y1});
  if (n.flags & ui::detail::kClipY) clip = cut(clip, {clip.x0, own.y0, clip.x1, own.y1});
  for (const ui::detail::Node* c = n.first; c; c = c->next) shownTexts(*c, clip, out);
}
const ui::detail::Node* nodeAt(const ui::detail::Node& n, float x, float w) {
  if (n.x == x && n.w == w) return &n;
  for (const ui::detail::Node* c = n.first; c; c = c->next) {
    if (const ui::detail::Node* f = nodeAt(*c, x, w)) return f;
  }
  return nullptr;
}

// The composer's column beside a Member's panel in the narrowest window
// (156 points): with a Todo running (its header, chain line, withdraw link
// and list chip), with none, and while writing, every text of the column is
// drawn whole, a character and "…" at least, or not at all, with the gap
// before it; the withdraw link and the list chip stay. Regenerate the
// pictures with VELK_UPDATE_GOLDENS=1 and look at them.
TEST(MainView, ComposerColumnBesideAPanelIsReadable) {
  struct Row {
    const char* name;
    bool running, composing;
    const char* golden;
  };
  for (const Row& r : {Row{"a Todo running", true, false, "composer-960-running"},
                       Row{"no Todo running", false, false, nullptr},
                       Row{"writing a Todo", true, true, "composer-960-writing"}}) {
    SCOPED_TRACE(r.name);
    apptest::LiveTeam lt;
    base::Result<std::string> todo = lt.Send("", "orchestrator", "做登录页，顺便把注册页的表单校验也改好");
    ASSERT_TRUE(todo) << todo.error().Text();
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
    apptest::ViewHarness h(a, {.Width = 960, .Height = 900});
    a->now = [f = lt.fake.get()] { return f->Now(); };
    a->opened = a->sampled = a->now();
    lt.Advance(minutes(2));
    if (!r.running) {
      // Returned before the window opened: the last Todo's chip, no pill.
      ASSERT_FALSE(lt.Return(*todo, "做好了"));
      lt.Advance(minutes(1));
      a->opened = a->now();
    }
    a->live->refresh();
    h.settle();
    a->open("orchestrator");
    a->composing = r.composing;
    h.settle();
    const std::string dump = h.Dump();
    const float W = canvasWidth(960, {.selected = true});
    const ComposerPlace at = placeComposer(W);
    ASSERT_EQ(at.width, 156) << "the narrowest column";
    const ui::detail::Node* root = h.ui().Peek().root();
    ASSERT_NE(root, nullptr);
    const ui::detail::Node* column = nodeAt(*root, at.left, at.width);
    ASSERT_NE(column, nullptr) << dump;
    std::vector<Shown> texts;
    shownTexts(*column, {0, 0, 960, 900}, texts);
    ASSERT_FALSE(texts.empty());
    for (const Shown& t : texts) {
      const auto chars = std::ranges::count_if(t.text, [](char ch) { return (static_cast<unsigned char>(ch) & 0xc0) != 0x80; });
      if (chars <= 1 || t.seen.empty()) continue;  // an icon, or a text that gave way
      EXPECT_FALSE(t.seen.x0 > t.own.x0 + 0.5f || t.seen.x1 < t.own.x1 - 0.5f)
          << "\"" << t.text << "\" is cut: " << t.seen.x1 - t.seen.x0 << " of " << t.own.x1 - t.own.x0 << " points shown\n"
          << dump;
      EXPECT_GE(t.own.x1 - t.own.x0, 16) << "\"" << t.text << "\" is less than a character and \"…\"\n" << dump;
    }
    if (r.running) {
      for (const std::string_view kept : {"撤回 Todo", "全部 Todo"}) {
        const size_t found = dump.find(fmt::format("\"{}", kept));
        ASSERT_NE(found, std::string::npos) << kept << "\n" << dump;
      }
    }
    if (r.golden) {
      base::Error err = h.Golden(r.golden);
      EXPECT_TRUE(err.ok()) << err.Text();
    }
  }
}

// The sample team's title bar: at 1440 the waiting hint gives way to the
// status line, the chips and the buttons, its title cut with "…"; at 960
// it is gone with its button. Not yet online, its hint's detail is cut or
// gone, never leaving a lone "…". Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(MainView, TitleBarGolden) {
  struct Row {
    double width;
    const char* golden;
    bool offline = false;  // not yet online: the offline hint and its button
  };
  const Row rows[] = {
      {1440, "title-bar-preview"},
      {960, "title-bar-preview-960"},
      {1440, "title-bar-offline", true},
      {1192, "title-bar-offline-1192", true},
      {1050, "title-bar-offline-1050", true},
      {960, "title-bar-offline-960", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.golden);
    std::shared_ptr<App> a = previewApp();
    if (r.offline) {
      a->team.Offline = session::Unreachable{"never-online", ""};
      a->team.Workspace.clear();
      a->team.Proposal.reset();
      for (model::Member& m : a->team.Members) m.Status = model::Status::Offline;
    }
    apptest::ViewHarness h(a, {.Width = r.width, .Height = 900});
    h.settle();
    const velk::raster::Image shot = h.ui().Capture();
    velk::raster::Image bar = velk::raster::NewImage(shot.W, 52);
    for (int64_t y = 0; y < bar.H; ++y) {
      std::memcpy(bar.Pix.data() + y * bar.Stride, shot.Pix.data() + y * shot.Stride, static_cast<size_t>(shot.W * 4));
    }
    base::Error err = ui::uitest::Golden(bar, r.golden);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

TEST(MainView, Cards) {
  SmallView v;
  const model::Team base = v.a().team;
  struct Row {
    const char* name;
    std::function<void(App&)> set;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  const Row rows[] = {
      {"the root without a task",
       [](App& a) { a.team.Members[0].Instructions = "拆分并委派"; },
       {"\"暂无 Todo · 拆分并委派\"", "\"暂无 Task\""}},
      {"offline: no meter",
       [](App& a) { a.team.Members[1].Status = model::Status::Offline; },
       {"\"未上线\"", "\"离线\""},
       {"上下文占用 未知\" @17"}},
      {"a delegated task from the user and a Member",
       [](App& a) {
         a.team.Members[0].Task = "T1";
         a.team.Members[0].Elapsed = std::chrono::seconds(90);
         a.team.Members[1].Task = "T2";
         a.team.Members[1].Source = "lead";
         a.team.Members[1].Elapsed = std::chrono::hours(25) + std::chrono::minutes(3);
       },
       {"\"你的 Todo T1\"", "\"1m\"", "\"T2\"", "text \"主管\"", "\"· 25h03m\""}},
      {"nudges and the stalled pill",
       [](App& a) {
         a.team.Members[0].Nudged = 2;
         a.team.Members[0].Task = "T1";
         a.team.Members[1].Task = "T2";
         a.team.Members[1].Source = "lead";
         a.team.Members[1].Stalled = true;
         a.team.Members[1].Nudged = 3;
       },
       {"\"已催促 2 次\"", "\"停滞\""},
       {"已催促 3 次"}},
      {"the meter",
       [](App& a) {
         a.team.Members[0].Context.Used = 0.796;
         a.team.Members[1].Context.Used = 0.8;
       },
       {"\"上下文占用 80%\"", "\"80%\""}},
      {"the screen and the time in status",
       [](App& a) {
         model::Member& m = a.team.Members[1];
         m.Screen = {"● 第一行", "✓   第二行    完成", "", "  "};
         m.Activity = "编辑中";
         m.History = model::history({{model::Status::Idle, 3}, {model::Status::Working, 5}});
       },
       {"text \"●\"", "\"第一行\"", "text \"✓\"", "\" 第二行  完成\"", "\"编辑中\"", "\"5m\""}},
      {"tags of pending and removed Members",
       [](App& a) {
         a.team.Members[1].Pending = "改了 agent";
         a.team.Members.push_back(member("old", "", model::Status::Idle));
         a.team.Members.back().Removed = true;
       },
       {"\"待生效\"", "\"待移出\""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    v.a().team = base;
    r.set(v.a());
    expectDump(v.dump(), r.want, r.never);
  }
}

TEST(MainView, CardLooks) {
  SmallView v;
  App& a = v.a();
  a.team.Members[1].Status = model::Status::Blocked;
  a.selected = "dev";
  // The look of a card is read from its pixels: the selection border is in
  // the work colour, 1.5 points wide, not the blocked one.
  v.dump();
  base::Error err = v.h->Golden("card-selected-blocked");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(MainView, TimeStripLooks) {
  SmallView v;
  App& a = v.a();
  // Every status the strip tells apart, the full 30 minutes on one card and
  // a few on the other: bars keep their heights, colours and places.
  a.team.Members[0].History = model::history({{model::Status::Idle, 4},
                                              {model::Status::Working, 7},
                                              {model::Status::Blocked, 3},
                                              {model::Status::Done, 5},
                                              {model::Status::Offline, 2},
                                              {model::Status::Unknown, 1},
                                              {model::Status::Working, 8}});
  a.team.Members[1].History = model::history({{model::Status::Working, 2}, {model::Status::Done, 1}});
  v.dump();
  base::Error err = v.h->Golden("card-time-strip");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(MainView, TitleBarTakesAtLeast52) {
  model::Team t;
  t.Members = {member("lead", "", model::Status::Idle)};
  apptest::ViewHarness h(newApp(t, ""), {.TitleBar = 28});
  h.settle();
  expectDump(h.Dump(), {"group \"画布\" @0,52 1440x848"});
}

TEST(MainView, Input) {
  SmallView v;
  App& a = v.a();
  ASSERT_TRUE(a.fitted);
  const float px = a.panX, py = a.panY;

  // A drag pans and ends the glide.
  a.glide = true;
  v.h->ui().Press(1000, 700);
  v.h->ui().Move(1030, 720);
  v.h->ui().Move(1040, 730);
  v.h->ui().Release(1040, 730);
  v.h->settle();
  EXPECT_FLOAT_EQ(a.panX, px + 40);
  EXPECT_FLOAT_EQ(a.panY, py + 30);
  EXPECT_FALSE(a.glide || a.fitted);

  // A scroll pans.
  a.fitted = true;
  const float sy = a.panY;
  v.h->ui().Scroll(1000, 700, 0, 25);
  v.h->settle();
  EXPECT_LT(a.panY, sy);
  EXPECT_FALSE(a.fitted);

  // The zoom buttons: 放大 up to 160%.
  a.zoom = 1.5f;
  v.dump();
  v.h->ui().Click(112, 852);
  v.h->settle();
  EXPECT_FLOAT_EQ(a.zoom, 1.6f);
  EXPECT_TRUE(a.glide);
  expectDump(v.dump(), {"\"160%\""});
  v.h->ui().Click(36, 852);
  v.h->settle();
  EXPECT_FLOAT_EQ(a.zoom, 1.6f * 5.f / 6.f);

  // A click on a card selects it.
  a.refit = true;
  v.dump();
  v.h->ui().Click(720, 300);
  v.h->settle();
  EXPECT_EQ(a.selected, "lead");
}

TEST(MainView, FramesOnlyWhileWorkFlowsAndMotionIsOn) {
  LiveView v;
  EXPECT_FALSE(v.h->ui().FrameWanted()) << "reduced motion: working connectors stand still";
  v.h->reduceMotion(false);
  v.h->settle(5);
  EXPECT_TRUE(v.h->ui().FrameWanted()) << "a working flow animates";
}

// Allocations over five frames of an unchanged window, after three to warm
// its buffers.
std::uint64_t steadyAllocations(apptest::ViewHarness& h) {
  for (int i = 0; i < 3; ++i) {
    h.ui().Invalidate();
    h.ui().Frame();
  }
  const std::uint64_t before = velk::ui::uitest::Allocations();
  for (int i = 0; i < 5; ++i) {
    h.ui().Invalidate();
    h.ui().Frame();
  }
  return velk::ui::uitest::Allocations() - before;
}

TEST(MainView, SteadyFramesAllocateNothing) {
  {
    SCOPED_TRACE("the sample team");
    apptest::ViewHarness h(previewApp());
    h.settle();
    EXPECT_EQ(steadyAllocations(h), 0u);
  }
  {
    // Working arcs, a waiting card, the proposal chip, the Todo in progress
    // with its delegation chain.
    SCOPED_TRACE("the live team");
    LiveView v;
    EXPECT_EQ(steadyAllocations(*v.h), 0u);
  }
  {
    // The narrowest composer beside a Member's panel, its texts giving way,
    // writing the team's first Todo under the longer placeholder.
    SCOPED_TRACE("the live team at 960 with a Member open");
    LiveView v({.Width = 960});
    v.h->app().open("orchestrator");
    v.h->app().composing = v.h->app().firstTodo = true;
    v.h->settle();
    EXPECT_EQ(steadyAllocations(*v.h), 0u);
  }
}

}  // namespace
}  // namespace app
