/*
 * Tests focus bindings end to end through a test window. A Form rebuilds three boxes bound to one
 * string, plus a focusable box that is not bound. Each table row builds a fresh Form, runs an
 * action, then checks the string and the committed focus. The misuse test expects the process to
 * die with the binding's error messages.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// Three fields bound to `which` ("a", "b", "c") and a plain button.
struct Form {
  uitest::Window w;
  std::string which;
  // buildB leaves the middle field out of the build, and bind turns off every FocusBind call, so a
  // pass can register no member at all.
  bool buildB = true, bind = true;
  std::uint64_t a = 0, b = 0, c = 0, other = 0;
  explicit Form(std::string initial) : which(std::move(initial)) {
    w.Attach([this](Context& ctx) {
      auto field = [&](float x, const char* v) {
        Element e = Box(ctx).Absolute().Left(x).Top(0).Size(40, 20);
        if (bind) e.FocusBind(&which, std::string(v));
        return e.ID();
      };
      a = field(0, "a");
      if (buildB) b = field(50, "b");
      c = field(100, "c");
      // The unbound box sits at x 150, so Click(160, 10) moves focus outside every member.
      other = Box(ctx).Absolute().Left(150).Top(0).Size(40, 20).Focusable().ID();
    });
    w.Frame();
    w.Settle();
  }
  std::uint64_t focused() { return w.Peek().committed.focused; }
  void rebuild() { w.Invalidate(), w.Settle(); }
};

TEST(FocusBind, Scenarios) {
  struct Row {
    const char* name;
    std::string initial;
    std::function<void(Form&)> act, check;
  };
  const Row rows[] = {
      {"an initial value focuses its member once built", "b", [](Form&) {},
       [](Form& f) { EXPECT_EQ(f.focused(), f.b); }},
      {"setting the variable to zero removes focus", "b",
       [](Form& f) {
         f.which.clear();
         f.rebuild();
       },
       [](Form& f) { EXPECT_EQ(f.focused(), 0u); }},
      {"clicking another member writes its value", "a", [](Form& f) { f.w.Click(110, 10); },
       [](Form& f) {
         EXPECT_EQ(f.which, "c");
         EXPECT_EQ(f.focused(), f.c);
       }},
      {"focus moving outside all members writes zero", "a", [](Form& f) { f.w.Click(160, 10); },
       [](Form& f) { EXPECT_EQ(f.which, ""); }},
      {"a wanted member not built keeps the value and gets focus when built again", "a",
       [](Form& f) {
         // With b not built, "b" matches no member, so the binding stays pending instead of
         // writing zero back. It focuses b once b exists again.
         f.buildB = false;
         f.which = "b";
         f.rebuild();
         EXPECT_EQ(f.which, "b");
         f.buildB = true;
         f.rebuild();
       },
       [](Form& f) {
         EXPECT_EQ(f.which, "b");
         EXPECT_EQ(f.focused(), f.b);
       }},
      {"a pass that binds nothing drops the binding; binding again re-reads the variable", "a",
       [](Form& f) {
         // No member registers in this pass, so the binding's epoch goes stale and
         // applyFocusBindings erases it. The new binding then reads "c" as its initial value and,
         // because that value is not empty, focuses c.
         f.bind = false;
         f.rebuild();
         EXPECT_TRUE(f.w.Peek().in.focusFields.empty());
         f.which = "c";
         f.bind = true;
         f.rebuild();
       },
       [](Form& f) { EXPECT_EQ(f.focused(), f.c); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Form f(r.initial);
    r.act(f);
    r.check(f);
  }
}

TEST(FocusBind, Misuse) {
  EXPECT_DEATH(
      {
        uitest::Window w;
        w.Attach([](Context& c) { Box(c).FocusBind(static_cast<int*>(nullptr), 1); });
        w.Frame();
      },
      "ui: FocusBind needs a non-nil pointer to a comparable value");
  EXPECT_DEATH(
      {
        uitest::Window w;
        int v = 0;
        w.Attach([&](Context& c) {
          // Both boxes bind the same variable with equal values, so the second call finds the
          // first member and aborts.
          Box(c).FocusBind(&v, 1);
          Box(c).FocusBind(&v, 1);
        });
        w.Frame();
      },
      "ui: FocusBind value bound twice in one window");
}

}  // namespace
}  // namespace velk::ui
