// The DBE driver: tables, records and fields.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/dbe.h"
#include "engine/field_codec.h"
#include "engine/field_copy.h"
#include "rdd/workareas.h"
#include "xbase/date.h"
#include "xbase/lib/files.h"
#include "xbase/lib/set_hooks.h"

namespace kwz::driver {

namespace e = kwz::engine;
using rdd::FieldInfo;

DbeSettings& dbe_settings() {
  static DbeSettings s;
  return s;
}

int32_t create_char_type() {
  const DbeSettings& s = dbe_settings();
  return s.char_type_at_create ? s.char_type_at_create() : s.char_type;
}

std::string table_ext() { return dbe_settings().table_type == 3 ? ".xdt" : ".dbf"; }
std::string memo_ext() {
  switch (dbe_settings().table_type) {
    case 1: return ".dbt";
    case 3: return ".xdm";
    default: return ".fpt";
  }
}
std::string index_ext() {
  switch (dbe_settings().table_type) {
    case 1: return ".ntx";
    case 3: return ".xdi";
    default: return ".cdx";
  }
}

namespace {

bool is_xdt_name(const std::string& path) {
  return path.size() > 4 && (path.compare(path.size() - 4, 4, ".xdt") == 0 ||
                             path.compare(path.size() - 4, 4, ".XDT") == 0);
}

// The type a new field takes: the source table's own where the target family has it, else the
// nearest one that holds its values.
char stored_type(const rdd::FieldInfo& f, bool xdt) {
  // The engine makes the XDT's own kinds (+, V, W) the nearest DBF kinds in a DBF table.
  switch (f.stored) {
    case 'G': case 'P': return xdt ? 'W' : 'M';
    case '+': case 'V': case 'W': case 'I': case 'T': case 'Y': case 'B': case 'F': return f.stored;
    default: return f.type;  // and every kind without a counterpart: its xBase type
  }
}

std::string with_table_ext(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.find('.') == std::string::npos ? name + table_ext() : name;
}

char xbase_type(int32_t code) {
  switch (code) {
    case 1: return 'L';
    case 2: case 10: case 11: case 12: case 13: case 14: case 17: return 'N';
    case 3: case 9: return 'D';
    case 5: case 6: case 7: return 'M';
    default: return 'C';  // 4, 8, and kinds we have no mapping for: their text as stored
  }
}

// Binary numbers take fewer bytes than their digits: their width is that of the longest value
// the kind holds, so that STR(), the browse and the width checks of a write see the number.
int32_t number_width(int32_t code, int32_t len) {
  switch (code) {
    case e::kFieldInteger: return 11;  // -2147483648
    case e::kFieldCurrency: return 20;
    case e::kFieldDouble: return 20;
    default: return len;
  }
}

// The system's reason behind an engine code of a failed open, 0 when it has none.
int open_errno(int32_t rc) {
  switch (rc) {
    case e::kFileNotFound: return ENOENT;
    case e::kReadOnly: return EACCES;
    case e::kIoError: return EIO;
    case e::kDiskFull: return ENOSPC;
    default: return 0;
  }
}

// Runs fn with the engine's date format set to "YYYYMMDD", restoring the format after.
template <class F>
int32_t in_dtos_format(F fn) {
  std::string saved;
  e::get_date_format(&saved);
  e::set_date_format("YYYYMMDD");
  int32_t rc = fn();
  e::set_date_format(saved);
  return rc;
}

}  // namespace

DbeArea::~DbeArea() {
  if (table) e::close_table(table);
  if (statement) e::close_statement(statement);
}

bool DbeArea::new_area() {
  reclen = 1;
  return true;
}

// ---------------------------------------------------------------- failed changes

bool DbeArea::refused(int32_t rc) {
  switch (rc) {
    case e::kOk:
      return true;
    case e::kNoCurrentRecord:
      return false;
    case e::kReadOnly:
      raise(xb::EG_READONLY, rc, file);
      return false;
    case e::kLockConflict:
    case e::kLockTimeout:
      raise(xb::EG_LOCK, rc, file);
      return false;
    case e::kExclusiveRequired:
      raise(xb::EG_SHARED, 1023);
      return false;
    default:
      break;
  }
  // A failed write (or a change an index refused): the file it was for and why.
  const int os = e::last_error_os();
  std::string why = os ? std::strerror(os) : e::last_error_text();
  xb::Rc<xb::ErrorObj> err = xb::make_error(xb::EG_WRITE, rc, {}, xb::gen_description(xb::EG_WRITE) + ": " + why);
  err->filename = e::last_error_file().empty() ? file : e::last_error_file();
  err->osCode = os;
  raise(err);
  return false;
}

bool DbeArea::commit_pending() {
  if (!pending_) return true;
  pending_ = false;
  return changed(e::write_record(table));
}

// ---------------------------------------------------------------- moves

namespace {
bool damaged(int32_t rc) {
  return rc == e::kIndexDamaged || rc == e::kDamagedTable || rc == e::kDamagedMemo;
}
}  // namespace

bool DbeArea::not_moved(int32_t rc) {
  std::string why = e::last_error_text();
  e::go_to(table, 0);
  bof_eof_check();
  raise_engine_error(damaged(rc) ? xb::EG_CORRUPTION : xb::EG_READ, rc, why);
  return false;
}

bool DbeArea::answered(int32_t rc) {
  if (rc == e::kOk || rc == e::kNoCurrentRecord) return true;
  raise_engine_error(damaged(rc) ? xb::EG_CORRUPTION : xb::EG_READ, rc, e::last_error_text());
  return false;
}

// The engine's text names the damaged file and what is wrong with it.
void DbeArea::raise_engine_error(int gencode, int32_t rc, const std::string& why) {
  xb::Rc<xb::ErrorObj> err = xb::make_error(gencode, rc, {}, xb::gen_description(gencode) + ": " + why);
  err->filename = file;
  raise(err);
}

bool DbeArea::bof_eof_check() {
  if (view_) {
    bof = view_->at_bof();
    eof = view_->at_eof();
  } else {
    bool b = false, f = false;
    e::at_ends(table, &b, &f);
    bof = b;
    eof = f;
  }
  if (bof && !eof) {
    int32_t rc = e::skip(oh(), 1);
    if (rc == e::kNoCurrentRecord) eof = true;
    if (!moved(rc)) return false;
    return skip_filter(1);
  }
  return true;
}

bool DbeArea::eof_flag() {
  if (is_child()) {
    bool f = false;
    e::at_eof(table, &f);
    eof = f;
  }
  return eof;
}

bool DbeArea::go_top() {
  commit_pending();
  top = true;
  bottom = false;
  found = false;
  if (!moved(e::go_top(oh()))) return false;
  bof_eof_check();
  return skip_filter(1);
}

bool DbeArea::go_bottom() {
  commit_pending();
  top = false;
  bottom = true;
  found = false;
  if (!moved(e::go_bottom(oh()))) return false;
  bof_eof_check();
  return skip_filter(-1);
}

bool DbeArea::go_to(uint32_t n) {
  commit_pending();
  if (shared && n > reccount) record_count(reccount);
  if (result && n > reccount) {
    // Read on to record n, or as far as the result goes.
    if (!moved(e::go_to(table, n))) return false;
    uint32_t c = 0;
    if (e::record_count(table, e::kCountKnown, &c) == e::kOk) reccount = c;
  }
  found = false;
  int32_t rc;
  if (n >= 1 && n <= reccount) {
    recno = n;
    bof = eof = false;
    rc = e::go_to(table, n);
  } else {
    bool f = false;
    rc = e::at_eof(table, &f);
    if (!f) rc = e::go_to(table, 0);
    recno = reccount + 1;
    eof = true;
  }
  return rc == e::kOk;
}

// A skip further than any table holds records goes to the end; clamping keeps the count
// within what the engine takes.
static int64_t skip_count(int64_t n) { return std::clamp<int64_t>(n, -INT32_MAX, INT32_MAX); }

bool DbeArea::skip(int64_t n) {
  commit_pending();
  n = skip_count(n);
  if (n == 0) {
    e::skip(oh(), 0);
    e::refresh(table);
    return true;
  }
  const int d = n > 0 ? 1 : -1;
  top = bottom = false;
  found = false;
  if (n < 0 && eof) {
    if (!moved(e::skip(oh(), -1))) return false;
    bool b = false;
    e::at_bof(table, &b);
    bof = b;
    if (bof) {
      bottom = true;
      if (!moved(e::go_bottom(oh()))) return false;
    }
  } else if (!moved(e::skip(oh(), d))) {
    return false;
  }
  bof_eof_check();
  bool ok = skip_filter(d);
  for (int64_t i = 1; i < (n > 0 ? n : -n) && ok && !bof && !eof; ++i) {
    if (!moved(e::skip(oh(), d))) return false;
    bof_eof_check();
    ok = skip_filter(d);
  }
  return ok;
}

bool DbeArea::skip_raw(int64_t n) {
  commit_pending();
  if (!moved(e::skip(oh(), static_cast<int32_t>(skip_count(n))))) return false;
  bof_eof_check();
  return true;
}

// ---------------------------------------------------------------- fields

bool DbeArea::set_field_extent(int n) {
  Area::set_field_extent(n);
  offsets.assign(n > 0 ? n : 0, 0);
  return true;
}

const std::string& DbeArea::new_ref(int n) {
  while (static_cast<int>(refs_.size()) < n) refs_.push_back("#" + std::to_string(refs_.size() + 1));
  return refs_[static_cast<size_t>(n - 1)];
}

bool DbeArea::add_field(const FieldInfo& f) {
  size_t i = fields.size();
  if (i < offsets.size()) offsets[i] = reclen;
  else offsets.push_back(reclen);
  reclen = static_cast<uint16_t>(reclen + f.len);
  return Area::add_field(f);
}

int DbeArea::field_count() {
  int32_t n = 0;
  if (e::field_count(table, &n) != e::kOk) return static_cast<int>(fields.size());
  return n;
}

bool DbeArea::field_name(int n, std::string& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  if (e::field_name(table, n, &out) != e::kOk) return false;
  if (out.size() > name_limit_) out.resize(name_limit_);
  return true;
}

bool DbeArea::value_length(int n, int& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  out = fields[n - 1].len;
  return true;
}

inline bool DbeArea::read_number_in_place(int n, double* v) {
  if (!view_ || static_cast<size_t>(n) > number_at_.size()) return false;
  Place& at = number_at_[static_cast<size_t>(n - 1)];
  const char* rec = at.length ? view_->bytes() : nullptr;
  if (!rec) return false;
  const char* b = rec + at.offset;
  if (at.length < 8 || at.length > 16) return e::parse_plain_decimal(std::string_view(b, at.length), v);
  uint64_t head, tail;
  std::memcpy(&head, b, 8);
  std::memcpy(&tail, b + at.length - 8, 8);
  if (at.known && head == at.head && tail == at.tail) {
    *v = at.value;
    return true;
  }
  if (!e::parse_plain_decimal(std::string_view(b, at.length), v)) return false;
  at.known = true;
  at.head = head;
  at.tail = tail;
  at.value = *v;
  return true;
}

bool DbeArea::get_value(int n, Value& out) {
  // Numbers first and on their own: read on every access of a script or a filter, from the
  // record itself when the engine has its bytes. That read is all this frame holds; the other
  // reads, with their buffers, are a call further.
  if (n >= 1 && n <= static_cast<int>(fields.size())) {
    const FieldInfo& f = fields[n - 1];
    double v;
    if (f.type == 'N' && read_number_in_place(n, &v)) {
      out = Value::number(v, f.dec, f.len);
      return true;
    }
  }
  return read_value(n, out);
}

bool DbeArea::read_value(int n, Value& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  const FieldInfo& f = fields[n - 1];
  if (f.type == 'N') {
    double v = 0;
    int32_t rc = e::read_field_number(table, ref(n), &v);
    if (rc == e::kOk) {
      out = Value::number(v, f.dec, f.len);
      return true;
    }
    return field_unread(rc, f, out);
  }
  int32_t rc = e::kOk;
  switch (f.type) {
    case 'D': {
      rc = in_dtos_format([&] { return e::read_field_text(table, ref(n), &buffer); });
      if (rc == e::kOk) out = Value::date(xb::stod(std::string_view(buffer).substr(0, 8)));
      break;
    }
    case 'L': {
      bool b = false;
      rc = e::read_field_logical(table, ref(n), &b);
      if (rc == e::kOk) out = Value::logical(b);
      break;
    }
    case 'M': {
      uint32_t len = 0;
      rc = e::memo_length(table, ref(n), &len);
      if (rc != e::kOk || len == 0) {
        out = Value::memo("");
        return true;
      }
      rc = e::memo_text(table, ref(n), &buffer);
      out = Value::memo(rc == e::kOk ? buffer.substr(0, len) : std::string());
      return true;
    }
    default: {
      rc = e::read_field_text(table, ref(n), &buffer);
      if (rc == e::kOk) {
        std::string s = buffer.substr(0, static_cast<size_t>(f.len));
        if (static_cast<int>(s.size()) < f.len) s.resize(f.len, ' ');
        out = Value::chars(std::move(s));
      }
      break;
    }
  }
  return rc == e::kOk || field_unread(rc, f, out);
}

bool DbeArea::field_unread(int32_t rc, const FieldInfo& f, Value& out) {
  out = blank_value(f);
  if (rc == e::kNoCurrentRecord) {
    eof = true;
    return true;
  }
  return false;
}

bool numeric_field_text(double v, int len, int dec, std::string& out) {
  if (dec > 0) {
    int w = len > 19 ? 19 : len;
    int d = dec;
    if (w < d + 2) d = w - 2;
    int p = d > 15 ? 15 : d;
    if (p < 0) p = 0;
    int k = v >= 0 ? w - p - 1 : w - p - 2;
    if (!(std::fabs(v) < 1e19) || std::fabs(v) > std::pow(10.0, k)) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", w, p, v);
    out.assign(buf, std::min<size_t>(std::strlen(buf), static_cast<size_t>(w)));
    return true;
  }
  double t = std::trunc(v);
  if (!(std::fabs(t) < 1e19)) return false;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", std::fabs(t));
  std::string text = digits;
  bool neg = t < 0;
  size_t need = text.size() + (neg ? 1 : 0);
  if (need > static_cast<size_t>(len)) return false;
  if (neg) text = "-" + text;
  out = std::string(static_cast<size_t>(len) - text.size(), ' ') + text;
  return true;
}

bool DbeArea::write_number(int n, const FieldInfo& f, double v) {
  std::string text;
  int32_t code = n >= 1 && n <= static_cast<int>(codes_.size()) ? codes_[n - 1] : 0;
  if (code == e::kFieldDouble) {
    // A double keeps every digit it holds; its decimals only shape the display.
    if (!std::isfinite(v)) {
      raise(xb::EG_DATAWIDTH, 1021);
      return true;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.assign(buf, r.ptr);
  } else if (!numeric_field_text(v, f.len, f.dec, text)) {
    raise(xb::EG_DATAWIDTH, 1021);
    return true;
  }
  // The engine refuses what the field cannot hold (an integer beyond 32 bits).
  int32_t rc = e::write_field_text(table, ref(n), text);
  if (rc == e::kBadValue) {
    raise(xb::EG_DATAWIDTH, 1021);
    return true;
  }
  return changed(rc);
}

bool DbeArea::put_value(int n, const Value& v) {
  // The writes a script makes on every row, numbers and logicals, without the frame the
  // others need.
  if (!is_child() && n >= 1 && n <= static_cast<int>(fields.size()) && !eof) {
    const FieldInfo& f = fields[n - 1];
    if (f.type == 'L' && v.is_logical()) {
      pending_ = true;
      return changed(e::write_field_logical_at(table, n, v.logical()));
    }
    if (f.type == 'N' && v.is_num()) {
      pending_ = true;
      return write_number(n, f, v.num());
    }
  }
  return write_value(n, v);
}

bool DbeArea::write_value(int n, const Value& v) {
  if (is_child()) bof_eof_check();
  if (n < 1 || n > static_cast<int>(fields.size()) || eof) return false;
  const FieldInfo& f = fields[n - 1];
  pending_ = true;
  if (v.is_nil()) {
    // NIL into a field that can hold NULL stores NULL; elsewhere it stays a type error.
    bool nullable = false;
    if (e::field_nullable(table, n, &nullable) == e::kOk && nullable)
      return changed(e::write_field_null(table, n));
  }
  switch (f.type) {
    case 'N':
      if (v.is_num()) return write_number(n, f, v.num());
      break;
    case 'D':
      if (v.is_date()) {
        std::string t = v.date() == 0 ? std::string(8, ' ') : xb::dtos(v.date());
        return changed(in_dtos_format([&] { return e::write_field_date(table, ref(n), t); }));
      }
      break;
    case 'L':
      if (v.is_logical()) return changed(e::write_field_logical_at(table, n, v.logical()));
      break;
    case 'C':
      if (v.is_char()) {
        const std::string& s = v.str();
        return changed(e::write_field_string(
            table, ref(n), std::string_view(s).substr(0, std::min<size_t>(s.size(), f.len))));
      }
      break;
    case 'M':
      if (v.is_char()) return changed(e::write_field_string(table, ref(n), v.str()));
      break;
  }
  raise(xb::EG_DATATYPE, 1020);
  return false;
}

// ---------------------------------------------------------------- records

bool DbeArea::append(bool release_locks) {
  commit_pending();
  // A refused append adds nothing to the kept count and leaves the area at EOF, so that no
  // field write lands on the record that was current.  Another user's header lock held past
  // the wait is no error: NETERR() tells, as for a refused open.
  int32_t rc = e::append_blank(table);
  if (rc == e::kOk) ++reccount;
  bof_eof_check();
  if (rc == e::kOk) return true;
  if (rc != e::kLockTimeout && rc != e::kLockConflict) changed(rc);
  return false;
}

bool DbeArea::del() {
  pending_ = true;
  return changed(e::delete_record(table));
}

bool DbeArea::recall() {
  pending_ = true;
  return changed(e::recall_record(table));
}

bool DbeArea::deleted(bool& out) {
  out = false;
  return e::is_deleted(table, &out) == e::kOk;
}

bool DbeArea::flush() {
  pending_ = false;
  return changed(e::flush_table(table));
}

bool DbeArea::record_count(uint32_t& out) {
  uint32_t c = 0;
  int32_t rc = e::record_count(table, e::kCountRefresh, &c);
  if (rc == e::kOk) reccount = c;
  out = reccount;
  return rc == e::kOk;
}

bool DbeArea::growing() {
  bool done = true;
  return result && table && e::read_on(table, 0, &done) == e::kOk && !done;
}

bool DbeArea::known_count(uint32_t& out) {
  if (!result) return record_count(out);
  uint32_t c = 0;
  if (e::record_count(table, e::kCountKnown, &c) == e::kOk) reccount = c;
  out = reccount;
  return true;
}

bool DbeArea::read_on(uint32_t rows) {
  if (!result) return true;
  bool done = true;
  int32_t rc = e::read_on(table, rows, &done);
  uint32_t c = 0;
  if (e::record_count(table, e::kCountKnown, &c) == e::kOk) reccount = c;
  return answered(rc);
}

bool DbeArea::record_number(uint32_t& out) {
  uint32_t r = 0;
  int32_t rc = e::record_number(table, e::kRecnoIgnoreFilter, &r);
  if (rc == e::kOk) recno = r;
  out = recno;
  return rc == e::kOk;
}

// ---------------------------------------------------------------- tables

bool DbeArea::open_table(const rdd::OpenInfo& oi) {
  view_ = nullptr;  // until the table it looks at is open
  if (!oi.alias.empty()) {
    file = with_table_ext(oi.file);
    if (!Area::open_table(oi)) return false;
    table = order = statement = 0;
    const DbeSettings& s = dbe_settings();
    int32_t opts = (oi.shared ? e::kOpenShared : e::kOpenExclusive) | (oi.readonly ? e::kOpenReadOnly : 0);
    e::Handle h = 0;
    int32_t rc = 0;
    xb::Rc<xb::ErrorObj> busy;  // one error for all the tries, so that it counts them
    for (;;) {
      rc = e::open_table(0, file, alias, s.table_type, s.char_type, s.lock_type, s.rights, opts, &h);
      if (rc != e::kLockConflict && rc != e::kTableInUse) break;
      // Another user holds the table: a sharing violation the handler may retry; its default
      // fails the open and leaves NETERR() true.
      if (!busy) {
        busy = xb::make_error(xb::EG_OPEN, rc, {});
        busy->filename = file;
        busy->osCode = 32;
        busy->canRetry = true;
      }
      if (!raise(busy)) return false;
    }
    if (rc != e::kOk) {
      xb::Rc<xb::ErrorObj> err = xb::make_error(xb::EG_OPEN, rc, {}, xb::gen_description(xb::EG_OPEN) + ": " + e::last_error_text());
      err->filename = file;
      err->osCode = xb::dos_error(open_errno(rc));
      raise(err);
      return false;
    }
    table = h;
    shared = oi.shared;
    readonly = oi.readonly;
    // The engine may keep a table it could not open whole read-only (a memo file missing).
    bool forced = false;
    notice.clear();
    if (e::table_read_only(h, &forced, &notice) == e::kOk && forced) readonly = true;
  } else {
    Area::open_table(oi);
  }
  int32_t count = 0;
  e::field_count(table, &count);
  set_field_extent(count);
  std::string full;
  name_limit_ = e::full_file_name(table, &full) == e::kOk && is_xdt_name(full) ? 128 : 32;
  reclen = 1;
  longest_ = 0;
  codes_.clear();
  number_at_.assign(static_cast<size_t>(count), Place{});
  view_ = nullptr;
  e::record_view(table, &view_);
  for (int32_t i = 1; i <= count; ++i) {
    FieldInfo f;
    e::field_name(table, i, &f.name);
    if (f.name.size() > name_limit_) f.name.resize(name_limit_);
    int32_t code = 0, len = 0, dec = 0;
    e::field_type(table, ref(i), &code);
    e::field_letter(table, i, &f.stored);
    e::field_length(table, ref(i), &len);
    f.type = xbase_type(code);
    if (f.type == 'N') e::field_decimals(table, ref(i), &dec);
    // Currency is held in units of 1/10000 whatever its descriptor says.
    if (code == e::kFieldCurrency) dec = 4;
    f.len = number_width(code, len);
    f.dec = dec;
    codes_.push_back(code);
    Place& at = number_at_[static_cast<size_t>(i - 1)];
    if (e::number_text_place(table, i, &at.offset, &at.length) != e::kOk) at = Place{};
    if (f.len > longest_) longest_ = f.len;
    add_field(f);
    reclen = static_cast<uint16_t>(reclen - f.len + len);  // the record holds the stored bytes
  }
  if (longest_ < 18) longest_ = 18;
  buffer.reserve(static_cast<size_t>(longest_) + 1);
  if (result) e::record_count(table, e::kCountKnown, &reccount);  // not the whole of it yet
  else record_count(reccount);
  return go_top();
}

bool DbeArea::create(const std::string& name, const std::vector<FieldInfo>& structure) {
  std::string list;
  const bool xdt = dbe_settings().table_type == 3;
  for (const FieldInfo& f : structure) {
    // Widths of every type: F and B need theirs, fixed ones are taken as the type says.  Names
    // go whole: the engine refuses what the table cannot hold (more than 10 characters in a DBF).
    char buf[64];
    std::snprintf(buf, sizeof buf, ",%c,%d,%d;", stored_type(f, xdt), f.len, f.dec);
    list += f.name + buf;
  }
  Value bs = xb::set_value(xb::_SET_MBLOCKSIZE);
  int32_t block = bs.is_num() ? bs.num_as<int32_t>() : -1;
  const DbeSettings& s = dbe_settings();
  e::Handle h = 0;
  int32_t rc = e::create_table(0, with_table_ext(name), "", s.table_type, create_char_type(), s.lock_type,
                               s.rights, block, list, &h);
  if (rc != e::kOk) {
    e::show_last_error("Error");
    return false;
  }
  e::close_table(h);
  return true;
}

bool DbeArea::close() {
  // What the close could not write is raised once the area is closed.
  int32_t failed_write = e::kOk;
  if (table) {
    int32_t rc = e::close_table(table);
    if (rc == e::kDiskFull || rc == e::kIoError) failed_write = rc;
    else if (rc != e::kOk) std::fprintf(stderr, "dbeCloseTable failed (%lu, %s)\n",
                                        static_cast<unsigned long>(rc), file.c_str());
    table = 0;
    view_ = nullptr;
    pending_ = false;
  }
  if (statement) {
    e::close_statement(statement);
    statement = 0;
  }
  result = false;
  order = 0;
  bool r = Area::close();
  offsets.clear();
  offsets.shrink_to_fit();
  buffer.clear();
  buffer.shrink_to_fit();
  if (failed_write) changed(failed_write);
  file.clear();
  return r;
}

bool DbeArea::info(int code, Value& out) {
  switch (code) {
    case 1: case 2: out = Value::logical(true); return true;
    case 3: out = Value::integer(0); return true;
    case 4: out = Value::empty_date(); return true;
    case 7: out = Value::integer(reclen); return true;
    case 8: {
      std::vector<Value> list;
      int32_t count = 0;
      if (e::lock_count(table, &count) == e::kOk && count > 0) {
        std::vector<uint32_t> recs(static_cast<size_t>(count));
        int32_t got = 0;
        e::locked_records(table, recs.data(), count, &got);
        for (int32_t i = 0; i < got; ++i) list.push_back(Value::integer(recs[i]));
      }
      out = Value::array(std::move(list));
      return true;
    }
    case 9: out = Value::chars(table_ext()); return true;
    case 10: {
      std::string p;
      e::full_file_name(table, &p);
      if (p.size() > 255) p.resize(255);
      out = Value::chars(p);
      return true;
    }
    case 36: out = Value::logical(shared); return true;
    case 37: out = Value::chars(memo_ext()); return true;
    default: return Area::info(code, out);
  }
}

bool DbeArea::pack() {
  if (shared) {
    raise(xb::EG_SHARED, 1023);
    return false;
  }
  if (readonly) return false;
  commit_pending();
  bool ok = changed(e::pack(table));
  record_count(reccount);
  return go_top() && ok;
}

// As pack: exclusive use only, and nothing on a read-only open.
bool DbeArea::zap() {
  if (shared) {
    raise(xb::EG_SHARED, 1023);
    return false;
  }
  if (readonly) return false;
  commit_pending();
  bool ok = changed(e::zap(table));
  // The kept count would otherwise still name records that no longer exist.
  record_count(reccount);
  return go_top() && ok;
}

// ---------------------------------------------------------------- registration

namespace {

const bool registered_ = [] {
  rdd::register_driver(std::make_unique<DbeDriver>(), 1);
  rdd::set_default_driver("DBE");
  return true;
}();

}  // namespace

}  // namespace kwz::driver
