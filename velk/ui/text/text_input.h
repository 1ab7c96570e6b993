// Text inputs as the engine sees them: the input-method client an element
// installs (in the element's local coordinates), and the builders and hooks
// behind the text input elements, their setters and the write-back of the
// edited text into the program's variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "velk/internal/platform/access.h"
#include "velk/ui/ui.h"

namespace velk::ui {

// An element's side of the platform's input method. Ranges count UTF-16
// units of the text the element shows; geometry is in the element's local
// coordinates (its box's top-left corner is 0, 0). Called on the UI thread.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;

  struct Bounds {
    ui::Rect Rect;                // the first line's rectangle of the range
    platform::TextRange Actual;  // the part of the range it covers
    bool Ok = false;              // the rectangle lies inside the element
  };
  virtual Bounds BoundsForRange(platform::TextRange r) = 0;
  // The position nearest a local point; false when none.
  virtual std::pair<std::int64_t, bool> IndexForPoint(Point p) = 0;
  // The composition's range; false when nothing is being composed.
  virtual std::pair<platform::TextRange, bool> MarkedRange() = 0;
  virtual void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) = 0;
  virtual platform::TextSelection Selection() = 0;
  virtual void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                             platform::TextRange selected) = 0;
  virtual platform::RangeText TextForRange(platform::TextRange r) = 0;
  virtual void UnmarkText() = 0;
};

}  // namespace velk::ui
