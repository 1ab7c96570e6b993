// The look of the toolkit's simplest elements: rows, spacers, dividers,
// buttons, links, checkboxes, progress bars, the select control, the overlay
// layer entry, the popup panel style and the state colours of a text input's
// border. Each core builder makes its elements in the current pass as
// children of the current parent and returns the main element; the element
// API constructors call them between raising the building depth and
// endBuild. Sizes are multiples of the theme's spacing unit s (4 points
// while Spacing is not positive).
#pragma once

#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/path.h"

namespace velk::ui::detail {

// Installs the function the painter runs on the element before painting
// it (each paint, also in paint-only frames); stored in the pass.
template <class F>
void setStyle(Node& n, F&& fn) {
  rareOf(n).styleFn = store<void(Node&)>(n.rt->handle(n), std::forward<F>(fn));
}


// ---- Core builders (the current parent receives the element) ----------------

using Here = std::source_location;

// A box laid out as a row; an unset cross alignment becomes center.
Node* coreRow(Engine& e, const Here& at);
// A box that takes the free space (grow 1, basis 0 % unless set).
Node* coreSpacer(Engine& e, const Here& at);
// A 1-point line in the theme's Border: vertical in a row, else horizontal.
Node* coreDivider(Engine& e, const Here& at);
// The behaviour-only button of builders that run without the program's
// context (toasts, the alert dialog): a row centring its content,
// clickable, focusable and tracking presses. The element API's buttons use
// coreButtonBase.
Node* buttonBase(Engine& e, const Here& at);
// A styled button with an optional single-line label.
Node* button(Engine& e, std::string_view label, bool primary, const Here& at);
// The button look: padding, radius, colours, border and the hover and
// press colours (kept off when the program set its own background or the
// button is disabled).
void styleButton(Engine& e, Node& n, bool primary);
// A link text: clicked, a bare path goes to the router, any other URL to
// the system; underlined while hovered.
Node* coreLink(Engine& e, std::string_view text, std::string_view url, const Here& at);
// The check mark in the rectangle (x, y, w, h).
ui::Path checkPath(float x, float y, float w, float h);
// A checkbox row bound to *value (never null): the box, then the label when
// not empty. Like the bases, it opens a constructor the caller ends with
// endControl.
Node* coreCheckbox(Context& c, bool* value, std::string_view label, const Here& at);
// A progress bar: value in 0..1 fills (more is full), negative or NaN
// animates an indeterminate segment.
Node* coreProgress(Engine& e, double value, const Here& at);
// A downward chevron 2.5 s square.
Node* chevron(Engine& e, const Here& at);
// Runs content with the pass's overlay layer as the parent; overlay
// elements born in this frame remember the element that had focus.
void coreOverlay(Engine& e, FnRef content);
template <class F>
void overlay(Engine& e, F&& content) {
  coreOverlay(e, FnRef(content));
}
// The look of popup panels.
void stylePanel(Engine& e, Node& panel);
// A select button bound to *value over the options; it opens a constructor
// the caller ends with endControl.
Node* coreSelect(Context& c, std::string* value, std::span<const std::string> options, const Here& at);

// The alert dialog: -1 while closed or undecided, the clicked button's
// index, or -2 for Escape; a choice clears *open.
int coreAlertDialog(Engine& e, bool* open, std::string_view title, std::string_view message,
                    std::span<const std::string> buttons, const Here& at);

// ---- Hooks the router fills -------------------------------------------------------
namespace hooks {
// Whether the pass is building an inert page, one kept only for a page
// transition (no openers, no tooltips, no announcements).
bool buildInert(const Engine& e);
// Pushes url on the pass's router when there is one and url is a bare
// path (no scheme, host or opaque part); false when it did not.
bool routerPush(Engine& e, std::string_view url);
}  // namespace hooks

}  // namespace velk::ui::detail
