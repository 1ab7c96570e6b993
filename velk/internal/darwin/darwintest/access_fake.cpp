/*
 * Fakes AppKit's accessibility side on the fake Objective-C runtime and records what the code
 * under test does with it, so that FakeAccess can read it back. installAccess makes one
 * process-wide accessState behind a mutex, registers three C functions with the loader and adds
 * message handlers to classes and objects. Every handler writes into that state, and FakeAccess's
 * methods read or drain it under the same lock. Handlers drop the lock before messaging the
 * runtime or running callbacks, since those can re-enter code that locks. Objects kept by setters,
 * dictionaries and attributed strings are retained and tracked in `held` per owner, and
 * deallocAccess releases them when the owner is freed.
 */
#include "velk/internal/darwin/darwintest/access_fake.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using fakeobjects::autoreleased;
using fakeobjects::msg;
using fakeobjects::releaseObj;
using fakeobjects::retainObj;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;

namespace {

// Everything the fake records, keyed by object handle. It is only touched under `mu`.
struct accessState {
  std::mutex mu;
  // Class handles set by installAccess. They are 0 until then.
  Class element = 0, array = 0, number = 0, dict = 0, attributed = 0, cgColor = 0, font = 0, manager = 0;
  Handle sharedManager = 0;
  // Per element: attribute to value, and which values it retains.
  std::map<Handle, std::map<std::string, uintptr_t>> attrs;
  // A multiset because one owner can hold the same value more than once, for example one value
  // under two dictionary keys. Each hold adds one copy, and deallocAccess releases once per copy.
  std::map<Handle, std::multiset<Handle>> held;  // retained by an object (element, dictionary, string)
  std::map<Handle, nsRange> ranges;
  // The "<class name> <attribute>" log of setter calls, drained by TakeSets.
  std::vector<std::string> sets;
  // Callbacks keyed by full selector, such as "setAccessibilityRole:", run by afterSet.
  std::map<std::string, std::function<void(Handle)>> during;
  std::vector<FakeAccess::Note> notes;
  std::map<Handle, FakeAccess::Attributed> strings;
  std::map<Handle, std::map<std::string, Handle>> dicts;
  std::map<Handle, double> numbers;
  std::map<Handle, std::array<double, 4>> colors;
  std::map<Handle, FakeAccess::Font> fonts;
  std::vector<FakeAccess::FamilyRequest> requests;
  std::optional<FakeAccess::Font> lastFont;
};

// Replaced wholesale by installAccess, so a later FakeAppKit starts with empty state. It is null
// before the first install, and only deallocAccess checks for that.
std::unique_ptr<accessState> as;
FakeRuntime& rtf() { return FakeRuntime::Current(); }
std::string textOf(Handle h) { return FakeAppKit::Current().Text(h); }

// Keeps `value` for `owner` (retained), releasing what `old` held.
void hold(Handle owner, Handle value, Handle old) {
  retainObj(value);
  {
    std::lock_guard lock(as->mu);
    // A zero value is not recorded, so nothing is released for it later.
    if (value != 0) as->held[owner].insert(value);
    if (old != 0) {
      auto& h = as->held[owner];
      // Erases a single copy through the iterator, because erase by key would drop every copy. If
      // the owner does not hold `old`, it is zeroed so that nothing is released.
      if (auto it = h.find(old); it != h.end()) h.erase(it);
      else old = 0;
    }
  }
  // Released after the lock is dropped: a release that frees the object reaches deallocAccess,
  // which takes the same non-recursive mutex.
  releaseObj(old);
}

// The setters whose value is an object AppKit keeps.
const std::set<std::string> kObjectAttrs = {
    "Role", "Subrole", "Title", "Label", "Value", "MinValue", "MaxValue", "PlaceholderValue", "Help",
    "Children", "Rows", "VisibleRows", "SelectedRows", "SelectedText",
};
// The setters whose value is a word (or an object AppKit does not keep).
const std::vector<std::string> kWordAttrs = {
    "Enabled", "Expanded", "Orientation", "DisclosureLevel", "Disclosed", "Index", "Selected",
    "SortDirection", "NumberOfCharacters", "RowCount", "Focused", "Parent",
};

// Copies the callback under the lock and runs it outside the lock, so the callback can itself call
// setters, which lock.
void afterSet(Handle self, const std::string& selector) {
  std::function<void(Handle)> fn;
  {
    std::lock_guard lock(as->mu);
    if (auto it = as->during.find(selector); it != as->during.end()) fn = it->second;
  }
  if (fn) fn(self);
}

// For attr "Role" this registers "setAccessibilityRole:" on the element base class. The raw first
// argument word is stored, and only object setters retain it through hold.
void addSetter(FakeRuntime& rt, const std::string& attr, bool object) {
  const std::string selector = "setAccessibility" + attr + ":";
  rt.On(as->element, selector, [attr, object, selector](Handle self, const Words& w) -> uintptr_t {
    Handle old = 0;
    {
      std::lock_guard lock(as->mu);
      auto& a = as->attrs[self];
      if (auto it = a.find(attr); it != a.end()) old = it->second;
      a[attr] = w[0];
      // Logs the class name rather than the handle, so two elements of one class log the same
      // line.
      as->sets.push_back(fmt::format("{} {}", rtf().ClassName(self), attr));
    }
    if (object) hold(self, w[0], old);
    afterSet(self, selector);
    return 0;
  });
}

// The value is found again by handle in NumberOf. The object is autoreleased, so the caller must
// retain it to keep it.
Handle newNumber(double v) {
  Handle n = autoreleased(rtf().NewObject(as->number, "NSNumber"));
  std::lock_guard lock(as->mu);
  as->numbers[n] = v;
  return n;
}

// Every font made here also becomes LastFont, including the ones made by convertFont:toHaveTrait:.
Handle newFont(FakeAccess::Font f) {
  Handle h = autoreleased(rtf().NewObject(as->font, "NSFont"));
  std::lock_guard lock(as->mu);
  as->lastFont = f;
  as->fonts[h] = std::move(f);
  return h;
}

std::optional<FakeAccess::Font> fontOf(Handle h) {
  std::lock_guard lock(as->mu);
  auto it = as->fonts.find(h);
  if (it == as->fonts.end()) return std::nullopt;
  return it->second;
}

// Faces for the two system-font factories. Bold and Italic stay false, and the weight is only
// stored.
FakeAccess::Font systemFont(double size, double weight, bool monospace) {
  FakeAccess::Font f;
  f.Family = monospace ? ".AppleSystemUIFontMonospaced" : ".AppleSystemUIFont";
  f.Name = monospace ? ".SFNSMono-Regular" : ".SFNS-Regular";
  f.Size = size;
  f.Weight = weight;
  f.Monospace = monospace;
  return f;
}

// Records one notification in posting order. ElementAlive is taken from the retain count at the
// moment of posting.
void post(Handle element, Handle name, Handle info) {
  FakeAccess::Note n;
  n.Name = textOf(name);
  n.Element = element;
  n.ElementAlive = element != 0 && rtf().Retains(element) > 0;
  std::map<std::string, Handle> entries;
  {
    std::lock_guard lock(as->mu);
    // Entries are copied under the lock and read after it, because textOf and msg message the
    // runtime. An info of 0, or a dictionary not made by dictionaryWithObjects:forKeys:count:,
    // gives no Info.
    if (auto it = as->dicts.find(info); it != as->dicts.end()) entries = it->second;
  }
  for (auto& [key, value] : entries) {
    if (rtf().ClassName(value) == "NSNumber") {
      // NSNumber values are written as decimal integers via longLongValue, and anything else is
      // read as text.
      n.Info[key] = std::to_string(static_cast<std::int64_t>(msg(value, "longLongValue")));
    } else {
      n.Info[key] = textOf(value);
    }
  }
  std::lock_guard lock(as->mu);
  as->notes.push_back(std::move(n));
}

void postNotification(Handle element, Handle name) { post(element, name, 0); }
void postWithInfo(Handle element, Handle name, Handle info) { post(element, name, info); }
// For an action string "AXPress" this answers a new string "describes AXPress".
Handle actionDescription(Handle action) { return FakeAppKit::Current().NewString("describes " + textOf(action)); }

}  // namespace

// Drops what a freed object held (called by FakeAppKit's dealloc hook).
void deallocAccess(Handle h) {
  // Before any install there is nothing to drop.
  if (!as) return;
  std::multiset<Handle> held;
  {
    std::lock_guard lock(as->mu);
    auto it = as->held.find(h);
    if (it == as->held.end()) return;
    // The set is moved out and the entry erased under the lock, then released outside it. Each
    // release can free further objects whose dealloc re-enters this function.
    held = std::move(it->second);
    as->held.erase(it);
  }
  for (Handle v : held) releaseObj(v);
}

// Must run before any FakeAccess method, since those dereference `as` without checking it.
void installAccess(FakeAppKit& fake) {
  as = std::make_unique<accessState>();
  FakeRuntime& rt = fake.Runtime;
  Class object = rt.AddClass("NSObject");
  // C functions the code under test resolves from AppKit by name through the loader.
  fake.Loader.AddSymbol(std::string(kAppKit), "NSAccessibilityPostNotification",
                     reinterpret_cast<void*>(&postNotification));
  fake.Loader.AddSymbol(std::string(kAppKit), "NSAccessibilityPostNotificationWithUserInfo",
                     reinterpret_cast<void*>(&postWithInfo));
  fake.Loader.AddSymbol(std::string(kAppKit), "NSAccessibilityActionDescription",
                     reinterpret_cast<void*>(&actionDescription));

  as->array = rt.AddClass("NSMutableArray");
  // The element base.
  as->element = rt.AddClass("NSAccessibilityElement", object);
  // Object setters retain their value and release the one they replace. Word setters only store
  // the word.
  for (const std::string& attr : kObjectAttrs) addSetter(rt, attr, true);
  for (const std::string& attr : kWordAttrs) addSetter(rt, attr, false);
  // Typed because the range arrives by value as a struct rather than as one word. It is stored
  // separately, read by SelectedRange, and not retained.
  rt.OnTyped<void(Handle, nsRange)>(as->element, "setAccessibilitySelectedTextRange:", [](Handle self, nsRange r) {
    {
      std::lock_guard lock(as->mu);
      as->ranges[self] = r;
      as->sets.push_back(fmt::format("{} SelectedTextRange", rtf().ClassName(self)));
    }
    afterSet(self, "setAccessibilitySelectedTextRange:");
  });
  // Answers a fresh array holding the two strings "AXRole" and "AXValue".
  rt.On(as->element, "accessibilityAttributeNames", [](Handle, const Words&) -> uintptr_t {
    Handle a = msg(as->array, "arrayWithCapacity:", 2);
    msg(a, "addObject:", FakeAppKit::Current().NewString("AXRole"));
    msg(a, "addObject:", FakeAppKit::Current().NewString("AXValue"));
    return a;
  });
  // Every attribute value reads as 0, and every selector is allowed.
  rt.On(as->element, "accessibilityAttributeValue:", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(as->element, "isAccessibilitySelectorAllowed:", [](Handle, const Words&) -> uintptr_t { return 1; });

  // Numbers, dictionaries, attributed strings, colours.
  as->number = rt.AddClass("NSNumber", object);
  // The double is kept beside the object, keyed by its handle.
  rt.OnTyped<Handle(Handle, double)>(as->number, "numberWithDouble:", [](Handle, double v) { return newNumber(v); });
  // Immutable dictionaries, as Foundation's literal makes them.
  as->dict = rt.AddClass("__NSDictionaryI", rt.AddClass("NSDictionary", object));
  rt.On(rt.AddClass("NSDictionary", object), "dictionaryWithObjects:forKeys:count:",
        [](Handle, const Words& w) -> uintptr_t {
          // The arguments are a C array of values, a C array of keys and a count. With a repeated
          // key the later value wins in `entries`, yet every value is held and released on
          // dealloc.
          const auto* values = reinterpret_cast<const Handle*>(w[0]);
          const auto* keys = reinterpret_cast<const Handle*>(w[1]);
          Handle d = autoreleased(rtf().NewObject(as->dict, "NSDictionary"));
          std::map<std::string, Handle> entries;
          for (uintptr_t i = 0; i < w[2]; ++i) {
            entries[textOf(keys[i])] = values[i];
            hold(d, values[i], 0);
          }
          std::lock_guard lock(as->mu);
          as->dicts[d] = std::move(entries);
          return d;
        });
  // Looks the key up by its text. A missing key answers 0.
  rt.On(as->dict, "objectForKey:", [](Handle self, const Words& w) -> uintptr_t {
    const std::string key = textOf(w[0]);
    std::lock_guard lock(as->mu);
    auto& d = as->dicts[self];
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second;
  });
  as->attributed = rt.AddClass("NSMutableAttributedString", object);
  // Copies the text at init, so later changes to the source string are not seen.
  rt.On(as->attributed, "initWithString:", [](Handle self, const Words& w) -> uintptr_t {
    const std::string text = textOf(w[0]);
    std::lock_guard lock(as->mu);
    as->strings[self].Text = text;
    return self;
  });
  rt.OnTyped<void(Handle, Handle, Handle, nsRange)>(
      as->attributed, "addAttribute:value:range:", [](Handle self, Handle name, Handle value, nsRange r) {
        const std::string key = textOf(name);
        {
          std::lock_guard lock(as->mu);
          // Runs are appended in call order and never merged or split. Overlapping ranges stay as
          // separate runs.
          as->strings[self].Runs.push_back({key, r.Location, r.Length, value});
        }
        // The string retains each attribute value until it is freed.
        hold(self, value, 0);
      });
  as->cgColor = rt.AddClass("CGColor", object);
  // Reads the colour's components from FakeAppKit. When there are none, a CGColor is still
  // returned, but ColorOf answers none for it.
  rt.On(rt.AddClass("NSColor", object), "CGColor", [](Handle self, const Words&) -> uintptr_t {
    const auto components = FakeAppKit::Current().Color(self);
    Handle c = autoreleased(rtf().NewObject(as->cgColor, "CGColor"));
    std::lock_guard lock(as->mu);
    if (components) as->colors[c] = *components;
    return c;
  });

  // Fonts.
  as->font = rt.AddClass("NSFont", object);
  rt.OnTyped<Handle(Handle, double, double)>(as->font, "systemFontOfSize:weight:", [](Handle, double size, double weight) {
    return newFont(systemFont(size, weight, false));
  });
  rt.OnTyped<Handle(Handle, double, double)>(as->font, "monospacedSystemFontOfSize:weight:",
                                             [](Handle, double size, double weight) {
                                               return newFont(systemFont(size, weight, true));
                                             });
  // Builds a handler from a field accessor. An object that was not made as a font answers 0 rather
  // than a string.
  const auto fontText = [](std::string (*get)(const FakeAccess::Font&)) {
    return [get](Handle self, const Words&) -> uintptr_t {
      auto f = fontOf(self);
      return f ? FakeAppKit::Current().NewString(get(*f)) : 0;
    };
  };
  rt.On(as->font, "fontName", fontText([](const FakeAccess::Font& f) { return f.Name; }));
  rt.On(as->font, "familyName", fontText([](const FakeAccess::Font& f) { return f.Family; }));
  // For Helvetica, bold and italic, this gives "Helvetica Bold Italic".
  rt.On(as->font, "displayName", fontText([](const FakeAccess::Font& f) {
          return f.Family + (f.Bold ? " Bold" : "") + (f.Italic ? " Italic" : "");
        }));
  as->manager = rt.AddClass("NSFontManager", object);
  // One manager per install, returned by every sharedFontManager call. The handlers below are on
  // this object, not on its class.
  as->sharedManager = rt.NewObject(as->manager, "sharedFontManager");
  rt.On(as->manager, "sharedFontManager", [](Handle, const Words&) -> uintptr_t { return as->sharedManager; });
  rt.OnTyped<Handle(Handle, Handle, UInt, Int, double)>(
      as->sharedManager, "fontWithFamily:traits:weight:size:",
      [](Handle, Handle family, UInt traits, Int weight, double size) -> Handle {
        const std::string name = textOf(family);
        {
          std::lock_guard lock(as->mu);
          // Recorded before the family check, so refused families also appear in FamilyRequests.
          as->requests.push_back(
              {name, static_cast<std::uint64_t>(traits), static_cast<std::int64_t>(weight), size});
        }
        // Only these two families exist, and every other one answers 0.
        if (name != "Helvetica" && name != "Menlo") return 0;
        FakeAccess::Font f;
        f.Family = name;
        // Trait bit 2 gives bold and bit 1 gives italic, and italic is honoured only for
        // Helvetica. Helvetica with traits 3 gives "Helvetica-Bold-Oblique", while Menlo with
        // traits 3 gives "Menlo-Bold". The weight argument is not stored in the face.
        f.Bold = (static_cast<std::uint64_t>(traits) & 2) != 0;
        f.Italic = (static_cast<std::uint64_t>(traits) & 1) != 0 && name == "Helvetica";
        f.Name = name + (f.Bold ? "-Bold" : "") + (f.Italic ? "-Oblique" : "");
        f.Size = size;
        return newFont(f);
      });
  // An unknown font comes back unchanged. Otherwise a new font is always made, even when no bit is
  // set, so LastFont moves.
  rt.On(as->sharedManager, "convertFont:toHaveTrait:", [](Handle, const Words& w) -> uintptr_t {
    auto f = fontOf(w[0]);
    if (!f) return w[0];
    // Only bit 1 is applied: "Helvetica-Bold" becomes "Helvetica-Bold-Italic", and other bits
    // leave the face as it was.
    if ((w[1] & 1) != 0) {
      f->Italic = true;
      f->Name += "-Italic";
    }
    return newFont(*f);
  });

  // Frames: a view's rectangle in its window (bottom-left origin), the
  // window's to the screen (offset by the window's origin) and back.
  rt.OnTyped<NSRect(Handle, NSRect, Handle)>(rt.AddClass("NSView", object), "convertRect:toView:",
                                             [](Handle self, NSRect r, Handle) {
                                               // Flips y within the view's height and ignores the
                                               // target view. With height 100, a rect at y 10 of
                                               // height 20 lands at y 70.
                                               const double h = FakeAppKit::Current().View(self).Frame.Size.Height;
                                               return NSRect{{r.Origin.X, h - r.Origin.Y - r.Size.Height}, r.Size};
                                             });
  Class ns_window = rt.AddClass("NSWindow", object);
  // Adds the window origin. With origin (200, 300), a rect at (5, 70) becomes (205, 370).
  rt.OnTyped<NSRect(Handle, NSRect)>(ns_window, "convertRectToScreen:", [](Handle self, NSRect r) {
    const NSPoint o = FakeAppKit::Current().Window(self).Frame.Origin;
    return NSRect{{r.Origin.X + o.X, r.Origin.Y + o.Y}, r.Size};
  });
  // The inverse for points: (205, 370) comes back to (5, 70).
  rt.OnTyped<NSPoint(Handle, NSPoint)>(ns_window, "convertPointFromScreen:", [](Handle self, NSPoint p) {
    const NSPoint o = FakeAppKit::Current().Window(self).Frame.Origin;
    return NSPoint{p.X - o.X, p.Y - o.Y};
  });

  // What the system calls these selectors with.
  rt.Document({
      {"accessibilityFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8"},
      {"accessibilityFrameForRange:", "{CGRect={CGPoint=dd}{CGSize=dd}}32@0:8{_NSRange=QQ}16"},
      {"accessibilityHitTest:", "@32@0:8{CGPoint=dd}16"},
      {"accessibilityStringForRange:", "@32@0:8{_NSRange=QQ}16"},
      {"accessibilityAttributedStringForRange:", "@32@0:8{_NSRange=QQ}16"},
      {"accessibilityRangeForLine:", "{_NSRange=QQ}24@0:8q16"},
      {"accessibilityLineForIndex:", "q24@0:8q16"},
      {"setAccessibilitySelectedTextRange:", "v32@0:8{_NSRange=QQ}16"},
      {"setAccessibilityDisclosed:", "v20@0:8B16"},
      {"setAccessibilityFocused:", "v20@0:8B16"},
      {"isAccessibilityFocused", "B16@0:8"},
      {"isAccessibilityElement", "B16@0:8"},
      {"accessibilityPerformPress", "B16@0:8"},
  });
}

// Holds no state. Every reader goes through `as`, which installAccess sets up.
FakeAccess::FakeAccess(FakeAppKit&) {}

// The raw word last stored, whether it is an object handle or a plain value.
std::optional<uintptr_t> FakeAccess::Attr(Handle element, const std::string& name) const {
  std::lock_guard lock(as->mu);
  auto e = as->attrs.find(element);
  if (e == as->attrs.end()) return std::nullopt;
  auto it = e->second.find(name);
  if (it == e->second.end()) return std::nullopt;
  return it->second;
}

std::string FakeAccess::Text(Handle element, const std::string& name) const {
  auto v = Attr(element, name);
  // A zero stored value reads as empty text.
  return v && *v != 0 ? textOf(*v) : std::string();
}

std::optional<double> FakeAccess::Number(Handle element, const std::string& name) const {
  auto v = Attr(element, name);
  if (!v || *v == 0) return std::nullopt;
  // Zero or unset gives none. Otherwise the stored object is read as a number.
  return NumberOf(*v);
}

std::vector<Handle> FakeAccess::Items(Handle element, const std::string& name) const {
  std::vector<Handle> out;
  auto v = Attr(element, name);
  if (!v || *v == 0) return out;
  // Messages the stored object with count and objectAtIndex:, so it must answer both.
  const auto n = msg(*v, "count");
  for (uintptr_t i = 0; i < n; ++i) out.push_back(msg(*v, "objectAtIndex:", i));
  return out;
}

std::optional<nsRange> FakeAccess::SelectedRange(Handle element) const {
  std::lock_guard lock(as->mu);
  auto it = as->ranges.find(element);
  if (it == as->ranges.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeAccess::TakeSets() {
  std::lock_guard lock(as->mu);
  // Drains the log, so each setter call is returned once.
  return std::exchange(as->sets, {});
}

void FakeAccess::DuringSet(const std::string& selector, std::function<void(Handle)> fn) {
  std::lock_guard lock(as->mu);
  // Replaces any callback for that selector, and an empty function turns it off. It applies to
  // every element.
  as->during[selector] = std::move(fn);
}

std::vector<FakeAccess::Note> FakeAccess::TakeNotes() {
  std::lock_guard lock(as->mu);
  return std::exchange(as->notes, {});
}

std::optional<FakeAccess::Attributed> FakeAccess::AttributedOf(Handle str) const {
  std::lock_guard lock(as->mu);
  auto it = as->strings.find(str);
  if (it == as->strings.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, Handle> FakeAccess::Dict(Handle dict) const {
  std::lock_guard lock(as->mu);
  auto it = as->dicts.find(dict);
  return it == as->dicts.end() ? std::map<std::string, Handle>{} : it->second;
}

std::optional<double> FakeAccess::NumberOf(Handle number) const {
  {
    std::lock_guard lock(as->mu);
    // Doubles made by numberWithDouble: are found directly.
    if (auto it = as->numbers.find(number); it != as->numbers.end()) return it->second;
  }
  if (rtf().ClassName(number) != "NSNumber") return std::nullopt;
  // Other NSNumbers are read as integers via longLongValue.
  return static_cast<double>(static_cast<std::int64_t>(msg(number, "longLongValue")));
}

std::optional<std::array<double, 4>> FakeAccess::ColorOf(Handle cg_color) const {
  std::lock_guard lock(as->mu);
  auto it = as->colors.find(cg_color);
  if (it == as->colors.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeAccess::Font> FakeAccess::FontOf(Handle font) const { return fontOf(font); }

// The last font made by any path, or none before the first.
std::optional<FakeAccess::Font> FakeAccess::LastFont() const {
  std::lock_guard lock(as->mu);
  return as->lastFont;
}

std::vector<FakeAccess::FamilyRequest> FakeAccess::FamilyRequests() const {
  std::lock_guard lock(as->mu);
  return as->requests;
}

}  // namespace velk::darwin::darwintest
