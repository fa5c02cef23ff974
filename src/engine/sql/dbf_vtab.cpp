// The "kwzdbf" virtual-table module: SQLite's virtual-table interface (xCreate ... xUpdate,
// with savepoints) over engine tables; see dbf_vtab.h for what SQL sees and how writes commit.
#include "engine/sql/dbf_vtab.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/field_codec.h"
#include "engine/handles.h"
#include "engine/index/index_set.h"
#include "engine/sql/lookup_cache.h"
#include "engine/sql/sql_names.h"
#include "engine/sql/sql_value.h"
#include "engine/table.h"

namespace kwz::engine::sql {

namespace {

// An open of the table: the vtab keeps one for itself; a second cursor running at the same
// time (a self-join, a subquery over the same table) gets its own, so positions never clash.
struct Opening {
  Handle h = 0;
  Table* t = nullptr;
  std::vector<Handle> ix;          // index handles, numbered as Vtab::indexes
  std::vector<RecordOrder*> orders;
  bool busy = false;
  uint64_t lookups = 0;   // equality lookups this statement since the cache was last built
  LookupCache cache;
  size_t cache_index = 0; // the index (into Vtab::indexes) whose key the cache files by
};

// An index that answers constraints on one field: its key is that field, unconditioned.
struct IndexUse {
  int col = 0;          // column (into Vtab::cols)
  int32_t key_type = 0;
  int32_t key_len = 0;
  bool unique = false;
};

struct Change {
  enum Kind { kInsert, kUpdate, kDelete } kind = kUpdate;
  uint32_t recno = 0;
  std::vector<std::pair<int, std::string>> bytes;  // field index -> stored bytes
  std::vector<std::pair<int, std::string>> memos;  // field index -> memo text
  std::vector<int> nulls;                          // fields set to NULL
};

struct Vtab : sqlite3_vtab {
  ModuleContext* ctx = nullptr;
  std::string name;
  std::string path;
  std::vector<int> cols;                 // column -> field index
  std::vector<IndexUse> indexes;
  std::vector<std::unique_ptr<Opening>> openings;  // [0] is the vtab's own
  std::vector<Change> pending;
  std::vector<uint32_t> locks;           // records locked for pending changes, ascending
  std::vector<size_t> savepoints;
  uint32_t inserts = 0;
  // A statement that writes this table is running (from xBegin to its commit or rollback):
  // its reads go to the file record by record, and no lookup is answered from a cache.
  bool writing = false;
  Table* table() { return openings[0]->t; }
};

enum Plan { kScan = 0, kRowid = 1, kIndexEq = 2, kIndexRange = 3 };
constexpr int kHasLow = 1 << 16, kHasHigh = 1 << 17;

// The shared lock of an index held over many lookups of one statement (a join looks the inner
// table up once per outer row), so that the lock and the look at what others changed are paid
// once per hold instead of once per lookup.  Lookups under one hold see one state of the index,
// as each would alone; a hold lasts at most kHoldFor, so a writer waits no longer than that.
class IndexHold;
std::vector<IndexHold*>& active_holds() {
  static std::vector<IndexHold*> v;
  return v;
}

class IndexHold {
 public:
  static constexpr auto kHoldFor = std::chrono::milliseconds(2);
  ~IndexHold() { release(); }
  // True when the hold was taken just now (what others committed meanwhile has been looked at).
  bool take(RecordOrder* order) {
    auto* o = dynamic_cast<Order*>(order);
    if (!o || !o->set().table().shared()) {
      release();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (o->bag() == bag_ && now - since_ < kHoldFor) return false;
    release();
    // A lock that cannot be had now is left to the lookup itself, which says why.
    if (o->set().begin_read(*o->bag()) != kOk) return false;
    set_ = &o->set();
    bag_ = o->bag();
    since_ = now;
    active_holds().push_back(this);
    return true;
  }
  bool held() const { return bag_ != nullptr; }
  // The index's stamp as the hold found it.
  uint32_t stamp() const { return bag_ ? bag_->stamp() : 0; }
  // Between lookups: a hold past its time goes.
  void expire() {
    if (bag_ && std::chrono::steady_clock::now() - since_ >= kHoldFor) release();
  }
  void release() {
    if (!bag_) return;
    set_->end_read(*bag_);
    set_ = nullptr;
    bag_ = nullptr;
    auto& v = active_holds();
    v.erase(std::find(v.begin(), v.end(), this));
  }

 private:
  IndexSet* set_ = nullptr;
  Bag* bag_ = nullptr;
  std::chrono::steady_clock::time_point since_{};
};

struct Cursor : sqlite3_vtab_cursor {
  Opening* o = nullptr;
  IndexHold hold;
  int plan = kScan;
  RecordOrder* order = nullptr;
  int field = -1;          // the key field of an index plan
  bool numeric = false;    // compare as numbers (else as stored bytes)
  std::string eq_bytes, hi_bytes;
  double eq_num = 0, hi_num = 0;
  bool has_hi = false;
  bool done = true;
  std::string memo;
  // An equality lookup answered from the opening's cache: its records, the current one first.
  bool cached = false;
  const uint32_t* at = nullptr;
  const uint32_t* end = nullptr;
};

// The cursors open now, over every connection: a statement read in pieces (a result filled
// as it is used) takes up its reads again through them.
std::vector<Cursor*>& live_cursors() {
  static std::vector<Cursor*> v;
  return v;
}

Vtab* vt(sqlite3_vtab* p) { return static_cast<Vtab*>(p); }
Cursor* cu(sqlite3_vtab_cursor* p) { return static_cast<Cursor*>(p); }

int fail(sqlite3_vtab* v, const std::string& why) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", why.c_str());
  return SQLITE_ERROR;
}

std::string quote_ident(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string upper_trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = s.find_first_not_of(' ');
  s = b == std::string::npos ? std::string() : s.substr(b);
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int32_t open_once(const std::string& path, Opening* o) {
  if (int32_t rc = open_table(0, path, "", kTypeCdx, kCharOem, kLockByType, kRightsCheck,
                              kOpenShared, &o->h))
    return rc;
  o->t = find_table(o->h);
  int32_t n = 0;
  index_count(o->h, &n);
  for (int32_t i = 1; i <= n; ++i) {
    Handle ih = 0;
    index_by_number(o->h, i, &ih);
    o->ix.push_back(ih);
    o->orders.push_back(find_index(ih));
  }
  return kOk;
}

void close_opening(Opening* o) {
  if (o->h) close_table(o->h);
  o->h = 0;
  o->t = nullptr;
}

// Which of the table's indexes can answer constraints, and on which column.  Index i of
// `indexes` is index number i + 1 of the table; unusable ones keep col -1.
void find_indexes(Vtab* v) {
  Opening& o = *v->openings[0];
  for (Handle ih : o.ix) {
    IndexUse u;
    u.col = -1;
    std::string key, cond;
    bool desc = false, custom = false;
    index_key(ih, &key);
    index_condition(ih, &cond);
    index_descending(ih, &desc);
    index_custom(ih, &custom);
    index_key_type(ih, &u.key_type);
    index_key_length(ih, &u.key_len);
    index_unique(ih, &u.unique);
    key = upper_trim(key);
    if (upper_trim(cond).empty() && !desc && !custom) {
      for (size_t c = 0; c < v->cols.size(); ++c) {
        const Field& f = o.t->fields()[size_t(v->cols[c])];
        if (f.name != key) continue;
        bool fits = (f.type == 'C' && u.key_type == kKeyChar) ||
                    ((f.type == 'N' || f.type == 'F') && u.key_type == kKeyNumeric) ||
                    (f.type == 'D' && u.key_type == kKeyDate);
        if (fits) u.col = int(c);
      }
    }
    v->indexes.push_back(u);
  }
}

// ---------------------------------------------------------------- create / connect

int x_create(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
             char** err) {
  auto* ctx = static_cast<ModuleContext*>(aux);
  std::string name = argc > 2 ? argv[2] : "";
  std::string path, why;
  if (!table_file(ctx->dir, name, &path, &why)) {
    *err = sqlite3_mprintf("%s", why.c_str());
    return SQLITE_ERROR;
  }
  auto v = std::make_unique<Vtab>();
  std::memset(static_cast<sqlite3_vtab*>(v.get()), 0, sizeof(sqlite3_vtab));
  v->ctx = ctx;
  v->name = name;
  v->path = path;
  v->openings.push_back(std::make_unique<Opening>());
  if (open_once(path, v->openings[0].get())) {
    *err = sqlite3_mprintf("%s", last_error_text().c_str());
    close_opening(v->openings[0].get());
    return SQLITE_ERROR;
  }
  Table* t = v->table();
  std::string schema = "CREATE TABLE x(";
  for (int i : t->shown_fields()) {
    const Field& f = t->fields()[size_t(i)];
    v->cols.push_back(i);
    schema += quote_ident(f.name) + " " + declared_type(f) + ", ";
  }
  schema += "_RECNO HIDDEN INTEGER(10))";  // a record number has at most ten digits
  if (int rc = sqlite3_declare_vtab(db, schema.c_str())) {
    *err = sqlite3_mprintf("table %s: %s", path.c_str(), sqlite3_errmsg(db));
    close_opening(v->openings[0].get());
    return rc;
  }
  find_indexes(v.get());
  *out = v.release();
  return SQLITE_OK;
}

void release_locks(Vtab* v) {
  Table* t = v->table();
  for (uint32_t r : v->locks) t->unlock_record(r);
  v->locks.clear();
}

int x_disconnect(sqlite3_vtab* p) {
  Vtab* v = vt(p);
  v->pending.clear();
  release_locks(v);
  for (auto& o : v->openings) close_opening(o.get());
  sqlite3_free(v->zErrMsg);
  delete v;
  return SQLITE_OK;
}

// ---------------------------------------------------------------- planning

int x_best_index(sqlite3_vtab* p, sqlite3_index_info* info) {
  Vtab* v = vt(p);
  const int recno_col = int(v->cols.size());
  double n = std::max<double>(1.0, v->table()->record_count());
  double log_n = std::log2(n) + 1;

  // By record number: one record.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == -1 || c.iColumn == recno_col) {
      info->aConstraintUsage[i].argvIndex = 1;
      info->idxNum = kRowid;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
      return SQLITE_OK;
    }
  }

  int best_plan = kScan;
  double best_cost = n * 2;  // a scan reads every record: dearer than any index walk
  double best_rows = n;
  int best_ix = -1, lo = -1, hi = -1;
  for (size_t x = 0; x < v->indexes.size(); ++x) {
    const IndexUse& u = v->indexes[x];
    if (u.col < 0) continue;
    int eq = -1, l = -1, h = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& c = info->aConstraint[i];
      if (!c.usable || c.iColumn != u.col) continue;
      if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) eq = i;
      // Character keys sort by the index's own collation, which need not be SQLite's: only
      // equality is asked of them.
      if (u.key_type == kKeyChar) continue;
      if (c.op == SQLITE_INDEX_CONSTRAINT_GT || c.op == SQLITE_INDEX_CONSTRAINT_GE) l = i;
      if (c.op == SQLITE_INDEX_CONSTRAINT_LT || c.op == SQLITE_INDEX_CONSTRAINT_LE) h = i;
    }
    if (eq >= 0) {
      double rows = u.unique ? 1 : std::max(1.0, std::min(10.0, n));
      double cost = log_n + rows;
      if (cost < best_cost) {
        best_plan = kIndexEq, best_cost = cost, best_rows = rows, best_ix = int(x);
        lo = eq, hi = -1;
      }
    } else if (l >= 0 || h >= 0) {
      double rows = (l >= 0 && h >= 0) ? n / 16 : n / 4;
      double cost = log_n + rows;
      if (cost < best_cost) {
        best_plan = kIndexRange, best_cost = cost, best_rows = rows, best_ix = int(x);
        lo = l, hi = h;
      }
    }
  }
  info->idxNum = best_plan;
  info->estimatedCost = best_cost;
  info->estimatedRows = static_cast<sqlite3_int64>(best_rows);
  if (best_plan == kIndexEq) {
    info->idxNum |= best_ix << 8;
    info->aConstraintUsage[lo].argvIndex = 1;
    if (v->indexes[size_t(best_ix)].unique) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
  } else if (best_plan == kIndexRange) {
    info->idxNum |= best_ix << 8;
    int arg = 1;
    if (lo >= 0) info->idxNum |= kHasLow, info->aConstraintUsage[lo].argvIndex = arg++;
    if (hi >= 0) info->idxNum |= kHasHigh, info->aConstraintUsage[hi].argvIndex = arg++;
  }
  return SQLITE_OK;
}

// ---------------------------------------------------------------- cursors

int x_open(sqlite3_vtab* p, sqlite3_vtab_cursor** out) {
  Vtab* v = vt(p);
  Opening* o = nullptr;
  for (auto& op : v->openings)
    if (!op->busy) o = op.get();
  if (!o) {
    auto fresh = std::make_unique<Opening>();
    if (open_once(v->path, fresh.get())) {
      close_opening(fresh.get());
      return fail(p, last_error_text());
    }
    o = fresh.get();
    v->openings.push_back(std::move(fresh));
  }
  o->busy = true;
  // Once per statement: the pages another user may have changed are read again.  The
  // statement's own lookups then share the cache (a join looks the inner table up per row).
  o->t->begin_call();
  o->cache.drop();
  o->lookups = 0;
  auto* c = new Cursor();
  c->o = o;
  live_cursors().push_back(c);
  *out = c;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor* p) {
  Cursor* c = cu(p);
  c->o->busy = false;
  auto& v = live_cursors();
  v.erase(std::find(v.begin(), v.end(), c));
  delete c;
  return SQLITE_OK;
}

// Whether the record the cursor is on still belongs to its index walk.
bool in_walk(Cursor* c) {
  Table* t = c->o->t;
  if (c->plan != kIndexEq && !(c->plan == kIndexRange && c->has_hi)) return true;
  std::string_view b = t->field_bytes(c->field);
  if (c->numeric) {
    double d = parse_numeric(b.data(), uint32_t(b.size()));
    return c->plan == kIndexEq ? d == c->eq_num : d <= c->hi_num;
  }
  if (c->plan == kIndexEq) return b == c->eq_bytes;
  return b <= std::string_view(c->hi_bytes);
}

void settle(Cursor* c) {
  Table* t = c->o->t;
  if (c->done) return;
  if (t->eof() || !t->has_record() || !in_walk(c)) c->done = true;
}

// The key text or double an index seek takes for v, in *key; false when v cannot be a key of
// that field (the cursor then scans instead: SQLite tests every row anyway).
bool seek_key(const Field& f, const IndexUse& u, sqlite3_value* v, std::string* key,
              int32_t* type, double* num, std::string* bytes) {
  if (f.type == 'C') {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    std::string t(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.size() > f.length) {
      *bytes = std::string(f.length + 1, ' ');  // matches nothing
      *key = t.substr(0, size_t(u.key_len));
    } else {
      *bytes = t + std::string(f.length - t.size(), ' ');
      *key = bytes->substr(0, std::min<size_t>(bytes->size(), size_t(u.key_len)));
    }
    *type = kSeekText;
    return true;
  }
  if (f.type == 'D') {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    std::string_view t(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
    if (!iso_to_dbf_date(t, bytes)) return false;
    *key = *bytes;
    *type = kSeekText;
    return true;
  }
  int nt = sqlite3_value_numeric_type(v);
  if (nt != SQLITE_INTEGER && nt != SQLITE_FLOAT) return false;
  *num = sqlite3_value_double(v);
  key->assign(reinterpret_cast<const char*>(num), 8);
  *type = kSeekDouble;
  return true;
}

// An equality lookup of a small table asked often in this statement: answered from the
// opening's cache of its records, once the cache is known to hold the table as it is (checked
// each time the index's shared lock is taken anew; an exclusive table nobody else changes).
// False: the caller goes through the index.
bool lookup_cached(Cursor* c, size_t x, bool fresh) {
  Opening& o = *c->o;
  Table* t = o.t;
  const bool shared = t->shared();
  if ((shared && !c->hold.held()) || vt(c->pVtab)->writing) return false;
  ++o.lookups;
  const bool same = o.cache.built() && o.cache_index == x;
  if (!same || fresh) {
    const uint32_t stamp = c->hold.stamp();
    if (!(same && o.cache.current(*t, stamp))) {
      o.cache.drop();
      if (!LookupCache::worth(t->record_count(), t->record_length(), o.lookups)) return false;
      // A read that fails here is left to the lookup through the index, which says why.
      if (o.cache.build(*t, c->field, c->numeric, stamp) != kOk) {
        o.cache.drop();
        return false;
      }
      o.cache_index = x;
      // A table others keep changing is read again only once enough lookups repay it.
      o.lookups = 0;
    }
  }
  auto [from, to] = o.cache.find(c->numeric ? LookupCache::key_of(c->eq_num) : c->eq_bytes);
  c->cached = true;
  c->at = from;
  c->end = to;
  c->done = from == to;
  return true;
}

int x_filter(sqlite3_vtab_cursor* p, int idx_num, const char*, int argc, sqlite3_value** argv) {
  Cursor* c = cu(p);
  Vtab* v = vt(p->pVtab);
  Table* t = c->o->t;
  c->plan = idx_num & 0xFF;
  c->order = nullptr;
  c->done = false;
  c->has_hi = false;
  c->cached = false;
  int32_t rc = kOk;
  if (c->plan == kRowid) {
    c->hold.release();
    sqlite3_int64 r = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
    int nt = argc > 0 ? sqlite3_value_numeric_type(argv[0]) : SQLITE_NULL;
    if (nt != SQLITE_INTEGER || r < 1 || r > sqlite3_int64(t->record_count())) {
      c->done = true;
      return SQLITE_OK;
    }
    rc = t->go_to(uint32_t(r));
    if (rc == kOk && (!t->has_record() || !t->visible())) c->done = true;
    return rc ? fail(p->pVtab, last_error_text()) : SQLITE_OK;
  }
  if (c->plan == kIndexEq || c->plan == kIndexRange) {
    size_t x = size_t(idx_num >> 8 & 0xFF);
    const IndexUse& u = v->indexes[x];
    const Field& f = t->fields()[size_t(v->cols[size_t(u.col)])];
    c->field = v->cols[size_t(u.col)];
    c->numeric = f.type != 'C' && f.type != 'D';
    c->order = c->o->orders[x];
    const bool fresh = c->hold.take(c->order);
    Handle ih = c->o->ix[x];
    std::string key;
    int32_t type = 0;
    bool usable = true;
    if (c->plan == kIndexEq) {
      usable = seek_key(f, u, argv[0], &key, &type, &c->eq_num, &c->eq_bytes);
      if (usable && lookup_cached(c, x, fresh)) return SQLITE_OK;
      if (usable) rc = seek(ih, key, type, kSeekHard);
    } else {
      int arg = 0;
      sqlite3_value* lo = (idx_num & kHasLow) ? argv[arg++] : nullptr;
      sqlite3_value* hi = (idx_num & kHasHigh) ? argv[arg++] : nullptr;
      std::string lo_bytes;
      double lo_num = 0;
      if (hi) {
        std::string hk;
        int32_t ht;
        usable = seek_key(f, u, hi, &hk, &ht, &c->hi_num, &c->hi_bytes);
        c->has_hi = usable;
      }
      if (usable && lo) {
        usable = seek_key(f, u, lo, &key, &type, &lo_num, &lo_bytes);
        if (usable) rc = seek(ih, key, type, kSeekSoft);
      } else if (usable) {
        rc = t->go_top(c->order);
      }
    }
    if (!usable) {
      // A value no key can equal (text for a number, say): walk the table.
      c->plan = kScan;
      c->order = nullptr;
      c->hold.release();
      rc = t->go_top(nullptr);
    }
  } else {
    c->hold.release();
    rc = t->go_top(nullptr);
  }
  if (rc && rc != kNoCurrentRecord) return fail(p->pVtab, last_error_text());
  settle(c);
  return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor* p) {
  Cursor* c = cu(p);
  if (c->plan == kRowid) {
    c->done = true;
    return SQLITE_OK;
  }
  if (c->cached) {
    c->done = ++c->at == c->end;
    if (c->done) c->hold.expire();
    return SQLITE_OK;
  }
  if (c->order) c->hold.expire();
  // A statement that only reads walks on through the pages it has read since it began.
  int32_t rc = c->o->t->skip(1, c->order, !vt(p->pVtab)->writing);
  if (rc && rc != kNoCurrentRecord) return fail(p->pVtab, last_error_text());
  settle(c);
  if (c->done) c->hold.expire();
  return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor* p) { return cu(p)->done ? 1 : 0; }

int x_column(sqlite3_vtab_cursor* p, sqlite3_context* ctx, int col) {
  Cursor* c = cu(p);
  Vtab* v = vt(p->pVtab);
  Table* t = c->o->t;
  if (col >= int(v->cols.size())) {
    sqlite3_result_int64(ctx, c->cached ? *c->at : t->recno());
    return SQLITE_OK;
  }
  // An UPDATE that leaves this column as it is: no need to read it.
  if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
  int i = v->cols[size_t(col)];
  const Field& f = t->fields()[size_t(i)];
  if (c->cached) {
    const char* rec = c->o->cache.record(*c->at);
    if (t->null_in(rec, i)) {
      sqlite3_result_null(ctx);
      return SQLITE_OK;
    }
    if (!f.is_memo()) {
      result_field(ctx, f, t->value_bytes(rec, i), t->header().extended);
      return SQLITE_OK;
    }
    // A memo's text is not cached: the table goes to the record for it.
    if (t->recno() != *c->at || t->eof()) t->go_to(*c->at);
  }
  if (t->fetch()) {
    sqlite3_result_error(ctx, last_error_text().c_str(), -1);
    return SQLITE_ERROR;
  }
  if (t->null_in(t->record(), i)) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  if (f.is_memo()) {
    if (t->memo_read(i, &c->memo)) {
      sqlite3_result_error(ctx, last_error_text().c_str(), -1);
      return SQLITE_ERROR;
    }
    // No memo is NULL, as for the blank values of the other kinds.
    if (c->memo.empty()) sqlite3_result_null(ctx);
    else if (f.type == 'M') sqlite3_result_text(ctx, c->memo.data(), int(c->memo.size()), SQLITE_TRANSIENT);
    else sqlite3_result_blob(ctx, c->memo.data(), int(c->memo.size()), SQLITE_TRANSIENT);
    if (f.type == 'M') sqlite3_result_subtype(ctx, kSubChar);
    return SQLITE_OK;
  }
  result_field(ctx, f, t->value_bytes(t->record(), i), t->header().extended);
  return SQLITE_OK;
}

int x_rowid(sqlite3_vtab_cursor* p, sqlite3_int64* rowid) {
  Cursor* c = cu(p);
  *rowid = c->cached ? *c->at : c->o->t->recno();
  return SQLITE_OK;
}

// ---------------------------------------------------------------- writes

int lock_for_change(Vtab* v, uint32_t r) {
  Table* t = v->table();
  if (r < 1 || r > t->record_count(true)) return fail(v, "record " + std::to_string(r) + " of " + v->path + " does not exist");
  if (std::binary_search(v->locks.begin(), v->locks.end(), r)) return SQLITE_OK;
  if (t->exclusive()) return SQLITE_OK;
  if (t->lock_record(r)) return fail(v, last_error_text());
  v->locks.insert(std::upper_bound(v->locks.begin(), v->locks.end(), r), r);
  return SQLITE_OK;
}

// The new values of a row: every column SQLite says changed (all of them for an insert).
int collect_values(Vtab* v, sqlite3_value** vals, Change* ch) {
  Table* t = v->table();
  for (size_t c = 0; c < v->cols.size(); ++c) {
    sqlite3_value* val = vals[c];
    if (ch->kind == Change::kUpdate && sqlite3_value_nochange(val)) continue;
    int i = v->cols[c];
    const Field& f = t->fields()[size_t(i)];
    std::string out, why;
    // NULL where the field can hold it; elsewhere the empty value below.
    if (sqlite3_value_type(val) == SQLITE_NULL && t->nullable(i)) {
      ch->nulls.push_back(i);
      continue;
    }
    if (f.is_memo()) {
      if (!encode_memo(f, val, &out, &why)) return fail(v, why);
      ch->memos.emplace_back(i, std::move(out));
    } else {
      if (!encode_field(f, t->header().extended, val, &out, &why)) return fail(v, why);
      ch->bytes.emplace_back(i, std::move(out));
    }
  }
  return SQLITE_OK;
}

int x_update(sqlite3_vtab* p, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  Vtab* v = vt(p);
  Table* t = v->table();
  t->begin_call();
  if (t->read_only()) return fail(p, v->path + " is read-only" + (t->notice().empty() ? "" : ": " + t->notice()));
  Change ch;
  if (argc == 1) {
    ch.kind = Change::kDelete;
    ch.recno = uint32_t(sqlite3_value_int64(argv[0]));
    if (int rc = lock_for_change(v, ch.recno)) return rc;
    v->pending.push_back(std::move(ch));
    return SQLITE_OK;
  }
  sqlite3_value* recno_val = argv[2 + v->cols.size()];
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL || sqlite3_value_type(recno_val) != SQLITE_NULL)
      return fail(p, "the record number of a new record is given by the table");
    ch.kind = Change::kInsert;
    if (int rc = collect_values(v, argv + 2, &ch)) return rc;
    v->pending.push_back(std::move(ch));
    *rowid = t->record_count() + ++v->inserts;
    return SQLITE_OK;
  }
  ch.kind = Change::kUpdate;
  ch.recno = uint32_t(sqlite3_value_int64(argv[0]));
  bool moved = sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0]) ||
               (!sqlite3_value_nochange(recno_val) && sqlite3_value_type(recno_val) != SQLITE_NULL &&
                sqlite3_value_int64(recno_val) != sqlite3_value_int64(argv[0]));
  if (moved) return fail(p, "a record keeps its record number");
  if (int rc = collect_values(v, argv + 2, &ch)) return rc;
  if (int rc = lock_for_change(v, ch.recno)) return rc;
  v->pending.push_back(std::move(ch));
  return SQLITE_OK;
}

int32_t apply(Table* t, const Change& ch, std::vector<uint32_t>* appended) {
  if (ch.kind == Change::kInsert) {
    if (int32_t rc = t->append_blank()) return rc;
    appended->push_back(t->recno());
  } else {
    if (int32_t rc = t->go_to(ch.recno)) return rc;
    if (!t->has_record()) return set_error(kNoCurrentRecord, "record " + std::to_string(ch.recno) + " of " + t->path() + " is gone");
  }
  if (ch.kind == Change::kDelete) {
    if (int32_t rc = t->set_deleted(true)) return rc;
  }
  for (const auto& [i, b] : ch.bytes)
    if (int32_t rc = t->put_field_bytes(i, b)) return rc;
  for (const auto& [i, m] : ch.memos)
    if (int32_t rc = t->memo_write(i, m)) return rc;
  for (int i : ch.nulls)
    if (int32_t rc = t->put_null(i)) return rc;
  return t->commit();
}

void finish(Vtab* v) {
  v->writing = false;
  v->pending.clear();
  v->savepoints.clear();
  v->inserts = 0;
  release_locks(v);
}

int x_sync(sqlite3_vtab* p) {
  Vtab* v = vt(p);
  if (v->pending.empty()) return SQLITE_OK;
  Table* t = v->table();
  t->begin_call();
  std::vector<uint32_t> appended;
  int32_t rc = kOk;
  for (const Change& ch : v->pending)
    if ((rc = apply(t, ch, &appended)) != kOk) break;
  std::string why = rc ? last_error_text() : std::string();
  if (rc) t->refresh();  // the change that failed stays out of the file
  for (uint32_t r : appended)
    if (!std::binary_search(v->locks.begin(), v->locks.end(), r)) t->unlock_record(r);
  finish(v);
  return rc ? fail(p, why) : SQLITE_OK;
}

int x_begin(sqlite3_vtab* p) {
  finish(vt(p));
  vt(p)->writing = true;
  return SQLITE_OK;
}

int x_commit(sqlite3_vtab* p) { return x_sync(p); }

int x_rollback(sqlite3_vtab* p) {
  finish(vt(p));
  return SQLITE_OK;
}

int x_savepoint(sqlite3_vtab* p, int n) {
  Vtab* v = vt(p);
  v->savepoints.resize(size_t(n) + 1, v->pending.size());
  v->savepoints[size_t(n)] = v->pending.size();
  return SQLITE_OK;
}

int x_release(sqlite3_vtab* p, int n) {
  Vtab* v = vt(p);
  if (size_t(n) < v->savepoints.size()) v->savepoints.resize(size_t(n));
  return SQLITE_OK;
}

int x_rollback_to(sqlite3_vtab* p, int n) {
  Vtab* v = vt(p);
  if (size_t(n) < v->savepoints.size()) v->pending.resize(v->savepoints[size_t(n)]);
  return SQLITE_OK;
}

sqlite3_module make_module() {
  sqlite3_module m;
  std::memset(&m, 0, sizeof m);
  m.iVersion = 2;
  m.xCreate = x_create;
  m.xConnect = x_create;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  m.xDestroy = x_disconnect;  // the files stay: dropping the SQL name only closes the table
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  m.xUpdate = x_update;
  m.xBegin = x_begin;
  m.xSync = x_sync;
  m.xCommit = x_commit;
  m.xRollback = x_rollback;
  m.xSavepoint = x_savepoint;
  m.xRelease = x_release;
  m.xRollbackTo = x_rollback_to;
  return m;
}

}  // namespace

void release_index_holds() {
  while (!active_holds().empty()) active_holds().back()->release();
}

void resume_reads() {
  for (Cursor* c : live_cursors()) c->o->t->begin_call();
}

int register_dbf_module(sqlite3* db, ModuleContext* ctx) {
  static const sqlite3_module module = make_module();
  return sqlite3_create_module(db, "kwzdbf", &module, ctx);
}

}  // namespace kwz::engine::sql
