// The DBE driver: orders, seek, filters, scopes, relations and locks.
#include <cstring>

#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/set.h"

namespace kwz::driver {

namespace e = kwz::engine;

namespace {

Value text(std::string s) { return Value::chars(std::move(s)); }

// A scope or key value as the engine's text.
std::string value_text(const Value& v) {
  // Text passes through unchanged, a number loses its padding, a date becomes its dtos text and a
  // logical becomes "T" or "F". Other types, NIL included, give an empty string.
  if (v.is_char()) return v.str();
  if (v.is_num()) return xb::xb_str_trimmed(v);
  if (v.is_date()) return xb::dtos(v.date());
  if (v.is_logical()) return v.logical() ? "T" : "F";
  return {};
}

}  // namespace

// ---------------------------------------------------------------- seek

bool DbeArea::seek(const Value& key, bool soft, bool last) {
  std::string k;
  int32_t type = e::kSeekText;
  if (key.is_num()) {
    // A numeric key travels as the raw bytes of the double, marked by kSeekDouble, so no digits
    // are lost in a text conversion.
    double d = key.num();
    k.assign(reinterpret_cast<const char*>(&d), sizeof d);
    type = e::kSeekDouble;
  } else {
    // Character keys as they are; a date or logical key as its key text (an empty key would
    // find nothing useful).
    k = value_text(key);
  }
  // An edit still pending on the current record is committed before the seek moves away from it.
  commit_pending();
  // The soft flag matters just for a forward seek; with last set it is ignored.
  int32_t rc = last ? e::seek_last(order, k, type) : e::seek(order, k, type, soft ? e::kSeekSoft : e::kSeekHard);
  if (!moved(rc)) return false;
  bool f = false;
  // Whether a match was found is asked of the engine, because a successful return code alone does
  // not tell a hit from a soft landing on another key.
  e::found(table, &f);
  found = f;
  bof_eof_check();
  return true;
}

// ---------------------------------------------------------------- orders

bool DbeArea::order_create(const rdd::OrderCreateInfo& oc) {
  int32_t opts = 0;
  // Compound is chosen when there is no bag name or when a tag is named; a bag without a tag
  // leaves the flag off.
  if (oc.bag.empty() || !oc.tag.empty()) opts = e::kIndexCompound;
  if (order_cond.active && order_cond.descending) opts += e::kIndexDescending;
  if (oc.unique) opts += e::kIndexUnique;
  std::string cond = order_cond.active ? order_cond.for_text : std::string();
  std::string whilec;
  e::Handle target = table;
  // Building from the current order matters here when that order has a bottom scope. The scope
  // becomes a while condition and the order's handle replaces the table as the source. With key
  // NAME and bottom M the condition is NAME<="M"; a key that is not of character type gets its
  // bound unquoted, as in AGE<=40.
  if (order_cond.active && order_cond.use_current && order) {
    std::string bottom;
    if (e::get_scope(order, e::kScopeBottom, &bottom) == e::kOk && !bottom.empty()) {
      std::string key;
      e::index_key(order, &key);
      int32_t kt = 0;
      e::index_key_type(order, &kt);
      whilec = key + "<=" + (kt == e::kKeyChar ? "\"" + bottom + "\"" : bottom);
      target = order;
    }
  }
  e::Handle idx = 0;
  int32_t rc = e::create_index(target, oc.bag, oc.tag, oc.key_text, cond, whilec, opts, &idx);
  if (rc != e::kOk) {
    raise(xb::EG_CREATE, rc, oc.bag);
    return false;
  }
  // The new index becomes the controlling order, and go_top then positions by it. On the failure
  // path above, order keeps its earlier value.
  order = idx;
  return go_top();
}

// Opens a bag and accepts one that is already open as success. A controlling order that is already
// set stays; otherwise the first handle returned takes that role.
bool DbeArea::order_list_add(const std::string& bag) {
  e::Handle handles[50] = {};
  int32_t count = 0;
  int32_t rc = e::open_index_bag(table, bag, handles, 50, &count);
  if (rc != e::kOk && rc != e::kAlreadyOpen) return false;
  if (order == 0 && count > 0) order = handles[0];
  return true;
}

bool DbeArea::order_list_clear() {
  e::close_all_indexes(table);
  // The handle belonged to an index just closed, so it must not be used again.
  order = 0;
  return true;
}

// Reports the name of the controlling order and optionally switches to another. The answer is
// filled before the switch, so it names the old order even when the lookup fails and false is
// returned; a failed lookup leaves order unchanged.
bool DbeArea::order_focus(const Value& ord, Value& answer) {
  std::string name;
  if (order) {
    e::index_name(order, &name);
    if (name.size() > 128) name.resize(128);
  }
  answer = text(name);
  e::Handle h = 0;
  if (ord.is_num()) {
    int n = ord.num_as<int>();
    // Number 0 means no controlling order, so the table goes back to record order.
    if (n == 0) {
      order = 0;
      return true;
    }
    if (e::index_by_number(table, n, &h) != e::kOk) return false;
  } else if (ord.is_char()) {
    if (e::index_by_name(table, ord.str(), &h) != e::kOk) return false;
  } else {
    // A value that is neither number nor text just asks for the name and changes nothing.
    return true;
  }
  order = h;
  return true;
}

bool DbeArea::order_list_rebuild() { return e::reindex(table) == e::kOk; }

bool DbeArea::order_destroy(const Value& ord) {
  if (!ord.is_char()) return false;
  e::Handle h = 0;
  if (e::index_by_name(table, ord.str(), &h) != e::kOk) return false;
  if (e::delete_index(h) != e::kOk) return false;
  // Deleting the controlling order would leave a stale handle here, so the area falls back to no
  // order.
  if (h == order) order = 0;
  return true;
}

// Counts the keys of an order. With a bottom scope set it walks the order and counts records
// itself; without one it takes the engine's filtered record count.
bool DbeArea::key_count(e::Handle h, Value& out) {
  std::string bottom;
  if (e::get_scope(h, e::kScopeBottom, &bottom) == e::kOk && !bottom.empty()) {
    uint32_t back = 0;
    // The walk moves the table, so the record number is saved first, regardless of any filter, for
    // the go_to afterwards.
    e::record_number(table, e::kRecnoIgnoreFilter, &back);
    uint32_t n = 0;
    int32_t rc = e::go_top(h);
    bool at_end = false;
    e::at_eof(table, &at_end);
    if (!at_end && rc == e::kOk) {
      // The record reached by go_top counts as one and each skip that does not hit the end adds
      // one. With three keys in range, two skips bring n to 3 and the third reaches the end and
      // leaves the loop.
      n = 1;
      while ((rc = e::skip(h, 1)) == e::kOk) {
        e::at_eof(table, &at_end);
        if (at_end) break;
        ++n;
      }
    }
    if (!moved(rc)) return false;
    e::go_to(table, back);
    // The walk normally ends at end of file, so eof is read again after returning to the saved
    // record.
    bool f = false;
    e::at_eof(table, &f);
    eof = f;
    out = Value::integer(n);
    return true;
  }
  uint32_t c = 0;
  if (!answered(e::record_count(h, e::kCountRespectFilter, &c))) return false;
  out = Value::integer(c);
  return true;
}

Value DbeArea::key_value(e::Handle h) {
  std::string k;
  int32_t type = 0;
  if (e::current_key(h, &k, &type) != e::kOk) return text("");
  if (k.size() > 255) k.resize(255);
  switch (type) {
    case 1: return Value::logical(!k.empty() && k[0] != 0);
    // A numeric key is stored high byte first in a form that sorts bytewise: positives have the
    // sign bit set, negatives have all bits inverted. Undoing that and reversing the bytes gives a
    // little-endian double. For 1.0 the key starts BF F0; clearing the top bit gives 3F F0. For
    // -1.0 it starts 40 0F; inverting gives BF F0.
    case 2: {
      if (k.size() < 8) return text("");
      unsigned char b[8];
      std::memcpy(b, k.data(), 8);
      if (b[0] & 0x80) b[0] &= 0x7F;
      else
        for (unsigned char& c : b) c = static_cast<unsigned char>(~c);
      unsigned char r[8];
      for (int i = 0; i < 8; ++i) r[i] = b[7 - i];
      double d;
      std::memcpy(&d, r, 8);
      return Value::number(d);
    }
    case 3: return Value::date(xb::stod(std::string_view(k).substr(0, 8)));
    case 4: return text(k);
    default: return text("");
  }
}

bool DbeArea::order_info(int code, const Value& ord, const Value& bag, Value& out) {
  // The controlling order is the default. A nonzero number or a nonempty name in ord selects
  // another one, and an unknown one ends the call with false. The order count query skips this
  // lookup.
  e::Handle h = order;
  if (code != rdd::DBOI_ORDERCOUNT) {
    if (ord.is_num() && ord.num() != 0) {
      if (e::index_by_number(table, ord.num_as<int32_t>(), &h) != e::kOk) return false;
    } else if (ord.is_char() && !ord.str().empty()) {
      if (e::index_by_name(table, ord.str(), &h) != e::kOk) return false;
    }
  }
  std::string s;
  switch (code) {
    case 1:
      if (h) e::index_condition(h, &s);
      out = text(s);
      return true;
    case 2:
      if (h) e::index_key(h, &s);
      out = text(s);
      return true;
    case 3: {
      uint32_t p = 0;
      // Without an order the record number itself serves as the position; this case respects the
      // filter, while the next one ignores it.
      if (!h) e::record_number(table, e::kRecnoRespectFilter, &p);
      else if (!answered(e::key_position(h, 1, &p))) return false;
      out = Value::integer(p);
      return true;
    }
    case 4: case 51: {
      uint32_t p = 0;
      if (!h) e::record_number(table, e::kRecnoIgnoreFilter, &p);
      else if (!answered(e::key_position(h, 3, &p))) return false;
      out = Value::integer(p);
      return true;
    }
    case 5:
      if (h) e::index_name(h, &s);
      out = text(s);
      return true;
    case 6: {
      int32_t n = 0;
      if (h) e::index_order_number(h, &n);
      out = Value::integer(n);
      return true;
    }
    case 7:
      if (h) e::index_bag_name(h, e::kBagBase, &s);
      out = text(s);
      return true;
    case 8: out = text(index_ext()); return true;
    case 9: {
      int32_t n = 0;
      // A null array of capacity 0 asks for the number of orders in the named bag without
      // collecting handles; without a bag name the table's open indexes are counted.
      if (bag.is_char() && !bag.str().empty()) e::open_index_bag(table, bag.str(), nullptr, 0, &n);
      else e::index_count(table, &n);
      out = Value::integer(n);
      return true;
    }
    case 11:
      if (h) e::index_condition(h, &s);
      out = Value::logical(!s.empty());
      return true;
    case 12: case 13: case 45: {
      bool b = false;
      if (h) {
        if (code == 12) e::index_descending(h, &b);
        else if (code == 13) e::index_unique(h, &b);
        else e::index_custom(h, &b);
      }
      out = Value::logical(b);
      return true;
    }
    case 20:
      if (h) e::index_bag_name(h, e::kBagFullPath, &s);
      out = text(s);
      return true;
    case 24: {
      int32_t t = 0;
      if (h) e::index_key_type(h, &t);
      // The index is the engine's key type, matching the cases in key_value: 1 gives L, 2 N, 3 D
      // and 4 C. The range check keeps other values from reading outside the array.
      static const char* letters[] = {"", "L", "N", "D", "C"};
      out = text(t >= 1 && t <= 4 ? letters[t] : "");
      return true;
    }
    case 25: {
      int32_t n = 0;
      if (h) e::index_key_length(h, &n);
      out = Value::integer(n);
      return true;
    }
    case 26:
      if (h) return key_count(h, out);
      {
        uint32_t c = 0;
        e::record_count(table, e::kCountRespectFilter, &c);
        out = Value::integer(c);
      }
      return true;
    case 38:
      // At end of file there is no current key, so the answer is empty text.
      out = h && !eof ? key_value(h) : text("");
      return true;
    case 39: case 40: case 41: case 42: {
      // Codes 39 and 41 address the top scope, 40 and 42 the bottom. Codes 41 and 42 also clear
      // it, after the text has been read, so out carries the value from before the clearing.
      int which = (code == 39 || code == 41) ? e::kScopeTop : e::kScopeBottom;
      if (order) e::get_scope(order, which, &s);
      out = text(s);
      if ((code == 41 || code == 42) && h) e::clear_scope(h, which);
      return true;
    }
    case 52: {
      uint32_t c = 0;
      if (!answered(e::record_count(h ? h : table, e::kCountRespectScope, &c))) return false;
      out = Value::integer(c);
      return true;
    }
    case 53: {
      int32_t lvl = 0;
      e::optimized_filter_level(table, &lvl);
      // The two numberings run in opposite directions: engine level 1 is reported as 2, level 2 as
      // 1 and anything else as 0.
      out = Value::integer(lvl == 1 ? 2 : lvl == 2 ? 1 : 0);
      return true;
    }
    case 62: out = Value::logical(true); return true;
    default: return Area::order_info(code, ord, bag, out);
  }
}

// ---------------------------------------------------------------- filters and scopes

bool DbeArea::clear_filter() {
  text_block_ = nullptr;
  if (table) {
    // set_filter may have installed either kind of engine filter, so both are cleared.
    e::clear_optimized_filter(table);
    e::clear_filter(table);
  }
  return Area::clear_filter();
}

bool DbeArea::set_filter(const Value& block, const std::string& txt) {
  text_block_ = nullptr;
  if (!Area::set_filter(block, txt)) return false;
  // The block is remembered just when its own source equals the filter text, so that
  // filter_settled can later treat an engine answer on the text as an answer for the block.
  if (block.is_block() && !txt.empty() && block.block_ref()->source() == txt)
    text_block_ = block.block_ref().get();
  // The base class already holds the filter at this point, so false here means the engine did not
  // take it over, not that no filter is set.
  if (e::expression_valid(table, txt) != e::kOk) return false;
  Value opt = xb::set_value(xb::_SET_OPTIMIZE);
  int32_t rc = opt.is_logical() && opt.logical() ? e::set_optimized_filter(table, txt, 2)
                                                 : e::set_filter(table, txt);
  return rc == e::kOk;
}

// Asks the engine for the exact set of matching record numbers, taking the deleted setting into
// account. False means there is no such answer and the caller has to walk the records.
bool DbeArea::filter_records(std::vector<uint32_t>* out) {
  out->clear();
  // An order's walk goes in key order, and scopes bound it: the sets know record numbers only.
  if (!table || order || is_child() || filter_text.empty() || !filter_block.is_block()) return false;
  if (!commit_pending()) return false;
  bool answered = false;
  if (e::exact_filter_records(table, xb::settings().deleted, out, &answered) != e::kOk) {
    out->clear();
    return false;  // the walk meets the same failure and reports it
  }
  return answered;
}

// True when the engine has already decided the filter for the current state of the table. The
// pointer comparison makes sure the active block is still the one whose source matched the text in
// set_filter.
bool DbeArea::filter_settled() {
  if (!table || !text_block_ || !filter_block.is_block() ||
      filter_block.block_ref().get() != text_block_)
    return false;
  bool settled = false;
  return e::filter_answered(table, &settled) == e::kOk && settled;
}

// True just when the engine both accepted the condition and narrowed the records by it; end_assist
// takes the condition away again.
bool DbeArea::assist(const std::string& condition) {
  bool narrowed = false;
  return table && e::assist_condition(table, condition, &narrowed) == e::kOk && narrowed;
}

bool DbeArea::assist_settled() {
  bool settled = false;
  return table && e::assist_answered(table, &settled) == e::kOk && settled;
}

void DbeArea::end_assist() {
  if (table) e::clear_assist(table);
}

// Returns true even without an order or when the engine gives no scope; out is then left as the
// caller passed it. The caller's scope numbers are one lower than the engine's, hence the
// addition.
bool DbeArea::scope_info(int which, Value& out) {
  if (!order) return true;
  std::string s;
  if (e::get_scope(order, which + 1, &s) != e::kOk) return true;
  out = text(s);
  return true;
}

bool DbeArea::set_scope(int which, const Value& value) {
  if (!order) return false;
  // NIL removes the scope. Other values go in as text through value_text, so a number is sent as
  // trimmed digits here, unlike in seek.
  if (value.is_nil()) return e::clear_scope(order, which + 1) == e::kOk;
  std::string t = value_text(value);
  return e::set_scope(order, which + 1, t, e::kSeekText) == e::kOk;
}

// ---------------------------------------------------------------- relations

bool DbeArea::clear_relations() {
  Area::clear_relations();
  if (table) e::clear_relations(table);
  return true;
}

bool DbeArea::set_relation(const rdd::Relation& r) {
  // The base class records the relation first. The engine takes it over when the child is a DBE
  // area with a controlling order and there is a key text; otherwise false is returned and the
  // recorded relation is not marked by_driver.
  Area::set_relation(r);
  auto* child = dynamic_cast<DbeArea*>(rdd::area_at(r.child));
  if (!child || child->order == 0 || r.key_text.empty()) return false;
  int32_t rc = r.scoped ? e::set_scoped_relation(table, child->order, r.key_text)
                        : e::set_relation(table, child->order, r.key_text);
  if (rc != e::kOk) return false;
  relations.back().by_driver = true;
  return true;
}

// ---------------------------------------------------------------- locks

bool DbeArea::release_record_locks() {
  // Locks are fetched and released five at a time. Since released records drop off the list, each
  // query returns the next ones: twelve locks go as 5, 5 and 2. An empty batch also ends the loop,
  // so it cannot spin on kMoreLocks.
  for (;;) {
    uint32_t list[5];
    int32_t count = 0;
    int32_t rc = e::locked_records(table, list, 5, &count);
    if (rc != e::kOk && rc != e::kMoreLocks) return false;
    for (int32_t i = 0; i < count; ++i)
      if (e::unlock_record(table, list[i]) != e::kOk) return false;
    if (rc != e::kMoreLocks || count == 0) return true;
  }
}

bool DbeArea::raw_lock(int action, uint32_t rec) {
  // A table that is not shared needs no engine locks, so each request succeeds at once except a
  // table unlock, which answers false.
  if (!shared) return action != rdd::kTableUnlock;
  commit_pending();  // unlocking commits
  switch (action) {
    case rdd::kTableLock:
      if (table_locked) return true;
      if (e::lock_table(table) != e::kOk) return false;
      table_locked = true;
      return true;
    case rdd::kTableUnlock:
      if (!table_locked) return release_record_locks();
      {
        // Record locks taken before the table lock are released too. The table unlock is attempted
        // even if that failed, and ok combines both results.
        bool ok = release_record_locks();
        ok = e::unlock_table(table) == e::kOk && ok;
        table_locked = false;
        return ok;
      }
    case rdd::kRecordLock:
      // The table lock already covers each record, so record locks and unlocks are no-ops while it
      // is held.
      if (table_locked) return true;
      return e::lock_record(table, rec) == e::kOk;
    case rdd::kRecordUnlock:
      if (table_locked) return true;
      return e::unlock_record(table, rec) == e::kOk;
  }
  return false;
}

bool DbeArea::lock(uint32_t rec, int method, bool& result) {
  // Record 0 stands for the current record. In a shared table the record locks held so far are
  // released first, so the new lock replaces them.
  if (rec == 0) {
    if (shared) release_record_locks();
    uint32_t r = 0;
    e::record_number(table, e::kRecnoIgnoreFilter, &r);
    rec = r;
  }
  if (method == rdd::kLockFile) result = raw_lock(rdd::kTableLock, rec);
  else result = raw_lock(rdd::kRecordLock, rec);
  // The return value says the request was handled; whether the lock was obtained is in result.
  return true;
}

// With record 0 this releases the record locks of a shared table but leaves a table lock in place.
bool DbeArea::unlock(uint32_t rec) {
  if (rec != 0) return raw_lock(rdd::kRecordUnlock, rec);
  if (!shared) return true;
  return release_record_locks();
}

}  // namespace kwz::driver
