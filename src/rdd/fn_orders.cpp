// xBase functions: orders and seek, relations, locks, pack and zap.
#include "rdd/fn_util.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/set.h"
#include "xbase/symbol.h"

namespace kwz::rdd {
namespace {

using namespace fn;

// An order argument: a number or a text names one; anything else (or 0 / "") none.
Value order_arg(const Value& v) {
  // 0 falls through both tests and becomes NIL. In a text only trailing blanks go: " TAG " becomes
  // " TAG", and a text of blanks alone becomes NIL.
  if (v.is_num() && v.num() != 0) return v;
  if (v.is_char()) {
    std::string s = v.str();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty()) return str(s);
  }
  return {};
}

// Order information of the current area; `dflt` when the area is unused or the request fails.
Value order_info(int code, const Value& order, const Value& bag, Value dflt) {
  Area* a = used();
  if (!a) return dflt;
  Value out = dflt;
  // The default is answered on failure even if out was partly written. On success out is used, and
  // since it started as the default, a driver that answers true without filling it still yields a
  // sensible value.
  if (!a->order_info(code, order_arg(order), bag, out)) return dflt;
  return out;
}

}  // namespace

XB_FUNCTION(DBSEEK) {
  Area& a = current_or_raise("DBSEEK");
  // An explicit logical wins over the SOFTSEEK setting, so .F. forces an exact seek while the
  // setting is on. The third argument has no such setting behind it and counts only when it is .T.
  bool soft = args[1].is_logical() ? args[1].logical() : xb::settings().softseek;
  bool last = args[2].is_logical() && args[2].logical();
  db_seek(a, args[0], soft, last);
  // The answer is the area's found flag, not the result of db_seek, so DBSEEK and a following
  // FOUND() agree.
  return lg(a.found);
}

XB_FUNCTION(ORDCONDSET) {
  Area& a = current_or_raise("ORDCONDSET");
  OrderCondition& c = a.order_cond;
  // Starting from a fresh condition keeps leftovers of an earlier ORDCONDSET out. The result waits
  // in the area until order_create has run, which resets it.
  c = OrderCondition();
  c.active = true;
  if (args[0].is_char()) c.for_text = args[0].str();
  // The blocks are stored as given, NIL included; the numeric settings below turn anything that is
  // not a number into 0.
  c.for_block = args[1];
  c.all = args[2].is_logical() && args[2].logical();
  c.while_block = args[3];
  c.eval_block = args[4];
  c.interval = args[5].is_num() ? args[5].num_as<int>() : 0;
  c.start = args[6].is_num() ? args[6].num_as<int>() : 0;
  c.next = args[7].is_num() ? args[7].num_as<int>() : 0;
  c.record = args[8].is_num() ? args[8].num_as<int>() : 0;
  c.rest = args[9].is_logical() && args[9].logical();
  c.descending = args[10].is_logical() && args[10].logical();
  c.use_current = args[13].is_logical() && args[13].logical();
  return lg(true);
}

// Common part of ORDCREATE and DBCREATEINDEX. The condition left by ORDCONDSET is not passed along
// here; it sits in a.order_cond while the area builds the order.
static void order_create(Args& args, const Value& bag, const Value& tag, const Value& key,
                         const Value& block, const Value& unique) {
  Area& a = current_or_raise("ORDCREATE");
  OrderCreateInfo oc;
  if (bag.is_char()) oc.bag = bag.str();
  if (tag.is_char()) oc.tag = tag.str();
  if (key.is_char()) oc.key_text = key.str();
  oc.key_block = block;
  oc.unique = unique.is_logical() ? unique.logical() : xb::settings().unique;
  while (!oc.bag.empty() && oc.bag.back() == ' ') oc.bag.pop_back();
  while (!oc.tag.empty() && oc.tag.back() == ' ') oc.tag.pop_back();
  a.order_create(oc);
  // The condition serves one creation only. Without this reset the next order would silently
  // inherit its FOR text and other settings.
  a.order_cond = OrderCondition();
  // Building an order may leave the area on a different record, so related child areas have to be
  // brought along.
  after_move(a);
}

XB_FUNCTION(ORDCREATE) {
  order_create(args, args[0], args[1], args[2], args[3], args[4]);
  return {};
}

XB_FUNCTION(DBCREATEINDEX) {
  // This older form has no tag argument: a NIL tag leaves oc.tag empty, and key, block and unique
  // move up by one position.
  order_create(args, args[0], Value(), args[1], args[2], args[3]);
  return {};
}

XB_FUNCTION(ORDLISTADD) {
  Area& a = current_or_raise("ORDLISTADD");
  if (args[0].is_char()) a.order_list_add(args[0].str());
  // The focus changes only when a second argument names an order. 0 or a blank text also gets
  // here, but order_arg passes it on as NIL.
  if (args[1].is_char() || args[1].is_num()) {
    Value answer;
    a.order_focus(order_arg(args[1]), answer);
  }
  return {};
}

XB_FUNCTION(ORDLISTCLEAR) {
  if (Area* a = used()) a->order_list_clear();
  return {};
}

XB_FUNCTION(ORDLISTREBUILD) {
  if (Area* a = used()) {
    a->order_list_rebuild();
    // The rebuild ends on the first record, and going there through db_go_top moves the child
    // areas too.
    db_go_top(*a);
  }
  return {};
}

XB_FUNCTION(ORDSETFOCUS) {
  Area* a = used();
  if (!a) return str("");
  Value answer = str("");
  // The order stays NIL when the argument is neither number nor text. A number is passed
  // unchanged, 0 included, and a blank text becomes 0, so ORDSETFOCUS("  ") and ORDSETFOCUS() make
  // different requests.
  Value order;
  if (args[0].is_num()) order = args[0];
  else if (args[0].is_char()) order = order_arg(args[0]).is_nil() ? num(0) : order_arg(args[0]);
  a->order_focus(order, answer);
  return answer.is_char() ? answer : str("");
}

// These one-line functions differ only in code and default. Most take the order first and the bag
// second, the reverse of ORDINFO, and the default gives the answer its type when no table is open.
XB_FUNCTION(ORDNAME) { return order_info(DBOI_NAME, args[0], args[1], str("")); }
XB_FUNCTION(ORDKEY) { return order_info(DBOI_EXPRESSION, args[0], args[1], str("")); }
XB_FUNCTION(ORDFOR) { return order_info(DBOI_CONDITION, args[0], args[1], str("")); }
XB_FUNCTION(ORDBAGNAME) { return order_info(DBOI_BAGNAME, args[0], args[1], str("")); }
XB_FUNCTION(ORDKEYCOUNT) { return order_info(DBOI_KEYCOUNT, args[0], args[1], num(0)); }
XB_FUNCTION(ORDKEYNO) { return order_info(DBOI_POSITION, args[0], args[1], num(0)); }
XB_FUNCTION(ORDKEYVAL) { return order_info(DBOI_KEYVAL, Value(), Value(), Value()); }
XB_FUNCTION(ORDNUMBER) { return order_info(DBOI_NUMBER, args[0], args[1], num(0)); }
// The single argument is a bag here, not an order, so it goes into the third position.
XB_FUNCTION(ORDCOUNT) { return order_info(DBOI_ORDERCOUNT, Value(), args[0], num(0)); }
XB_FUNCTION(INDEXORD) { return order_info(DBOI_NUMBER, Value(), Value(), num(0)); }
XB_FUNCTION(INDEXKEY) { return order_info(DBOI_EXPRESSION, args[0], Value(), str("")); }

XB_FUNCTION(INDEXEXT) {
  Area* a = used();
  Value out = str("");
  if (a) {
    a->order_info(DBOI_BAGEXT, Value(), Value(), out);
    return out;
  }
  // Without a table: what the default driver would use.
  if (Driver* d = find_driver(default_driver())) {
    // The area is made only to be asked for its extension. No table is opened in it, and the
    // unique_ptr destroys it at the end of the block.
    std::unique_ptr<Area> tmp = d->new_area();
    tmp->order_info(DBOI_BAGEXT, Value(), Value(), out);
  }
  return out;
}

XB_FUNCTION(ORDDESTROY) {
  // The argument is passed as it is, without order_arg, so trailing blanks are not trimmed and 0
  // is not turned into NIL.
  if (Area* a = used()) a->order_destroy(args[0]);
  return {};
}

// ORDSCOPE(nWhich, [xValue]): answers the scope in force before; a second argument sets it
// (NIL passed explicitly clears it).
XB_FUNCTION(ORDSCOPE) {
  Area* a = used();
  if (!a || !args[0].is_num()) return {};
  int which = args[0].num_as<int>();
  Value old;
  // The old scope must be fetched before set_scope replaces it.
  a->scope_info(which, old);
  if (args.size() > 1) {
    a->set_scope(which, args[1]);
  }
  return old;
}

XB_FUNCTION(ORDINFO) {
  if (!args[0].is_num()) return {};
  // The program passes code, bag, order, while the helper wants the order before the bag; hence
  // args[2] ahead of args[1].
  return order_info(args[0].num_as<int>(), args[2], args[1], Value());
}

// ---------------------------------------------------------------- relations

XB_FUNCTION(DBSETRELATION) {
  Area& a = current_or_raise("DBSETRELATION");
  Relation r;
  r.child = area_of_value(args[0]);
  r.key = args[1];
  if (args[2].is_char()) r.key_text = args[2].str();
  r.scoped = args[3].is_logical() && args[3].logical();
  // A block given by the caller wins. The text is compiled only when there is no block, and it
  // stays in key_text, where DBRELATION reads it.
  if (!r.key.is_block() && !r.key_text.empty()) {
    r.key = Value::block(xb::compile_expr(r.key_text));
  }
  // The child must be an existing area other than the parent itself. The test stands before
  // set_relation so that a bad relation is not stored.
  if (r.child < 1 || r.child == a.number || !area_at(r.child)) {
    xb::fail(xb::EG_NOALIAS, 1002, "DBSETRELATION");
  }
  a.set_relation(r);
  // The child is positioned at once for the parent's current record, not only at the next move.
  after_move(a);
  return {};
}

XB_FUNCTION(DBCLEARRELATION) {
  if (Area* a = used()) a->clear_relations();
  return {};
}

XB_FUNCTION(DBRELATION) {
  Area* a = used();
  size_t n = args[0].is_num() ? static_cast<size_t>(args[0].num()) : 1;
  // Relations count from 1. Testing n < 1 first matters because n is unsigned and n - 1 would wrap
  // round for 0.
  if (!a || n < 1 || n > a->relations.size()) return str("");
  return str(a->relations[n - 1].key_text);
}

XB_FUNCTION(DBRSELECT) {
  Area* a = used();
  size_t n = args[0].is_num() ? static_cast<size_t>(args[0].num()) : 1;
  if (!a || n < 1 || n > a->relations.size()) return num(0);
  return num(a->relations[n - 1].child);
}

// ---------------------------------------------------------------- locks

XB_FUNCTION(RLOCK) {
  Area* a = used();
  bool r = false;
  // Record 0 stands for no particular record; DBRLOCK() without a number makes the same request. r
  // starts false, so an unused area answers that the lock failed.
  if (a) a->lock(0, kLockExclusive, r);
  return lg(r);
}

XB_FUNCTION(FLOCK) {
  Area* a = used();
  bool r = false;
  if (a) a->lock(0, kLockFile, r);
  return lg(r);
}

XB_FUNCTION(DBRLOCK) {
  Area* a = used();
  bool r = false;
  if (!a) return lg(false);
  // A numbered record is asked for with kLockMultiple, the form without a number with
  // kLockExclusive. A negative number becomes UINT32_MAX in record_arg.
  if (args[0].is_num()) a->lock(record_arg(args[0]), kLockMultiple, r);
  else a->lock(0, kLockExclusive, r);
  return lg(r);
}

XB_FUNCTION(DBRUNLOCK) {
  // Without a number this passes 0, exactly what DBUNLOCK does.
  if (Area* a = used()) a->unlock(args[0].is_num() ? record_arg(args[0]) : 0);
  return {};
}

XB_FUNCTION(DBUNLOCK) {
  if (Area* a = used()) a->unlock(0);
  return {};
}

XB_FUNCTION(DBUNLOCKALL) {
  for (int n = 1; n <= kMaxAreas; ++n)
    if (Area* a = area_at(n); a && a->open) a->unlock(0);
  return {};
}

XB_FUNCTION(DBRLOCKLIST) {
  Area* a = used();
  Value v;
  if (a) a->info(DBI_GETLOCKARRAY, v);
  return v.is_array() ? v : Value::array(std::vector<Value>{});
}

// ---------------------------------------------------------------- maintenance

XB_FUNCTION_NAMED("__DBPACK", xbfn_dbpack) {
  Area& a = current_or_raise("__DBPACK");
  a.pack();
  // Packing changes which record the area stands on, so the children are synchronised afterwards;
  // __DBZAP does the same.
  after_move(a);
  return {};
}

XB_FUNCTION_NAMED("__DBZAP", xbfn_dbzap) {
  Area& a = current_or_raise("__DBZAP");
  a.zap();
  after_move(a);
  return {};
}

}  // namespace kwz::rdd
