// The structure viewer (STRUVIEW) and editor (STRUMAN, VLDSTRU).
//
// The editor shows the structure table in the browse engine, one row per field in the
// extended-structure layout (FIELD_NAME C128 shown in a cell of 10, FIELD_TYPE C1, FIELD_LEN N3,
// FIELD_DEC N3; a character field wider than 255 is held as width mod 256 and width / 256 in the
// decimals).
// Names, types and widths are checked cell by cell and again when the structure is saved, so
// that what reaches the engine is a structure it can create.
#include "app/commands/structure.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/browse/rt.h"
#include "app/commands/restructure.h"
#include "app/shell/dialogs.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/slots/fileman.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "driver/dbe.h"
#include "engine/file_resolve.h"
#include "rdd/workareas.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {
namespace {

constexpr const char* kStructName = "kwzstru";

// The table being edited is an XDT table (or a new one made with the XDT driver): names up to
// 128 characters and the XDT's own field kinds.  Set when the editor starts.
bool g_xdt = false;
size_t name_limit() { return g_xdt ? 128 : 10; }

enum Col : int { NAME = 1, TYPE, LEN, DEC };

Value arr(std::vector<Value> v) { return Value::array(std::move(v)); }

std::string pad_left(std::string s, size_t n) { return s.size() >= n ? s : std::string(n - s.size(), ' ') + s; }

// One line of the viewer: name (10), type, 3 blanks, width (3), 3 blanks, decimals (1).
std::string view_line(const StructField& f) {
  return padr(f.name, 10) + std::string(1, f.type) + "   " + pad_left(std::to_string(f.len), 3) + "   " +
         std::to_string(f.dec);
}

bool valid_name(const std::string& n, size_t limit = name_limit()) {
  if (n.empty() || n.size() > limit || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The row's fields of the structure table (the current record of work area 20).
std::string row_name() { return rtrim(as_str(rt::fieldget(NAME))); }
std::string row_type() { return trim(as_str(rt::fieldget(TYPE))); }
int row_num(int col) { return rt::as_int(rt::fieldget(col)); }

void put_row(const std::string& name, const std::string& type, int len, int dec) {
  rt::fieldput(NAME, str(name));
  rt::fieldput(TYPE, str(type));
  rt::fieldput(LEN, num(len));
  rt::fieldput(DEC, num(dec));
}

// The structure the rows describe, or a message saying what is wrong with it.
std::vector<StructField> rows_structure(std::string* wrong) {
  std::vector<StructField> out;
  int keep = rt::recno();
  rt::dbgotop();
  for (; !rt::eof(); rt::dbskip(1)) {
    if (rt::deleted()) continue;
    StructField f{upper(row_name()), 'C', row_num(LEN), row_num(DEC)};
    std::string t = upper(row_type());
    if (!valid_name(f.name)) {
      *wrong = "Wrong field name " + f.name;
      break;
    }
    for (const StructField& o : out)
      if (o.name == f.name) *wrong = "Fieldname already exists";
    if (t.size() != 1) *wrong = "Field " + f.name + " has no type";
    if (!wrong->empty()) break;
    f.type = t[0];
    if (f.type == 'C') {
      f.len += f.dec * 256;
      f.dec = 0;
    }
    if ((f.type == 'C' || f.type == 'N' || f.type == 'F') && f.len < 1) {
      *wrong = "Wrong lenth";
      break;
    }
    out.push_back(f);
  }
  if (wrong->empty() && out.empty()) *wrong = "The structure has no fields";
  rt::dbgoto(keep);
  return out;
}

// The structure table in work area 20, filled with `fields`.  Its names hold 128 characters, an
// XDT table's longest, in a cell of 10 (the list's columns in STRUMAN): a longer name typed for a
// DBF table is refused whole, not cut to 10 with the rest of it typed over the start.
bool make_struct_table(const std::vector<StructField>& fields) {
  std::vector<rdd::FieldInfo> layout{{"FIELD_NAME", 'C', 128, 0}, {"FIELD_TYPE", 'C', 1, 0},
                                     {"FIELD_LEN", 'N', 3, 0}, {"FIELD_DEC", 'N', 3, 0}};
  rdd::select_area(kStructArea);
  if (!rdd::create_table(kStructName, layout)) return false;
  if (!rdd::use_area(false, "", "KWZSTRU", "", false, false)) return false;
  for (const StructField& f : fields) {
    call("DBAPPEND");
    int len = f.len, dec = f.dec;
    if (f.type == 'C' && len > 255) {
      dec = len / 256;
      len %= 256;
    }
    put_row(f.name, std::string(1, f.type), len, dec);
  }
  call("DBCOMMIT");
  rt::dbgotop();
  return true;
}

// The end of every editor run: the structure table goes, deleted records show again.
struct EditorEnd {
  int slot;
  ~EditorEnd() {
    rdd::select_area(kStructArea);
    rdd::close_area();
    std::string real;
    // Made by the driver in force: ".xdt" with the XDT driver.
    if (engine::resolve_existing("KWZSTRU" + driver::table_ext(), &real)) ::unlink(real.c_str());
    xb::settings().deleted = false;
    call("DBESETDELETED", {lgc(false)});
    g_xdt = false;
    if (slot > 0) rdd::select_area(slot);
  }
};

Value when_type(const char* types) {
  std::string t = types;
  return xb::make_block([t](std::span<const Value>) {
    std::string ft = row_type();
    return Value::logical(ft.size() == 1 && t.find(ft[0]) != std::string::npos);
  });
}

Value valid_col(int col) {
  return xb::make_block([col](std::span<const Value>) {
    if (col <= TYPE) xb::memvar_put("VARBUF", str(upper(as_str(xb::memvar_get("VARBUF")))));
    return Value::logical(VLDSTRU(col));
  });
}

// Ins: an empty row before the current one, the rows below moving down by one.
void insert_row(list::Ref l) {
  int r = rt::recno();
  call("DBAPPEND");
  l.set_num(list::LISTCOUNT, l.num(list::LISTCOUNT) + 1);
  while (rt::recno() > r) {
    rt::dbskip(-1);
    if (rt::bof()) break;
    std::string n = as_str(rt::fieldget(NAME)), t = as_str(rt::fieldget(TYPE));
    int len = row_num(LEN), dec = row_num(DEC);
    rt::dbskip(1);
    put_row(n, t, len, dec);
    rt::dbskip(-1);
  }
  rt::dbgoto(r);
  put_row("", "", 0, 0);
  session::put("CHNG_KOL", lgc(true));
}

void delete_row(list::Ref l) {
  if (rt::eof()) return;
  call("DBDELETE");
  session::put("CHNG_KOL", lgc(true));
  rt::dbskip(1);
  if (rt::eof()) {
    // The last row went: the one above it becomes current, one line higher.
    rt::dbgobottom();
    l.set_num(list::ROWPOS, std::max(1, l.num(list::ROWPOS) - 1));
  }
}

// Alt-M.  True when the editor may end (done, or nothing to do); false keeps it open.
bool save(bool is_new, int slot, const std::vector<StructField>& old_fields) {
  std::string wrong;
  std::vector<StructField> fields = rows_structure(&wrong);
  if (!wrong.empty()) {
    MSGSAY(wrong);
    return false;
  }
  if (is_new) {
    std::string name = as_str(FILEMAN(g_xdt ? "*.xdt" : "*.dbf", true));
    if (name.empty()) return true;
    std::vector<rdd::FieldInfo> s;
    for (const StructField& f : fields) s.push_back({f.name, f.type, f.len, f.dec});
    int here = rdd::current_number();
    rdd::select_area(0);
    bool made = rdd::create_table(name, s);
    rdd::select_area(here);
    if (!made) return false;
    FIOPEN(name);
  } else {
    ChangeFlags flags{session::get_bool("CHNG_NAME"), session::get_bool("CHNG_KOL"),
                      session::get_bool("CHNG_PAR")};
    if (!flags.names && !flags.rows && !flags.params) return true;
    rdd::select_area(slot);
    bool done = rebuild_table(slot, old_fields, fields, flags);
    rdd::select_area(kStructArea);
    if (!done) return false;
  }
  session::put("PRKORF", lgc(true));
  session::put("PRKORST", lgc(true));
  return true;
}

}  // namespace

void STRUVIEW() {
  int slot = session::improc();
  if (slot <= 0 || !slot_occupied(slot)) return;
  xb::PrivateFrame frame;
  std::vector<Value> lines;
  for (const StructField& f : table_structure(slot)) lines.push_back(str(view_line(f)));
  Value m1 = arr(std::move(lines));
  frame.declare("M1", m1);
  SavedRegion saved(5, 22, 20, 46);
  term::Screen& s = term::screen();
  s.set_color("GR+/N,N+/W");
  s.box(5, 22, 20, 46, session::oramka());
  s.say(20, 25, " Alt-P - Print ");
  // The printer may be missing from this build: the key then simply does nothing.
  Value keys = xb::make_block([](std::span<const Value>) {
    Value r;
    if (!rt::call_if_exists("PRNSTRU1", {}, &r)) return num(2);
    return r.is_num() ? r : num(2);
  });
  int current = 1;
  while (MAINMENU(MenuBox{6, 24, 19, 44}, m1, Value(), keys, &current) != 0) {
  }
}

bool VLDSTRU(int column) {
  Value buf = xb::memvar_get("VARBUF");
  Value stored = rt::fieldget(column);
  if (buf.is_char() && stored.is_char() ? rtrim(buf.str()) == rtrim(stored.str())
                                        : rt::as_num(buf) == rt::as_num(stored) && buf.is_num() && stored.is_num())
    return true;
  auto refuse = [](std::string_view text) {
    MSGINF(text);
    return false;
  };
  if (column != NAME) {
    if (rt::eof()) return false;  // a new row begins with its name
    session::put("CHNG_PAR", lgc(true));
  }
  switch (column) {
    case NAME: {
      std::string name = rtrim(as_str(buf));
      if (name.size() > name_limit() && valid_name(name, 128))
        return refuse("A DBF table's field names have at most 10 characters");
      if (!valid_name(name)) return refuse("Wrong field name");
      int here = rt::recno();
      bool taken = false;
      for (rt::dbgotop(); !rt::eof() && !taken; rt::dbskip(1))
        taken = rt::recno() != here && upper(row_name()) == name;
      rt::dbgoto(here);
      if (taken) return refuse("Fieldname already exists");
      session::put("CHNG_NAME", lgc(true));
      break;
    }
    case TYPE: {
      std::string t = trim(as_str(buf));
      if (t.size() != 1 || std::string(g_xdt ? "CNDLMVI+TYBW" : "CNDLM").find(t[0]) == std::string::npos)
        return refuse("Wrong data type");
      // Decimals of another type are no part of a character width (which they extend by
      // 256 each): a field made character starts without them.
      if (t == "C" && row_type() != "C") rt::fieldput(DEC, num(0));
      if (t == "D" || t == "M") {
        rt::fieldput(LEN, num(8));
        rt::fieldput(DEC, num(0));
      } else if (t == "L") {
        rt::fieldput(LEN, num(1));
        rt::fieldput(DEC, num(0));
      } else if (t == "I" || t == "+" || t == "W" || t == "T" || t == "Y" || t == "B") {
        // The XDT's binary kinds: one width each (currency keeps four decimals).
        rt::fieldput(LEN, num(t == "I" || t == "+" || t == "W" ? 4 : 8));
        rt::fieldput(DEC, num(t == "Y" ? 4 : 0));
      }
      break;
    }
    case LEN: {
      int n = rt::as_int(buf);
      std::string t = row_type();
      if (n < 1 || (t == "N" && n > 18) || (t == "C" && n > 1024)) return refuse("Wrong lenth");
      break;
    }
    case DEC: {
      int n = rt::as_int(buf);
      if (n < 0 || (n > 0 && (n > 15 || n > row_num(LEN) - 2))) return refuse("Wrong lenth");
      break;
    }
    default: return false;
  }
  MSGINF("");
  return true;
}

void STRUMAN(bool is_new) {
  int slot = session::improc();
  if (!is_new) {
    if (slot <= 0 || !slot_occupied(slot)) return;
    if (!FILELOCK()) {
      rt::keyboard("\x1b");
      return;
    }
  }
  g_xdt = is_new ? session::numdriv() == 3 : [&] {
    auto* d = dynamic_cast<driver::DbeArea*>(rdd::area_at(slot));
    int32_t type = 0;
    return d && d->table && engine::table_file_type(d->table, &type) == engine::kOk &&
           type == engine::kTypeXdt;
  }();
  xb::PrivateFrame frame;
  for (const char* n : {"CHNG_NAME", "CHNG_KOL", "CHNG_PAR"}) frame.declare(n, lgc(false));
  for (const char* n : {"A1", "A2", "A3", "A4", "KOLF", "B1", "B2", "B3", "B4", "C1", "C2"}) frame.declare(n);
  EditorEnd end{slot};
  xb::settings().deleted = true;
  call("DBESETDELETED", {lgc(true)});
  list::Ref l(INITLIST());
  frame.declare("MSLIST", l.value());

  std::vector<StructField> old_fields;
  if (!is_new) {
    old_fields = table_structure(slot);
    std::vector<Value> a[4];
    for (const StructField& f : old_fields) {
      a[0].push_back(str(f.name));
      a[1].push_back(str(std::string(1, f.type)));
      a[2].push_back(num(f.len));
      a[3].push_back(num(f.dec));
    }
    for (int i = 0; i < 4; ++i) session::put("A" + std::to_string(i + 1), arr(std::move(a[i])));
  }
  {
    if (!make_struct_table(old_fields)) {
      MSGSAY("Can't create the structure table");
      return;
    }
  }

  l.set(list::COLOR, str("GR+/N"));
  l.set(list::HICOLOR, str("N+/W"));
  // The name cell is 10 wide whatever the name's length: shown cut, edited scrolling.
  l.set(list::COLUMNS, arr({arr({num(NAME), num(10)}), num(TYPE), num(LEN), num(DEC)}));
  l.set(list::TITLES, arr({str("Name"), str("Type"), str("Lenth"), str("Dec")}));
  l.set_num(list::EDITMODE, 3);
  l.set_flag(list::APPENDOK, true);
  l.set(list::VALIDBLOCKS, arr({valid_col(NAME), valid_col(TYPE), valid_col(LEN), valid_col(DEC)}));
  l.set(list::WHENBLOCKS, arr({Value(), Value(), when_type("CNV"), when_type("N")}));
  l.set(list::LISTCOUNT, num(rt::reccount()));

  term::Screen& s = term::screen();
  std::string colour = s.set_color("B/W");
  s.box(3, 17, 21, 58, session::oramka());
  s.say(4, 26, is_new ? std::string("New file creating")
                      : "Structure " + as_str(session::elem("MSFILE", slot)));
  OUTCTRLS(arr({str("B/W,W/B"), arr({arr({str("ESC - Exit"), Value(), num(20), num(22)}),
                                     arr({str("ALT-M - Save"), Value(), num(20), num(37)})})}));
  const Value exits = arr({num(term::K_DEL), num(term::K_INS), num(term::K_ALT_M)});
  for (;;) {
    l.set_flag(list::SAVESCR, false);
    int k = DBFLIST(l.value(), 23, 5, 52, 19, str(""), exits);
    if (k == 0) break;
    if (k == term::K_DEL) delete_row(l);
    else if (k == term::K_INS) insert_row(l);
    else if (k == term::K_ALT_M && save(is_new, slot, old_fields)) break;
  }
  s.set_color(colour);
}

}  // namespace kwz

XB_FUNCTION(STRUVIEW) {
  kwz::STRUVIEW();
  return {};
}
XB_FUNCTION(STRUMAN) {
  kwz::STRUMAN(kwz::as_bool(args[0]));
  return {};
}
XB_FUNCTION(VLDSTRU) { return kwz::lgc(kwz::VLDSTRU(kwz::as_int(args[0]))); }
