// The main view's pieces: the tree layout of the canvas and its painting
// (grid, connectors), the cards' text helpers, and the small controls every
// screen builds (status marks, dots, arcs, tags, icon buttons, the context
// meter, token figures). Everything here runs on the main thread inside a
// frame; the builders add their elements to the current parent.
//
//   app::TreeLayout l = app::layoutTree(a.team);
//   app::tag(c, "示例数据");
#pragma once

#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/model/model.h"
#include "base/time.h"
#include "internal/session/context.h"
#include "internal/usage/usage.h"
#include "velk/ui/paint/path.h"
#include "velk/ui/paint/recording.h"
#include "velk/ui/ui.h"

namespace velk::ui {
class Painter;
}

namespace app {

namespace ui = velk::ui;

// The window's theme this frame (the light theme before the window has one).
const ui::Theme& win(ui::Context& c);
// A text in the monospaced family in force.
ui::Element mono(ui::Context& c, std::string_view s, float size);

// Card size and the gaps of the tree.
inline constexpr float kCardW = 300, kCardH = 180, kSiblingGap = 32, kRowGap = 72;

// Where every card goes, in tree points.
struct TreeLayout {
  struct Placed {
    std::string ID;
    ui::Rect R;
  };
  std::vector<Placed> pos;  // in placing order; reused from frame to frame
  ui::Rect bounds;          // x and y 0; all zero when nothing is placed

  // The card rectangle of a Member; null when it has none.
  const ui::Rect* Find(std::string_view id) const noexcept;
};

// The grid as last drawn, replayed while its place, spacing, pattern and
// colour stay: a steady frame does not lay out thousands of dots again.
struct GridCache {
  struct key {
    ui::Rect r;
    float ox = 0, oy = 0, step = 0, scale = 0;
    ui::Color col;
    int pattern = -1;
    friend bool operator==(const key&, const key&) = default;
  };
  key at;
  ui::Recording rec;
};

// What the canvas keeps from frame to frame: its layout, the team it shows
// while a proposal is reviewed, and the painting state its draw callbacks
// read after the view returned.
struct CanvasFrame {
  TreeLayout layout;
  model::Team after;  // the team as the reviewed proposal would leave it
  const model::Team* shown = nullptr;
  const model::Proposal* proposal = nullptr;
  float panX = 0, panY = 0, zoom = 1;  // the shown values of this frame
  GridCache grid;
};

// Lays the team out: the root's subtree centred over itself, then the row of
// removed Members and the team-building card under it. `out` keeps its
// storage.
void layoutTree(const model::Team& t, TreeLayout& out);
TreeLayout layoutTree(const model::Team& t);

// The connector path from a parent anchor to a child anchor; `p` is reset
// first.
void elbow(ui::Path& p, float ax, float ay, float cx, float cy, bool square);

// The grid's fade at a zoom: 0 when no grid is drawn (its step below 8
// points), up to 1 from a step of 16.
float gridFade(float zoom) noexcept;
// Paints the grid of the theme in force in `r`, moving with the pan; with a
// cache, replays the last drawing where it draws the same.
void drawGrid(ui::Painter& p, ui::Rect r, float panX, float panY, float zoom, GridCache* cache = nullptr);

// What the connectors need of the frame.
struct EdgeLook {
  ui::Color surface;          // the window theme's Surface, inside rings
  bool reduceMotion = false;  // working flows stand still
};
// Paints every connector of the shown team, with a proposal's marks.
void drawEdges(ui::Painter& p, ui::Rect r, const TreeLayout& l, const model::Team& t, const model::Proposal* prop,
               const EdgeLook& look);

// The canvas width left beside the side panels or the card panel.
struct Panels {
  bool side = false;      // a side panel is open
  bool selected = false;  // a card is selected
  bool wide = false;      // the card panel takes the whole width
};
float canvasWidth(float W, Panels p) noexcept;

// Card texts.
// The last n lines that are not blank, in screen order, untrimmed.
std::vector<std::string_view> lastLines(const std::vector<std::string>& lines, size_t n);
// The same into `out` (as many as it holds); how many were found.
size_t lastLines(const std::vector<std::string>& lines, std::span<std::string_view> out);
// Runs of spaces shrunk to two.
std::string cardLine(std::string_view text);
void cardLine(std::string_view text, std::string& out);
// A leading mark (a bullet, a check) cut at the first space: {mark, rest};
// no mark gives {"", text}.
std::pair<std::string_view, std::string_view> splitMark(std::string_view text);
// The fraction of `period` the frame time has gone past, 0 to 1: the phase
// of a repeating motion.
float phaseOf(const base::Time& now, base::Duration period) noexcept;
// The short duration: "59s", "1m", "1h00m". ("short" is a keyword.)
std::string short_(base::Duration d);
// For text that shows `d`, a duration the clock counts on (since a task was
// sent, since the last patrol): asks for the window to be built again when
// the text next changes (each second under a minute, each minute after),
// at the clock's next whole second: all such texts together cost at most a
// frame a second. Nothing else rebuilds a window left alone.
void clockText(ui::Context& c, base::Duration d);
// How long a Member has been on its current task at `now`: counted from the
// task's record while it is open, under the clock rule above; as last read
// when the team lists no record of it.
base::Duration taskTime(ui::Context& c, const model::Team& t, const model::Member& m, const base::Time& now);

// The small controls.
ui::Element statusMark(ui::Context& c, const model::Member& m);
ui::Element dot(ui::Context& c, float size, ui::Color col);
ui::Element arc(ui::Context& c, bool turning, float size, ui::Color col);
ui::Element spin(ui::Context& c, float size, ui::Color col);
ui::Element tag(ui::Context& c, std::string_view text);
ui::Element iconButton(ui::Context& c, std::string_view icon, std::string_view label);
// The head row of a side panel: 64 points high, a rule beneath.
ui::Element panelHeader(ui::Context& c, float gap);
ui::Element usageMeter(ui::Context& c, const session::ContextUsage& u);
void tokens(ui::Context& c, const usage::Sum& s);
ui::Element changeTag(ui::Context& c, std::string_view kind);
// A hint of the title bar.
ui::Element hint(ui::Context& c, std::string_view title, std::string_view detail, std::string_view tooltip,
                 ui::Color col);
// The least width at which a hint still shows some of its title: its first
// character followed by "…".
float hintLeast(ui::Context& c, std::string_view title);
// A one-line text in a row whose gap before it is `gap`, giving way to its
// neighbours with the shrink weight `shrink`: cut with "…" while it can show
// its first character and the "…", and gone once it cannot, its gap with it
// (never a lone or clipped "…"). The text, for its colour and tooltip. A
// weight or family of its own (empty: the interface font) is given here, as
// its least width is measured in them.
ui::Element yieldingText(ui::Context& c, std::string_view text, float size, float shrink, float gap, int weight = 400,
                         std::string_view font = {});

// The side panels' pieces. The frame every side panel shares, keyed `key`,
// `width` wide against the window's right edge; the caller adds children.
ui::Element sidePanel(ui::Context& c, std::string_view key, float width);
// A labelled strip of a panel holding what `fill` builds.
void band(ui::Context& c, std::string_view title, const std::function<void()>& fill);
// What stands in the terminal's place: a title, a message, the action (may
// be empty) and the last lines of the screen.
void unattached(ui::Context& c, std::string_view title, std::string_view message,
                const std::vector<std::string>& lines, const std::function<void()>& action);

// The card pieces shared with the side panels.
ui::Element memberName(ui::Context& c, const model::Member& m);
void nudgedTag(ui::Context& c, const model::Member& m);
ui::Element screen(ui::Context& c, const model::Member& m);
ui::Element screenLine(ui::Context& c, std::string_view line);
ui::Element timeline(ui::Context& c, const model::Member& m);

// The records' and the review's pieces. The state word of a task ("已交回",
// "已撤回", "进行中") and of a proposal ("已批准", "已拒绝", "被取代",
// "待批准"), and its pill.
std::string_view recordWord(const model::Record& r) noexcept;
std::string_view proposalWord(const model::Proposal& p) noexcept;
ui::Element stateTag(ui::Context& c, std::string_view word);
// A row of segments, `selected` lit; a click calls `chose` with its index.
ui::Element segmented(ui::Context& c, std::span<const std::string_view> texts, int selected,
                      const std::function<void(int)>& chose);
// A titled block: the title, then what `body` builds.
void section(ui::Context& c, std::string_view title, const std::function<void()>& body);
// How long ago `t` was at `now`: "刚刚", "3 分钟前", "2 小时前", "3 月 7 日".
void ago(const base::Time& t, const base::Time& now, std::string& out);
// How long until the text ago gives for t changes by itself: zero once it
// shows a date, which stays.
base::Duration agoChanges(const base::Time& t, const base::Time& now);
// The first sentence of a text's headline, cut before "。", "！" or "？".
std::string sentence(std::string_view text);

// A text made for this frame, formatted into a buffer kept from frame to
// frame: valid until the next call. Elements copy their texts, so the view
// hands it straight to one setter.
template <class... A>
std::string_view frameText(fmt::format_string<A...> f, A&&... args) {
  static std::string buf;
  buf.clear();
  fmt::format_to(std::back_inserter(buf), f, std::forward<A>(args)...);
  return buf;
}

}  // namespace app
