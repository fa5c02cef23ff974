#include "engine/sql/sql_cursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/codes.h"
#include "engine/dbf_format.h"
#include "engine/handles.h"
#include "engine/io.h"
#include "engine/sql/dbf_vtab.h"
#include "engine/sql/sql_connection.h"
#include "engine/sql/sql_value.h"
#include "engine/table.h"

namespace kwz::engine::sql {

namespace {

// Rows as they came from SQLite, one after another: a type byte per value, then an int64,
// a double, or a length and the bytes.  Small results stay in memory; past a few megabytes
// the bytes go to an unlinked temporary file.
class Spool {
 public:
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }
  int32_t put(const void* p, size_t n) {
    buf_.append(static_cast<const char*>(p), n);
    return buf_.size() >= kChunk ? flush() : kOk;
  }
  int32_t finish() { return fd_ >= 0 && !buf_.empty() ? flush() : kOk; }
  void rewind() {
    rpos_ = 0;
    roff_ = 0;
    if (fd_ >= 0) buf_.clear();
  }
  int32_t get(void* p, size_t n) {
    auto* out = static_cast<char*>(p);
    while (n > 0) {
      if (rpos_ == buf_.size()) {
        if (fd_ < 0) return set_error(kIoError, "result spool ends early");
        buf_.resize(kChunk);
        ssize_t got = pread_full(fd_, buf_.data(), kChunk, roff_);
        if (got <= 0) return set_error(kIoError, "cannot read the result spool: " + std::string(std::strerror(errno)));
        buf_.resize(size_t(got));
        roff_ += uint64_t(got);
        rpos_ = 0;
      }
      size_t k = std::min(n, buf_.size() - rpos_);
      std::memcpy(out, buf_.data() + rpos_, k);
      rpos_ += k, out += k, n -= k;
    }
    return kOk;
  }

 private:
  static constexpr size_t kChunk = 4 << 20;
  int32_t flush() {
    if (fd_ < 0) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "kwzspoolXXXXXX").string();
      fd_ = ::mkstemp(tmpl.data());
      if (fd_ < 0) return set_error(kCreateFailed, "cannot make a result spool: " + std::string(std::strerror(errno)));
      ::unlink(tmpl.c_str());
    }
    if (pwrite_full(fd_, buf_.data(), buf_.size(), woff_) < 0) {
      int e = errno;
      return set_error(write_error_code(e), "cannot write the result spool: " + std::string(std::strerror(e)));
    }
    woff_ += buf_.size();
    buf_.clear();
    return kOk;
  }
  int fd_ = -1;
  std::string buf_;
  uint64_t woff_ = 0, roff_ = 0;
  size_t rpos_ = 0;
};

enum : unsigned char { kNull = 0, kInt = 1, kReal = 2, kText = 3 };

// What a column's values need.
struct ColumnStat {
  std::string name;
  bool date_decl = false, logical_decl = false;
  bool any_int = false, any_real = false, any_text = false;
  bool all_dates = true, all_logical = true;
  size_t text_len = 0;   // longest value as text (numbers as SQLite would show them)
  int int_digits = 1;    // sign and digits before the point
  int decimals = 0;
};

std::string real_text(double d) {
  char b[64];
  int n = std::snprintf(b, sizeof b, "%.15g", d);
  return std::string(b, size_t(n));
}

void learn_real(ColumnStat* c, double d) {
  std::string t = real_text(d);
  c->text_len = std::max(c->text_len, t.size());
  if (!std::isfinite(d)) {
    c->int_digits = 99;
    return;
  }
  if (t.find('e') != std::string::npos) {
    char b[400];
    std::snprintf(b, sizeof b, "%.9f", d);
    t = b;
    while (t.back() == '0') t.pop_back();
  }
  size_t dot = t.find('.');
  int ip = int(dot == std::string::npos ? t.size() : dot);
  int dp = dot == std::string::npos ? 0 : int(t.size() - dot - 1);
  c->int_digits = std::max(c->int_digits, ip);
  c->decimals = std::max(c->decimals, std::min(dp, 9));
}

struct Layout {
  FieldSpec fdef;
  int kind = 0;  // 'C', 'M', 'N', 'D', 'L'
};

Layout layout_of(const ColumnStat& c) {
  Layout l;
  l.fdef.name = c.name;
  auto as_text = [&] {
    if (c.text_len > 254) {
      l.kind = 'M';
      l.fdef.type = 'M';
    } else {
      l.kind = 'C';
      l.fdef.type = 'C';
      l.fdef.length = uint32_t(std::max<size_t>(1, c.text_len));
    }
  };
  if (c.any_text) {
    if (c.date_decl && c.all_dates && !c.any_int && !c.any_real) {
      l.kind = l.fdef.type = 'D';
      return l;
    }
    as_text();
    return l;
  }
  if (!c.any_int && !c.any_real) {
    if (c.date_decl) l.kind = l.fdef.type = 'D';
    else if (c.logical_decl) l.kind = l.fdef.type = 'L';
    else as_text();
    return l;
  }
  if (c.logical_decl && c.all_logical && !c.any_real) {
    l.kind = l.fdef.type = 'L';
    return l;
  }
  int dec = c.any_real ? c.decimals : 0;
  int width = c.int_digits + (dec ? dec + 1 : 0);
  if (width > 20) {
    dec = std::max(0, 20 - c.int_digits - 1);
    width = c.int_digits + (dec ? dec + 1 : 0);
  }
  if (width > 20) {
    as_text();
    return l;
  }
  l.kind = l.fdef.type = 'N';
  l.fdef.length = uint32_t(width);
  l.fdef.decimals = uint32_t(dec);
  return l;
}

// A DBF field name for a result column: letters, digits and "_", a letter first, at most
// ten characters, unique in the result.
std::string field_name_for(const char* col, int n, std::set<std::string>* used) {
  std::string s;
  for (const char* p = col ? col : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    s += std::isalnum(c) && c < 128 ? char(std::toupper(c)) : '_';
  }
  while (!s.empty() && s.back() == '_') s.pop_back();
  size_t b = s.find_first_not_of('_');
  s = b == std::string::npos ? std::string() : s.substr(b);
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) s = "F" + (s.empty() ? std::to_string(n) : s);
  if (s.size() > 10) s.resize(10);
  std::string name = s;
  for (int k = 2; used->count(name); ++k) {
    std::string suf = "_" + std::to_string(k);
    name = s.substr(0, 10 - suf.size()) + suf;
  }
  used->insert(name);
  return name;
}

int32_t sql_failure(sqlite3* db) { return set_error(kSqlError, sqlite3_errmsg(db)); }

// One row into the spool, its values into their columns' figures.
int32_t spool_row(sqlite3_stmt* st, Spool* spool, std::vector<ColumnStat>* cols) {
  const int n = int(cols->size());
  for (int i = 0; i < n; ++i) {
    ColumnStat& c = (*cols)[size_t(i)];
    int t = sqlite3_column_type(st, i);
    unsigned char tag;
    if (t == SQLITE_INTEGER) {
      int64_t v = sqlite3_column_int64(st, i);
      tag = kInt;
      c.any_int = true;
      if (v != 0 && v != 1) c.all_logical = false;
      char b[24];
      int len = std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
      c.int_digits = std::max(c.int_digits, len);
      c.text_len = std::max(c.text_len, size_t(len));
      if (int32_t rc = spool->put(&tag, 1)) return rc;
      if (int32_t rc = spool->put(&v, 8)) return rc;
    } else if (t == SQLITE_FLOAT) {
      double v = sqlite3_column_double(st, i);
      tag = kReal;
      c.any_real = true;
      c.all_logical = false;
      learn_real(&c, v);
      if (int32_t rc = spool->put(&tag, 1)) return rc;
      if (int32_t rc = spool->put(&v, 8)) return rc;
    } else if (t == SQLITE_NULL) {
      tag = kNull;
      if (int32_t rc = spool->put(&tag, 1)) return rc;
    } else {
      // Text too is taken as its bytes: asking for text would add a terminator to each value.
      const void* p = sqlite3_column_blob(st, i);
      auto len = uint32_t(sqlite3_column_bytes(st, i));
      tag = kText;
      c.any_text = true;
      c.text_len = std::max(c.text_len, size_t(len));
      if (c.date_decl && c.all_dates) {
        std::string d;
        c.all_dates = iso_to_dbf_date(std::string_view(static_cast<const char*>(p), len), &d);
      }
      if (int32_t rc = spool->put(&tag, 1)) return rc;
      if (int32_t rc = spool->put(&len, 4)) return rc;
      if (len && p)
        if (int32_t rc = spool->put(p, len)) return rc;
    }
  }
  return kOk;
}

// Pass one: rows into the spool until `limit` are in (0: no limit) or the statement ends
// (*done).
int32_t step_into(sqlite3* db, sqlite3_stmt* st, Spool* spool, std::vector<ColumnStat>* cols,
                  uint32_t* rows, uint32_t limit, bool* done) {
  *done = false;
  int s = SQLITE_ROW;
  while ((limit == 0 || *rows < limit) && (s = sqlite3_step(st)) == SQLITE_ROW) {
    if (*rows == 0xFFFFFFF0u) return set_error(kTableFull, "the result has too many rows");
    ++*rows;
    if (int32_t rc = spool_row(st, spool, cols)) return rc;
  }
  if (s != SQLITE_ROW && s != SQLITE_DONE) return sql_failure(db);
  *done = s == SQLITE_DONE;
  return kOk;
}

struct Value {
  unsigned char tag = kNull;
  int64_t i = 0;
  double d = 0;
  std::string text;
};

int32_t read_value(Spool* spool, Value* v) {
  if (int32_t rc = spool->get(&v->tag, 1)) return rc;
  if (v->tag == kInt) return spool->get(&v->i, 8);
  if (v->tag == kReal) return spool->get(&v->d, 8);
  if (v->tag == kText) {
    uint32_t len = 0;
    if (int32_t rc = spool->get(&len, 4)) return rc;
    v->text.resize(len);
    return len ? spool->get(v->text.data(), len) : kOk;
  }
  return kOk;
}

// One value as put_value takes it.
struct Cell {
  unsigned char tag = kNull;
  int64_t i = 0;
  double d = 0;
  std::string_view text;
};

Cell cell_of(const Value& v) { return Cell{v.tag, v.i, v.d, v.text}; }

Cell cell_of(sqlite3_stmt* st, int col) {
  Cell c;
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: c.tag = kInt, c.i = sqlite3_column_int64(st, col); break;
    case SQLITE_FLOAT: c.tag = kReal, c.d = sqlite3_column_double(st, col); break;
    case SQLITE_NULL: break;
    default: {
      // Text as its bytes (see spool_row); an empty value may have no pointer.
      c.tag = kText;
      const void* p = sqlite3_column_blob(st, col);
      c.text = p ? std::string_view(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, col)))
                 : std::string_view();
    }
  }
  return c;
}

// digits of v right-aligned in out[0, w); false when they need more room.
bool put_int(char* out, int w, int64_t v) {
  char b[24];
  int n = 0;
  uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  do b[n++] = char('0' + u % 10); while (u /= 10);
  if (v < 0) b[n++] = '-';
  if (n > w) return false;
  for (int k = 0; k < n; ++k) out[w - 1 - k] = b[k];
  return true;
}

// A number with `dec` decimals right-aligned in out[0, w): as printf's %w.decf would give it.
bool put_fixed(char* out, int w, int dec, double d, bool strict) {
  static const double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (dec >= 1 && dec <= 9 && std::fabs(d) < 1e15) {
    // A value read from a field of `dec` decimals scales to a whole number: no rounding to
    // decide, and no printf to pay for.
    const double scaled = d * kScale[dec];
    const double whole = std::nearbyint(scaled);
    if (std::fabs(scaled - whole) < 1e-6 && whole != 0) {
      char b[40];
      int n = 0;
      uint64_t u = uint64_t(std::fabs(whole));
      for (int k = 0; k < dec; ++k, u /= 10) b[n++] = char('0' + u % 10);
      b[n++] = '.';
      do b[n++] = char('0' + u % 10); while (u /= 10);
      if (whole < 0) b[n++] = '-';
      if (n > w) return false;
      for (int k = 0; k < n; ++k) out[w - 1 - k] = b[k];
      return true;
    }
  }
  // Strict: a value with more decimals than the field is refused, not rounded.
  if (strict && (dec > 9 || std::fabs(d) >= 1e15 ||
                 std::fabs(d * kScale[dec] - std::nearbyint(d * kScale[dec])) >= 1e-6))
    return false;
  char b[400];
  int n = std::snprintf(b, sizeof b, "%*.*f", w, dec, d);
  if (n < 0 || n > w) return false;
  std::memcpy(out, b, size_t(n));
  return true;
}

// The stored bytes of one value (memo fields: left blank, their text is written after); false
// when the value does not fit the field (then the bytes are blank).  Strict: a number is not
// rounded to the field's decimals either.
bool put_value(const Layout& l, const Field& f, const Cell& v, char* out, bool strict = false) {
  std::memset(out, ' ', f.length);
  if (v.tag == kNull) return true;
  switch (l.kind) {
    case 'C': {
      std::string num;
      std::string_view t = v.text;
      if (v.tag != kText) t = num = v.tag == kInt ? std::to_string(v.i) : real_text(v.d);
      if (t.size() > f.length) return false;
      std::memcpy(out, t.data(), t.size());
      return true;
    }
    case 'N': {
      if (v.tag == kText) return false;
      bool ok = v.tag == kInt && f.decimals == 0
                    ? put_int(out, int(f.length), v.i)
                    : put_fixed(out, int(f.length), int(f.decimals), v.tag == kInt ? double(v.i) : v.d, strict);
      if (!ok) std::memset(out, ' ', f.length);
      return ok;
    }
    case 'D': {
      std::string d;
      if (v.tag != kText || !iso_to_dbf_date(v.text, &d)) return false;
      std::memcpy(out, d.data(), 8);
      return true;
    }
    case 'L':
      if (strict && (v.tag != kInt || (v.i != 0 && v.i != 1))) return false;
      out[0] = (v.tag == kInt ? v.i != 0 : v.d != 0) ? 'T' : 'F';
      return true;
    default:
      return true;
  }
}

std::string temp_name() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kwzsqlXXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "";
  ::close(fd);
  return tmpl;
}

// Removes the cursor's files when the cursor cannot be made.
struct Files {
  std::string data, memo;
  ~Files() {
    if (!data.empty()) ::unlink(data.c_str());
    if (!memo.empty()) ::unlink(memo.c_str());
  }
};

// Pass two: the records straight into the new table's file after its header.
int32_t write_records(const std::string& path, const std::vector<Layout>& lay,
                      const std::vector<Field>& fields, uint32_t rec_len, uint32_t header_len,
                      uint32_t rows, Spool* spool) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return set_error(kIoError, "cannot write " + path + ": " + std::strerror(errno));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  std::string buf;
  const size_t per_chunk = std::max<size_t>(1, (1u << 20) / rec_len);
  buf.reserve(per_chunk * rec_len + 1);
  uint64_t off = header_len;
  Value v;
  auto flush = [&]() -> int32_t {
    if (pwrite_full(fd, buf.data(), buf.size(), off) < 0) {
      int e = errno;
      return set_error(write_error_code(e), "cannot write " + path + ": " + std::strerror(e));
    }
    off += buf.size();
    buf.clear();
    return kOk;
  };
  for (uint32_t r = 0; r < rows; ++r) {
    size_t at = buf.size();
    buf.resize(at + rec_len, ' ');
    for (size_t c = 0; c < lay.size(); ++c) {
      if (int32_t rc = read_value(spool, &v)) return rc;
      const Field& f = fields[c];
      put_value(lay[c], f, cell_of(v), buf.data() + at + f.offset);
    }
    if (buf.size() >= per_chunk * rec_len)
      if (int32_t rc = flush()) return rc;
  }
  buf += '\x1A';
  if (int32_t rc = flush()) return rc;
  char count[4];
  put_u32le(count, rows);
  if (pwrite_full(fd, count, 4, 4) < 0) {
    int e = errno;
    return set_error(write_error_code(e), "cannot write " + path + ": " + std::strerror(e));
  }
  return kOk;
}

// Pass three, only for results with memo columns: their texts through the engine.
int32_t write_memos(Handle h, const std::vector<Layout>& lay, uint32_t rows, Spool* spool) {
  Table* t = find_table(h);
  Value v;
  for (uint32_t r = 1; r <= rows; ++r) {
    bool moved = false;
    for (size_t c = 0; c < lay.size(); ++c) {
      if (int32_t rc = read_value(spool, &v)) return rc;
      if (lay[c].kind != 'M' || v.tag == kNull) continue;
      if (!moved) {
        if (int32_t rc = t->go_to(r)) return rc;
        moved = true;
      }
      std::string text = v.tag == kText ? v.text : v.tag == kInt ? std::to_string(v.i) : real_text(v.d);
      if (text.empty()) continue;
      if (int32_t rc = t->memo_write(int(c), text)) return rc;
    }
  }
  return t->commit();
}

// The field a column taken straight from a table's field can always be written to, when its
// declared type tells one and the first rows fit it; false otherwise (the result is then read
// to its end before its fields are made).
bool declared_layout(const char* decl, const ColumnStat& c, Layout* l) {
  l->fdef = FieldSpec{};
  l->fdef.name = c.name;
  if (is_date_decl(decl)) {
    l->kind = l->fdef.type = 'D';
    return !c.any_int && !c.any_real && c.all_dates;
  }
  if (is_logical_decl(decl)) {
    l->kind = l->fdef.type = 'L';
    return !c.any_text && !c.any_real && c.all_logical;
  }
  char word[16] = {0};
  unsigned w = 0, d = 0;
  if (!decl || std::sscanf(decl, "%15[A-Z](%u,%u)", word, &w, &d) < 2 || w == 0) return false;
  const std::string kind = word;
  if (kind == "TEXT") {
    l->kind = l->fdef.type = 'C';
    l->fdef.length = w;
    return w <= 254 && c.text_len <= w;
  }
  if (kind != "INTEGER" && kind != "REAL") return false;
  if (w > 20 || d > 9 || (d && d + 2 > w)) return false;
  l->kind = l->fdef.type = 'N';
  l->fdef.length = w;
  l->fdef.decimals = d;
  const int needed = c.int_digits + (d ? int(d) + 1 : 0);
  return !c.any_text && needed <= int(w) && (!c.any_real || c.decimals <= int(d));
}

// The rest of a lazily read result: steps its statement as the table's moves ask and appends
// the rows to the table's file (its own descriptor), then the end mark and the header count.
class ResultFill final : public Table::Producer, public PendingResult {
 public:
  ResultFill(SqlConnection* conn, sqlite3_stmt* st, std::string path, int fd, std::vector<Layout> lay,
             std::vector<Field> fields, uint32_t rec_len, uint32_t header_len, uint32_t rows)
      : conn_(conn), st_(st), path_(std::move(path)), fd_(fd), lay_(std::move(lay)),
        fields_(std::move(fields)), rec_len_(rec_len), header_len_(header_len), rows_(rows) {}
  ~ResultFill() override {
    end_statement();
    if (fd_ >= 0) ::close(fd_);
  }
  void attach(Table* t) { t_ = t; }

  int32_t produce(Table& t, uint32_t want) override {
    if (!st_) {
      t.produced(rows_, true);
      return kOk;
    }
    if (!conn_->begin_fill())
      return set_error(kSqlError, "the result cannot be read on while another statement runs on its connection");
    resume_reads();
    const uint32_t target = want == UINT32_MAX ? want : std::max(want, rows_ + kFillRows);
    const size_t per_write = std::max<size_t>(1, (1u << 20) / rec_len_);
    std::string buf;
    uint32_t held = 0;  // rows in buf
    bool done = false;
    int32_t rc = kOk;
    const int n = int(lay_.size());
    while (rows_ + held < target) {
      int s = sqlite3_step(st_);
      if (s == SQLITE_DONE) {
        done = true;
        break;
      }
      const uint32_t row = rows_ + held + 1;
      if (s != SQLITE_ROW) {
        rc = set_error(kSqlError, "reading row " + std::to_string(row) + " of the result: " +
                                      sqlite3_errmsg(conn_->db()));
        break;
      }
      if (row >= 0xFFFFFFF0u) {
        rc = set_error(kTableFull, "the result has too many rows");
        break;
      }
      size_t at = buf.size();
      buf.resize(at + rec_len_, ' ');
      for (int c = 0; c < n && rc == kOk; ++c) {
        const Field& f = fields_[size_t(c)];
        if (!put_value(lay_[size_t(c)], f, cell_of(st_, c), buf.data() + at + f.offset, true))
          rc = set_error(kSqlError, "row " + std::to_string(row) + " of the result: column " + f.name +
                                        " holds a value its field (" + f.type + " " +
                                        std::to_string(f.length) +
                                        (f.decimals ? "," + std::to_string(f.decimals) : "") +
                                        ", as the first rows gave it) cannot hold");
      }
      if (rc) {
        buf.resize(at);
        break;
      }
      if (++held == per_write) {
        if (int32_t e = write_rows(&buf, &held)) {
          rc = e;
          break;
        }
      }
    }
    if (int32_t e = write_rows(&buf, &held); e && rc == kOk) rc = e;
    release_index_holds();
    conn_->end_fill();
    t.produced(rows_, done || rc);
    if (done || rc) end_statement();
    return rc;
  }

  void finish() override {
    if (t_) t_->record_count();
  }
  void detach() override {
    end_statement();
    if (t_) t_->produced(rows_, true);
  }

 private:
  // The held rows after the file's records, then the end mark and the count.
  int32_t write_rows(std::string* buf, uint32_t* held) {
    if (*held == 0) return kOk;
    const uint64_t off = header_len_ + uint64_t(rows_) * rec_len_;
    buf->push_back('\x1A');
    char count[4];
    put_u32le(count, rows_ + *held);
    if (pwrite_full(fd_, buf->data(), buf->size(), off) < 0 || pwrite_full(fd_, count, 4, 4) < 0) {
      int e = errno;
      return set_error(write_error_code(e), "cannot write " + path_ + ": " + std::strerror(e));
    }
    rows_ += *held;
    *held = 0;
    buf->clear();
    return kOk;
  }
  void end_statement() {
    if (st_) sqlite3_finalize(st_);
    st_ = nullptr;
    if (conn_) conn_->fill_done(this);
    conn_ = nullptr;
  }

  SqlConnection* conn_;
  sqlite3_stmt* st_;
  std::string path_;
  int fd_;
  std::vector<Layout> lay_;
  std::vector<Field> fields_;
  uint32_t rec_len_, header_len_, rows_;
  Table* t_ = nullptr;
};

}  // namespace

int32_t spool_result(SqlConnection* conn, sqlite3_stmt** stp, int32_t table_type, bool lazy,
                     Handle* cursor) {
  *cursor = 0;
  sqlite3* db = conn->db();
  sqlite3_stmt* st = *stp;
  const int n = sqlite3_column_count(st);
  if (n > 255) return set_error(kSqlError, "a result can have at most 255 columns, this one has " + std::to_string(n));
  std::vector<ColumnStat> cols(static_cast<size_t>(n));
  std::set<std::string> used;
  for (int i = 0; i < n; ++i) {
    cols[size_t(i)].name = field_name_for(sqlite3_column_name(st, i), i + 1, &used);
    const char* decl = sqlite3_column_decltype(st, i);
    cols[size_t(i)].date_decl = is_date_decl(decl);
    cols[size_t(i)].logical_decl = is_logical_decl(decl);
  }
  Spool spool;
  uint32_t rows = 0;
  bool done = false;
  if (int32_t rc = step_into(db, st, &spool, &cols, &rows, lazy ? kFirstRows : 0, &done)) return rc;

  // More rows to come: read on as the table is used, if every column has a field that holds
  // whatever it can give; else read them all now.
  std::vector<Layout> lay(cols.size());
  bool filling = !done;
  for (size_t i = 0; i < cols.size() && filling; ++i)
    filling = declared_layout(sqlite3_column_decltype(st, int(i)), cols[i], &lay[i]);
  if (!done && !filling)
    if (int32_t rc = step_into(db, st, &spool, &cols, &rows, 0, &done)) return rc;
  if (int32_t rc = spool.finish()) return rc;
  if (!filling)
    for (size_t i = 0; i < cols.size(); ++i) lay[i] = layout_of(cols[i]);

  std::string field_list;
  bool memos = false;
  for (const Layout& l : lay) {
    const FieldSpec& s = l.fdef;
    field_list += s.name + "," + s.type;
    if (s.type == 'C' || s.type == 'N')
      field_list += "," + std::to_string(s.length) + "," + std::to_string(s.decimals);
    field_list += ";";
    memos = memos || s.type == 'M';
  }
  const int32_t type = table_type == kTypeNtx ? kTypeNtx : kTypeCdx;
  Files files;
  files.data = temp_name();
  if (files.data.empty()) return set_error(kCreateFailed, "cannot make a temporary file: " + std::string(std::strerror(errno)));
  Handle h = 0;
  if (int32_t rc = create_table(0, files.data, "", type, kCharOem, kLockByType, kRightsIgnore, -1, field_list, &h))
    return rc;
  Table* t = find_table(h);
  std::vector<Field> fields = t->fields();
  const uint32_t rec_len = t->record_length(), header_len = t->header().header_length;
  files.memo = t->memo_path();
  if (int32_t rc = close_table(h)) return rc;
  spool.rewind();
  if (int32_t rc = write_records(files.data, lay, fields, rec_len, header_len, rows, &spool)) return rc;
  if (memos) {
    if (int32_t rc = open_table(0, files.data, "", type, kCharOem, kLockByType, kRightsIgnore, kOpenExclusive, &h))
      return rc;
    spool.rewind();
    int32_t rc = write_memos(h, lay, rows, &spool);
    close_table(h);
    if (rc) return rc;
  }
  int fd = -1;
  if (filling && (fd = ::open(files.data.c_str(), O_RDWR | O_CLOEXEC)) < 0)
    return set_error(kIoError, "cannot write " + files.data + ": " + std::strerror(errno));
  if (int32_t rc = open_table(0, files.data, "", type, kCharOem, kLockByType, kRightsIgnore,
                              kOpenExclusive | kOpenReadOnly, &h)) {
    if (fd >= 0) ::close(fd);
    return rc;
  }
  if (filling) {
    // Nothing of the statement's may stay held while the result waits to be read on.
    release_index_holds();
    auto fill = std::make_unique<ResultFill>(conn, st, files.data, fd, std::move(lay), std::move(fields),
                                             rec_len, header_len, rows);
    *stp = nullptr;
    Table* ct = find_table(h);
    fill->attach(ct);
    conn->set_pending(fill.get());
    ct->set_producer(std::move(fill));
  }
  *cursor = h;  // the files are unlinked as `files` goes; the open table keeps them
  return kOk;
}

}  // namespace kwz::engine::sql
