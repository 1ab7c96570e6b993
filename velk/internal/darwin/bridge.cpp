/*
 * Wraps Objective-C messages sent through a Binding into helpers for object lifetimes, autorelease
 * pools, class registration, and conversions between Foundation objects and C++ strings, bytes,
 * arrays, numbers and errors. A handle of 0 stands for nil. The converters that read an object
 * check for 0 before they send it anything. Objects made by the creating helpers come from
 * autoreleasing constructors. filePathURLBytes and nsError run their temporaries inside their own
 * pool, so only the copied C++ value leaves them.
 */
#include "velk/internal/darwin/bridge.h"

#include <cstring>

#include <fmt/format.h>

#include "base/strings.h"

namespace velk::darwin {

namespace {
constexpr uintptr_t kUTF8 = 4;  // NSUTF8StringEncoding
// Prefix that marks a file reference URL, matched by filePathURLBytes after trailing NULs are
// stripped.
constexpr std::string_view kFileReference = "file:///.file/";
}  // namespace

// Sym yields the address of the global, and the global holds the object pointer, so the address is
// dereferenced once to get the handle.
Handle constString(Binding&, objc::Loader& loader, void* library, std::string_view symbol) {
  auto p = loader.Sym(library, std::string(symbol));
  if (!p || *p == nullptr) return 0;
  return *static_cast<Handle*>(*p);
}

Handle appKitString(Binding& b, objc::Loader& loader, std::string_view symbol) {
  // The constant from AppKit is used as it is, with no autorelease; the fallback is a new
  // autoreleased string made from the symbol's own text.
  if (Handle s = constString(b, loader, b.appKit, symbol); s != 0) return s;
  return nsString(b, symbol);
}

bool respondsTo(Binding& b, Handle obj, std::string_view selector) {
  if (obj == 0) return false;
  return b.sendBool(obj, "respondsToSelector:", b.sel(selector));
}

Handle retain(Binding& b, Handle obj) { return obj == 0 ? 0 : b.send(obj, "retain"); }

void release(Binding& b, Handle obj) {
  if (obj != 0) b.send(obj, "release");
}

Handle alloc(Binding& b, std::string_view class_name) {
  // The init result is owned (+1) by the caller and must be released; a class name the runtime
  // lacks stops the process inside b.cls, as the death test shows.
  return b.send(b.send(b.cls(class_name), "alloc"), "init");
}

void withPool(Binding& b, const std::function<void()>& fn) {
  // The pool is a scoped object, so it is popped when fn returns or throws.
  objc::Pool pool(b.rt);
  fn();
}

Class classDef(Binding& b, std::string_view name, std::string_view super,
               std::span<const std::string_view> protocols, std::span<const objc::MethodDef> methods) {
  auto cls = objc::DefineClass(b.rt, name, super, protocols, methods);
  // Registration failure is fatal, and the message names the class and the runtime's error text.
  if (!cls) Fatal(fmt::format("velk: cannot register class {}: {}", name, cls.error().Text()));
  b.storeClass(name, *cls);
  return *cls;
}

Handle nsString(Binding& b, std::string_view text) {
  std::string valid;
  // The replacement text lives in valid, and text then views it, so valid must stay in scope until
  // the send below has copied the bytes.
  if (!base::ValidUTF8(text)) {
    valid = base::ToValidUTF8(text);
    text = valid;
  }
  Handle s = b.send(b.cls("NSString"), "alloc");
  // An explicit length is passed, so inner NULs are kept. When init yields 0, no autorelease is
  // sent.
  s = b.send(s, "initWithBytes:length:encoding:", text.data(), text.size(), kUTF8);
  return s == 0 ? 0 : b.send(s, "autorelease");
}

std::string goString(Binding& b, Handle str) {
  if (str == 0) return {};
  // The length comes from lengthOfBytesUsingEncoding: rather than from the C string, so a string
  // with inner NULs, such as "a\0b", comes back whole at 3 bytes.
  auto n = static_cast<size_t>(b.send(str, "lengthOfBytesUsingEncoding:", kUTF8));
  auto* p = reinterpret_cast<const char*>(b.send(str, "UTF8String"));
  if (p == nullptr) return {};
  return std::string(p, n);
}

Handle nsData(Binding& b, std::span<const std::uint8_t> bytes) {
  // An empty span's data() carries no meaning, so null is passed with length 0.
  const void* p = bytes.empty() ? nullptr : bytes.data();
  return b.send(b.cls("NSData"), "dataWithBytes:length:", p, bytes.size());
}

std::optional<Bytes> goBytes(Binding& b, Handle data) {
  if (data == 0) return std::nullopt;
  auto n = static_cast<size_t>(b.send(data, "length"));
  // The bytes are copied out before return, so the result stays valid after the pool that owns the
  // data is popped.
  Bytes out(n);
  if (n > 0) {
    auto* p = reinterpret_cast<const std::uint8_t*>(b.send(data, "bytes"));
    if (p != nullptr) std::memcpy(out.data(), p, n);
  }
  return out;
}

Handle nsURL(Binding& b, std::string_view text) {
  return b.send(b.cls("NSURL"), "URLWithString:", nsString(b, text));
}

Handle fileURL(Binding& b, std::string_view path) {
  return b.send(b.cls("NSURL"), "fileURLWithPath:", nsString(b, path));
}

Bytes filePathURLBytes(Binding& b, std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  Bytes unchanged(bytes.begin(), bytes.end());
  // Anything without the prefix is returned as the original bytes, NULs included.
  if (text.size() < kFileReference.size() || !text.starts_with(kFileReference)) return unchanged;
  Bytes out;
  // The URL objects are freed when this pool pops; only the copied string escapes.
  withPool(b, [&] {
    Handle url = nsURL(b, text);
    if (url == 0) return;
    Handle path_url = b.send(url, "filePathURL");
    if (path_url == 0) return;
    std::string s = goString(b, b.send(path_url, "absoluteString"));
    out.assign(s.begin(), s.end());
  });
  // Any failure above leaves out empty, so the caller gets its input back unchanged.
  return out.empty() ? unchanged : out;
}

Handle nsArray(Binding& b, std::span<const Handle> items) {
  // The capacity is only a hint. The mutable array is returned where an array is expected.
  Handle a = b.send(b.cls("NSMutableArray"), "arrayWithCapacity:", items.size());
  for (Handle item : items) b.send(a, "addObject:", item);
  return a;
}

std::optional<std::vector<Handle>> arrayItems(Binding& b, Handle array) {
  if (array == 0) return std::nullopt;
  auto n = static_cast<size_t>(b.send(array, "count"));
  std::vector<Handle> out;
  out.reserve(n);
  // The handles are not retained; they stay valid only while the array holds them.
  for (size_t i = 0; i < n; i++) out.push_back(b.send(array, "objectAtIndex:", i));
  return out;
}

Handle nsNumberInt(Binding& b, std::int64_t v) { return b.send(b.cls("NSNumber"), "numberWithLongLong:", v); }

// The bool travels as the integer 0 or 1 through boolArg.
Handle nsBool(Binding& b, bool v) { return b.send(b.cls("NSNumber"), "numberWithBool:", boolArg(v)); }

base::Error nsError(Binding& b, Handle err) {
  if (err == 0) return {};
  std::string text;
  withPool(b, [&] {
    Handle info = b.send(err, "userInfo");
    // Pages' script errors carry their message under this userInfo key. A missing userInfo or key
    // falls back to localizedDescription.
    Handle message = info == 0 ? 0 : b.send(info, "objectForKey:", nsString(b, "WKJavaScriptExceptionMessage"));
    text = goString(b, message != 0 ? message : b.send(err, "localizedDescription"));
  });
  // The text is copied out of the pool before the error is built.
  return base::Error::New(text);
}

}  // namespace velk::darwin
