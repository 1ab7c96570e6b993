// What layout asks of an element before laying it out: its intrinsic widths,
// its fit-content width and its height at a width, each memoised on the
// node; and how a text element turns its inherited text style into a text
// engine request and keeps its laid-out text across passes. Painting reads
// the same text functions, so that it draws what layout measured.
#pragma once

#include <utility>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// ---- Element text ------------------------------------------------------------

// The text style the element inherits: each field from the nearest node,
// itself included, that sets it; fields no node sets stay zero.
TextStyle resolvedText(const Node& n);
// The text engine's request for the element's text laid out within width
// (0: no wrapping).
text::Params textParams(const Node& n, float width);
// textParams into out, reusing its storage.
void textParamsInto(const Node& n, float width, text::Params& out);
// The element's text laid out within width: one of the two layouts its state
// holds when its request is equal, else a new one (which then replaces the
// older of the two). Never null.
text::LayoutRef textLayout(Node& n, float width);
// A text element's max-content and min-content widths, remembered in its
// state while the request stays the same.
std::pair<float, float> textWidths(Node& n);
// The element's encoded rich-text spans; empty until rich text exists.
std::string_view textSpans(const Node& n);

// ---- Intrinsic measurement --------------------------------------------------

// Border-box intrinsic width: max-content when max, else min-content.
float intrinsic(Node& n, bool max);
// The memoised, unclamped intrinsic width.
float contentWidth(Node& n, bool max);
float measureIntrinsic(Node& n, bool max);
// A leaf's (max-content, min-content) widths.
std::pair<float, float> leafWidths(Node& n);
// The automatic minimum width of a flexible item in a row.
float autoMinWidth(Node& n);
// The fit-content border-box width in avail; percentages resolve against base.
float fitWidth(Node& n, float avail, float base);
// Border-box height at border-box width w, clamped (heightAt) or not.
float heightAt(Node& n, float w, float availH);
float naturalHeight(Node& n, float w, float availH);
// Content-box height at content-box width cw.
float contentHeight(Node& n, float cw);
}  // namespace velk::ui::detail
