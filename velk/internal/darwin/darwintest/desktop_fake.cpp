/*
 * Fakes AppKit's screens, appearance, accent colour, workspace, Trash and bitmap drawing by
 * registering classes and message handlers on the FakeRuntime, plus two CoreGraphics functions on
 * the loader. Every handler reaches one shared `state` through the file-level `ds`, which the
 * constructor creates and the destructor clears, so only one FakeDesktop can be live at a time.
 * Test setters such as SetScreens or FailNextTrash write that state under `mu`, and handlers read
 * it. Handlers copy what they need and drop the lock before sending further messages to the
 * runtime.
 */
#include "velk/internal/darwin/darwintest/desktop_fake.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "velk/internal/objc/objc.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

struct FakeDesktop::state {
  std::mutex mu;
  Class nsScreen = 0, nsEvent = 0, nsAppearance = 0, nsColor = 0, nsColorSpace = 0, nsWorkspace = 0,
        nsFileManager = 0, nsRep = 0, nsContext = 0, nsImage = 0, nsDict = 0, nsArray = 0, nsNumber = 0;
  std::vector<Screen> screens;
  // Maps each live screen object to its index in `screens`; screenOf and the `screens` handler
  // both go through it.
  std::map<Handle, std::size_t> screenObjects;
  NSPoint mouse;
  std::string system = "NSAppearanceNameAqua";
  Handle forced = 0, current = 0;
  // Holds one object per appearance name, made on first request and kept for the life of the fake,
  // so asking for a name twice yields the same handle; appearanceNames is the reverse map.
  std::map<std::string, Handle> appearances;  // kept
  std::map<Handle, std::string> appearanceNames;
  // Keyed by appearance name; because lookups use operator[], a name that was never set reads as
  // nullopt, which means no accent colour.
  std::map<std::string, std::optional<std::array<double, 3>>> accent;
  std::map<Handle, std::array<double, 3>> colors;
  Handle srgb = 0, fileManager = 0;
  bool motion = false, transparency = false, contrast = false;
  // `refused` and `noIcon` are test inputs matched by exact string; `opened`, `revealed` and
  // `trashed` log calls in the order they arrived.
  std::vector<std::string> refused, opened, revealed, noIcon, trashed;
  std::optional<std::string> trashFailure;
  std::map<Handle, std::string> images;  // icon: its path
  std::map<Handle, std::string> reps;    // bitmap: what it holds
  std::map<Handle, Handle> contexts;     // context: its bitmap
  // currentContext is the context that drawInRect: draws into; savedContexts is the stack kept by
  // saveGraphicsState and restoreGraphicsState.
  Handle currentContext = 0;
  std::vector<Handle> savedContexts;
};

namespace {

// Handlers are captureless lambdas, and rotation and builtin are registered as plain C function
// pointers, so the state has to be reachable without a capture.
FakeDesktop::state* ds = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
// Sends `sel` with one word argument and zeroes every other argument slot.
uintptr_t msg(Handle self, const char* sel, uintptr_t a0 = 0) {
  return FakeRuntime::Send(self, rtf().SelOf(sel), a0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
// The new object is autoreleased, as the result of a class convenience method is under Cocoa's
// naming rule, so callers do not own it.
Handle made(Class c, const std::string& name) {
  Handle h = rtf().NewObject(c, name);
  msg(h, "autorelease");
  return h;
}
std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

// Stands in for CGDisplayRotation: a linear search on the screen Number, giving 0 for an id no
// screen has.
double rotation(std::uint32_t id) {
  std::lock_guard lock(ds->mu);
  for (auto& s : ds->screens)
    if (s.Number == id) return s.Rotation;
  return 0;
}
// Stands in for CGDisplayIsBuiltin; it answers 1 or 0, and 0 also for an unknown id.
std::uint32_t builtin(std::uint32_t id) {
  std::lock_guard lock(ds->mu);
  for (auto& s : ds->screens)
    if (s.Number == id) return s.Builtin ? 1 : 0;
  return 0;
}

Handle appearanceNamed(const std::string& name) {
  std::lock_guard lock(ds->mu);
  auto it = ds->appearances.find(name);
  if (it != ds->appearances.end()) return it->second;
  Handle a = rtf().NewObject(ds->nsAppearance, name);
  ds->appearances[name] = a;
  ds->appearanceNames[a] = name;
  return a;
}

// std::map::at throws std::out_of_range for a handle that the last SetScreens did not keep.
FakeDesktop::Screen screenOf(Handle self) {
  std::lock_guard lock(ds->mu);
  return ds->screens.at(ds->screenObjects.at(self));
}

void installScreens(FakeRuntime& rt) {
  // The array is ordered by each object's index in `screens` rather than by handle, so AppKit sees
  // screens in the order the test gave them. Objects are collected under the lock and added after
  // it is released.
  rt.On(ds->nsScreen, "screens", [](Handle, const Words&) -> uintptr_t {
    Handle a = msg(ds->nsArray, "arrayWithCapacity:");
    std::vector<Handle> objs;
    {
      std::lock_guard lock(ds->mu);
      for (auto& [h, i] : ds->screenObjects) objs.push_back(h);
      std::sort(objs.begin(), objs.end(), [](Handle x, Handle y) { return ds->screenObjects[x] < ds->screenObjects[y]; });
    }
    for (Handle h : objs) msg(a, "addObject:", h);
    return a;
  });
  rt.OnTyped<NSRect(Handle)>(ds->nsScreen, "frame", [](Handle self) { return screenOf(self).Frame; });
  rt.OnTyped<NSRect(Handle)>(ds->nsScreen, "visibleFrame", [](Handle self) { return screenOf(self).Visible; });
  rt.OnTyped<double(Handle)>(ds->nsScreen, "backingScaleFactor", [](Handle self) { return screenOf(self).Scale; });
  rt.On(ds->nsScreen, "deviceDescription", [](Handle self, const Words&) -> uintptr_t {
    auto& f = FakeAppKit::Current();
    // A dictionary of one entry, the screen number (an NSNumber).
    return f.NewDictionary({{"NSScreenNumber", f.NewNumber(static_cast<std::int64_t>(screenOf(self).Number))}});
  });
  rt.On(ds->nsScreen, "localizedName", [](Handle self, const Words&) -> uintptr_t {
    return FakeAppKit::Current().NewString(screenOf(self).Name);
  });
  rt.OnTyped<NSPoint(Handle)>(ds->nsEvent, "mouseLocation", [](Handle) {
    std::lock_guard lock(ds->mu);
    return ds->mouse;
  });
}

void installAppearance(FakeRuntime& rt, Handle app) {
  rt.On(ds->nsAppearance, "appearanceNamed:", [](Handle, const Words& a) -> uintptr_t {
    return appearanceNamed(text(a[0]));
  });
  rt.On(ds->nsAppearance, "currentAppearance", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    return ds->current;
  });
  rt.On(ds->nsAppearance, "setCurrentAppearance:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->current = a[0];
    return 0;
  });
  // Returns the string object itself from the argument array whose text equals this appearance's
  // name, or 0. For example, a DarkAqua appearance asked with [Aqua, DarkAqua] returns the second
  // element.
  rt.On(ds->nsAppearance, "bestMatchFromAppearancesWithNames:", [](Handle self, const Words& a) -> uintptr_t {
    std::string name;
    {
      std::lock_guard lock(ds->mu);
      name = ds->appearanceNames[self];
    }
    for (std::size_t i = 0, n = msg(a[0], "count"); i < n; i++) {
      Handle s = msg(a[0], "objectAtIndex:", i);
      if (text(s) == name) return s;
    }
    return 0;
  });
  // Uses the forced appearance if one was set, otherwise the object named by the system
  // appearance. With SetSystemAppearance("NSAppearanceNameDarkAqua") and no setAppearance:, this
  // returns the DarkAqua object.
  rt.On(app, "effectiveAppearance", [](Handle, const Words&) -> uintptr_t {
    Handle forced;
    std::string system;
    {
      std::lock_guard lock(ds->mu);
      forced = ds->forced;
      system = ds->system;
    }
    return forced != 0 ? forced : appearanceNamed(system);
  });
  // Passing 0 clears the forced appearance, so effectiveAppearance falls back to the system one.
  rt.On(app, "setAppearance:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->forced = a[0];
    return 0;
  });
  rt.On(ds->nsColorSpace, "sRGBColorSpace", [](Handle, const Words&) -> uintptr_t { return ds->srgb; });
  // The accent colour resolves against the drawing appearance.
  rt.On(ds->nsColor, "controlAccentColor", [](Handle, const Words&) -> uintptr_t {
    // When the drawing appearance is 0 or was not made through appearanceNamed, its name reads as
    // "", which has no accent, so the method answers 0. With SetAccent({0,0.5,1}, nullopt) and a
    // DarkAqua drawing appearance, it also answers 0.
    std::optional<std::array<double, 3>> c;
    {
      std::lock_guard lock(ds->mu);
      c = ds->accent[ds->appearanceNames[ds->current]];
    }
    if (!c) return 0;
    Handle h = made(ds->nsColor, "controlAccentColor");
    std::lock_guard lock(ds->mu);
    // The components are stored per colour object so that getRed:green:blue:alpha: can read them
    // back.
    ds->colors[h] = *c;
    return h;
  });
  rt.On(ds->nsColor, "colorUsingColorSpace:", [](Handle self, const Words& a) -> uintptr_t {
    // Only conversion to the shared sRGB object succeeds, and it returns the same colour; any
    // other space gives 0.
    return a[0] == ds->srgb ? self : 0;
  });
  rt.On(ds->nsColor, "getRed:green:blue:alpha:", [](Handle self, const Words& a) -> uintptr_t {
    std::array<double, 3> c;
    {
      std::lock_guard lock(ds->mu);
      c = ds->colors[self];
    }
    // The first three argument words are pointers to doubles, and each receives one stored sRGB
    // component.
    for (int i = 0; i < 3; i++) *reinterpret_cast<double*>(a[static_cast<std::size_t>(i)]) = c[static_cast<std::size_t>(i)];
    *reinterpret_cast<double*>(a[3]) = 0.25;  // never used
    return 0;
  });
}

void installWorkspace(FakeRuntime& rt) {
  // Workspace handlers are attached to the object sharedWorkspace returns, not to the class, so
  // only that instance answers them.
  Handle ws = msg(ds->nsWorkspace, "sharedWorkspace");
  // A URL refused by exact match on its absoluteString returns 0 and is not logged; any other URL
  // is logged and returns 1.
  rt.On(ws, "openURL:", [](Handle, const Words& a) -> uintptr_t {
    std::string u = text(msg(a[0], "absoluteString"));
    std::lock_guard lock(ds->mu);
    if (std::find(ds->refused.begin(), ds->refused.end(), u) != ds->refused.end()) return 0;
    ds->opened.push_back(u);
    return 1;
  });
  rt.On(ws, "activateFileViewerSelectingURLs:", [](Handle, const Words& a) -> uintptr_t {
    for (std::size_t i = 0, n = msg(a[0], "count"); i < n; i++) {
      std::string u = text(msg(msg(a[0], "objectAtIndex:", i), "absoluteString"));
      std::lock_guard lock(ds->mu);
      ds->revealed.push_back(u);
    }
    return 0;
  });
  // Builds a handler that reads one bool member through a pointer-to-member, so the three
  // accessibility queries share one body.
  auto flag = [](bool FakeDesktop::state::*field) {
    return [field](Handle, const Words&) -> uintptr_t {
      std::lock_guard lock(ds->mu);
      return ds->*field ? 1 : 0;
    };
  };
  rt.On(ws, "accessibilityDisplayShouldReduceMotion", flag(&FakeDesktop::state::motion));
  rt.On(ws, "accessibilityDisplayShouldReduceTransparency", flag(&FakeDesktop::state::transparency));
  rt.On(ws, "accessibilityDisplayShouldIncreaseContrast", flag(&FakeDesktop::state::contrast));
  // The path is remembered with the new image so that drawInRect: can name what was drawn.
  rt.On(ws, "iconForFile:", [](Handle, const Words& a) -> uintptr_t {
    std::string path = text(a[0]);
    {
      std::lock_guard lock(ds->mu);
      if (std::find(ds->noIcon.begin(), ds->noIcon.end(), path) != ds->noIcon.end()) return 0;
    }
    Handle img = made(ds->nsImage, "icon");
    std::lock_guard lock(ds->mu);
    ds->images[img] = path;
    return img;
  });
  rt.On(ds->nsFileManager, "defaultManager", [](Handle, const Words&) -> uintptr_t { return ds->fileManager; });
  // A failure set by FailNextTrash is consumed by exactly one call, through std::exchange. A
  // nonempty description also writes an NSError through a non-null error pointer. An empty
  // description fails without an error object. A success logs the path and returns 1.
  rt.On(ds->fileManager, "trashItemAtURL:resultingItemURL:error:", [](Handle, const Words& a) -> uintptr_t {
    std::string path = text(msg(a[0], "path"));
    std::optional<std::string> failure;
    {
      std::lock_guard lock(ds->mu);
      failure = std::exchange(ds->trashFailure, std::nullopt);
      if (!failure) ds->trashed.push_back(path);
    }
    if (!failure) return 1;
    if (!failure->empty() && a[2] != 0)
      *reinterpret_cast<Handle*>(a[2]) = FakeAppKit::Current().NewError(*failure, {});
    return 0;
  });
}

// Each bitmap rep carries a text log that grows with its creation, retagging, interpolation and
// drawing; representationUsingType:properties: returns that log as data.
void installBitmaps(FakeRuntime& rt) {
  rt.On(ds->nsDict, "dictionary", [](Handle, const Words&) -> uintptr_t { return made(ds->nsDict, "NSDictionary"); });
  rt.OnTyped<Handle(Handle, void*, Int, Int, Int, Int, bool, bool, Handle, Int, Int)>(
      ds->nsRep,
      "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
      "colorSpaceName:bytesPerRow:bitsPerPixel:",
      [](Handle self, void*, Int w, Int h, Int bits, Int samples, bool alpha, bool planar, Handle space, Int, Int) {
        // For example, 64 by 32 pixels, 8 bits, 4 samples, alpha, not planar, in
        // NSDeviceRGBColorSpace gives "64x32 8x4 alpha NSDeviceRGBColorSpace".
        std::string desc = fmt::format("{}x{} {}x{}{}{} {}", static_cast<std::int64_t>(w),
                                       static_cast<std::int64_t>(h), static_cast<std::int64_t>(bits),
                                       static_cast<std::int64_t>(samples), alpha ? " alpha" : "",
                                       planar ? " planar" : "", text(space));
        std::lock_guard lock(ds->mu);
        ds->reps[self] = desc;
        return self;
      });
  rt.On(ds->nsRep, "bitmapImageRepByRetaggingWithColorSpace:", [](Handle self, const Words& a) -> uintptr_t {
    // Retagging succeeds only for the sRGB object; the new rep copies the old log and adds "
    // retagged sRGB".
    if (a[0] != ds->srgb) return 0;
    Handle r = made(ds->nsRep, "NSBitmapImageRep");
    std::lock_guard lock(ds->mu);
    ds->reps[r] = ds->reps[self] + " retagged sRGB";
    return r;
  });
  rt.On(ds->nsRep, "representationUsingType:properties:", [](Handle self, const Words& a) -> uintptr_t {
    // Only file type 4 yields data, which is the rep's log prefixed with "PNG "; any other type
    // gives 0.
    if (a[0] != 4) return 0;
    std::string desc;
    {
      std::lock_guard lock(ds->mu);
      desc = "PNG " + ds->reps[self];
    }
    return FakeAppKit::Current().NewData(std::vector<std::uint8_t>(desc.begin(), desc.end()));
  });
  rt.On(ds->nsContext, "graphicsContextWithBitmapImageRep:", [](Handle, const Words& a) -> uintptr_t {
    Handle c = made(ds->nsContext, "NSGraphicsContext");
    std::lock_guard lock(ds->mu);
    // The context remembers its bitmap so that interpolation settings and drawing are logged on
    // that bitmap.
    ds->contexts[c] = a[0];
    return c;
  });
  rt.On(ds->nsContext, "saveGraphicsState", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->savedContexts.push_back(ds->currentContext);
    return 0;
  });
  rt.On(ds->nsContext, "restoreGraphicsState", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    // A restore with nothing saved leaves the current context unchanged.
    if (!ds->savedContexts.empty()) {
      ds->currentContext = ds->savedContexts.back();
      ds->savedContexts.pop_back();
    }
    return 0;
  });
  rt.On(ds->nsContext, "setCurrentContext:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->currentContext = a[0];
    return 0;
  });
  rt.On(ds->nsContext, "setImageInterpolation:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->reps[ds->contexts[self]] += fmt::format(" interpolation {}", a[0]);
    return 0;
  });
  rt.OnTyped<void(Handle, NSRect, NSRect, UInt, double)>(
      ds->nsImage, "drawInRect:fromRect:operation:fraction:", [](Handle self, NSRect to, NSRect from, UInt op, double f) {
        std::lock_guard lock(ds->mu);
        // Drawing is logged on the bitmap of the current context. An image not made by
        // iconForFile: reads as an empty path, and so does a context not made here.
        Handle rep = ds->contexts[ds->currentContext];
        ds->reps[rep] += fmt::format(" drew {} in {}x{} from {}x{} op {} fraction {}", ds->images[self],
                                     to.Size.Width, to.Size.Height, from.Size.Width, from.Size.Height,
                                     static_cast<std::uint64_t>(op), f);
      });
}

}  // namespace

// `ds` must exist before any handler can run. The classes and the two shared objects are made
// before the handlers that compare against them. The constructor ends with one default 1440 by 900
// screen numbered 1, whose visible frame is 875 high.
FakeDesktop::FakeDesktop(FakeAppKit& f) : f_(f) {
  ds = new state();
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  ds->nsScreen = rt.AddClass("NSScreen", object);
  ds->nsEvent = rt.AddClass("NSEvent", object);
  ds->nsAppearance = rt.AddClass("NSAppearance", object);
  ds->nsColor = rt.AddClass("NSColor", object);
  ds->nsColorSpace = rt.AddClass("NSColorSpace", object);
  ds->nsWorkspace = rt.AddClass("NSWorkspace", object);
  ds->nsFileManager = rt.AddClass("NSFileManager", object);
  ds->nsRep = rt.AddClass("NSBitmapImageRep", object);
  ds->nsContext = rt.AddClass("NSGraphicsContext", object);
  ds->nsImage = rt.AddClass("NSImage", object);
  ds->nsDict = rt.AddClass("NSDictionary", object);
  ds->nsArray = rt.AddClass("NSMutableArray", object);
  ds->srgb = rt.NewObject(ds->nsColorSpace, "sRGBColorSpace");
  ds->fileManager = rt.NewObject(ds->nsFileManager, "defaultManager");
  f.Loader.AddSymbol(std::string(kCoreGraphics), "CGDisplayRotation", reinterpret_cast<void*>(&rotation));
  f.Loader.AddSymbol(std::string(kCoreGraphics), "CGDisplayIsBuiltin", reinterpret_cast<void*>(&builtin));
  installScreens(rt);
  installAppearance(rt, f.App());
  installWorkspace(rt);
  installBitmaps(rt);
  SetScreens({Screen{.Frame = {{0, 0}, {1440, 900}}, .Visible = {{0, 0}, {1440, 875}}, .Number = 1}});
}

FakeDesktop::~FakeDesktop() {
  // Clears the global so the next FakeDesktop starts from fresh state.
  delete ds;
  ds = nullptr;
}

// Reuses existing screen objects before making new ones, taken in handle order. With old objects
// h1<h2, three screens map h1→0, h2→1 and a new object →2; one screen keeps h1→0 and drops h2.
void FakeDesktop::SetScreens(const std::vector<Screen>& screens) {
  std::lock_guard lock(ds->mu);
  // Screen objects live as long as the fake system: AppKit keeps its own.
  std::vector<Handle> old;
  for (auto& [h, i] : ds->screenObjects) old.push_back(h);
  ds->screens = screens;
  ds->screenObjects.clear();
  for (std::size_t i = 0; i < screens.size(); i++) {
    Handle h = i < old.size() ? old[i] : f_.Runtime.NewObject(ds->nsScreen, "NSScreen");
    ds->screenObjects[h] = i;
  }
  if (screens.empty() || screens.size() < old.size())
    for (std::size_t i = screens.size(); i < old.size(); i++) ds->screenObjects.erase(old[i]);
}

void FakeDesktop::SetMouse(NSPoint p) {
  std::lock_guard lock(ds->mu);
  ds->mouse = p;
}

void FakeDesktop::SetSystemAppearance(const std::string& name) {
  std::lock_guard lock(ds->mu);
  ds->system = name;
}

// Also gives "" for a forced appearance that was not obtained through appearanceNamed:, because of
// operator[].
std::string FakeDesktop::ForcedAppearance() const {
  std::lock_guard lock(ds->mu);
  return ds->forced == 0 ? std::string() : ds->appearanceNames[ds->forced];
}

std::string FakeDesktop::CurrentAppearance() const {
  std::lock_guard lock(ds->mu);
  return ds->current == 0 ? std::string() : ds->appearanceNames[ds->current];
}

// The light colour goes with "NSAppearanceNameAqua" and the dark one with
// "NSAppearanceNameDarkAqua"; any other drawing appearance gets no colour.
void FakeDesktop::SetAccent(std::optional<std::array<double, 3>> light, std::optional<std::array<double, 3>> dark) {
  std::lock_guard lock(ds->mu);
  ds->accent["NSAppearanceNameAqua"] = light;
  ds->accent["NSAppearanceNameDarkAqua"] = dark;
}

void FakeDesktop::SetAccessibility(bool reduce_motion, bool reduce_transparency, bool increase_contrast) {
  std::lock_guard lock(ds->mu);
  ds->motion = reduce_motion;
  ds->transparency = reduce_transparency;
  ds->contrast = increase_contrast;
}

void FakeDesktop::RefuseToOpen(const std::string& url) {
  std::lock_guard lock(ds->mu);
  ds->refused.push_back(url);
}

std::vector<std::string> FakeDesktop::Opened() const {
  std::lock_guard lock(ds->mu);
  return ds->opened;
}

std::vector<std::string> FakeDesktop::Revealed() const {
  std::lock_guard lock(ds->mu);
  return ds->revealed;
}

void FakeDesktop::NoIcon(const std::string& path) {
  std::lock_guard lock(ds->mu);
  ds->noIcon.push_back(path);
}

std::vector<std::string> FakeDesktop::Trashed() const {
  std::lock_guard lock(ds->mu);
  return ds->trashed;
}

// A one-shot failure: the next trashItemAtURL: consumes it, whether or not it carries a
// description.
void FakeDesktop::FailNextTrash(const std::string& description) {
  std::lock_guard lock(ds->mu);
  ds->trashFailure = description;
}

}  // namespace velk::darwin::darwintest
