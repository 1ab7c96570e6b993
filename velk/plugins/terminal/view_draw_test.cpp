// What the terminal view paints, read from the display list: the selection,
// the cursor shapes, decorations, the scroll bar, padding and transparency,
// and a synchronized-output hold that the program never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/plugins/terminal/clock.h"
#include "velk/plugins/terminal/testing_test.h"
#include "velk/ui/paint/paint.h"

namespace velk::terminal {
namespace {

// Checks the terminal view's drawing by painting one frame of a real session into a bare scene and
// reading its flattened operations. The cases cover the selection fill and its recoloured text,
// cursor shapes and sizes, a block on a wide character, underline metrics, scroll bar placement,
// padding extension, transparency, and a synchronized-output hold that ends after one second. The
// fixture's paint empties the scene and every row's recordings first, so each check sees every row
// drawn fresh from its display list. fills picks the plain fills of one colour for the checks.
ui::Color opaque(vt::RGB c) { return ui::Color{c.R, c.G, c.B, 255, {}}; }

class ViewDraw : public ViewTest {
 protected:
  // Also called by hand at the end of each table pass, so the next openAt starts a new session.
  // The clock is reset so a fake one does not outlive the case.
  void TearDown() override {
    ViewTest::TearDown();
    setClock(nullptr);
  }

  view& v() { return *term->state().v; }

  // The view's last frame painted alone, in the view's device pixels, with
  // the rows kept by reference copied in.
  const scene::Scene& paint() {
    view& vw = v();
    ui::Painter& p = w->Peek().paintState.get().painter;
    scene::Scene& s = *p.s;
    // Empties every list of the shared scene, so the result holds only this frame's view.
    s.Ops.clear(), s.Glyphs.clear(), s.Stops.clear(), s.Effects.clear(), s.Words.clear(), s.Wide.clear();
    s.Canvases.clear();
    // Painter state as a fresh frame starts: the view's scale, full opacity, no transform, and the
    // whole element as the clip.
    p.scale = vw.scale, p.opacity = 1, p.transform = {}, p.opaque = false;
    p.clip = {0, 0, width_, height_};
    // Tests change rows by hand, behind the recordings' backs.
    for (rowCache& l : vw.lines) l.back.Clear(), l.text.Clear();
    vw.draw(p, {0, 0, width_, height_});
    return scene::Flat(s, flat_);
  }

  // Every session gets the dark theme unless the options name a theme.
  void openAt(float width, float height, float scale, Options o = {}) {
    width_ = width, height_ = height;
    if (!o.Theme) o.Theme = std::shared_ptr<Theme>(DarkTheme());
    open(static_cast<double>(width), static_cast<double>(height), static_cast<double>(scale), std::move(o));
  }

  // The plain fills of a colour, in painting order.
  static std::vector<scene::Rect> fills(const scene::Scene& s, scene::Color c) {
    std::vector<scene::Rect> out;
    for (const scene::Op& op : s.Ops) {
      // Only borderless fills count; a stroked outline has a border and is matched separately.
      if (op.Kind == scene::Kind::Fill && op.Border == scene::Float4{} && op.Color == c) out.push_back(op.Rect);
    }
    return out;
  }
  static scene::Color col(ui::Color c) { return scene::Color{c.R, c.G, c.B, c.A}; }

  // The grid's origin and cell size in device pixels.
  float gx() const { return static_cast<float>(term->state().v->ox); }
  float gy() const { return static_cast<float>(term->state().v->oy); }
  float cw() const { return static_cast<float>(term->state().v->cellW); }
  float ch() const { return static_cast<float>(term->state().v->cellH); }

  // The element's size in points, as opened.
  float width_ = 0, height_ = 0;
  scene::Scene flat_;
};

TEST_F(ViewDraw, SelectionCoversItsColumnsAndRecoloursTextOnlyWithSelectionText) {
  // Two passes: with no selection text colour the row is drawn once, unclipped; with one, it is
  // drawn in three clipped parts.
  for (bool withText : {false, true}) {
    SCOPED_TRACE(withText ? "SelectionText" : "no SelectionText");
    auto theme = std::shared_ptr<Theme>(DarkTheme());
    if (withText) theme->SelectionText = ui::Color{255, 255, 0, 255, {}};
    conn = std::make_shared<recordConn>();
    openAt(480, 200, 1, {.Theme = theme});
    feed("abcdefgh");
    // The selection is set on the row by hand, columns 3 to 5 inclusive; draw reads these fields
    // directly.
    v().lines[0].sel = true, v().lines[0].selA = 3, v().lines[0].selB = 5;
    v().cursor.Visible = false;  // a block cursor clips its own cell
    const scene::Scene& s = paint();

    // Expected only while the dark theme has no selection colour with non-zero alpha, since draw
    // would prefer it.
    scene::Color sel = col(opaque(v().colors.Foreground));
    sel.A = 77;
    const std::vector<scene::Rect> r = fills(s, sel);
    ASSERT_EQ(r.size(), 1U) << "the foreground at alpha 77 over columns 3 to 5";
    // Three columns starting at column 3: selB − selA + 1.
    EXPECT_FLOAT_EQ(r[0].X, gx() + 3 * cw());
    EXPECT_FLOAT_EQ(r[0].W, 3 * cw());
    EXPECT_FLOAT_EQ(r[0].H, ch());

    const auto clips = std::count_if(s.Ops.begin(), s.Ops.end(), [](const scene::Op& op) {
      return op.Kind == scene::Kind::PushClip;
    });
    const bool recoloured = std::any_of(s.Glyphs.begin(), s.Glyphs.end(), [](const scene::Glyph& g) {
      return g.Color == scene::Color{255, 255, 0, 255};
    });
    EXPECT_EQ(clips, withText ? 3 : 0) << "the row is drawn in three clipped parts only to recolour the middle";
    EXPECT_EQ(recoloured, withText);
    // Ends this session, so the next pass opens its own.
    TearDown();
  }
}

TEST_F(ViewDraw, CursorShapes) {
  struct row {
    const char* name;
    float scale;
    int style;  // the option: 0 block, 1 bar, 2 underline
    bool focused;
    const char* text;
    float w, h;  // device pixels; 0 for a cell's width or height
    bool outline;
    int reported = -1;  // the style the emulator reports instead (3: a hollow block)
  } rows[] = {
      {"bar at scale 1: 2 points", 1, 1, true, "ab", 2, 0, false},
      {"bar at scale 2: 1.5 points", 2, 1, true, "ab", 3, 0, false},
      {"underline at scale 1", 1, 2, true, "ab", 0, 2, false},
      {"focused block", 1, 0, true, "ab", 0, 0, false},
      {"unfocused block: a one-pixel outline", 1, 0, false, "ab", 0, 0, true},
      {"focused hollow block: an outline still", 1, 0, true, "ab", 0, 0, true, 3},
      {"unfocused hollow block", 1, 0, false, "ab", 0, 0, true, 3},
  };
  // Each row opens a new session with NoBlink set and types two characters, which puts the cursor
  // at column 2.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    conn = std::make_shared<recordConn>();
    focus = r.focused;
    openAt(200, 60, r.scale, {.Cursor = r.style, .NoBlink = true});
    feed(r.text);
    // Replaces the cursor style the view read from the emulator.
    if (r.reported >= 0) v().cursor.Style = r.reported;
    const scene::Scene& s = paint();
    const view& vw = v();
    // Assumes the dark theme has no cursor colour of its own; cursorRect would otherwise prefer it
    // when the program sets none.
    const scene::Color cc = col(vw.colors.HasCursor ? opaque(vw.colors.Cursor) : opaque(vw.colors.Foreground));
    const float left = gx() + 2 * cw();
    const scene::Op* found = nullptr;
    // The last matching op wins: either a plain fill in the cursor colour or an outline with that
    // border colour.
    for (const scene::Op& op : s.Ops) {
      if (op.Kind != scene::Kind::Fill) continue;
      if ((op.Color == cc && op.Border == scene::Float4{}) || (op.BorderColor == cc && op.Border != scene::Float4{})) {
        found = &op;
      }
    }
    ASSERT_NE(found, nullptr) << "no cursor drawn";
    EXPECT_FLOAT_EQ(found->Rect.X, left);
    // Sizes are in device pixels: a 1.5-point bar rounds to 2 pixels at scale 1 and to 3 pixels at
    // scale 2.
    EXPECT_FLOAT_EQ(found->Rect.W, r.w > 0 ? r.w : cw());
    EXPECT_FLOAT_EQ(found->Rect.H, r.h > 0 ? r.h : ch());
    if (r.h > 0) {
      EXPECT_FLOAT_EQ(found->Rect.Y, gy() + ch() - r.h) << "at the cell's bottom";
    }
    EXPECT_EQ(found->Border != scene::Float4{}, r.outline);
    if (r.outline) {
      // A stroke one device pixel wide.
      EXPECT_EQ(found->Border, (scene::Float4{1, 1, 1, 1}));
    }
    TearDown();
  }
}

TEST_F(ViewDraw, BlockOnTheSecondHalfOfAWideCharacterCoversBothColumns) {
  focus = true;
  openAt(200, 60, 1, {.Cursor = 0, .NoBlink = true});
  feed("中\x1b[D");  // back onto the character's second column
  view& vw = v();
  // Placed on the second column by hand: cursorRect steps back to column 0, finds it in the row's
  // wide list, and doubles the width.
  vw.cursor.X = 1, vw.cursor.WideTail = true;
  const scene::Scene& s = paint();
  const std::vector<scene::Rect> r = fills(s, col(opaque(vw.colors.HasCursor ? vw.colors.Cursor : vw.colors.Foreground)));
  ASSERT_FALSE(r.empty());
  EXPECT_FLOAT_EQ(r.front().X, gx());
  EXPECT_FLOAT_EQ(r.front().W, 2 * cw());
}

TEST_F(ViewDraw, UnderlineAt13PointsAndScale2IsTwoPixelsThreeBelowTheBaseline) {
  openAt(240, 80, 2, {.Font = {.Family = "DejaVu Sans Mono", .Size = 13}});
  feed("\x1b[4;31mword\x1b[0m");
  const view& vw = v();
  const scene::Scene& s = paint();
  // One decoration, merged over the four underlined cells.
  ASSERT_EQ(vw.lines[0].decos.size(), 1U);
  const std::vector<scene::Rect> r = fills(s, col(vw.lines[0].decos[0].c));
  ASSERT_EQ(r.size(), 1U);
  // 13 points at scale 2 is 26 pixels: 26/14 rounds to 2 pixels thick, and 26/10 to 3 pixels below
  // the baseline.
  EXPECT_FLOAT_EQ(r[0].H, 2);
  EXPECT_FLOAT_EQ(r[0].Y, gy() + static_cast<float>(vw.baseline) + 3);
  EXPECT_FLOAT_EQ(r[0].X, gx());
  EXPECT_FLOAT_EQ(r[0].W, 4 * cw());
}

TEST_F(ViewDraw, ScrollBarThumbFollowsTheOffset) {
  struct row {
    const char* name;
    vt::Scrollbar sb;
    bool shown;
    float top;  // points, when shown
    float h;
  } rows[] = {
      {"1000 rows, 24 in view, at the top: the shortest thumb", {1000, 0, 24}, true, 2, 20},
      {"halfway", {1000, 488, 24}, true, 2 + 228, 20},
      {"at the bottom: no bar", {1000, 976, 24}, false, 0, 0},
      {"everything in view: no bar", {24, 0, 24}, false, 0, 0},
      {"100 rows, half in view", {100, 0, 50}, true, 2, 236},
  };
  // A 480-point element at scale 1. The thumb is 4 wide and 7 from the right edge, its height
  // max(480·Len/Total, 24) less 4 and its top Offset·(480 − height)/(Total − Len) plus 2. Halfway
  // that is 488·456/976 = 228, and with half the rows in view the height is 240 less 4, which is
  // 236.
  openAt(240, 480, 1);
  feed("x");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    v().scrollbar = r.sb;
    const scene::Scene& s = paint();
    scene::Color c = col(opaque(v().colors.Foreground));
    c.A = 89;
    const std::vector<scene::Rect> thumb = fills(s, c);
    ASSERT_EQ(thumb.size(), r.shown ? 1U : 0U);
    if (!r.shown) continue;
    EXPECT_FLOAT_EQ(thumb[0].X, 240 - 7);
    EXPECT_FLOAT_EQ(thumb[0].W, 4);
    EXPECT_NEAR(thumb[0].Y, r.top, 0.01);
    EXPECT_NEAR(thumb[0].H, r.h, 0.01);
  }
}

TEST_F(ViewDraw, PaddingExtendsFullColouredRowsButNotALoneInverseCell) {
  openAt(480, 200, 1, {.PaddingColor = PaddingExtend});
  // A status line coloured across the width, then a lone inverse cell.
  std::string status = "\x1b[44m";
  status += std::string(static_cast<size_t>(v().cols), ' ');
  // Row 0 has a blue background across every column, so buildRow marks it filled. Row 1 has one
  // inverse cell, whose span keeps its cursor flag.
  feed(status + "\x1b[0m\r\n\x1b[7m \x1b[0m");
  const view& vw = v();
  ASSERT_TRUE(vw.lines[0].filled);
  const scene::Scene& s = paint();
  const scene::Color blue = col(vw.lines[0].bgs.front().c);
  bool left = false, right = false;
  for (const scene::Rect& r : fills(s, blue)) {
    // The left padding is filled from the element's edge up to the grid, and the right padding
    // from the grid's right edge.
    left = left || (r.X == 0 && r.W == gx());
    right = right || (r.X == gx() + static_cast<float>(vw.cols) * cw());
  }
  EXPECT_TRUE(left) << "the status line's colour fills the left padding";
  EXPECT_TRUE(right) << "and the right";
  ASSERT_FALSE(vw.lines[1].bgs.empty());
  for (const scene::Rect& r : fills(s, col(vw.lines[1].bgs.front().c))) {
    EXPECT_GE(r.X, gx()) << "a lone inverse cell stays in the grid";
  }
}

TEST_F(ViewDraw, TransparentPaintsNoBackground) {
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent);
    conn = std::make_shared<recordConn>();
    openAt(200, 60, 1, {.Transparent = transparent});
    feed("a");
    const scene::Scene& s = paint();
    const std::vector<scene::Rect> bg = fills(s, col(opaque(v().colors.Background)));
    // Only the whole-element background fill depends on Transparent; padding and cell backgrounds
    // are not looked at.
    const bool whole = std::any_of(bg.begin(), bg.end(), [](const scene::Rect& r) { return r.W == 200 && r.H == 60; });
    EXPECT_EQ(whole, !transparent);
    TearDown();
  }
}

// A program that starts synchronized output and never ends it: after one
// second the next frame shows the screen again and the mode is off. (Frames
// are made one at a time: while held the view keeps asking for the next.)
TEST_F(ViewDraw, RenderHoldOlderThanOneSecondEndsAtTheNextFrame) {
  openAt(480, 200, 1);
  feed("before");
  // The fake clock drives the one-second expiry that paint checks against heldSince.
  auto clock = std::make_shared<fakeClock>();
  setClock(clock);
  auto frameAfter = [&](std::chrono::milliseconds d) {
    clock->Advance(d);
    // Asks for a frame and makes one, so paint runs once per call.
    term->state().draw.call();
    w->Frame();
  };
  auto glyphs = [&] {
    size_t n = 0;
    for (size_t i = 0; i < v().lines[0].nruns; ++i) n += v().lines[0].runs[i].glyphs.size();
    return n;
  };
  // Turns on mode 2026 and writes more text; eventually waits until the emulator has taken it in
  // while the view still holds.
  term->Feed("\x1b[?2026hafter");
  ASSERT_TRUE(eventually([&] { return term->Text().find("after") != std::string::npos; }));
  frameAfter(std::chrono::milliseconds(0));
  EXPECT_TRUE(term->state().held);
  // Six glyphs spell "before", because the held render state was not updated.
  EXPECT_EQ(glyphs(), 6U) << "held: the frame still shows the screen from before";

  frameAfter(std::chrono::milliseconds(900));
  EXPECT_TRUE(term->state().held) << "within the second the hold stays";
  EXPECT_EQ(glyphs(), 6U);

  // 1100 ms in all, past one second: paint turns the mode off and reads the screen again, and
  // "beforeafter" gives 11 glyphs.
  frameAfter(std::chrono::milliseconds(200));
  EXPECT_FALSE(term->state().held);
  EXPECT_EQ(glyphs(), 11U) << "the screen from after the hold";
  setClock(nullptr);
}

}  // namespace
}  // namespace velk::terminal
