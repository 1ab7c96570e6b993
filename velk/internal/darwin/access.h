// The accessibility bridge of a surface: one VeLkAccessibilityElement per
// node of the toolkit's accessibility tree, kept by node ID from one tree to
// the next and sent only what changed (nativecore::AccessMirror answers
// that), the notifications assistive technology needs, spoken announcements,
// and the way back: what assistive technology performs on an element becomes
// an accessibility action event of the surface. The surface view is the
// root; its first accessibility question turns the bridge on. Styled text
// becomes the attributed strings AppKit asks for. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/nativecore/access_mirror.h"
#include "velk/internal/platform/access.h"

namespace velk::darwin {

class Backend;
class surface;

// The record of one live node's element.
struct accessElement {
  Handle obj = 0;  // the VeLkAccessibilityElement, owned (one reference)
  surface* s = nullptr;
  std::uint64_t id = 0;
  Handle parent = 0;  // the accessibility parent last set (element or surface view)
};

// A surface's accessibility state.
struct accessBridge {
  bool accessOn = false;  // AppKit has asked
  bool updating = false;  // a tree is being applied
  nativecore::AccessMirror mirror;  // the tree last applied
  std::unordered_map<std::uint64_t, std::unique_ptr<accessElement>> elements;
  Handle topLevel = 0;  // retained NSArray of the top-level elements
};

// The element record of a native element; none when it is gone or its
// window is closed.
accessElement* elementOf(Backend& be, Handle obj);
// The node an element last applied; none without one.
const platform::AccessNode* nodeOf(const accessElement& e);

// Sends an accessibility action (kind 19) for the element's node; refused
// (false) while its surface applies a tree, true otherwise (also when the
// window is closed and nothing is sent).
bool act(accessElement& e, platform::AccessActionKind kind, std::string_view text = {});

// AppKit's accessibility functions, looked up once; a missing one stops the
// process.
void loadAccess(Binding& b);
// Posts a notification on an element; nothing for 0.
void postNote(Binding& b, Handle element, std::string_view name);
// Asks for `text` to be spoken, at medium priority.
void announce(Binding& b, Handle element, std::string_view text);

// The value object of a node (autoreleased; 0 for none).
Handle valueOf(Binding& b, const platform::AccessNode& node);
// The attributed string of a UTF-16 range of a node's value (autoreleased).
Handle attributedAccessString(Binding& b, const platform::AccessNode& node, nsRange range);
// The font dictionary of a run (autoreleased).
Handle accessFont(Binding& b, const platform::AccessTextRun& run);
// The CGColor of RGBA bytes.
Handle accessColor(Binding& b, const std::uint8_t rgba[4]);

// Registers VeLkAccessibilityElement.
void registerAccessClass(Backend& be);
// The surface view's accessibility methods.
std::vector<objc::MethodDef> accessViewMethods();

}  // namespace velk::darwin
