// xBase functions: work areas, moves, records and fields, filters, loops, drivers.
#include <algorithm>

#include "rdd/fn_util.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/set.h"
#include "xbase/symbol.h"

namespace kwz::rdd {

using namespace fn;

// ---------------------------------------------------------------- areas

XB_FUNCTION(DBUSEAREA) {
  // Arguments of the wrong type or left out take defaults: no new area, empty driver and alias,
  // not read-only. Shared mode falls back to the opposite of the exclusive setting, so with that
  // setting on and no fifth argument the table opens unshared.
  use_area(opt_bool(args, 0, false), opt_str(args, 1), opt_str(args, 2), opt_str(args, 3),
           opt_bool(args, 4, !xb::settings().exclusive), opt_bool(args, 5, false));
  return {};
}

XB_FUNCTION(DBCLOSEAREA) {
  close_area();
  return {};
}

XB_FUNCTION(DBCLOSEALL) {
  close_all();
  return {};
}

XB_FUNCTION(DBSELECTAREA) {
  // A number is taken as an area and a text as an alias; an argument of another type leaves the
  // selection as it was.
  if (args[0].is_num()) {
    select_area(args[0].num_as<int>());
  } else if (args[0].is_char()) {
    select_alias(args[0].str());
  }
  return {};
}

XB_FUNCTION(SELECT) {
  // With a text, the number of the area under that alias is looked up and the selection stays put.
  // Other arguments are ignored and the current area's number is the answer.
  if (args[0].is_char()) {
    std::string a = args[0].str();
    return num(alias_area(a));
  }
  return num(current_number());
}

XB_FUNCTION(ALIAS) {
  int n = args[0].is_num() ? args[0].num_as<int>() : current_number();
  Area* a = area_at(n);
  // A missing area and one without an open table both answer an empty text, so the caller needs no
  // separate test.
  return str(a && a->open ? a->alias : std::string());
}

XB_FUNCTION(USED) { return lg(used() != nullptr); }

XB_FUNCTION(NETERR) {
  // The flag is read before it is changed, so NETERR(.F.) still answers the state it has just
  // cleared.
  bool old = net_err();
  if (args[0].is_logical()) set_net_err(args[0].logical());
  return lg(old);
}

// ---------------------------------------------------------------- moves and flags

XB_FUNCTION(DBGOTOP) {
  db_go_top(current_or_raise("DBGOTOP"));
  return {};
}

XB_FUNCTION(DBGOBOTTOM) {
  db_go_bottom(current_or_raise("DBGOBOTTOM"));
  return {};
}

XB_FUNCTION(DBGOTO) {
  db_go_to(current_or_raise("DBGOTO"), args[0]);
  return {};
}

XB_FUNCTION(DBSKIP) {
  Area& a = current_or_raise("DBSKIP");
  // Without a number the move is one record forward. DBSKIP(0) also goes through db_skip, so
  // related child areas are synchronised even when the position stays the same.
  db_skip(a, args[0].is_num() ? args[0].num_as<int64_t>() : 1);
  return {};
}

XB_FUNCTION(BOF) {
  // used() is null when no table is open; BOF, EOF and FOUND then all answer false instead of
  // raising.
  Area* a = used();
  return lg(a && a->bof);
}

XB_FUNCTION(EOF) {
  Area* a = used();
  return lg(a && a->eof_flag());
}

XB_FUNCTION(FOUND) {
  Area* a = used();
  return lg(a && a->found);
}

XB_FUNCTION(RECNO) {
  Area* a = used();
  uint32_t r = 0;
  if (a) a->record_number(r);
  // STR(RECNO()) is 7 wide, as long as the number has no more digits than that.
  return Value::integer(r, r < 10000000 ? 7 : 0);
}

static Value lastrec() {
  Area* a = used();
  uint32_t r = 0;
  if (a) a->record_count(r);
  return num(r);
}
XB_FUNCTION(RECCOUNT) { return lastrec(); }
XB_FUNCTION(LASTREC) { return lastrec(); }

XB_FUNCTION(RECSIZE) {
  Area* a = used();
  Value v;
  if (a) a->info(DBI_GETRECSIZE, v);
  // v stays NIL when there is no table or nothing was filled in; the type test turns that into 0,
  // so the caller gets a number either way.
  return v.is_num() ? v : num(0);
}

XB_FUNCTION(DBINFO) {
  Area* a = used();
  Value v;
  // An unused area or a code that is not a number leaves v as NIL, and NIL is the answer.
  if (a && args[0].is_num()) a->info(args[0].num_as<int>(), v);
  return v;
}

// ---------------------------------------------------------------- records

XB_FUNCTION(DBAPPEND) {
  Area& a = current_or_raise("DBAPPEND");
  bool ok = db_append(a, opt_bool(args, 0, true));
  // The function itself answers NIL, so NETERR() is how a program learns that the append failed.
  // Setting it on success too clears a failure left by an earlier call.
  set_net_err(!ok);
  return {};
}

XB_FUNCTION(DBDELETE) {
  // Unlike DELETED or DBCOMMIT, which pass quietly over an unused area, deleting and recalling go
  // through current_or_raise.
  current_or_raise("DBDELETE").del();
  return {};
}

XB_FUNCTION(DBRECALL) {
  current_or_raise("DBRECALL").recall();
  return {};
}

XB_FUNCTION(DELETED) {
  Area* a = used();
  bool d = false;
  // At end of file the area is not asked at all and d keeps its false, so the position past the
  // last record never counts as deleted.
  if (a && !a->eof_flag()) a->deleted(d);
  return lg(d);
}

XB_FUNCTION(DBCOMMIT) {
  if (Area* a = used()) a->flush();
  return {};
}

XB_FUNCTION(DBCOMMITALL) {
  // Area numbers start at 1 and kMaxAreas is included. Areas are fetched by number, without
  // selecting them, so the current area is the same afterwards.
  for (int n = 1; n <= kMaxAreas; ++n)
    if (Area* a = area_at(n); a && a->open) a->flush();
  return {};
}

// ---------------------------------------------------------------- fields

XB_FUNCTION(FIELDGET) {
  Area* a = used();
  if (!a || !args[0].is_num()) return {};
  // The range check is left to field_get, which answers NIL for a position outside 1 to the field
  // count.
  return field_get(*a, args[0].num_as<int>());
}

XB_FUNCTION(FIELDPUT) {
  Area* a = used();
  if (!a || !args[0].is_num()) return {};
  int n = args[0].num_as<int>();
  // The position is checked before put_value, so a bad one answers NIL and writes nothing.
  if (n < 1 || n > a->field_count()) return {};
  a->put_value(n, args[1]);
  // The answer is the value passed in, not the one stored. In a MemArea character field of length
  // 3, "ABCDE" is kept as "ABC" but answered whole.
  return args[1];
}

static Value fieldname(Args& args) {
  Area* a = used();
  std::string name;
  // The name starts out empty, and an unused area or a non-numeric argument leaves it so.
  if (a && args[0].is_num()) a->field_name(args[0].num_as<int>(), name);
  return str(name);
}
XB_FUNCTION(FIELDNAME) { return fieldname(args); }
XB_FUNCTION(FIELD) { return fieldname(args); }

XB_FUNCTION(FIELDPOS) {
  Area* a = used();
  if (!a || !args[0].is_char()) return num(0);
  // Names are compared in upper case and without trailing blanks, so "name  " is looked up as
  // "NAME".
  std::string n = xb::upper_name(args[0].str());
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return num(a->field_index(n));
}

XB_FUNCTION(FCOUNT) {
  Area* a = used();
  return num(a ? a->field_count() : 0);
}

XB_FUNCTION(DBSTRUCT) {
  Area* a = used();
  // An unused area gives an empty array rather than NIL, so a loop over the result simply does
  // nothing.
  return a ? struct_array(*a) : Value::array(std::vector<Value>{});
}

// Fills up to four caller-supplied arrays in place, with names, types, lengths and decimals in
// that order. An argument that is not an array is skipped, so one attribute can be asked for
// without the others.
XB_FUNCTION(AFIELDS) {
  Area* a = used();
  if (!a) return num(0);
  size_t n = a->fields.size();
  size_t filled = 0;
  for (int k = 0; k < 4; ++k) {
    if (!args[k].is_array()) continue;
    xb::Array& arr = args[k].arr();
    // The arrays are never grown: fields beyond an array's size are dropped, and elements beyond
    // the field count keep their old contents.
    size_t m = std::min(n, arr.size());
    for (size_t i = 0; i < m; ++i) {
      const FieldInfo& f = a->fields[i];
      switch (k) {
        case 0: arr.items[i] = str(f.name); break;
        case 1: arr.items[i] = str(std::string(1, f.type)); break;
        case 2: arr.items[i] = num(f.len); break;
        case 3: arr.items[i] = num(f.dec); break;
      }
    }
    filled = std::max(filled, m);
  }
  // With any of the four arguments given, the answer is the longest stretch filled: 5 fields with
  // arrays of 3 and 4 elements answer 4. With none given it is the field count, 5.
  return num(static_cast<double>(args.has(0) || args.has(1) || args.has(2) || args.has(3) ? filled : n));
}

// ---------------------------------------------------------------- filters and loops

XB_FUNCTION(DBSETFILTER) {
  Area& a = current_or_raise("DBSETFILTER");
  // Without a block the call ends before clear_filter, so a filter already set stays in force.
  if (!args[0].is_block()) return {};
  // A new filter replaces the old one everywhere, the driver's copy included.
  a.clear_filter();
  a.set_filter(args[0], opt_str(args, 1));
  return {};
}

XB_FUNCTION(DBCLEARFILTER) {
  if (Area* a = used()) a->clear_filter();
  return {};
}

XB_FUNCTION(DBFILTER) {
  Area* a = used();
  return str(a ? a->filter_text : std::string());
}

XB_FUNCTION(DBEVAL) {
  Area& a = current_or_raise("DBEVAL");
  if (!args[0].is_block()) xb::fail(xb::EG_ARG, 2019, "DBEVAL");
  Value block = args[0];
  // The block's own result is ignored; the constant true keeps the scan going until the scope
  // ends. The scope arguments are FOR, WHILE, NEXT, RECORD and REST, here shifted by one because
  // the block comes first.
  for_each_record(a, scope_from(args[1], args[2], args[3], args[4], args[5]), [&] {
    xb::eval(block);
    return true;
  });
  return {};
}

XB_FUNCTION_NAMED("__DBLOCATE", xbfn_dblocate) {
  Area& a = current_or_raise("__DBLOCATE");
  // The outcome is not returned: db_locate leaves it in the area's found flag, which FOUND()
  // reads, and keeps the condition there for __DBCONTINUE.
  db_locate(a, scope_from(args[0], args[1], args[2], args[3], args[4]));
  return {};
}

XB_FUNCTION_NAMED("__DBCONTINUE", xbfn_dbcontinue) {
  Area& a = current_or_raise("__DBCONTINUE");
  db_continue(a);
  return {};
}

// ---------------------------------------------------------------- drivers

XB_FUNCTION(RDDREGISTER) {
  // Drivers register themselves from C++ at start; a name already known answers 1
  // (the runtime's "already registered"), an unknown one 0.
  if (!args[0].is_char()) return num(0);
  return num(find_driver(args[0].str()) ? 1 : 0);
}

XB_FUNCTION(RDDSETDEFAULT) {
  std::string old = default_driver();
  if (args[0].is_char()) {
    // An unknown name is handed to driver_or_raise before set_default_driver is reached, so that
    // the default is only changed to a driver that exists.
    if (!find_driver(args[0].str())) driver_or_raise(args[0].str(), "RDDSETDEFAULT");
    set_default_driver(args[0].str());
  }
  return str(old);
}

XB_FUNCTION(DBSETDRIVER) {
  std::string old = default_driver();
  if (args[0].is_char()) {
    if (!find_driver(args[0].str())) driver_or_raise(args[0].str(), "DBSETDRIVER");
    set_default_driver(args[0].str());
  }
  return str(old);
}

XB_FUNCTION(RDDLIST) {
  std::vector<Value> out;
  for (const std::string& n : driver_names()) out.push_back(str(n));
  return Value::array(std::move(out));
}

XB_FUNCTION(RDDNAME) {
  Area* a = used();
  return str(a ? a->driver_name() : std::string());
}

}  // namespace kwz::rdd
