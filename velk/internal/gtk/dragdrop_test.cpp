/*
 * Tests drag and drop for a surface against a real X server, with xdotool moving and pressing the
 * pointer while the backend's loop turns. FileSource and UriSink are plain GTK windows of this
 * process that play the other side, and a helper program plays a source in another process.
 * DropHandler records every data-drag event a target surface receives and answers with a chosen
 * operation and formats. The helpers press, move in eight steps, settle over the point and
 * release, and they check that the first button is up before pressing, because a held button
 * swallows the next press.
 */
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"
#include "velk/transfer/transfer.h"

namespace velk::gtk {
namespace {

using gtktest::Until;

// A window of this process that offers two files (or other bytes under
// another target) as a drag source and remembers how its drags ended.
struct FileSource {
  // Owned by this struct and destroyed in the destructor, so each source lives only as long as its
  // test scope or loop iteration.
  GtkWidget* window = nullptr;
  std::string bytes;
  int failed = 0, ended = 0;
  // dragFiles waits on these before pressing and before moving, so a slow server cannot lose the
  // press outside the box.
  int entered = 0, pressed = 0;  // the pointer's arrival and button presses, so a drag starts only when it can

  // The default bytes are a URI list of two entries, the first with a percent-encoded space; the
  // first test expects them back decoded as "/tmp/a b" and "/tmp/c".
  explicit FileSource(const char* target = "text/uri-list",
                      std::string data = "file:///tmp/a%20b\r\nfile:///tmp/c\r\n")
      : bytes(std::move(data)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    // Only a request: the window manager may place the window elsewhere, so dragFiles reads the
    // real origin back before pressing.
    gtk_window_move(GTK_WINDOW(window), 60, 500);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 160, 100);
    gtk_container_add(GTK_CONTAINER(window), box);
    // An event box delivers enter and press signals only for the masks added here.
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       ++static_cast<FileSource*>(d)->entered;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                       ++static_cast<FileSource*>(d)->pressed;
                       return FALSE;
                     }),
                     this);
    // One target with flags and info 0; the cast is needed because GtkTargetEntry holds a
    // non-const gchar*.
    GtkTargetEntry entry{const_cast<gchar*>(target), 0, 0};
    // The drag starts on button 1 and offers copy and move, which the first test sees as
    // Operations kCopy | kMove.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint,
                                                          guint, gpointer d) {
                       const std::string& b = static_cast<FileSource*>(d)->bytes;
                       // Every request gets the same bytes under whatever target was asked for,
                       // with 8-bit units.
                       gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                                              reinterpret_cast<const guchar*>(b.data()), static_cast<gint>(b.size()));
                     }),
                     this);
    // Counts ends that GTK reports as failed, such as a refusal; FALSE leaves the failure
    // unhandled, so GTK's default behaviour still runs.
    g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer d) {
                       ++static_cast<FileSource*>(d)->failed;
                       return FALSE;
                     }),
                     this);
    // Runs on every end, successful or not; dragFiles waits on this count before releasing the
    // loop.
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                       ++static_cast<FileSource*>(d)->ended;
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~FileSource() { gtk_widget_destroy(window); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
};

// A surface whose content takes file drags with a given operation and
// records every data-drag event as it arrived.
class DropHandler final : public gtktest::RecordingWindow {
 public:
  // The operation written into each answer; 0 makes SurfaceEvent return false and so refuses the
  // drag.
  transfer::Operation answer = transfer::kCopy;
  struct Seen {
    platform::SurfaceEventKind kind;
    double x, y;
    platform::DataDragEvent drag;
    std::vector<std::string> files;
  };
  std::vector<Seen> seen;
  bool SurfaceEvent(const platform::SurfaceEvent& e) override {
    (void)RecordingWindow::SurfaceEvent(e);
    // Events without a drag are not data-drag events and are not taken.
    if (!e.Drag) return false;
    // A leave gets no answer; every other data-drag event claims the file-list format and the
    // chosen operation.
    if (e.Kind != platform::kEventDataDragLeave) {
      e.Drag->Operation = answer;
      e.Drag->Formats = {std::string(transfer::kFormatFileList)};
    }
    // The drag is copied after the answer is written, so the record holds the answer as well as
    // the offer.
    seen.push_back({e.Kind, e.X, e.Y, *e.Drag, e.Files});
    // For example, with answer kCopy a drag-over returns true, while with answer 0 it returns
    // false and the source is told of a refusal.
    return e.Kind != platform::kEventDataDragLeave && answer != 0;
  }
  int count(platform::SurfaceEventKind kind) const {
    int n = 0;
    for (const Seen& s : seen) n += s.kind == kind;
    return n;
  }
};

// The handler is declared before the window, so the window is destroyed first and never calls into
// a destroyed handler.
struct Target {
  DropHandler handler;
  std::unique_ptr<platform::Window> window;
};

// By default the content is 300 by 200 at (500, 500); the drag-out tests pass other places so that
// windows do not overlap.
std::unique_ptr<Target> openTarget(std::int64_t x = 500, std::int64_t y = 500) {
  TestApp& app = testApp();
  auto t = std::make_unique<Target>();
  platform::WindowOptions o;
  o.Title = "drop target";
  o.X = x;
  o.Y = y;
  o.Width = 300;
  o.Height = 200;
  o.UseContentSize = true;
  o.Closable = true;
  o.Surface = true;
  // The window keeps a reference to the handler, which stays valid because both live in the same
  // Target.
  auto made = app.backend->NewWindow(o, t->handler);
  if (!made) {
    ADD_FAILURE() << made.error().Text();
    return nullptr;
  }
  t->window = std::move(*made);
  t->window->Show();
  // Waits until the window is managed and the surface is 300 wide, so ContentBounds read
  // afterwards is final.
  if (!Until(*app.backend, [&] { return gtktest::Managed(*t->window) && t->window->Surface()->Size().Width == 300; })) {
    ADD_FAILURE() << "the target was not shown";
    return nullptr;
  }
  return t;
}

// The predicate is never true, so this always runs the loop for the full 60 ms.
void turn() { Until(*testApp().backend, [] { return false; }, std::chrono::milliseconds(60)); }

// Whether the X server still holds the first button down: a refused drag
// can leave it so, and a press then never arrives.
bool buttonHeld() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType mask{};
  // Reads the button state of the default seat's pointer against the root window.
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// Releases only a button that is actually held, so no stray release goes to whatever is under the
// pointer.
void releaseIfHeld() {
  if (!buttonHeld()) return;
  (void)gtktest::Xdo({"mouseup", "1"});
  turn();
}

// Before the release: the drop goes where the target last saw the pointer,
// and a loaded machine may deliver the last motion late. Nudges the pointer
// at (x, y) of the content until the target has seen the drag there (a drag
// it refuses never shows: then the nudging just runs out), then rests on it.
void settleOver(Target& target, int x, int y) {
  const platform::Rect content = target.window->ContentBounds();
  // Screen coordinates of the point; for example, content at (500, 520) with (120, 90) gives (620,
  // 610).
  const std::int64_t px = content.X + x, py = content.Y + y;
  // At most 20 nudges, alternating one pixel right and one left (i = 0 gives px + 1, i = 1 gives
  // px - 1), stopping as soon as the first drag-over arrives.
  for (int i = 0; i < 20 && target.handler.count(platform::kEventDataDragOver) == 0; ++i) {
    (void)gtktest::Xdo({"mousemove", std::to_string(px + 1 - (i % 2) * 2), std::to_string(py)});
    turn();
  }
  (void)gtktest::Xdo({"mousemove", std::to_string(px), std::to_string(py)});
  Until(*testApp().backend, [] { return false; }, std::chrono::milliseconds(200));
}

// Presses in the source, moves to (x, y) of the target's content in steps
// while the loop turns, and releases there.
void dragFiles(FileSource& source, Target& target, int x, int y) {
  platform::Backend& b = *testApp().backend;
  // Where the window manager placed the source.
  gint sx = 0, sy = 0;
  // An origin of 0 on either axis counts as not yet placed, so the wait continues until both are
  // positive.
  ASSERT_TRUE(Until(b, [&] {
    GdkWindow* gw = gtk_widget_get_window(source.window);
    if (gw) gdk_window_get_origin(gw, &sx, &sy);
    return sx > 0 && sy > 0;
  }));
  const platform::Rect content = target.window->ContentBounds();
  // A button left held by an earlier drag would make the press below never arrive.
  releaseIfHeld();
  // The press must reach the source, inside it: on a loaded machine the
  // pointer's arrival can lag behind xdotool.
  ASSERT_FALSE(gtktest::Xdo({"mousemove", "--sync", std::to_string(sx + 80), std::to_string(sy + 50)}));
  ASSERT_TRUE(Until(b, [&] { return source.entered > 0; })) << "the pointer never entered the source";
  bool pressed = false;
  // Up to three presses of two seconds each; after a lost press the button is released again so
  // the next mousedown is a fresh press.
  for (int attempt = 0; attempt < 3 && !pressed; ++attempt) {
    ASSERT_FALSE(gtktest::Xdo({"mousedown", "1"}));
    pressed = Until(b, [&] { return source.pressed > 0; }, std::chrono::seconds(2));
    if (!pressed) {
      (void)gtktest::Xdo({"mouseup", "1"});
      turn();
    }
  }
  ASSERT_TRUE(pressed) << "the source never saw the press";
  // One turn after the press lets GTK record the press before the motion that starts the drag.
  turn();
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    // Linear steps from the press point to the target point; with sx = 60, content.X = 500 and x =
    // 120, step 4 gives 140 + (620 - 140) * 4 / 8 = 380, and step 8 lands exactly on 620.
    const std::int64_t px = sx + 80 + (content.X + x - sx - 80) * i / steps;
    const std::int64_t py = sy + 50 + (content.Y + y - sy - 50) * i / steps;
    ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(px), std::to_string(py)}));
    turn();
  }
  settleOver(target, x, y);
  ASSERT_FALSE(gtktest::Xdo({"mouseup", "1"}));
  // Waits for drag-end, whether the drag was dropped or refused.
  Until(b, [&] { return source.ended > 0; });
  turn();
  releaseIfHeld();  // never leave the next test a held button
}

TEST(DropTest, FilesDroppedFromAnotherWindowArriveWithTheirPoint) {
  auto target = openTarget();
  ASSERT_TRUE(target);
  FileSource source;
  ASSERT_TRUE(Until(*testApp().backend, [&] { return gtk_widget_get_mapped(source.window); }));
  dragFiles(source, *target, 120, 90);

  ASSERT_GT(target->handler.count(platform::kEventDataDragOver), 0);
  // The first record is a drag-over, because the handler records nothing before the pointer is
  // over the content.
  const DropHandler::Seen& over = target->handler.seen.front();
  EXPECT_EQ(over.kind, platform::kEventDataDragOver);
  ASSERT_TRUE(over.drag.Offer);
  EXPECT_TRUE(over.drag.HasFiles);
  EXPECT_EQ(over.drag.Offer->Formats,
            (std::vector<transfer::Format>{"text/uri-list", "application/x-velk-file-list"}));
  EXPECT_EQ(over.drag.Offer->Operations, transfer::kCopy | transfer::kMove);

  ASSERT_EQ(target->handler.count(platform::kEventDataDrop), 1) << "one drop, with its data";
  const DropHandler::Seen& dropped = target->handler.seen.back();
  EXPECT_EQ(dropped.kind, platform::kEventDataDrop);
  // The drop point is in content coordinates, the same (120, 90) that was passed to dragFiles.
  EXPECT_EQ(dropped.x, 120);
  EXPECT_EQ(dropped.y, 90);
  EXPECT_EQ(dropped.files, (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
  ASSERT_TRUE(dropped.drag.Data);
  base::Result<std::vector<std::string>> files = dropped.drag.Data->Files();
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, dropped.files);
  EXPECT_EQ(target->handler.count(platform::kEventDataDragLeave), 0) << "a drop is no leave";
  EXPECT_EQ(source.failed, 0);
  target->window->Close();
}

// The content sees the drag but answers 0 on every event, so the source must count a failed drag.
TEST(DropTest, AnOperationOfNoneRefusesTheDrop) {
  auto target = openTarget();
  ASSERT_TRUE(target);
  target->handler.answer = 0;
  FileSource source;
  ASSERT_TRUE(Until(*testApp().backend, [&] { return gtk_widget_get_mapped(source.window); }));
  dragFiles(source, *target, 100, 100);
  EXPECT_GT(target->handler.count(platform::kEventDataDragOver), 0);
  EXPECT_EQ(target->handler.count(platform::kEventDataDrop), 0) << "a refused drag is not dropped";
  EXPECT_EQ(source.failed, 1) << "the source sees the refusal";
  target->window->Close();
}

// Each row sets the formats the content takes and the single target the source offers, and states
// whether the drag should reach the content at all.
TEST(DropTest, OnlyDragsOfferingATakenFormatReachTheContent) {
  struct Row {
    const char* label;
    std::vector<transfer::Format> formats;
    const char* target;  // what the source offers
    bool reaches;
  };
  const std::string files(transfer::kFormatFileList), uris(transfer::kFormatURIList), text(transfer::kFormatText);
  // For example, a content that takes text is reached by X's UTF8_STRING, but not by a URI list,
  // and one that takes URI lists is reached even when it lists another format first.
  const Row rows[] = {
      {"nothing taken", {}, "text/uri-list", false},
      {"text taken, files offered", {text}, "text/uri-list", false},
      {"files taken", {files}, "text/uri-list", true},
      {"URI lists taken", {"image/png", uris}, "text/uri-list", true},
      {"text taken, X's own text name offered", {text}, "UTF8_STRING", true},
      {"files taken, text offered", {files}, "UTF8_STRING", false},
      {"another format taken", {"application/x-thing"}, "application/x-thing", true},
      {"the drag-session marker taken", {std::string(transfer::kFormatDragSession)}, "application/x-velk-drag-session",
       true},
  };
  auto target = openTarget();
  ASSERT_TRUE(target);
  // One target serves every row; its records are cleared and its formats replaced before each
  // drag.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    target->handler.seen.clear();
    target->window->Surface()->SetDropFormats(row.formats);
    // A new source for each row, destroyed at the end of the iteration.
    FileSource source(row.target, "file:///tmp/q\r\n");
    ASSERT_TRUE(Until(*testApp().backend, [&] { return gtk_widget_get_mapped(source.window); }));
    dragFiles(source, *target, 100, 100);
    EXPECT_EQ(target->handler.count(platform::kEventDataDragOver) > 0, row.reaches);
    EXPECT_EQ(target->handler.count(platform::kEventDataDrop), row.reaches ? 1 : 0);
    EXPECT_EQ(target->handler.count(platform::kEventDataDragLeave), 0);
    EXPECT_EQ(source.failed, row.reaches ? 0 : 1) << "the source sees a refusal";
    // Only drops of a target other than the session marker are checked for readable formats.
    if (row.reaches && row.target != std::string_view(transfer::kFormatDragSession) &&
        !target->handler.seen.empty()) {
      const DropHandler::Seen& dropped = target->handler.seen.back();
      ASSERT_TRUE(dropped.drag.Data);
      EXPECT_FALSE(dropped.drag.Data->Formats().empty());
    }
  }
  target->window->Close();
}

// Presses in another program's window at (sx, sy) on the screen, moves to
// (x, y) of the target's content in steps while the loop turns, and releases.
void dragFrom(std::int64_t sx, std::int64_t sy, Target& target, int x, int y) {
  const platform::Rect content = target.window->ContentBounds();
  releaseIfHeld();
  ASSERT_FALSE(gtktest::Xdo({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)}));
  turn();
  ASSERT_FALSE(gtktest::Xdo({"mousedown", "1"}));
  turn();
  for (int i = 1; i <= 8; ++i) {
    ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(sx + (content.X + x - sx) * i / 8),
                               std::to_string(sy + (content.Y + y - sy) * i / 8)}));
    turn();
  }
  settleOver(target, x, y);
  ASSERT_FALSE(gtktest::Xdo({"mouseup", "1"}));
}

TEST(DropTest, AnotherProcessDragIsReadAndItsSessionMarkerIsNotOurs) {
  auto target = openTarget();
  ASSERT_TRUE(target);
  target->window->Surface()->SetDropFormats({"text/plain"});
  const std::string token(26, 'A');
  // The child offers a session marker with this token, one file and text/plain bytes, and reports
  // on its output lines: where its window is and how its drag ended.
  auto child = gtktest::Child::Start({VELK_GTK_DRAG_SOURCE, "--session", token, "--file", "/tmp/far away.txt",
                                      "text/plain=from afar"});
  ASSERT_TRUE(child) << child.error().Text();
  platform::Backend& b = *testApp().backend;
  std::optional<std::string> at = (*child)->Line(b);
  ASSERT_TRUE(at && at->starts_with("at ")) << "the source showed";
  // The first position may be stale, so after a pause the child is asked again and that answer is
  // used.
  Until(b, [] { return false; }, std::chrono::milliseconds(300));  // the window manager's last move, if any
  (*child)->Send("where");
  at = (*child)->Line(b);
  ASSERT_TRUE(at);
  int sx = 0, sy = 0;
  ASSERT_EQ(std::sscanf(at->c_str(), "at %d %d", &sx, &sy), 2);
  dragFrom(sx + 80, sy + 50, *target, 150, 60);
  // The child reports the end of its drag, here a copy, which is the operation the handler
  // answered.
  EXPECT_EQ((*child)->Line(b), "end copy");

  ASSERT_GT(target->handler.count(platform::kEventDataDragOver), 0);
  const DropHandler::Seen& over = target->handler.seen.front();
  ASSERT_TRUE(over.drag.Offer);
  // The offer leaves out the child's session marker and adds the URI list and file-list formats
  // for its file.
  EXPECT_EQ(over.drag.Offer->Formats, (std::vector<transfer::Format>{"text/plain", "text/uri-list",
                                                                    "application/x-velk-file-list"}))
      << "the marker is no format of the offer";
  EXPECT_TRUE(over.drag.HasFiles);
  // The child's session token matches no drag started here, so the content sees an empty session.
  EXPECT_EQ(over.drag.Session, "") << "another process's drag is never this process's own";
  ASSERT_EQ(target->handler.count(platform::kEventDataDrop), 1);
  const DropHandler::Seen& dropped = target->handler.seen.back();
  EXPECT_EQ(dropped.drag.Session, "");
  ASSERT_TRUE(dropped.drag.Data);
  base::Result<transfer::Bytes> text = dropped.drag.Data->Read("text/plain");
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(std::string(text->begin(), text->end()), "from afar");
  EXPECT_EQ(dropped.files, (std::vector<std::string>{"/tmp/far away.txt"}));
  target->window->Close();
}

// A window of this process that takes URI lists dropped on it.
struct UriSink {
  GtkWidget* window = nullptr;
  std::string got;

  UriSink() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop sink");
    // Placed where FileSource is placed; the drag-out tests read its origin back rather than
    // relying on this.
    gtk_window_move(GTK_WINDOW(window), 60, 500);
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 160, 100);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
    // With GTK_DEST_DEFAULT_ALL, GTK itself answers motion, asks for the data and finishes the
    // drop, so only the received data needs a handler.
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sd, guint, guint,
                                    gpointer d) {
                       // A length of 0 or below leaves got unchanged, so an empty or failed
                       // transfer reads as nothing received.
                       const gint n = gtk_selection_data_get_length(sd);
                       if (n > 0) {
                         const guchar* bytes = gtk_selection_data_get_data(sd);
                         static_cast<UriSink*>(d)->got.assign(bytes, bytes + n);
                       }
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~UriSink() { gtk_widget_destroy(window); }
  UriSink(const UriSink&) = delete;
  UriSink& operator=(const UriSink&) = delete;
};

struct DragOut {
  // One entry for each call of the request's Done; the tests expect exactly one per drag.
  std::vector<transfer::Result> results;
  std::string session = std::string(26, 'Q');
};

// Presses in the surface, starts a drag of two files there, moves to the
// screen point (x, y) in steps and releases (or presses Escape on the way).
void dragOut(Target& from, std::int64_t x, std::int64_t y, DragOut& out, bool escape = false) {
  platform::Backend& b = *testApp().backend;
  releaseIfHeld();
  // Focus raises the surface above windows left by earlier tests, so the press lands on it.
  from.window->Focus();  // above whatever earlier tests left
  turn();
  const platform::Rect c = from.window->ContentBounds();
  // The middle of the 300 by 200 content.
  const std::int64_t x0 = c.X + 150, y0 = c.Y + 100;
  ASSERT_FALSE(gtktest::Xdo({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)}));
  turn();
  const int presses = from.handler.Count("surface 3");
  ASSERT_FALSE(gtktest::Xdo({"mousedown", "1"}));
  // Waits until the handler has recorded one more "surface 3" entry, which the assertion takes to
  // mean the press reached the surface; the drag must start while that press is held.
  ASSERT_TRUE(Until(b, [&] { return from.handler.Count("surface 3") > presses; })) << "the press reached the surface";
  base::Result<transfer::Data> files = transfer::FileData({"/tmp/x y", "/tmp/z"});
  ASSERT_TRUE(files);
  platform::DragRequest r;
  r.Data = std::make_shared<const transfer::Data>(*files);
  r.Operations = transfer::kCopy;
  r.Session = out.session;
  r.X = r.Y = -1;
  // An 8 by 8 preview with 4 bytes per pixel, every byte 200.
  r.Preview.assign(8 * 8 * 4, 200);
  r.Width = r.Height = 8;
  // Captures out by reference, so out must outlive the drag; Done can run after this function
  // returns.
  r.Done = [&out](const transfer::Result& res) { out.results.push_back(res); };
  // Started while the press is held and before any motion, so the drag begins from that press.
  from.window->Surface()->StartDataDrag(std::move(r));
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(x0 + (x - x0) * i / steps),
                               std::to_string(y0 + (y - y0) * i / steps)}));
    turn();
    // With 8 steps, Escape goes out after the fourth move, halfway to the sink.
    if (escape && i == steps / 2) {
      ASSERT_FALSE(gtktest::Xdo({"key", "Escape"}));
      turn();
    }
  }
  ASSERT_FALSE(gtktest::Xdo({"mouseup", "1"}));
  // Waits for Done, whether the drag ended in a drop, a cancel or an error.
  Until(b, [&] { return !out.results.empty(); });
  turn();
  releaseIfHeld();
}

TEST(DragOutTest, FilesReachAnotherWindowAndEscapeCancels) {
  auto surface = openTarget(700, 300);
  ASSERT_TRUE(surface);
  UriSink sink;
  platform::Backend& b = *testApp().backend;
  gint sx = 0, sy = 0;
  ASSERT_TRUE(Until(b, [&] {
    GdkWindow* gw = gtk_widget_get_window(sink.window);
    if (gw) gdk_window_get_origin(gw, &sx, &sy);
    return sx > 0 && sy > 0;
  }));

  DragOut dropped;
  dragOut(*surface, sx + 80, sy + 50, dropped);
  ASSERT_EQ(dropped.results.size(), 1u);
  EXPECT_EQ(dropped.results[0].Operation, transfer::kCopy);
  EXPECT_FALSE(dropped.results[0].Canceled);
  EXPECT_FALSE(dropped.results[0].Err) << dropped.results[0].Err.Text();
  // The result's point is the screen point of the release, not a point inside the sink.
  EXPECT_EQ(dropped.results[0].Point, (transfer::Point{sx + 80, sy + 50}));
  // The sink receives both paths as a URI list with the space percent-encoded and no line break
  // after the last entry.
  EXPECT_EQ(sink.got, "file:///tmp/x%20y\r\nfile:///tmp/z");

  DragOut escaped;
  sink.got.clear();
  dragOut(*surface, sx + 80, sy + 50, escaped, true);
  ASSERT_EQ(escaped.results.size(), 1u);
  EXPECT_EQ(escaped.results[0].Operation, 0);
  EXPECT_TRUE(escaped.results[0].Canceled);
  EXPECT_TRUE(escaped.results[0].Escaped);
  // The escaped drag must not have delivered anything to the sink.
  EXPECT_TRUE(sink.got.empty());

  // Without a press in progress nothing starts.
  DragOut late;
  // No press is in progress here, so the start fails at once: Done has already run when
  // StartDataDrag returns.
  platform::DragRequest r;
  r.Data = std::make_shared<const transfer::Data>(transfer::TextData("x"));
  r.Done = [&](const transfer::Result& res) { late.results.push_back(res); };
  surface->window->Surface()->StartDataDrag(std::move(r));
  ASSERT_EQ(late.results.size(), 1u);
  EXPECT_EQ(late.results[0].Err.Text(), "velk: native drag needs a pointer gesture");
  surface->window->Close();
}

TEST(DragOutTest, OurOwnDragOverOurWindowCarriesItsSession) {
  auto from = openTarget(700, 300);
  // The second surface is placed away from the first so the release lands on its content.
  auto over = openTarget(100, 600);
  ASSERT_TRUE(from && over);
  const platform::Rect c = over->window->ContentBounds();
  DragOut out;
  dragOut(*from, c.X + 100, c.Y + 80, out);
  ASSERT_EQ(out.results.size(), 1u);
  // On failure, the message shows how the drag ended and where, next to the content's origin.
  ASSERT_GT(over->handler.count(platform::kEventDataDragOver), 0)
      << "ended with " << int{out.results[0].Operation} << " " << out.results[0].Err.Text() << " at "
      << out.results[0].Point.X << "," << out.results[0].Point.Y << "; content at " << c.X << "," << c.Y;
  // A drag started here carries its session token to a surface of the same process, unlike the
  // other process's drag above.
  EXPECT_EQ(over->handler.seen.front().drag.Session, out.session);
  EXPECT_EQ(over->handler.count(platform::kEventDataDrop), 1);
  EXPECT_EQ(out.results[0].Operation, transfer::kCopy) << "the content took the files";
  from->window->Close();
  over->window->Close();
}

}  // namespace
}  // namespace velk::gtk
