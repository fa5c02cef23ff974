// The generic behaviour beneath every table driver.
#include "rdd/area.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/set.h"
#include "xbase/symbol.h"

namespace kwz::rdd {

// The lookup is exact and the map's keys are upper case, so a name in lower case answers 0, the
// same as an unknown one.
int Area::field_index(std::string_view upper_name) const {
  auto it = field_map_.find(std::string(upper_name));
  return it == field_map_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------- moves

bool Area::eof_flag() { return eof; }

bool Area::go_to_id(const Value& id) {
  if (!id.is_num()) {
    raise(xb::EG_DATATYPE, 1020);
    return false;
  }
  // Numbers past any record number (a typed go-to has no range check) go past the end; a cast
  // would wrap them onto a real record.
  double d = id.num();
  // Written as !(d >= 1) so that a NaN also becomes 0, where d < 1 would let it reach the cast.
  // Thus 0.5 and -3 give 0, 7.9 gives 7, and 5000000000 gives UINT32_MAX.
  uint32_t n = !(d >= 1) ? 0 : d >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(d);
  return go_to(n);
}

// Moves one raw step at a time and runs skip_filter after each, so that n counts visible records.
// With SET DELETED on and record 2 deleted, skip(2) from record 1 lands on 3 and then on 4.
// Reaching either end stops the count early and still answers true; false means that a move
// failed.
bool Area::skip(int64_t n) {
  top = bottom = false;
  // A zero skip bypasses skip_filter, so the generic code does not leave a record that the filter
  // hides.
  if (n == 0) return skip_raw(0);
  int dir = n > 0 ? 1 : -1;
  for (int64_t i = 0; i < (n > 0 ? n : -n); ++i) {
    if (!skip_raw(dir)) return false;
    if (!skip_filter(dir)) return false;
    if (bof || eof) break;
  }
  return true;
}

// A record is hidden only by a definite answer: a deleted() call that fails counts as not deleted,
// and a filter block whose result is not logical lets the record through.
bool Area::record_visible() {
  if (xb::settings().deleted) {
    bool d = false;
    if (deleted(d) && d) return false;
  }
  if (filter_block.is_block() && !filter_settled()) {
    Value r;
    if (current_number() == number) {
      r = xb::eval(filter_block);
    } else {
      // Another area is current here, so the block is run through with_area under this area's
      // number; a move made while syncing relations can arrive this way.
      r = with_area(number, [&] { return xb::eval(filter_block); });
    }
    if (r.is_logical() && !r.logical()) return false;
  }
  return true;
}

// Needs a raw move already made: it tests the record where the area stands and steps on in
// direction dir until one is visible or an end is reached.
bool Area::skip_filter(int dir) {
  if (!xb::settings().deleted && !filter_block.is_block()) return true;
  // Copied before the loop, because the raw moves may change these flags and the end cases below
  // depend on how the walk began.
  bool was_bottom = bottom, was_top = top;
  while (!bof && !eof) {
    if (record_visible()) break;
    if (!skip_raw(dir)) return false;
  }
  // Going top found nothing visible: the table looks empty, so BOF as well.
  if (eof && dir > 0 && was_top) bof = true;
  // Ran off the start going backwards: stay on the first visible record with BOF set; coming
  // from go bottom there is none at all, so the phantom record.
  if (bof && dir < 0) {
    if (was_bottom) {
      if (!go_to(0)) return false;
      bof = true;
    } else {
      // BOF is set after go_top, since that move may reset it. If only records 3 to 5 pass the
      // filter, skip(-1) from 3 runs off the start and comes back to 3 with BOF set.
      bool r = go_top();
      bof = true;
      return r;
    }
  }
  return true;
}

// ---------------------------------------------------------------- records and fields

bool Area::add_field(const FieldInfo& f) {
  // Pushed before the map entry is made, so that fields.size() is already this field's 1-based
  // number.
  fields.push_back(f);
  // A name given twice (another program's table) names its first field.
  field_map_.emplace(xb::upper_name(f.name), static_cast<int>(fields.size()));
  return true;
}

int Area::field_count() { return static_cast<int>(fields.size()); }

bool Area::field_name(int n, std::string& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  out = fields[n - 1].name;
  return true;
}

bool Area::value_length(int n, int& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  out = fields[n - 1].len;
  return true;
}

// Drops the old structure together with its name map, so it has to run before the add_field calls
// of a new one. The count only reserves space; a negative one is taken as 0 because it would
// convert to a huge size.
bool Area::set_field_extent(int n) {
  fields.clear();
  field_map_.clear();
  fields.reserve(n > 0 ? n : 0);
  return true;
}

Value Area::blank_value(const FieldInfo& f) {
  switch (f.type) {
    case 'N': return Value::number(0, f.dec, f.len);
    case 'D': return Value::empty_date();
    case 'L': return Value::logical(false);
    case 'M': return Value::memo("");
    // Character fields and types not listed above get spaces to the field's width, so a length of
    // 10 gives ten spaces; a negative length gives an empty string.
    default: return Value::chars(std::string(f.len > 0 ? f.len : 0, ' '));
  }
}

// ---------------------------------------------------------------- tables

bool Area::close() {
  // Done first, while the child numbers are still known, so that each child's parents count goes
  // down.
  clear_relations();
  // Relations of other areas into this one end with it; the parent's others are set again,
  // so that a driver keeping relations itself drops the one into this area too.
  for (int n = 1; n <= kMaxAreas; ++n) {
    Area* p = area_at(n);
    if (!p || p == this || !p->open) continue;
    bool into_this = false;
    for (const Relation& r : p->relations) into_this = into_this || r.child == number;
    if (!into_this) continue;
    // The relations to keep are copied out because clear_relations empties the parent's list. If a
    // parent leads to areas 2 and 3 and 2 closes, area 3's count goes from 1 to 0 and back to 1.
    std::vector<Relation> keep;
    for (const Relation& r : p->relations)
      if (r.child != number) keep.push_back(r);
    p->clear_relations();
    for (Relation r : keep) {
      // Reset so that the parent's driver decides afresh whether it keeps this relation; if the
      // flag stays false, sync_children positions the child.
      r.by_driver = false;
      p->set_relation(r);
    }
  }
  parents = 0;
  clear_filter();
  // The name is unbound only while it still leads to this area, so that another area's binding is
  // left alone.
  if (!alias.empty() && alias_area(alias) == number) unbind_alias(alias);
  alias.clear();
  locate_for = Value();
  locate_text.clear();
  order_cond = OrderCondition();
  open = false;
  return true;
}

bool Area::create(const std::string& file, const std::vector<FieldInfo>& structure) {
  return unsupported("CREATE");
}

bool Area::info(int code, Value& out) {
  switch (code) {
    case DBI_ALIAS: out = Value::chars(alias); break;
    case DBI_FCOUNT: out = Value::integer(field_count()); break;
    case DBI_ISDBF:
    case DBI_CANPUTREC: out = Value::logical(false); break;
    default: out = Value(); break;
  }
  return true;
}

// The alias is checked before any state changes, so a duplicate leaves the area as it was. A name
// already bound to this same area is accepted, and an empty alias opens the area with no binding.
bool Area::open_table(const OpenInfo& oi) {
  if (!oi.alias.empty()) {
    std::string a = xb::upper_name(oi.alias);
    int bound = alias_area(a);
    if (bound != 0 && bound != number) {
      raise(xb::EG_DUPALIAS, 1011, a);
      return false;
    }
    alias = a;
    bind_alias(a, number);
  }
  open = true;
  serial = next_serial();
  return true;
}

std::string Area::driver_name() const { return driver_->name(); }

bool Area::pack() { return unsupported("PACK"); }
bool Area::zap() { return unsupported("ZAP"); }

// ---------------------------------------------------------------- orders

bool Area::seek(const Value& key, bool soft, bool last) { return unsupported("SEEK"); }

bool Area::clear_relations() {
  for (const Relation& r : relations) {
    // The child may be gone or may have closed, which sets its count to 0; the test keeps the
    // count from going negative.
    if (Area* c = area_at(r.child); c && c->parents > 0) --c->parents;
  }
  relations.clear();
  return true;
}

// The relation is stored even when no area has the child's number; sync_children passes over it
// for as long as that is so.
bool Area::set_relation(const Relation& r) {
  relations.push_back(r);
  if (Area* c = area_at(r.child)) ++c->parents;
  return true;
}

bool Area::order_list_add(const std::string& bag) { return unsupported("ORDLISTADD"); }
bool Area::order_list_clear() { return true; }
bool Area::order_focus(const Value& order, Value& answer) {
  answer = Value::chars("");
  return true;
}
bool Area::order_list_rebuild() { return true; }
bool Area::order_create(const OrderCreateInfo& oc) { return unsupported("ORDCREATE"); }
bool Area::order_destroy(const Value& order) { return unsupported("ORDDESTROY"); }

// Answers as a table with no orders: empty texts, order number 0, and record numbers and counts in
// place of key positions. The order number matters to sync_children, which takes 0 to mean go to a
// record instead of seek.
bool Area::order_info(int code, const Value& order, const Value& bag, Value& out) {
  switch (code) {
    case DBOI_CONDITION: case DBOI_EXPRESSION: case DBOI_NAME: case DBOI_BAGNAME:
    case DBOI_FULLPATH: case DBOI_KEYTYPE: case DBOI_KEYVAL: case DBOI_SCOPETOP:
    case DBOI_SCOPEBOTTOM: case DBOI_SCOPETOPCLEAR: case DBOI_SCOPEBOTTOMCLEAR: case DBOI_BAGEXT:
      out = Value::chars("");
      break;
    case DBOI_NUMBER: case DBOI_KEYSIZE: case DBOI_ORDERCOUNT: out = Value::integer(0); break;
    case DBOI_POSITION: case DBOI_RECNO: case DBOI_KEYNORAW: {
      uint32_t r = 0;
      record_number(r);
      out = Value::integer(r);
      break;
    }
    case DBOI_KEYCOUNT: case DBOI_KEYCOUNTRAW: {
      uint32_t c = 0;
      record_count(c);
      out = Value::integer(c);
      break;
    }
    case DBOI_ISCOND: case DBOI_ISDESC: case DBOI_UNIQUE: case DBOI_CUSTOM:
      out = Value::logical(false);
      break;
    default: out = Value(); break;
  }
  return true;
}

// ---------------------------------------------------------------- filters and scopes

bool Area::clear_filter() {
  // An empty Value is not a block, and is_block() is how record_visible and skip_filter tell that
  // a filter is set.
  filter_block = Value();
  filter_text.clear();
  return true;
}

bool Area::scope_info(int which, Value& out) { return true; }

// Setting a filter moves nothing: the current record stays even if it fails the new condition,
// until the next filtered move.
bool Area::set_filter(const Value& block, const std::string& text) {
  filter_block = block;
  filter_text = text;
  return true;
}

bool Area::set_scope(int which, const Value& value) { return false; }

// ---------------------------------------------------------------- locks

bool Area::raw_lock(int action, uint32_t recno) { return true; }
bool Area::lock(uint32_t recno, int method, bool& result) {
  // The result says whether the lock was granted and the return value whether the operation itself
  // worked. This generic form reports a grant without locking anything.
  result = true;
  return true;
}
bool Area::unlock(uint32_t recno) { return true; }

// ---------------------------------------------------------------- relations

bool Area::sync_children() {
  for (const Relation& r : relations) {
    if (r.by_driver) continue;
    Area* child = area_at(r.child);
    if (!child) continue;
    if (eof) {
      // With the parent at its end there is no key to evaluate, so the child goes to record 0, as
      // skip_filter does for the phantom record.
      child->go_to(0);
      child->found = false;
      continue;
    }
    Value key = with_area(number, [&] { return xb::eval(r.key); });
    Value ordno;
    child->order_info(DBOI_NUMBER, Value(), Value(), ordno);
    // The same key is used in two ways: a value of 12 is sought as a key when the child has a
    // current order, and is taken as record number 12 when it has none.
    if (ordno.is_num() && ordno.num() > 0) {
      child->seek(key, false, false);
    } else {
      child->go_to_id(key);
      child->found = !child->eof;
    }
    // The child has just moved, so its own children are positioned in turn, down the whole chain.
    if (!child->relations.empty()) child->sync_children();
  }
  return true;
}

// ---------------------------------------------------------------- errors

bool Area::raise(const xb::Rc<xb::ErrorObj>& e) {
  e->subSystem = driver_name();
  e->canDefault = true;
  xb::Handled h = xb::raise(e);
  return h.kind == xb::Handled::Retry;
}

// The handler's choice is dropped and the answer is false, so operations can fail at once; a
// caller that wants to honour a retry must build the error and use the other overload.
bool Area::raise(int gencode, int subcode, std::string filename, std::string operation) {
  xb::Rc<xb::ErrorObj> e = xb::make_error(gencode, subcode, std::move(operation));
  e->filename = std::move(filename);
  raise(e);
  return false;
}

bool Area::unsupported(std::string_view what) {
  raise(xb::EG_UNSUPPORTED, 1000, {}, std::string(what));
  return false;
}

// ---------------------------------------------------------------- drivers

namespace {

std::string with_default_ext(const std::string& name, const std::string& ext) {
  std::filesystem::path p(name);
  // Only the last path component is searched for a dot, so "data.v2/cust" still gets the
  // extension, while "cust." is left as it is.
  if (p.filename().string().find('.') == std::string::npos) return name + ext;
  return name;
}

struct Registry {
  std::map<std::string, std::unique_ptr<Driver>> drivers;
  std::map<std::string, int> kinds;
  std::string default_name;
};

Registry& registry() {
  // Built on first use, so drivers can register during static initialisation, whatever the order
  // of the source files.
  static Registry r;
  return r;
}

}  // namespace

bool Driver::drop(const std::string& name) {
  std::error_code ec;
  // The error_code form does not throw: a missing file and a failed removal both answer false.
  return std::filesystem::remove(with_default_ext(name, table_ext()), ec);
}

bool Driver::exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(with_default_ext(name, table_ext()), ec);
}

bool register_driver(std::unique_ptr<Driver> d, int kind) {
  Registry& r = registry();
  // The key is taken before d is moved into the map. The first driver registered also becomes the
  // default.
  std::string n = xb::upper_name(d->name());
  if (r.drivers.count(n)) return false;
  r.kinds[n] = kind;
  r.drivers.emplace(n, std::move(d));
  if (r.default_name.empty()) r.default_name = n;
  return true;
}

// The registry keeps ownership, so callers must not delete the pointer.
Driver* find_driver(std::string_view name) {
  Registry& r = registry();
  auto it = r.drivers.find(xb::upper_name(name));
  return it == r.drivers.end() ? nullptr : it->second.get();
}

Driver& driver_or_raise(std::string_view name, std::string_view operation) {
  std::string n(name);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  // Trailing spaces are trimmed first, so a name of blanks alone also selects the default driver.
  if (n.empty()) n = registry().default_name;
  Driver* d = find_driver(n);
  if (!d) {
    xb::Rc<xb::ErrorObj> e = xb::make_error(xb::EG_ARG, 1015, std::string(operation));
    e->subSystem = "DBCMD";
    e->args = Value::array(std::vector<Value>{Value::chars(std::string(name))});
    // This call must not return, because d is null here and is dereferenced below.
    xb::fail(e);
  }
  return *d;
}

std::string default_driver() { return registry().default_name; }

std::string set_default_driver(std::string_view name) {
  Registry& r = registry();
  std::string old = r.default_name;
  // The name is not trimmed here, unlike in driver_or_raise, so one with trailing spaces is looked
  // up as it stands.
  if (find_driver(name)) r.default_name = xb::upper_name(name);
  return old;
}

std::vector<std::string> driver_names() {
  std::vector<std::string> out;
  // Names come out in the map's sorted order, not in the order of registration.
  for (auto& [n, d] : registry().drivers) out.push_back(n);
  return out;
}

}  // namespace kwz::rdd
