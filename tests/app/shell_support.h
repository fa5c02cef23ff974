// Test support for the application shell: a fresh session on the headless screen.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "app/shell/named.h"
#include "app/shell/session.h"
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz::test {

// Session variables with their defaults, a fresh 80x25 headless screen, no table open.
// The runtime's and the table driver's settings (its table type, its SQL connection) come back
// as they were when the test ends.
struct Session {
  xb::Settings settings = xb::settings();
  driver::DbeSettings dbe = driver::dbe_settings();
  xb::PrivateFrame frame;
  term::Headless& h;
  explicit Session(int rows = 25) : h(term::use_headless(rows)) {
    rdd::close_all();
    session::create(frame);
    xb::settings().exclusive = true;
    // The driver in step with the session's own, no SQL connection made yet: a test before may
    // have switched the driver or connected to a directory that is gone.
    driver::dbe_settings().table_type = session::engine_file_type(session::numdriv());
    driver::dbe_settings().connection = 0;
  }
  ~Session() {
    try {
      rdd::close_all();
    } catch (...) {
    }
    xb::settings() = settings;
    driver::dbe_settings() = dbe;
  }
};

// Replaces a function of the function table for the scope's lifetime.
class FakeFunction {
 public:
  FakeFunction(const char* name, xb::NativeFn fn) : name_(name), saved_(xb::function_slot(name)->fn) {
    xb::register_function(name, fn);
  }
  ~FakeFunction() { xb::function_slot(name_)->fn = saved_; }
  FakeFunction(const FakeFunction&) = delete;
  FakeFunction& operator=(const FakeFunction&) = delete;

 private:
  const char* name_;
  xb::NativeFn saved_;
};

// A scratch directory, removed with everything in it at the end of the test.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& tag) {
    static int serial = 0;
    path = std::filesystem::temp_directory_path() /
           ("kwz_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // The directory with a trailing separator, as MYPATH holds it.
  std::string slash() const { return path.string() + "/"; }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Evaluates an expression text; true when it answers .T.
inline bool check(const std::string& expr) { return as_bool(xb::eval_text(expr)); }

// A small table with character, numeric and logical fields and `records` records.
inline void make_table(const std::string& file, int records = 3) {
  std::vector<xb::Value> fields;
  auto field = [](const char* n, const char* t, int len, int dec) {
    return xb::Value::array(std::vector<xb::Value>{xb::Value::chars(n), xb::Value::chars(t),
                                                   xb::Value::number(len), xb::Value::number(dec)});
  };
  fields.push_back(field("NAME", "C", 10, 0));
  fields.push_back(field("AMOUNT", "N", 8, 2));
  fields.push_back(field("OK", "L", 1, 0));
  xb::Value structure = xb::Value::array(std::move(fields));
  xb::Value args[] = {xb::Value::chars(file), structure};
  xb::call_function("DBCREATE", args);
  int before = rdd::current_number();
  rdd::select_area(0);
  rdd::use_area(false, "", file, "MAKETABLE", false, false);
  for (int i = 1; i <= records; ++i) {
    xb::call_function("DBAPPEND", {});
    xb::Value put[] = {xb::Value::number(1), xb::Value::chars("name" + std::to_string(i))};
    xb::call_function("FIELDPUT", put);
  }
  rdd::close_area();
  rdd::select_area(before);
}

// Runs fn until it has used up the scripted keys (the screen then shows what the routine
// draws while it waits); true when the keys ran out, false when fn returned by itself.
inline bool run_until_keys_end(const std::function<void()>& fn) {
  try {
    fn();
    return false;
  } catch (const term::NoMoreKeys&) {
    return true;
  }
}

// The screen as it stood when a routine asked for a key beyond the script (dialogs restore
// the screen while the exception unwinds them, so the live screen no longer shows them).
class SnapshotKeys final : public term::Backend {
 public:
  explicit SnapshotKeys(term::Headless& h) : h_(h) {}
  void present(const term::Screen& s) override { h_.present(s); }
  int read_key(double timeout) override {
    // Polls and timed waits find no key, as on the headless backend; a wait for ever ends
    // the routine here.
    if (h_.remaining() == 0 && timeout < 0) {
      shot = term::screen();
      throw term::NoMoreKeys("script used up");
    }
    return h_.read_key(timeout);
  }
  bool timed_out_at_once() const override { return true; }
  term::Screen shot;

 private:
  term::Headless& h_;
};

inline term::Screen screen_when_keys_end(term::Headless& h, const std::function<void()>& fn) {
  SnapshotKeys snap(h);
  term::keyboard().set_backend(&snap);
  try {
    fn();
  } catch (const term::NoMoreKeys&) {
  }
  term::keyboard().set_backend(&h);
  return snap.shot;
}

// A row mask: 'Y' where a cell has attribute `a`, '.' elsewhere.
inline std::string attr_mask(const term::Screen& s, int row, term::Attr a, int from = 0, int to = 79) {
  std::string m;
  for (int c = from; c <= to; ++c) m += s.cell(row, c).attr == a ? 'Y' : '.';
  return m;
}

}  // namespace kwz::test
