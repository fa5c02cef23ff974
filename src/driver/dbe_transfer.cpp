// The DBE areas' side of the transfers: the stored bytes of the engine's records for copy to /
// append from SDF and delimited text, bulk appends whose keys go into the open indexes in one
// rebuild at the end, and what a runtime value cannot hold (a timestamp's time of day, NULL),
// carried field to field in table copies and offered as text.
#include <cstdio>
#include <cstring>

#include "driver/dbe.h"
#include "engine/dbf_format.h"
#include "engine/field_copy.h"
#include "xbase/date.h"

namespace kwz::driver {

namespace e = engine;

namespace {

constexpr uint32_t kMsPerDay = 86400000;

std::string stamp_of(const char* p) {
  const int32_t day = static_cast<int32_t>(e::get_u32le(p));
  const uint32_t ms = e::get_u32le(p + 4);
  if (!xb::is_day(day)) return {};
  int y, m, d;
  xb::jdn_to_ymd(day, y, m, d);
  const uint32_t t = ms < kMsPerDay ? ms : 0;
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, t / 3600000,
                        t / 60000 % 60, t / 1000 % 60);
  if (t % 1000) n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03u", t % 1000);
  return std::string(buf, static_cast<size_t>(n));
}

// Digits at text[*at], exactly `count` of them.
bool digits(std::string_view text, size_t* at, size_t count, int* out) {
  if (*at + count > text.size()) return false;
  int v = 0;
  for (size_t k = 0; k < count; ++k) {
    const char c = text[*at + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *at += count;
  *out = v;
  return true;
}

// "YYYY-MM-DD[ HH:MM[:SS[.f..]]]" (or "YYYYMMDD", or a "T" between) into the stored bytes;
// blanks or "" for the empty timestamp.
bool stamp_bytes(std::string_view text, char out[8]) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::memset(out, 0, 8);
  if (text.empty()) return true;
  size_t at = 0;
  int y, m, d, hh = 0, mm = 0, ss = 0, ms = 0;
  const bool dashes = text.size() > 4 && text[4] == '-';
  if (!digits(text, &at, 4, &y) || (dashes && text[at++] != '-') || !digits(text, &at, 2, &m) ||
      (dashes && (at >= text.size() || text[at++] != '-')) || !digits(text, &at, 2, &d))
    return false;
  const xb::Jdn day = xb::ymd_to_jdn(y, m, d);
  if (!xb::is_day(day)) return false;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!digits(text, &at, 2, &hh) || at >= text.size() || text[at++] != ':' || !digits(text, &at, 2, &mm))
      return false;
    if (at < text.size() && (text[at++] != ':' || !digits(text, &at, 2, &ss))) return false;
    if (at < text.size()) {
      if (text[at++] != '.') return false;
      int scale = 100, f = 0;
      for (; at < text.size() && scale >= 1; scale /= 10) {
        if (!digits(text, &at, 1, &f)) return false;
        ms += f * scale;
      }
      if (at < text.size()) return false;
    }
    if (hh > 23 || mm > 59 || ss > 59) return false;
  }
  e::put_u32le(out, static_cast<uint32_t>(day));
  e::put_u32le(out + 4, static_cast<uint32_t>(((hh * 60 + mm) * 60 + ss) * 1000 + ms));
  return true;
}

}  // namespace

bool DbeArea::carry_field(int n, rdd::Area& from, int m) {
  auto* src = dynamic_cast<DbeArea*>(&from);
  if (is_child()) bof_eof_check();
  if (!src || !src->table || !table || eof || src->eof || n < 1 || m < 1 ||
      n > static_cast<int>(codes_.size()) || m > static_cast<int>(src->codes_.size()))
    return false;
  bool null = false;
  const bool stamps = codes_[n - 1] == e::kFieldDateTime && src->codes_[m - 1] == e::kFieldDateTime;
  if (!stamps && (e::field_is_null(src->table, m, &null) || !null)) return false;
  pending_ = true;
  int32_t rc = e::copy_field(src->table, m, table, n);
  if (rc == e::kFieldType) {
    if (!null) return false;
    rc = e::write_field_null(table, n);  // another kind of field: NULL all the same
  }
  changed(rc);
  return true;
}

bool DbeArea::stamp_text(int n, std::string& out) {
  out.clear();
  if (!table || n < 1 || n > static_cast<int>(codes_.size()) || codes_[n - 1] != e::kFieldDateTime)
    return false;
  std::string_view rec;
  uint32_t off = 0;
  if (eof || e::field_offset(table, n, &off) || !record_bytes(&rec) || off + 8 > rec.size()) return true;
  out = stamp_of(rec.data() + off);
  return true;
}

bool DbeArea::put_stamp_text(int n, const std::string& text) {
  if (!table || n < 1 || n > static_cast<int>(codes_.size()) || codes_[n - 1] != e::kFieldDateTime) {
    raise(xb::EG_DATATYPE, 1020);
    return false;
  }
  char bytes[8];
  if (!stamp_bytes(text, bytes)) {
    raise(xb::EG_DATATYPE, 1020);
    return false;
  }
  if (is_child()) bof_eof_check();
  if (eof) return false;
  pending_ = true;
  return changed(e::write_field_bytes(table, n, std::string_view(bytes, 8)));
}

bool DbeArea::field_null(int n) {
  bool null = false;
  return table && !eof && n >= 1 && n <= static_cast<int>(fields.size()) &&
         e::field_is_null(table, n, &null) == e::kOk && null;
}

bool DbeArea::record_bytes(std::string_view* rec) {
  if (!table || eof) return false;
  return e::record_bytes(table, rec) == e::kOk;
}

bool DbeArea::field_storage(int n, rdd::FieldStorage* out) {
  if (!table || n < 1 || n > static_cast<int>(codes_.size())) return false;
  switch (codes_[n - 1]) {
    case e::kFieldChar: out->kind = 'C'; break;
    case e::kFieldNumeric: case e::kFieldFloat: out->kind = 'N'; break;
    case e::kFieldDate: out->kind = 'D'; break;
    case e::kFieldLogical: out->kind = 'L'; break;
    default: return false;
  }
  int32_t len = 0;
  if (e::field_offset(table, n, &out->offset) || e::field_length(table, ref(n), &len)) return false;
  out->length = static_cast<uint32_t>(len);
  return true;
}

bool DbeArea::put_field_bytes(int n, std::string_view bytes) {
  if (!table || eof || n < 1 || n > static_cast<int>(fields.size())) return false;
  pending_ = true;
  return changed(e::write_field_bytes(table, n, bytes));
}

// Sorting every key of the table once costs about what putting a tenth of them into the trees
// one by one does: a run that adds an eighth of the records already there is worth it.
bool DbeArea::begin_bulk_append(uint64_t expected) {
  if (!table || shared || readonly || expected * 8 < reccount) return false;
  if (!commit_pending()) return false;
  return e::begin_bulk_append(table) == e::kOk;
}

bool DbeArea::end_bulk_append(bool quiet) {
  if (!table) return true;
  bool ok = quiet ? (pending_ = false, e::write_record(table) == e::kOk) : commit_pending();
  int32_t rc = e::end_bulk_append(table);
  if (quiet) return ok && rc == e::kOk;
  return changed(rc) && ok;
}

}  // namespace kwz::driver
