// The terminal view: the toolkit element that shows one terminal session in
// a window, paints its screen in device pixels (cells, colours, box drawing,
// cursor, marked text, scroll bar) and turns keys and typed text into bytes
// for the program running in it.
//
//   ui::View([t](ui::Context& c) { terminal::View(c, t).Grow(1); });
//
// Call it in every build pass; one view record lives with each terminal and
// is made on the first call. Everything here runs on the UI thread of the
// window that shows the terminal; bytes for the program only go through the
// session's ordered input queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/plugins/terminal/box.h"
#include "velk/plugins/terminal/internal/vt/encode.h"
#include "velk/plugins/terminal/internal/vt/gesture.h"
#include "velk/plugins/terminal/internal/vt/render_state.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/ui/paint/glyphs.h"
#include "velk/ui/paint/recording.h"
#include "velk/ui/ui.h"

namespace velk::ui {
class Painter;
class Menu;
class MenuItem;
}

namespace velk::terminal {

// The element showing `t`; the callbacks it stores hold the terminal.
ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t);

// ---- The package's own ----

struct bgSpan {
  int x0 = 0, x1 = 0;
  ui::Color c;
  bool cursor = false;  // a lone inverse cell: never extended into the padding
  friend bool operator==(const bgSpan&, const bgSpan&) = default;
};

struct glyphRun {
  std::vector<ui::Glyph> glyphs;  // X in points from the grid's left edge
  std::vector<std::uint16_t> cols;
  ui::Color c;
};

struct deco {
  int x0 = 0, x1 = 0;
  int kind = 0;  // 1..5 underline kinds, 10 strikethrough, 11 overline
  ui::Color c;
  friend bool operator==(const deco&, const deco&) = default;
};

struct boxCell {
  int x = 0;
  char32_t r = 0;
  ui::Color c;
  friend bool operator==(const boxCell&, const boxCell&) = default;
};

struct rowCache {
  bool ok = false;
  std::vector<bgSpan> bgs;
  std::vector<glyphRun> runs;
  std::size_t nruns = 0;  // runs in use; the rest keep their storage
  std::vector<deco> decos;
  std::vector<boxCell> boxes;
  int selA = 0, selB = 0;
  bool sel = false;
  std::vector<std::uint16_t> wide;
  bool filled = false;
  // What the row drew in the last frame, replayed while neither the row nor
  // the frame's geometry and colours changed: its backgrounds with the
  // selection, and its text. A row with shapes drawn as paths draws its
  // text afresh every frame (`live`): their coverage masks may live for one
  // frame only.
  ui::Recording back, text;
  bool live = false;
  // The frames (the view's `painted` count) in which the row was last built,
  // last came out different, and last had its text drawn afresh rather than
  // replayed.
  std::uint64_t built = 0, changed = 0, drawn = 0;
};

// The recordings of a run of rows, kept while none of them changes: an
// unchanged screen costs a frame a few items rather than two per row.
struct rowGroup {
  ui::Recording back, text;
  // Found, since its rows last changed, to draw what cannot be kept by
  // reference (clipped selection text): not recorded again every frame.
  bool backTried = false, textTried = false;
};
inline constexpr std::size_t kRowsPerGroup = 8;

// What every row's drawing depends on beside the row itself.
struct drawKey {
  ui::Rect r;
  float X = 0, Y = 0, cw = 0, ch = 0, base = 0, scale = 0, size = 0;
  ui::Color sel, selText;
  friend bool operator==(const drawKey&, const drawKey&) = default;
};

struct resolved {
  ui::Color fg, bg, ul;
  bool hasBg = false, hasUl = false;
  int variant = 0;
  bool inverse = false, invisible = false;
  int underline = 0;
  bool strike = false, overline = false;
};

struct shapeKey {
  std::string text;
  int variant = 0;
  float scale = 1;
  friend bool operator==(const shapeKey&, const shapeKey&) = default;
};
// A key to look up without copying the text.
struct shapeKeyView {
  std::string_view text;
  int variant = 0;
  float scale = 1;
};
struct shapeKeyHash {
  using is_transparent = void;
  std::size_t operator()(const shapeKeyView& k) const noexcept;
  std::size_t operator()(const shapeKey& k) const noexcept { return (*this)(shapeKeyView{k.text, k.variant, k.scale}); }
};
struct shapeKeyEq {
  using is_transparent = void;
  static shapeKeyView view(const shapeKey& k) { return {k.text, k.variant, k.scale}; }
  static shapeKeyView view(const shapeKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const shapeKeyView x = view(a), y = view(b);
    return x.text == y.text && x.variant == y.variant && x.scale == y.scale;
  }
};

// Shaped text by (text, variant, fitting factor), least recently used out first.
class lru {
 public:
  explicit lru(std::size_t cap) : cap_(cap) {}
  // The glyphs of the key, or none; a hit becomes the most recent.
  const std::vector<ui::Glyph>* get(const shapeKeyView& k);
  const std::vector<ui::Glyph>& put(shapeKey k, std::vector<ui::Glyph> g);
  void clear();
  std::size_t size() const { return m_.size(); }
  std::size_t hits = 0, misses = 0;

 private:
  struct entry {
    shapeKey k;
    std::vector<ui::Glyph> g;
  };
  std::size_t cap_;
  std::list<entry> order_;  // most recent first
  std::unordered_map<shapeKey, std::list<entry>::iterator, shapeKeyHash, shapeKeyEq> m_;
};

struct pendingKey {
  vt::Key key = 0;
  char32_t unshifted = 0;
  ui::Modifiers mods = 0;
  bool repeat = false;
  bool taken = false;
};

struct session;
struct hookTarget;
struct clipboardRequest;

struct view {
  explicit view(session* s) : t(s) {}

  session* t;
  Terminal* owner = nullptr;  // the terminal of the last pass
  std::shared_ptr<hookTarget> hook;
  ui::Services services;
  std::string lang;
  std::shared_ptr<const Theme> theme;
  std::shared_ptr<const Theme> applied;
  fontKey font;
  Font fontMade;           // the font option and zoomed size `font` was made from
  float fontSizeMade = 0;
  ui::Font fonts[4];
  float scale = 0;
  int cellW = 0, cellH = 0, baseline = 0, ox = 0, oy = 0;
  bool alt = false;
  int cols = 0, rows = 0;
  vt::Colors colors{};
  vt::Cursor cursor;
  vt::Scrollbar scrollbar;
  std::vector<rowCache> lines;
  std::vector<rowGroup> groups;  // lines in runs of kRowsPerGroup
  drawKey drawn;  // the key the rows' recordings were made with
  std::uint64_t painted = 0;  // frames painted
  std::uint64_t selectionsSeen = ~std::uint64_t{0};  // the emulator's SelectionChanges at the last frame
  lru shaped{4096};
  bool noCache = false;  // shape every run afresh (the benchmark's baseline)
  std::optional<vt::KeyEncoder> keys;
  std::optional<pendingKey> pending;
  std::string preedit;
  int preeditCaret = 0;
  bool focused = false;
  base::Time blinkStart;
  base::Time now;  // the time of the last pass
  std::pair<int, int> caretCell{0, 0};
  bool hoverLink = false;
  ui::Cursor pointerAt = 0;

  // Pointer, selection, links and wheel (view_pointer.cpp).
  float pointer[2] = {0, 0};
  bool linkPress = false;
  bool tracking = false;
  int modeShape = 8, modeOSC = 0;  // a text terminal shows the I-beam until the program asks otherwise
  std::string opening;
  bool openingPath = false;
  std::string copying;
  RightClickAction rightClick = RightClickMenu;
  bool selecting = false, reporting = false;
  float scrolled = 0, zoomed = 0;
  bool ticking = false;
  std::optional<vt::MouseEncoder> mouse;
  std::optional<vt::Gesture> gesture;

  // Clipboard reads being answered (paste.cpp).
  std::vector<std::shared_ptr<clipboardRequest>> reads;
  std::shared_ptr<clipboardRequest> clipPrompt;
  bool clipOpen = false;

  // Called with each key event handed to the encoder (tests).
  std::function<void(const vt::KeyEvent&)> encoded;

  void build(ui::Context& c, ui::Element e);
  bool input(const ui::InputEvent& e);
  bool keyDown(const ui::InputEvent& e);
  bool keyUp(const ui::InputEvent& e);
  void typed(const std::string& text);
  // True when the key's bytes were queued.
  bool sendKey(const vt::KeyEvent& ev);
  bool encodeKey(const vt::KeyEvent& ev, bool press);
  void sendText(const std::string& text);
  bool perform(Action a, bool performable);
  bool copy(bool clear);
  void selectAll();
  void clearSelection();
  bool clearScreen();
  bool scrollBack(Action a);
  void zoom(int steps, bool reset);
  bool paste();
  void release();

  // Pointer and wheel (view_pointer.cpp); the lock is held where noted.
  bool pointerEvent(const ui::InputEvent& e);
  void followUps();
  bool report(const ui::InputEvent& e);                     // mu held
  struct link {
    std::string url;
    bool path = false;
  };
  std::optional<link> linkUnder(ui::Modifiers m, float x, float y);  // mu held
  std::optional<link> linkAt(int col, int row);                   // mu held
  ui::Cursor pointerShape(vt::Terminal& term, ui::Modifiers m);  // mu held
  bool scroll(const ui::InputEvent& e);
  bool wheelTracked(ui::Modifiers m);   // mu held
  bool wheelArrows();                   // mu held
  bool wheelScrollsBack(ui::Modifiers m);
  void autoscroll();                    // mu held
  std::pair<int, int> cellUnder(float x, float y) const;
  vt::Geometry geometry() const;

  // Clipboard reads and the context menu (paste.cpp).
  void answerReads(ui::Context& c);
  bool answerRead(ui::Context& c, const std::shared_ptr<clipboardRequest>& r);
  int8_t readAnswer(const clipboardRequest& r);
  void finishRead(const clipboardRequest& r, bool allow);
  void answer(const clipboardRequest& r, bool allow, const std::map<std::string, std::string>& contents,
              const std::vector<std::string>& available);
  std::string readMessage(const clipboardRequest& r) const;
  void menu(ui::Menu* m);
  ui::MenuItem* menuItem(ui::Menu* m, const std::string& label, Action a);

  // Painting (view_layout.cpp, view_draw.cpp).
  void paint(ui::Painter& p, ui::Rect r);
  void layout(ui::Rect r, float s);
  void buildRow(rowCache& row, vt::RenderState& rs, int n);
  resolved resolve(const vt::Style& st) const;
  void shapeRun(rowCache& row, int variant, ui::Color c);
  const std::vector<ui::Glyph>& shape(const std::string& text, int variant, float f);
  void draw(ui::Painter& p, ui::Rect r);
  void extendPadding(ui::Painter& p, ui::Rect r, float X, float Y, float cw, float ch);
  void drawText(ui::Painter& p, const rowCache& row, float X, float top, float cw, float ch, float base, ui::Color over);
  void drawDeco(ui::Painter& p, float X, float top, float cw, float ch, float base, const deco& d);
  struct cursorBox {
    ui::Rect r;
    bool block = false;
    ui::Color c, text;
  };
  cursorBox cursorRect(float X, float Y, float cw, float ch) const;
  void drawPreedit(ui::Painter& p, float X, float Y, float cw, float ch, float base);
  void drawScrollbar(ui::Painter& p, ui::Rect r);

  // The pending text run of buildRow.
  std::vector<char32_t> runRunes;
  std::vector<std::uint16_t> runCols;
  std::vector<std::uint8_t> runWidths;
  std::string runText, refitText;
  std::vector<std::pair<std::uint16_t, resolved>> styles;
  std::vector<std::uint32_t> graphemes;
  std::vector<ui::Glyph> scratch;
  boxGeometry boxScratch;
  // buildRow's new lists, swapped into the row when they differ from its
  // own, and whether anything of the row came out different.
  std::vector<bgSpan> newBgs;
  std::vector<deco> newDecos;
  std::vector<boxCell> newBoxes;
  std::vector<std::uint16_t> newWide;
  std::size_t newRuns = 0;
  bool rowChanged = false;
  int paddingColor = 0;  // 0 plain, 1 extend, 2 extend all
};

// The view of a terminal, made on first use, following the window of `c`.
view& viewOf(Terminal& t, ui::Context& c);

// Pushes a theme's colours into the emulator.
void applyTheme(vt::Terminal& term, const Theme& th);

}  // namespace velk::terminal
