// The rebuild of a table to a new structure (contract in restructure.h).
//
// The new table is made beside the old one, in the table's own directory (a rename does not
// cross file systems), under the name "a0_new"; its indexes are built there too.  Until the
// swap the old files are only read, so any failure before it leaves the table as it was.
#include "app/commands/restructure.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>

#include "app/browse/calcul.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "app/util/util.h"
#include "driver/dbe.h"
#include "engine/field_copy.h"
#include "engine/file_resolve.h"
#include "engine/table_swap.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/set.h"

namespace kwz {
namespace e = engine;

namespace {


bool numeric(char t) { return t == 'N' || t == 'F'; }
bool memo(char t) { return t == 'M' || t == 'G' || t == 'P' || t == 'W'; }

std::string dir_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}

std::string ext_of(const std::string& p) {
  size_t s = p.find_last_of('/'), d = p.find_last_of('.');
  return d == std::string::npos || (s != std::string::npos && d < s) ? std::string() : p.substr(d);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool exists(const std::string& p, std::string* real = nullptr) {
  std::string r;
  bool ok = e::resolve_existing(p, &r);
  if (ok && real) *real = r;
  return ok;
}

// An index of the old table, as it is built again.
struct OrderDef {
  std::string bag;   // the old bag's full path
  std::string tag, key, cond;
  bool descending = false, unique = false;
  bool structural = false;
};

std::vector<OrderDef> orders_of(e::Handle table, const std::string& table_path) {
  std::vector<OrderDef> out;
  int32_t n = 0;
  e::index_count(table, &n);
  const std::string structural = lower(e::with_extension(table_path, ".cdx"));
  for (int32_t i = 1; i <= n; ++i) {
    e::Handle ix = 0;
    if (e::index_by_number(table, i, &ix)) continue;
    OrderDef d;
    e::index_bag_name(ix, e::kBagFullPath, &d.bag);
    e::index_name(ix, &d.tag);
    e::index_key(ix, &d.key);
    e::index_condition(ix, &d.cond);
    e::index_descending(ix, &d.descending);
    e::index_unique(ix, &d.unique);
    d.structural = lower(d.bag) == structural;
    out.push_back(std::move(d));
  }
  return out;
}

// Names of fields whose values did not fit, with their counts, in field order.
struct Misfits {
  std::vector<int> count;
  void add(size_t i) { ++count[i]; }
  std::string text(const std::vector<StructField>& f) const {
    std::string t;
    for (size_t i = 0; i < count.size(); ++i)
      if (count[i]) t += (t.empty() ? "" : ", ") + f[i].name + " " + std::to_string(count[i]);
    return t;
  }
};

// Everything made beside the table, removed when the rebuild does not go through.
struct Scratch {
  std::vector<std::string> files;
  bool keep = false;
  ~Scratch() {
    if (keep) return;
    for (const std::string& f : files) ::unlink(f.c_str());
  }
};

std::string engine_error() { return e::last_error_text(); }

}  // namespace

std::vector<StructField> table_structure(int area) {
  std::vector<StructField> out;
  rdd::Area* a = rdd::area_at(area);
  if (!a || !a->open) return out;
  auto* d = dynamic_cast<driver::DbeArea*>(a);
  if (!d || !d->table) {
    for (const rdd::FieldInfo& f : a->fields) out.push_back({f.name, f.type, f.len, f.dec});
    return out;
  }
  int32_t n = 0;
  e::field_count(d->table, &n);
  for (int32_t i = 1; i <= n; ++i) {
    StructField f;
    const std::string ref = "#" + std::to_string(i);
    e::field_name(d->table, i, &f.name);
    e::field_letter(d->table, i, &f.type);
    int32_t len = 0, dec = 0;
    e::field_length(d->table, ref, &len);
    e::field_decimals(d->table, ref, &dec);
    f.len = len;
    f.dec = f.type == 'C' ? 0 : dec;
    out.push_back(std::move(f));
  }
  return out;
}

std::string conversion_text(const StructField& a, const StructField& b) {
  if (a.type == b.type && a.len == b.len && a.dec == b.dec) return "{|param|param}";
  if (a.type == 'C' && numeric(b.type)) return "{|param|VAL(param)}";
  if (numeric(a.type) && b.type == 'C')
    return "{|param|LTRIM(STR(param," + std::to_string(a.len) + "," + std::to_string(a.dec) + "))}";
  if (a.type == 'C' && b.type == 'C') return "{|param|SUBSTR(param,1," + NUM_STR(a.len, 4) + ")}";
  if (numeric(a.type) && numeric(b.type)) return "{|param|param}";
  if (memo(a.type) && a.type == b.type) return "{|param|param}";
  return "";
}

std::string field_list_text(const std::vector<StructField>& fields) {
  std::string t;
  for (const StructField& f : fields) {
    // Every width and decimals count goes along; the engine takes fixed widths as they are.
    t += f.name + "," + std::string(1, f.type) + "," + std::to_string(f.len) + "," + std::to_string(f.dec) + ";";
  }
  return t;
}

bool rebuild_table(int slot, const std::vector<StructField>& A, const std::vector<StructField>& B,
                   const ChangeFlags& flags) {
  auto* old = dynamic_cast<driver::DbeArea*>(rdd::area_at(slot));
  if (!old || !old->table) {
    MSGSAY("The structure of this table cannot be changed");
    return false;
  }
  std::string path;
  e::full_file_name(old->table, &path);
  const std::string dir = dir_of(path);
  const std::string ext = lower(ext_of(path));
  const std::string base = ext.empty() ? path : path.substr(0, path.size() - ext.size());
  // The new table's name; never the table's own.
  const std::string kNewStem = lower(e::base_name(path)) == "a0_new" ? "a1_new" : "a0_new";

  // ---- the plan: which old field fills each new one, through which block ----
  const int kolf = static_cast<int>(B.size());
  session::put("KOLF", num(kolf));
  std::vector<Value> b1, b2, b3, b4, c1, c2;
  std::vector<int> from(B.size(), 0);
  std::vector<bool> same(B.size(), false);
  // Only names changed: the layout is the old one, so fields are carried by position.
  bool by_position = flags.names && !flags.rows && !flags.params && A.size() == B.size();
  for (size_t i = 0; by_position && i < B.size(); ++i)
    by_position = A[i].type == B[i].type && A[i].len == B[i].len && A[i].dec == B[i].dec;
  for (size_t i = 0; i < B.size(); ++i) {
    const StructField& f = B[i];
    b1.push_back(str(f.name));
    b2.push_back(str(std::string(1, f.type)));
    b3.push_back(num(f.len));
    b4.push_back(num(f.dec));
    int j = 0;
    if (by_position) {
      j = static_cast<int>(i) + 1;
    } else {
      // The exact name: a field whose name only begins with the new one is another field.
      for (size_t k = 0; k < A.size() && !j; ++k)
        if (upper(trim(A[k].name)) == upper(trim(f.name))) j = static_cast<int>(k) + 1;
    }
    Value block;
    if (j) {
      std::string text = conversion_text(A[j - 1], f);
      if (!text.empty()) {
        block = xb::eval(Value::block(xb::compile_expr(text)), {});
        from[i] = j;
        const StructField& a = A[j - 1];
        same[i] = (a.type == f.type && a.len == f.len && a.dec == f.dec) || (memo(a.type) && a.type == f.type);
      }
    }
    c1.push_back(block);
    c2.push_back(num(j));
  }
  session::put("B1", Value::array(std::move(b1)));
  session::put("B2", Value::array(std::move(b2)));
  session::put("B3", Value::array(std::move(b3)));
  session::put("B4", Value::array(std::move(b4)));
  session::put("C1", Value::array(c1));
  session::put("C2", Value::array(std::move(c2)));

  // ---- the new table beside the old one, by the old one's own driver ----
  const int numdriv = as_int(session::field("MSMSF", slot, slot::DRIVER), session::numdriv());
  int32_t type = session::engine_file_type(numdriv);
  // An XDT table stays one, whatever driver opened it: its own files' names throughout.
  int32_t file_type = 0;
  if (e::table_file_type(old->table, &file_type) == e::kOk && file_type == e::kTypeXdt) type = file_type;
  const bool xdt = type == e::kTypeXdt;
  const std::string table_ext = xdt ? ".xdt" : ".dbf", bag_ext = xdt ? ".xdi" : ".cdx";
  const driver::DbeSettings& s = driver::dbe_settings();
  const std::string new_path = dir + kNewStem + table_ext;
  Value bs = xb::set_value(xb::_SET_MBLOCKSIZE);
  e::Handle h = 0;
  // The slot's own character set labels the new table, as it labelled the old one.
  if (e::create_table(0, new_path, "", type, driver::create_char_type(), s.lock_type, s.rights,
                      bs.is_num() ? bs.num_as<int32_t>() : -1, field_list_text(B), &h)) {
    MSGSAY(std::vector<std::string>{"Can't create the new table:", engine_error()});
    return false;
  }
  Scratch scratch;
  scratch.files.push_back(new_path);
  for (const char* x : {".fpt", ".dbt", ".cdx", ".xdm", ".xdi"}) scratch.files.push_back(dir + kNewStem + x);
  auto fail = [&](const std::string& what) {
    std::string why = engine_error();
    e::close_table(h);
    MSGSAY(std::vector<std::string>{what, why});
    return false;
  };

  // ---- the records, in the slot's order; every record counts, whatever filter is set ----
  e::clear_filter(old->table);
  if (old->order) {
    e::clear_scope(old->order, e::kScopeTop);
    e::clear_scope(old->order, e::kScopeBottom);
  }
  old->commit_pending();
  // Deleted records are not carried over, whatever the setting outside the editor.
  bool shown = true;
  e::get_show_deleted(&shown);
  e::set_show_deleted(false);
  struct ShowAgain {
    bool shown;
    ~ShowAgain() { e::set_show_deleted(shown); }
  } show_again{shown};
  const e::Handle oh = old->oh();
  uint32_t total = 0;
  e::record_count(old->table, e::kCountRespectFilter, &total);
  Misfits misfits{std::vector<int>(B.size(), 0)};
  // Every field kept as it was or new and empty: the engine carries the records in bulk.
  std::vector<int32_t> carry_from, carry_to;
  bool bulk = true;
  for (size_t i = 0; i < B.size(); ++i) {
    if (from[i] && !same[i]) bulk = false;
    if (from[i] && same[i]) {
      carry_from.push_back(from[i]);
      carry_to.push_back(static_cast<int32_t>(i) + 1);
    }
  }
  if (bulk) {
    // The engine reports every 4096 records: a step of the box each.
    constexpr uint32_t kStride = 4096;
    ANIMA(0, num(total / kStride), str("Structure modification ..."), num(8), num(6), num(72));
    e::set_progress_hook([](uint64_t, uint64_t) {
      ANIMA(1, {}, {}, {}, {}, {});
      return true;
    });
    struct Unhook {
      ~Unhook() { e::set_progress_hook(nullptr); }
    } unhook;
    uint32_t copied = 0;
    int32_t rc = e::copy_records(oh, h, carry_from, carry_to, &copied);
    if (rc == e::kNotSupported) bulk = false;
    else if (rc) return fail("Can't write the new table:");
  }
  if (!bulk) ANIMA(0, num(total), str("Structure modification ..."), num(8), num(6), num(72));
  std::string text;
  const std::vector<Value> blocks = c1;
  for (int32_t rc = e::go_top(oh); !bulk; rc = e::skip(oh, 1)) {
    bool eof = false;
    e::at_eof(oh, &eof);
    if (rc == e::kNoCurrentRecord || eof) break;
    if (rc) return fail("Can't read the table:");
    if (e::append_blank(h)) return fail("Can't write the new table:");
    for (size_t i = 0; i < B.size(); ++i) {
      if (!from[i]) continue;
      const int32_t to = static_cast<int32_t>(i) + 1;
      if (same[i]) {
        if (e::copy_field(old->table, from[i], h, to)) return fail("Can't write the new table:");
        continue;
      }
      // A NULL stays NULL (the empty value where the new field cannot hold it), not a value
      // converted from its blank bytes.
      bool null = false;
      if (e::field_is_null(old->table, from[i], &null) == e::kOk && null) {
        if (e::write_field_null(h, to)) return fail("Can't write the new table:");
        continue;
      }
      Value v;
      old->get_value(from[i], v);
      Value r = xb::eval(blocks[i], std::span<const Value>(&v, 1));
      const StructField& f = B[i];
      const std::string ref = "#" + std::to_string(to);
      int32_t wrc = e::kOk;
      if (numeric(f.type)) {
        if (!r.is_num() || !driver::numeric_field_text(r.num(), f.len, f.dec, text)) {
          misfits.add(i);
          continue;
        }
        wrc = e::write_field_text(h, ref, text);
      } else if (r.is_char()) {
        // A number's text cut short would be another number: it is left out instead.
        if (numeric(A[from[i] - 1].type) && static_cast<int>(r.str().size()) > f.len) {
          misfits.add(i);
          continue;
        }
        wrc = e::write_field_string(h, ref, std::string_view(r.str()).substr(0, static_cast<size_t>(f.len)));
      }
      if (wrc) return fail("Can't write the new table:");
    }
    if (e::write_record(h)) return fail("Can't write the new table:");
    ANIMA(1, {}, {}, {}, {}, {});
  }

  // ---- the indexes, for every order that still makes sense on the new fields ----
  std::vector<OrderDef> orders = orders_of(old->table, path);
  std::string focus;
  if (old->order) e::index_name(old->order, &focus);
  std::vector<std::string> dropped, reopen;
  std::map<std::string, std::string> new_bag;  // old bag path -> the file it is built in
  std::vector<e::SwapStep> steps;
  steps.push_back({new_path, path, e::backup_table_path(path)});
  int bags = 0;
  for (const OrderDef& d : orders) {
    bool fits = e::expression_valid(h, d.key) == e::kOk &&
                (trim(d.cond).empty() || e::expression_valid(h, d.cond) == e::kOk);
    std::string bag;
    if (!d.structural) {
      auto it = new_bag.find(d.bag);
      if (it == new_bag.end()) {
        std::string tmp = dir + kNewStem + "_" + std::to_string(++bags) + lower(ext_of(d.bag));
        it = new_bag.emplace(d.bag, tmp).first;
        scratch.files.push_back(tmp);
      }
      bag = it->second;
    }
    int32_t opts = (lower(ext_of(d.bag)) == ".cdx" || lower(ext_of(d.bag)) == ".xdi" ? e::kIndexCompound : 0) |
                   (d.unique ? e::kIndexUnique : 0) | (d.descending ? e::kIndexDescending : 0);
    e::Handle ix = 0;
    int32_t rc = fits ? e::create_index(h, bag, d.tag, d.key, d.cond, "", opts, &ix) : e::kBadExpression;
    if (rc == e::kBadExpression || rc == e::kExpressionType || rc == e::kEvalError) {
      dropped.push_back(d.tag);
      continue;
    }
    if (rc) return fail("Can't build the index " + d.tag + ":");
  }
  if (int32_t rc = e::close_table(h)) {
    MSGSAY(std::vector<std::string>{"Can't write the new table:", engine_error()});
    (void)rc;
    return false;
  }

  // ---- the swap: table, memo file, structural index, the other index files ----
  std::string old_memo, new_memo;
  for (const char* x : {".fpt", ".dbt", ".xdm"}) {
    std::string r;
    if (old_memo.empty() && exists(base + x, &r)) old_memo = r;
    if (new_memo.empty() && exists(dir + kNewStem + x, &r)) new_memo = r;
  }
  const std::string tbk = e::backup_memo_path(path);
  if (old_memo.empty()) steps.push_back({"", tbk, ""});  // no stale memo beside the ".bak"
  if (!new_memo.empty()) {
    std::string to = base + ext_of(new_memo);
    if (!old_memo.empty() && lower(old_memo) == lower(to)) to = old_memo;
    if (!old_memo.empty() && old_memo != to) steps.push_back({"", old_memo, tbk});
    steps.push_back({new_memo, to, old_memo == to ? tbk : ""});
  } else if (!old_memo.empty()) {
    steps.push_back({"", old_memo, tbk});
  }
  std::string old_cdx, new_cdx;
  exists(base + bag_ext, &old_cdx);
  exists(dir + kNewStem + bag_ext, &new_cdx);
  if (!new_cdx.empty()) steps.push_back({new_cdx, old_cdx.empty() ? base + bag_ext : old_cdx, ""});
  else if (!old_cdx.empty()) steps.push_back({"", old_cdx, ""});
  for (const OrderDef& d : orders) {
    if (d.structural) continue;
    auto it = new_bag.find(d.bag);
    if (it == new_bag.end() || d.bag.empty()) continue;
    bool built = exists(it->second);
    steps.push_back({built ? it->second : "", d.bag, ""});
    if (built) reopen.push_back(d.bag);
    new_bag.erase(it);
  }
  if (e::swap_table_files(path, steps)) {
    MSGSAY(std::vector<std::string>{"Can't replace the table's files:", engine_error()});
    return false;
  }
  scratch.keep = true;
  for (const std::string& f : scratch.files) ::unlink(f.c_str());  // what no step took

  // ---- the slot opens the rebuilt table, with its index files and order ----
  std::string alias = old->alias;
  rdd::select_area(slot);
  rdd::close_area();
  bool exclusive = xb::settings().exclusive;
  if (!rdd::use_area(false, "", path, alias, !exclusive, false)) {
    session::set_elem("MSFILE", slot, Value());
    MSGSAY("Can't open file " + path);
    return true;
  }
  for (const std::string& bag : reopen) call("ORDLISTADD", {str(bag)});
  if (!focus.empty()) {
    bool kept = true;
    for (const std::string& t : dropped) kept &= t != focus;
    if (kept) call("ORDSETFOCUS", {str(focus)});
  }
  call("DBGOTOP");
  session::set_field("MSMODE", slot, mode::EXCLUSIVE, lgc(exclusive));
  session::set_field("MSMODE", slot, mode::READONLY, lgc(false));
  // The slot's own columns and filter named the old fields.
  for (int f : {slot::COLUMNS, slot::TITLES, slot::COLTEXTS}) session::set_field("MSMSF", slot, f, Value());
  session::set_field("MSMSF", slot, slot::FILTERED, lgc(false));
  session::set_field("MSMSF", slot, slot::FILTCOUNT, num(0));

  ANIMA(2, num(0), str("Modification completed."), {}, {}, {});
  std::vector<std::string> told;
  if (std::string m = misfits.text(B); !m.empty())
    told.push_back("Values that did not fit were left empty: " + m);
  if (!dropped.empty()) {
    std::string t;
    for (const std::string& d : dropped) t += (t.empty() ? "" : ", ") + d;
    told.push_back("Indexes dropped, their keys no longer fit the fields: " + t);
  }
  if (!told.empty()) MSGSAY(told);
  return true;
}

}  // namespace kwz
