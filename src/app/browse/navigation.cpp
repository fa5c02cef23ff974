/*
 * Supplies the default blocks of a table list and the moves behind them, plus the pictures and
 * empty values for editing fields. An unfiltered list passes each move straight to the work area.
 * A filtered one keeps its logical position in BUFPOS and moves the table to the matching record
 * through RECBUF, falling back on the table's own skip beyond the buffer. BUFPOS and the table's
 * record must change together, because later relative moves start from both.
 */
#include "app/browse/navigation.h"

#include <string>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/rt.h"
#include "rdd/area.h"
#include "rdd/workareas.h"
#include "term/cp866.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

using xb::Value;
using list::Ref;

// A value that is not a number, or is zero or less, also gives 200.
int klrecf() {
  const Value* v = xb::memvar_find("KLRECF");
  int n = v ? rt::as_int(*v) : 0;
  return n > 0 ? n : 200;
}

// With a buffer of 200, a list of 50 ends in entry 50 and a list of 350 in entry 200.
int last_match_entry(int listcount) {
  int k = klrecf();
  return listcount < k ? listcount : k;
}

namespace {

// The record number held in a buffer entry (1-based); 0 when the entry is missing.
int buf_entry(const Ref& l, int i) {
  const Value& buf = l[list::RECBUF];
  if (!buf.is_array() || i < 1 || static_cast<size_t>(i) > buf.arr().size()) return 0;
  return rt::as_int(buf.arr().at1(i));
}

void goto_entry(const Ref& l, int i) { rt::dbgoto(buf_entry(l, i)); }

// Shows position and total: the place among the matches when filtered, else the record number. The
// total is a question mark while rows are still being read.
void default_status(const Ref& l) {
  static const std::string filter_word = term::cp866("Фильтр");
  std::string s;
  if (l.flag(list::FILTERED))
    s = filter_word + rt::str(l.num(list::BUFPOS), 5, 0);
  else
    s = rt::str(rt::recno(), 6, 0);
  s += "/" + (rows_pending(l.value()) ? "     ?" : rt::str(l.num(list::LISTCOUNT), 6, 0));
  rt::say(l.num(list::WBOTTOM), l.num(list::WLEFT) + 2, s);
}

// RECCOUNT(), except that a table still being read answers the rows it holds so far: asking
// for the whole count would read all of it before the list shows its first screen.
const Value& table_count_block() {
  // Static, so that all lists share one block: rows_pending() recognises the default count by its
  // identity, and a list given another count block is never pending.
  static const Value b = xb::make_block([](std::span<const Value>) {
    uint32_t n = 0;
    rdd::Area* a = rdd::current();
    if (a && a->open) a->known_count(n);
    return Value::number(n);
  });
  return b;
}

}  // namespace

bool rows_pending(const Value& lv) {
  Ref l(lv);
  if (l.flag(list::FILTERED) || l[list::COUNTBLOCK].identity() != table_count_block().identity())
    return false;
  rdd::Area* a = rdd::current();
  return a && a->open && a->growing();
}

bool read_more_rows(int rows) {
  rdd::Area* a = rdd::current();
  if (!a || !a->open || !a->growing()) return false;
  // Checks growing() again after the read, since this batch may have been the last.
  return a->read_on(static_cast<uint32_t>(rows)) && a->growing();
}

// Box, columns and titles stay NIL for the caller to fill. The blocks capture nothing and take the
// record from their first argument, so the record does not end up holding itself.
Value INITLIST() {
  Ref l(list::make_empty());
  l.set_num(list::ROWPOS, 1);
  l.set(list::COLOR, Value::chars("W+/B"));
  l.set(list::HICOLOR, Value::chars("R/W"));
  l.set(list::SKIPBLOCK, xb::make_block([](std::span<const Value> p) {
          FSKIP(list::block_arg(p), list::block_arg(p, 1));
          return Value();
        }));
  l.set(list::TOPBLOCK, xb::make_block([](std::span<const Value> p) {
          FGOTOP(list::block_arg(p));
          return Value();
        }));
  l.set(list::BOTTOMBLOCK, xb::make_block([](std::span<const Value> p) {
          FGOBOT(list::block_arg(p));
          return Value();
        }));
  l.set(list::EOFBLOCK, xb::make_block([](std::span<const Value> p) {
          return Value::logical(FEOF(list::block_arg(p)));
        }));
  l.set(list::BOFBLOCK, xb::make_block([](std::span<const Value> p) {
          return Value::logical(FBOF(list::block_arg(p)));
        }));
  l.set(list::STATUSBLOCK, xb::make_block([](std::span<const Value> p) {
          default_status(Ref(list::block_arg(p)));
          return Value();
        }));
  l.set_num(list::FROZEN, 0);
  l.set(list::COUNTBLOCK, table_count_block());
  // Sized by KLRECF, the same limit by which FSKIP and last_match_entry() pick entries.
  l.set(list::RECBUF, Value::array(std::vector<Value>(klrecf())));
  l.set_flag(list::FILTERED, false);
  l.set_num(list::BUFPOS, 1);
  l.set(list::MARKBLOCK,
        xb::make_block([](std::span<const Value>) { return Value::number(rt::recno()); }));
  l.set(list::GOTOBLOCK, xb::make_block([](std::span<const Value> p) {
          rt::dbgoto(p.size() > 1 ? rt::as_int(p[1]) : 0);
          return Value();
        }));
  l.set_flag(list::SAVESCR, true);
  l.set_flag(list::DRAWONLY, false);
  l.set_num(list::EDITMODE, 1);
  l.set_flag(list::APPENDOK, false);
  l.set(list::SEPCHAR, Value::chars(" "));
  l.set_flag(list::CHANGED, false);
  return l.value();
}

// With no matches a filtered list leaves both BUFPOS and the table where they are.
void FGOTOP(const Value& lv) {
  Ref l(lv);
  if (!l.flag(list::FILTERED)) return rt::dbgotop();
  if (l.num(list::LISTCOUNT) < 1) return;
  l.set_num(list::BUFPOS, 1);
  goto_entry(l, 1);
}

void FGOBOT(const Value& lv) {
  Ref l(lv);
  if (!l.flag(list::FILTERED)) return rt::dbgobottom();
  int count = l.num(list::LISTCOUNT);
  l.set_num(list::BUFPOS, count);
  goto_entry(l, last_match_entry(count));
}

// A filtered list has two positions outside its rows: BUFPOS 0 before the first match and count +
// 1 after the last. The table itself then stands on the first or last match, much as a work area
// stays on its first record at BOF.
void FSKIP(const Value& lv, const Value& nv) {
  Ref l(lv);
  int n = nv.is_num() ? rt::as_int(nv) : 1;
  if (!l.flag(list::FILTERED)) return rt::dbskip(n);
  int count = l.num(list::LISTCOUNT);
  if (count == 0) return;
  int old = l.num(list::BUFPOS);
  // At position 0 the table already stands on match 1, so the move counts from there: skipping 1
  // leads to match 2, and skipping -1 stays before the start.
  int pos = old + n + (old == 0 ? 1 : 0);
  if (pos < 1) {
    l.set_num(list::BUFPOS, 0);
    goto_entry(l, 1);
  } else if (pos > count) {
    l.set_num(list::BUFPOS, count + 1);
    goto_entry(l, last_match_entry(count));
  } else if (pos > klrecf() - 1) {
    // Beyond the buffer the table's own filter counts matching records for us.
    l.set_num(list::BUFPOS, pos);
    // Past the end the table is on the last match, one short of BUFPOS. With 500 matches, going
    // from 501 by -3 gives position 498, which is a skip of -2 from record 500 of the list.
    rt::dbskip(old == count + 1 ? n + 1 : n);
  } else {
    l.set_num(list::BUFPOS, pos);
    goto_entry(l, pos);
  }
}

// When filtered, the answer comes from BUFPOS, because the table stands on a real match even when
// the list is past its edge. FEOF works the same way.
bool FBOF(const Value& lv) {
  Ref l(lv);
  if (l.flag(list::FILTERED)) return l.num(list::BUFPOS) == 0;
  return rt::bof();
}

bool FEOF(const Value& lv) {
  Ref l(lv);
  if (l.flag(list::FILTERED)) return l.num(list::BUFPOS) > l.num(list::LISTCOUNT);
  return rt::eof();
}

namespace {

// Prefers the registered NUM_STR; without it, pads with leading zeros, so 7 in width 2 becomes
// "07". Longer numbers are not cut.
std::string num_str(int n, int w) {
  static const rt::Fn fNUM_STR("NUM_STR");
  if (fNUM_STR.exists()) return rt::as_str(fNUM_STR({Value::number(n), Value::number(w)}));
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < w) digits.insert(0, w - digits.size(), '0');
  return digits;
}

const rt::FieldInfo* field_info(const std::vector<rt::FieldInfo>& s, int field) {
  if (field < 1 || static_cast<size_t>(field) > s.size()) return nullptr;
  return &s[field - 1];
}

// Answers NIL for types without a picture here, such as logical and memo, and for a field number
// out of range.
Value defpict(const rt::FieldInfo* f, const Value& width) {
  if (!f) return Value();
  switch (f->type) {
    case 'C':
      if (width.is_num()) return Value::chars("@S" + num_str(rt::as_int(width), 2));
      return Value::chars(std::string(f->len, 'X'));
    case 'N':
      if (f->dec == 0) return Value::chars(std::string(f->len, '9'));
      // The point takes one place of the length: length 8 with 2 decimals gives 5 nines, a point
      // and 2 nines.
      return Value::chars(std::string(std::max(0, f->len - 1 - f->dec), '9') + "." +
                          std::string(f->dec, '9'));
    case 'D': return Value::chars("@D");
    default: return Value();
  }
}

Value empvar(const rt::FieldInfo* f) {
  if (!f) return Value();
  switch (f->type) {
    // Blanks to the full field length, so that the edit field is as wide as the column.
    case 'C': return Value::chars(std::string(f->len, ' '));
    case 'N': return Value::number(0);
    case 'D': return Value::empty_date();
    case 'L': return Value::logical(false);
    default: return Value();
  }
}

}  // namespace

Value DEFPICT(int field, const Value& width) { return defpict(field_info(rt::dbstruct(), field), width); }
Value EMPVAR(int field) { return empvar(field_info(rt::dbstruct(), field)); }

// Writes one GETnn variable per field, either from the current record or empty for a new one. An
// existing picture array that is too short grows; entries beyond the field count are left alone.
void FLMSFLD(Value* pictures, bool from_record, const Value& width) {
  std::vector<rt::FieldInfo> s = rt::dbstruct();
  int n = static_cast<int>(s.size());
  if (pictures && !pictures->is_array()) *pictures = Value::array(std::vector<Value>(n));
  for (int i = 1; i <= n; ++i) {
    xb::memvar_put("GET" + num_str(i, 2), from_record ? rt::fieldget(i) : empvar(&s[i - 1]));
    if (pictures) {
      auto& items = pictures->arr().items;
      if (items.size() < static_cast<size_t>(i)) items.resize(i);
      items[i - 1] = defpict(&s[i - 1], width);
    }
  }
}

}  // namespace kwz

// ---- registered names ----
namespace {
using kwz::xb::Value;
}

XB_FUNCTION(INITLIST) { return kwz::INITLIST(); }
XB_FUNCTION(FGOTOP) {
  kwz::FGOTOP(args[0]);
  return Value();
}
XB_FUNCTION(FGOBOT) {
  kwz::FGOBOT(args[0]);
  return Value();
}
XB_FUNCTION(FSKIP) {
  kwz::FSKIP(args[0], args[1]);
  return Value();
}
XB_FUNCTION(FBOF) { return Value::logical(kwz::FBOF(args[0])); }
XB_FUNCTION(FEOF) { return Value::logical(kwz::FEOF(args[0])); }
XB_FUNCTION(DEFPICT) { return kwz::DEFPICT(kwz::rt::as_int(args[0]), args[1]); }
XB_FUNCTION(EMPVAR) { return kwz::EMPVAR(kwz::rt::as_int(args[0])); }
XB_FUNCTION(FLMSFLD) {
  Value pict = args[0];
  // A variable passed by reference counts even when it holds NIL: the caller wants the array
  // created.
  bool want = args.has(0) || args.by_ref(0);
  kwz::FLMSFLD(want ? &pict : nullptr, kwz::rt::as_bool(args[1]), args[2]);
  // Hands the value back, since FLMSFLD may have replaced it with a new array.
  if (want) args.set_ref(0, pict);
  return Value();
}
