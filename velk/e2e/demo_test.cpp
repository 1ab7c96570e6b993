/*
 * End-to-end tests of the demo window on a real X display under GTK. Each test opens the demo in
 * SetUp and waits until the first frame has painted and the input has a box. It then drives the
 * window with Xdo commands, drags from a GTK source in this process or from a child program, or
 * goes through xclip. Screenshots are compared with the toolkit's own capture through difference,
 * which bounds the changed pixels in a Box; inside then checks that a change stays within the
 * input's rectangle. TearDown destroys every window so each test starts from one fresh window.
 */
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "velk/e2e/demo.h"
#include "velk/e2e/e2e_test.h"
#include "velk/internal/gtk/gtk.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

using gtk::gtktest::Image;

// Screen pixels and captured pixels may differ by this much per channel
// (both are the same 8-bit frame; the margin only absorbs rounding).
constexpr int kTolerance = 2;

// The content's capture as the screen shows it: blue, green, red, alpha.
Image capture(const std::shared_ptr<Window>& w) {
  Image img;
  std::vector<std::uint8_t> rgba;
  // Without a connection or a capture hook the result is an empty image, which callers treat as no
  // frame.
  if (!w->conn || !w->conn->Capture) return img;
  w->conn->Capture(img.Width, img.Height, rgba);
  img.Pixels.resize(rgba.size());
  // Capture yields RGBA; swapping bytes 0 and 2 of each pixel gives blue, green, red, alpha, e.g.
  // red 255,0,0,255 becomes 0,0,255,255. The bound i + 3 < size skips any trailing partial pixel.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    img.Pixels[i] = rgba[i + 2], img.Pixels[i + 1] = rgba[i + 1], img.Pixels[i + 2] = rgba[i],
    img.Pixels[i + 3] = rgba[i + 3];
  }
  return img;
}

struct Box {
  // The defaults make an empty box, since x1 = -1 is below x0 = 0.
  std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
};

// The smallest box around every pixel where a and b differ by more than the
// tolerance; empty when they agree (or differ in size: then `same_size` is false).
Box difference(const Image& a, const Image& b, bool* same_size = nullptr) {
  // The box starts inverted, with x0 at the width and x1 at -1, so the first differing pixel sets
  // all four edges and an unchanged image leaves it empty.
  Box box{a.Width, a.Height, -1, -1};
  const bool same = a.Width == b.Width && a.Height == b.Height && a.Pixels.size() == b.Pixels.size();
  if (same_size) *same_size = same;
  // A default Box is empty, so callers must read same_size to tell a size mismatch from agreement.
  if (!same) return {};
  for (std::int64_t y = 0; y < a.Height; ++y) {
    for (std::int64_t x = 0; x < a.Width; ++x) {
      // Pixels are four bytes each, row after row with no padding, so pixel (x, y) of a 640-wide
      // image starts at byte (y * 640 + x) * 4.
      const auto i = static_cast<std::size_t>((y * a.Width + x) * 4);
      // Only the three colour channels are compared; alpha is ignored.
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(int{a.Pixels[i + c]} - int{b.Pixels[i + c]}) > kTolerance) {
          box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
          box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
        }
      }
    }
  }
  return box;
}

std::string show(const Box& b) {
  return b.empty() ? "none"
                   : std::to_string(b.x0) + "," + std::to_string(b.y0) + " to " + std::to_string(b.x1) + "," +
                         std::to_string(b.y1);
}

// Whether the box lies inside the rectangle (in pixels of a scale-1 screen).
bool inside(const Box& b, const ui::Rect& r) {
  // The rectangle is widened outward to whole pixels: the start is floored, the end ceiled and
  // treated as exclusive. A rect at X 24.5 with W 320 allows columns 24 through 344.
  const auto x0 = static_cast<std::int64_t>(std::floor(r.X)), y0 = static_cast<std::int64_t>(std::floor(r.Y));
  const auto x1 = static_cast<std::int64_t>(std::ceil(r.X + r.W)), y1 = static_cast<std::int64_t>(std::ceil(r.Y + r.H));
  return b.x0 >= x0 && b.y0 >= y0 && b.x1 < x1 && b.y1 < y1;
}

class DemoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<DemoState>();
    w = NewWindow(DemoOptions(state));
    ASSERT_TRUE(Shown(w));
    // Tests aim clicks at state->input, so the wait covers both a painted surface and a layout
    // that gave the input a width.
    ASSERT_TRUE(Until([&] {
      platform::Surface* s = w->native ? w->native->Surface() : nullptr;
      return s && gtk::Probe(*s).Paints > 0 && state->input.W > 0;
    })) << "the content drew its first frame";
  }
  void TearDown() override {
    // Every open window is destroyed, including any a test opened itself, so the next SetUp starts
    // with only its own.
    for (const std::shared_ptr<Window>& win : Windows()) win->Destroy();
  }

  // A screenshot taken while the content's frame stayed the same: the
  // captures before and after it agree (a caret blink between them would
  // not); empty when the frames kept changing.
  Image steadyScreenshot(Image* captured) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Until with a predicate that is never true just turns the event loop for 100 ms, letting
      // pending frames draw before each of up to eight tries.
      gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(100));
      Image before = capture(w);
      base::Result<Image> shot = gtk::gtktest::Screenshot(*w->native);
      Image after = capture(w);
      // A failed screenshot ends the attempts at once instead of retrying.
      if (!shot) {
        ADD_FAILURE() << shot.error().Text();
        return {};
      }
      bool same = false;
      // same must be checked too, because difference also returns an empty box for images of
      // different sizes.
      if (difference(before, after, &same).empty() && same) {
        *captured = std::move(after);
        return std::move(*shot);
      }
    }
    // After eight unsteady tries the result is an empty image; callers assert a positive width.
    return {};
  }

  std::shared_ptr<DemoState> state;
  std::shared_ptr<Window> w;
};

TEST_F(DemoE2E, TheWindowShowsWhatTheContentDrew) {
  Image captured;
  Image shot = steadyScreenshot(&captured);
  ASSERT_GT(shot.Width, 0) << "no steady frame";
  // SavePNG yields an error, so EXPECT_FALSE expects the write to succeed.
  EXPECT_FALSE(gtk::gtktest::SavePNG(shot, "toolkit-window.png"));
  EXPECT_FALSE(gtk::gtktest::SavePNG(captured, "toolkit-capture.png"));
  bool same_size = false;
  Box diff = difference(shot, captured, &same_size);
  ASSERT_TRUE(same_size) << shot.Width << "x" << shot.Height << " on the screen, " << captured.Width << "x"
                         << captured.Height << " captured";
  EXPECT_TRUE(diff.empty()) << "the screen differs from the capture at " << show(diff);
  // Not a blank frame: the heading, the controls and the input drew.
  Box drawn{shot.Width, shot.Height, -1, -1};
  for (std::int64_t y = 0; y < shot.Height; ++y) {
    for (std::int64_t x = 0; x < shot.Width; ++x) {
      const auto i = static_cast<std::size_t>((y * shot.Width + x) * 4);
      if (shot.Pixels[i] != shot.Pixels[0] || shot.Pixels[i + 1] != shot.Pixels[1] ||
          shot.Pixels[i + 2] != shot.Pixels[2]) {
        drawn.x0 = std::min(drawn.x0, x), drawn.y0 = std::min(drawn.y0, y);
        drawn.x1 = std::max(drawn.x1, x), drawn.y1 = std::max(drawn.y1, y);
      }
    }
  }
  // The heading sits below 24 points of padding, so on a scale-1 screen its first pixels fall well
  // above row 60.
  EXPECT_LT(drawn.y0, 60) << "the heading is near the top: " << show(drawn);
  // Drawn pixels must reach below the input's top edge, showing the input itself drew.
  EXPECT_GT(drawn.y1, static_cast<std::int64_t>(state->input.Y)) << "the input is drawn: " << show(drawn);
}

TEST_F(DemoE2E, TypedTextReachesTheInputAndChangesOnlyIt) {
  // Maps ö and the dead acute onto the test keyboard so that Xdo can type them.
  ASSERT_FALSE(gtk::gtktest::MapKeysyms(backend(), {"odiaeresis", "dead_acute"}));
  const ui::Rect in = state->input;
  // Clicks the centre of the input's laid-out box to give it focus.
  ASSERT_FALSE(ClickAt(w, static_cast<std::int64_t>(in.X + in.W / 2), static_cast<std::int64_t>(in.Y + in.H / 2)));
  ASSERT_TRUE(Until([&] { return w->IsFocused(); }));
  Image captured;
  Image before = steadyScreenshot(&captured);
  ASSERT_GT(before.Width, 0) << "no steady frame";

  ASSERT_FALSE(gtk::gtktest::Xdo({"type", "--delay", "20", "hello wörld"}));
  ASSERT_TRUE(Until([&] { return state->text == "hello wörld"; })) << "the input holds \"" << state->text << "\"";
  Image typed = steadyScreenshot(&captured);
  ASSERT_GT(typed.Width, 0) << "no steady frame";
  EXPECT_FALSE(gtk::gtktest::SavePNG(typed, "typed-text.png"));
  // Typing must change something, and inside must show that every changed pixel lies within the
  // input.
  Box diff = difference(before, typed);
  EXPECT_FALSE(diff.empty()) << "the typed text shows";
  EXPECT_TRUE(inside(diff, in)) << "changed " << show(diff) << ", the input lies at " << in.X << "," << in.Y << " "
                                << in.W << "x" << in.H;
  // After typing, the screen must still match the content's own capture from the same steady
  // screenshot.
  EXPECT_TRUE(difference(typed, captured).empty()) << "the screen shows the content's frame";

  // A dead key composes: marked text first, then the composed character.
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "dead_acute"}));
  // The dead key only starts a composition: the composing flag goes up while the value stays
  // unchanged.
  ASSERT_TRUE(Until([&] { return state->composing; })) << "marked text";
  EXPECT_EQ(state->text, "hello wörld") << "marked text is not yet the value";
  Image marked = steadyScreenshot(&captured);
  EXPECT_FALSE(gtk::gtktest::SavePNG(marked, "marked-text.png"));
  EXPECT_TRUE(inside(difference(typed, marked), in));
  // The e completes the composition, so é is appended and composing clears.
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "e"}));
  ASSERT_TRUE(Until([&] { return !state->composing && state->text == "hello wörldé"; }))
      << "the input holds \"" << state->text << "\"";
}

// A window of this process that offers two files as a drag source.
struct FileSource {
  GtkWidget* window = nullptr;
  // Counts drag-end signals, which the test waits on.
  int ended = 0;

  FileSource() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_move(GTK_WINDOW(window), 60, 60);  // clear of the centred demo
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_size_request(box, 160, 100);
    gtk_container_add(GTK_CONTAINER(window), box);
    // A single text/uri-list target with info 0; a button-1 drag on the box offers it as a copy.
    GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint,
                                                          guint, gpointer) {
                       // CRLF-separated file URIs, the second escaping a space as %20; sizeof - 1
                       // drops the terminating NUL, and format 8 sends the data as bytes.
                       static const char kList[] = "file:///tmp/one.txt\r\nfile:///tmp/two%20words.txt\r\n";
                       gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                                              reinterpret_cast<const guchar*>(kList), sizeof kList - 1);
                     }),
                     nullptr);
    // The handler gets `this` as user data. Copies are deleted, so only one object destroys the
    // window and the pointer refers to it.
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

TEST_F(DemoE2E, FilesDroppedOnTheWindowReachItsFileDropListeners) {
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  FileSource source;
  gint sx = 0, sy = 0;
  // Polls until the source window exists and has a positive origin, which the drag start point is
  // computed from.
  ASSERT_TRUE(Until([&] {
    GdkWindow* gw = gtk_widget_get_window(source.window);
    if (gw) gdk_window_get_origin(gw, &sx, &sy);
    return sx > 0 && sy > 0;
  }));
  const Rectangle content = w->ContentBounds();
  // The drop target is 400,300 in content coordinates, which the drop event must report back.
  const std::int64_t x1 = content.X + 400, y1 = content.Y + 300;  // below the controls
  auto turn = [] { gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(60)); };
  // The drag starts 80,50 into the source, the centre of its 160 × 100 box.
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousemove", "--sync", std::to_string(sx + 80), std::to_string(sy + 50)}));
  turn();
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousedown", "1"}));
  turn();
  // Moves in eight equal steps, turning the loop after each, so the drag sees motion; step 4, for
  // example, is halfway to the target.
  for (int i = 1; i <= 8; ++i) {
    ASSERT_FALSE(gtk::gtktest::Xdo({"mousemove", std::to_string(sx + 80 + (x1 - sx - 80) * i / 8),
                                    std::to_string(sy + 50 + (y1 - sy - 50) * i / 8)}));
    turn();
  }
  ASSERT_FALSE(gtk::gtktest::Xdo({"mouseup", "1"}));
  // Waits for both sides: the source's drag-end and the window's drop listener.
  ASSERT_TRUE(Until([&] { return source.ended > 0 && !drops.empty(); }))
      << "drag ended " << source.ended << " times; source at " << sx << "," << sy;
  ASSERT_EQ(drops.size(), 1u);
  // The URIs arrive as plain paths, with %20 decoded to a space.
  EXPECT_EQ(drops[0].Paths, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two words.txt"}));
  EXPECT_EQ(drops[0].X, 400);
  EXPECT_EQ(drops[0].Y, 300);
}

TEST_F(DemoE2E, FilesDraggedFromAnotherProgramReachTheFileDropListeners) {
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  // A drag of another velk program: its session marker is not this one's.
  auto child = gtk::gtktest::Child::Start({VELK_GTK_DRAG_SOURCE, "--session", std::string(26, 'B'), "--file",
                                           "/tmp/elsewhere.txt", "--file", "/tmp/an other.txt"});
  ASSERT_TRUE(child) << child.error().Text();
  // The child's first line, starting "at ", shows it came up.
  std::optional<std::string> at = (*child)->Line(backend());
  ASSERT_TRUE(at && at->starts_with("at ")) << "the source showed";
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));  // the window manager's move
  (*child)->Send("where");
  // The answer to "where" gives the source's position after the window manager has placed it.
  at = (*child)->Line(backend());
  int sx = 0, sy = 0;
  ASSERT_TRUE(at && std::sscanf(at->c_str(), "at %d %d", &sx, &sy) == 2);
  // The same 80,50 offset into the source that FileSource uses for its drag point.
  sx += 80, sy += 50;
  const Rectangle content = w->ContentBounds();
  const std::int64_t x1 = content.X + 400, y1 = content.Y + 300;  // below the controls
  auto turn = [] { gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(60)); };
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)}));
  turn();
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousedown", "1"}));
  turn();
  for (int i = 1; i <= 8; ++i) {
    ASSERT_FALSE(gtk::gtktest::Xdo(
        {"mousemove", std::to_string(sx + (x1 - sx) * i / 8), std::to_string(sy + (y1 - sy) * i / 8)}));
    turn();
  }
  ASSERT_FALSE(gtk::gtktest::Xdo({"mouseup", "1"}));
  // The child reports that its drag ended as a copy.
  EXPECT_EQ((*child)->Line(backend()), "end copy");
  ASSERT_TRUE(Until([&] { return !drops.empty(); }));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].Paths, (std::vector<std::string>{"/tmp/elsewhere.txt", "/tmp/an other.txt"}));
  EXPECT_EQ(drops[0].X, 400);
  EXPECT_EQ(drops[0].Y, 300);
}

// Whether `program` is on the PATH.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // A missing PATH counts as empty, so nothing is found.
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    // For the last entry find returns npos, which min clamps to the remaining length.
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::filesystem::path dir(rest.substr(0, end));
    // An empty entry joins to the bare name, which access then checks relative to the working
    // directory.
    if (::access((dir / program).c_str(), X_OK) == 0) return true;
    // The min stops at the end when no colon remains, ending the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

TEST_F(DemoE2E, CopiedTextReachesAnotherProgramAndItsTextIsPasted) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  if (!onPath("xclip")) GTEST_SKIP() << "xclip is not installed: the clipboard is not checked against another program";
  // Maps ż, ó and ł so the typed Polish text reaches the input.
  ASSERT_FALSE(gtk::gtktest::MapKeysyms(backend(), {"zabovedot", "oacute", "lstroke"}));
  const ui::Rect in = state->input;
  ASSERT_FALSE(ClickAt(w, static_cast<std::int64_t>(in.X + in.W / 2), static_cast<std::int64_t>(in.Y + in.H / 2)));
  ASSERT_TRUE(Until([&] { return w->IsFocused(); }));
  ASSERT_FALSE(gtk::gtktest::Xdo({"type", "--delay", "20", "copy me: żółw"}));
  ASSERT_TRUE(Until([&] { return state->text == "copy me: żółw"; })) << "the input holds \"" << state->text << "\"";

  // Selects all of the input's text, then copies it.
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "ctrl+a", "ctrl+c"}));
  base::Result<std::string> got;
  ASSERT_TRUE(Until([&] {
    // xclip reads the clipboard as UTF-8; the read is retried until it matches, since the copy can
    // arrive later.
    got = gtk::gtktest::Run(backend(), {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
    return got && *got == "copy me: żółw";
  })) << "xclip read \"" << (got ? *got : got.error().Text()) << "\"";

  // xclip serves the clipboard from a child of its own until another owner comes.
  base::Result<std::string> put = gtk::gtktest::Run(
      backend(), {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"}, "from xclip ✓", false);
  ASSERT_TRUE(put) << put.error().Text();
  // Waits until the toolkit's clipboard holds xclip's text, so the paste that follows takes it.
  ASSERT_TRUE(Until([] { return backend().Clipboard().ReadText() == "from xclip ✓"; }));
  // Select all then paste replaces the input's whole value.
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "ctrl+a", "ctrl+v"}));
  EXPECT_TRUE(Until([&] { return state->text == "from xclip ✓"; })) << "the input holds \"" << state->text << "\"";
  // Our own copy ends xclip's ownership, and with it its child.
  backend().Clipboard().WriteText("");
}

TEST_F(DemoE2E, ClosingWritesTheWindowState) {
  // A frame of its own, so that the table has changed since earlier tests.
  const Rectangle frame{130, 140, 700, 460};
  w->SetBounds(frame);
  // Waits until the window manager has applied the new bounds before closing.
  ASSERT_TRUE(Until([&] { return w->Bounds() == frame; }));
  w->Close();
  // The file is read straight after Close returns.
  base::Result<std::string> file = base::ReadFile(UserData() + "/window-state.json");
  ASSERT_TRUE(file) << file.error().Text();
  // The expected text pins the file's layout: the "main" entry from DemoOptions' StateKey, with x,
  // y, width and height in that order, four spaces deep.
  EXPECT_NE(file->find("\"main\": {\n    \"x\": 130,\n    \"y\": 140,\n    \"width\": 700,\n    \"height\": 460"),
            std::string::npos)
      << *file;
}

}  // namespace
}  // namespace velk::e2e
