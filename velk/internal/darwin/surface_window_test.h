// A backend on FakeAppKit with one 400 × 300 toolkit window and its surface,
// for the tests of what the surface view does: input, the input method,
// drags, accessibility.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {

class SurfaceWindowTest : public ::testing::Test {
 protected:
  struct Setup {
    bool closable = false, resizable = false;
    bool markLeaks = false;  // objects still live at the end are violations
  };
  explicit SurfaceWindowTest(Setup setup) : setup_(setup) {}

  void SetUp() override {
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
    if (setup_.markLeaks) fake.Runtime.MarkLeaks();
    platform::WindowOptions o;
    o.Width = 400;
    o.Height = 300;
    o.Closable = setup_.closable;
    o.Resizable = setup_.resizable;
    o.Opacity = 1;
    o.Surface = true;
    auto made = be->NewWindow(o, h);
    ASSERT_TRUE(made.has_value());
    win = std::move(*made);
    w = static_cast<window*>(win.get());
    s = static_cast<surface*>(w->Surface());
    ASSERT_NE(s, nullptr);
    view = s->view;
  }
  void TearDown() override {
    win.reset();
    be.reset();
  }

  darwintest::FakeAppKit fake;
  Binding bd;
  headless::QuietHandler app;
  std::unique_ptr<Backend> be;
  darwintest::RecordingHandler h;
  std::unique_ptr<platform::Window> win;
  window* w = nullptr;
  surface* s = nullptr;
  Handle view = 0;

 private:
  Setup setup_;
};

}  // namespace velk::darwin
