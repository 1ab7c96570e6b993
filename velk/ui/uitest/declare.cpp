/*
 * Builds forms, fields and toolbars from ordinary rows and columns, then attaches the records
 * layout reads. A form's node gets a form record, each field adds its label to the nearest
 * enclosing form, and a toolbar's node points at the caller's overflow list. The records live in
 * the pass arena.
 */
#include "velk/ui/uitest/declare.h"

#include <new>

#include "velk/ui/core/engine.h"

namespace velk::ui::uitest {

namespace {

// A record of the pass, destroyed when the pass's arena is reset.
template <class T>
T* passRecord(detail::Node& n) {
  detail::PassArena& a = n.rt->arena();
  T* r = ::new (a.Alloc(sizeof(T), alignof(T))) T();
  // Registers T's destructor to run when the arena resets, so the record's members are released
  // along with its memory.
  a.OnReset(r, [](void* p) { static_cast<T*>(p)->~T(); });
  return r;
}

}  // namespace

Element Form(Context& c) {
  Element e = Column(c);
  if (detail::Node* n = detail::nodeOf(e)) n->form = passRecord<detail::FormBuild>(*n);
  return e;
}

Element Field(Context& c, std::string_view label, const std::function<Element()>& control) {
  Element row = Row(c);
  detail::Node* n = detail::nodeOf(row);
  if (!n) return row;
  n->baselines = true;
  auto* parts = passRecord<detail::FieldParts>(*n);
  n->field = parts;
  row.Gap(8).Children([&] {
    parts->label = detail::nodeOf(Text(c, label));
    parts->content = detail::nodeOf(Column(c).Gap(2).Children([&] { parts->control = detail::nodeOf(control()); }));
  });
  // Stops at the nearest form. A field built outside any form keeps its label to itself.
  for (detail::Node* a = n->parent; a; a = a->parent) {
    if (a->form) {
      a->form->labels.push_back(parts->label);
      break;
    }
  }
  return row;
}

Element Toolbar(Context& c, std::vector<detail::ToolbarItem>* overflow) {
  Element e = Row(c);
  if (detail::Node* n = detail::nodeOf(e)) n->overflow = overflow;
  return e;
}

}  // namespace velk::ui::uitest
