/*
 * Moves records between an open area and another table or an SDF or delimited text file, in both
 * directions, and writes or reads tables that describe a structure. The other table normally gets
 * an area of its own while the caller's stays current, and the target gets one append per source
 * record in scope. Text is laid out by put_text on the way out and cut up by split_line on the way
 * in. Where it can, a field takes a shortcut (carry_field or stored bytes) and falls back to its
 * Value when that answers false. Appends from tables and text run inside a BulkAppend, whose end()
 * supplies the result.
 */
#include "rdd/transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "rdd/mem_area.h"
#include "rdd/text_columns.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/lib/numbers.h"
#include "xbase/symbol.h"

namespace kwz::rdd {
namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ltrim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// An alias for a table the copy commands open for themselves.
std::string temp_alias(const std::string& file) {
  // The file's own alias is used only when it is valid and no area has it. Otherwise __XFER1,
  // __XFER2 and so on are tried until a free one turns up.
  std::string a = alias_from_file(file);
  if (valid_alias(a) && alias_area(a) == 0) return a;
  for (int i = 1;; ++i) {
    std::string t = "__XFER" + std::to_string(i);
    if (alias_area(t) == 0) return t;
  }
}

// The positions of the chosen fields; all when `names` is empty. Memo fields are dropped when
// `no_memo`.
std::vector<int> chosen(const Area& a, const std::vector<std::string>& names, bool no_memo) {
  // The numbers count from 1 and follow the order of names. A name field_index answers 0 for is
  // left out, so a list of unknown names gives an empty result, not all fields.
  std::vector<int> out;
  if (names.empty()) {
    for (size_t i = 0; i < a.fields.size(); ++i) out.push_back(static_cast<int>(i + 1));
  } else {
    for (const std::string& n : names)
      if (int i = a.field_index(n)) out.push_back(i);
  }
  if (no_memo) std::erase_if(out, [&](int i) { return a.fields[i - 1].type == 'M'; });
  return out;
}

// Case and trailing blanks do not matter, so "blank  " matches too. Callers must test this before
// delim_char, which would take the word's first letter as the enclosing character.
bool is_blank_delim(const std::string& d) { return xb::upper_name(rtrim(d)) == "BLANK"; }

char delim_char(const std::string& d) { return d.empty() ? '"' : d[0]; }

// Opens a table in a free area without changing the current one; answers its number or 0.
int open_aside(const std::string& file, std::string_view driver, bool shared, bool readonly) {
  // The new area becomes current on success, which is how its number is learned. The old selection
  // is put back on failure as well, so callers need not restore anything.
  int back = current_number();
  bool ok = use_area(true, driver, file, temp_alias(file), shared, readonly);
  int n = ok ? current_number() : 0;
  select_area(back);
  return n;
}

// close_area takes no argument and works on the current area, so area n has to be selected around
// the call.
void close_aside(int n) {
  with_area(n, [] {
    close_area();
    return Value();
  });
}

std::string upper_path(const std::string& p) {
  std::error_code ec;
  // Canonical form makes a relative and a full path to one file compare equal. When it cannot be
  // worked out the string is empty, and the path is compared as given.
  std::string c = std::filesystem::weakly_canonical(p, ec).string();
  return xb::upper_name(c.empty() ? p : c);
}

// The area that has this file open, or 0. Names compare without case, as files are found.
int area_with_file(const std::string& file, std::string_view driver) {
  // The name gets the driver's table extension first, because the areas report full file names:
  // "cust" would otherwise never match an open table.
  std::string ext = driver_or_raise(driver, "DBUSEAREA").table_ext();
  std::string want = upper_path(with_ext(file, ext));
  for (int n = 1; n <= kMaxAreas; ++n) {
    Area* a = area_at(n);
    if (!a || !a->open) continue;
    Value p;
    a->info(DBI_FULLPATH, p);
    if (p.is_char() && !p.str().empty() && upper_path(p.str()) == want) return n;
  }
  return 0;
}

// A table to read from: opened aside for the purpose, or, when this program already holds it
// (exclusively, so that a second open is refused), that area with its position kept.
class SourceTable {
 public:
  // The aside open is shared and read-only. Only when it fails are the open areas searched for the
  // same file; a match is borrowed, the error flag left by the failed open is cleared, and the
  // record number is noted for the destructor. A number() of 0 means neither way worked.
  SourceTable(const std::string& file, std::string_view driver) {
    n_ = open_aside(file, driver, true, true);
    if (n_ == 0 && (n_ = area_with_file(file, driver)) != 0) {
      borrowed_ = true;
      set_net_err(false);
      area_at(n_)->record_number(recno_);
    }
  }
  ~SourceTable() {
    if (!n_) return;
    if (borrowed_) {
      Area* a = area_at(n_);
      // A borrowed area belongs to the program, so it is moved back to its old record and stays
      // open; only an area opened here is closed.
      db_go_to(*a, Value::integer(recno_));
    } else {
      close_aside(n_);
    }
  }
  SourceTable(const SourceTable&) = delete;
  SourceTable& operator=(const SourceTable&) = delete;
  int number() const { return n_; }

 private:
  int n_ = 0;
  bool borrowed_ = false;
  uint32_t recno_ = 0;
};

// Makes a field's value from its text by the same rules as text_bytes: a date is read from the
// first 8 characters and a logical is true only for a leading T or Y in either case. Numbers lose
// leading blanks and take the field's own width and decimals.
Value text_value(const FieldInfo& f, const std::string& t) {
  switch (f.type) {
    case 'N': {
      Value v = xb::lib::val(ltrim(t));
      return Value::number(v.num(), f.dec, f.len);
    }
    case 'D': return Value::date(xb::stod(t.size() > 8 ? std::string_view(t).substr(0, 8) : t));
    case 'L': return Value::logical(!t.empty() && std::string("TtYy").find(t[0]) != std::string::npos);
    default: return Value::chars(t);
  }
}

// Cuts a line into raw field texts without converting them. SDF and WITH BLANK answer exactly one
// part per field, empty past the end of a short line; the quoted form answers as many parts as the
// line has, so its callers must check the count.
std::vector<std::string> split_line(const std::string& line, TextFormat fmt,
                                    const std::string& delim, const std::vector<FieldInfo>& fs) {
  std::vector<std::string> out;
  if (fmt == TextFormat::Sdf) {
    size_t pos = 0;
    for (const FieldInfo& f : fs) {
      // Past the end of the line substr would throw, hence the test. With widths 3 and 5, "abcde"
      // gives "abc" and "de".
      out.push_back(pos < line.size() ? line.substr(pos, f.len) : std::string());
      pos += f.len;
    }
    return out;
  }
  if (is_blank_delim(delim)) {
    // Dates and logicals have fixed widths (an empty date is eight blanks), so they are taken
    // by width; the other fields end at the next blank.
    size_t pos = 0;
    for (const FieldInfo& f : fs) {
      if (pos > line.size()) {
        out.emplace_back();
        continue;
      }
      size_t end;
      if (f.type == 'D' || f.type == 'L') {
        end = std::min(line.size(), pos + (f.type == 'D' ? 8 : 1));
      } else {
        end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
      }
      out.push_back(line.substr(pos, end - pos));
      // Skips the one separating blank. At the end of the line this makes pos larger than the
      // line's size, which marks the remaining fields as empty.
      pos = end + 1;
    }
    return out;
  }
  char q = delim_char(delim);
  size_t i = 0;
  // Equality is let in so that a line ending in a comma still yields its last, empty field. Both
  // branches set i to size + 1 once no comma is left, which ends the loop.
  while (i <= line.size()) {
    std::string tok;
    if (i < line.size() && line[i] == q) {
      size_t close = line.find(q, i + 1);
      if (close == std::string::npos) close = line.size();
      tok = line.substr(i + 1, close - i - 1);
      i = close + 1;
      // Anything between the closing character and the next comma is dropped. The search starts
      // after the closing character, so commas inside the enclosed text do not split it: "a,b",7
      // gives a,b and 7.
      size_t comma = line.find(',', i);
      i = comma == std::string::npos ? line.size() + 1 : comma + 1;
    } else {
      size_t comma = line.find(',', i);
      if (comma == std::string::npos) comma = line.size();
      tok = line.substr(i, comma - i);
      i = comma + 1;
    }
    out.push_back(tok);
  }
  return out;
}

// A block that answers anything but a logical counts as false.
bool truth(const Value& b) {
  Value v = xb::eval(b);
  return v.is_logical() && v.logical();
}

// A run of appends into dst that the area may index in one go at its end: ended by end(), or
// quietly when an error leaves the run.
class BulkAppend {
 public:
  // on_ holds whether the area agreed to a bulk run. When it did not, appends work as usual and
  // both end() and the destructor leave the area alone.
  BulkAppend(Area& dst, uint64_t expected) : dst_(dst), on_(dst.begin_bulk_append(expected)) {}
  ~BulkAppend() {
    if (on_) dst_.end_bulk_append(true);
  }
  BulkAppend(const BulkAppend&) = delete;
  BulkAppend& operator=(const BulkAppend&) = delete;
  bool end() {
    if (!on_) return true;
    // Cleared before the call, so that the destructor does not end the run a second time if
    // end_bulk_append raises.
    on_ = false;
    return dst_.end_bulk_append(false);
  }

 private:
  Area& dst_;
  bool on_;
};

}  // namespace

std::string with_ext(const std::string& name, const std::string& ext) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Only the part after the last slash is searched, so a dot in a directory name does not count:
  // "data.old/cust" with ".txt" becomes "data.old/cust.txt".
  return base.find('.') == std::string::npos ? name + ext : name;
}

std::vector<std::string> field_list(const Value& names) {
  std::vector<std::string> out;
  if (!names.is_array()) return out;
  // Items that are not texts, or are blank after trimming, are skipped. An array holding nothing
  // else gives an empty list, which the copy functions take as all fields.
  for (const Value& v : names.arr().items) {
    if (!v.is_char()) continue;
    std::string n = xb::upper_name(rtrim(ltrim(v.str())));
    if (!n.empty()) out.push_back(n);
  }
  return out;
}

namespace {

std::string lower_ext(const std::string& path) {
  size_t dot = path.find_last_of('.'), slash = path.find_last_of("/\\");
  // The result keeps its dot, and is empty when the last dot belongs to a directory.
  std::string e = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// A copy of every field from a DBF table into an XDT table or back is a conversion: the orders
// open on the source go along, as tags of the new table's structural index (when its index
// kind holds tags).
void carry_orders(Area& src, Area& dst) {
  Value from, to, bag_ext, count;
  if (!src.info(10, from) || !dst.info(10, to) || !from.is_char() || !to.is_char()) return;
  const std::string a = lower_ext(from.str()), b = lower_ext(to.str());
  // Goes on only when the extensions differ and one of them is .xdt, so exactly one side is an XDT
  // table.
  if (a == b || (a != ".xdt" && b != ".xdt")) return;
  if (!dst.order_info(DBOI_BAGEXT, Value(), Value(), bag_ext) || !bag_ext.is_char() ||
      lower_ext(bag_ext.str()) == ".ntx")
    return;
  if (!src.order_info(DBOI_ORDERCOUNT, Value(), Value(), count) || !count.is_num()) return;
  // order_cond is state on the target area that has to be set before each order_create. The value
  // found here is put back after the last tag.
  const OrderCondition none = dst.order_cond;
  for (int k = 1; k <= static_cast<int>(count.num()); ++k) {
    const Value n = Value::integer(k);
    Value name, key, cond, desc, unique;
    if (!src.order_info(DBOI_NAME, n, Value(), name) || !src.order_info(DBOI_EXPRESSION, n, Value(), key) ||
        !name.is_char() || !key.is_char() || key.str().empty())
      continue;
    // These three answers are optional: a failed call leaves NIL, which the type tests below turn
    // into no condition, ascending and not unique.
    src.order_info(DBOI_CONDITION, n, Value(), cond);
    src.order_info(DBOI_ISDESC, n, Value(), desc);
    src.order_info(DBOI_UNIQUE, n, Value(), unique);
    OrderCondition oc;
    oc.for_text = cond.is_char() ? cond.str() : std::string();
    oc.descending = desc.is_logical() && desc.logical();
    // A plain ascending order without FOR leaves the condition inactive.
    oc.active = !oc.for_text.empty() || oc.descending;
    dst.order_cond = oc;
    OrderCreateInfo ci;
    ci.tag = name.str();
    while (!ci.tag.empty() && ci.tag.back() == ' ') ci.tag.pop_back();
    ci.key_text = key.str();
    ci.unique = unique.is_logical() && unique.logical();
    dst.order_create(ci);
  }
  dst.order_cond = none;
}

}  // namespace

bool copy_to(Area& src, const std::string& file, const std::vector<std::string>& names,
             const Scope& scope, std::string_view driver, const RecordTick& tick) {
  std::vector<int> idx = chosen(src, names, false);
  std::vector<FieldInfo> structure;
  // The new table's fields are made in the order of idx, so its field j + 1 always corresponds to
  // source field idx[j]. The copy loop relies on this.
  for (int i : idx) structure.push_back(src.fields[i - 1]);
  if (!create_table(file, structure, driver)) return false;
  int dn = open_aside(file, driver, false, false);
  if (dn == 0) return false;
  Area& dst = *area_at(dn);
  try {
    for_each_record(src, scope, [&] {
      if (!db_append(dst, true)) return false;  // a refused append ends the copy
      // carry_field moves the field directly between the areas when it can; false means the value
      // has to be read and stored instead.
      for (size_t j = 0; j < idx.size(); ++j)
        if (!dst.carry_field(static_cast<int>(j + 1), src, idx[j]))
          dst.put_value(static_cast<int>(j + 1), field_get(src, idx[j]));
      bool del = false;
      if (src.deleted(del) && del) dst.del();
      return !tick || tick();
    });
    // Only a copy of all fields takes the orders along, since a key could name a field that was
    // left out. They are created after the records are in.
    if (names.empty()) carry_orders(src, dst);
  } catch (...) {
    // A FOR block, the tick or a store may raise. The target is closed before the error goes on,
    // or it would stay open in an area the caller knows nothing about.
    close_aside(dn);
    throw;
  }
  close_aside(dn);
  return true;
}

bool append_from(Area& dst, const std::string& file, const std::vector<std::string>& names,
                 const Scope& scope, std::string_view driver, const RecordTick& tick) {
  SourceTable source(file, driver);
  int sn = source.number();
  if (sn == 0) return false;
  Area& src = *area_at(sn);
  // Fields are matched by name, not position. Target fields without a namesake in the source get
  // no pair and stay as the append made them.
  std::vector<std::pair<int, int>> pairs;  // (target, source)
  for (int i : chosen(dst, names, false))
    if (int j = src.field_index(dst.fields[i - 1].name)) pairs.emplace_back(i, j);
  uint32_t source_count = 0;
  src.record_count(source_count);
  // Only an expected count: FOR, WHILE and NEXT may let fewer through. Declared after source, so
  // if an error leaves the function the run is ended before the source is closed or moved back.
  BulkAppend bulk(dst, scope.record.is_nil() ? source_count : 1);
  for_each_record(src, scope, [&] {
      if (!db_append(dst, true)) return false;  // a refused append ends the copy
      for (auto [i, j] : pairs) {
        if (dst.carry_field(i, src, j)) continue;
        Value v = field_get(src, j);
        // A namesake of another type is skipped without an error, and the target field keeps its
        // appended state.
        if (type_fits(dst.fields[i - 1], v)) dst.put_value(i, v);
      }
      bool del = false;
      if (src.deleted(del) && del) dst.del();
      return !tick || tick();
    });
  return bulk.end();
}

namespace {

// How a line of text is laid out.
struct LineFormat {
  TextFormat fmt;
  bool blank;  // delimited WITH BLANK
  char q;      // the enclosing character of delimited texts
  LineFormat(TextFormat f, const std::string& delim)
      : fmt(f), blank(is_blank_delim(delim)), q(delim_char(delim)) {}
};

// The text of field n through its value.
std::string value_text(Area& src, const FieldInfo& f, int n) {
  // A value of the wrong type is written as the empty one of the field's type: zero, the text of
  // date 0, F or no characters.
  Value v = field_get(src, n);
  switch (f.type) {
    case 'N': return xb::xb_str(v.is_num() ? v.num() : 0, f.len, f.dec);
    case 'D': return xb::dtos(v.is_date() ? v.date() : 0);
    case 'L': return v.is_logical() && v.logical() ? "T" : "F";
    default: return v.is_char() ? v.str() : std::string();
  }
}

// Field k of a line, its text t: SDF pads characters to the width; delimited text drops the
// characters' trailing blanks (and encloses them) and the numbers' leading ones.
void put_text(const LineFormat& lf, const FieldInfo& f, size_t k, std::string_view t, std::string& line) {
  if (lf.fmt == TextFormat::Sdf) {
    if (f.type == 'C') {
      // Cut to the width first, so the padding count cannot go below zero. For width 5, "ab" is
      // followed by three blanks.
      std::string_view c = t.substr(0, static_cast<size_t>(f.len));
      line.append(c);
      line.append(static_cast<size_t>(f.len) - c.size(), ' ');
    } else {
      line.append(t);
    }
    return;
  }
  // The separator goes before each field but the first, so a line has none at its end.
  if (k > 0) line += lf.blank ? ' ' : ',';
  if (f.type == 'C') {
    size_t end = t.find_last_not_of(' ');
    t = end == std::string_view::npos ? std::string_view() : t.substr(0, end + 1);
    if (!lf.blank) line += lf.q;
    line.append(t);
    if (!lf.blank) line += lf.q;
  } else if (f.type == 'N') {
    // A number comes in padded to the field's width: "   12.50" is written as "12.50".
    size_t b = t.find_first_not_of(' ');
    line.append(b == std::string_view::npos ? std::string_view() : t.substr(b));
  } else {
    line.append(t);
  }
}

}  // namespace

// Builds a single line wholly through values, without a line end. Memo fields are not filtered
// here, so the caller chooses the fields, numbered from 1.
std::string text_line(Area& src, TextFormat fmt, const std::string& delim,
                      const std::vector<int>& fields) {
  std::string line;
  const LineFormat lf(fmt, delim);
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldInfo& f = src.fields[fields[k] - 1];
    put_text(lf, f, k, value_text(src, f, fields[k]), line);
  }
  return line;
}

bool export_text(Area& src, TextFormat fmt, const std::string& file, const std::string& delim,
                 const std::vector<std::string>& names, const Scope& scope,
                 const RecordTick& tick) {
  std::string path = with_ext(file, ".txt");
  // Binary mode keeps the "\r\n" and the end mark exactly as written on each platform.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    src.raise(xb::EG_CREATE, 1004, path);
    return false;
  }
  std::vector<int> idx = chosen(src, names, true);
  // Fields are formatted straight from the stored bytes where the area keeps them, into one
  // large buffer; a field whose bytes only its value can tell goes through the value.
  const std::vector<TextColumn> cols = text_columns(src, idx);
  const bool stored = any_stored(cols);
  const LineFormat lf(fmt, delim);
  std::string buf;
  constexpr size_t kChunk = 1 << 20;
  // The buffer is written out once it reaches kChunk, so it can pass that size by one line; the
  // extra room usually avoids growing it.
  buf.reserve(kChunk + 4096);
  bool failed = false;
  auto write_out = [&] {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
    failed = !out;
    return !failed;
  };
  std::string_view rec, t;
  for_each_record(src, scope, [&] {
    // Fetched anew for each record, since rec and t are views that describe only the current one.
    // Without record bytes, all fields of this record go through their values.
    const bool have = stored && src.record_bytes(&rec);
    for (size_t k = 0; k < cols.size(); ++k) {
      const TextColumn& c = cols[k];
      if (have && stored_text(c, rec, &t)) put_text(lf, *c.f, k, t, buf);
      else put_text(lf, *c.f, k, value_text(src, *c.f, c.n), buf);
    }
    buf += "\r\n";
    if (buf.size() >= kChunk && !write_out()) return false;
    return !tick || tick();
  });
  // The end mark follows the last record, and is written even when no record was in scope. After a
  // failed write nothing more is sent.
  buf += '\x1A';
  if (!failed) write_out();
  out.close();
  // The stream is tested again because closing it flushes, and a full disk may show only then.
  if (failed || !out) {
    src.raise(xb::EG_WRITE, 1005, path);
    return false;
  }
  return true;
}

bool import_text(Area& dst, TextFormat fmt, const std::string& file, const std::string& delim,
                 const std::vector<std::string>& names, const Scope& scope,
                 const RecordTick& tick) {
  std::string path = with_ext(file, ".txt");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    dst.raise(xb::EG_OPEN, 1001, path);
    return false;
  }
  std::vector<int> idx = chosen(dst, names, true);
  std::vector<FieldInfo> fs;
  for (int i : idx) fs.push_back(dst.fields[i - 1]);

  // FOR and WHILE see the line's values under the target's field names, in a one-row area.
  bool conditions = !scope.for_block.is_nil() || !scope.while_block.is_nil();
  static MemDriver mem_driver("MEM");
  int tn = 0;
  MemArea* tmp = nullptr;
  // The temporary area has the chosen fields in the order of idx, so its field k + 1 stands for
  // target field idx[k]. Cleanup removes it on each way out after this, errors included.
  if (conditions) {
    auto t = std::make_unique<MemArea>(mem_driver);
    tmp = t.get();
    tn = install_area(std::move(t));
    if (tn == 0) return false;
    tmp->open_mem(fs, "");
  }
  struct Cleanup {
    int n;
    ~Cleanup() {
      if (n) remove_area(n);
    }
  } cleanup{tn};

  // 0 stands for no RECORD clause; line numbers start at 1.
  int64_t want_record = scope.record.is_num() ? scope.record.num_as<int64_t>() : 0;
  // Without conditions each field's text goes straight into its stored bytes where the area
  // keeps them (and the value path's rules give the same bytes), else through its value.
  const std::vector<TextColumn> cols = text_columns(dst, idx);
  // Conditions rule out the direct path, because the blocks need the fields as values in the
  // temporary area before anything is appended.
  const bool stored = !conditions && any_stored(cols);
  // At least the lines of the file, each no longer than all fields with their delimiters.
  uint64_t longest = 2;
  // The 2 covers the line end, and the 3 two enclosing characters and a comma. Fields of widths 10
  // and 5 give 2 + 13 + 8 = 23, so a file of 2300 bytes is expected to hold 100 lines.
  for (const FieldInfo& f : fs) longest += static_cast<uint64_t>(f.len) + 3;
  std::error_code ec;
  uint64_t expected = std::filesystem::file_size(path, ec) / longest;
  // file_size answers a huge number on failure, so the error must be tested before the estimate is
  // used.
  if (ec || want_record) expected = 1;
  if (scope.next >= 0) expected = std::min<uint64_t>(expected, static_cast<uint64_t>(scope.next));
  BulkAppend bulk(dst, expected);
  std::string bytes;
  int64_t lineno = 0;
  std::string line;
  bool at_end = false;
  while (!at_end && std::getline(in, line)) {
    size_t sub = line.find('\x1A');
    if (sub != std::string::npos) {
      // Text before the end mark on the same line is still imported as a last record; whatever
      // follows the mark is ignored.
      line.resize(sub);
      at_end = true;
      if (line.empty()) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lineno;
    if (want_record && lineno != want_record) continue;
    // NEXT counts lines read, not records appended: with NEXT 3, lines that FOR turns down use up
    // the count as well.
    if (scope.next >= 0 && lineno > scope.next) break;
    std::vector<std::string> parts = split_line(line, fmt, delim, fs);
    if (stored) {
      if (!db_append(dst, true)) break;
      for (size_t k = 0; k < fs.size(); ++k) {
        // Text that text_bytes cannot settle goes through its value. A field the line is too short
        // for is stored blank.
        if (k < parts.size() && text_bytes(cols[k], parts[k], &bytes)) dst.put_field_bytes(idx[k], bytes);
        else dst.put_value(idx[k], k < parts.size() ? text_value(fs[k], parts[k]) : Area::blank_value(fs[k]));
      }
      if (want_record) break;
      if (tick && !tick()) break;
      continue;
    }
    std::vector<Value> values;
    for (size_t k = 0; k < fs.size(); ++k)
      values.push_back(k < parts.size() ? text_value(fs[k], parts[k]) : Area::blank_value(fs[k]));
    if (tmp) {
      // The row is rebuilt for each line and made current before the values are put into it, so
      // nothing of the previous line remains.
      tmp->rows.assign(1, MemArea::Row{});
      for (size_t k = 0; k < fs.size(); ++k) tmp->rows[0].values.push_back(Area::blank_value(fs[k]));
      tmp->go_to(1);
      for (size_t k = 0; k < fs.size(); ++k) tmp->put_value(static_cast<int>(k + 1), values[k]);
      bool stop = false, take = true;
      // Selecting the temporary area lets field names in the blocks find this line's values. WHILE
      // is tested first; once it fails, FOR is not evaluated and the import ends.
      with_area(tn, [&] {
        if (!scope.while_block.is_nil() && !truth(scope.while_block)) stop = true;
        else if (!scope.for_block.is_nil() && !truth(scope.for_block)) take = false;
        return Value();
      });
      if (stop) break;
      if (!take) continue;
    }
    if (!db_append(dst, true)) break;
    // The target gets the parsed values, not the temporary row, so a change a block makes to that
    // row is not stored.
    for (size_t k = 0; k < fs.size(); ++k) dst.put_value(idx[k], values[k]);
    if (want_record) break;
    if (tick && !tick()) break;
  }
  return bulk.end();
}

bool copy_struct_extended(Area& src, const std::string& file, std::string_view driver) {
  std::vector<FieldInfo> st = {
      {"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0},
      {"FIELD_LEN", 'N', 3, 0},   {"FIELD_DEC", 'N', 3, 0}};
  if (!create_table(file, st, driver)) return false;
  int dn = open_aside(file, driver, false, false);
  if (dn == 0) return false;
  Area& dst = *area_at(dn);
  for (const FieldInfo& f : src.fields) {
    if (!db_append(dst, true)) break;
    int len = f.len, dec = f.dec;
    // FIELD_LEN is three digits wide, so a long character field is split over both numbers: 300 is
    // stored as length 44 and decimals 1. struct_from_table joins them again as 44 + 1 * 256.
    if (f.type == 'C' && f.len > 255) {
      len = f.len % 256;
      dec = f.len / 256;
    }
    dst.put_value(1, Value::chars(f.name));
    dst.put_value(2, Value::chars(std::string(1, f.type)));
    dst.put_value(3, Value::integer(len));
    dst.put_value(4, Value::integer(dec));
  }
  close_aside(dn);
  return true;
}

// Reads one field description per row. The result is empty both when the table cannot be opened
// and when no row has a name, so callers cannot tell these apart.
std::vector<FieldInfo> struct_from_table(const std::string& struct_file, std::string_view driver) {
  std::vector<FieldInfo> out;
  SourceTable source(struct_file, driver);
  int sn = source.number();
  if (sn == 0) return out;
  Area& s = *area_at(sn);
  int in = s.field_index("FIELD_NAME"), it = s.field_index("FIELD_TYPE"),
      il = s.field_index("FIELD_LEN"), id = s.field_index("FIELD_DEC");
  with_area(sn, [&] {
    db_go_top(s);
    while (!s.eof_flag()) {
      FieldInfo f;
      Value n = field_get(s, in), t = field_get(s, it), l = field_get(s, il), d = field_get(s, id);
      f.name = xb::upper_name(rtrim(ltrim(n.is_char() ? n.str() : std::string())));
      std::string ts = t.is_char() ? t.str() : std::string("C");
      // Only the first letter of the type counts, in upper case; a type that is missing or not a
      // text becomes C.
      f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(ts.empty() ? 'C' : ts[0])));
      f.len = l.is_num() ? l.num_as<int>() : 0;
      f.dec = d.is_num() ? d.num_as<int>() : 0;
      // Character fields have no decimals, so a positive number here is the upper part of the
      // length, and is cleared once added.
      if (f.type == 'C' && f.dec > 0) {
        f.len += f.dec * 256;
        f.dec = 0;
      }
      if (!f.name.empty()) out.push_back(f);
      db_skip(s, 1);
    }
    return Value();
  });
  return out;
}

}  // namespace kwz::rdd
