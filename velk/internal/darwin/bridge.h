// The bridge's helpers over a Binding: objects' lifetimes, autorelease
// pools, class definition, and the conversions between the system's
// Foundation values and ours. Objects the conversions make are
// autoreleased: they live until the innermost pool is popped, so a caller
// that keeps one retains it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/objc/classes.h"

namespace velk::darwin {

using Bytes = std::vector<std::uint8_t>;

// The object stored in a library's global constant; 0 when the symbol is
// missing or holds 0.
Handle constString(Binding& b, objc::Loader& loader, void* library, std::string_view symbol);
// AppKit's string constant of that name; when AppKit has none, a new
// string holding the name.
Handle appKitString(Binding& b, objc::Loader& loader, std::string_view symbol);

// false for 0, else the answer to respondsToSelector:.
bool respondsTo(Binding& b, Handle obj, std::string_view selector);
// retain (0 stays 0 without a message) and release (0 is ignored).
Handle retain(Binding& b, Handle obj);
void release(Binding& b, Handle obj);
// A new instance (alloc then init) that the caller owns.
Handle alloc(Binding& b, std::string_view class_name);
inline uintptr_t boolArg(bool v) { return v ? 1 : 0; }

// Runs fn inside an autorelease pool, popped on every exit path. Pools nest
// and belong to the calling thread, which stays the same for the scope.
void withPool(Binding& b, const std::function<void()>& fn);

// Creates and registers a class (objc::DefineClass), caching it; a class
// that cannot be registered stops the process.
Class classDef(Binding& b, std::string_view name, std::string_view super,
               std::span<const std::string_view> protocols, std::span<const objc::MethodDef> methods);

// Text: bytes that are not UTF-8 become U+FFFD first, so the system never
// refuses a program's text (a nil string raises inside collections).
Handle nsString(Binding& b, std::string_view text);
// A copy of the string's UTF-8 text; "" for 0 or no UTF-8 form.
std::string goString(Binding& b, Handle str);
// Bytes: nsData of an empty list passes a null pointer and length 0.
Handle nsData(Binding& b, std::span<const std::uint8_t> bytes);
// A copy of the data's bytes: none for 0, empty for empty data.
std::optional<Bytes> goBytes(Binding& b, Handle data);
// URLWithString: (0 for no valid URL) and fileURLWithPath:.
Handle nsURL(Binding& b, std::string_view text);
Handle fileURL(Binding& b, std::string_view path);
// Pasteboard file-URL data: a file reference URL ("file:///.file/...",
// trailing NULs ignored) becomes the file's path URL; anything else comes
// back unchanged.
Bytes filePathURLBytes(Binding& b, std::span<const std::uint8_t> bytes);
Handle nsArray(Binding& b, std::span<const Handle> items);
// The items of an array in order; none for 0.
std::optional<std::vector<Handle>> arrayItems(Binding& b, Handle array);
Handle nsNumberInt(Binding& b, std::int64_t v);
Handle nsBool(Binding& b, bool v);
// None for 0; a page script's exception message alone when the error has
// one, else the localized description.
base::Error nsError(Binding& b, Handle err);

}  // namespace velk::darwin
