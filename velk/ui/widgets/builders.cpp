// The constructors of the elements made of controls: rows, spacers,
// dividers, links, buttons, checkboxes, progress bars, selects and alert
// dialogs. Each raises the building depth while its control builds, and
// ends as every constructor does: its bindings are written back at once.
#include "velk/ui/core/engine.h"
#include "velk/ui/widgets/base.h"
#include "velk/ui/widgets/controls.h"

namespace velk::ui {

using detail::Engine;
using detail::Node;

namespace {

Element done(Node* n) {
  if (!n) return {};
  detail::endBuild(*n->rt);
  return n->rt->handle(*n);
}

// Raises the building depth for a core builder; none outside a frame.
Engine* begin(Context& c) {
  Engine* e = detail::engineOf(c);
  if (e) ++e->binds.building;
  return e;
}

Node* row(Context& c, const Here& at) {
  Engine* e = begin(c);
  return e ? detail::coreRow(*e, at) : nullptr;
}

Node* button(Context& c, std::string_view label, bool primary, const Here& at) {
  Engine* e = begin(c);
  return e ? detail::button(*e, label, primary, at) : nullptr;
}

}  // namespace

Element Row(Context& c, Here at) { return done(row(c, at)); }

Element ScrollHorizontal(Context& c, Here at) {
  Node* n = row(c, at);
  if (n) n->flags |= detail::kScrollX | detail::kPressTrack;
  return done(n);
}

Element Spacer(Context& c, Here at) {
  Engine* e = begin(c);
  return done(e ? detail::coreSpacer(*e, at) : nullptr);
}

Element Divider(Context& c, Here at) {
  Engine* e = begin(c);
  return done(e ? detail::coreDivider(*e, at) : nullptr);
}

Element Link(Context& c, std::string_view text, std::string_view target, Here at) {
  Engine* e = begin(c);
  return done(e ? detail::coreLink(*e, text, target, at) : nullptr);
}

Element Button(Context& c, std::string_view label, Here at) { return done(button(c, label, false, at)); }

Element PrimaryButton(Context& c, std::string_view label, Here at) { return done(button(c, label, true, at)); }

Element Checkbox(Context& c, bool* checked, std::string_view label, Here at) {
  return detail::endControl(detail::coreCheckbox(c, checked, label, at));
}

Element Progress(Context& c, double value, Here at) {
  Engine* e = begin(c);
  return done(e ? detail::coreProgress(*e, value, at) : nullptr);
}

Element Select(Context& c, std::string* selected, std::span<const std::string> options, Here at) {
  return detail::endControl(detail::coreSelect(c, selected, options, at));
}

int AlertDialog(Context& c, bool* open, std::string_view title, std::string_view message,
                std::span<const std::string> buttons, Here at) {
  Engine* e = begin(c);
  if (!e) return 0;
  const int chosen = detail::coreAlertDialog(*e, open, title, message, buttons, at);
  detail::endBuild(*e);
  return chosen;
}

}  // namespace velk::ui
