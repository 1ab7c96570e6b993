/*
 * Serves the clipboard from the system's general pasteboard. A write stores its payload in a
 * source record and registers one provider object per write, mapped to that source in a
 * process-wide table. The pasteboard later calls the provider for each type's bytes (provideData)
 * or to say it is done (finished), which releases the source and runs the caller's hook. A source
 * stays current only while the pasteboard's change count equals the one recorded after its write.
 * Reads of this clipboard's own content go straight to the payload; other content is read item by
 * item, mapping pasteboard types to transfer formats through the macClipboard helpers. Flush
 * replaces the lazy content with concrete data.
 */
#include "velk/internal/darwin/clipboard.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/objc/blocks.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {

namespace {

constexpr std::string_view kProviderClass = "VeLkClipboardProvider";
constexpr std::string_view kUTF8Text = "public.utf8-plain-text";
constexpr std::string_view kTIFF = "public.tiff";
constexpr std::string_view kURL = "public.url";
constexpr std::string_view kFileURL = "public.file-url";
constexpr std::string_view kPrivateFileList = "dev.velk.file-list";
constexpr std::string_view kFileNames = "NSFilenamesPboardType";
constexpr UInt kPNGFileType{4};

// The two pasteboard types whose data is expected to hold one URL, not a list.
bool oneURLType(std::string_view type) { return type == kURL || type == kFileURL; }

// The provider object of each live write, to its source (main thread).
std::unordered_map<Handle, std::shared_ptr<void>>& providerTable() {
  // Allocated once and never deleted, so static destruction never tears it down.
  static auto* table = new std::unordered_map<Handle, std::shared_ptr<void>>();
  return *table;
}

// The Objective-C method bodies forward to the static clipboard functions, which find the owning
// clipboard through the provider table; the pasteboard argument is unused.
void provideDataMethod(Handle self, Sel, Handle, Handle item, Handle type) {
  clipboard::provideData(self, item, type);
}
void finishedMethod(Handle self, Sel, Handle) { clipboard::finished(self); }

// PNG bytes of TIFF data; none when the system cannot read it.
std::optional<Bytes> pngOfTIFF(Binding& b, Handle tiff) {
  // Unreadable TIFF gives 0 here; the PNG is produced with an empty properties dictionary.
  Handle rep = b.send(b.cls("NSBitmapImageRep"), "imageRepWithData:", tiff);
  if (rep == 0) return std::nullopt;
  Handle png = b.send(rep, "representationUsingType:properties:", kPNGFileType,
                      b.send(b.cls("NSDictionary"), "dictionary"));
  return goBytes(b, png);
}

// Data that takes the bytes over instead of copying them (autoreleased):
// they live until the system is done with the data.
Handle nsDataTaking(Binding& b, Bytes bytes) {
  // Empty bytes need no ownership transfer, so a plain empty NSData is made without a block.
  if (bytes.empty()) return nsData(b, bytes);
  auto held = std::make_shared<Bytes>(std::move(bytes));
  // The block does nothing when called; its capture of held is what keeps the bytes alive while
  // the data keeps the block.
  Handle done = objc::NewBlock(b.rt, [held](void*, UInt) {});
  Handle data = b.send(b.send(b.cls("NSData"), "alloc"), "initWithBytesNoCopy:length:deallocator:",
                       reinterpret_cast<uintptr_t>(held->data()), held->size(), done);
  // Only this function's reference to the block is dropped here; the data's copy keeps the
  // capture.
  objc::ReleaseBlock(b.rt, done);
  return b.send(data, "autorelease");
}

std::vector<std::string> typeNames(Binding& b, Handle array) {
  std::vector<std::string> out;
  // A nil types array counts as no types.
  for (Handle t : arrayItems(b, array).value_or(std::vector<Handle>{})) out.push_back(goString(b, t));
  return out;
}

}  // namespace

std::optional<transfer::Format> macClipboardFormat(pasteboardTypes& t, std::string_view type) {
  // UTF-16 text types are reported as text; readItem later converts them to UTF-8 through
  // stringForType:.
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text")
    return transfer::Format(transfer::kFormatText);
  // Both this program's private file-list type and the legacy filenames type map to the file-list
  // format.
  if (type == kPrivateFileList || type == kFileNames) return transfer::Format(transfer::kFormatFileList);
  return t.macFormat(type);
}

std::optional<transfer::Format> macClipboardListed(pasteboardTypes& t, std::string_view type) {
  // TIFF is listed as PNG because readItem and ReadImage convert it on read.
  if (type == kTIFF) return transfer::Format("image/png");
  auto f = macClipboardFormat(t, type);
  // Unmapped or invalid formats, and the drag-session format, are never offered to callers.
  if (!f || !transfer::ValidFormat(*f) || *f == transfer::kFormatDragSession) return std::nullopt;
  return f;
}

std::vector<std::string> macClipboardTypes(pasteboardTypes& t, const std::vector<transfer::Format>& formats) {
  std::vector<std::string> out;
  out.reserve(formats.size() + 2);
  for (const auto& f : formats) {
    out.push_back(t.macType(f));
    // A URI list is also declared as public.url, and a file list also under the private type, so
    // one write covers both readers.
    if (f == transfer::kFormatURIList) out.emplace_back(kURL);
    if (f == transfer::kFormatFileList) out.emplace_back(kPrivateFileList);
  }
  return out;
}

transfer::Bytes macClipboardProvided(std::string_view type, transfer::Bytes bytes) {
  if (!oneURLType(type)) return bytes;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text = base::TrimSpace(text.substr(0, text.find('\n')));
  return transfer::Bytes(text.begin(), text.end());
}

std::vector<transfer::Format> macClipboardFormats(pasteboardTypes& t, const std::vector<std::string>& types) {
  std::vector<transfer::Format> out;
  auto add = [&](const transfer::Format& f) {
    // Adds a format only when it is not already present, keeping first-seen order.
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  for (const auto& type : types) {
    auto f = macClipboardListed(t, type);
    if (!f || std::find(out.begin(), out.end(), *f) != out.end()) continue;
    out.push_back(*f);
    // A file list implies a URI list. For example, types {public.tiff, NSFilenamesPboardType} give
    // {image/png, file list, URI list}.
    if (*f == transfer::kFormatFileList) add(transfer::Format(transfer::kFormatURIList));
  }
  return out;
}

// One successful write: its provider, the change count it left, the
// payload and the release hook.
struct clipboard::source {
  // The clipboard that made the write; provideData and finished dispatch through it.
  clipboard* owner = nullptr;
  Handle obj = 0;  // owned; 0 once released
  // The pasteboard change count right after the write; current() compares against it.
  std::int64_t change = 0;
  platform::TransferData data;
  std::unordered_map<Handle, transfer::Item> items;  // pasteboard item to payload item
  // The caller's hook, run once when the source is released, and cleared when the write fails.
  std::function<void()> released;
};

clipboard::clipboard(Backend& be) : be_(be), b_(be.binding()) {}

clipboard::~clipboard() {
  // The process keeps no provider of a clipboard that is gone; its objects
  // went with the binding's system.
  std::erase_if(providerTable(), [this](const auto& kv) {
    return std::static_pointer_cast<source>(kv.second)->owner == this;
  });
}

void registerClipboardClass(Backend& be) {
  Binding& b = be.binding();
  // The class is registered once per runtime; later calls reuse the one already there.
  if (b.rt.getClass(std::string(kProviderClass).c_str()) != 0) return;
  using objc::Method;
  const objc::MethodDef methods[] = {
      Method<&provideDataMethod>("pasteboard:item:provideDataForType:"),
      Method<&finishedMethod>("pasteboardFinishedWithDataProvider:"),
  };
  const std::string_view protocols[] = {"NSPasteboardItemDataProvider"};
  classDef(b, kProviderClass, "NSObject", protocols, methods);
}

Handle clipboard::pasteboard() { return b_.send(b_.cls("NSPasteboard"), "generalPasteboard"); }

// Another program's write changes the count. The stale source is then released here, so its hook
// runs, and nullptr means the pasteboard holds foreign content.
std::shared_ptr<clipboard::source> clipboard::current() {
  if (!current_) return nullptr;
  if (b_.sendInt(pasteboard(), "changeCount") == current_->change) return current_;
  release(current_);
  return nullptr;
}

void clipboard::release(std::shared_ptr<source> s) {
  // A source whose obj is already 0 was released before, which makes repeated calls harmless.
  if (s->obj == 0) return;
  providerTable().erase(s->obj);
  if (current_ == s) current_.reset();
  // The provider is autoreleased rather than released, so it stays valid until the enclosing pool
  // pops, even when this runs inside its own finished callback.
  b_.send(s->obj, "autorelease");
  s->obj = 0;
  s->data.reset();
  s->items.clear();
  // exchange clears the hook before calling it, so it runs at most once.
  if (auto hook = std::exchange(s->released, nullptr)) hook();
}

void clipboard::provideData(Handle provider, Handle item, Handle type) {
  auto it = providerTable().find(provider);
  // Providers no longer in the table, because they were released or their clipboard was destroyed,
  // are ignored.
  if (it == providerTable().end()) return;
  auto s = std::static_pointer_cast<source>(it->second);
  s->owner->provide(*s, item, type);
}

void clipboard::finished(Handle provider) {
  auto it = providerTable().find(provider);
  if (it == providerTable().end()) return;
  auto s = std::static_pointer_cast<source>(it->second);
  s->owner->release(s);
}

void clipboard::provide(source& s, Handle item, Handle type) {
  auto it = s.items.find(item);
  // The item was not made by this write, so there is nothing to provide.
  if (it == s.items.end()) return;
  withPool(b_, [&] {
    std::string name = goString(b_, type);
    auto format = macClipboardFormat(be_.types(), name);
    if (!format) return;
    auto bytes = it->second.Read(*format);  // a lazy producer runs here, once
    if (!bytes) return;
    // One copy: the representation's read; the data takes it over.
    b_.send(item, "setData:forType:", nsDataTaking(b_, macClipboardProvided(name, std::move(*bytes))), type);
  });
}

base::Error clipboard::WriteData(platform::TransferData data, std::function<void()> hook) {
  // The provider class must exist before alloc below asks for it.
  registerClipboardClass(be_);
  base::Error err;
  withPool(b_, [&] {
    // With no payload, the pasteboard is just cleared; the hook runs at once because nothing keeps
    // a payload.
    if (!data || data->Formats().empty()) {
      b_.send(pasteboard(), "clearContents");
      if (current_) release(current_);
      if (hook) hook();
      return;
    }
    auto s = std::make_shared<source>();
    s->owner = this;
    s->data = std::move(data);
    s->released = std::move(hook);
    s->obj = alloc(b_, kProviderClass);
    // The source goes into the table before the write, so callbacks the write triggers can find
    // it.
    providerTable()[s->obj] = s;
    std::vector<Handle> objects;
    for (const transfer::Item& item : s->data->Items()) {
      Handle obj = b_.send(alloc(b_, "NSPasteboardItem"), "autorelease");
      // Records which payload item backs this pasteboard item, for provide to look up later.
      s->items.emplace(obj, item);
      std::vector<Handle> names;
      for (const auto& t : macClipboardTypes(be_.types(), item.Formats())) names.push_back(nsString(b_, t));
      // Only the type names are declared here; bytes are produced on demand through the provider.
      b_.send(obj, "setDataProvider:forTypes:", s->obj, nsArray(b_, names));
      objects.push_back(obj);
    }
    Handle board = pasteboard();
    b_.send(board, "clearContents");
    // The previous write of this clipboard is released once the pasteboard has been cleared.
    if (current_) release(current_);
    if (!b_.sendBool(board, "writeObjects:", nsArray(b_, objects))) {
      s->released = nullptr;  // nothing was written: the caller keeps its payload
      release(s);
      err = ErrCannotWritePasteboard;
      return;
    }
    // The count is recorded after the write, since writing changes it.
    s->change = b_.sendInt(board, "changeCount");
    // A finished callback during the write may already have released s, in which case it must not
    // become current.
    if (s->obj != 0) current_ = s;
  });
  return err;
}

void clipboard::WriteText(const std::string& text) {
  // Failures are dropped; this entry point has no error result.
  static_cast<void>(WriteData(std::make_shared<const transfer::Data>(transfer::TextData(text)), nullptr));
}

void clipboard::WriteHTML(const std::string& html) {
  // The same markup is offered both as HTML and as plain text.
  auto item = transfer::NewItem({transfer::MakeBytes("text/html", html), transfer::MakeBytes("text/plain", html)});
  static_cast<void>(WriteData(std::make_shared<const transfer::Data>(transfer::New({std::move(item)})), nullptr));
}

base::Error clipboard::WriteImage(std::span<const std::uint8_t> image) {
  bool valid = false;
  withPool(b_, [&] {
    // The image is validated by decoding it; the owned NSImage is released at once, and only
    // validity is kept.
    Handle img = b_.send(b_.send(b_.cls("NSImage"), "alloc"), "initWithData:", nsData(b_, image));
    valid = img != 0;
    darwin::release(b_, img);
  });
  if (!valid) return ErrInvalidImage;
  // The caller's bytes are stored as given under image/png, without re-encoding.
  auto item = transfer::NewItem({transfer::MakeBytes("image/png", Bytes(image.begin(), image.end()))});
  return WriteData(std::make_shared<const transfer::Data>(transfer::New({std::move(item)})), nullptr);
}

std::vector<transfer::Format> clipboard::Formats() {
  std::vector<transfer::Format> out;
  withPool(b_, [&] {
    // While this clipboard owns the pasteboard, its payload's formats are reported, not the
    // declared pasteboard types.
    if (auto s = current()) {
      out = s->data->Formats();
      return;
    }
    out = macClipboardFormats(be_.types(), typeNames(b_, b_.send(pasteboard(), "types")));
  });
  return out;
}

std::vector<std::string> clipboard::AvailableFormats() {
  std::vector<std::string> out;
  withPool(b_, [&] { out = typeNames(b_, b_.send(pasteboard(), "types")); });
  return out;
}

// Groups the item's types by the format they map to. For each wanted format, it takes the first
// candidate type that yields bytes. The result is empty when no wanted format is found, and an
// error aborts the whole read.
base::Result<std::optional<transfer::Item>> clipboard::readItem(Handle item,
                                                                const std::vector<transfer::Format>& wanted) {
  pasteboardTypes& t = be_.types();
  std::unordered_map<transfer::Format, std::vector<std::string>> groups;
  for (auto& type : typeNames(b_, b_.send(item, "types"))) {
    auto f = macClipboardListed(t, type);
    if (!f) continue;
    groups[*f].push_back(type);
    // A file-list type also serves as a source for the URI-list format.
    if (*f == transfer::kFormatFileList) groups[transfer::Format(transfer::kFormatURIList)].push_back(type);
  }
  std::vector<transfer::Representation> reps;
  std::unordered_set<std::string_view> done;
  for (const auto& format : wanted) {
    // A format repeated in wanted is read only once.
    if (!done.insert(format).second) continue;
    auto group = groups.find(format);
    if (group == groups.end()) continue;
    // Candidates are tried in order: the format's preferred type, then the private file list for
    // file and URI lists, then every type the item listed for the format.
    std::vector<std::string> candidates{t.macType(format)};
    if (format == transfer::kFormatFileList || format == transfer::kFormatURIList)
      candidates.emplace_back(kPrivateFileList);
    candidates.insert(candidates.end(), group->second.begin(), group->second.end());
    std::unordered_set<std::string> tried;
    for (const auto& type : candidates) {
      // Candidates the item does not actually offer are skipped, and each type is tried once.
      if (std::find(group->second.begin(), group->second.end(), type) == group->second.end()) continue;
      if (!tried.insert(type).second) continue;
      Handle name = nsString(b_, type);
      std::optional<Bytes> bytes;
      if (type == kFileNames) {
        // The filenames type holds a property list of paths, read as strings and turned into file
        // data for the wanted format.
        std::vector<std::string> paths = typeNames(b_, b_.send(item, "propertyListForType:", name));
        auto files = transfer::FileData(paths);
        // A path list that FileData rejects fails the whole read rather than being skipped.
        if (!files) return std::unexpected(files.error());
        auto read = files->Read(format);
        if (!read) continue;
        bytes = std::move(*read);
      } else {
        Handle data = b_.send(item, "dataForType:", name);
        if (data == 0) continue;
        // Oversized data fails the read before any copy is made.
        if (static_cast<std::size_t>(b_.send(data, "length")) > kClipboardLimit)
          return std::unexpected(ErrClipboardTooLarge);
        // Non-UTF-8 text types are converted through stringForType:, which yields UTF-8 text.
        if (format == transfer::kFormatText && type != kUTF8Text) {
          std::string text = goString(b_, b_.send(item, "stringForType:", name));
          bytes.emplace(text.begin(), text.end());
        } else if (format == "image/png" && type == kTIFF) {
          bytes = pngOfTIFF(b_, data);
          if (!bytes) return std::unexpected(ErrCannotConvertImage);
        } else {
          bytes = goBytes(b_, data);
          // A file reference URL is resolved to its path URL; other file URLs pass unchanged.
          if (bytes && type == kFileURL) bytes = filePathURLBytes(b_, *bytes);
        }
      }
      if (!bytes) continue;
      reps.push_back(transfer::MakeBytes(format, std::move(*bytes)));
      // The first candidate that yields bytes wins for this format.
      break;
    }
  }
  // An item with nothing wanted gives an empty optional, and ReadData skips it.
  if (reps.empty()) return std::optional<transfer::Item>();
  return std::optional<transfer::Item>(transfer::NewItem(std::move(reps)));
}

base::Result<platform::TransferData> clipboard::ReadData(const std::vector<transfer::Format>& formats) {
  base::Result<platform::TransferData> out = std::make_shared<const transfer::Data>();
  withPool(b_, [&] {
    Handle board = pasteboard();
    // The change count is taken before reading, so a write by another program during the read is
    // detected below.
    const std::int64_t change = b_.sendInt(board, "changeCount");
    // No requested formats means every format Formats() reports.
    std::vector<transfer::Format> wanted = formats.empty() ? Formats() : formats;
    if (wanted.empty()) return;
    if (auto s = current()) {
      // Own content comes from the payload, running any lazy producers for the wanted formats.
      auto fixed = s->data->Materialize(wanted);
      if (fixed) out = std::make_shared<const transfer::Data>(std::move(*fixed));
      else out = std::unexpected(fixed.error());
    } else {
      std::vector<transfer::Item> items;
      for (Handle item : arrayItems(b_, b_.send(board, "pasteboardItems")).value_or(std::vector<Handle>{})) {
        auto read = readItem(item, wanted);
        // The first failing item sets the error and ends the loop.
        if (!read) {
          out = std::unexpected(read.error());
          break;
        }
        if (*read) items.push_back(std::move(**read));
      }
      if (out) {
        auto data = transfer::New(std::move(items));
        // Items were read but none held a wanted format, which counts as unavailable.
        if (data.Formats().empty()) out = std::unexpected(transfer::ErrUnavailable);
        else out = std::make_shared<const transfer::Data>(std::move(data));
      }
    }
    // A change during the read replaces any result with ErrClipboardChanged.
    if (b_.sendInt(board, "changeCount") != change) out = std::unexpected(platform::ErrClipboardChanged);
  });
  return out;
}

std::string clipboard::ReadText() {
  std::string out;
  // Only the UTF-8 text type is asked for.
  withPool(b_, [&] { out = goString(b_, b_.send(pasteboard(), "stringForType:", nsString(b_, kUTF8Text))); });
  return out;
}

std::string clipboard::ReadHTML() {
  std::string out;
  withPool(b_, [&] { out = goString(b_, b_.send(pasteboard(), "stringForType:", nsString(b_, "public.html"))); });
  return out;
}

platform::Bytes clipboard::ReadImage() {
  platform::Bytes out;
  withPool(b_, [&] {
    Handle board = pasteboard();
    // Another application's image is bounded like any read: a huge one is
    // not copied into memory.
    auto bounded = [&](std::string_view type) -> Handle {
      Handle data = b_.send(board, "dataForType:", nsString(b_, type));
      if (data == 0 || static_cast<std::size_t>(b_.send(data, "length")) > kClipboardLimit) return 0;
      return data;
    };
    // PNG is preferred; TIFF is used only when no PNG within the limit is present, and is
    // converted to PNG.
    if (Handle png = bounded("public.png")) {
      out = goBytes(b_, png).value_or(Bytes{});
    } else if (Handle tiff = bounded(kTIFF)) {
      out = pngOfTIFF(b_, tiff).value_or(Bytes{});
    }
  });
  return out;
}

// Clears unconditionally, including other programs' content.
void clipboard::Clear() {
  withPool(b_, [&] {
    b_.send(pasteboard(), "clearContents");
    if (current_) release(current_);
  });
}

// Clears only when the pasteboard still holds this clipboard's content, leaving another program's
// content alone.
void clipboard::Close() {
  withPool(b_, [&] {
    auto s = current();
    if (!s) return;
    b_.send(pasteboard(), "clearContents");
    release(s);
  });
}

base::Error clipboard::Flush() {
  base::Error err;
  withPool(b_, [&] {
    auto s = current();
    if (!s) return;
    // Materializing runs every lazy producer, so the bytes no longer depend on the provider.
    auto fixed = s->data->Materialize(s->data->Formats());
    if (!fixed) {
      err = fixed.error();
      return;
    }
    // Producers may take time, so ownership is checked again before replacing the content.
    if (current() != s) {
      err = platform::ErrClipboardChanged;
      return;
    }
    std::vector<Handle> objects;
    for (const transfer::Item& item : fixed->Items()) {
      Handle obj = b_.send(alloc(b_, "NSPasteboardItem"), "autorelease");
      for (const auto& type : macClipboardTypes(be_.types(), item.Formats())) {
        auto format = macClipboardFormat(be_.types(), type);
        Bytes bytes;
        // A format with no bytes is written as empty data under its type.
        if (format)
          if (auto read = item.Read(*format)) bytes = macClipboardProvided(type, std::move(*read));
        b_.send(obj, "setData:forType:", nsData(b_, bytes), nsString(b_, type));
      }
      objects.push_back(obj);
    }
    Handle board = pasteboard();
    b_.send(board, "clearContents");
    // A failed write still falls through to release the source.
    if (!b_.sendBool(board, "writeObjects:", nsArray(b_, objects))) err = ErrCannotPersistPasteboard;
    // Releasing runs the caller's hook, since the pasteboard now holds copies rather than the
    // payload.
    release(s);
  });
  return err;
}

}  // namespace velk::darwin
