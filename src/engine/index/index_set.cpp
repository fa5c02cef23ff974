#include "engine/index/index_set.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <typeinfo>

#include "engine/file_resolve.h"
#include "engine/handles.h"
#include "engine/table_swap.h"
#include "engine/index/build_stats.h"
#include "engine/index/key_sorter.h"

namespace kwz::engine {

using idx::Format;
using IKT = idx::KeyType;

namespace {

constexpr size_t kMaxOrders = 1000;        // open orders of one table (bags hand out 50 each)

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::toupper(uint8_t(c)));
  return r;
}

std::string ext_of(const std::string& p) {
  auto slash = p.find_last_of('/');
  auto dot = p.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return upper(p.substr(dot));
}

// The field a key expression is made of alone, -1 when it is more than a field name.
int plain_field(const Table& t, std::string_view expr) {
  std::string e = upper(expr);
  while (!e.empty() && e.front() == ' ') e.erase(e.begin());
  while (!e.empty() && e.back() == ' ') e.pop_back();
  if (e.rfind("FIELD->", 0) == 0) e.erase(0, 7);
  return t.field_index(e);
}

// Whether the key expression is just an integer field of the table (its value keeps the
// integer type, which compound indexes store as 4 bytes).
bool names_integer_field(const Table& t, std::string_view expr) {
  int i = plain_field(t, expr);
  if (i < 0) return false;
  const Field& fd = t.fields()[size_t(i)];
  return (fd.type == 'I' || fd.type == '+') && fd.length == 4;
}

}  // namespace

BuildStats& last_build_stats() {
  static BuildStats s;
  return s;
}

size_t& sort_budget() {
  static size_t b = 64u << 20;
  return b;
}

// ---------------------------------------------------------------- Order

Order::Order(IndexSet& set, Bag* bag, idx::Tree* tree)
    : set_(set), bag_(bag), tree_(tree), cur_(tree) {}

int32_t Order::fail(int code) {
  if (code == idx::kEnd) return kOk;
  const idx::ErrorText& e = tree_->err();
  if (e.os) return set_write_error(e.file, e.os, e.text);
  return set_error(code, e.text.empty() ? tree_->path() + ": index error" : e.text);
}

namespace {

// A number in the order's key form: NTX text, CDX double, or the 4-byte integer keys that
// other programs write for integer fields.
void encode_number(Format f, size_t kl, int dec, double v, uint8_t* out) {
  if (idx::binary_keys(f) && kl == 4) {
    uint32_t u = uint32_t(int64_t(std::llround(v)) + 0x80000000LL);
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(u >> (24 - 8 * i));
  } else if (idx::binary_keys(f)) {
    idx::encode_double(v, out);
  } else {
    idx::encode_ntx_number(v, kl, dec, out);
  }
}

// The key of one record image for an order of this shape; *in is false when the FOR
// condition leaves the record out. Maintenance and builds both come here.
int32_t record_key(const idx::OrderDef& d, Format f, const std::string& path, RecordExpression& key,
                   RecordExpression* cond, const NullProbe& np, const char* rec,
                   std::string* out_key, bool* in) {
  *in = true;
  if (cond) {
    xb::Value v;
    if (int32_t rc = cond->eval(&v, rec)) return rc;
    *in = v.is_logical() ? v.logical() : false;
    if (!*in) return kOk;
  }
  xb::Value v;
  if (d.nullable && np.is_null(rec)) {
    out_key->assign(d.key_len, '\0');  // the NULL key: indicator 0 and zeros
    return kOk;
  }
  if (int32_t rc = key.eval(&v, rec)) return rc;
  out_key->assign(d.key_len, '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(out_key->data());
  size_t kl = d.key_len;
  if (v.is_nil()) {
    // A NULL value: the NULL key of a tag that has them, else the type's empty value.
    if (d.nullable) return kOk;
    switch (d.type) {
      case IKT::Character: v = xb::Value::chars(std::string()); break;
      case IKT::Numeric: v = xb::Value::number(0); break;
      case IKT::Date: v = xb::Value::empty_date(); break;
      case IKT::Logical: v = xb::Value::logical(false); break;
      default: break;
    }
  }
  if (d.nullable) {
    out[0] = 0x80;
    ++out;
    --kl;
  }
  switch (d.type) {
    case IKT::Character:
      if (!v.is_char()) break;
      idx::encode_char(v.str(), kl, out);
      return kOk;
    case IKT::Numeric:
      if (!v.is_num()) break;
      encode_number(f, kl, d.dec, v.num(), out);
      return kOk;
    case IKT::Date:
      if (!v.is_date() || kl < 8) break;
      idx::encode_date(f, v.date(), out);
      return kOk;
    case IKT::Logical:
      if (!v.is_logical()) break;
      idx::encode_logical(v.logical(), out);
      return kOk;
    default:
      break;
  }
  return set_error(kExpressionType, path + ": the key expression " + d.key_expr +
                                        " gave a value of another type than the order's keys");
}

}  // namespace

int32_t Order::key_of(const char* rec, std::string* key, bool* in) {
  return record_key(def(), tree_->format(), tree_->path(), *key_expr, for_expr.get(), null_probe,
                    rec, key, in);
}

int32_t Order::encode_value(std::string_view v, int32_t type, std::string* out) {
  const idx::OrderDef& d = def();
  Format f = tree_->format();
  size_t kl = d.key_len;
  std::string prefix;
  if (d.nullable) prefix.push_back(char(0x80)), --kl;
  uint8_t b[idx::kNtxMaxKey];
  double num = 0;
  bool have_num = false;
  if (type == kSeekDouble) {
    if (v.size() != 8) return set_error(kBadArgument, "a double key needs 8 bytes");
    std::memcpy(&num, v.data(), 8);
    have_num = true;
  } else if (type != kSeekText) {
    return set_error(kBadArgument, "key type " + std::to_string(type));
  }
  switch (d.type) {
    case IKT::Character:
      if (have_num) return set_error(kExpressionType, "a number cannot be sought in a character order");
      *out = prefix + std::string(v.substr(0, kl));
      return kOk;
    case IKT::Numeric:
      if (!have_num) num = v.empty() ? 0 : std::strtod(std::string(v).c_str(), nullptr);
      encode_number(f, kl, d.dec, num, b);
      *out = prefix + std::string(reinterpret_cast<char*>(b), kl);
      return kOk;
    case IKT::Date: {
      int32_t jdn = 0;
      if (have_num) {
        jdn = int32_t(num);
      } else {
        std::string s(v);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.empty()) {
          jdn = 0;
        } else {
          if (s.size() < 8) {
            // A partial date text seeks as a prefix of the stored text (NTX keys only).
            if (f == Format::Ntx) {
              *out = prefix + s;
              return kOk;
            }
          }
          jdn = idx::decode_date(Format::Ntx, reinterpret_cast<const uint8_t*>(s.data()));
        }
      }
      idx::encode_date(f, jdn, b);
      *out = prefix + std::string(reinterpret_cast<char*>(b), 8);
      return kOk;
    }
    case IKT::Logical: {
      bool t = !v.empty() && (v[0] == 'T' || v[0] == 't' || v[0] == 'Y' || v[0] == 'y' || v[0] == 1);
      *out = prefix + std::string(1, t ? 'T' : 'F');
      return kOk;
    }
    default:
      return set_error(kExpressionType, "order of unknown key type");
  }
}

int32_t Order::seek_and_go(Table& t, const std::string& key, bool soft, bool last, bool* found) {
  *found = false;
  ReadScope rs(set_, bag_);
  if (rs.rc()) return rs.rc();
  int rc = cur_.seek(key, soft, last, found);
  if (rc && rc != idx::kEnd) return fail(rc);
  if (rc == idx::kEnd) {
    t.go_to(0);
    t.set_found(false);
    return kOk;
  }
  uint32_t r;
  if (int32_t r2 = answer(t, rc, &r)) return r2;
  if (int32_t r2 = t.go_to_visible(r, this)) return r2;
  // A hidden match: the record reached must still carry the key.
  if (*found && t.has_record() && cur_.valid())
    *found = std::memcmp(cur_.pos().key, key.data(), std::min(key.size(), size_t(def().key_len))) == 0;
  if (!*found && !soft) t.go_to(0);
  if (!t.has_record()) *found = false;
  t.set_found(*found);
  return kOk;
}

int32_t Order::relocate(Table& t, uint32_t from) {
  std::string rec;
  const char* image;
  if (t.has_record() && t.recno() == from) {
    image = t.record();
  } else {
    if (int32_t rc = t.read_record(from, &rec)) return rc;
    image = rec.data();
  }
  std::string key;
  bool in;
  if (int32_t rc = key_of(image, &key, &in)) return rc;
  int rc = cur_.locate(reinterpret_cast<const uint8_t*>(key.data()), from);
  if (rc && rc != idx::kEnd) return fail(rc);
  return kOk;
}

// Inline: an ordered walk answers one of these per record.
inline int32_t Order::answer(Table& t, int rc, uint32_t* recno) {
  *recno = 0;
  if (rc == idx::kEnd) return kOk;
  if (rc) [[unlikely]] return fail(rc);
  uint32_t r = cur_.pos().recno;
  // An entry for no record would end a walk early, or (past the end) send a backward walk
  // from the end round again for ever. Another user may have appended it: the count is
  // looked at again before the index is called damaged.
  if (r == 0 || (r > t.known_count() && r > t.record_count(true))) [[unlikely]]
    return bad_record(t, r);
  *recno = r;
  return kOk;
}

int32_t Order::bad_record(Table& t, uint32_t r) {
  cur_.invalidate();
  return set_error(kIndexDamaged, tree_->path() + ": an entry for record " + std::to_string(r) +
                                      (r ? " of " + std::to_string(t.record_count()) : std::string()) +
                                      " (the index is damaged)");
}

int32_t Order::first(Table& t, uint32_t* recno) {
  ReadScope rs(set_, bag_);
  if (rs.rc()) return *recno = 0, rs.rc();
  return answer(t, cur_.first(), recno);
}

int32_t Order::last(Table& t, uint32_t* recno) {
  ReadScope rs(set_, bag_);
  if (rs.rc()) return *recno = 0, rs.rc();
  return answer(t, cur_.last(), recno);
}

inline int32_t Order::step_next(Table& t, uint32_t from, uint32_t* recno) {
  *recno = 0;
  if (int32_t rc = place(t, from)) return rc;
  if (!cur_.valid()) return kOk;  // nothing after it
  if (cur_.pos().recno != from) return answer(t, idx::kOk, recno);  // from was not in the order
  return answer(t, cur_.next(), recno);
}

int32_t Order::next(Table& t, uint32_t from, uint32_t* recno) {
  // A table open exclusively goes straight on: every step of a walk comes here.
  if (!t.shared()) [[likely]] return step_next(t, from, recno);
  ReadScope rs(set_, bag_);
  if (rs.rc()) return *recno = 0, rs.rc();
  return step_next(t, from, recno);
}

int32_t Order::prev(Table& t, uint32_t from, uint32_t* recno) {
  *recno = 0;
  ReadScope rs(set_, bag_);
  if (rs.rc()) return rs.rc();
  if (int32_t rc = place(t, from)) return rc;
  if (!cur_.valid()) return answer(t, cur_.last(), recno);
  return answer(t, cur_.prev(), recno);
}

// ---------------------------------------------------------------- IndexSet

IndexSet::IndexSet(Table& t) : t_(t), blank_(t.record_length(), ' ') {}

// Index handles go with their table (unregister_table drops them), also at program exit when
// the handle table itself is being destroyed: nothing to release here.
IndexSet::~IndexSet() = default;

IndexSet& IndexSet::of(Table& t) {
  if (auto* s = dynamic_cast<IndexSet*>(t.attachment.get())) return *s;
  auto s = std::make_unique<IndexSet>(t);
  IndexSet* raw = s.get();
  t.attachment = std::move(s);
  t.add_hook(raw);
  return *raw;
}


int32_t IndexSet::sort_failed(const Bag& b, idx::KeySorter& s) {
  idx::ErrorText& e = s.err();
  if (e.os) return set_write_error(e.file, e.os, "building " + b.path + ": " + e.text);
  return set_error(e.code ? e.code : kIoError, b.path + ": " + e.text);
}

int32_t IndexSet::err(idx::ErrorText& e) {
  if (e.os) return set_write_error(e.file, e.os, e.text);
  return set_error(e.code ? e.code : kIndexDamaged, e.text);
}

// A file name without a folder lies in the table's folder; a table named without one lies in
// the working directory, and so does the file (not in the root).
std::string IndexSet::beside_table(const std::string& name) const {
  std::string dir = std::filesystem::path(t_.path()).parent_path().string();
  return dir.empty() ? name : dir + "/" + name;
}

std::string IndexSet::default_bag_path(Format f) const {
  return with_extension(t_.path(), extension_of(f));
}

Format IndexSet::default_format() const {
  return t_.table_type() == kTypeNtx ? Format::Ntx : t_.table_type() == kTypeXdt ? Format::Xdi : Format::Cdx;
}

Order* IndexSet::order_of(Handle h) {
  for (auto& o : orders_)
    if (o->handle == h) return o.get();
  return nullptr;
}

int IndexSet::number_of(const Order* o) const {
  for (size_t i = 0; i < orders_.size(); ++i)
    if (orders_[i].get() == o) return int(i) + 1;
  return 0;
}

NullProbe IndexSet::null_probe_of(std::string_view key_expr) const {
  NullProbe np;
  int i = plain_field(t_, key_expr);
  int nf = t_.header().null_flags_field;
  if (i < 0 || nf < 0) return np;
  np.bit = t_.fields()[size_t(i)].null_bit;
  np.flags_offset = t_.fields()[size_t(nf)].offset;
  return np;
}

// Compiles an order's expressions and learns its key type from a blank record.
int32_t IndexSet::prepare(Order& o) {
  idx::Tree* tr = o.tree();
  const idx::OrderDef& d = tr->def();
  if (int32_t rc = RecordExpression::compile(t_, d.key_expr, &o.key_expr)) return rc;
  if (!d.for_expr.empty())
    if (int32_t rc = RecordExpression::compile(t_, d.for_expr, &o.for_expr)) return rc;
  o.null_probe = null_probe_of(d.key_expr);
  xb::Value v;
  IKT type = IKT::None;
  if (o.key_expr->eval(&v, blank_.data()) == kOk) {
    if (v.is_char()) type = IKT::Character;
    else if (v.is_num()) type = IKT::Numeric;
    else if (v.is_date()) type = IKT::Date;
    else if (v.is_logical()) type = IKT::Logical;
  }
  if (type == IKT::None) {
    // Text keys are the safe reading of an expression we cannot evaluate here.
    type = IKT::Character;
  }
  if (auto* n = dynamic_cast<ntx::NtxTree*>(tr)) n->mutable_def().type = type;
  if (auto* c = dynamic_cast<cdx::CdxTag*>(tr)) {
    c->mutable_def().type = type;
    uint8_t pad = idx::key_pad(Format::Cdx, type);
    if (pad != c->pad()) {
      c->set_pad(pad);
      c->forget();
    }
  }
  if (auto* x = dynamic_cast<xdi::XdiTag*>(tr)) x->mutable_def().type = type;
  return kOk;
}

int32_t IndexSet::add_orders(Bag& b, std::vector<Order*>* added) {
  std::vector<idx::Tree*> trees;
  if (b.ntx) trees.push_back(b.ntx.get());
  if (b.cdx)
    for (size_t i = 0; i < b.cdx->tag_count(); ++i) trees.push_back(&b.cdx->tag(i));
  if (b.xdi)
    for (size_t i = 0; i < b.xdi->tag_count(); ++i) trees.push_back(&b.xdi->tag(i));
  for (idx::Tree* tr : trees) {
    auto o = std::make_unique<Order>(*this, &b, tr);
    if (int32_t rc = prepare(*o)) return rc;
    o->handle = register_index(&t_, o.get());
    if (added) added->push_back(o.get());
    orders_.push_back(std::move(o));
  }
  return kOk;
}

int32_t IndexSet::open_bag(const std::string& given, bool structural, std::vector<Order*>* orders,
                           bool* already) {
  *already = false;
  std::string path = normalize_separators(given);
  if (path.find('/') == std::string::npos) path = beside_table(path);
  std::string real;
  if (!resolve_existing(path, &real)) {
    if (!ext_of(path).empty() || !resolve_existing(with_extension(path, extension_of(default_format())), &real))
      return set_error(kBagNotFound, "index file " + path + " not found");
  }
  std::string abs = absolute_path(real);
  for (auto& b : bags_) {
    if (b->path == abs) {
      *already = true;
      for (auto& o : orders_)
        if (o->bag() == b.get()) orders->push_back(o.get());
      return kAlreadyOpen;
    }
  }
  auto b = std::make_unique<Bag>();
  b->path = abs;
  b->structural = structural;
  std::string e = ext_of(abs);
  b->format = e == ".NTX" ? Format::Ntx : e == ".CDX" || e == ".IDX" ? Format::Cdx
             : e == ".XDI" ? Format::Xdi : default_format();
  idx::ErrorText et;
  bool ro = t_.read_only();
  // A file that does not read may be one whose commit was cut short: then an exclusive open
  // reads only its definitions and rebuilds it, any other open refuses it with that reason.
  bool salvage = false;
  // In a shared table the headers are read under the index's shared lock, so that no writer
  // is half-way through changing them (held through a descriptor of its own: the bag's opens
  // its own).
  auto hold = std::make_unique<SharedReadHold>(t_.shared() ? abs : std::string(), b->format);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (b->format == Format::Ntx) b->ntx = ntx::NtxTree::open(abs, ro, et, salvage);
    else if (b->format == Format::Xdi) b->xdi = xdi::XdiBag::open(abs, ro, et);
    else b->cdx = cdx::CdxBag::open(abs, ro, et, salvage);
    if (b->ntx || b->cdx || b->xdi || salvage || !marked_on_disk(abs, b->format)) break;
    if (!t_.exclusive() || ro) return cut_short_error(abs);
    salvage = true;
  }
  if (!b->ntx && !b->cdx && !b->xdi) return err(et);
  if (b->ntx) b->ntx->mutable_def().tag = upper(base_name(abs)).substr(0, 10);
  if (orders_.size() + (b->cdx ? b->cdx->tag_count() : b->xdi ? b->xdi->tag_count() : 1) > kMaxOrders)
    return set_error(kTooManyIndexes, "more than " + std::to_string(kMaxOrders) + " orders open on " + t_.path());
  Bag& ref = *b;
  bags_.push_back(std::move(b));
  bool rebuild = false;
  int32_t rc = add_orders(ref, orders);
  // An XDI file's intent may have to be rolled forward under the write lock, which our own
  // hold would keep out.
  if (ref.xdi) hold.reset();
  if (rc == kOk) rc = check_marker_at_open(ref, &rebuild);
  if (rc == kOk && rebuild) {
    // A commit was cut short (a kill, a full disk): the index is built anew from the table.
    rc = rebuild_bag(ref);
    if (rc == kOk)
      t_.add_notice(kIndexRepaired, ref.path + ": a change to this index had been cut short; it was rebuilt");
  }
  if (rc) {
    std::string why = last_error_text();
    if (orders) orders->clear();
    drop_orders_of(&ref);
    bags_.pop_back();
    return set_error(rc, why);
  }
  return kOk;
}

int32_t IndexSet::drop_orders_of(Bag* b) {
  for (auto it = orders_.begin(); it != orders_.end();) {
    if ((*it)->bag() == b) {
      if ((*it)->handle) unregister_index((*it)->handle);
      relations_.erase(std::remove_if(relations_.begin(), relations_.end(),
                                      [&](const Relation& r) { return r.child_index == (*it)->handle; }),
                       relations_.end());
      it = orders_.erase(it);
    } else {
      ++it;
    }
  }
  return kOk;
}

int32_t IndexSet::close_all() {
  // An exclusive open's XDI changes are committed, after the records they follow.
  int32_t rc = kOk;
  if (!t_.shared() && std::any_of(bags_.begin(), bags_.end(), [](auto& b) { return b->xdi && b->writable(); })) {
    rc = t_.flush();
    for (auto& b : bags_)
      if (b->xdi && b->writable() && !b->broken)
        if (int32_t e = close_exclusive_xdi(*b); e && rc == kOk) rc = e;
  }
  for (auto& b : bags_) drop_orders_of(b.get());
  bags_.clear();
  return rc;
}

int32_t IndexSet::on_commit(Table& t, uint32_t recno, std::string_view old_rec,
                            std::string_view new_rec, bool appended) {
  // Between begin_commit and end_commit: a shared table's bags are locked and up to date.
  if (orders_.empty()) return kOk;
  return update_keys(recno, old_rec, new_rec, appended);
}

int32_t IndexSet::before_commit(Table& t, std::string_view old_rec, std::string_view new_rec,
                               bool appended) {
  std::string ok, nk;
  for (auto& o : orders_) {
    idx::Tree* tr = o->tree();
    if (tr->writable()) continue;
    bool oin = false, nin = false;
    if (!appended && !old_rec.empty())
      if (int32_t rc = o->key_of(old_rec.data(), &ok, &oin)) return rc;
    if (int32_t rc = o->key_of(new_rec.data(), &nk, &nin)) return rc;
    if (oin == nin && (!oin || ok == nk)) continue;
    return set_error(kIndexReadOnly, tr->path() +
                                         ": this kind of index is read but not updated here; "
                                         "close it (or rebuild it) before changing its key fields");
  }
  // The intent of a shared XDI file names the record before it is written (an append's is
  // there from begin_commit on).
  if (t.shared() && !t.indexing_append())
    for (auto& b : bags_)
      if (b->xdi && b->committing && !b->intent_on)
        if (int32_t rc = note_update_intent(t, *b, old_rec, new_rec)) return rc;
  return kOk;
}

int32_t IndexSet::update_keys(uint32_t recno, std::string_view old_rec, std::string_view new_rec,
                              bool appended) {
  std::string ok, nk;
  for (auto& o : orders_) {
    idx::Tree* tr = o->tree();
    if (!tr->writable()) continue;
    bool oin = false, nin = false;
    if (!appended && !old_rec.empty())
      if (int32_t rc = o->key_of(old_rec.data(), &ok, &oin)) return rc;
    if (int32_t rc = o->key_of(new_rec.data(), &nk, &nin)) return rc;
    if (oin && nin && ok == nk) continue;
    if (o->bag()->xdi && t_.exclusive()) note_pending(*o->bag(), tr, recno, oin ? &ok : nullptr, nin ? &nk : nullptr);
    if (oin)
      if (int rc = tr->remove(reinterpret_cast<const uint8_t*>(ok.data()), recno)) return o->fail(rc);
    if (nin)
      if (int rc = tr->insert(reinterpret_cast<const uint8_t*>(nk.data()), recno)) return o->fail(rc);
  }
  return kOk;
}

bool IndexSet::rebuilds_after_bulk() {
  for (auto& b : bags_)
    if (!b->writable()) return false;
  for (auto& o : orders_)
    if (!o->tree()->writable()) return false;
  return true;
}

int32_t IndexSet::on_rebuild(Table& t) {
  int32_t rc = reindex();
  if (rc)
    for (auto& b : bags_) b->broken = true;  // left marked for the next exclusive open
  return rc;
}

// Sorted, de-duplicated (for unique orders) pairs of the records that qualify.
int32_t IndexSet::build_tree(Bag& b, const idx::OrderDef& def, Order* walk, RecordExpression& key,
                             RecordExpression* cond, RecordExpression* while_cond,
                             const NullProbe& np, idx::Tree** out) {
  if (!walk && !while_cond && t_.copy_origin()) {
    bool done = false;
    if (int32_t rc = build_from_origin(b, def, out, &done)) return rc;
    if (done) return kOk;
  }
  idx::KeySorter sorter(def.key_len, sort_budget(), std::filesystem::temp_directory_path().string());
  std::string rec, k;
  auto take = [&](uint32_t r, const char* image, bool* stop) -> int32_t {
    *stop = false;
    if (while_cond) {
      xb::Value v;
      if (int32_t rc = while_cond->eval(&v, image)) return rc;
      if (!v.is_logical() || !v.logical()) {
        *stop = true;
        return kOk;
      }
    }
    bool in;
    if (int32_t rc = record_key(def, b.format, b.path, key, cond, np, image, &k, &in)) return rc;
    if (!in) return kOk;
    if (sorter.add(reinterpret_cast<const uint8_t*>(k.data()), r)) return sort_failed(b, sorter);
    return kOk;
  };

  // A shared table's records as the file holds them now: others may have appended since.
  uint32_t count = t_.record_count(t_.shared());
  bool stop = false;
  if (while_cond && t_.has_record()) {
    // A scoped build: from the current record on, in the walked order, while it holds.
    uint32_t r = t_.recno();
    while (r != 0 && !stop) {
      if (int32_t rc = t_.read_record(r, &rec)) return rc;
      if (int32_t rc = take(r, rec.data(), &stop)) return rc;
      if (stop) break;
      uint32_t nx = 0;
      if (walk) {
        if (int32_t rc = walk->next(t_, r, &nx)) return rc;
      } else {
        nx = r < count ? r + 1 : 0;
      }
      r = nx;
    }
  } else if (!while_cond) {
    for (uint32_t r = 1; r <= count; ++r) {
      if (int32_t rc = t_.read_record(r, &rec)) return rc;
      if (int32_t rc = take(r, rec.data(), &stop)) return rc;
      report_progress(r, count);  // a build is not stopped: a reindex cut short would leave no index
    }
  }
  if (sorter.finish()) return sort_failed(b, sorter);
  last_build_stats().sort_peak_bytes = sorter.peak_bytes();
  last_build_stats().runs = sorter.runs();

  // Unique orders keep the first record of each key value (pairs arrive in record order
  // within a key).
  std::string prev;
  bool have_prev = false;
  uint64_t announced = sorter.count();
  std::unique_ptr<idx::KeySorter> dedup;
  idx::KeySorter* src = &sorter;
  if (def.unique) {
    dedup = std::make_unique<idx::KeySorter>(def.key_len, sort_budget(),
                                             std::filesystem::temp_directory_path().string());
    const uint8_t* kk;
    uint32_t r;
    while (sorter.next(kk, r)) {
      if (have_prev && std::memcmp(prev.data(), kk, def.key_len) == 0) continue;
      prev.assign(reinterpret_cast<const char*>(kk), def.key_len);
      have_prev = true;
      if (dedup->add(kk, r)) return sort_failed(b, *dedup);
    }
    if (sorter.err().code) return sort_failed(b, sorter);
    if (dedup->finish()) return sort_failed(b, *dedup);
    src = dedup.get();
    announced = dedup->count();
  }
  idx::PairSource pairs = [src](const uint8_t*& kk, uint32_t& r) { return src->next(kk, r); };
  idx::ErrorText et;
  if (b.format == Format::Ntx) {
    b.ntx = ntx::NtxTree::build(b.path, def, announced, pairs, et);
    // A run that could not be read back cut the pairs short: that is the error to tell.
    if (src->err().code) return sort_failed(b, *src);
    if (!b.ntx) return err(et);
    *out = b.ntx.get();
  } else {
    idx::Tree* tag = nullptr;
    int32_t rc = change_tags(b, [&]() -> int32_t {
      if (b.add_tag(def, pairs, &tag) != 0) return err(b.err());
      if (src->err().code) {
        b.remove_tag(def.tag);  // a tag short of keys must not stay
        return sort_failed(b, *src);
      }
      return kOk;
    });
    if (rc) return rc;
    *out = tag;
  }
  return kOk;
}

// An XDI file's tags change with a commit of its own: in a shared table it is made under the
// index's write lock, on what others committed last, or it would write its meta page over
// theirs.
int32_t IndexSet::change_tags(Bag& b, const std::function<int32_t()>& change) {
  // An exclusive open's records go to the table first: a tag's commit then names no change
  // the table lacks.
  if (!t_.shared() && b.xdi && !b.pending.empty())
    if (int32_t rc = t_.flush()) return rc;
  if (!t_.shared() || !b.xdi || b.write_locked) return change();
  if (int32_t rc = lock_bag(b, true)) return rc;
  b.write_locked = true;
  int32_t rc = sync_bag(b, true);
  if (rc == kOk) rc = change();
  b.write_locked = false;
  release_bag(b);
  return rc;
}

int32_t IndexSet::create(Order* walk, std::string_view bag_in, std::string_view tag_in,
                         std::string_view key_text, std::string_view cond_text,
                         std::string_view while_text, int32_t options, Order** out) {
  *out = nullptr;
  if (t_.read_only()) return set_error(kReadOnly, t_.path() + " is open read-only");
  bool compound = options & kIndexCompound;
  std::string bag = normalize_separators(bag_in);
  while (!bag.empty() && bag.back() == ' ') bag.pop_back();
  std::string tag(tag_in);
  while (!tag.empty() && tag.back() == ' ') tag.pop_back();
  std::string key(key_text);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  if (key.empty()) return set_error(kBadExpression, "an index needs a key expression");
  Format f = default_format();
  if (!bag.empty()) {
    std::string e = ext_of(bag);
    if (e == ".NTX") f = Format::Ntx;
    if (e == ".CDX") f = Format::Cdx;
    if (e == ".XDI") f = Format::Xdi;
  }
  const bool multi = f != Format::Ntx;  // a file of tags
  std::string path;
  if (bag.empty()) {
    path = multi ? default_bag_path(f) : beside_table((tag.empty() ? "INDEX" : tag) + ".ntx");
  } else {
    path = bag.find('/') == std::string::npos ? beside_table(bag) : bag;
    if (ext_of(path).empty()) path += extension_of(f);
  }
  path = absolute_path(resolve_for_create(path));
  // An NTX file holds one order, named after the file (as it is when opened again).
  if (tag.empty() || f == Format::Ntx) tag = base_name(path);
  tag = cdx::tag_name(tag);

  idx::OrderDef def;
  def.tag = tag;
  def.key_expr = key;
  def.for_expr = std::string(cond_text);
  while (!def.for_expr.empty() && def.for_expr.back() == ' ') def.for_expr.pop_back();
  def.unique = options & kIndexUnique;
  def.descending = options & kIndexDescending;
  def.custom = false;

  // Expressions first: a wrong one is refused before any file changes.
  std::unique_ptr<RecordExpression> ke, fe, we;
  if (int32_t rc = RecordExpression::compile(t_, key, &ke)) return rc;
  if (!def.for_expr.empty())
    if (int32_t rc = RecordExpression::compile(t_, def.for_expr, &fe)) return rc;
  std::string wt(while_text);
  while (!wt.empty() && wt.back() == ' ') wt.pop_back();
  if (!wt.empty())
    if (int32_t rc = RecordExpression::compile(t_, wt, &we)) return rc;
  xb::Value v;
  if (int32_t rc = ke->eval(&v, blank_.data())) return rc;
  if (v.is_char()) {
    def.type = IKT::Character;
    def.key_len = uint16_t(std::min<size_t>(v.str().size(), 1000));
    if (v.str().empty()) return set_error(kKeyTooLong, "the key expression " + key + " gives an empty key");
  } else if (v.is_num()) {
    def.type = IKT::Numeric;
    if (f == Format::Cdx) {
      // Other programs key an integer field by its 4-byte form, doubles by 8 bytes.
      def.key_len = names_integer_field(t_, key) ? 4 : 8;
    } else {
      int w = v.width() > 0 ? v.width() : (v.dec() > 0 ? 11 + v.dec() : 10);
      def.key_len = uint16_t(w);
      def.dec = uint16_t(v.dec());
    }
  } else if (v.is_date()) {
    def.type = IKT::Date;
    def.key_len = 8;
  } else if (v.is_logical()) {
    def.type = IKT::Logical;
    def.key_len = 1;
  } else {
    return set_error(kExpressionType, "the key expression " + key + " must give text, a number, a date or a logical");
  }
  size_t maxk = idx::max_key_len(f);
  if (def.key_len > maxk)
    return set_error(kKeyTooLong, "key of " + key + " is " + std::to_string(def.key_len) +
                                      " bytes; the limit of this index type is " + std::to_string(maxk));

  // The bag: a single-order file is made anew; a compound file gets (or replaces) a tag.
  // A compound file keeps its other tags whatever the options: an existing one is opened (all
  // its tags become orders, so they stay maintained) and only the tag of this name is replaced.
  (void)compound;
  Bag* target = nullptr;
  for (auto& b : bags_)
    if (b->path == path) target = b.get();
  std::string existing;
  if (!target && multi && resolve_existing(path, &existing)) {
    std::vector<Order*> added;
    bool already = false;
    if (open_bag(existing, false, &added, &already) == kOk)
      for (auto& b : bags_)
        if (b->path == path) target = b.get();
  }
  if (target && f == Format::Ntx) {
    drop_orders_of(target);
    bags_.erase(std::remove_if(bags_.begin(), bags_.end(), [&](auto& b) { return b.get() == target; }),
                bags_.end());
    target = nullptr;
  }
  idx::ErrorText et;
  const bool made = !target;
  if (!target) {
    auto b = std::make_unique<Bag>();
    b->path = path;
    b->format = f;
    // The table's own compound file, whatever the case its name was given in (the name is
    // found case-insensitively when the table opens again).
    b->structural = multi && upper(path) == upper(absolute_path(default_bag_path(f)));
    // New, or one that cannot be read as a file of tags: made afresh.
    if (f == Format::Cdx) {
      b->cdx = cdx::CdxBag::create(path, et);
      if (!b->cdx) return err(et);
    } else if (f == Format::Xdi) {
      b->xdi = xdi::XdiBag::create(path, et);
      if (!b->xdi) return err(et);
    }
    target = b.get();
    bags_.push_back(std::move(b));
  } else {
    // Orders of the tag being replaced go; the other tags stay open.
    idx::Tree* old = target->cdx ? static_cast<idx::Tree*>(target->cdx->find(tag))
                     : target->xdi ? target->xdi->find(tag) : nullptr;
    if (old)
      for (auto it = orders_.begin(); it != orders_.end(); ++it)
        if ((*it)->tree() == old) {
          unregister_index((*it)->handle);
          orders_.erase(it);
          break;
        }
  }
  idx::Tree* tree = nullptr;
  NullProbe np = null_probe_of(key);
  if (int32_t rc = build_tree(*target, def, walk, *ke, fe.get(), we.get(), np, &tree)) {
    if (made) {
      // A bag made for this order goes with it (an NTX build removed its file itself).
      bags_.erase(std::remove_if(bags_.begin(), bags_.end(), [&](auto& b) { return b.get() == target; }),
                  bags_.end());
      if (multi) ::unlink(path.c_str());
    }
    return rc;
  }
  if (target->structural)
    if (int32_t rc = t_.set_structural_index_flag()) return rc;
  auto o = std::make_unique<Order>(*this, target, tree);
  o->key_expr = std::move(ke);
  o->for_expr = std::move(fe);
  o->null_probe = np;
  o->partial = we != nullptr;
  o->handle = register_index(&t_, o.get());
  *out = o.get();
  orders_.push_back(std::move(o));
  return kOk;
}

int32_t IndexSet::destroy(Order* o) {
  Bag* b = o->bag();
  if (b->cdx || b->xdi) {
    std::string name = o->def().tag;
    unregister_index(o->handle);
    orders_.erase(std::find_if(orders_.begin(), orders_.end(), [&](auto& x) { return x.get() == o; }));
    return change_tags(*b, [&]() -> int32_t { return b->remove_tag(name) != 0 ? err(b->err()) : kOk; });
  }
  std::string path = b->path;
  drop_orders_of(b);
  bags_.erase(std::remove_if(bags_.begin(), bags_.end(), [&](auto& x) { return x.get() == b; }), bags_.end());
  if (::unlink(path.c_str()) != 0) return set_error(kIoError, "cannot remove " + path);
  return kOk;
}

int32_t IndexSet::reindex() {
  if (t_.read_only()) return set_error(kReadOnly, t_.path() + " is open read-only");
  // Each file is built anew beside the old one and replaces it (see rebuild_bag); others
  // reading the old file would never see the new one, so nobody else may have the table.
  if (t_.shared()) return set_error(kExclusiveRequired, t_.path() + ": reindexing needs the table opened exclusively");
  for (auto& bp : bags_)
    if (bp->writable())
      if (int32_t rc = rebuild_bag(*bp)) return rc;
  return kOk;
}

// The pages an exclusive open keeps cached go to the files; its markers stay until close.
int32_t IndexSet::on_flush(Table& t) {
  if (t.shared()) return kOk;  // every commit wrote its pages
  int32_t rc = kOk;
  for (auto& bp : bags_)
    if (bp->writable() && bp->file().flush() != idx::kOk && rc == kOk) rc = err(bp->err());
  return rc;
}

int32_t IndexSet::sync_relations() {
  if (relations_.empty()) return kOk;
  for (auto& rel : relations_) {
    Table* child = index_table(rel.child_index);
    Order* co = nullptr;
    if (child)
      if (auto* cs = dynamic_cast<IndexSet*>(child->attachment.get())) co = cs->order_of(rel.child_index);
    if (!co) continue;
    if (!t_.has_record()) {
      child->go_to(0);
      continue;
    }
    xb::Value v;
    if (int32_t rc = rel.key->eval(&v)) return rc;
    std::string text;
    int32_t type = kSeekText;
    if (v.is_char()) {
      text = v.str();
    } else if (v.is_num()) {
      double d = v.num();
      text.assign(reinterpret_cast<const char*>(&d), 8);
      type = kSeekDouble;
    } else if (v.is_date()) {
      uint8_t b[8];
      idx::encode_date(Format::Ntx, v.date(), b);
      text.assign(reinterpret_cast<char*>(b), 8);
    } else if (v.is_logical()) {
      text = v.logical() ? "T" : "F";
    }
    std::string key;
    if (int32_t rc = co->encode_value(text, type, &key)) return rc;
    if (rel.scoped) {
      co->cursor().set_scope(1, key);
      co->cursor().set_scope(2, key);
      co->scope_text[1] = co->scope_text[2] = text;
      if (int32_t rc = child->go_top(co)) return rc;
      continue;
    }
    bool found = false;
    if (int32_t rc = co->seek_and_go(*child, key, false, false, &found)) return rc;
  }
  // The children's own relations follow (a cycle of relations stops at a sane depth).
  static int depth = 0;
  if (depth > 8) return kOk;
  ++depth;
  int32_t rc = kOk;
  for (auto& rel : relations_)
    if (Table* child = index_table(rel.child_index); child && rc == kOk) rc = engine::sync_relations(*child);
  --depth;
  return rc;
}

int32_t sync_relations(Table& parent) {
  // After every move: the exact type test is far cheaper than a cast through the hierarchy.
  TableAttachment* a = parent.attachment.get();
  if (!a || !a->follows_moves || typeid(*a) != typeid(IndexSet)) return kOk;
  return static_cast<IndexSet*>(a)->sync_relations();
}

int32_t open_structural_index(Table& t) {
  // A kept previous table: the index beside it under its base name belongs to the new one.
  if (is_backup_table(t.path())) return kOk;
  const bool native = t.table_type() == kTypeXdt;
  std::string cdx = with_extension(t.path(), native ? ".xdi" : ".cdx");
  std::string real;
  bool flagged = t.header().table_flags & 0x01;
  if (!flagged && t.table_type() != kTypeCdx && !native) return kOk;
  if (!resolve_existing(cdx, &real)) {
    // Said so, and the flag left as it is: the file may come back (a copy that missed it).
    if (flagged)
      t.add_notice(kBagNotFound, "table " + t.path() + ": its structural index " + cdx +
                                     " is missing; the table is opened without it");
    return kOk;
  }
  IndexSet& s = IndexSet::of(t);
  std::vector<Order*> added;
  bool already;
  int32_t rc = s.open_bag(real, true, &added, &already);
  if (rc == kIndexDamaged && (!t.exclusive() || t.read_only())) {
    // Not ours to repair: the table opens without it, and says why.
    std::string why = last_error_text();
    std::string head = std::string(code_text(rc)) + ": ";
    if (why.rfind(head, 0) == 0) why.erase(0, head.size());
    t.add_notice(kIndexDamaged, why + "; the table is opened without it");
    return kOk;
  }
  return rc == kAlreadyOpen ? kOk : rc;
}

}  // namespace kwz::engine
