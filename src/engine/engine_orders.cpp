// The index, seek, scope and relation operations of the engine interface.
#include <cstring>

#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/index/index_set.h"
#include "engine/table.h"

namespace kwz::engine {

namespace {

// Turns table and index handles into tables and orders, then works on the index set attached to
// the table. Operations that change the set of orders, rebuild it or seek in it commit the table
// first, so a pending record change is settled before orders are touched. Seeks end by bringing
// related tables along, and relations added to a parent are kept in its index set and applied at
// once. Scopes live twice: encoded in the order's cursor and as the caller's text beside it.
int32_t table_of(Handle h, Table** t) { return resolve_table(h, t); }

// An index handle: its table, set and order.
int32_t order_of(Handle h, Table** t, Order** o) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *t = tg.table;
  *o = nullptr;
  // A plain table handle also resolves, but without an order, so it ends in kNoOrder below just as
  // a handle the set does not know.
  if (tg.order)
    if (auto* s = dynamic_cast<IndexSet*>(tg.table->attachment.get())) *o = s->order_of(h);
  if (!*o) return set_error(kNoOrder, "handle " + std::to_string(h) + " is not an index");
  return kOk;
}

// Called after the position has changed, so that child tables follow the parent.
int32_t finish_move(Table& t) { return sync_relations(t); }

}  // namespace

int32_t open_index_bag(Handle table, std::string_view bag, Handle* handles, int32_t capacity,
                       int32_t* count) {
  if (count) *count = 0;
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  IndexSet& s = IndexSet::of(*t);
  std::vector<Order*> orders;
  bool already = false;
  int32_t rc = s.open_bag(std::string(bag), false, &orders, &already);
  // kAlreadyOpen is no failure here: the handles and the count are still filled in, and the code
  // is passed on at the end.
  if (rc && rc != kAlreadyOpen) return rc;
  if (count) *count = int32_t(orders.size());
  // The count holds the number of orders even when the array is smaller. With 4 orders and a
  // capacity of 2, two handles are written and the count is 4.
  if (handles)
    for (int32_t i = 0; i < capacity && i < int32_t(orders.size()); ++i) handles[i] = orders[size_t(i)]->handle;
  return rc;
}

int32_t close_all_indexes(Handle table) {
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  if (int32_t rc = t->commit()) return rc;
  return IndexSet::of(*t).close_all();
}

int32_t create_index(Handle h, std::string_view bag, std::string_view tag, std::string_view key,
                     std::string_view condition, std::string_view while_condition,
                     int32_t options, Handle* index) {
  *index = 0;
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  Table& t = *tg.table;
  if (int32_t rc = t.commit()) return rc;
  IndexSet& s = IndexSet::of(t);
  // Called with an index handle, the new order is built by way of that order; with a table handle
  // there is none and null is passed.
  Order* walk = tg.order ? s.order_of(h) : nullptr;
  Order* o = nullptr;
  if (int32_t rc = s.create(walk, bag, tag, key, condition, while_condition, options, &o)) return rc;
  *index = o->handle;
  return kOk;
}

int32_t delete_index(Handle index) {
  Table* t;
  Order* o;
  if (int32_t rc = order_of(index, &t, &o)) return rc;
  if (int32_t rc = t->commit()) return rc;
  return IndexSet::of(*t).destroy(o);
}

int32_t reindex(Handle table) {
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  if (int32_t rc = t->commit()) return rc;
  return IndexSet::of(*t).reindex();
}

int32_t index_by_name(Handle table, std::string_view tag, Handle* index) {
  *index = 0;
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  // Both sides go through the same normalization, so the comparison does not depend on how the
  // caller wrote the tag. The first match in the set's sequence wins.
  std::string want = cdx::tag_name(tag);
  for (auto& o : IndexSet::of(*t).orders())
    if (cdx::tag_name(o->def().tag) == want) {
      *index = o->handle;
      return kOk;
    }
  return set_error(kIndexNotFound, "no order " + std::string(tag) + " on " + t->path());
}

int32_t index_by_number(Handle table, int32_t n, Handle* index) {
  *index = 0;
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  auto& os = IndexSet::of(*t).orders();
  // Order numbers start at 1: with 3 orders, 1 to 3 are accepted and number 1 is element 0.
  if (n < 1 || size_t(n) > os.size())
    return set_error(kIndexNotFound, "no order number " + std::to_string(n) + " on " + t->path());
  *index = os[size_t(n - 1)]->handle;
  return kOk;
}

int32_t index_order_number(Handle index, int32_t* n) {
  *n = 0;
  Table* t;
  Order* o;
  if (int32_t rc = order_of(index, &t, &o)) return rc;
  *n = IndexSet::of(*t).number_of(o);
  return kOk;
}

int32_t index_count(Handle table, int32_t* count) {
  *count = 0;
  Table* t;
  if (int32_t rc = table_of(table, &t)) return rc;
  *count = int32_t(IndexSet::of(*t).orders().size());
  return kOk;
}

// Declares t and o in the calling function and returns from it when the handle is no index. It can
// therefore stand only once in a scope, in a function returning int32_t. The cast to void keeps
// functions that use only the order free of an unused variable warning.
#define WITH_ORDER(h)                                   \
  Table* t;                                             \
  Order* o;                                             \
  if (int32_t rc = order_of(h, &t, &o)) return rc;      \
  (void)t;

int32_t index_name(Handle index, std::string* tag) {
  WITH_ORDER(index);
  *tag = o->def().tag;
  return kOk;
}

int32_t index_key(Handle index, std::string* key) {
  WITH_ORDER(index);
  *key = o->def().key_expr;
  return kOk;
}

int32_t index_condition(Handle index, std::string* condition) {
  WITH_ORDER(index);
  *condition = o->def().for_expr;
  return kOk;
}

int32_t index_bag_name(Handle index, int32_t option, std::string* bag) {
  WITH_ORDER(index);
  const std::string& p = o->bag()->path;
  if (option == kBagFullPath) {
    *bag = p;
  } else {
    // Path and last extension are cut off: "/data/cust.old.cdx" gives "cust.old", and a name
    // without slash or dot stays whole. The slash goes first, so a dot in a directory name is not
    // taken for the extension.
    auto slash = p.find_last_of('/');
    std::string b = slash == std::string::npos ? p : p.substr(slash + 1);
    auto dot = b.find_last_of('.');
    *bag = dot == std::string::npos ? b : b.substr(0, dot);
  }
  return kOk;
}

int32_t index_key_type(Handle index, int32_t* type) {
  WITH_ORDER(index);
  *type = int32_t(o->def().type);
  return kOk;
}

int32_t index_key_length(Handle index, int32_t* length) {
  WITH_ORDER(index);
  *length = o->def().key_len;
  return kOk;
}

int32_t index_descending(Handle index, bool* descending) {
  WITH_ORDER(index);
  *descending = o->def().descending;
  return kOk;
}

int32_t index_unique(Handle index, bool* unique) {
  WITH_ORDER(index);
  *unique = o->def().unique;
  return kOk;
}

int32_t index_custom(Handle index, bool* custom) {
  WITH_ORDER(index);
  *custom = o->def().custom;
  return kOk;
}

int32_t current_key(Handle index, std::string* key, int32_t* type) {
  WITH_ORDER(index);
  key->clear();
  *type = int32_t(o->def().type);
  if (!t->has_record()) return set_error(kNoCurrentRecord, t->path() + ": no current record");
  // The record's bytes must be loaded before the key is computed from them.
  if (int32_t rc = t->fetch()) return rc;
  std::string k;
  bool in;
  if (int32_t rc = o->key_of(t->record(), &k, &in)) return rc;
  // A nullable key carries one extra byte in front, which is not part of the value and is left out
  // of the normalized key.
  size_t skip = o->def().nullable ? 1 : 0;
  *key = idx::normalized_key(o->tree()->format(), o->def().type,
                             reinterpret_cast<const uint8_t*>(k.data()) + skip, k.size() - skip);
  return kOk;
}

int32_t key_position(Handle index, int32_t option, uint32_t* position) {
  WITH_ORDER(index);
  *position = 0;
  if (int32_t rc = t->commit()) return rc;
  if (!t->has_record()) return kOk;
  // Held until the function returns, so that placing the cursor and counting happen under the same
  // read scope.
  ReadScope rs(o->set(), o->bag());
  if (rs.rc()) return rs.rc();
  if (int32_t rc = o->place(*t, t->recno())) return rc;
  if (o->cursor().valid() && o->cursor().pos().recno != t->recno()) return kOk;  // not in the order
  uint64_t n = 0;
  // The slow walk is needed only if some record may be hidden, by a filter, an optimized filter or
  // the deleted setting. Otherwise the cursor's own position gives the same answer without
  // visiting records.
  bool hiding = !t->filter_text().empty() || t->has_optimized();
  bool show_deleted = true;
  get_show_deleted(&show_deleted);
  if (option == kCountRespectFilter && (hiding || !show_deleted)) {
    // Only records a move can reach count: walk the order as moves do, then come back.
    uint32_t here = t->recno(), r = 0;
    if (int32_t rc = t->go_top(o)) return rc;
    while (t->has_record()) {
      ++n;
      // The current record is counted before the comparison, so positions start at 1. If the order
      // begins with records 7 and 3 and the current one is 3, the result is 2. If the walk ends
      // without meeting it, r stays 0 and so does the position.
      if (t->recno() == here) {
        r = here;
        break;
      }
      int32_t rc = t->skip(1, o);
      if (rc == kNoCurrentRecord) break;
      if (rc) return rc;
    }
    if (int32_t rc = t->go_to(here)) return rc;
    *position = r ? uint32_t(n) : 0;
    return kOk;
  }
  if (int rc = o->cursor().position(&n)) return o->fail(rc);
  *position = uint32_t(n);
  return kOk;
}

// Shared by both seeks. The commit comes first because the seek leaves the current record, and the
// value is encoded the way this order stores keys before anything moves, so a value that does not
// encode leaves the position as it was.
static int32_t do_seek(Handle index, std::string_view key, int32_t key_type, bool soft, bool last) {
  WITH_ORDER(index);
  if (int32_t rc = t->commit()) return rc;
  std::string k;
  if (int32_t rc = o->encode_value(key, key_type, &k)) return rc;
  bool found = false;
  if (int32_t rc = o->seek_and_go(*t, k, soft, last, &found)) return rc;
  return finish_move(*t);
}

int32_t seek(Handle index, std::string_view key, int32_t key_type, int32_t option) {
  if (option != kSeekSoft && option != kSeekHard)
    return set_error(kBadArgument, "seek option " + std::to_string(option));
  return do_seek(index, key, key_type, option == kSeekSoft, false);
}

int32_t seek_last(Handle index, std::string_view key, int32_t key_type) {
  return do_seek(index, key, key_type, false, true);
}

int32_t set_scope(Handle index, int32_t which, std::string_view value, int32_t key_type) {
  WITH_ORDER(index);
  if (which != kScopeTop && which != kScopeBottom)
    return set_error(kBadArgument, "scope " + std::to_string(which));
  std::string k;
  // Encoding comes before any change, so a refused value leaves the old scope and its text in
  // place.
  if (int32_t rc = o->encode_value(value, key_type, &k)) return rc;
  // The cursor keeps the encoded key, from which the caller's text is not read back; get_scope
  // answers from scope_text. The two must be set and cleared together.
  o->cursor().set_scope(which, k);
  o->scope_text[which] = std::string(value);
  return kOk;
}

int32_t get_scope(Handle index, int32_t which, std::string* value) {
  WITH_ORDER(index);
  if (which != kScopeTop && which != kScopeBottom)
    return set_error(kBadArgument, "scope " + std::to_string(which));
  *value = o->cursor().scope(which) ? o->scope_text[which] : std::string();
  return kOk;
}

int32_t clear_scope(Handle index, int32_t which) {
  WITH_ORDER(index);
  if (which != kScopeTop && which != kScopeBottom)
    return set_error(kBadArgument, "scope " + std::to_string(which));
  o->cursor().clear_scope(which);
  o->scope_text[which].clear();
  return kOk;
}

static int32_t add_relation(Handle parent, Handle child_index, std::string_view key, bool scoped) {
  Table* p;
  if (int32_t rc = table_of(parent, &p)) return rc;
  Table* ct;
  Order* co;
  if (int32_t rc = order_of(child_index, &ct, &co)) return rc;
  if (ct == p) return set_error(kBadArgument, "a table cannot be related to itself");
  Relation r;
  r.child_index = child_index;
  r.scoped = scoped;
  // The key expression is compiled against the parent, since its fields supply the value looked up
  // in the child's order.
  if (int32_t rc = RecordExpression::compile(*p, key, &r.key)) return rc;
  IndexSet& s = IndexSet::of(*p);
  s.relations().push_back(std::move(r));
  return s.sync_relations();
}

int32_t set_relation(Handle parent, Handle child_index, std::string_view key) {
  return add_relation(parent, child_index, key, false);
}

int32_t set_scoped_relation(Handle parent, Handle child_index, std::string_view key) {
  return add_relation(parent, child_index, key, true);
}

int32_t clear_relations(Handle parent) {
  Table* p;
  if (int32_t rc = table_of(parent, &p)) return rc;
  IndexSet& s = IndexSet::of(*p);
  for (auto& r : s.relations()) {
    // Unscoped relations leave the child's scopes untouched, so a scope set there by the caller
    // survives.
    if (!r.scoped) continue;
    Table* ct;
    Order* co;
    // The relation holds a handle, not a pointer, so a child index that no longer resolves is
    // simply passed over.
    if (order_of(r.child_index, &ct, &co) == kOk) {
      co->cursor().clear_scope(1);
      co->cursor().clear_scope(2);
      co->scope_text[1].clear();
      co->scope_text[2].clear();
    }
  }
  s.relations().clear();
  return kOk;
}

}  // namespace kwz::engine
