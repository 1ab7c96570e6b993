// Package uitest runs toolkit content in a window without a display: a
// surface drawing in memory, a virtual clock with its timers, a main-thread
// queue, a clipboard that can be made to fail, and a count of heap
// allocations. Tests drive frames themselves (Frame, Settle) and look at the
// engine (Peek) and at the pixels (Capture).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "velk/internal/headless/surface.h"
#include "velk/internal/raster/raster.h"
#include "velk/ui/core/host.h"
#include "velk/ui/ui.h"

namespace velk::text::texttest {
class BoxGlyphs;
}  // namespace velk::text::texttest

namespace velk::text {
class System;
}  // namespace velk::text

namespace velk::ui::detail {
class Engine;
}  // namespace velk::ui::detail

namespace velk::ui::uitest {

// Heap allocations made by this process so far (operator new).
std::uint64_t Allocations();

// A clock that moves only when told; timers fire inside Advance.
class VirtualClock final : public detail::Clock {
 public:
  VirtualClock();
  base::Time Now() override;
  std::unique_ptr<detail::Timer> NewTimer(std::function<void()> fn) override;
  // Moves time on by d, firing due timers in order of their times.
  void Advance(base::Duration d);
  // The earliest armed timer's time, zero for none.
  base::Time NextDue();

 private:
  friend class VirtualTimer;
  struct Entry;
  std::mutex mu_;
  base::Time now_;
  std::vector<Entry*> timers_;
};

// An in-memory clipboard whose reads and writes can be made to fail.
class Clipboard final : public platform::Clipboard {
 public:
  base::Error FailReads, FailWrites;
  std::string Text;
  platform::TransferData Data;
  std::vector<std::string> AvailableFormats() override { return {}; }
  void Clear() override { Text.clear(), Data.reset(); }
  void Close() override {}
  base::Error Flush() override { return {}; }
  // The formats of Data, each once, in item order.
  std::vector<transfer::Format> Formats() override;
  base::Result<platform::TransferData> ReadData(const std::vector<transfer::Format>&) override;
  std::string ReadHTML() override { return {}; }
  platform::Bytes ReadImage() override { return {}; }
  std::string ReadText() override;
  base::Error WriteData(platform::TransferData data, std::function<void()> release) override;
  void WriteHTML(const std::string&) override {}
  base::Error WriteImage(std::span<const std::uint8_t>) override { return {}; }
  void WriteText(const std::string& text) override { Text = text; }
};

// A framework web view whose platform view is a fixed address (never
// dereferenced), or none; counts how often it was asked.
class FakeWebView final : public surface::WebView {
 public:
  explicit FakeWebView(bool has_view = true) : has_(has_view) {}
  platform::WebView* SurfaceWebView(const surface::Conn&) override {
    ++Asked;
    return has_ ? Platform() : nullptr;
  }
  platform::WebView* Platform() { return reinterpret_cast<platform::WebView*>(&marker_); }
  int Asked = 0;

 private:
  bool has_;
  int marker_ = 0;
};

struct Options {
  double Width = 320, Height = 200, Scale = 1;
};

// One platform data drag the content asked the window to start.
struct DataDragStart {
  platform::TransferData Data;
  std::shared_ptr<const void> Local;  // the in-process value, a std::any
  surface::DragOptions Options;       // operations, preview pixels and hot spot, Done
  double X = 0, Y = 0;
};

class Window {
 public:
  explicit Window(Options o = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Attaches a view as a framework window attaches content.
  void Attach(std::function<void(Context&)> view);
  // Runs the posted functions, then delivers one display tick.
  void Frame(bool paced = false);
  // Frames while one was asked for (and the posted work runs), at most limit;
  // returns the number of frames.
  int Settle(int limit = 10);
  // Runs the functions posted to the main thread.
  void RunPosted();
  // The display for `d` of the virtual clock at `rate` ticks a second, as a
  // paced surface gives them: each tick moves the clock on (firing due
  // timers), runs the posted work and delivers a paced display tick while a
  // frame is wanted, or while the content answered the last tick that it
  // waits for FrameNow. Returns the ticks delivered.
  int Run(base::Duration d, int rate = 60);
  // What the connection's Invalidate does (any thread): asks for a frame.
  void Invalidate() { ++invalidations_, frameWanted_ = true; }
  // How many times the connection's Invalidate was called.
  int Invalidations() const { return invalidations_; }
  bool FrameWanted() const { return frameWanted_; }
  // The window's current frame, drawn whole in software.
  raster::Image Capture();
  base::Error WritePNG(const std::string& path);
  void Detach();

  // Synthetic input through the surface, each followed by the frames it
  // asks for (Settle). Positions are window points.
  bool Event(const platform::SurfaceEvent& e);
  void Move(double x, double y, Modifiers m = 0);
  void Press(double x, double y, std::int64_t button = 0, std::int64_t clicks = 1, Modifiers m = 0);
  void Release(double x, double y, std::int64_t button = 0, std::int64_t clicks = 1, Modifiers m = 0);
  void Click(double x, double y, std::int64_t clicks = 1);
  void Leave();
  void Scroll(double x, double y, double dx, double dy, bool precise = true, Modifiers m = 0);
  // A key down; true when the engine took it at once.
  bool KeyDown(ui::Key k, Modifiers m = 0, ui::Key physical = 0, bool repeat = false);
  void KeyUp(ui::Key k, Modifiers m = 0, ui::Key physical = 0);
  // Key down and up.
  void Key(ui::Key k, Modifiers m = 0);
  void Type(std::string_view text);
  void Mark(std::string_view text, std::int64_t caret);
  void Command(std::string_view name);
  void WindowFocus(bool on);
  // File drags (kinds 15 to 17) and platform data drags (21 to 23): the
  // engine's answer; a data drag's event is answered in place.
  bool FileDragOver(double x, double y);
  void FileDragLeave();
  bool FileDrop(double x, double y, std::vector<std::string> files);
  bool DataDragOver(double x, double y, platform::DataDragEvent& d);
  void DataDragLeave(platform::DataDragEvent& d);
  bool DataDrop(double x, double y, platform::DataDragEvent& d);

  // The window's side of platform data drags: every start the content
  // asked for, the cancels, and a failure to give the next start. EndDataDrag
  // ends the latest drag as the platform would, through its Done.
  std::vector<DataDragStart> DataDrags;
  int DataDragCancels = 0;
  base::Error FailDataDrag;
  void EndDataDrag(const transfer::Result& r);

  // The window's popup menus: every menu the content popped up, oldest
  // first. ChooseMenuItem picks the entry with that ID in the latest one and
  // Dismiss closes it without a pick, as a person would; each then settles.
  struct PoppedMenu {
    platform::Menu Menu;
    double X = 0, Y = 0;
  };
  std::vector<PoppedMenu> Popups;
  void ChooseMenuItem(std::int64_t id);
  void Dismiss();

  detail::Engine& Peek();
  surface::Conn& Conn() { return *conn_; }
  headless::MemorySurface& Surface() { return surface_; }
  VirtualClock& Clock() { return clock_; }
  uitest::Clipboard& Clipboard() { return clipboard_; }
  int Readies() const { return readies_; }

 private:
  headless::MemorySurface surface_;
  VirtualClock clock_;
  uitest::Clipboard clipboard_;
  std::shared_ptr<surface::Conn> conn_;
  std::shared_ptr<void> host_;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  std::function<void(std::int64_t)> popupDone_;  // the latest popup's, until picked or dismissed
  std::atomic<bool> frameWanted_{false};
  bool waiting_ = false;  // the last paced tick was answered with a wait
  std::atomic<int> invalidations_{0};
  int readies_ = 0;
};

// A window whose view a test replaces between frames. Text is laid out by
// the given system when there is one (kept for the window's life), else by
// the engine's own.
struct ViewWindow {
  ViewWindow();
  explicit ViewWindow(std::unique_ptr<text::System> text, Options o = {});
  ~ViewWindow();
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  // Builds, lays out and paints one frame of the current view.
  void frame();
  detail::Engine& engine() { return w->Peek(); }
  const scene::Scene& scene();
  // The engine's painter after a frame, emptied of items, at `scale`, fully
  // opaque, untransformed and clipped to the window, for painting directly.
  Painter& painter(float scale = 1);

  std::unique_ptr<text::System> sys;
  std::function<void(Context&)> view = [](Context&) {};
  std::unique_ptr<Window> w;

 private:
  Options options_;
};

// The engine a box-glyph window's text system makes when it first draws
// text; a base of its own so that it is set up before the window.
struct BoxGlyphsMade {
  text::texttest::BoxGlyphs* eng = nullptr;
};

// A view window whose text is drawn by the box-glyph engine (every rune half
// the size wide, boxes 0.7 of the size tall on the baseline); `eng` is that
// engine once text has been drawn.
struct BoxGlyphWindow : BoxGlyphsMade, ViewWindow {
  explicit BoxGlyphWindow(Options o = {});
};

// Checks a picture against testdata/golden/<name>.png within 2 per channel
// (a failure writes actual, expected and difference side by side), after
// saving it as ui-<name> for viewing; with VELK_UPDATE_GOLDENS=1 it rewrites
// the golden instead. Runs from the package folder.
base::Error Golden(const raster::Image& img, const std::string& name);

}  // namespace velk::ui::uitest
