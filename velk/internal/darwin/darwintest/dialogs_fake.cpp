/*
 * Fakes AppKit's save and open panels and alerts on the FakeRuntime, recording what the
 * application sets and answering runs from a queue the test fills. Setter messages become text
 * lines per dialog, read back through Settings. runModal takes the next queued Answer.
 * beginSheetModalForWindow: keeps its completion block until EndSheet calls it. Buttons, the
 * suppression button, the accessory view and the window made for an alert are kept and released
 * when the alert is deallocated or the fake is destroyed. All handlers share one `state` through
 * the global `fd`, so one FakeDialogs is live at a time.
 */
#include "velk/internal/darwin/darwintest/dialogs_fake.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/objc/blocks.h"
#include "velk/internal/objc/objc.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

struct FakeDialogs::state {
  std::mutex mu;
  Class nsSave = 0, nsOpen = 0, nsAlert = 0, nsButton = 0, nsAlertWindow = 0, nsField = 0, utType = 0, nsObject = 0,
        nsArray = 0;
  // Answers are consumed first in, first out, one per runModal.
  std::deque<Answer> answers;
  // Every dialog that ran modally with an answer, in run order.
  std::vector<Handle> modal;
  struct sheet {
    Handle dialog = 0, parent = 0, block = 0;
  };
  std::vector<sheet> sheets;
  std::map<Handle, std::vector<std::string>> settings;
  std::map<Handle, std::vector<Handle>> buttons;  // alert: its buttons (kept)
  std::map<Handle, std::pair<std::string, std::string>> buttonInfo;  // title, key
  std::map<Handle, Handle> suppression, accessory, alertWindow;  // alert: its objects (kept)
  std::map<Handle, std::int64_t> states;  // check boxes
  std::map<Handle, std::string> fieldText, fieldInfo;
  std::map<Handle, std::vector<std::string>> urls;
  // The dialog whose runModal is in progress, and 0 otherwise; the application's modalWindow
  // reports it.
  Handle modalNow = 0;
};

namespace {

FakeDialogs::state* fd = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
uintptr_t msg(Handle self, const char* sel, uintptr_t a0 = 0) {
  return FakeRuntime::Send(self, rtf().SelOf(sel), a0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
Handle made(Class c, const std::string& name) {
  Handle h = rtf().NewObject(c, name);
  msg(h, "autorelease");
  return h;
}
std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

std::string describe(uintptr_t w) {
  // A word above 0xffff is taken for an object and described by its class; smaller words print as
  // integers. For example, setCanChooseFiles: with YES gives "setCanChooseFiles: 1", and allowed
  // types png and jpg give "public.png,public.jpeg".
  std::string cls = w > 0xffff ? rtf().ClassName(w) : std::string();
  if (cls == "NSString") return text(w);
  if (cls == "NSURL") return text(msg(w, "absoluteString"));
  if (cls == "UTType") return text(msg(w, "identifier"));
  if (cls == "NSMutableArray") {
    std::string out;
    for (std::size_t i = 0, n = msg(w, "count"); i < n; i++)
      out += (i ? "," : "") + describe(msg(w, "objectAtIndex:", i));
    return out;
  }
  if (!cls.empty()) return cls;
  return fmt::format("{}", static_cast<std::int64_t>(w));
}

void record(FakeRuntime& rt, Class c, const char* setter) {
  // The captured selector is a string literal, so the pointer stays valid for the life of the
  // handler.
  rt.On(c, setter, [setter](Handle self, const Words& a) -> uintptr_t {
    std::string line = fmt::format("{} {}", setter, describe(a[0]));
    std::lock_guard lock(fd->mu);
    fd->settings[self].push_back(std::move(line));
    return 0;
  });
}

// Returns the object already kept for `owner` in `table`, or makes and keeps a new one. The object
// is created with the lock released.
Handle keep(Handle owner, std::map<Handle, Handle> FakeDialogs::state::*table, Class c, const std::string& name) {
  {
    std::lock_guard lock(fd->mu);
    auto& t = fd->*table;
    if (auto it = t.find(owner); it != t.end()) return it->second;
  }
  Handle h = rtf().NewObject(c, name);
  std::lock_guard lock(fd->mu);
  (fd->*table)[owner] = h;
  return h;
}

void installRuns(FakeRuntime& rt, Class c) {
  // Installed on NSSavePanel and NSAlert; NSOpenPanel inherits it as a subclass of NSSavePanel.
  rt.On(c, "runModal", [](Handle self, const Words&) -> uintptr_t {
    FakeDialogs::Answer a;
    {
      std::lock_guard lock(fd->mu);
      // Running with no queued answer reports a test failure, does not record the dialog, and
      // returns 0.
      if (fd->answers.empty()) {
        ADD_FAILURE() << "darwintest: a modal dialog ran without an answer";
        return 0;
      }
      a = std::move(fd->answers.front());
      fd->answers.pop_front();
      fd->modal.push_back(self);
      fd->modalNow = self;
    }
    // The answer runs with the lock released, so it may call back into the fake, for example
    // SetURLs or SetFieldText, and its result becomes the modal response.
    std::int64_t r = a(self);
    std::lock_guard lock(fd->mu);
    fd->modalNow = 0;
    return static_cast<uintptr_t>(r);
  });
  rt.On(c, "beginSheetModalForWindow:completionHandler:", [](Handle self, const Words& a) -> uintptr_t {
    // The block is kept beyond this call; EndSheet or the destructor drops it.
    Handle block = rtf().KeepBlock(a[1]);
    std::lock_guard lock(fd->mu);
    fd->sheets.push_back({self, a[0], block});
    return 0;
  });
}

}  // namespace

using Answer = FakeDialogs::Answer;

FakeDialogs::FakeDialogs(FakeAppKit& f) : f_(f) {
  fd = new state();
  FakeRuntime& rt = f.Runtime;
  fd->nsObject = rt.AddClass("NSObject");
  fd->nsArray = rt.AddClass("NSMutableArray", fd->nsObject);
  fd->nsSave = rt.AddClass("NSSavePanel", fd->nsObject);
  // Handlers registered on NSSavePanel also answer NSOpenPanel objects.
  fd->nsOpen = rt.AddClass("NSOpenPanel", fd->nsSave);
  fd->nsAlert = rt.AddClass("NSAlert", fd->nsObject);
  fd->nsButton = rt.AddClass("NSAlertButton", fd->nsObject);
  fd->nsAlertWindow = rt.AddClass("_NSAlertPanel", fd->nsObject);
  fd->nsField = rt.AddClass("NSTextField", fd->nsObject);
  fd->utType = rt.AddClass("UTType", fd->nsObject);
  for (const char* s : {"setCanChooseFiles:", "setCanChooseDirectories:", "setAllowsMultipleSelection:", "setTitle:",
                        "setMessage:", "setPrompt:", "setShowsHiddenFiles:", "setCanCreateDirectories:",
                        "setTreatsFilePackagesAsDirectories:", "setDirectoryURL:", "setNameFieldStringValue:",
                        "setAllowedContentTypes:", "setAllowedFileTypes:", "setNameFieldLabel:"})
    record(rt, fd->nsSave, s);
  for (const char* s : {"setAlertStyle:", "setMessageText:", "setInformativeText:", "setShowsSuppressionButton:"})
    record(rt, fd->nsAlert, s);
  rt.On(fd->nsSave, "savePanel", [](Handle, const Words&) -> uintptr_t { return made(fd->nsSave, "NSSavePanel"); });
  rt.On(fd->nsOpen, "openPanel", [](Handle, const Words&) -> uintptr_t { return made(fd->nsOpen, "NSOpenPanel"); });
  // Builds a new array of file URLs each time from the paths SetURLs gave; a panel with none gives
  // an empty array.
  auto urls = [](Handle self) {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(fd->mu);
      paths = fd->urls[self];
    }
    Handle a = msg(fd->nsArray, "arrayWithCapacity:");
    for (auto& p : paths) msg(a, "addObject:", msg(rtf().AddClass("NSURL"), "fileURLWithPath:",
                                                    FakeAppKit::Current().NewString(p)));
    return a;
  };
  rt.On(fd->nsSave, "URLs", [urls](Handle self, const Words&) -> uintptr_t { return urls(self); });
  rt.On(fd->nsSave, "URL", [urls](Handle self, const Words&) -> uintptr_t {
    Handle a = urls(self);
    return msg(a, "count") == 0 ? 0 : msg(a, "objectAtIndex:", 0);
  });
  installRuns(rt, fd->nsSave);
  installRuns(rt, fd->nsAlert);

  rt.On(fd->nsAlert, "addButtonWithTitle:", [](Handle self, const Words& a) -> uintptr_t {
    Handle b = rtf().NewObject(fd->nsButton, "NSButton");
    std::lock_guard lock(fd->mu);
    fd->buttons[self].push_back(b);
    // "(default)" marks a button whose key equivalent was never set.
    fd->buttonInfo[b] = {text(a[0]), "(default)"};
    return b;
  });
  rt.On(fd->nsAlert, "buttons", [](Handle self, const Words&) -> uintptr_t {
    std::vector<Handle> held;
    {
      std::lock_guard lock(fd->mu);
      held = fd->buttons[self];
    }
    Handle a = msg(fd->nsArray, "arrayWithCapacity:");
    for (Handle h : held) msg(a, "addObject:", h);
    return a;
  });
  rt.On(fd->nsButton, "setKeyEquivalent:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[0]);
    std::lock_guard lock(fd->mu);
    fd->buttonInfo[self].second = std::move(key);
    return 0;
  });
  rt.On(fd->nsButton, "setTitle:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(fd->mu);
    fd->buttonInfo[self].first = std::move(t);
    return 0;
  });
  rt.On(fd->nsButton, "setState:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(fd->mu);
    fd->states[self] = static_cast<std::int64_t>(a[0]);
    return 0;
  });
  rt.On(fd->nsButton, "state", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(fd->mu);
    return static_cast<uintptr_t>(fd->states[self]);
  });
  rt.On(fd->nsAlert, "suppressionButton", [](Handle self, const Words&) -> uintptr_t {
    // Returns the same button on every call, and SetSuppression may already have made it.
    return keep(self, &state::suppression, fd->nsButton, "suppressionButton");
  });
  rt.On(fd->nsAlert, "window", [](Handle self, const Words&) -> uintptr_t {
    return keep(self, &state::alertWindow, fd->nsAlertWindow, "alertWindow");
  });
  rt.On(fd->nsAlertWindow, "setInitialFirstResponder:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(fd->mu);
    // Appended to the field's description, so Field shows which field was made first responder.
    fd->fieldInfo[a[0]] += " first responder";
    return 0;
  });
  rt.On(fd->nsAlert, "setAccessoryView:", [](Handle self, const Words& a) -> uintptr_t {
    // The alert retains its accessory view, which is released on dealloc or at teardown.
    msg(a[0], "retain");
    std::lock_guard lock(fd->mu);
    fd->accessory[self] = a[0];
    return 0;
  });
  rt.OnTyped<Handle(Handle, NSRect)>(fd->nsField, "initWithFrame:", [](Handle self, NSRect r) {
    std::lock_guard lock(fd->mu);
    // Recorded as "x,y wxh", the first part of the text Field returns.
    fd->fieldInfo[self] = fmt::format("{},{} {}x{}", r.Origin.X, r.Origin.Y, r.Size.Width, r.Size.Height);
    return self;
  });
  rt.On(fd->nsField, "setStringValue:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(fd->mu);
    fd->fieldText[self] = std::move(t);
    return 0;
  });
  rt.On(fd->nsField, "stringValue", [](Handle self, const Words&) -> uintptr_t {
    std::string t;
    {
      std::lock_guard lock(fd->mu);
      t = fd->fieldText[self];
    }
    return FakeAppKit::Current().NewString(t);
  });
  rt.On(fd->utType, "typeWithFilenameExtension:", [](Handle, const Words& a) -> uintptr_t {
    // Only these four extensions are known; any other gives 0. Each call makes a fresh type object
    // with its own identifier handler.
    static const std::map<std::string, std::string> known = {
        {"png", "public.png"}, {"jpg", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"txt", "public.plain-text"}};
    auto it = known.find(text(a[0]));
    if (it == known.end()) return 0;
    Handle t = made(fd->utType, it->second);
    rtf().On(t, "identifier", [id = it->second](Handle, const Words&) -> uintptr_t {
      return FakeAppKit::Current().NewString(id);
    });
    return t;
  });
  rt.On(f.App(), "modalWindow", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(fd->mu);
    return fd->modalNow;
  });
}

// An alert gone releases its buttons and views.
void deallocDialogs(Handle h) {
  // Nothing is tracked when no FakeDialogs is live.
  if (fd == nullptr) return;
  std::vector<Handle> held;
  {
    std::lock_guard lock(fd->mu);
    if (auto it = fd->buttons.find(h); it != fd->buttons.end()) {
      held = std::move(it->second);
      fd->buttons.erase(it);
    }
    for (auto* table : {&fd->suppression, &fd->accessory, &fd->alertWindow})
      if (auto it = table->find(h); it != table->end()) {
        held.push_back(it->second);
        table->erase(it);
      }
  }
  // Releases happen after the lock is dropped, because a release can deallocate an object and call
  // back into this function.
  for (Handle x : held) msg(x, "release");
}

FakeDialogs::~FakeDialogs() {
  {
    // The runtime is bound and a pool is open while blocks are dropped and kept objects released.
    auto rt = f_.Runtime.Bind();
    objc::Pool pool(rt);
    for (auto& s : fd->sheets) f_.Runtime.DropBlock(s.block);
    for (auto& [alert, held] : fd->buttons)
      for (Handle h : held) msg(h, "release");
    for (auto* table : {&fd->suppression, &fd->accessory, &fd->alertWindow})
      for (auto& [alert, h] : *table) msg(h, "release");
  }
  delete fd;
  fd = nullptr;
}

void FakeDialogs::AnswerModal(Answer a) {
  std::lock_guard lock(fd->mu);
  fd->answers.push_back(std::move(a));
}

std::vector<Handle> FakeDialogs::Sheets() const {
  std::lock_guard lock(fd->mu);
  std::vector<Handle> out;
  for (auto& s : fd->sheets) out.push_back(s.dialog);
  return out;
}

Handle FakeDialogs::SheetParent(Handle dialog) const {
  std::lock_guard lock(fd->mu);
  for (auto& s : fd->sheets)
    if (s.dialog == dialog) return s.parent;
  return 0;
}

// Ends the earliest sheet begun. It is removed before its block runs, and the block runs unlocked,
// so the block may begin another sheet. The block gets `response` and is dropped afterwards.
void FakeDialogs::EndSheet(std::int64_t response) {
  state::sheet s;
  {
    std::lock_guard lock(fd->mu);
    if (fd->sheets.empty()) {
      ADD_FAILURE() << "darwintest: no sheet to end";
      return;
    }
    s = fd->sheets.front();
    fd->sheets.erase(fd->sheets.begin());
  }
  {
    auto rt = f_.Runtime.Bind();
    objc::Pool pool(rt);
    objc::CallBlock<void, Int>(s.block, Int{response});
  }
  f_.Runtime.DropBlock(s.block);
}

std::vector<Handle> FakeDialogs::ModalRuns() const {
  std::lock_guard lock(fd->mu);
  return fd->modal;
}

std::vector<std::string> FakeDialogs::Settings(Handle dialog) const {
  std::lock_guard lock(fd->mu);
  return fd->settings[dialog];
}

std::vector<FakeDialogs::Button> FakeDialogs::Buttons(Handle alert) const {
  std::lock_guard lock(fd->mu);
  std::vector<Button> out;
  // Lists buttons in the order they were added, followed by the suppression button, if one was
  // made, with its key shown as "check box N".
  for (Handle b : fd->buttons[alert]) out.push_back({fd->buttonInfo[b].first, fd->buttonInfo[b].second});
  if (auto it = fd->suppression.find(alert); it != fd->suppression.end())
    out.push_back({fd->buttonInfo[it->second].first, fmt::format("check box {}", fd->states[it->second])});
  return out;
}

void FakeDialogs::SetURLs(Handle panel, const std::vector<std::string>& paths) {
  std::lock_guard lock(fd->mu);
  fd->urls[panel] = paths;
}

void FakeDialogs::SetSuppression(Handle alert, std::int64_t value) {
  // Makes the suppression button if needed, so the test can preset its state before the
  // application asks for it.
  Handle b = keep(alert, &state::suppression, fd->nsButton, "suppressionButton");
  std::lock_guard lock(fd->mu);
  fd->states[b] = value;
}

void FakeDialogs::SetFieldText(Handle alert, const std::string& value) {
  std::lock_guard lock(fd->mu);
  // For an alert with no accessory view, operator[] stores the text under handle 0.
  fd->fieldText[fd->accessory[alert]] = value;
}

std::string FakeDialogs::Field(Handle alert) const {
  std::lock_guard lock(fd->mu);
  Handle f = fd->accessory[alert];
  // For example, "0,0 200x24 first responder \"name\"": the frame, any first-responder note, then
  // the quoted text.
  return fd->fieldInfo[f] + " \"" + fd->fieldText[f] + "\"";
}

}  // namespace velk::darwin::darwintest
