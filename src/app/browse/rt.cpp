/*
 * Gives the browse code plain C++ calls for the runtime's functions, the screen and the keyboard.
 * Table calls go by name through the registered functions and have their results converted by the
 * tolerant as_ helpers, while screen and key calls go directly to the terminal objects. The
 * wrappers keep no state of their own, so they act on whatever work area and screen are current.
 */
#include "app/browse/rt.h"

#include <cmath>
#include <vector>

#include "term/terminal.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/format.h"
#include "xbase/memvar.h"

namespace kwz::rt {

// The function pointer is tested at each call, so a name without an implementation raises the
// runtime's "no function" error here and not when the handle is made.
Value Fn::call(std::span<const Value> args) const {
  if (!e_->fn) xb::fail(xb::EG_NOFUNC, 1001, e_->name);
  xb::Args a(args);
  return e_->fn(a);
}

Value Fn::operator()(std::initializer_list<Value> args) const {
  return call(std::span<const Value>(args.begin(), args.size()));
}

// For optional functions: a missing name answers false and leaves result untouched. result may be
// null when the caller does not need the value.
bool call_if_exists(std::string_view name, std::initializer_list<Value> args, Value* result) {
  const xb::FuncEntry* e = xb::find_function(name);
  if (!e) return false;
  xb::Args a(std::span<const Value>(args.begin(), args.size()));
  Value r = e->fn(a);
  if (result) *result = std::move(r);
  return true;
}

double as_num(const Value& v) { return v.is_num() ? v.num() : 0.0; }
// Rounds to nearest, with halves away from zero: 2.5 gives 3 and -2.5 gives -3. Anything that is
// not a number gives 0.
int as_int(const Value& v) { return v.is_num() ? static_cast<int>(std::lround(v.num())) : 0; }
bool as_bool(const Value& v) { return v.is_logical() && v.logical(); }
std::string as_str(const Value& v) { return v.is_char() ? v.str() : std::string(); }

// Text counts as empty when it holds nothing but blanks, tabs and line ends; an array counts as
// empty only when it has no elements, even if all of them are NIL. Types not listed, such as code
// blocks, are never empty.
bool is_empty(const Value& v) {
  switch (v.type()) {
    case xb::Type::Nil: return true;
    case xb::Type::Char:
    case xb::Type::Memo:
      for (char c : v.str())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
      return true;
    case xb::Type::Num: return v.num() == 0;
    case xb::Type::Date: return v.date() == 0;
    case xb::Type::Logical: return !v.logical();
    case xb::Type::Array: return v.arr().size() == 0;
    default: return false;
  }
}

namespace {
// One shared handle per runtime function, so the wrappers below do not search by name on each
// call.
const Fn fRECNO("RECNO"), fRECCOUNT("RECCOUNT"), fBOF("BOF"), fEOF("EOF"), fDELETED("DELETED"),
    fFCOUNT("FCOUNT"), fDBSKIP("DBSKIP"), fDBGOTOP("DBGOTOP"), fDBGOBOTTOM("DBGOBOTTOM"),
    fDBGOTO("DBGOTO"), fFIELDGET("FIELDGET"), fFIELDPUT("FIELDPUT"), fFIELDPOS("FIELDPOS"),
    fFIELDNAME("FIELDNAME"), fRLOCK("RLOCK"), fDBUNLOCK("DBUNLOCK"), fUSED("USED"),
    fSELECT("SELECT"), fDBSELECTAREA("DBSELECTAREA"), fDBSTRUCT("DBSTRUCT");
}  // namespace

// Answers a colour string that the caller can pass back later to undo the change, as the record
// form does around its READ.
std::string setcolor(std::string_view colours) { return term::screen().set_color(colours); }
std::string getcolor() { return term::screen().color(); }

void say(int row, int col, std::string_view text) { term::screen().say(row, col, text); }
void say(int row, int col, std::string_view text, std::string_view colour) {
  term::screen().say(row, col, text, colour);
}
void box(int top, int left, int bottom, int right, std::string_view frame) {
  term::screen().box(top, left, bottom, right, frame);
}
void clear(int top, int left, int bottom, int right) {
  term::screen().clear(top, left, bottom, right);
}
void scroll(int top, int left, int bottom, int right, int rows) {
  term::screen().scroll(top, left, bottom, right, rows, 0);
}
std::string savescreen(int top, int left, int bottom, int right) {
  return term::screen().save(top, left, bottom, right);
}
void restscreen(int top, int left, int bottom, int right, const std::string& image) {
  term::screen().restore(top, left, bottom, right, image);
}
void dispbegin() { term::screen().begin(); }
void dispend() { term::screen().end(); }
int setcursor(int shape) { return term::screen().set_cursor(shape); }
void setpos(int row, int col) { term::screen().set_pos(row, col); }
int maxrow() { return term::screen().maxrow(); }

// A frame needs at least eight characters, one for each corner and side; a shorter or non-text
// ORAMKA falls back to the single-line frame.
std::string oramka() {
  if (const Value* v = xb::memvar_find("ORAMKA"); v && v->is_char() && v->str().size() >= 8)
    return v->str();
  return std::string(term::kFrameSingle);
}

// A negative time selects the call without a timeout argument; zero cannot do so, as inkey_wait()
// uses it.
int inkey(double seconds) {
  return seconds < 0 ? term::keyboard().inkey() : term::keyboard().inkey(seconds);
}
int inkey_wait() { return term::keyboard().inkey(0.0); }
int nextkey() { return term::keyboard().nextkey(); }
void keyboard(std::string_view keys) { term::keyboard().keyboard(keys); }

// Replaces what is waiting instead of adding to it; an empty list just clears the buffer. Codes go
// in one by one, in the order given, as they need not fit in a character.
void keyboard_codes(const std::vector<int>& codes) {
  term::keyboard().clear();
  for (int c : codes) term::keyboard().push(c);
}

// Results of an unexpected type become 0, false or empty text through the as_ helpers, so callers
// need no type checks of their own.
int recno() { return as_int(fRECNO()); }
int reccount() { return as_int(fRECCOUNT()); }
bool bof() { return as_bool(fBOF()); }
bool eof() { return as_bool(fEOF()); }
bool deleted() { return as_bool(fDELETED()); }
int fcount() { return as_int(fFCOUNT()); }
void dbskip(int n) { fDBSKIP({num(n)}); }
void dbgotop() { fDBGOTOP(); }
void dbgobottom() { fDBGOBOTTOM(); }
void dbgoto(int rec) { fDBGOTO({num(rec)}); }
Value fieldget(int i) { return fFIELDGET({num(i)}); }
void fieldput(int i, const Value& v) { fFIELDPUT({num(i), v}); }
int fieldpos(std::string_view name) { return as_int(fFIELDPOS({chars(name)})); }
std::string fieldname(int i) { return as_str(fFIELDNAME({num(i)})); }
bool rlock() { return as_bool(fRLOCK()); }
void dbunlock() { fDBUNLOCK(); }
bool used() { return as_bool(fUSED()); }
int select_area() { return as_int(fSELECT()); }
void select_area(int area) { fDBSELECTAREA({num(area)}); }

// Answers an empty list when DBSTRUCT is not registered or gives no array. Callers treat entry i -
// 1 as field i, so the order of the runtime's array must be kept.
std::vector<FieldInfo> dbstruct() {
  std::vector<FieldInfo> out;
  if (!fDBSTRUCT.exists()) return out;
  Value s = fDBSTRUCT();
  if (!s.is_array()) return out;
  for (const Value& f : s.arr().items) {
    // An entry needs its name, type, length and decimals, in that order, to be used.
    if (!f.is_array() || f.arr().size() < 4) continue;
    auto& a = f.arr().items;
    FieldInfo fi;
    fi.name = as_str(a[0]);
    std::string t = as_str(a[1]);
    // Only the first letter of the type counts, and a missing type is taken as character.
    fi.type = t.empty() ? 'C' : t[0];
    fi.len = as_int(a[2]);
    fi.dec = as_int(a[3]);
    out.push_back(std::move(fi));
  }
  return out;
}

std::string str(double v, int len, int dec) { return xb::xb_str(v, len, dec); }
std::string str(const Value& v) { return xb::xb_str(v); }
// A value that is not a date is formatted as date 0, the one is_empty() treats as empty.
std::string dtoc(const Value& d) { return xb::dtoc(d.is_date() ? d.date() : 0); }

}  // namespace kwz::rt
