// A fresh headless screen, default settings and a private frame for each UI test.
#pragma once

#include <gtest/gtest.h>

#include "term/terminal.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz::ui {

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = xb::settings();
    keys = &term::use_headless();
  }
  void TearDown() override { xb::settings() = saved_; }

  term::Screen& scr() { return term::screen(); }
  xb::Value var(const char* name) { return xb::memvar_get(name); }

  term::Headless* keys = nullptr;
  xb::PrivateFrame frame;

 private:
  xb::Settings saved_;
};

}  // namespace kwz::ui
