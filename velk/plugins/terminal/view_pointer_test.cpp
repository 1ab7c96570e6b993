// The pointer and the wheel over the terminal view in a window without a
// display: mouse reports, selection, links, wheel routing and pointer shapes.
#include <gtest/gtest.h>

#include "velk/plugins/terminal/testing_test.h"

namespace velk::terminal {
namespace {

// Drives a window holding a terminal view with pointer and wheel events aimed at cell centres;
// copied and source record what OnCopy reports.
class Pointer : public ViewTest {
 protected:
  view& v() { return *term->state().v; }
  // The window point at the middle of a cell.
  std::pair<double, double> at(int col, int row) {
    const double s = static_cast<double>(v().scale);
    return {(v().ox + (col + 0.5) * v().cellW) / s, (v().oy + (row + 0.5) * v().cellH) / s};
  }
  void press(int col, int row, int64_t button = 0, ui::Modifiers m = 0) {
    auto [x, y] = at(col, row);
    w->Press(x, y, button, 1, m);
  }
  void release(int col, int row, int64_t button = 0, ui::Modifiers m = 0) {
    auto [x, y] = at(col, row);
    w->Release(x, y, button, 1, m);
  }
  void move(int col, int row, ui::Modifiers m = 0) {
    auto [x, y] = at(col, row);
    w->Move(x, y, m);
  }
  std::string selection() {
    std::lock_guard lock(term->state().mu);
    return term->state().term->SelectionText().first;
  }
  // The offset goes down as the view moves toward older rows, as the Wheel table expects.
  int viewportOffset() {
    std::lock_guard lock(term->state().mu);
    return static_cast<int>(term->state().term->Scrollbar().Offset);
  }
  // Fills the scrollback with `n` numbered lines.
  void history(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\r\n";
    feed(s);
  }

  std::string copied;
  // -1 means OnCopy has not been called.
  CopySource source = -1;
};

// Modes 1000, 1002 and 1006 turn on press, drag and SGR reports. press(2, 3) reports 3;4 because
// reports count from one. The drag adds 32 to the button code, and the release ends in m. No
// selection forms, since the events went to the program.
TEST_F(Pointer, ReportsPressReleaseAndDragsUnderTracking) {
  open(480, 200, 1);
  feed("\x1b[?1000h\x1b[?1002h\x1b[?1006h");
  press(2, 3);
  EXPECT_EQ(conn->written(9), "\x1b[<0;3;4M");
  move(4, 3);
  EXPECT_EQ(conn->written(10), "\x1b[<32;5;4M");
  release(4, 3);
  EXPECT_EQ(conn->written(9), "\x1b[<0;5;4m");
  EXPECT_EQ(selection(), "");
}

// From a platform that reports the Ctrl key as Super, the command modifier,
// and the keys as pressed beside (the Linux backend), reports carry the keys
// as pressed: Ctrl is Ctrl.
TEST_F(Pointer, ReportsCarryTheKeysAsPressed) {
  open(480, 200, 1);
  feed("\x1b[?1000h\x1b[?1002h\x1b[?1006h");
  // Builds the event as that platform does: Ctrl shows in Mods as Super, while PhysicalMods keeps
  // the keys actually pressed.
  auto event = [&](platform::SurfaceEventKind kind, int col, int row, ui::Modifiers pressed) {
    auto [x, y] = at(col, row);
    platform::SurfaceEvent e;
    e.Kind = kind, e.X = x, e.Y = y, e.Clicks = 1;
    e.Mods = static_cast<ui::Modifiers>(pressed & ui::ModAlt);
    if (pressed & ui::ModCtrl) e.Mods |= ui::ModSuper;
    e.PhysicalMods = pressed;
    w->Event(e);
  };
  struct row {
    const char* name;
    ui::Modifiers pressed;
    int to;  // the column dragged to
    std::string down, drag, up;
  } rows[] = {
      {"ctrl", ui::ModCtrl, 4, "\x1b[<16;3;4M", "\x1b[<48;5;4M", "\x1b[<16;5;4m"},
      {"ctrl+alt", static_cast<ui::Modifiers>(ui::ModCtrl | ui::ModAlt), 6, "\x1b[<24;3;4M", "\x1b[<56;7;4M",
       "\x1b[<24;7;4m"},
  };
  // Ctrl adds 16 and Alt 8 to the code: 16 on press and 48 (with 32 for motion) on drag, or 24 and
  // 56 with Alt too.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    event(platform::kEventPointerDown, 2, 3, r.pressed);
    EXPECT_EQ(conn->written(r.down.size()), r.down);
    event(platform::kEventPointerMove, r.to, 3, r.pressed);
    EXPECT_EQ(conn->written(r.drag.size()), r.drag);
    event(platform::kEventPointerUp, r.to, 3, r.pressed);
    EXPECT_EQ(conn->written(r.up.size()), r.up);
  }
}

// Shift under tracking selects and shows cursor 2. A reported press keeps reporting until its
// release.
TEST_F(Pointer, ShiftSelectsUnderTrackingAndAReportedPressIsReleased) {
  open(480, 200, 1);
  feed("hello world\r\n\x1b[?1000h\x1b[?1002h\x1b[?1006h");
  // Shift shows the I-beam, since it selects instead of reporting.
  move(1, 0, ui::ModShift);
  w->Frame();
  EXPECT_EQ(v().pointerAt, ui::Cursor{2});
  // The Shift press, drag and release select the first five cells and send the program nothing.
  press(0, 0, 0, ui::ModShift);
  move(4, 0, ui::ModShift);
  release(4, 0, 0, ui::ModShift);
  EXPECT_EQ(selection(), "hello");
  EXPECT_EQ(conn->drain(), "");
  // A press reported to the program gets its release (with Shift in it)
  // though Shift came down in between.
  press(1, 1);
  EXPECT_EQ(conn->written(9), "\x1b[<0;2;2M");
  // The release carries Shift (4 in the code) and is still reported, since reporting was set by
  // the press.
  release(1, 1, 0, ui::ModShift);
  EXPECT_EQ(conn->written(9), "\x1b[<4;2;2m");
  EXPECT_EQ(selection(), "hello");
}

// Each row opens a fresh view with 40 lines of history, sets the modes, sends one wheel event and
// checks the bytes sent and how far the viewport moved.
TEST_F(Pointer, Wheel) {
  struct row {
    const char* name;
    std::string modes;
    double dy;
    bool precise;
    ui::Modifiers mods;
    std::string bytes;  // what the program gets
    int offset;         // how far the viewport moved (negative: toward older rows)
  };
  const row rows[] = {
      {"a notch scrolls three rows back", "", -40, false, 0, "", -3},
      {"precise deltas below a row accumulate", "", -5, true, 0, "", 0},
      {"tracked wheel is reported", "\x1b[?1000h\x1b[?1006h", -40, false, 0,
       "\x1b[<64;1;1M\x1b[<64;1;1M\x1b[<64;1;1M", 0},
      {"alternate screen with 1007 sends arrows", "\x1b[?1049h\x1b[?1007h", 40, false, 0, "\x1b[B\x1b[B\x1b[B", 0},
      {"alternate screen without 1007 scrolls", "\x1b[?1049h", -40, false, 0, "", 0},
      {"command zooms and never scrolls", "", -40, false, ui::PrimaryModifier, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    open(480, 200, 1);
    history(40);
    feed(r.modes);
    const int before = viewportOffset();
    const float font_before = term->state().fontSize;
    w->Scroll(1, 1, 0, r.dy, r.precise, r.mods);
    EXPECT_EQ(conn->written(r.bytes.size()), r.bytes);
    if (r.mods & ui::PrimaryModifier) {
      // The grid changes with the font; the viewport stays at the bottom.
      EXPECT_GT(term->state().fontSize, font_before);
      std::lock_guard lock(term->state().mu);
      EXPECT_TRUE(term->state().term->AtBottom());
    } else {
      EXPECT_EQ(viewportOffset() - before, r.offset);
    }
    // Tearing down and a new connection give the next row a new window and an empty record of
    // bytes.
    TearDown();
    conn = std::make_shared<recordConn>();
  }
}

// Two precise deltas of 0.6 row: the first stays below a row, the second brings the total to 1.2,
// so OnScroll sees -1 and takes it. Once OnScroll declines, a notch scrolls three rows by itself.
TEST_F(Pointer, PreciseDeltasAddUpAndOnScrollIntercepts) {
  std::vector<int> seen;
  bool take = true;
  open(480, 200, 1, {.OnScroll = [&](int lines) {
                       seen.push_back(lines);
                       return take;
                     }});
  history(40);
  const double row_h = v().cellH / static_cast<double>(v().scale);
  w->Scroll(1, 1, 0, -row_h * 0.6, true);
  EXPECT_TRUE(seen.empty());
  w->Scroll(1, 1, 0, -row_h * 0.6, true);
  EXPECT_EQ(seen, std::vector<int>{-1});
  const int before = viewportOffset();
  take = false;
  w->Scroll(1, 1, 0, -40, false);
  EXPECT_EQ(viewportOffset() - before, -3);
}

// The -400 notch scroll moves thirty rows back (400*3/40), leaving room to scroll forward. A drag
// below the last row then advances the viewport on each 40ms frame until release. Copy-on-select
// then sends the text to the clipboard and OnCopy.
TEST_F(Pointer, DragPastTheBottomAutoscrollsUntilRelease) {
  open(480, 200, 1, {.CopyOnSelect = CopyOnSelectClipboard, .OnCopy = [&](const std::string& s, CopySource src) {
                       copied = s;
                       source = src;
                     }});
  history(40);
  w->Scroll(1, 1, 0, -400, false);  // well back in the scrollback
  const int top = viewportOffset();
  press(0, 0);
  auto [x, y] = at(3, v().rows - 1);
  // Forty below the last row's centre puts the pointer past the grid.
  w->Move(x, y + 40);
  EXPECT_TRUE(v().ticking);
  w->Clock().Advance(40ms);
  w->Frame();
  w->Clock().Advance(40ms);
  w->Frame();
  EXPECT_GE(viewportOffset(), top + 2);
  w->Release(x, y + 40);
  EXPECT_FALSE(v().ticking);
  const int stopped = viewportOffset();
  w->Clock().Advance(40ms);
  w->Frame();
  EXPECT_EQ(viewportOffset(), stopped);
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(source, CopySelection);
  EXPECT_EQ(w->Clipboard().Text, copied);
}

// A drag selects across two rows; the selected text takes the theme's
// selection text colour over its selection background.
TEST_F(Pointer, SelectionPicture) {
  // Selecting from column 2 of row 0 through column 9 of row 1 takes the rest of the first row and
  // the ten cells of the second.
  std::shared_ptr<Theme> th(DarkTheme());
  th->Selection = {80, 120, 220, 255};
  th->SelectionText = {255, 230, 90, 255};
  open(360, 120, 1, {.Theme = th});
  feed("\x1b[1;32m$\x1b[0m ls -l src\r\n\x1b[34mdrwxr-xr-x\x1b[0m  app\r\n-rw-r--r--  main.go\r\n");
  press(2, 0);
  move(9, 1);
  release(9, 1);
  EXPECT_EQ(selection(), "ls -l src\ndrwxr-xr-x");
  golden("terminal-selection");
}

// Button 1 is the right button. With "hello" selected, copy wins; without a selection,
// copy-or-paste falls back to pasting the clipboard's "clip" to the program.
TEST_F(Pointer, RightClickActions) {
  struct row {
    const char* name;
    RightClickAction action;
    bool selected;
    std::string clipboard_after;
    std::string sent;
  } rows[] = {
      {"paste", RightClickPaste, false, "clip", "clip"},
      {"copy", RightClickCopy, true, "hello", ""},
      {"copy or paste with a selection", RightClickCopyOrPaste, true, "hello", ""},
      {"copy or paste without one", RightClickCopyOrPaste, false, "clip", "clip"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    open(480, 200, 1, {.RightClick = r.action});
    feed("hello world");
    w->Clipboard().Text = "clip";
    w->Clipboard().Data = std::make_shared<const transfer::Data>(transfer::TextData("clip"));
    if (r.selected) {
      press(0, 0);
      move(4, 0);
      release(4, 0);
    }
    press(7, 0, 1);
    release(7, 0, 1);
    EXPECT_EQ(w->Clipboard().Text, r.clipboard_after);
    EXPECT_EQ(conn->written(r.sent.size()), r.sent);
    TearDown();
    conn = std::make_shared<recordConn>();
  }
}

// The rows share one view, so each shape carries into the next. When tracking toggles, the named
// shape is held aside and the mode default shows. That is why turning tracking off shows the
// I-beam though grab was named last. An unknown name leaves the shape as it was.
TEST_F(Pointer, Shapes) {
  open(480, 200, 1);
  struct row {
    const char* name;
    std::string feed;
    ui::Cursor want;
  } rows[] = {
      {"text without tracking", "", 2},
      {"the program's pointer shape", "\x1b]22;pointer\x1b\\", 1},
      {"tracking turns on: arrow", "\x1b[?1000h", 0},
      {"a shape asked under tracking", "\x1b]22;crosshair\x1b\\", 9},
      {"grab", "\x1b]22;grab\x1b\\", 10},
      {"tracking turns off: the I-beam again", "\x1b[?1000l", 2},
      {"unknown name keeps the shape", "\x1b]22;nonesuch\x1b\\", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    feed(r.feed);
    w->Frame();
    EXPECT_EQ(v().pointerAt, r.want);
  }
}

// OpenLink returns false, so it sees each link and the system may still open it. Only the path and
// the file hyperlink stay with OpenLink: paths are never handed to the system, and the file scheme
// is not an openable one.
TEST_F(Pointer, CommandClickOpensLinks) {
  std::vector<std::string> asked;
  bool take = false;
  open(480, 200, 1, {.OpenLink = [&](const std::string& s) {
                       asked.push_back(s);
                       return take;
                     }});
  std::vector<std::string> opened;
  w->Conn().OpenURL = [&](const std::string& url, std::function<void(base::Error)>) { opened.push_back(url); };
  feed("\x1b]8;;https://example.com/x\x1b\\click\x1b]8;;\x1b\\ see http://go.dev. or src/main.go:3\r\n"
       "\x1b]8;;file:///etc/passwd\x1b\\docs\x1b]8;;\x1b\\ x-app://do");
  struct row {
    const char* name;
    int col, row;
    std::string link;
    bool opens;
  } rows[] = {
      {"hyperlinked cell opens its target", 1, 0, "https://example.com/x", true},
      {"detected url without the full stop", 12, 0, "http://go.dev", true},
      {"a path goes to OpenLink only", 30, 0, "src/main.go:3", false},
      {"a file hyperlink is not opened", 1, 1, "file:///etc/passwd", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    asked.clear();
    opened.clear();
    move(r.col, r.row, ui::PrimaryModifier);
    w->Frame();
    EXPECT_TRUE(v().hoverLink);
    press(r.col, r.row, 0, ui::PrimaryModifier);
    release(r.col, r.row, 0, ui::PrimaryModifier);
    EXPECT_EQ(asked, std::vector<std::string>{r.link});
    EXPECT_EQ(opened, r.opens ? std::vector<std::string>{r.link} : std::vector<std::string>{});
  }
  // Without the command modifier nothing is a link.
  move(1, 0);
  w->Frame();
  EXPECT_FALSE(v().hoverLink);
  EXPECT_EQ(selection(), "");
}

// Without OpenLink only the schemes the system is given open; a link of
// another scheme is no link: no pointing hand, and a press selects.
TEST_F(Pointer, LinksThatWillNotOpenAreNotShownAsLinks) {
  // With no OpenLink, linkAt keeps only openable schemes: web, mail and ftp links count, while
  // file and unknown schemes do not.
  open(480, 200, 1);
  std::vector<std::string> opened;
  w->Conn().OpenURL = [&](const std::string& url, std::function<void(base::Error)>) { opened.push_back(url); };
  feed("\x1b]8;;file:///etc/passwd\x1b\\docs\x1b]8;;\x1b\\ file:///tmp/x https://a.test/y\r\n"
       "\x1b]8;;mailto:a@b.test\x1b\\mail\x1b]8;;\x1b\\ x-app://do ftp://f.test/z");
  struct row {
    const char* name;
    int col, row;
    bool link;
  } rows[] = {
      {"a file hyperlink", 1, 0, false},
      {"a file URL in the text", 8, 0, false},
      {"a web URL in the text", 22, 0, true},
      {"a mail hyperlink", 1, 1, true},
      {"an unknown scheme in the text", 7, 1, false},
      {"an ftp URL in the text", 18, 1, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    opened.clear();
    move(r.col, r.row, ui::PrimaryModifier);
    w->Frame();
    EXPECT_EQ(v().hoverLink, r.link);
    press(r.col, r.row, 0, ui::PrimaryModifier);
    release(r.col, r.row, 0, ui::PrimaryModifier);
    // A link opens once on press and release; on a non-link, the press starts a selection instead.
    EXPECT_EQ(opened.size(), r.link ? 1u : 0u);
  }
}

}  // namespace
}  // namespace velk::terminal
