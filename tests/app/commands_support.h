// Test support for the data commands: a session with one real table (DBF through the engine)
// open in slot 1, and the main browse's list record MSLIST bound to the slot as the work loop
// binds it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "engine/engine.h"
#include "shell_support.h"
#include "support/holder.h"

namespace kwz::test {

// NAME C(10) "R<i>", NUM N(5) i, BORN D (2001-01-<i mod 28 + 1>), OK L (i even), for i = 1..n.
inline void make_numbered(const std::string& file, int n) {
  auto field = [](const char* name, const char* t, int len, int dec) {
    return Value::array(std::vector<Value>{str(name), str(t), num(len), num(dec)});
  };
  Value structure = Value::array(std::vector<Value>{field("NAME", "C", 10, 0), field("NUM", "N", 5, 0),
                                                    field("BORN", "D", 8, 0), field("OK", "L", 1, 0)});
  call("DBCREATE", {str(file), structure});
  int before = rdd::current_number();
  rdd::select_area(0);
  rdd::use_area(false, "", file, "MAKENUM", false, false);
  for (int i = 1; i <= n; ++i) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str("R" + std::to_string(i))});
    call("FIELDPUT", {num(2), num(i)});
    call("FIELDPUT", {num(3), call("STOD", {str("200101" + std::string(i % 28 + 1 < 10 ? "0" : "") +
                                                std::to_string(i % 28 + 1))})});
    call("FIELDPUT", {num(4), lgc(i % 2 == 0)});
  }
  rdd::close_area();
  rdd::select_area(before);
}

// A session with the numbered table open in slot 1 (exclusive unless `shared`).
struct TableSession : Session {
  TempDir dir{"cmds"};
  std::string file = dir.file("nums.dbf");
  explicit TableSession(int records = 10, bool shared = false) {
    make_numbered(file, records);
    xb::settings().exclusive = !shared;
    FIOPEN(file);
    bind_list();
  }
  // MSLIST as the work loop makes it for the current slot.
  void bind_list() {
    list::Ref l(INITLIST());
    int slot = session::improc();
    l.set(list::FILTERED, session::field("MSMSF", slot, slot::FILTERED));
    l.set(list::LISTCOUNT, session::field("MSMSF", slot, slot::FILTCOUNT));
    l.set(list::RECBUF, session::field("MSMSF", slot, slot::RECBUF));
    frame.declare("MSLIST", l.value());
  }
  list::Ref list() const { return list::Ref(session::get("MSLIST")); }
  int recno() const { return as_int(call("RECNO")); }
  Value field(const char* name) const { return call("FIELDGET", {call("FIELDPOS", {str(name)})}); }
  void go(int rec) const { call("DBGOTO", {num(rec)}); }
  std::string info_line() const { return session::get_str("TXTINF"); }
  int buf(int i) const { return as_int(list()[list::RECBUF].arr().at1(i)); }
};

// A child process that opens the table shared and holds one record lock (none for rec 0)
// until told to stop.
class LockHolder : public ChildHolder {
 public:
  LockHolder(const std::string& file, uint32_t rec)
      : ChildHolder([&file, rec] {
          namespace e = engine;
          e::Handle h = 0;
          return e::open_table(0, file, "HELD", e::kTypeCdx, 1, 1, 1, e::kOpenShared, &h) == 0 &&
                 (rec == 0 || e::lock_record(h, rec) == 0);
        }) {}
};

}  // namespace kwz::test
