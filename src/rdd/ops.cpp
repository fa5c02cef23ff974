/*
 * Wraps an area's own moves so that related child areas follow, and builds scanning, locating and
 * structure handling on top of them. Code that moves a record pointer for a program goes through
 * the db_ functions, as they call after_move once the move is done. for_each_record is the common
 * scan: it applies a Scope and calls back for each match, and db_locate stops it at the first hit.
 * The condition kept in the area by db_locate is what db_continue resumes with.
 */
#include "rdd/ops.h"

#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/symbol.h"

namespace kwz::rdd {

void after_move(Area& a) {
  if (!a.relations.empty()) a.sync_children();
}

bool db_go_top(Area& a) {
  bool r = a.go_top();
  after_move(a);
  return r;
}

bool db_go_bottom(Area& a) {
  bool r = a.go_bottom();
  after_move(a);
  return r;
}

bool db_go_to(Area& a, const Value& id) {
  bool r = a.go_to_id(id);
  // The children are synchronised whatever the move answered, since a failed move may still have
  // changed the position.
  after_move(a);
  return r;
}

bool db_skip(Area& a, int64_t n) {
  bool r = a.skip(n);
  after_move(a);
  return r;
}

bool db_seek(Area& a, const Value& key, bool soft, bool last) {
  bool r = a.seek(key, soft, last);
  after_move(a);
  return r;
}

bool db_append(Area& a, bool release_locks) {
  bool r = a.append(release_locks);
  after_move(a);
  return r;
}

Scope scope_from(const Value& for_b, const Value& while_b, const Value& next, const Value& record,
                 const Value& rest) {
  Scope s;
  // Values of the wrong type are dropped and leave the Scope's own defaults, which for_each_record
  // reads as "not given": NIL for the blocks and the record, a negative number for next.
  if (for_b.is_block()) s.for_block = for_b;
  if (while_b.is_block()) s.while_block = while_b;
  if (next.is_num()) s.next = next.num_as<int64_t>();
  if (record.is_num()) s.record = record;
  s.rest = rest.is_logical() && rest.logical();
  return s;
}

namespace {

bool truth(const Value& block) {
  Value v = xb::eval(block);
  // A result that is not logical counts as false rather than raising an error.
  return v.is_logical() && v.logical();
}

}  // namespace

// Calls fn for the records in scope and answers how many calls were made. It runs inside with_area
// for a's number, because the blocks are evaluated against the current area.
int64_t for_each_record(Area& a, const Scope& s, const std::function<bool()>& fn) {
  return with_area(a.number, [&]() -> Value {
           int64_t calls = 0;
           // A RECORD scope takes precedence over NEXT and REST. At most one record is visited,
           // its WHILE and FOR still apply, and what fn answers makes no difference.
           if (!s.record.is_nil()) {
             db_go_to(a, s.record);
             if (!a.eof_flag()) {
               if (!s.while_block.is_nil() && !truth(s.while_block)) return Value::integer(0);
               if (s.for_block.is_nil() || truth(s.for_block)) {
                 ++calls;
                 fn();
               }
             }
             return Value::integer(calls);
           }
           // The scan starts at the top only when nothing ties it to the current record. WHILE,
           // NEXT and REST each start where the area stands; NEXT 0 therefore neither moves nor
           // calls.
           if (s.while_block.is_nil() && s.next < 0 && !s.rest) db_go_top(a);
           int64_t seen = 0;
           while (!a.eof_flag()) {
             // NEXT counts records visited, not matches: with NEXT 5 and a FOR that holds for 2 of
             // them, fn is called twice.
             if (s.next >= 0 && seen >= s.next) break;
             if (!s.while_block.is_nil() && !truth(s.while_block)) break;
             if (s.for_block.is_nil() || truth(s.for_block)) {
               ++calls;
               // Leaving before db_skip keeps the pointer on the record where fn answered false.
               // db_locate relies on this to end on its hit.
               if (!fn()) break;
             }
             ++seen;
             db_skip(a, 1);
           }
           return Value::integer(calls);
         })
      .num();
}

bool db_locate(Area& a, const Scope& s) {
  // The condition is kept even if nothing is found, so db_continue can still use it.
  a.locate_for = s.for_block;
  a.locate_text.clear();
  bool hit = false;
  Scope scan = s;
  // FOR is taken out of the scan and tested in the callback, where a match can answer false and
  // stop the loop.
  scan.for_block = Value();
  Value cond = s.for_block;
  for_each_record(a, scan, [&] {
    if (cond.is_nil() || truth(cond)) {
      hit = true;
      return false;
    }
    return true;
  });
  // Set after the scan because moves can reset the flag, as MemArea::go_to does.
  a.found = hit;
  return hit;
}

bool db_continue(Area& a) {
  // Without an earlier locate condition there is nothing to resume: found becomes false and the
  // record pointer does not move.
  if (a.locate_for.is_nil()) {
    a.found = false;
    return false;
  }
  Value cond = a.locate_for;
  bool hit = false;
  with_area(a.number, [&] {
    // Stepping off the current record first keeps the last hit from being found again. Only the
    // FOR condition was stored, so the search runs to end of file regardless of the earlier WHILE
    // or NEXT.
    db_skip(a, 1);
    while (!a.eof_flag()) {
      if (truth(cond)) {
        hit = true;
        break;
      }
      db_skip(a, 1);
    }
    return Value();
  });
  a.found = hit;
  return hit;
}

Value field_get(Area& a, int n) {
  Value v;
  if (n < 1 || n > static_cast<int>(a.fields.size())) return v;
  // When the area cannot supply the value, a blank of the field's type is used; NIL is left for a
  // position out of range.
  if (!a.get_value(n, v)) v = Area::blank_value(a.fields[n - 1]);
  return v;
}

Value struct_array(const Area& a) {
  std::vector<Value> rows;
  for (const FieldInfo& f : a.fields) {
    // The row layout of name, type, length, decimals is the one struct_from_array reads, so the
    // result can be passed to DBCREATE.
    rows.push_back(Value::array(std::vector<Value>{Value::chars(f.name),
                                                   Value::chars(std::string(1, f.type)),
                                                   Value::integer(f.len), Value::integer(f.dec)}));
  }
  return Value::array(std::move(rows));
}

std::vector<FieldInfo> struct_from_array(const Value& arr, std::string_view operation) {
  // The checks below count on xb::fail not returning, as the lines after them use the value
  // without testing it again.
  auto bad = [&] { xb::fail(xb::EG_ARG, 1014, std::string(operation)); };
  std::vector<FieldInfo> out;
  if (!arr.is_array()) bad();
  for (const Value& row : arr.arr().items) {
    // Name and type are required; length and decimals may be missing and then start as 0.
    if (!row.is_array() || row.arr().size() < 2) bad();
    const auto& it = row.arr().items;
    if (!it[0].is_char() || !it[1].is_char() || it[1].str().empty()) bad();
    FieldInfo f;
    f.name = xb::upper_name(it[0].str());
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(it[1].str()[0])));
    f.len = it.size() > 2 && it[2].is_num() ? it[2].num_as<int>() : 0;
    f.dec = it.size() > 3 && it[3].is_num() ? it[3].num_as<int>() : 0;
    // Types of fixed width override what the caller gave: {"due", "date", 20, 2} becomes DUE, type
    // D, length 8, no decimals, as only the first letter of the type counts. C, N and F keep the
    // numbers as passed.
    switch (f.type) {
      case 'D': f.len = 8; f.dec = 0; break;
      case 'L': f.len = 1; f.dec = 0; break;
      case 'M': f.len = 10; f.dec = 0; break;
      case 'C': case 'N': case 'F': break;
      // The binary kinds of the extended family have one width each; a double keeps the
      // decimals it shows with.
      case 'I': f.len = 4; f.dec = 0; break;
      case 'T': f.len = 8; f.dec = 0; break;
      case 'Y': f.len = 8; f.dec = 4; break;
      case 'B': f.len = 8; break;
      // The engine's own tables: auto-increment integer, binary memo, varying text.
      case '+': case 'W': f.len = 4; f.dec = 0; break;
      case 'V': f.dec = 0; break;
      default: bad();
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool type_fits(const FieldInfo& f, const Value& v) {
  switch (f.type) {
    case 'C': case 'M': return v.is_char();
    case 'N': return v.is_num();
    case 'D': return v.is_date();
    case 'L': return v.is_logical();
  }
  return false;
}

}  // namespace kwz::rdd
