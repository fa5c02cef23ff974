// Fixture for the DBE driver tests: a scratch directory and small tables made through the
// table functions.
#pragma once

#include "driver/dbe.h"
#include "rdd_test_util.h"
#include "xbase/memvar.h"

namespace kwz::rdd::test {

class DbeTest : public RddTest {
 protected:
  void SetUp() override {
    RddTest::SetUp();
    driver::dbe_settings().table_type = 2;
    frame_ = std::make_unique<xb::PrivateFrame>();
  }
  void TearDown() override {
    RddTest::TearDown();
    frame_.reset();
  }

  // Sets a private memvar (paths are handed to expressions this way).
  void var(const std::string& name, Value v) { frame_->declare(name, std::move(v)); }

  // PEOPLE: NAME C10, AGE N3, BORN D, OK L, NOTE M, AMT N6.2 with `n` records
  // (NAME "P<i>", AGE 10*i, AMT i + 0.5), left open in a new area under alias PEOPLE.
  std::string people(int n, bool shared = false, const std::string& name = "people") {
    std::string f = dir.file(name + ".dbf");
    var("PFILE", Value::chars(f));
    ev("DBCREATE(PFILE, {{'NAME','C',10,0},{'AGE','N',3,0},{'BORN','D',8,0},"
       "{'OK','L',1,0},{'NOTE','M',10,0},{'AMT','N',6,2}})");
    EXPECT_TRUE(use_area(true, "", f, "PEOPLE", false, false));
    for (int i = 1; i <= n; ++i) {
      ev("DBAPPEND()");
      var("I", Value::integer(i));
      ev("FIELDPUT(1, 'P' + LTRIM(STR(I)))");
      ev("FIELDPUT(2, I * 10)");
      ev("FIELDPUT(6, I + 0.5)");
    }
    ev("DBCOMMIT()");
    if (shared) {
      close_area();
      EXPECT_TRUE(use_area(true, "", f, "PEOPLE", true, false));
    }
    ev("DBGOTOP()");
    return f;
  }

  ScratchDir dir;
  std::unique_ptr<xb::PrivateFrame> frame_;
};

}  // namespace kwz::rdd::test
