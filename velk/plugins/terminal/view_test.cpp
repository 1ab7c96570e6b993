// The terminal view in a window without a display: pictures of what it
// paints, compared with goldens, and keys turned into bytes for the program.
#include "velk/plugins/terminal/view.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/session.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/plugins/terminal/testing_test.h"
#include "velk/transfer/transfer.h"

namespace velk::terminal {
namespace {

// A shell prompt in colours over `ls --color` output, in the dark theme.
TEST_F(ViewTest, PromptPicture) {
  open(480, 200, 1, {.Theme = std::shared_ptr<Theme>(DarkTheme())});
  feed("\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ls --color\r\n"
       "\x1b[1;34mbuild\x1b[0m  \x1b[1;34mdocs\x1b[0m  \x1b[1;32mrun.sh\x1b[0m  README.md  \x1b[1;36mlink\x1b[0m  "
       "\x1b[40;33;1mdevice\x1b[0m\r\n"
       "\x1b[4munderlined\x1b[0m \x1b[3mitalic\x1b[0m \x1b[9mstruck\x1b[0m \x1b[7minverse\x1b[0m "
       "\x1b[2mfaint\x1b[0m \x1b[38;2;255;128;0mtruecolor\x1b[0m \x1b[48;5;22mbg\x1b[0m\r\n"
       "wide: 中文字符 ok\r\n"
       "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ");
  golden("terminal-prompt");
}

// Box, block and Powerline characters, then the lines of a split screen.
TEST_F(ViewTest, BoxPicture) {
  open(480, 260, 2, {.Theme = std::shared_ptr<Theme>(DarkTheme())});
  feed("─━│┃┌┐└┘├┤┬┴┼ ═║╔╗╚╝╠╣╦╩╬ ╭╮╯╰╱╲╳\r\n"
       "▀▁▂▃▄▅▆▇█▉▊▋▌▍▎▏▐░▒▓▔▕▖▗▘▙▚▛▜▝▞▟\r\n"
       "\x1b[44;37m main \x1b[34;42m\xee\x82\xb0\x1b[30;42m git \x1b[32;49m\xee\x82\xb0\x1b[0m \xee\x82\xb1 \xee\x82\xb3 "
       "\x1b[32m\xee\x82\xb2\x1b[42;30m left \x1b[0m\r\n"
       "┌────────────┬───────────┐\r\n"
       "│ main.c     │ util.c    │\r\n"
       "│ int x = 1; │ return 0; │\r\n"
       "├────────────┼───────────┤\r\n"
       "╘════════════╧═══════════╛\r\n"
       "\x1b[7m-- INSERT --\x1b[0m   ┄┄┄ ╌╌╌ (font)");
  golden("terminal-box");
}

// The underline kinds and marked text, then the scroll bar once scrolled back.
TEST_F(ViewTest, DecorationAndScrollbarPicture) {
  open(480, 200, 1, {.Theme = std::shared_ptr<Theme>(DarkTheme())});
  std::string history;
  for (int i = 0; i < 40; ++i) history += "line " + std::to_string(i) + "\r\n";
  feed(history);
  feed("\x1b[4:1msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3mcurly\x1b[0m \x1b[4:4mdotted\x1b[0m "
       "\x1b[4:5mdashed\x1b[0m \x1b[53moverline\x1b[0m \x1b[58;5;1;4mred\x1b[0m\r\n$ ");
  w->Mark("にほん", 3);
  golden("terminal-decorations");
  w->Type("日本");
  {
    std::lock_guard lock(term->state().mu);
    term->state().term->ScrollBy(-20);
  }
  term->state().draw.call();
  w->Settle();
  golden("terminal-scrollbar");
}

// The default block cursor with focus and the hollow block without it.
TEST_F(ViewTest, CursorStyles) {
  for (int style : {0, 1, 2}) {
    SCOPED_TRACE(style);
    conn = std::make_shared<recordConn>();
    focus = true;
    open(200, 60, 1, {.Theme = std::shared_ptr<Theme>(DarkTheme()), .Cursor = style, .NoBlink = true});
    feed("ab");
    golden("terminal-cursor-" + std::to_string(style));
    TearDown();
  }
}

// Keys through the bindings and the encoder: what reaches the program.
TEST_F(ViewTest, Keys) {
  open(480, 200, 1);
  struct row {
    const char* name;
    std::function<void()> act;
    std::string bytes;
  } rows[] = {
      {"typed letter", [&] { w->KeyDown(ui::KeyLetter('a')), w->Type("a"), w->KeyUp(ui::KeyLetter('a')); }, "a"},
      {"enter at key down", [&] { w->KeyDown(ui::KeyEnter), w->KeyUp(ui::KeyEnter); }, "\r"},
      {"ctrl+c", [&] { w->KeyDown(ui::KeyLetter('c'), ui::ModCtrl), w->KeyUp(ui::KeyLetter('c'), ui::ModCtrl); }, "\x03"},
      {"two-character commit", [&] { w->Type("日本"); }, "日本"},
      {"press without text", [&] { w->KeyDown(ui::KeyLetter('b')), w->KeyUp(ui::KeyLetter('b')); }, "b"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r.act();
    EXPECT_EQ(conn->written(r.bytes.size()), r.bytes);
  }
}

TEST_F(ViewTest, KeyEvents) {
  open(480, 200, 1, {.OptionAsAlt = false});
  view& v = *term->state().v;
  std::vector<vt::KeyEvent> seen;
  v.encoded = [&](const vt::KeyEvent& e) { seen.push_back(e); };
  w->KeyDown(ui::KeyLetter('c'), ui::ModCtrl);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].Action, 1);
  EXPECT_EQ(seen[0].Mods, ui::ModCtrl);
  EXPECT_EQ(seen[0].Text, "");
  EXPECT_EQ(seen[0].Unshifted, U'c');
  w->KeyUp(ui::KeyLetter('c'), ui::ModCtrl);
  seen.clear();
  w->KeyDown(ui::KeyLetter('a'), ui::ModAlt);
  EXPECT_TRUE(seen.empty()) << "waits for its text";
  w->Type("å");
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].Mods, ui::ModAlt);
  EXPECT_EQ(seen[0].Consumed, ui::ModAlt);
  EXPECT_EQ(seen[0].Text, "å");
  EXPECT_EQ(seen[0].Unshifted, U'a');
  w->KeyUp(ui::KeyLetter('a'), ui::ModAlt);
  seen.clear();
  // Super+C with nothing selected is consumed and sends nothing.
  w->KeyDown(ui::KeyLetter('c'), ui::ModSuper);
  w->KeyUp(ui::KeyLetter('c'), ui::ModSuper);
  EXPECT_TRUE(seen.empty());
}

// Keys from a platform that reports the Ctrl key as Super, the command
// modifier, and the keys as pressed beside (the Linux backend): the program
// gets Ctrl chords as Ctrl, in the encoding its modes ask for, the bindings of
// the system answer to Ctrl, and the Super key stays the desktop's.
TEST_F(ViewTest, KeysAsPressedWhereCtrlIsTheCommandModifier) {
  open(480, 200, 1);
  const ui::Modifiers ctrl = ui::ModCtrl, shift = ui::ModShift, super = ui::ModSuper;
  // The layout shortcuts read: Ctrl and Super swapped.
  auto shortcut = [](ui::Modifiers pressed) {
    ui::Modifiers m = pressed & (ui::ModShift | ui::ModAlt);
    if (pressed & ui::ModCtrl) m |= ui::ModSuper;
    if (pressed & ui::ModSuper) m |= ui::ModCtrl;
    return m;
  };
  auto chord = [&](ui::Key k, ui::Modifiers pressed) {
    platform::SurfaceEvent e;
    e.Key = k, e.PhysicalKey = k, e.Mods = shortcut(pressed), e.PhysicalMods = pressed;
    e.Kind = platform::kEventKeyDown;
    w->Event(e);
    e.Kind = platform::kEventKeyUp;
    w->Event(e);
  };
  // Every row ends with a typed x: what came before it is the chord's.
  auto then_x = [&] { w->KeyDown(ui::KeyLetter('x')), w->Type("x"), w->KeyUp(ui::KeyLetter('x')); };
  struct row {
    const char* name;
    std::string modes;  // fed first
    ui::Key key;
    ui::Modifiers pressed;
    std::string bytes;
  } rows[] = {
      {"ctrl+c", "", ui::KeyLetter('c'), ctrl, "\x03"},
      {"ctrl+u", "", ui::KeyLetter('u'), ctrl, "\x15"},
      {"ctrl+d", "", ui::KeyLetter('d'), ctrl, "\x04"},
      {"ctrl+z", "", ui::KeyLetter('z'), ctrl, "\x1a"},
      {"ctrl+w", "", ui::KeyLetter('w'), ctrl, "\x17"},
      {"ctrl+space", "", ui::KeySpace, ctrl, std::string(1, '\0')},
      {"ctrl+[ is ESC", "", ui::KeyLeftBracket, ctrl, "\x1b"},
      {"super+c is the desktop's", "", ui::KeyLetter('c'), super, ""},
      {"super+u", "", ui::KeyLetter('u'), super, ""},
      {"ctrl+c in kitty's disambiguate mode", "\x1b[>1u", ui::KeyLetter('c'), ctrl, "\x1b[99;5u"},
      {"ctrl+[ in kitty's disambiguate mode", "", ui::KeyLeftBracket, ctrl, "\x1b[91;5u"},
      {"ctrl+c with modifyOtherKeys 2", "\x1b[<u\x1b[>4;2m", ui::KeyLetter('c'), ctrl, "\x1b[27;5;99~"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.modes.empty()) feed(r.modes);
    chord(r.key, r.pressed);
    then_x();
    EXPECT_EQ(conn->written(r.bytes.size() + 1), r.bytes + "x");
  }
  feed("\x1b[>4m\r\nsome text");
  w->Clipboard().Text.clear();

  // The copy and paste bindings of Linux, with a selection.
  chord(ui::KeyLetter('a'), ctrl | shift);
  chord(ui::KeyLetter('c'), ctrl | shift);
  EXPECT_NE(w->Clipboard().Text.find("some text"), std::string::npos) << w->Clipboard().Text;
  w->Clipboard().Data = std::make_shared<const transfer::Data>(transfer::TextData("pasted"));
  chord(ui::KeyLetter('v'), ctrl | shift);
  then_x();
  EXPECT_EQ(conn->written(7), "pastedx");
  w->Clipboard().Text.clear();
  chord(ui::KeyLetter('a'), ctrl | shift);
  chord(ui::KeyInsert, ctrl);
  EXPECT_NE(w->Clipboard().Text.find("some text"), std::string::npos) << w->Clipboard().Text;
  then_x();
  EXPECT_EQ(conn->written(1), "x") << "the copies sent nothing";

  // A chord the encoder has no bytes for is left to the window's menus
  // (Redo, Force Reload); one it encodes is the program's.
  auto down = [&](ui::Key k, ui::Modifiers pressed) {
    platform::SurfaceEvent e;
    e.Kind = platform::kEventKeyDown, e.Key = k, e.PhysicalKey = k, e.Mods = shortcut(pressed);
    e.PhysicalMods = pressed;
    const bool took = w->Event(e);
    e.Kind = platform::kEventKeyUp;
    w->Event(e);
    return took;
  };
  EXPECT_FALSE(down(ui::KeyLetter('z'), ctrl | shift)) << "ctrl+shift+z";
  EXPECT_FALSE(down(ui::KeyLetter('r'), ctrl | shift)) << "ctrl+shift+r";
  EXPECT_TRUE(down(ui::KeyLetter('z'), ctrl)) << "ctrl+z";
  then_x();
  EXPECT_EQ(conn->written(2), "\x1ax");
}

TEST_F(ViewTest, OptionAsAltSendsTheShiftedCharacterAtKeyDown) {
  open(480, 200, 1, {.OptionAsAlt = true});
  view& v = *term->state().v;
  std::vector<vt::KeyEvent> seen;
  v.encoded = [&](const vt::KeyEvent& e) { seen.push_back(e); };
  w->KeyDown(ui::KeyDigit(1), ui::ModAlt | ui::ModShift);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].Text, "!");
  EXPECT_EQ(seen[0].Unshifted, U'1');
}

// Shift+PageUp pages the scrollback on the primary screen and goes to the
// program on the alternate one.
TEST_F(ViewTest, ShiftPageUp) {
  open(480, 200, 1);
  std::string history;
  for (int i = 0; i < 100; ++i) history += "line " + std::to_string(i) + "\r\n";
  feed(history);
  auto bar = [&] {
    std::lock_guard lock(term->state().mu);
    return term->state().term->Scrollbar();
  };
  const vt::Scrollbar before = bar();
  const int rows = term->Size().second;
  conn->drain();
  w->Key(ui::KeyPageUp, ui::ModShift);
  EXPECT_EQ(bar().Offset, before.Offset - static_cast<uint64_t>(rows - 1));
  EXPECT_EQ(conn->drain(), "");
  feed("\x1b[?1049h");
  w->Key(ui::KeyPageUp, ui::ModShift);
  EXPECT_EQ(conn->written(6), "\x1b[5;2~");
}

TEST_F(ViewTest, FocusReportsOnlyUnderMode1004) {
  open(480, 200, 1);
  conn->drain();
  w->WindowFocus(false);
  w->WindowFocus(true);
  w->Settle();
  EXPECT_EQ(conn->drain(), "");
  feed("\x1b[?1004h");
  w->WindowFocus(false);
  EXPECT_EQ(conn->written(3), "\x1b[O");
  w->WindowFocus(true);
  EXPECT_EQ(conn->written(3), "\x1b[I");
}

TEST_F(ViewTest, LosingFocusClearsMarkedText) {
  open(480, 200, 1);
  w->Mark("にほ", 2);
  EXPECT_EQ(term->state().v->preedit, "にほ");
  w->WindowFocus(false);
  EXPECT_EQ(term->state().v->preedit, "");
}

TEST_F(ViewTest, LayoutFitsTheGrid) {
  open(480, 200, 1, {.Padding = {0, 8}});
  const view& v = *term->state().v;
  EXPECT_EQ(v.ox, 0);
  EXPECT_EQ(v.oy, 8);
  EXPECT_EQ(v.cols, 480 / v.cellW);
  EXPECT_EQ(v.rows, (200 - 16) / v.cellH);
  EXPECT_EQ(term->Size(), (std::pair<int, int>{v.cols, v.rows}));
}

TEST_F(ViewTest, TinyElementGetsOneCell) {
  open(4, 4, 1);
  const view& v = *term->state().v;
  EXPECT_EQ(v.cols, 1);
  EXPECT_EQ(v.rows, 1);
}

TEST_F(ViewTest, RowsBuildSpansRunsAndBoxes) {
  open(480, 200, 1);
  feed("\x1b[31mab\x1b[0m \x1b[31mcd\x1b[0m\r\n"                 // a default space joins the red run
       "\x1b[41m中\x1b[0m\r\n"                                   // a wide character on red
       "\x1b[8;4mx\x1b[0m\r\n"                                   // invisible keeps its underline
       "─a");
  const view& v = *term->state().v;
  ASSERT_GE(v.lines.size(), 4U);
  EXPECT_EQ(v.lines[0].nruns, 1U);
  EXPECT_TRUE(v.lines[0].bgs.empty());
  EXPECT_FALSE(v.lines[0].filled);
  ASSERT_EQ(v.lines[1].bgs.size(), 1U);
  EXPECT_EQ(v.lines[1].bgs[0].x0, 0);
  EXPECT_EQ(v.lines[1].bgs[0].x1, 2);
  EXPECT_EQ(v.lines[1].wide, (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(v.lines[2].nruns, 0U);
  ASSERT_EQ(v.lines[2].decos.size(), 1U);
  EXPECT_EQ(v.lines[2].decos[0].kind, 1);
  ASSERT_EQ(v.lines[3].boxes.size(), 1U);
  EXPECT_EQ(v.lines[3].boxes[0].r, U'─');
  ASSERT_EQ(v.lines[3].nruns, 1U);
  EXPECT_EQ(v.lines[3].runs[0].cols.back(), 1) << "the letter after the box cell";
  EXPECT_TRUE(v.lines[5].bgs.empty()) << "80 default spaces build nothing";
  EXPECT_EQ(v.lines[5].nruns, 0U);
}

// Typing into a shell on a pseudo-terminal shows the echo in the next frame.
TEST_F(ViewTest, TypingIntoAShellShowsTheEcho) {
  open(480, 200, 1, {.Command = {"/bin/sh"}, .Env = {"PS1=$ "}});
  // Type only once the shell has prompted: keys sent earlier are echoed by
  // the terminal before the prompt, and the command's output then follows it
  // on the prompt's line.
  for (int i = 0; i < 2000 && term->Text().find('$') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  w->Type("echo velk");
  w->Key(ui::KeyEnter);
  bool echoed = false;
  for (int i = 0; i < 2000 && !echoed; ++i) {
    const std::string text = term->Text();
    echoed = text.find("echo velk") != std::string::npos && text.find("\nvelk") != std::string::npos;
    if (!echoed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(echoed) << term->Text();
  w->Settle();
  w->Frame();
  const view& v = *term->state().v;
  ASSERT_GE(v.lines.size(), 2U);
  size_t glyphs = 0;
  for (const rowCache& r : v.lines) {
    for (size_t i = 0; i < r.nruns; ++i) glyphs += r.runs[i].glyphs.size();
  }
  EXPECT_GE(glyphs, std::string("$ echo velkvelk").size() - 1) << "the echoed line is in the frame's rows";
}

TEST(ShapeCache, EvictsTheLeastRecentlyUsed) {
  lru c(4096);
  for (int i = 0; i < 4096; ++i) c.put({std::to_string(i), 0, 1}, {});
  EXPECT_NE(c.get({"0", 0, 1}), nullptr) << "0 becomes the most recent";
  c.put({"4096", 0, 1}, {});
  EXPECT_EQ(c.size(), 4096U);
  EXPECT_EQ(c.get({"1", 0, 1}), nullptr) << "the oldest left";
  EXPECT_NE(c.get({"0", 0, 1}), nullptr);
  EXPECT_EQ(c.get({"0", 1, 1}), nullptr) << "variant is part of the key";
}

}  // namespace
}  // namespace velk::terminal
