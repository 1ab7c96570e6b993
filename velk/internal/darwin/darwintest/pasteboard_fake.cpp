/*
 * Emulates the general pasteboard and the bitmap and image classes it needs on a FakeRuntime,
 * keeping all bookkeeping in one file-wide state that every handler reaches through `ps`. Items
 * made by the backend (alloc, init) or by Copy get per-instance handlers that store types,
 * retained data and a weak provider in `items`. Reads go through itemData, which asks a
 * still-alive provider for promised data outside the lock. clearBoard drops the board's items and
 * tells their providers they are finished, at once or on Turn depending on SetFinish. A dealloc
 * hook frees an item's data and the deallocator blocks of no-copy data.
 */
#include "velk/internal/darwin/darwintest/pasteboard_fake.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "velk/internal/objc/objc.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

namespace {

FakeRuntime& rtf() { return FakeRuntime::Current(); }
uintptr_t msg(Handle self, const char* sel, uintptr_t a0 = 0, uintptr_t a1 = 0) {
  return FakeRuntime::Send(self, rtf().SelOf(sel), a0, a1, 0, 0, 0, 0, 0, 0, 0, 0);
}
Handle autoreleased(Handle h) {
  msg(h, "autorelease");
  return h;
}
// Both UTF-16 text types are stored as little-endian pairs and read back by taking every other
// byte.
bool utf16(const std::string& type) {
  return type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text";
}

}  // namespace

// Shared by every handler through `ps` and guarded by `mu`; the lock is never held while sending
// messages that may call back into the fake.
struct FakePasteboard::state {
  std::mutex mu;
  Class nsBoard = 0, nsItem = 0, nsRep = 0, nsDict = 0, nsArray = 0;
  Handle board = 0;
  // Starts at 1 and rises by one on each clear, so a clearContents on a fresh board answers 2.
  std::int64_t change = 1;
  int clears = 0;
  bool refuse = false;
  FakePasteboard::Finish finish = FakePasteboard::Finish::Synchronous;
  std::vector<Handle> finishLater;  // providers told on the next turn
  std::function<void()> beforeRead;
  struct item {
    Handle provider = 0;  // weak, as AppKit's
    std::vector<std::string> types;
    std::map<std::string, Handle> data;  // retained
  };
  std::map<Handle, item> items;
  std::map<Handle, Handle> noCopy;  // data made without a copy: its deallocator block (kept)
  std::vector<Handle> onBoard;  // retained
  std::map<Handle, std::string> reps;  // a bitmap's contents
};

namespace {

// Only one FakePasteboard can exist at a time, since the constructor overwrites this pointer.
FakePasteboard::state* ps = nullptr;

Handle stringArray(const std::vector<std::string>& names) {
  Handle a = msg(ps->nsArray, "arrayWithCapacity:", names.size());
  for (auto& n : names) msg(a, "addObject:", FakeAppKit::Current().NewString(n));
  return a;
}

Handle dataOf(const std::string& bytes) {
  return msg(rtf().AddClass("NSData"), "dataWithBytes:length:", reinterpret_cast<uintptr_t>(bytes.data()),
             bytes.size());
}

std::string bytesOf(Handle data) {
  auto* p = reinterpret_cast<const char*>(msg(data, "bytes"));
  auto n = static_cast<std::size_t>(msg(data, "length"));
  // A data object with no bytes reads as an empty string.
  return p == nullptr ? std::string() : std::string(p, n);
}

// The data of a type of an item (held by the item), asking its provider
// first when it was only promised; 0 when the item lacks the type.
Handle itemData(Handle item, const std::string& type) {
  // The lock is dropped before the provider is asked, because its setData:forType: reenters
  // holdData, which takes the same non-recursive mutex.
  Handle provider = 0;
  {
    std::lock_guard lock(ps->mu);
    auto& it = ps->items[item];
    if (auto d = it.data.find(type); d != it.data.end()) return d->second;
    // A type neither held nor promised is not the item's, so the provider is never asked for it.
    if (std::find(it.types.begin(), it.types.end(), type) == it.types.end()) return 0;
    provider = it.provider;
  }
  // The provider is weak, so a retain count of zero means it is gone and the promise cannot be
  // kept.
  if (provider == 0 || rtf().Retains(provider) == 0) return 0;
  {
    auto rt = rtf().Bind();
    objc::Pool pool(rt);
    rtf().Invoke<void, Handle, Handle, Handle>(provider, "pasteboard:item:provideDataForType:", ps->board, item,
                                              FakeAppKit::Current().NewString(type));
  }
  std::lock_guard lock(ps->mu);
  auto& it = ps->items[item];
  // If the provider answered without setting data, the read yields 0, and the next read asks it
  // again.
  if (auto d = it.data.find(type); d != it.data.end()) return d->second;
  return 0;
}

// Holds `data` (retained) as the item's data of `type`.
void holdData(Handle item, const std::string& type, Handle data) {
  // The new data is retained before the old is released, so setting the same object twice never
  // frees it in between.
  msg(data, "retain");
  Handle old = 0;
  {
    std::lock_guard lock(ps->mu);
    auto& it = ps->items[item];
    if (std::find(it.types.begin(), it.types.end(), type) == it.types.end()) it.types.push_back(type);
    old = std::exchange(it.data[type], data);
  }
  // Released outside the lock, since the release may deallocate and reach deallocPasteboard, which
  // locks `mu`.
  if (old != 0) msg(old, "release");
}

std::function<void()> takeBeforeRead() {
  std::lock_guard lock(ps->mu);
  // Exchanged so the hook runs only once, and returned so it runs after the lock is dropped.
  return std::exchange(ps->beforeRead, nullptr);
}

void installItem(Handle obj) {
  FakeRuntime& rt = rtf();
  {
    std::lock_guard lock(ps->mu);
    // Creates an empty entry so an item with no types is still known to the other lookups.
    ps->items[obj];
  }
  rt.On(obj, "setDataProvider:forTypes:", [](Handle self, const Words& a) -> uintptr_t {
    std::vector<std::string> names;
    // Type names are read before the lock is taken, because Text sends messages.
    for (std::size_t i = 0, n = msg(a[1], "count"); i < n; i++)
      names.push_back(FakeAppKit::Current().Text(msg(a[1], "objectAtIndex:", i)));
    std::lock_guard lock(ps->mu);
    auto& it = ps->items[self];
    // A later call replaces the provider but only adds to the types, so earlier types are kept.
    it.provider = a[0];
    for (auto& t : names)
      if (std::find(it.types.begin(), it.types.end(), t) == it.types.end()) it.types.push_back(t);
    return 1;
  });
  rt.On(obj, "setData:forType:", [](Handle self, const Words& a) -> uintptr_t {
    holdData(self, FakeAppKit::Current().Text(a[1]), a[0]);
    return 1;
  });
  rt.On(obj, "types", [](Handle self, const Words&) -> uintptr_t {
    std::vector<std::string> names;
    {
      std::lock_guard lock(ps->mu);
      names = ps->items[self].types;
    }
    return stringArray(names);
  });
  rt.On(obj, "dataForType:", [](Handle self, const Words& a) -> uintptr_t {
    if (auto fn = takeBeforeRead()) fn();
    Handle d = itemData(self, FakeAppKit::Current().Text(a[0]));
    // Retained and autoreleased so the caller's pool owns a reference while the item keeps its
    // own.
    if (d != 0) msg(msg(d, "retain"), "autorelease");
    return d;
  });
  rt.On(obj, "stringForType:", [](Handle self, const Words& a) -> uintptr_t {
    std::string type = FakeAppKit::Current().Text(a[0]);
    Handle d = itemData(self, type);
    if (d == 0) return 0;
    std::string bytes = bytesOf(d), text;
    if (utf16(type)) {  // little-endian; the fake's texts are ASCII
      // Even bytes only: "h\0i\0" becomes "hi".
      for (std::size_t i = 0; i < bytes.size(); i += 2) text += bytes[i];
    } else {
      text = std::move(bytes);
    }
    return FakeAppKit::Current().NewString(text);
  });
  rt.On(obj, "propertyListForType:", [](Handle self, const Words& a) -> uintptr_t {
    Handle h = itemData(self, FakeAppKit::Current().Text(a[0]));
    if (h == 0) return 0;
    auto text = std::make_shared<const std::string>(bytesOf(h));
    const std::string* d = text.get();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The `<=` splits on every newline and keeps what follows the last one, so "a\nb\n" yields
    // "a", "b" and "" and empty data yields one empty line.
    while (start <= d->size()) {
      std::size_t end = d->find('\n', start);
      if (end == std::string::npos) end = d->size();
      lines.push_back(d->substr(start, end - start));
      start = end + 1;
    }
    return stringArray(lines);
  });
}

void tellFinished(const std::vector<Handle>& providers) {
  for (Handle p : providers) {
    if (rtf().Retains(p) == 0) continue;
    auto rt = rtf().Bind();
    objc::Pool pool(rt);
    rtf().Invoke<void, Handle>(p, "pasteboardFinishedWithDataProvider:", ps->board);
  }
}

void clearBoard() {
  std::vector<Handle> old, providers;
  FakePasteboard::Finish finish;
  {
    std::lock_guard lock(ps->mu);
    old = std::exchange(ps->onBoard, {});
    ps->change++;
    ps->clears++;
    for (Handle i : old) {
      Handle p = ps->items[i].provider;
      // Providers are deduplicated, so one that backs several items hears once.
      if (p != 0 && std::find(providers.begin(), providers.end(), p) == providers.end()) providers.push_back(p);
    }
    finish = ps->finish;
    // Deferred providers wait for Turn, and Never neither tells nor queues them.
    if (finish == FakePasteboard::Finish::Deferred)
      ps->finishLater.insert(ps->finishLater.end(), providers.begin(), providers.end());
  }
  // AppKit is done with the providers of what it no longer holds, and says
  // so when it pleases.
  if (finish == FakePasteboard::Finish::Synchronous) tellFinished(providers);
  // The items are released only after their providers have heard, so the providers are told while
  // the board still holds the items.
  for (Handle i : old) msg(i, "release");
}

std::vector<Handle> boardItems() {
  std::lock_guard lock(ps->mu);
  return ps->onBoard;
}

// The first item holding the type, or 0.
Handle itemWith(const std::string& type) {
  std::lock_guard lock(ps->mu);
  for (Handle i : ps->onBoard) {
    auto& t = ps->items[i].types;
    if (std::find(t.begin(), t.end(), type) != t.end()) return i;
  }
  return 0;
}

void installBoard(FakeRuntime& rt) {
  rt.On(ps->nsBoard, "generalPasteboard", [](Handle, const Words&) -> uintptr_t { return ps->board; });
  Handle b = ps->board;
  rt.On(b, "changeCount", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ps->mu);
    return static_cast<uintptr_t>(ps->change);
  });
  rt.On(b, "clearContents", [](Handle, const Words&) -> uintptr_t {
    clearBoard();
    std::lock_guard lock(ps->mu);
    // clearContents answers with the count it has just raised.
    return static_cast<uintptr_t>(ps->change);
  });
  rt.On(b, "writeObjects:", [](Handle, const Words& a) -> uintptr_t {
    {
      std::lock_guard lock(ps->mu);
      // A refused write neither retains nor adds anything.
      if (ps->refuse) return 0;
    }
    for (std::size_t i = 0, n = msg(a[0], "count"); i < n; i++) {
      Handle item = msg(a[0], "objectAtIndex:", i);
      msg(item, "retain");
      std::lock_guard lock(ps->mu);
      // Appends without clearing; the caller is expected to have sent clearContents first.
      ps->onBoard.push_back(item);
    }
    return 1;
  });
  rt.On(b, "types", [](Handle, const Words&) -> uintptr_t {
    std::vector<std::string> names;
    {
      std::lock_guard lock(ps->mu);
      for (Handle i : ps->onBoard)
        for (auto& t : ps->items[i].types)
          if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
    }
    return stringArray(names);
  });
  rt.On(b, "pasteboardItems", [](Handle, const Words&) -> uintptr_t {
    std::vector<Handle> items = boardItems();
    Handle a = msg(ps->nsArray, "arrayWithCapacity:", items.size());
    for (Handle i : items) msg(a, "addObject:", i);
    return a;
  });
  rt.On(b, "dataForType:", [](Handle, const Words& a) -> uintptr_t {
    Handle item = itemWith(FakeAppKit::Current().Text(a[0]));
    // Forwarded to the first item holding the type, so the item's read hook and provider apply.
    return item == 0 ? 0 : msg(item, "dataForType:", a[0]);
  });
  rt.On(b, "stringForType:", [](Handle, const Words& a) -> uintptr_t {
    Handle item = itemWith(FakeAppKit::Current().Text(a[0]));
    return item == 0 ? 0 : msg(item, "stringForType:", a[0]);
  });
  // Data that takes over its bytes: they stay the maker's until the
  // deallocator block runs, when the data goes.
  rt.On(rt.AddClass("NSData"), "initWithBytesNoCopy:length:deallocator:", [](Handle self, const Words& a) -> uintptr_t {
    const uintptr_t bytes = a[0], length = a[1];
    // Per-instance handlers make this object report the caller's buffer rather than a copy.
    rtf().On(self, "bytes", [bytes](Handle, const Words&) -> uintptr_t { return bytes; });
    rtf().On(self, "length", [length](Handle, const Words&) -> uintptr_t { return length; });
    // The deallocator block is kept until the data is freed, in deallocPasteboard, or until the
    // fake is destroyed.
    Handle block = a[2] != 0 ? rtf().KeepBlock(a[2]) : 0;
    std::lock_guard lock(ps->mu);
    ps->noCopy[self] = block;
    return self;
  });
  // Items the backend makes: alloc, init.
  rt.On(ps->nsItem, "init", [](Handle self, const Words&) -> uintptr_t {
    installItem(self);
    return self;
  });
}

void installBitmaps(FakeRuntime& rt) {
  // Images: empty data is none.
  rt.On(rt.AddClass("NSImage"), "initWithData:", [](Handle self, const Words& a) -> uintptr_t {
    // Nil or zero-length data makes init fail: the object is released and nil returned.
    if (a[0] == 0 || msg(a[0], "length") == 0) {
      msg(self, "release");
      return 0;
    }
    return self;
  });
  rt.On(ps->nsDict, "dictionary", [](Handle, const Words&) -> uintptr_t {
    return autoreleased(rtf().NewObject(ps->nsDict, "NSDictionary"));
  });
  rt.On(ps->nsRep, "imageRepWithData:", [](Handle, const Words& a) -> uintptr_t {
    std::string bytes = a[0] == 0 ? std::string() : bytesOf(a[0]);
    // Only data starting with "TIFF" makes a rep, and its remaining bytes are the rep's contents.
    if (!bytes.starts_with("TIFF")) return 0;
    Handle rep = autoreleased(rtf().NewObject(ps->nsRep, "NSBitmapImageRep"));
    std::lock_guard lock(ps->mu);
    ps->reps[rep] = bytes.substr(4);
    return rep;
  });
  rt.On(ps->nsRep, "representationUsingType:properties:", [](Handle self, const Words& a) -> uintptr_t {
    // Only type 4 converts: contents "xy" from "TIFFxy" come back as data "PNGxy".
    if (a[0] != 4) return 0;
    std::string contents;
    {
      std::lock_guard lock(ps->mu);
      contents = ps->reps[self];
    }
    return dataOf("PNG" + contents);
  });
}

}  // namespace

FakePasteboard::FakePasteboard(FakeAppKit& f) : f_(f) {
  ps = new state();
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  ps->nsBoard = rt.AddClass("NSPasteboard", object);
  ps->nsItem = rt.AddClass("NSPasteboardItem", object);
  ps->nsRep = rt.AddClass("NSBitmapImageRep", object);
  ps->nsDict = rt.AddClass("NSDictionary", object);
  ps->nsArray = rt.AddClass("NSMutableArray", object);
  // Made once and handed out by every generalPasteboard call, then released in the destructor.
  ps->board = rt.NewObject(ps->nsBoard, "generalPasteboard");
  installBoard(rt);
  installBitmaps(rt);
}

FakePasteboard::~FakePasteboard() {
  {
    auto rt = f_.Runtime.Bind();
    objc::Pool pool(rt);
    // Items are released inside a bound runtime and pool because their deallocation sends
    // messages.
    for (Handle i : std::exchange(ps->onBoard, {})) msg(i, "release");
    msg(ps->board, "release");
  }
  // What lives on past the fake (items and data the test still holds)
  // is dropped with it.
  for (auto& [d, block] : ps->noCopy)
    if (block != 0) f_.Runtime.DropBlock(block);
  delete ps;
  ps = nullptr;
}

// An item gone releases its data; data made without a copy gives its
// bytes back.
void deallocPasteboard(Handle h) {
  // Handles freed after the fake is gone are ignored.
  if (ps == nullptr) return;
  std::vector<Handle> held;
  Handle block = 0;
  {
    std::lock_guard lock(ps->mu);
    if (auto it = ps->items.find(h); it != ps->items.end()) {
      for (auto& [type, d] : it->second.data) held.push_back(d);
      ps->items.erase(it);
    }
    if (auto it = ps->noCopy.find(h); it != ps->noCopy.end()) {
      block = it->second;
      ps->noCopy.erase(it);
    }
  }
  // Releases happen after the lock is dropped, since freeing data can reenter the fake.
  for (Handle d : held) msg(d, "release");
  if (block != 0) rtf().DropBlock(block);
}

void deallocDialogs(Handle h);

// Each freed handle is passed to both the pasteboard and the dialog hooks.
void deallocServices(Handle h) {
  deallocPasteboard(h);
  deallocDialogs(h);
}

void FakePasteboard::Copy(const std::vector<Item>& items) {
  auto rt = f_.Runtime.Bind();
  objc::Pool pool(rt);
  // Clears first, so the old contents' providers are told before the new items arrive.
  clearBoard();
  for (const Item& held : items) {
    Handle item = f_.Runtime.NewObject(ps->nsItem, "NSPasteboardItem");  // retained by the board
    installItem(item);
    for (auto& [type, bytes] : held) {
      std::string stored;
      if (utf16(type)) {
        // Each ASCII byte gains a zero high byte: "hi" is stored as 4 bytes.
        for (char c : bytes) stored += {c, '\0'};
      }
      holdData(item, type, dataOf(utf16(type) ? stored : bytes));
    }
    std::lock_guard lock(ps->mu);
    ps->onBoard.push_back(item);
  }
}

// An index past the end gives none, as does a type the item neither holds nor was promised.
std::optional<std::string> FakePasteboard::Paste(std::size_t item, const std::string& type) {
  Handle h;
  {
    std::lock_guard lock(ps->mu);
    if (item >= ps->onBoard.size()) return std::nullopt;
    h = ps->onBoard[item];
  }
  Handle d = itemData(h, type);
  if (d == 0) return std::nullopt;
  return bytesOf(d);
}

std::size_t FakePasteboard::Provide(std::size_t item, const std::string& type) {
  Handle h;
  {
    std::lock_guard lock(ps->mu);
    if (item >= ps->onBoard.size()) return 0;
    h = ps->onBoard[item];
  }
  Handle d = itemData(h, type);
  // The size of the stored form, so UTF-16 text counts two bytes per character.
  return d == 0 ? 0 : static_cast<std::size_t>(msg(d, "length"));
}

std::vector<std::vector<std::string>> FakePasteboard::Types() const {
  std::lock_guard lock(ps->mu);
  std::vector<std::vector<std::string>> out;
  // Indexing creates no entry here, since every board item already has one.
  for (Handle i : ps->onBoard) out.push_back(ps->items[i].types);
  return out;
}

std::int64_t FakePasteboard::ChangeCount() const {
  std::lock_guard lock(ps->mu);
  return ps->change;
}

int FakePasteboard::Clears() const {
  std::lock_guard lock(ps->mu);
  return ps->clears;
}

void FakePasteboard::RefuseWrites(bool refuse) {
  std::lock_guard lock(ps->mu);
  ps->refuse = refuse;
}

void FakePasteboard::SetFinish(Finish finish) {
  std::lock_guard lock(ps->mu);
  ps->finish = finish;
}

void FakePasteboard::Turn() {
  std::vector<Handle> providers;
  {
    std::lock_guard lock(ps->mu);
    providers = std::exchange(ps->finishLater, {});
  }
  tellFinished(providers);
}

void FakePasteboard::BeforeNextRead(std::function<void()> fn) {
  std::lock_guard lock(ps->mu);
  ps->beforeRead = std::move(fn);
}

std::vector<std::uint8_t> FakePasteboard::Bytes(Handle data) const {
  std::string s = bytesOf(data);
  return {s.begin(), s.end()};
}

}  // namespace velk::darwin::darwintest
