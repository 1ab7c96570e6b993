/*
 * Tests for the toast list, driven through a test window whose virtual clock is moved to fixed
 * milliseconds after its creation. The Toasts fixture queues program actions into the next build
 * pass and finds the built cards by reading the engine's element slots. Its helpers read each
 * card's title, opacity and action button, and record every OnClose call by title. Each scenario
 * row gets a fresh fixture, so no toast, timer or focus carries over between rows.
 */
#include "velk/ui/widgets/toast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A window whose view runs the queued program actions of the next pass; the
// clock is read as milliseconds since the window was made.
struct Toasts {
  uitest::Window w{{400, 300, 1}};
  base::Time start;
  // Actions for the next pass, drained by the view on every build.
  std::vector<std::function<void(Context&)>> queued;
  std::vector<std::string> closed;  // OnClose calls, by title
  // Copied on every build, so OutsideAFrameNothingHappens can use a context whose frame has
  // already ended.
  Context ctx;                      // the view's context, kept past the frame
  Toasts() {
    start = w.Clock().Now();
    w.Attach([this](Context& c) {
      ctx = c;
      Box(c).Size(40, 40);
      // The vector is moved out and cleared before the loop runs, so an action that queues another
      // lands in a later pass instead of growing the vector being iterated.
      auto run = std::move(queued);
      queued.clear();
      for (auto& f : run) f(c);
    });
    // The first frame has no toasts, and it fixes the clock reading that start refers to.
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
  // Runs fn in a pass now.
  void program(std::function<void(Context&)> fn) {
    queued.push_back(std::move(fn));
    // The invalidation makes the frame rebuild and run the view, and so the queued action.
    w.Invalidate(), w.Frame(), w.Settle();
  }
  ui::Toast toast(const std::string& title, base::Duration timeout = {}) {
    ui::Toast t;
    t.Title = title, t.Timeout = timeout;
    // Captures the title by value, so closed records the title even after the Toast is copied into
    // the engine's list.
    t.OnClose = [this, title] { closed.push_back(title); };
    return t;
  }
  void add(ui::Toast t) {
    program([t = std::move(t)](Context& c) { c.AddToast(t); });
  }
  // Moves the clock to ms after the start and draws a frame.
  void at(std::int64_t ms) {
    const base::Time to = start.Add(milliseconds(ms));
    // Advances by the gap to an absolute target, so at(1000) twice in a row moves the clock by
    // zero and only forces another frame.
    w.Clock().Advance(to.Sub(w.Clock().Now()));
    w.Invalidate(), w.Frame(), w.Settle();
  }
  // The cards of the last build, top to bottom.
  std::vector<const Node*> cards() {
    std::vector<const Node*> out;
    // Scans the used slots in slot order and keeps those whose extra role is 22.
    for (std::int64_t i = 0; i < e().used(); ++i) {
      const Node& n = e().slot(i);
      if (detail::extraIn(n).role == 22) out.push_back(&n);
    }
    return out;
  }
  static std::string title(const Node* card) {
    // Descends only through first children and returns the first text node met, so a title nested
    // inside a sibling is not found.
    for (const Node* c = card->first; c; c = c->first) {
      if (c->kind == detail::kText) return std::string(c->text);
    }
    return {};
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const Node* c : cards()) out.push_back(title(c));
    return out;
  }
  float opacity(const std::string& t) {
    for (const Node* c : cards())
      if (title(c) == t) return c->opacitySet ? c->opacity : 1;
    return -1;
  }
  const Node* actionOf(const std::string& t) {
    for (const Node* c : cards())
      if (title(c) == t)
        for (const Node* k = c->first; k; k = k->next)
          if (k->flags & detail::kClickable) return k;
    return nullptr;
  }
  // Moves the pointer to the centre of the node's laid-out box.
  void moveOnto(const Node* n) { w.Move(n->x + n->w / 2, n->y + n->h / 2); }
};

using Strings = std::vector<std::string>;

TEST(Toast, Scenarios) {
  struct Row {
    const char* name;
    std::function<void(Toasts&)> run;
  };
  const Row rows[] = {
      {"a zero timeout means 4 s, fading in and out over 200 ms",
       [](Toasts& f) {
         f.add(f.toast("saved"));
         // Fade-in at 100 of 200 ms gives 0.5. The fade-out at 3900 has 100 ms left of 4000, which
         // also gives 0.5.
         f.at(100);
         EXPECT_FLOAT_EQ(f.opacity("saved"), 0.5f);
         f.at(2000);
         EXPECT_FLOAT_EQ(f.opacity("saved"), 1);
         f.at(3900);
         EXPECT_FLOAT_EQ(f.opacity("saved"), 0.5f);
         f.at(3999);
         // The card is still there at 3999 and goes exactly at 4000, when OnClose runs.
         EXPECT_EQ(f.titles(), Strings{"saved"});
         EXPECT_TRUE(f.closed.empty());
         f.at(4000);
         EXPECT_EQ(f.titles(), Strings{});
         EXPECT_EQ(f.closed, Strings{"saved"});
       }},
      {"a negative timeout stays and never fades out",
       [](Toasts& f) {
         f.add(f.toast("pinned", -seconds(1)));
         f.at(60000);
         EXPECT_EQ(f.titles(), Strings{"pinned"});
         EXPECT_FLOAT_EQ(f.opacity("pinned"), 1);
       }},
      {"the same message replaces the card and restarts its timer",
       [](Toasts& f) {
         f.program([](Context& c) { c.Toast("copied"); });
         const std::uint64_t card = f.cards().at(0)->id;
         // The repeat at 3000 restarts the 4 s timer, so the card lasts until 3000 + 4000 = 7000
         // rather than 4000.
         f.at(3000);
         f.program([](Context& c) { c.Toast("copied"); });
         EXPECT_EQ(f.titles(), Strings{"copied"});
         EXPECT_EQ(f.cards().at(0)->id, card) << "the card stays the same element";
         f.at(6900);
         EXPECT_EQ(f.titles(), Strings{"copied"});
         f.at(7000);
         EXPECT_EQ(f.titles(), Strings{});
       }},
      {"empty IDs get the next number",
       [](Toasts& f) {
         std::vector<std::string> ids;
         f.program([&](Context& c) {
           // The second identical "a" replaces the first, which is why three titles show. Still,
           // each add takes a number, so it gets toast-2 and an explicit ID still uses up number
           // 3.
           ids.push_back(c.AddToast({.Title = "a"}));
           ids.push_back(c.AddToast({.Title = "a"}));
           ids.push_back(c.AddToast({.ID = "x", .Title = "b"}));
           ids.push_back(c.AddToast({.Title = "c"}));
         });
         EXPECT_EQ(ids, (Strings{"toast-1", "toast-2", "x", "toast-4"}));
         EXPECT_EQ(f.titles(), (Strings{"a", "b", "c"}));
       }},
      {"five toasts show the newest three, then the next older",
       [](Toasts& f) {
         f.add(f.toast("1", seconds(10)));
         // "1" is added at 0 with 10 s. "2" to "5" are added at 1000, and "5" has only 3 s.
         f.at(1000);
         f.add(f.toast("2", seconds(30)));
         f.add(f.toast("3", seconds(30)));
         f.add(f.toast("4", seconds(30)));
         f.add(f.toast("5", seconds(3)));
         EXPECT_EQ(f.titles(), (Strings{"3", "4", "5"}));
         // "5" expires at 1000 + 3000 = 4000, so the next older "2" moves into the three visible
         // cards.
         f.at(4000);
         EXPECT_EQ(f.titles(), (Strings{"2", "3", "4"}));
         f.at(11000);
         // "1" expires at 10000 even though it was never visible, after "5".
         EXPECT_EQ(f.closed, (Strings{"5", "1"})) << "unseen toasts time out too";
       }},
      {"hovering a card pauses every timer",
       [](Toasts& f) {
         f.add(f.toast("hover"));
         f.at(1000);
         // Hovering at 1000 pauses with 1000 ms spent. The pointer leaves at 11000, so the
         // remaining 3000 ms end at 14000.
         f.moveOnto(f.cards().at(0));
         f.at(11000);
         EXPECT_FLOAT_EQ(f.opacity("hover"), 1);
         f.w.Move(5, 5);
         f.at(13999);
         EXPECT_EQ(f.titles(), Strings{"hover"});
         f.at(14000);
         EXPECT_EQ(f.titles(), Strings{});
       }},
      {"focus inside the toasts pauses every timer",
       [](Toasts& f) {
         ui::Toast t = f.toast("focus");
         t.Action = "undo", t.OnAction = [] {};
         f.add(std::move(t));
         f.at(1000);
         // Focus is set directly on the engine. The second at(1000) rebuilds without moving the
         // clock, so the pass sees the focus.
         f.e().committed.focused = f.actionOf("focus")->id;
         f.at(1000);
         EXPECT_TRUE(f.e().toasts.get().paused);
         f.at(11000);
         // Focus is cleared at 11000 and a rebuild follows at the same time. The timer resumes
         // there with 3000 ms left, ending at 14000.
         f.e().committed.focused = 0;
         f.at(11000);
         f.at(13999);
         EXPECT_EQ(f.titles(), Strings{"focus"});
         f.at(14000);
         EXPECT_EQ(f.titles(), Strings{});
       }},
      {"a window without focus pauses every timer",
       [](Toasts& f) {
         f.add(f.toast("blur"));
         f.at(1000);
         // The window is blurred from 1000 to 11000, which stretches the 4 s lifetime to 14000.
         f.w.WindowFocus(false);
         f.at(11000);
         f.w.WindowFocus(true);
         f.at(13999);
         EXPECT_EQ(f.titles(), Strings{"blur"});
         f.at(14000);
         EXPECT_EQ(f.titles(), Strings{});
         EXPECT_EQ(f.closed, Strings{"blur"});
       }},
      {"CloseToast closes one and calls OnClose once",
       [](Toasts& f) {
         f.add(f.toast("a"));
         f.add(f.toast("b"));
         f.program([](Context& c) { c.CloseToast("toast-1"); });
         EXPECT_EQ(f.titles(), Strings{"b"});
         // "b" times out by itself at 4000. "a" appears in closed only once, from CloseToast.
         f.at(10000);
         EXPECT_EQ(f.closed, (Strings{"a", "b"}));
       }},
      {"CloseToast with no ID closes all in order",
       [](Toasts& f) {
         // Negative timeouts keep all four from expiring, so only CloseToast("") removes them,
         // calling OnClose oldest first.
         f.add(f.toast("a", -seconds(1)));
         f.add(f.toast("b", -seconds(1)));
         f.add(f.toast("c", -seconds(1)));
         f.add(f.toast("d", -seconds(1)));
         f.program([](Context& c) { c.CloseToast(""); });
         EXPECT_EQ(f.titles(), Strings{});
         EXPECT_EQ(f.closed, (Strings{"a", "b", "c", "d"}));
       }},
      {"Escape while a card holds the focus closes it",
       [](Toasts& f) {
         ui::Toast t = f.toast("esc", -seconds(1));
         t.Action = "undo", t.OnAction = [] {};
         f.add(std::move(t));
         // No frame follows the focus change before the key, so the Escape is handled against the
         // card built in the add's pass.
         f.e().committed.focused = f.actionOf("esc")->id;
         f.w.Key(KeyEscape);
         EXPECT_EQ(f.titles(), Strings{});
         EXPECT_EQ(f.closed, Strings{"esc"});
       }},
      {"the action button calls OnAction, then closes the toast",
       [](Toasts& f) {
         std::vector<std::string> order;
         ui::Toast t = f.toast("deleted", -seconds(1));
         t.Action = "undo";
         t.OnAction = [&] { order.push_back("action"); };
         t.OnClose = [&] { order.push_back("close"); };
         f.add(std::move(t));
         const Node* b = f.actionOf("deleted");
         ASSERT_NE(b, nullptr);
         f.w.Click(b->x + b->w / 2, b->y + b->h / 2);
         EXPECT_EQ(f.titles(), Strings{});
         EXPECT_EQ(order, (Strings{"action", "close"}));
       }},
      {"an OnClose that adds a toast",
       [](Toasts& f) {
         ui::Toast t = f.toast("first", seconds(1));
         detail::Engine* e = &f.e();
         // A new toast is added from inside OnClose while "first" is being expired at 1000.
         // "second" is built in that same frame.
         t.OnClose = [e] { detail::addToast(*e, {.Title = "second", .Timeout = -seconds(1)}); };
         f.add(std::move(t));
         f.at(1000);
         EXPECT_EQ(f.titles(), Strings{"second"});
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Toasts f;
    r.run(f);
  }
}

TEST(Toast, OutsideAFrameNothingHappens) {
  Toasts f;
  Context c = f.ctx;
  // A context from an ended frame gets an empty ID and adds nothing, and the frame at 10 shows no
  // card.
  EXPECT_EQ(c.AddToast({.Title = "late"}), "");
  c.Toast("late");
  f.at(10);
  EXPECT_EQ(f.titles(), Strings{});
}

TEST(Toast, AddingAnnouncesTitleAndDescription) {
  Toasts f;
  platform::SurfaceEvent on;  // announcements travel with the trees sent to the host
  // Turning accessibility on first makes the window send trees that carry announcements.
  on.Kind = platform::kEventAccessStart;
  f.w.Event(on);
  f.add({.Title = "Saved", .Description = "3 files"});
  std::vector<std::string> a;
  for (const platform::AccessTree& t : f.w.Surface().Trees) a.insert(a.end(), t.Announcements.begin(), t.Announcements.end());
  ASSERT_GE(a.size(), 2u);
  // The title is announced first and then the description, as the last two announcements.
  EXPECT_EQ(a[a.size() - 2], "Saved");
  EXPECT_EQ(a.back(), "3 files");
}

}  // namespace
}  // namespace velk::ui
