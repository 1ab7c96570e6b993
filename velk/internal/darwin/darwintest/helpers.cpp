#include "velk/internal/darwin/darwintest/helpers.h"

namespace velk::darwin::darwintest {

void MenuClicks::MenuItemClicked(std::int64_t id) {
  Clicked.push_back(id);
  if (OnClick) OnClick();
}

std::function<Handle(window&, NSSize)> PlainWebViews(Binding& b) {
  return [&b](window& w, NSSize content) {
    w.web = b.typed.objRect(b.send(b.cls("NSView"), "alloc"), b.sel("initWithFrame:"), NSRect{{}, content});
    return w.web;
  };
}

}  // namespace velk::darwin::darwintest
