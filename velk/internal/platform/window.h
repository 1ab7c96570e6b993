// One window of the platform contract: the native window and its callbacks,
// the web page a window or native content can show, the drawable surface
// through which rendered frames are presented and input arrives (with its
// optional capabilities), the flyout records and the input records.
//
// The framework calls every operation on the main thread, and the backend
// makes every handler call on the main thread. Operations on a destroyed window
// or page do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/access.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/transfer_fwd.h"

namespace velk::platform {

class Surface;
class WebView;
class Window;
class WindowHandler;

// Geometry of a hidden title bar.
struct TitleBar {
  std::int64_t Height = 0;  // of the title bar's area, in points
  std::int64_t Left = 0;    // widths kept free for the window buttons
  std::int64_t Right = 0;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

// A script injected into every page.
struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;  // run when the document has loaded, else at its start
  bool AllFrames = false;      // also in sub-frames
};

struct Navigation {
  std::string URL;
  bool IsMainFrame = false;
  bool UserInitiated = false;
  bool Unasked = false;  // a main-frame navigation not offered to the navigation listeners
  bool Reload = false;
  // The origin of the frame that asked for the navigation ("scheme://host"
  // and ":port" when there is one); empty when the platform cannot tell.
  std::string SourceOrigin;
};

struct NewWindowRequest {
  std::string URL;
  std::string FrameName;
  std::string Disposition;
  // The geometry the page asked for, 0 when not given.
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::uintptr_t Native = 0;  // the native web view prepared for the new window
  // The origin of the frame that asked, as in Navigation; empty when the
  // platform cannot tell.
  std::string SourceOrigin;
};

struct PDFOptions {
  bool Landscape = false;
  // Inches; the paper's width and height are swapped for landscape.
  double PageWidth = 0;
  double PageHeight = 0;
  double MarginTop = 0;
  double MarginRight = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  bool Background = false;  // print backgrounds
};

// Where a flyout lies relative to its anchor.
using Side = std::uint8_t;
inline constexpr Side kSideBelow = 0;
inline constexpr Side kSideAbove = 1;
inline constexpr Side kSideRight = 2;
inline constexpr Side kSideLeft = 3;

// How a flyout lines up along its side.
using Align = std::uint8_t;
inline constexpr Align kAlignStart = 0;  // with the anchor's left or top edge
inline constexpr Align kAlignCenter = 1;
inline constexpr Align kAlignEnd = 2;

// A point of a rectangle, per axis: -1 its left or top edge, 0 its centre, 1
// its right or bottom edge.
struct Gravity {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  friend bool operator==(const Gravity&, const Gravity&) = default;
};

struct FlyoutGravities {
  Gravity Anchor;  // the point of the anchor the flyout attaches to
  Gravity Flyout;  // the point of the flyout that goes there
  std::int64_t OffsetX = 0;
  std::int64_t OffsetY = 0;
  friend bool operator==(const FlyoutGravities&, const FlyoutGravities&) = default;
};

struct FlyoutPlacement {
  platform::Rect Rect;
  // A flipped axis tells a popover to point its arrow the other way.
  bool FlippedX = false;
  bool FlippedY = false;
  friend bool operator==(const FlyoutPlacement&, const FlyoutPlacement&) = default;
};

// A borderless popup placed beside an anchor.
struct Flyout {
  Rect Anchor;                    // the anchor rectangle on the screen
  platform::Tray* Tray = nullptr;  // anchor to a status-bar item instead
  platform::Side Side = kSideBelow;
  platform::Align Align = kAlignStart;
  std::int64_t Gap = 0;  // distance from the anchor in points
  bool Focusable = false;
  bool Popover = false;  // the system's popover with an arrow
  std::int64_t Radius = 0;

  FlyoutGravities Gravities() const noexcept;
  // The flyout's rectangle of `size` beside `anchor`, kept in `work_area`.
  FlyoutPlacement Place(const Rect& anchor, const Size& size, const Rect& work_area) const noexcept;
};

struct WindowOptions {
  std::string Title;
  std::int64_t X = 0;
  std::int64_t Y = 0;
  // The frame's size, or the content area's with UseContentSize.
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  bool Center = false;  // centre on the screen instead of X, Y
  bool UseContentSize = false;
  Size MinSize;  // a zero size means no limit
  Size MaxSize;
  bool Resizable = false;
  bool Movable = false;
  bool Minimizable = false;
  bool Maximizable = false;
  bool Closable = false;
  bool Focusable = false;
  bool Fullscreenable = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenu = false;
  bool HasShadow = false;
  bool Frameless = false;
  bool Transparent = false;
  std::optional<Color> BackgroundColor;  // none keeps the system's
  std::string TitleBarStyle;             // "", "hidden" or "hiddenInset"
  std::int64_t TitleBarHeight = 0;       // 0: the system's
  bool HideWindowButtons = false;
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;  // a material name, empty for none
  double Opacity = 0;
  Window* Parent = nullptr;  // owner window
  bool Modal = false;        // with Parent: attached to it as a sheet
  std::optional<platform::Flyout> Flyout;
  bool Panel = false;  // a utility panel that does not activate the application
  std::vector<UserScript> UserScripts;
  // The name of the script-message handler the page's scripts post to, drawn
  // at random per window and known only to the bridge script of the main
  // frame: any other frame, and the page's own later scripts, find nothing
  // to post to. Empty: no handler.
  std::string MessageHandler;
  std::vector<std::string> Schemes;  // custom schemes answered through WindowHandler::SchemeRequest
  bool DevTools = false;
  std::string UserAgent;
  std::string UserAgentSuffix;
  double Zoom = 0;
  bool TabFocusesLinks = false;
  std::uintptr_t Native = 0;  // a native web view to adopt (NewWindowRequest::Native)
  bool Surface = false;       // rendered content through a Surface instead of a page
};

// Native handles of a surface; each platform fills the ones it has.
struct SurfaceNative {
  std::uintptr_t HWND = 0;
  bool Composed = false;
  std::uintptr_t View = 0;
  std::uintptr_t Layer = 0;
  std::uintptr_t Widget = 0;
  std::uintptr_t GLArea = 0;
  std::uintptr_t Canvas = 0;
};

// The pointer shape over a surface.
using Cursor = std::uint8_t;
inline constexpr Cursor kCursorArrow = 0;
inline constexpr Cursor kCursorPointingHand = 1;
inline constexpr Cursor kCursorText = 2;
inline constexpr Cursor kCursorOpenHand = 3;
inline constexpr Cursor kCursorResizeLeftRight = 4;
inline constexpr Cursor kCursorResizeUpDown = 5;
inline constexpr Cursor kCursorResizeNWSE = 6;  // top-left to bottom-right
inline constexpr Cursor kCursorResizeNESW = 7;  // top-right to bottom-left
inline constexpr Cursor kCursorNotAllowed = 8;
inline constexpr Cursor kCursorCrosshair = 9;
inline constexpr Cursor kCursorMove = 10;
inline constexpr Cursor kCursorGrabbing = 11;
inline constexpr Cursor kCursorResizeUp = 12;
inline constexpr Cursor kCursorResizeRight = 13;
inline constexpr Cursor kCursorResizeDown = 14;
inline constexpr Cursor kCursorResizeLeft = 15;
inline constexpr Cursor kCursorColumnResize = 16;
inline constexpr Cursor kCursorRowResize = 17;
inline constexpr Cursor kCursorVerticalText = 18;
inline constexpr Cursor kCursorCopy = 19;
inline constexpr Cursor kCursorLink = 20;
inline constexpr Cursor kCursorContextMenu = 21;
inline constexpr Cursor kCursorHidden = 22;

// Key codes, the same as the toolkit's: 0 unknown.
using Key = std::uint16_t;
inline constexpr Key kKeyUnknown = 0;
inline constexpr Key kKeyEnter = 1;
inline constexpr Key kKeyEscape = 2;
inline constexpr Key kKeyBackspace = 3;
inline constexpr Key kKeyTab = 4;
inline constexpr Key kKeySpace = 5;
inline constexpr Key kKeyDelete = 6;
inline constexpr Key kKeyInsert = 7;
inline constexpr Key kKeyHome = 8;
inline constexpr Key kKeyEnd = 9;
inline constexpr Key kKeyPageUp = 10;
inline constexpr Key kKeyPageDown = 11;
inline constexpr Key kKeyLeft = 12;
inline constexpr Key kKeyRight = 13;
inline constexpr Key kKeyUp = 14;
inline constexpr Key kKeyDown = 15;
inline constexpr Key kKeyF1 = 16;  // F1 .. F12 are 16 .. 27
inline constexpr Key kKeyF12 = 27;
inline constexpr Key kKeyMinus = 28;
inline constexpr Key kKeyEqual = 29;
inline constexpr Key kKeyComma = 30;
inline constexpr Key kKeyPeriod = 31;
inline constexpr Key kKeySlash = 32;
inline constexpr Key kKeySemicolon = 33;
inline constexpr Key kKeyQuote = 34;
inline constexpr Key kKeyLeftBracket = 35;
inline constexpr Key kKeyRightBracket = 36;
inline constexpr Key kKeyBackslash = 37;
inline constexpr Key kKeyBackquote = 38;
inline constexpr Key kKey0 = 40;  // digits 0 .. 9 are 40 .. 49
inline constexpr Key kKeyA = 50;  // letters A .. Z are 50 .. 75
inline constexpr Key kKeyZ = 75;

// Modifier keys held (a set).
using Modifiers = std::uint8_t;
inline constexpr Modifiers kModShift = 1;
inline constexpr Modifiers kModCtrl = 2;
inline constexpr Modifiers kModAlt = 4;
inline constexpr Modifiers kModSuper = 8;

// An outgoing data drag.
struct DragRequest {
  TransferData Data;  // the payload
  transfer::Operation Operations = 0;  // the operations allowed
  std::string Session;  // a token naming this drag
  double X = 0;
  double Y = 0;  // the start point in the surface
  Bytes Preview;  // RGBA pixels of the drag image
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // its size in pixels
  std::int64_t HotX = 0;
  std::int64_t HotY = 0;  // the point of the image under the pointer
  // Called once when the drag ends.
  std::function<void(const transfer::Result&)> Done;
};

// A data drag over a surface. The receiver answers by setting Operation,
// Formats and Resolved.
struct DataDragEvent {
  std::shared_ptr<const transfer::Offer> Offer;  // what is dragged over, readable lazily
  std::string Session;  // the token of a drag that started in this process
  std::shared_ptr<const void> Local;  // the in-process payload of such a drag, or none
  TransferData Data;    // the payload once read, at a drop
  transfer::Operation Operation = 0;  // chosen by the receiver, or allowed by the source
  std::vector<transfer::Format> Formats;  // offered
  bool HasFiles = false;
  bool Resolved = false;  // the receiver has answered
};

// Where one embedded web view lies in a frame.
struct WebViewPlacement {
  platform::WebView* WebView = nullptr;
  RectF Frame;                // where the web view lies in the surface
  RectF Clip;                 // its visible part
  std::vector<RectF> Covers;  // native content drawn over it
  // Whether the point hits the visible web view: inside Clip and under no cover.
  bool At(double x, double y) const noexcept;
};

using SurfaceEventKind = std::uint8_t;
inline constexpr SurfaceEventKind kEventFrame = 0;             // Paced
inline constexpr SurfaceEventKind kEventResized = 1;           // size or scale changed
inline constexpr SurfaceEventKind kEventPointerMove = 2;       // X, Y, Mods
inline constexpr SurfaceEventKind kEventPointerDown = 3;       // X, Y, Button, Clicks, Mods
inline constexpr SurfaceEventKind kEventPointerUp = 4;         // X, Y, Button, Clicks, Mods
inline constexpr SurfaceEventKind kEventPointerLeave = 5;
inline constexpr SurfaceEventKind kEventScroll = 6;            // X, Y, DX, DY, Precise, Mods
inline constexpr SurfaceEventKind kEventKeyDown = 7;           // Key, PhysicalKey, Mods, Repeat
inline constexpr SurfaceEventKind kEventKeyUp = 8;             // Key, PhysicalKey, Mods
inline constexpr SurfaceEventKind kEventModifiers = 9;         // Mods
inline constexpr SurfaceEventKind kEventCommit = 10;           // inserted text: Text, Replace, From, To
inline constexpr SurfaceEventKind kEventCompose = 11;          // marked text (empty: unmarked): Text, Caret, Replace, From, To
inline constexpr SurfaceEventKind kEventFocus = 12;
inline constexpr SurfaceEventKind kEventBlur = 13;
inline constexpr SurfaceEventKind kEventEditCommand = 14;      // Text: "copy", "cut", "paste", ...
inline constexpr SurfaceEventKind kEventFileDragOver = 15;     // X, Y, Files
inline constexpr SurfaceEventKind kEventFileDragLeave = 16;
inline constexpr SurfaceEventKind kEventFileDrop = 17;         // X, Y, Files
inline constexpr SurfaceEventKind kEventAccessStart = 18;      // accessibility trees wanted from now on
inline constexpr SurfaceEventKind kEventAccessAction = 19;     // ID, Action
inline constexpr SurfaceEventKind kEventUncovered = 20;        // visible again after being covered
inline constexpr SurfaceEventKind kEventDataDragOver = 21;     // X, Y, Drag
inline constexpr SurfaceEventKind kEventDataDragLeave = 22;    // Drag
inline constexpr SurfaceEventKind kEventDataDrop = 23;         // X, Y, Drag
inline constexpr SurfaceEventKind kEventDeviceReset = 24;      // set the rendering device up again
inline constexpr SurfaceEventKind kEventWebViewPointer = 25;   // X, Y, Button
inline constexpr SurfaceEventKind kEventWebViewTabOut = 26;    // WebView, Mods (Shift: backwards)

// An input or system event of a surface; each kind uses the fields named above.
struct SurfaceEvent {
  SurfaceEventKind Kind = kEventFrame;
  double X = 0;
  double Y = 0;  // pointer position in the surface, points
  std::int64_t Button = 0;  // 0 primary, 1 secondary, 2 middle and other
  std::int64_t Clicks = 0;
  double DX = 0;
  double DY = 0;  // scroll deltas
  bool Precise = false;  // deltas from a precise device such as a trackpad
  platform::Key Key = kKeyUnknown;  // the key as typed in the current layout
  platform::Key PhysicalKey = kKeyUnknown;  // the key at that position of a US layout
  // The modifiers as shortcuts read them: Super is the command modifier.
  Modifiers Mods = 0;
  // Keys, the pointer and the wheel: the modifier keys as pressed, where a
  // backend lays Mods out otherwise (the Linux backend reports the Ctrl key
  // as Super, so that shortcuts answer to it); none when they are Mods.
  std::optional<Modifiers> PhysicalMods;
  bool Repeat = false;  // key auto-repeat
  std::string Text;
  std::int64_t Caret = 0;
  bool Replace = false;
  std::int64_t From = 0;
  std::int64_t To = 0;  // a replacement range in UTF-16 units
  std::vector<std::string> Files;
  DataDragEvent* Drag = nullptr;  // answered in place by the receiver
  std::uint64_t ID = 0;  // an accessibility node
  AccessActionKind Action = 0;
  platform::WebView* WebView = nullptr;
  bool Paced = false;  // a frame event that came from the display's pacing
};

// A surface's size in points and its device pixels per point.
struct SurfaceSize {
  double Width = 0;
  double Height = 0;
  double Scale = 0;
};

// The callbacks shared by pages in windows and embedded web views.
using StringCallback = std::function<void(std::string, base::Error)>;
using BytesCallback = std::function<void(Bytes, base::Error)>;

// A native window. The framework's substitute window for a web view embedded in
// native content implements it too. A window made for a surface has no page:
// its page operations do nothing and its page queries answer zero values.
class Window {
 public:
  virtual ~Window() = default;

  // Sends the window behind the others.
  virtual void Blur() = 0;
  // The window frame on the screen.
  virtual Rect Bounds() = 0;
  virtual void SetBounds(const Rect& bounds) = 0;
  // The content area on the screen; setting it resizes the frame around it.
  virtual Rect ContentBounds() = 0;
  virtual void SetContentBounds(const Rect& bounds) = 0;
  // Runs `body` as an asynchronous script function in the page and reports its
  // result serialised as a string, or the script's error.
  virtual void CallAsyncFunction(const std::string& body, StringCallback callback) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  // A PNG image of the visible page.
  virtual void CapturePage(BytesCallback callback) = 0;
  virtual void Center() = 0;
  // Closes the window (ending a sheet first); the handler's Closed follows.
  virtual void Close() = 0;
  virtual void OpenDevTools() = 0;
  virtual void CloseDevTools() = 0;
  virtual bool IsDevToolsOpened() = 0;
  // Paths of the files last dropped onto the page.
  virtual std::vector<std::string> DroppedFiles() = 0;
  // Runs a script in the page without waiting for a result.
  virtual void Eval(const std::string& script) = 0;
  // Asks for the user's attention for this window; false cancels.
  virtual void FlashFrame(bool flash) = 0;
  // In front with the keyboard focus; activates the application.
  virtual void Focus() = 0;
  // The native window handle.
  virtual std::uintptr_t Handle() = 0;
  virtual bool HasShadow() = 0;
  virtual void SetHasShadow(bool shadow) = 0;
  virtual void Hide() = 0;
  // In front with focus (activating the application unless a panel); a flyout
  // or popover is shown as such, a modal child as a sheet.
  virtual void Show() = 0;
  // Shows without taking focus.
  virtual void ShowInactive() = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual void SetAlwaysOnTop(bool on_top) = 0;
  virtual bool IsClosable() = 0;
  virtual void SetClosable(bool closable) = 0;
  virtual bool IsMaximizable() = 0;
  virtual void SetMaximizable(bool maximizable) = 0;
  virtual bool IsMinimizable() = 0;
  virtual void SetMinimizable(bool minimizable) = 0;
  virtual bool IsMovable() = 0;
  virtual void SetMovable(bool movable) = 0;
  virtual bool IsResizable() = 0;
  virtual void SetResizable(bool resizable) = 0;
  virtual bool IsFocused() = 0;
  virtual bool IsFullScreen() = 0;
  // Maximized excludes full screen.
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsVisible() = 0;
  virtual bool IsLoading() = 0;
  // Loads a local file, letting the page read below `read_access`.
  virtual void LoadFile(const std::string& path, const std::string& read_access) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& base_url) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual void Minimize() = 0;
  // Brings back a minimised window.
  virtual void Restore() = 0;
  virtual double Opacity() = 0;
  virtual void SetOpacity(double opacity) = 0;
  // Positions a flyout window of `size` beside its anchor or status-bar item
  // (WorkAreaFor, then Flyout::Place).
  virtual void PlaceFlyout(const Flyout& flyout, const Size& size) = 0;
  // The print dialog for the page.
  virtual void Print() = 0;
  virtual void PrintToPDF(const PDFOptions& options, BytesCallback callback) = 0;
  // From the origin when the caches are to be bypassed.
  virtual void Reload(bool bypass_cache) = 0;
  virtual void SetAutoHideMenu(bool hide) = 0;
  virtual void SetSkipTaskbar(bool skip) = 0;
  // Background of the window and of its page.
  virtual void SetBackgroundColor(const Color& color) = 0;
  // Keeps the contents out of screenshots and screen sharing.
  virtual void SetContentProtection(bool protect) = 0;
  // Marks the window as showing unsaved changes.
  virtual void SetDocumentEdited(bool edited) = 0;
  virtual void SetFullScreen(bool full_screen) = 0;
  virtual base::Error SetIcon(std::span<const std::uint8_t> image) = 0;
  // Lets mouse events pass through the window.
  virtual void SetIgnoreMouseEvents(bool ignore) = 0;
  // Where a custom maximise button lies.
  virtual void SetMaximizeButton(const RectF& rect) = 0;
  virtual void SetMaximumSize(const Size& size) = 0;
  virtual void SetMinimumSize(const Size& size) = 0;
  // A window menu (where menus belong to windows).
  virtual void SetMenu(const Menu& menu) = 0;
  // A progress indication for the window on the application's icon.
  virtual void SetProgressBar(const std::string& state, double progress) = 0;
  // The file the window shows (title-bar proxy icon).
  virtual void SetRepresentedFile(const std::string& path) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() = 0;
  virtual void SetUserAgent(const std::string& user_agent) = 0;
  virtual std::string UserAgent() = 0;
  // Replaces the injected scripts.
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  // Sets, changes or removes (empty) the translucent material.
  virtual void SetVibrancy(const std::string& material) = 0;
  virtual void SetVisibleOnAllWorkspaces(bool visible) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual double Zoom() = 0;
  // Starts moving the window with the mouse-down in progress.
  virtual void StartDrag() = 0;
  virtual void StopLoading() = 0;
  // The window's surface, owned by the window; none for a window with a page.
  virtual platform::Surface* Surface() = 0;
  // Geometry of a hidden title bar.
  virtual platform::TitleBar TitleBar() = 0;
  // Does what the user's setting says for a double click on a title bar.
  virtual void TitleBarDoubleClicked() = 0;
  // The page's current URL.
  virtual std::string URL() = 0;
  // The native web view handle.
  virtual std::uintptr_t WebViewHandle() = 0;
};

// The framework's side of a window or embedded web view.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;

  virtual void Blurred() = 0;
  virtual void Focused() = 0;
  // The window closed; no further calls follow.
  virtual void Closed() = 0;
  // The page closed its own window.
  virtual void ClosedByPage() = 0;
  // The page starts a download; the answer is the file path to save it to.
  virtual std::string DownloadStarted(const std::string& url, const std::string& suggested_name) = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path, base::Error err) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void Maximized() = 0;
  virtual void Unmaximized() = 0;
  virtual void Minimized() = 0;
  virtual void Restored() = 0;
  virtual void LoadFailed(const std::string& url, std::int64_t code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  // An item of this window's own menu was chosen.
  virtual void MenuItemClicked(std::int64_t id) = 0;
  // A message the page posted to the framework's message handler.
  virtual void Message(const std::string& text) = 0;
  virtual void Moved() = 0;
  virtual void Resized() = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  // The page asks for a new window; the answer is the window to use (which the
  // framework owns), none to refuse.
  virtual Window* NewWindow(const NewWindowRequest& request) = 0;
  // The page asks for permissions; true grants.
  virtual bool PermissionRequested(const std::vector<std::string>& permissions,
                                   const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  // The page wants to download a URL of a custom scheme.
  virtual void SchemeDownload(const std::string& url) = 0;
  // A request for one of WindowOptions::Schemes, answered through its Responder.
  virtual void SchemeRequest(platform::SchemeRequest request) = 0;
  // The user asks to close the window; false keeps it open.
  virtual bool ShouldClose() = 0;
  // Every input and system event of the window's surface; true when handled.
  virtual bool SurfaceEvent(const platform::SurfaceEvent& event) = 0;
  // The geometry of the hidden title bar changed.
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  // The page is about to navigate; false cancels.
  virtual bool WillNavigate(const Navigation& navigation) = 0;
};

// A web page embedded in native content, made by Surface::NewWebView. Its
// operations mean what the same operations of Window mean for a page.
class WebView {
 public:
  virtual ~WebView() = default;

  virtual void CallAsyncFunction(const std::string& body, StringCallback callback) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(BytesCallback callback) = 0;
  // Removes the web view.
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(const std::string& script) = 0;
  // Gives the web view the keyboard focus.
  virtual void Focus() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsLoading() = 0;
  virtual void LoadFile(const std::string& path, const std::string& read_access) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& base_url) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void OpenDevTools() = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(const PDFOptions& options, BytesCallback callback) = 0;
  virtual void Reload(bool bypass_cache) = 0;
  virtual void SetBackgroundColor(const Color& color) = 0;
  virtual void SetUserAgent(const std::string& user_agent) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void StopLoading() = 0;
  virtual std::string URL() = 0;
  virtual std::string UserAgent() = 0;
  virtual std::uintptr_t WebViewHandle() = 0;
  virtual double Zoom() = 0;
  // Moves the keyboard focus into the web view: to its first focusable element,
  // or its last one when `backwards`.
  virtual void TabInto(bool backwards) = 0;
};

// Optional capabilities of a surface; Surface::As... answers each when the
// surface has it.

// Presents a frame of which only the listed rectangles changed.
class DamageSurface {
 public:
  virtual ~DamageSurface() = default;
  virtual void PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                             std::int64_t height, const std::vector<Rect>& damage) = 0;
};

// Whether the window is fully covered or off screen (frames need not be drawn).
class OccludableSurface {
 public:
  virtual ~OccludableSurface() = default;
  virtual bool Occluded() = 0;
};

// Whether the display can show the Display P3 gamut.
class WideGamutSurface {
 public:
  virtual ~WideGamutSurface() = default;
  virtual bool WideGamut() = 0;
};

// Whether a translucent material shows behind the surface (content should leave
// its background clear).
class MaterialSurface {
 public:
  virtual ~MaterialSurface() = default;
  virtual bool ShowsMaterial() = 0;
};

// Draws a frame at once, outside the display pacing.
class PacedSurface {
 public:
  virtual ~PacedSurface() = default;
  virtual void FrameNow() = 0;
};

// The content has nothing more to draw; the surface may stop its pacing.
class IdleSurface {
 public:
  virtual ~IdleSurface() = default;
  virtual void Idle() = 0;
};

// The drawable surface of a window: rendered frames go out, input comes back as
// surface events through the window's handler.
class Surface {
 public:
  virtual ~Surface() = default;

  // Cancels the outgoing data drag in progress.
  virtual void CancelDataDrag() = 0;
  virtual SurfaceNative Native() = 0;
  // An embedded web view inside the surface, hidden until placed.
  virtual base::Result<std::unique_ptr<platform::WebView>> NewWebView(const WindowOptions& options,
                                                                      WindowHandler& handler) = 0;
  // One frame's placement of every embedded web view, stacked in list order; a
  // web view not listed, or covered by native content, is hidden.
  virtual void PlaceWebViews(const std::vector<WebViewPlacement>& placements) = 0;
  // A frame drawn in software: 32-bit premultiplied pixels, blue first in memory,
  // rows `stride` bytes apart, at the surface's scale. Ignored when the bytes
  // are fewer than stride × height or when width or height is 0.
  virtual void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                             std::int64_t height) = 0;
  // Frames per second of the surface's display, 0 when unknown.
  virtual double RefreshRate() = 0;
  // Asks for a frame event as soon as the display pacing allows.
  virtual void RequestFrame() = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  // The formats the content accepts from data drags.
  virtual void SetDropFormats(const std::vector<transfer::Format>& formats) = 0;
  // The current text-input state; a changed editor or text drops pending composition.
  virtual void SetTextInput(const TextInputState& state) = 0;
  virtual SurfaceSize Size() = 0;
  // Starts an outgoing data drag from the current pointer gesture.
  virtual void StartDataDrag(DragRequest request) = 0;
  // Publishes the accessibility tree of the current frame.
  virtual void UpdateAccessibility(const AccessTree& tree) = 0;

  // The optional capabilities; none when the surface lacks one.
  virtual DamageSurface* AsDamageSurface() { return nullptr; }
  virtual OccludableSurface* AsOccludableSurface() { return nullptr; }
  virtual WideGamutSurface* AsWideGamutSurface() { return nullptr; }
  virtual MaterialSurface* AsMaterialSurface() { return nullptr; }
  virtual PacedSurface* AsPacedSurface() { return nullptr; }
  virtual IdleSurface* AsIdleSurface() { return nullptr; }
};

}  // namespace velk::platform
