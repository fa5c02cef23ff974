/*
 * Keeps the session's state in named xBase variables and paints the menu bar from one of them. At
 * start-up create() fills in the defaults, which the ini file may then override, so it has to run
 * before the settings are read. The accessors look a name up afresh on each call, and the element
 * and field accessors build on get(), so a missing variable or bad index ends as NIL or a skipped
 * write. OUTCTRLS draws the structure that make_ammenu() builds.
 */
#include "app/shell/session.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/shell/named.h"
#include "app/slots/charset.h"
#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {
namespace session {
namespace {

Value nils(int n) { return Value::array(std::vector<Value>(static_cast<size_t>(n))); }

// Calls nils() anew for each record: array values are shared when copied, so one record pushed n
// times would make a write to one slot show in the others.
Value records(int n, int fields) {
  std::vector<Value> v;
  for (int i = 0; i < n; ++i) v.push_back(nils(fields));
  return Value::array(std::move(v));
}

// The order follows the item enum (TEXT, UNUSED, ROW, COL); the NIL holds the unused place so that
// row and column stay elements 3 and 4.
Value item_record(const char* text, int row, int col) {
  return Value::array(std::vector<Value>{str(text), Value(), num(row), num(col)});
}

void global(std::string_view name, Value v) { xb::memvar_public(name) = std::move(v); }

}  // namespace

Value get(std::string_view name) {
  Value* v = xb::memvar_find(name);
  return v ? *v : Value();
}
void put(std::string_view name, Value v) { xb::memvar_put(name, std::move(v)); }
int get_int(std::string_view name, int dflt) { return as_int(get(name), dflt); }
bool get_bool(std::string_view name, bool dflt) { return as_bool(get(name), dflt); }
std::string get_str(std::string_view name, std::string_view dflt) {
  return as_str(get(name), dflt);
}

// Testing i < 1 first keeps a negative index from turning into a huge size_t in the comparison.
Value elem(std::string_view array_name, int i) {
  Value a = get(array_name);
  if (!a.is_array() || i < 1 || static_cast<size_t>(i) > a.arr().size()) return Value();
  return a.arr().at1(static_cast<size_t>(i));
}
// `a` is a copy of the value but refers to the same array, so the assignment reaches the
// variable's own elements without a put().
void set_elem(std::string_view array_name, int i, Value v) {
  Value a = get(array_name);
  if (!a.is_array() || i < 1 || static_cast<size_t>(i) > a.arr().size()) return;
  a.arr().at1(static_cast<size_t>(i)) = std::move(v);
}
// A bad record index needs no test here: elem() answers NIL, which fails is_array().
Value field(std::string_view array_name, int i, int f) {
  Value r = elem(array_name, i);
  if (!r.is_array() || f < 1 || static_cast<size_t>(f) > r.arr().size()) return Value();
  return r.arr().at1(static_cast<size_t>(f));
}
void set_field(std::string_view array_name, int i, int f, Value v) {
  Value r = elem(array_name, i);
  if (!r.is_array() || f < 1 || static_cast<size_t>(f) > r.arr().size()) return;
  r.arr().at1(static_cast<size_t>(f)) = std::move(v);
}

std::string oramka() { return get_str("ORAMKA", term::kFrameSingle); }
std::string dramka() { return get_str("DRAMKA", term::kFrameDouble); }

// The empty test must precede back(), which is undefined on an empty string. "/data" becomes
// "/data/", while "/" stays as it is.
std::string working_dir_path() {
  std::error_code ec;
  std::string d = std::filesystem::current_path(ec).string();
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// Numbers other than 1 and 2, 0 included, give 3. The mapping depends on the order of MSDRIV in
// create().
int engine_file_type(int numdriv) { return numdriv == 1 ? 2 : numdriv == 2 ? 1 : 3; }

std::string driver_name(int numdriv) { return as_str(elem("MSDRIV", numdriv)); }

Value make_ammenu() {
  const char* colour = "+GR/B,N/BG,,,N/B";
  struct Row {
    const char* title;
    int tcol;
    const char* key;
    int kcol;
  };
  static const Row rows[] = {
      {" File ", 2, " F2 ", 3},      {" Index  ", 10, " F3 ", 12},  {" Fields ", 19, " F4 ", 21},
      {" Move ", 28, " F5 ", 29},    {" Commands ", 35, " F6 ", 37}, {" View ", 46, " F7 ", 47},
      {" Query  ", 55, " F8 ", 56},  {" Others ", 63, " F9 ", 65},  {" Exit ", 73, " F10", 73},
  };
  std::vector<Value> titles, keys;
  for (const Row& r : rows) {
    titles.push_back(item_record(r.title, 1, r.tcol));
    keys.push_back(item_record(r.key, 0, r.kcol));
  }
  // Order matters: OUTCTRLS applies each colour string to the item arrays after it, here titles on
  // row 1, then keys on row 0.
  return Value::array(std::vector<Value>{str(colour), Value::array(std::move(titles)), str(colour),
                                         Value::array(std::move(keys))});
}

// The publics outlive this call, while the variables declared on `startup` last only as long as
// the caller's frame, which must therefore stay alive through the work loop.
void create(xb::PrivateFrame& startup) {
  static const int slkeys[] = {-1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  9,   22,  402, 385,
                               307, 308, 280, 281, 287, 289, 290, 7,   274, 418, 419, 294, 305};
  std::vector<Value> keys;
  for (int k : slkeys) keys.push_back(num(k));
  global("SLKEYS", Value::array(std::move(keys)));
  global("MSANIM", nils(7));
  global("MYPATH", str(""));
  // Slots count from 1, so 0 means no current slot, and the work loop then draws an empty box
  // instead of a list.
  global("IMPROC", num(0));
  global("LENMSF", num(0));
  // Gives 15 records of 7 NIL fields; readers must cope with NIL until a slot is filled.
  global("MSMSF", records(kSlots, slot::FIELDS));
  global("MSMODE", records(kSlots, mode::FIELDS));
  global("MSFILE", nils(kSlots));
  global("PRRDONLY", lgc(false));
  global("MEMOWND", lgc(false));
  global("DFORMAT", str("dd/mm/yy"));
  global("MODESPLIT", lgc(false));
  global("MODE43", lgc(false));
  global("LWINCHAR", lgc(false));
  reset_charsets();
  global("NSERVERTYPE", num(1));
  global("NUMDRIV", num(1));
  // Position is the driver number: NUMDRIV 1 picks DBE_CDX, which engine_file_type() turns into 2.
  global("MSDRIV", Value::array(std::vector<Value>{str("DBE_CDX"), str("DBE_NTX"), str("DBE_XDT")}));
  global("KLRECF", num(200));
  global("DRAMKA", str(term::kFrameDouble));
  global("ORAMKA", str(term::kFrameSingle));
  global("TXTINF", str(""));
  startup.declare("TEXTQUERY", nils(7));
  startup.declare("FILEQUE", str(""));
  startup.declare("QUE_UPD", lgc(false));
  global("AMMENU", make_ammenu());
  startup.declare("STRA1", str("kwz - xBase table tool"));
  startup.declare("STRA3", str("DBF, DBT, FPT, NTX, CDX, XDT"));
  startup.declare("STRA4", str("F2-F10 menus, Esc: this menu"));
  startup.declare("STRA2", str("Version 0.1.0"));
}

}  // namespace session

// Walks the description in order, a string changing the colour and an array being painted in it.
// Anything but an array paints nothing and still returns true.
bool OUTCTRLS(const Value& description) {
  term::Screen& s = term::screen();
  std::string saved = s.color();
  if (description.is_array()) {
    for (const Value& e : description.arr().items) {
      if (e.is_char()) {
        s.set_color(e.str());
      } else if (e.is_array()) {
        for (const Value& it : e.arr().items) {
          // Skips records too short to hold COL, element 4, so the reads below stay in range.
          if (!it.is_array() || it.arr().size() < 4) continue;
          xb::Array& r = it.arr();
          s.say(as_int(r.at1(item::ROW)), as_int(r.at1(item::COL)), as_str(r.at1(item::TEXT)));
        }
      }
    }
  }
  s.set_color(saved);
  return true;
}

XB_FUNCTION(OUTCTRLS) { return Value::logical(OUTCTRLS(args[0])); }

}  // namespace kwz
