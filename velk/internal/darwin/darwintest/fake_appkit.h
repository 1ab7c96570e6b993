// Package darwintest: a fake of the system the macOS backend reaches, for
// its tests on any platform. FakeAppKit puts the backend's libraries in a
// FakeLoader (every symbol Load binds, the optional libraries removable)
// and answers, on a strict FakeRuntime, the Foundation and AppKit messages
// the backend sends: strings, data, URLs (file reference URLs included),
// arrays, numbers, errors with their userInfo, and dictionaries on side
// tables; NSApplication with its event queue, run and stop:, runModal and
// abortModal, and a main run loop that performs signalled sources while it
// waits; nextEventMatchingMask:untilDate:... waiting on a fake clock the
// test advances; the Apple event manager; notification centres and
// key-value observation; a main bundle with settable path and Info.
//
// The system's own calls into the backend (the delegate's methods) are made
// as AppKit makes them: on the calling thread, inside a pool, through the
// runtime. Containers retain what they hold (arrays their items, windows
// their content view and toolbar, views their subviews); delegates are weak.
//
// Windows (fake_windows.cpp): NSWindow and NSPanel keep their frame, style,
// flags, buttons in a title-bar view and child windows and sheets, and react
// as AppKit does: close calls windowWillClose:, performClose: asks
// windowShouldClose:, key changes call windowDidBecomeKey: and
// windowDidResignKey:, setFrame:display: resizes and moves, zoom: and
// toggleFullScreen: change the frame. Views, toolbars, colours, visual
// effect views, screens and user defaults complete them. One FakeAppKit at
// a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/objc/objctest/fake.h"

namespace velk::darwin::darwintest {

// NSEvent types the fake produces.
inline constexpr uintptr_t kKeyDown = 10;
inline constexpr uintptr_t kApplicationDefinedEvent = 15;

// The notification centres.
enum class Center { Default, Workspace, Distributed };

// The real AppKit, Foundation, QuartzCore and WebKit classes the fake
// stands for (apple_classes.cpp), declared on its runtime.
std::vector<objc::objctest::Declared> AppleClasses();

class FakeAppKit {
 public:
  // Strict, with the calling thread as the main thread.
  FakeAppKit();
  ~FakeAppKit();
  FakeAppKit(const FakeAppKit&) = delete;
  FakeAppKit& operator=(const FakeAppKit&) = delete;

  objc::objctest::FakeRuntime Runtime;
  objc::objctest::FakeLoader Loader;

  // darwin::Load from this fake, then the typed slots pointed at the fake.
  void Load(Binding& b);

  // The clock nextEventMatchingMask:untilDate: waits on.
  void Advance(base::Duration d);

  // Puts a key event at the end of the queue (any thread).
  void PostKeyEvent();
  // The types of the events given to sendEvent:, in order.
  std::vector<uintptr_t> SentEvents() const;
  // Whether the application's run loop is running, and in a modal session.
  bool Running() const;
  bool Modal() const;
  // Runs a modal session from the main thread: runModalForWindow: to the
  // application; answers its code (-1001 when aborted).
  std::int64_t RunModal();
  // How many performs the main run loop has run.
  int Performs() const;

  // The system's requests, made as AppKit makes them (main thread).
  // The quit Apple event: 0 when the reply carries no error, else 'errn'.
  std::int32_t SendQuitEvent(bool with_reply = true);
  // The application menu's quit (terminate:): the delegate's reply.
  std::uint64_t Terminate();
  void OpenURLs(const std::vector<std::string>& urls);
  bool Reopen(bool has_visible_windows);
  void Notify(Center center, const std::string& name);
  void ChangeAppearance(const std::string& key_path = "effectiveAppearance");
  // Calls a delegate method taking one notification (or the application).
  void CallDelegate(const std::string& selector);
  Handle DockMenu();

  // The application's state.
  Handle App() const;
  Handle Delegate() const;
  std::uint64_t ActivationPolicy() const;
  int Activations() const;
  bool AutomaticTabbing() const;
  // "<centre> <name> <selector>" of each observer, in registration order;
  // key-value observers as "kvo <key path>".
  std::vector<std::string> Observers() const;
  // The quit Apple event's handler: "<class> <id> <selector>".
  std::string QuitHandler() const;
  // NSWindow's own key-view steps that ran (super sends reach them).
  std::vector<std::string> KeyViewLoop() const;
  // Run-loop sources added in the common modes.
  int Sources() const;

  // Foundation values the test hands to the backend (autoreleased: call
  // inside a pool).
  Handle NewString(const std::string& text);
  Handle NewData(const std::vector<std::uint8_t>& bytes);
  Handle NewError(const std::string& description, const std::map<std::string, std::string>& user_info);
  Handle NewNumber(std::int64_t value);
  Handle NewDictionary(const std::map<std::string, Handle>& entries);
  // Makes filePathURL of the file reference URL `ref` answer `path_url`.
  void AddFileReference(const std::string& ref, const std::string& path_url);
  // The text of a string object ("" for others).
  std::string Text(Handle str) const;

  // The main bundle.
  void SetBundle(const std::string& path, const std::map<std::string, std::string>& info);

  // Windows (main thread). A window's state stays readable after it is freed.
  struct WindowState {
    NSRect Frame;
    std::uint64_t StyleMask = 0;
    bool Visible = false, Key = false, Miniaturized = false, Zoomed = false;
    bool Movable = true, HasShadow = true, Opaque = true, IgnoresMouse = false, DocumentEdited = false;
    bool HidesOnDeactivate = true, TitleTransparent = false, ReleasedWhenClosed = true, Freed = false;
    double Alpha = 1;
    std::int64_t Level = 0, Sharing = 1, TabbingMode = 0, TitleVisibility = 0;
    std::uint64_t Collection = 0;
    std::string Title, RepresentedURL;
    Handle Delegate = 0, ContentView = 0, Toolbar = 0, Background = 0, FirstResponder = 0;
    Handle SheetParent = 0, Sheet = 0;  // the window a sheet is attached to, and the attached sheet
    std::vector<Handle> Children;
    NSSize MinSize, MaxSize;
    int Closes = 0;  // times close ran
    std::vector<Handle> Drags;  // events given to performWindowDragWithEvent:
  };
  WindowState Window(Handle w) const;
  // Every window made, in order.
  std::vector<Handle> Windows() const;
  struct ViewState {
    std::string Class;
    NSRect Frame;
    Handle Superview = 0;
    std::vector<Handle> Subviews;  // back to front
    std::int64_t Material = -1;  // of a visual effect view
    bool Hidden = false, Enabled = true;
  };
  ViewState View(Handle v) const;
  // A window's close (0), miniaturize (1) and zoom (2) buttons, which live
  // in a title-bar view inside a title-bar container.
  Handle Button(Handle w, int which) const;
  // The identifier of the window's toolbar, "" without one.
  std::string Toolbar(Handle w) const;
  // The sRGB components of a colour ({0, 0, 0, 0} for clearColor).
  std::optional<std::array<double, 4>> Color(Handle c) const;
  // Key paths observed on the window.
  std::vector<std::string> WindowObservers(Handle w) const;
  // The user's and the system's actions on a window, each in a pool.
  void UserClose(Handle w);  // the close button: performClose:
  void UserResize(Handle w, NSRect frame);
  void UserFocus(Handle w);  // a click that makes it key
  void SetOcclusion(Handle w, bool occluded);
  void ChangeWindowAppearance(Handle w);
  // The primary screen (1440 x 900 at first) and the user defaults.
  void SetScreenSize(double width, double height);
  void SetUserDefault(const std::string& key, std::optional<std::string> value);
  // Input events (autoreleased: call inside a pool), and sending one to a
  // view's method inside a pool, as AppKit does.
  struct InputEvent {
    NSPoint Location;  // in the window, bottom-left origin
    std::uint64_t Flags = 0;
    std::int64_t Button = 0, Clicks = 1;
    std::uint16_t KeyCode = 0;
    std::string Characters, CharactersIgnoringModifiers;
    bool Repeat = false;
    double DX = 0, DY = 0;
    bool Precise = false;
  };
  Handle NewInputEvent(const InputEvent& e);
  void SendToView(Handle view, const std::string& selector, const InputEvent& e);
  // The class method of the cursor last set ("custom" for a made one).
  std::string CurrentCursor() const;
  // A view's display link (0 for none), whether it is paused, and a tick
  // of it (nothing while paused).
  Handle DisplayLink(Handle view) const;
  bool LinkPaused(Handle view) const;
  void TickDisplay(Handle view);
  // setNeedsDisplay: YES calls since the last look.
  int TakeNeedsDisplay(Handle view);
  int Interpreted(Handle view) const;  // interpretKeyEvents: calls
  std::vector<std::string> DraggedTypes(Handle view) const;
  // The keyboard's layout type (KBGetLayoutType): 'ANSI' at first.
  void SetKeyboardLayout(std::uint32_t layout_type);
  // What a view's layer shows: the image, the bytes it was made from and
  // the contents scale; none before anything was presented.
  struct LayerImage {
    Handle Image = 0;
    std::vector<std::uint8_t> Bytes;
    double Scale = 0;
  };
  std::optional<LayerImage> LayerContents(Handle view) const;
  // A drag over a view: its pasteboard items (type to bytes as text), the
  // source's operation mask, the location in the window, the modifiers of
  // the current event and its source within the application (none: another
  // application's drag). DragOver sends draggingEntered: and answers the
  // operation shown; Drop sends prepareForDragOperation: and
  // performDragOperation:. The pasteboard's file URLs are the items'
  // "public.file-url" (readObjectsForClasses:options:).
  struct DragInfo {
    std::vector<std::map<std::string, std::string>> Items;
    std::uint64_t Mask = 1 | 16;
    NSPoint Location;
    std::uint64_t Flags = 0;
    Handle Source = 0;
  };
  Handle NewDrag(const DragInfo& d);
  std::uint64_t DragOver(Handle view, const DragInfo& d);
  void DragExit(Handle view, const DragInfo& d);
  bool Drop(Handle view, const DragInfo& d);
  // CGImageCreate answers NULL while set.
  void FailImages(bool fail);
  // Ends a pass of the main run loop: the observers of its wait run.
  void EndRunLoopPass();
  int RunLoopObservers() const;
  // Attention requests in force, by number.
  std::vector<std::int64_t> AttentionRequests() const;

  // The live fake; stops the process when there is none.
  static FakeAppKit& Current();

  struct state;  // the fake system's state, shared with its message handlers

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
