// The pointer and the wheel over the terminal view: link clicks, mouse
// reports for the program, selection gestures with autoscroll, zoom, arrow
// keys for full-screen programs and scrolling the scrollback.
#include <array>
#include <cmath>
#include <mutex>

#include "velk/plugins/terminal/links.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

// Presses closer than this in time and distance count as one multi-click.
constexpr auto kRepeatInterval = 500ms;
// The distance is in window units; pointerEvent multiplies it by scale so the gesture compares it
// in device pixels.
constexpr double kRepeatDistance = 5;
// Wheel delta of one notch; a notch moves three rows.
constexpr float kNotch = 40;
// Keys sent in place of wheel rows when wheelArrows holds: up for movement toward older rows, down
// otherwise.
constexpr vt::Key kKeyUp = 78, kKeyDown = 75;
// With this mode set on the alternate screen, the wheel becomes arrow keys instead of scrolling
// the scrollback.
constexpr vt::Mode kAltScroll = 1007;

// The toolkit's pointer shape for each of the program's 34 shapes.
constexpr std::array<ui::Cursor, 34> kShapes = {0, 21, 0,  1,  0,  0,  9,  9,  2, 18, 20, 19, 3, 8, 8, 10, 11,
                                                3, 16, 17, 12, 13, 14, 15, 7, 6, 6,  7,  4, 5, 7, 6,  0,  0};

// Maps the event's button index to the encoder's number: 0 gives 1, 1 gives 2, 2 gives 3, and any
// other button gives 0.
int reportButton(int64_t b) {
  switch (b) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

// Applies a step only when its flag says so; a step whose start has no node clears the selection
// rather than setting an empty one.
void applyStep(vt::Terminal& term, const vt::Step& st) {
  if (st.second) term.SetSelection(st.first.start.node ? &st.first : nullptr);
}

}  // namespace

// Converts a window point to a grid cell. The point is scaled to device pixels, offset by the grid
// origin and divided by the cell size, which is at least 1 so a zero size cannot divide by zero.
// The result is then clamped into the grid. For example, with scale 2, ox 4 and cellW 10, x 20
// gives (40-4)/10 = 3.6, which is column 3. Points left of or above the grid land on column or row
// 0.
std::pair<int, int> view::cellUnder(float x, float y) const {
  const double s = static_cast<double>(scale);
  int col = static_cast<int>(std::floor((static_cast<double>(x) * s - ox) / std::max(cellW, 1)));
  int row = static_cast<int>(std::floor((static_cast<double>(y) * s - oy) / std::max(cellH, 1)));
  col = std::clamp(col, 0, std::max(cols - 1, 0));
  row = std::clamp(row, 0, std::max(rows - 1, 0));
  return {col, row};
}

// The last value is the device-pixel y just below the last row, so the gesture knows where the
// grid ends.
vt::Geometry view::geometry() const { return {cols, cellW, ox, oy + rows * cellH}; }

// Routes a pointer event in order. A pending link press swallows everything until its release. A
// left press over a link arms that link. While a reported press is held, or under tracking without
// Shift and outside a selection, the event goes to report. Otherwise it drives the selection
// gesture. Opening and copying are only recorded here; followUps carries them out.
bool view::pointerEvent(const ui::InputEvent& e) {
  // The position is stored before any early return, so autoscroll steps from the last known point.
  pointer[0] = e.X;
  pointer[1] = e.Y;
  std::lock_guard lock(t->mu);
  if (!t->term || cellW == 0) return false;
  vt::Terminal& term = *t->term;
  if (linkPress) {
    if (e.Kind == ui::InputPointerUp) linkPress = false;
    return true;
  }
  const std::optional<link> l = linkUnder(e.Mods, e.X, e.Y);
  // Invalidates only when hover enters or leaves a link, not on every move.
  if (l.has_value() != hoverLink) {
    hoverLink = l.has_value();
    services.Invalidate();
  }
  if (l && e.Kind == ui::InputPointerDown && e.Button == 0) {
    // The link is stored, not opened; followUps opens it later.
    opening = l->url;
    openingPath = l->path;
    linkPress = true;
    return true;
  }
  const bool tracked = term.MouseTracking();
  // reporting stays set from a reported press until its release, so that release is reported even
  // if Shift came down in between.
  if (reporting || (tracked && !(e.Mods & ui::ModShift) && !selecting)) return report(e);
  // The gesture is made on first use and kept; if making it fails, the event goes unused.
  if (!gesture) {
    base::Result<vt::Gesture> g =
        vt::NewGesture(static_cast<uint64_t>(std::chrono::nanoseconds(kRepeatInterval).count()),
                       kRepeatDistance * static_cast<double>(scale));
    if (!g) return false;
    gesture.emplace(std::move(*g));
  }
  const auto [col, row] = cellUnder(e.X, e.Y);
  const double px = static_cast<double>(e.X) * static_cast<double>(scale);
  const double py = static_cast<double>(e.Y) * static_cast<double>(scale);
  switch (e.Kind) {
    case ui::InputPointerDown: {
      // A right press with an action other than the menu records that action for followUps and
      // consumes the press.
      if (e.Button == 1 && t->opts.RightClick != RightClickMenu) {
        rightClick = t->opts.RightClick;
        return true;
      }
      if (e.Button != 0) return false;
      auto [ref, ok] = term.CellAt(col, row);
      if (!ok) return false;
      selecting = true;
      // Press gets the cell, the device-pixel point and the time in nanoseconds, which the gesture
      // compares with the repeat interval and distance.
      applyStep(term, gesture->Press(term, ref, px, py, static_cast<uint64_t>(e.Time.UnixNano())));
      return true;
    }
    case ui::InputPointerUp: {
      if (!selecting || e.Button != 0) return false;
      selecting = false;
      ticking = false;
      auto [ref, ok] = term.CellAt(col, row);
      // A release outside any cell passes null rather than a stale cell.
      applyStep(term, gesture->Release(term, ok ? &ref : nullptr));
      // With copy-on-select, non-empty selected text is queued for followUps to write to the
      // clipboard.
      if (t->opts.CopyOnSelect == CopyOnSelectClipboard) {
        auto [text, has] = term.SelectionText();
        if (has && !text.empty()) copying = std::move(text);
      }
      return true;
    }
    case ui::InputPointerMove: {
      if (!selecting) return false;
      auto [ref, ok] = term.CellAt(col, row);
      // A move that maps to no cell still counts as handled and leaves the selection as it was.
      if (!ok) return true;
      applyStep(term, gesture->Drag(term, ref, px, py, geometry(), (e.Mods & ui::ModAlt) != 0));
      // While the gesture asks to autoscroll, ticking stays set and a redraw is requested so
      // frames keep coming.
      ticking = gesture->Autoscroll(term) != 0;
      if (ticking) services.Invalidate();
      return true;
    }
    default:
      return false;
  }
}

// Each pending value is taken with exchange, so it runs once even if followUps is called again.
void view::followUps() {
  if (!opening.empty()) {
    const std::string url = std::exchange(opening, {});
    // An OpenLink that returns true keeps the link for itself; without OpenLink, or when it
    // returns false, the system may open it.
    const bool open = !t->opts.OpenLink || !t->opts.OpenLink(url);
    // A program's link may name any scheme; only the web and mail ones go to
    // the system, so a disguised link cannot open files or other programs.
    if (open && !openingPath && openableScheme(url)) services.OpenURL(url);
  }
  if (!copying.empty()) {
    const std::string text = std::exchange(copying, {});
    services.WriteClipboard(text);
    if (t->opts.OnCopy) t->opts.OnCopy(text, CopySelection);
  }
  // rightClick is reset to RightClickMenu before the action runs, so the action happens once.
  if (rightClick != RightClickMenu) {
    switch (std::exchange(rightClick, RightClickMenu)) {
      case RightClickPaste:
        clearSelection();
        paste();
        break;
      case RightClickCopy:
        copy(true);
        break;
      case RightClickCopyOrPaste:
        // Pastes only when copy reports that nothing was copied.
        if (!copy(true)) paste();
        break;
      default:
        break;
    }
  }
}

// Down is action 0 and sets reporting, up is action 1 and clears it, and any other kind is action
// 2. Sync is given the grid's pixel size (the cells plus the origin margin on both sides), the
// cell size, the origin and whether a press is held.
bool view::report(const ui::InputEvent& e) {
  if (!mouse) {
    base::Result<vt::MouseEncoder> m = vt::NewMouseEncoder();
    if (!m) return false;
    mouse.emplace(std::move(*m));
  }
  const int button = reportButton(e.Button);
  vt::MouseAction action = 2;
  if (e.Kind == ui::InputPointerDown) {
    action = 0;
    reporting = true;
  } else if (e.Kind == ui::InputPointerUp) {
    action = 1;
    reporting = false;
  }
  mouse->Sync(*t->term, 2 * ox + cols * cellW, 2 * oy + rows * cellH, cellW, cellH, ox, oy, reporting);
  // The program gets the keys as pressed: Ctrl is Ctrl where the platform
  // reports it as the command modifier (Linux).
  const std::string_view bytes = mouse->Encode(action, button, e.PressedMods(), e.X * scale, e.Y * scale);
  if (!bytes.empty()) t->in.pushDone(std::string(bytes));
  // Down and up count as handled even when nothing was encoded, so they never fall through to
  // selection.
  return !bytes.empty() || action != 2;
}

std::optional<view::link> view::linkUnder(ui::Modifiers m, float x, float y) {
  // Links are looked for only with the primary modifier held and no selection or reported press
  // under way.
  if (!(m & ui::PrimaryModifier) || selecting || reporting || cellW == 0 || !t->term) return std::nullopt;
  const auto [col, row] = cellUnder(x, y);
  return linkAt(col, row);
}

// Checks in priority order: a hyperlink on the cell, then a URL matched in the row text at the
// column, then a path, but only when OpenLink is set. Paths are flagged so followUps never hands
// them to the system.
std::optional<view::link> view::linkAt(int col, int row) {
  vt::Terminal& term = *t->term;
  // A URL the click would not open (no OpenLink to offer it to, and a scheme
  // the system is not given) is not shown as a link: no hand, no press.
  auto url = [&](std::string u) -> std::optional<link> {
    if (!t->opts.OpenLink && !openableScheme(u)) return std::nullopt;
    return link{std::move(u), false};
  };
  if (auto [ref, ok] = term.CellAt(col, row); ok) {
    if (std::string target = term.Hyperlink(ref); !target.empty()) return url(std::move(target));
  }
  const vt::TextRow text = term.RowText(row);
  if (std::optional<std::string> u = matchAt(urlPattern(), text.Codepoints, text.Columns, col)) {
    return url(std::move(*u));
  }
  if (t->opts.OpenLink) {
    if (std::optional<std::string> p = matchAt(pathPattern(), text.Codepoints, text.Columns, col)) {
      return link{std::move(*p), true};
    }
  }
  return std::nullopt;
}

// When tracking turns on or off, the program's current shape is held as modeOSC and replaced by a
// mode default: index 0 under tracking, 8 otherwise, which maps to cursor 2. The default shows
// until the program names a different shape. Shift under tracking shows cursor 2, since it
// selects. Out-of-range shapes give cursor 0.
ui::Cursor view::pointerShape(vt::Terminal& term, ui::Modifiers m) {
  const int shape = term.MouseShape();
  const bool tracked = term.MouseTracking();
  if (tracked != tracking) {
    tracking = tracked;
    modeShape = tracked ? 0 : 8;
    modeOSC = shape;
  }
  if (tracked && (m & ui::ModShift)) return 2;
  const int s = shape == modeOSC ? modeShape : shape;
  return s >= 0 && s < static_cast<int>(kShapes.size()) ? kShapes[static_cast<size_t>(s)] : ui::Cursor{0};
}

bool view::wheelTracked(ui::Modifiers m) { return t->term->MouseTracking() && !(m & ui::ModShift); }

bool view::wheelArrows() { return t->term->AltScreen() && t->term->GetMode(kAltScroll); }

// Takes the lock itself; scroll calls it before taking the lock.
bool view::wheelScrollsBack(ui::Modifiers m) {
  std::lock_guard lock(t->mu);
  return t->term && !wheelTracked(m) && !wheelArrows();
}

// With the primary modifier the wheel zooms. Precise deltas collect in zoomed, and each whole
// kNotch is one step, so deltas adding to -85 zoom two steps with 5 carried. A coarse event is one
// step by its sign.
bool view::scroll(const ui::InputEvent& e) {
  if (cellH == 0) return false;
  if (e.Mods & ui::PrimaryModifier) {
    if (e.Precise) {
      zoomed -= e.DY;
      const int steps = static_cast<int>(zoomed / kNotch);
      if (steps != 0) {
        zoomed -= static_cast<float>(steps) * kNotch;
        zoom(steps, false);
      }
    } else if (e.DY < 0) {
      zoom(1, false);
    } else if (e.DY > 0) {
      zoom(-1, false);
    }
    return true;
  }
  const float row_h = static_cast<float>(cellH) / scale;
  // A coarse -40 with row_h 16 gives -40*3/40*16 = -48, which becomes -3 rows below.
  const float distance = e.Precise ? e.DY : e.DY * 3 / kNotch * row_h;
  scrolled += distance;
  const int moved = static_cast<int>(scrolled / row_h);
  // The fraction carries over, so two precise deltas of 0.6 row add up to one row.
  scrolled -= static_cast<float>(moved) * row_h;
  if (moved == 0) return true;
  // OnScroll may take the rows by returning true; it is asked only when the wheel would scroll the
  // scrollback.
  if (t->opts.OnScroll && wheelScrollsBack(e.Mods) && t->opts.OnScroll(moved)) return true;
  std::lock_guard lock(t->mu);
  if (!t->term) return false;
  vt::Terminal& term = *t->term;
  const int count = std::abs(moved);
  if (wheelTracked(e.Mods)) {
    if (!mouse) {
      base::Result<vt::MouseEncoder> m = vt::NewMouseEncoder();
      if (!m) return false;
      mouse.emplace(std::move(*m));
    }
    mouse->Sync(term, 2 * ox + cols * cellW, 2 * oy + rows * cellH, cellW, cellH, ox, oy, false);
    // One press report per row: button 4 toward older rows, 5 toward newer.
    const int button = moved < 0 ? 4 : 5;
    for (int i = 0; i < count; ++i) {
      const std::string_view bytes = mouse->Encode(0, button, e.PressedMods(), e.X * scale, e.Y * scale);
      if (!bytes.empty()) t->in.pushDone(std::string(bytes));
    }
    return true;
  }
  if (wheelArrows()) {
    if (!keys) {
      base::Result<vt::KeyEncoder> k = vt::NewKeyEncoder();
      if (!k) return false;
      keys.emplace(std::move(*k));
    }
    keys->Sync(term, false);
    for (int i = 0; i < count; ++i) {
      const std::string_view bytes = keys->Encode({.Action = 1, .Key = moved < 0 ? kKeyUp : kKeyDown});
      if (!bytes.empty()) t->in.pushDone(std::string(bytes));
    }
    return true;
  }
  // Negative counts move the viewport toward older rows.
  term.ScrollBy(moved);
  services.Invalidate();
  return true;
}

// One autoscroll step. It stops ticking once the gesture asks for nothing or the selection has
// ended. Otherwise it scrolls and extends the selection to the cell under the last pointer point,
// since the pointer may stay still while the rows move.
void view::autoscroll() {
  vt::Terminal& term = *t->term;
  const int n = gesture->Autoscroll(term);
  if (n == 0 || !selecting) {
    ticking = false;
    return;
  }
  term.ScrollBy(n);
  const auto [col, row] = cellUnder(pointer[0], pointer[1]);
  const double s = static_cast<double>(scale);
  applyStep(term, gesture->Tick(term, col, row, static_cast<double>(pointer[0]) * s, static_cast<double>(pointer[1]) * s,
                            geometry(), false));
}

}  // namespace velk::terminal
