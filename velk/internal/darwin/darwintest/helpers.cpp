#include "velk/internal/darwin/darwintest/helpers.h"

#include "velk/internal/objc/objctest/fake.h"

namespace velk::darwin::darwintest {

void MenuClicks::MenuItemClicked(std::int64_t id) {
  Clicked.push_back(id);
  if (OnClick) OnClick();
}

std::function<Handle(window&, NSSize)> PlainWebViews(Binding& b) {
  return [&b](window& w, NSSize content) {
    // A web view without WebKit's behaviour, but of its class: the
    // backend's messages to it are a web view's.
    auto& rt = objc::objctest::FakeRuntime::Current();
    const Class web = rt.AddClass("WKWebView", b.cls("NSView"));
    w.web = b.typed.objRect(b.send(web, "alloc"), b.sel("initWithFrame:"), NSRect{{}, content});
    return w.web;
  };
}

}  // namespace velk::darwin::darwintest
