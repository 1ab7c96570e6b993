// Declarations of forms and toolbars for tests: the element API has no
// constructor for them, so tests build them here with the records the
// layout expects.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "velk/ui/layout/form.h"
#include "velk/ui/layout/toolbar.h"
#include "velk/ui/ui.h"

namespace velk::ui::uitest {

// A form: a column whose fields' labels share the widest label's width.
Element Form(Context& c);
// A field of the enclosing form: a row aligned on its first lines holding a
// label and a content column; control builds the field's control in the
// content column and returns it. Description and Error on the field add
// their lines under the control.
Element Field(Context& c, std::string_view label, const std::function<Element()>& control);
// A toolbar: a row whose items that do not fit are hidden and listed in
// *overflow; its last in-flow child is the overflow button.
Element Toolbar(Context& c, std::vector<detail::ToolbarItem>* overflow);

}  // namespace velk::ui::uitest
