// The fake AppKit's dock tile, application icon, about panel, recent
// documents and hidden state (see menu_fake.h).
#include <map>
#include <mutex>
#include <utility>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/darwin/darwintest/menu_fake.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using fakeobjects::autoreleased;
using fakeobjects::msg;
using fakeobjects::releaseObj;
using fakeobjects::retainObj;
using fakeobjects::swapRetained;

namespace {

// Every field is guarded by mu. Handlers write into pub, and Dock() hands the test a copy of it.
// The other maps are side tables keyed by object handle, and deallocDock drops an object's
// entries.
struct dockState {
  std::mutex mu;
  // Class handles registered by installDock. Handlers are bound to them, and factories use them to
  // make new objects.
  Class nsObject = 0, tileClass = 0, dict = 0, attributed = 0, documents = 0, imageView = 0;
  // Singletons made once at install. Each dockTile or sharedDocumentController call answers the
  // same handle.
  Handle tile = 0, documentController = 0;
  DockState pub;
  // Each dictionary's entries stored as text, with attributed strings prefixed "attributed:". An
  // about panel records a copy of the options dictionary's entries at the moment it is shown.
  std::map<Handle, std::map<std::string, std::string>> dicts;
  std::map<Handle, std::string> attributedText;
  std::map<Handle, Handle> viewImages;  // image view: its image (weakly)
};

// Made by installDock and deleted by uninstallDock. Only deallocDock tolerates it being null; Dock
// and ImageOf need it installed.
dockState* ds = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
// Reads a string through the live FakeAppKit. A handle it holds no text for reads as an empty
// string.
std::string text(Handle s) { return FakeAppKit::Current().Text(s); }


}  // namespace

// Needs a FakeAppKit already built, since it binds to f.App(). The handlers capture nothing and
// reach their state through ds.
void installDock(FakeAppKit& f) {
  ds = new dockState();
  FakeRuntime& rt = f.Runtime;
  ds->nsObject = rt.AddClass("NSObject");
  ds->tileClass = rt.AddClass("NSDockTile", ds->nsObject);
  ds->dict = rt.AddClass("NSMutableDictionary", ds->nsObject);
  ds->attributed = rt.AddClass("NSAttributedString", ds->nsObject);
  ds->documents = rt.AddClass("NSDocumentController", ds->nsObject);
  ds->imageView = rt.AddClass("NSImageView", rt.AddClass("NSView", ds->nsObject));
  rt.AddClass("NSBox", rt.AddClass("NSView", ds->nsObject));
  ds->tile = rt.NewObject(ds->tileClass, "dockTile");
  ds->documentController = rt.NewObject(ds->documents, "sharedDocumentController");
  const Handle app = f.App();
  rt.On(app, "dockTile", [](Handle, const Words&) -> uintptr_t { return ds->tile; });
  // The comma expression sets Hidden and then answers 0.
  rt.On(app, "hide:", [](Handle, const Words&) -> uintptr_t { return ds->pub.Hidden = true, 0; });
  rt.On(app, "unhide:", [](Handle, const Words&) -> uintptr_t { return ds->pub.Hidden = false, 0; });
  rt.On(app, "isHidden", [](Handle, const Words&) -> uintptr_t { return ds->pub.Hidden; });
  rt.On(app, "setApplicationIconImage:", [](Handle, const Words& a) -> uintptr_t {
    // The new icon is held through swapRetained under mu. The getter below answers the stored
    // handle without retaining it.
    swapRetained(ds->mu, ds->pub.Icon, a[0]);
    return 0;
  });
  rt.On(app, "applicationIconImage", [](Handle, const Words&) -> uintptr_t { return ds->pub.Icon; });
  rt.On(app, "orderFrontStandardAboutPanelWithOptions:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    // Looks up the options handle in dicts, so a nil or unrecorded options object records an empty
    // map and also adds an entry for that handle.
    ds->pub.AboutPanels.push_back(ds->dicts[a[0]]);
    return 0;
  });
  rt.On(ds->tileClass, "setBadgeLabel:", [](Handle, const Words& a) -> uintptr_t {
    // A nil label clears the badge to nullopt. The text is read before mu is taken, so ds->mu is
    // never held while the app fake's string table is locked.
    std::optional<std::string> label;
    if (a[0] != 0) label = text(a[0]);
    std::lock_guard lock(ds->mu);
    ds->pub.Badge = std::move(label);
    return 0;
  });
  rt.On(ds->tileClass, "badgeLabel", [](Handle, const Words&) -> uintptr_t {
    // The label is copied under mu, and the string is made after unlocking. The answer is a new
    // autoreleased string, or nil when there is no badge.
    std::optional<std::string> label;
    {
      std::lock_guard lock(ds->mu);
      label = ds->pub.Badge;
    }
    return label ? FakeAppKit::Current().NewString(*label) : 0;
  });
  rt.On(ds->tileClass, "setContentView:", [](Handle, const Words& a) -> uintptr_t {
    swapRetained(ds->mu, ds->pub.ContentView, a[0]);
    return 0;
  });
  rt.On(ds->tileClass, "display", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->pub.Displays++;
    return 0;
  });
  // The tile always reports a 128 by 128 size.
  rt.OnTyped<NSSize(Handle)>(ds->tileClass, "size", [](Handle) { return NSSize{128, 128}; });
  rt.On(ds->dict, "dictionary", [](Handle, const Words&) -> uintptr_t {
    // Autoreleased, as the system's factory methods return their objects.
    Handle d = rtf().NewObject(ds->dict, "NSMutableDictionary");
    msg(d, "autorelease");
    return d;
  });
  rt.On(ds->dict, "setObject:forKey:", [](Handle self, const Words& a) -> uintptr_t {
    // An attributed value is stored as "attributed:<text>" and any other value by its plain text.
    // For example, setObject:(attributed "Hi") forKey:@"Credits" stores Credits → "attributed:Hi".
    std::string key = text(a[1]), value;
    {
      std::lock_guard lock(ds->mu);
      auto it = ds->attributedText.find(a[0]);
      if (it != ds->attributedText.end()) value = "attributed:" + it->second;
    }
    if (value.empty()) value = text(a[0]);
    std::lock_guard lock(ds->mu);
    ds->dicts[self][key] = value;
    return 0;
  });
  // Records the text and returns self, as an initializer does.
  rt.On(ds->attributed, "initWithString:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(ds->mu);
    ds->attributedText[self] = std::move(t);
    return self;
  });
  rt.On(ds->attributed, "string", [](Handle self, const Words&) -> uintptr_t {
    std::string t;
    {
      std::lock_guard lock(ds->mu);
      // operator[] answers an empty text for a string never initialized.
      t = ds->attributedText[self];
    }
    return FakeAppKit::Current().NewString(t);
  });
  rt.On(ds->documents, "sharedDocumentController", [](Handle, const Words&) -> uintptr_t {
    return ds->documentController;
  });
  rt.On(ds->documents, "noteNewRecentDocumentURL:", [](Handle, const Words& a) -> uintptr_t {
    std::string url = text(msg(a[0], "absoluteString"));
    std::lock_guard lock(ds->mu);
    ds->pub.RecentDocuments.push_back(std::move(url));
    return 0;
  });
  rt.On(ds->documents, "clearRecentDocuments:", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->pub.RecentDocuments.clear();
    return 0;
  });
  // The image is stored without retaining it, and it is forgotten when the view deallocates.
  rt.On(ds->imageView, "setImage:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->viewImages[self] = a[0];
    return 0;
  });
  rt.On(ds->imageView, "image", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    return ds->viewImages[self];
  });
  // Derived from the info dictionary's CFBundleIdentifier key, so SetBundle's info decides it. A
  // missing key answers nil.
  rt.On(rt.AddClass("NSBundle", ds->nsObject), "bundleIdentifier", [](Handle self, const Words&) -> uintptr_t {
    return msg(self, "objectForInfoDictionaryKey:", FakeAppKit::Current().NewString("CFBundleIdentifier"));
  });
}

void uninstallDock() {
  delete ds;
  ds = nullptr;
}

// Called for each deallocated object. It returns at once once the dock state is gone.
void deallocDock(Handle h) {
  if (ds == nullptr) return;
  std::lock_guard lock(ds->mu);
  ds->dicts.erase(h);
  ds->attributedText.erase(h);
  ds->viewImages.erase(h);
}

// Returns a copy taken under mu, so later calls do not change it.
DockState Dock() {
  std::lock_guard lock(ds->mu);
  return ds->pub;
}

Handle ImageOf(Handle image_view) {
  std::lock_guard lock(ds->mu);
  return ds->viewImages[image_view];
}

}  // namespace velk::darwin::darwintest
