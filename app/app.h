// Package app: the application's state of one open project (App), the window
// record that shows one at a time (Window), the queues through which
// background work reaches the main thread, and the live link that keeps the
// team current. Every field of an App belongs to the main thread; background
// threads capture what they need when they start and report by handing a
// function of the App to the main thread:
//
//   app::Hand hand = a.handing();             // on the main thread
//   threads.Go([hand] { ...; hand([](app::App& a) { a.notice = "好了"; }); });
//   a.receive();                              // each frame, and on a wake
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine.h"
#include "app/live.h"
#include "app/look/catalog.h"
#include "app/look/settings.h"
#include "app/look/theme.h"
#include "app/model/model.h"
#include "app/queue.h"
#include "internal/tavro/tavro.h"
#include "velk/ui/core/fonts.h"
#include "velk/ui/list/list_state.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/session/build.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/rotate.h"
#include "internal/session/upteam.h"

namespace velk {
class MainLoop;
struct NotificationOptions;
}  // namespace velk
namespace velk::ui {
class Context;
class Handle;
class ListState;
struct Rect;
struct TitleBar;
}  // namespace velk::ui
namespace velk::terminal {
class Terminal;
struct Theme;
struct Font;
struct Options;
}  // namespace velk::terminal

namespace app {

// The answer to a proposal, running or finished.
struct Reply {
  model::Proposal proposal;
  bool approving = false;
  std::vector<session::Result> results;
  bool done = false;
  base::Error err;
  base::Error unapplied;
  std::string notice;
};

// One rotation of a Member's session.
struct Rotation {
  bool noHandoff = false;
  std::vector<session::Step> steps;
  bool done = false;
  std::optional<session::Rotation> result;
  base::Error err;
};

// The feedback line of a compaction.
struct ContextNote {
  std::string member;
  std::string text;
  bool failed = false;
  bool pending = false;
};

// Desktop reminders.
struct Reminders {
  std::set<std::string> last;
  std::function<void(const velk::NotificationOptions&)> show;
  std::function<bool()> front;
  std::function<void()> raise;
  base::Error err;
  std::string clicked;
};

// One listed project folder.
struct Choice {
  std::string name;
  std::string dir;
  int members = 0;
  bool online = false;
  std::string why;
  bool building = false;
};

// One project search.
struct ProjectList {
  std::optional<Choice> current;
  std::vector<Choice> online;
  std::vector<Choice> recent;
  std::string tavro;
  std::vector<session::Workspace> bare;
  std::string bareWhy;
};

// A checked typed folder.
struct TypedDir {
  std::string text;
  std::string dir;
  bool exists = false;
  bool team = false;
};

// The project switcher.
struct Switcher {
  bool open = false;
  std::optional<ProjectList> list;
  bool finding = false;
  std::string typed;
  TypedDir checked;
  std::string checking;
  std::string opening;
  std::string note;
};

// The team-building step.
struct Builder {
  std::string choosing;
  std::string kind;
  std::string dir;
  std::string name;
  std::string used;
  bool typed = false;
  bool rebuild = false;
  session::BuildStep at = session::BuildSkills;
  std::string why;
  bool running = false;
  base::CancelFunc cancel;
};

// One bring-online run.
struct Upping {
  bool adjust = false;
  std::vector<session::Result> results;
  bool done = false;
  base::Error err;
  std::optional<session::Upped> upped;
};

// The take-down state.
struct Downing {
  bool confirm = false;
  std::string open;
  bool going = false;
  std::string why;
};

// The appearance panel's state: opened anew from the title bar, with the
// font families kept across openings. Not saved.
struct Appear {
  bool open = false;
  bool fonts = false;  // the fonts tab; off: the themes tab
  // Themes tab: 0 the light theme, 1 the dark one; fonts tab: 0 interface,
  // 1 name, 2 terminal.
  int slot = 0;
  std::string query;  // shared by both tabs
  int mode = 0;       // the theme filter: 0 all, 1 light, 2 dark
  // The lists' scroll state, shared by the theme and the font list; made
  // anew at each opening.
  std::unique_ptr<velk::ui::ListState> list = std::make_unique<velk::ui::ListState>();
  std::vector<velk::ui::FontFamily> families;  // read once, when the font list is first built
};

// The one attached Member terminal: the `tavro` client attached to the
// Member's terminal, running in a terminal component.
struct Attachment {
  std::string member;    // the Member's ID (model::kBuilding for the team-building Member)
  std::string terminal;  // the tavro terminal ID attached to
  std::shared_ptr<velk::terminal::Terminal> term;  // null when it could not be made
  int n = 0;             // the attachment's number within the App, from 1
  bool ended = false;
  tavro::AttachEnd end = tavro::AttachEnd::Other;
  std::string detail;    // why it ended
  bool closed = false;   // the terminal component was closed
  bool retried = false;  // this is the automatic retry of an earlier attachment
};

// The command line that attaches to `terminal`: the application's own TAVRO_*
// variables removed, the team's socket (when known) set, "--takeover" when
// taking the terminal over from another client. attachCommandIn reads the
// variables from `environ` ("NAME=value", in order).
std::vector<std::string> attachCommand(std::string_view tool, std::string_view socket, std::string_view terminal,
                                       bool takeover);
std::vector<std::string> attachCommandIn(std::span<const std::string_view> environ, std::string_view tool,
                                         std::string_view socket, std::string_view terminal, bool takeover);
// A terminal's new look: the colours as its only theme, then the font.
void restyleTerminal(velk::terminal::Terminal* t, const velk::terminal::Theme& th, const velk::terminal::Font& f);

struct TreeLayout;
struct CanvasFrame;

// The drawing state in force, chosen at the start of every frame by
// App::applyTheme and read by every drawing routine; main thread only.
// Before the first frame: the first built-in theme, "monospace" and none.
extern const look::Theme* current;  // never null
extern std::string monoFont;        // the monospaced family
extern std::string nameFont;        // the family of Member names; empty: the interface font

// The terminal look last given to the terminals; its zero value matches no
// real look.
struct TermLook {
  std::string theme;  // theme name
  std::string mono;   // monospaced family
  float size = 0;     // font size
};

// Delivers results of background work to an App's job queue and wakes the
// window. Obtained on the main thread (App::handing), called on any thread.
class Hand {
 public:
  Hand(std::shared_ptr<JobQueue> q, std::function<void()> wake) : q_(std::move(q)), wake_(std::move(wake)) {}
  // A completion: always kept.
  void operator()(Job j) const;
  // A progress report: dropped, with the log line, while 16 wait.
  void Progress(Job j) const;

 private:
  std::shared_ptr<JobQueue> q_;
  std::function<void()> wake_;
};

// The state of one open project (or sample team). Main thread only; made by
// newApp and newLiveApp, always held by a shared pointer.
struct App {
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  model::Team team;
  std::string selected;
  bool wide = false;
  std::string draft;
  std::string notice;
  bool failed = false;
  // A send refused because the root Member holds an open task: that task,
  // its receiver and the refusal shown in `notice`, which goes once the
  // task is returned or withdrawn.
  struct Refusal {
    std::string task, to, text;
  } refusal;
  bool composing = false;
  bool sending = false;
  bool todosOpen = false;
  bool firstTodo = false;
  std::string cancelling;
  std::map<std::string, bool, std::less<>> viewed;
  base::Time opened;
  Reminders reminders;
  bool stewarding = false;
  bool records = false;
  std::string record;
  std::string recordsOf;
  int recordsIn = 0;
  bool reviewing = false;
  bool rejecting = false;
  std::string rejectNote;
  std::string reviewNote;
  float panX = 0;
  float panY = 0;
  float zoom = 1;
  bool refit = true;
  bool glide = false;
  bool fitted = false;
  float fitH = 0;
  // The tree's size at the last fit: a tree that grows or shrinks while
  // fitted is fitted again (a Member added by an approved proposal would
  // otherwise stand under a side panel).
  float fitW = 0, fitTreeH = 0;
  std::string focus;
  float inputH = 0;
  int attaches = 0;
  bool focusTerm = false;
  std::string cfg;
  bool dark = false;
  std::shared_ptr<Live> live;
  bool missing = false;
  bool loaded = false;
  base::Error refreshErr;
  std::map<std::string, std::vector<model::Status>, std::less<>> history;
  base::Time sampled;
  std::function<base::Time()> now = [] { return base::Time::Now(); };
  std::optional<Reply> reply;
  std::string reviewID;
  std::map<std::string, Rotation, std::less<>> rotations;
  std::string confirming;
  std::optional<ContextNote> compacted;
  Switcher projects;
  session::Env reach;
  std::function<std::shared_ptr<App>(std::string_view dir)> opener;
  std::shared_ptr<App> next;
  Builder build;
  bool showBuilding = false;
  bool endingBuild = false;
  bool ending = false;
  std::optional<Upping> upping;
  bool upOpen = false;
  Downing down;
  bool summoning = false;
  std::string stewardNote;
  Appear appear;
  std::shared_ptr<JobQueue> jobs = std::make_shared<JobQueue>();
  std::function<void()> wake = [] {};
  // Appearance: the settings in force, the terminal look last given, the
  // theme catalog (read once when the state is made).
  look::Settings set = look::DefaultSettings();
  TermLook termLook;
  std::shared_ptr<const look::Catalog> themes = std::make_shared<const look::Catalog>();
  // The open terminals, and how one is given a new look: its colours as its
  // only theme, then its font. Until terminal sessions are attached, a
  // program (or a test) sets `restyle`; none does nothing.
  std::vector<std::shared_ptr<velk::terminal::Terminal>> terms;
  std::function<void(velk::terminal::Terminal*, const velk::terminal::Theme&, const velk::terminal::Font&)> restyle;

  // The engine operations (beside `reach`), and the App's background threads.
  Engine engine;
  Threads threads;

  // The function background work (not the live link's) reports through; it
  // keeps the queue and the `wake` in force now.
  Hand handing() const;
  // Makes `invalidate` (the window's frame request) the App's wake, joined
  // with a drain of its queues through the main-thread queue `loop` (null:
  // the process's), and starts the live link with it.
  void begin(std::function<void()> invalidate, velk::MainLoop* loop = nullptr);
  // Runs every function waiting in `jobs` and in the link's events; nothing
  // once closed.
  void receive();
  // Applies one read: a snapshot (null when the read failed) with its usage.
  void take(const session::Snapshot* s, const model::TeamUsage& u, base::Error err);
  // Keeps the per-minute status history.
  void sample(const base::Time& at);
  // Closes the review when its proposal is no longer the pending one.
  void follow();
  // The long operation under way, or empty.
  std::string underway() const;
  // The display name of a Member ID.
  std::string nameOf(std::string_view id) const;
  // Selects or deselects a Member card.
  void open(std::string_view id);
  // At the start of every frame, before any element: chooses the theme of
  // the system appearance from the settings and the catalog, sets the
  // drawing state and the window's theme, and restyles the terminals when
  // what they show changed.
  void applyTheme(velk::ui::Context& c);
  // Makes `s` the settings in force and saves them; a failure to save is
  // the notice "无法保存外观设置：…" (the settings stay in force).
  void setSettings(look::Settings s);
  // The terminals of the state, in order.
  std::vector<velk::terminal::Terminal*> terminals() const;
  // Desktop notifications of a live state: the reminders' show function over
  // `send` (each notification sent and logged on a thread of its own, the
  // outcome kept in reminders.err), and a click on one (an ID of this
  // project: the window raised, the place concerned opened, or kept in
  // reminders.clicked until the first read).
  std::function<void(const velk::NotificationOptions&)> desktop(
      std::function<base::Error(const velk::NotificationOptions&)> send) const;
  void clicked(std::string_view id);
  // Closes the state: cancels a building step, stops the link, closes the
  // terminals; later results of its threads never run.
  void close();
  bool closed() const { return closed_; }

  // The main view (view.cpp): one frame of this state, and its parts.
  void view(velk::ui::Context& c);
  void titleBar(velk::ui::Context& c, const velk::ui::TitleBar& bar, float titleH);
  void hints(velk::ui::Context& c);
  void appearanceButtons(velk::ui::Context& c);
  // Builds the welcome or loading page in place of the canvas; true when it did.
  bool placeholder(velk::ui::Context& c);
  void zoomControls(velk::ui::Context& c);
  // Zooms by f about the window's centre, within 0.4 to 1.6.
  void zoomBy(float f);
  // Opens the first Member with that status.
  void openFirst(model::Status s);
  // The day's token use for the title bar.
  void today(velk::ui::Context& c);
  // The Todo box (todos.cpp): the height it is expected to take above the
  // composer (the unfolded list not counted), and whether a Todo's result
  // came back after this state was made and has not been opened.
  float todosH() const;
  bool news(const model::Record& r) const;
  // The review panel opens and closes (its flags; the panel is built elsewhere).
  void openReview();
  void closeReview();

  // The canvas (canvas.cpp): the tree of cards in a width × height area.
  void canvas(velk::ui::Context& c, float width, float height);
  // Fits the whole tree when asked (refit), refitting on a change of the
  // height or of the tree's size while fitted.
  void fit(const TreeLayout& l, float width, float height);
  // Centres the Member's card.
  void center(const TreeLayout& l, std::string_view id, float width, float height);
  // Canvas input: a drag and a scroll; non-finite deltas are ignored.
  void dragged(float dx, float dy);
  void scrolled(float x, float y, float dx, float dy, bool zoomed);

  // The Member panel (panel.cpp): the panel of a Member in a window content
  // W wide, its recent tasks, its terminal area (w the terminal's width),
  // and its closing.
  void panel(velk::ui::Context& c, const model::Member& m, float W);
  void recentTasks(velk::ui::Context& c, const model::Member& m);
  void intervene(velk::ui::Context& c, const model::Member& m, float w);
  void closePanel();

  // The context band (context.cpp). Why the Member cannot be compacted, or
  // rotated, now; empty when it can.
  std::string cannotCompact(const model::Member& m) const;
  std::string cannotRotate(const model::Member& m) const;
  // The same, appended to `out` (nothing when it can).
  void cannotCompact(const model::Member& m, std::string& out) const;
  void cannotRotate(const model::Member& m, std::string& out) const;
  void compact(const model::Member& m);
  void rotate(const model::Member& m, bool noHandoff);
  void contextBand(velk::ui::Context& c, const model::Member& m);
  void confirmRotation(velk::ui::Context& c, const model::Member& m);
  void rotationView(velk::ui::Context& c, const model::Member& m, const Rotation& r);
  void stepRow(velk::ui::Context& c, const Rotation& r, std::string_view name);

  // The composer (composer.cpp) in a canvas area W wide, its input, and its
  // operations: a Todo handed to the root Member, an open Todo withdrawn,
  // and their outcomes on the main thread.
  void composer(velk::ui::Context& c, float W);
  // The text input, `room` wide: a placeholder it cannot show whole gives way.
  void input(velk::ui::Context& c, float room);
  std::string_view placeholderText() const;
  void send(std::string text);
  void sent(const task::UpdateResult& r, std::string_view to, std::string_view text);
  void withdraw(std::string_view id);
  void withdrawn(const task::UpdateResult& r, std::string_view id, std::string_view to);
  // Each frame: drops a refusal whose task is no longer open.
  void settleRefusal();
  // A Member's display name with a blank either side, for a sentence.
  std::string who(std::string_view id) const;
  // Opens a Todo's record: the "已交出 Todo" notice of that Todo is cleared.
  void openTodoRecord(std::string_view id);
  // The Todo box (todos.cpp) and its parts.
  void todos(velk::ui::Context& c);
  void chain(velk::ui::Context& c, const model::Record& r);
  void withdrawLink(velk::ui::Context& c, const model::Record& r);
  void todoList(velk::ui::Context& c, const std::vector<model::Record>& mine);

  // The records panel (records.cpp), a record's detail (record.cpp) and the
  // proposal review (review.cpp). Sentences append to the buffer given, so
  // that a frame reuses its buffers.
  struct ListRow {  // one entry of the records list: exactly one of task and proposal
    const model::Record* task = nullptr;
    const model::Proposal* proposal = nullptr;
    base::Time at;  // what the list sorts by
  };
  struct WhoFilter {  // one Member filter of the records list
    std::string label;
    std::string who;  // a Member ID; empty for the user
    bool all = false;
  };
  void openRecords(std::string_view id);
  // Closes the Member panel and every side panel, detaching an attached
  // terminal, before another side panel opens.
  void closeSides();
  void openRecord(std::string_view id);
  void closeRecords();
  void recordsButton(velk::ui::Context& c);
  void recordsPanel(velk::ui::Context& c, float W);
  void recordsHeader(velk::ui::Context& c, bool back, const std::function<void()>& title, std::string_view subtitle);
  void recordList(velk::ui::Context& c);
  // The list's entries under the filters; the Member filters are made
  // afresh into whoBuf.
  std::vector<ListRow> rows();
  void rows(std::vector<ListRow>& out);
  std::vector<WhoFilter> whoFilters() const;
  void whoFilters(std::vector<WhoFilter>& out) const;
  void counted(std::string& out) const;
  void listRow(velk::ui::Context& c, std::string_view id, const std::function<void()>& top,
               const std::function<void()>& bottom);
  void taskRow(velk::ui::Context& c, const model::Record& r);
  void proposalRow(velk::ui::Context& c, const model::Proposal& p);
  void taskRecord(velk::ui::Context& c, const model::Record& r);
  void proposalRecord(velk::ui::Context& c, const model::Proposal& p);
  void course(const model::Record& r, std::string& out) const;
  void taskNotice(const model::Record& r, std::string& out) const;
  void outcome(const model::Proposal& p, std::string& out) const;
  void proposalNotice(const model::Proposal& p, std::string& out) const;
  void taskUsage(velk::ui::Context& c, const model::Record& r);
  void window(const model::Record& r, const usage::TaskUsage& u, std::string& out) const;
  void review(velk::ui::Context& c, const model::Proposal& p, float W);
  void proposalBody(velk::ui::Context& c, const model::Proposal& p);
  void changeCard(velk::ui::Context& c, const model::Change& ch);
  void fieldRow(velk::ui::Context& c, std::string_view label, const model::Field& f, bool adjusted);
  void answer(velk::ui::Context& c, const model::Proposal& p);
  void approval(velk::ui::Context& c, const Reply& r);
  void resultRow(velk::ui::Context& c, const session::Result& r);
  void approve(const model::Proposal& p);
  void reject(const model::Proposal& p, std::string note);
  void told(std::string_view proposer, std::string_view how, std::string& out) const;
  // A display name that stays valid while the team does (nameOf's rules).
  std::string_view nameView(std::string_view id) const;
  // The records list's buffers, kept from frame to frame.
  std::vector<ListRow> rowBuf;
  std::vector<WhoFilter> whoBuf;
  std::vector<std::string> labelBuf;
  // The records list builds only the rows in view (made on first use).
  std::unique_ptr<velk::ui::ListState> recordsList;

  // The cards (cards.cpp).
  void card(velk::ui::Context& c, const model::Member& m, const model::Change* ch, const velk::ui::Rect& r);
  void newCard(velk::ui::Context& c, const model::Member& m, const velk::ui::Rect& r);

  // ---- Reminders (remind.cpp), the steward (steward.cpp), bringing the
  // team up and down (updown.cpp), project switching (switcher.cpp).
  // One due reminder: its key ("kind:id") within the project and its texts.
  struct Reminder {
    std::string key, subtitle, body;
  };
  // The reminders due now: the pending proposal, blocked Members, user Todos
  // returned since `opened`, stalled nudges (ascending).
  std::vector<Reminder> due() const;
  // One pass after each taken read: announces what became due while the
  // window is not in front, then opens a click kept from before the read.
  void remind();
  // The announcing half of a pass, when the keys due changed.
  void announce();
  // Opens the place of a reminder's key.
  void openFor(std::string_view key);
  // The appearance panel's "提醒" row, and its sentence with whether it warns.
  void remindersRow(velk::ui::Context& c);
  std::pair<std::string, bool> remindersNote() const;
  // The steward's chip, panel and texts, and summoning it.
  void stewardChip(velk::ui::Context& c);
  void openSteward();
  void closeSteward();
  void stewardPanel(velk::ui::Context& c, float W);
  std::string patrolled() const;
  std::string stewardState() const;
  void summonRow(velk::ui::Context& c);
  void summonSteward();
  // The body of the steward panel's usage-collection section.
  void collected(velk::ui::Context& c);
  // Bringing the team online and taking it down.
  void upButton(velk::ui::Context& c, bool adjust);
  void bringUp(bool adjust);
  void openUp();
  void closeUp();
  void upPanel(velk::ui::Context& c, float W);
  std::string upState() const;
  void upOutcome(velk::ui::Context& c, const Upping& run);
  void takeDown(bool force);
  void teamLine(velk::ui::Context& c);
  // The project switcher's operations.
  void checkTyped();
  void openProjects();
  void closeProjects();
  void findProjects();
  void switchTo(std::string_view t, bool upward);
  // ---- end of reminders, steward, up and down, switching.

  // ---- Team building (build.cpp), the project switcher's screens and the
  // welcome page (projects.cpp), the team-building card and panel
  // (buildcard.cpp).
  // The kind preselected for a folder: the open chooser's, else the one
  // last used for it, else the first offered.
  std::string kindFor(std::string_view dir) const;
  void openBuilding(std::string_view dir, bool typed, std::string_view kind);
  void endBuilding();
  void buildButtons(velk::ui::Context& c, std::string_view dir, std::string_view name, std::string_view text,
                    bool typed);
  void building(velk::ui::Context& c, std::string_view dir);
  void buildChoices(velk::ui::Context& c);
  void buildSteps(velk::ui::Context& c);
  void projectButton(velk::ui::Context& c);
  void projectsPanel(velk::ui::Context& c, float W);
  void welcome(velk::ui::Context& c);
  void projectChoices(velk::ui::Context& c);
  void projectGroup(velk::ui::Context& c, std::string_view title, const std::vector<Choice>& choices,
                    std::string_view empty, bool here, bool actions);
  void projectRow(velk::ui::Context& c, const Choice& ch, bool here, bool actions);
  void workspaceGroup(velk::ui::Context& c, std::string_view title, const std::vector<session::Workspace>& ws,
                      std::string_view err);
  void workspaceRow(velk::ui::Context& c, const session::Workspace& w);
  void rebuildButtons(velk::ui::Context& c, const Choice& ch);
  void projectInput(velk::ui::Context& c, std::string_view label);
  void buildingCard(velk::ui::Context& c, const model::Member& m, float x, float y, float w, float h);
  void endButton(velk::ui::Context& c, const model::Member& m);
  void buildingPanel(velk::ui::Context& c, const model::Member& m, float W);
  void talk(velk::ui::Context& c, const model::Member& m, float w);
  // ---- end of team building, switcher screens, building card and panel.

  // The window size of the frame being built (zooming keeps its centre).
  float viewW = 0, viewH = 0;
  // The title bar's hints and their button stand or go together: shown
  // while every hint keeps some of its title. Each frame chooses from the
  // last one's layout, and its painting asks for another frame when it
  // shows the other choice was due (view.cpp).
  struct HintsFit {
    bool built = false;   // this frame has hints, shown or not
    bool shown = false;
    bool button = false;  // they hold the bring-online button
    float least = 0;      // their least width showing some of each title, the button aside
    float group = -1, spacer = -1;  // widths painted; -1: none yet
    float buttonW = -1;   // the button's width as last laid out; -1: not yet
    std::shared_ptr<velk::ui::Handle> buttonBox;        // made on first use
    struct Least {
      std::string title, font;  // a hint's title in the interface font
      float w = 0;              // its hintLeast
    };
    std::vector<Least> leasts;
  } hintsFit;

  // The Members' own terminals (sample mode's local shells) by Member ID,
  // each also in `terms` for the look; how one is made (null: localShell).
  std::map<std::string, std::shared_ptr<velk::terminal::Terminal>, std::less<>> shells;
  std::function<base::Result<std::shared_ptr<velk::terminal::Terminal>>(const model::Member&)> newTerminal;
  // How every terminal component of the state starts, the attached ones and
  // the local shells alike (null: velk::terminal::New, which needs the
  // emulation library).
  std::function<base::Result<std::shared_ptr<velk::terminal::Terminal>>(velk::terminal::Options)> startTerminal;
  // A login shell in the project folder in the terminal look in force.
  base::Result<std::shared_ptr<velk::terminal::Terminal>> localShell(const model::Member& m);
  // The Member's own terminal, made on first use; a failure keeps nothing.
  base::Result<std::shared_ptr<velk::terminal::Terminal>> terminal(const model::Member& m);
  // A task's headline and a proposal's first sentence, made once per record
  // and kept while the text they come from stays the same: the views build
  // them every frame.
  std::string_view headlineOf(const model::Record& r);
  std::string_view sentenceOf(const model::Proposal& p);
  struct Made {
    std::string from;  // the text it was made of
    std::string text;
  };
  std::map<std::string, Made, std::less<>> headlines, sentences;

  // ---- Attached Member terminals (attach.cpp) and the appearance panel
  // (appearance.cpp).
  // The attachment shown, ended or running; null when none.
  std::shared_ptr<Attachment> attached;
  // The attachment for the Member's terminal: the current one when it is
  // for the same Member and terminal, else a new one.
  Attachment& attachTo(const model::Member& m);
  // Replaces the attachment with a new one to the Member's terminal.
  void connect(const model::Member& m, bool takeover, bool retried);
  // Ends the attachment (its client is hung up) and forgets it.
  void detach();
  // The attach command of `a` exited with `code`: how it ended, from the
  // text it left. Ignored for a replaced or closed attachment.
  void ended(Attachment& a, int code);
  // After each snapshot: an attachment that failed for an unknown reason is
  // tried once more while its Member is online with a terminal.
  void retry();
  // How the theme folder is opened (velk::Shell.OpenPath unless a test sets it).
  std::function<base::Error(const std::string&)> openPath;
  // The appearance panel and its parts.
  void appearancePanel(velk::ui::Context& c);
  void themeSlots(velk::ui::Context& c);
  void fontSlots(velk::ui::Context& c);
  void slot(velk::ui::Context& c, int i, std::string_view label, std::string_view value,
            const std::function<void()>& leading);
  void themeList(velk::ui::Context& c);
  void fontList(velk::ui::Context& c);
  void appearanceFooter(velk::ui::Context& c);
  // Opens the panel (the state reset, the family list kept), or closes it.
  void toggleAppearance();
  // The theme list's rows, made afresh each frame into this buffer.
  struct ThemeRow {
    std::string_view heading;  // a group heading; empty for a theme row
    int count = 0;             // the heading's number of themes
    const look::Theme* th = nullptr;
  };
  std::vector<ThemeRow> themeRows;
  // The font list's entries, made afresh each frame: -1 the theme's own
  // family, else an index into appear.families.
  std::vector<int> fontRows;
  // The theme catalog's themes by group (built-in, user's, Quib, Ghostty),
  // sorted once per catalog (held, so that its themes stay put).
  std::pair<std::shared_ptr<const look::Catalog>, std::array<std::vector<const look::Theme*>, 4>> themeGroups;
  // ---- end of attached terminals and the appearance panel.

 private:
  std::unique_ptr<CanvasFrame> canvas_;  // the layout and shown team, kept from frame to frame
  bool closed_ = false;
  velk::ui::Theme frameTheme_;  // the window's theme, reused from frame to frame
};

// What a key does in the composer's input.
enum class ComposerKey { Send, Close, Pass };
ComposerKey composerKey(std::uint16_t key, std::uint8_t mods) noexcept;

// The text with one space before and after, for a name inside a Chinese sentence.
std::string spaced(std::string_view text);

// An error's text as the user reads it: a time limit that passed reads
// "超时" where the context's own (English) text would end it, and is left
// out after a text that says so already ("读取 Tavro 超时").
std::string errorText(const base::Error& err);

// A state showing `team`, with a do-nothing wake until its window exists;
// it reads the settings of `cfg` (the settings folder) and the theme catalog.
std::shared_ptr<App> newApp(model::Team team, std::string cfg);
// A state following project `p` through a live link (not yet started).
std::shared_ptr<App> newLiveApp(const session::Project& p, const session::Env& env, std::string cfg,
                                Engine engine = {});

#if defined(__cpp_lib_atomic_shared_ptr)
using ShownApp = std::atomic<std::shared_ptr<App>>;
#else
// std::atomic<std::shared_ptr> where the library lacks it (libc++).
class ShownApp {
 public:
  explicit ShownApp(std::shared_ptr<App> a) : a_(std::move(a)) {}
  std::shared_ptr<App> load() const {
    std::lock_guard lock(mu_);
    return a_;
  }
  void store(std::shared_ptr<App> a) {
    std::lock_guard lock(mu_);
    a_ = std::move(a);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<App> a_;
};
#endif

// The window's record of the state it shows.
struct Window {
  Window(std::shared_ptr<App> state, std::function<void(App&)> start_hook,
         std::function<void(std::string_view)> title_setter);

  std::shared_ptr<App> a;  // main thread only
  ShownApp shown;          // the same, readable from any thread
  std::function<void(App&)> start;
  std::function<void(std::string_view)> title;
  std::string titled;

  // At the start of a frame: puts a state waiting in `a->next` in place,
  // closing the old one and running `start` for the new. True when it did.
  bool swapNext();
  // Closes the state shown now.
  void close();
  // Describes the window's content for one frame: puts a waiting state in
  // place, runs what background work handed over, applies the theme, then
  // builds the shown state's frame.
  void view(velk::ui::Context& c);
};

std::unique_ptr<Window> newWindow(std::shared_ptr<App> state, std::function<void(App&)> start_hook,
                                  std::function<void(std::string_view)> title_setter);

}  // namespace app
