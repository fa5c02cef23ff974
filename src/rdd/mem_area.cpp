/*
 * Keeps a table as a vector of rows and moves through it by a record number that starts at 1.
 * Position is held in recno together with bof and eof, and the moves keep the three in step: recno
 * equal to the row count plus one is the phantom record past the end. Reads there give blank
 * values, while writes are refused. Going top or bottom hands over to the inherited skip_filter,
 * and zap and pack finish by going top because they change the row numbers.
 */
#include "rdd/mem_area.h"

#include "rdd/workareas.h"

namespace kwz::rdd {

bool MemArea::open_mem(const std::vector<FieldInfo>& structure, const std::string& alias_name) {
  // The fields are in place before the area is opened, and positioning comes last because it needs
  // an open, complete area.
  set_field_extent(static_cast<int>(structure.size()));
  for (const FieldInfo& f : structure) add_field(f);
  OpenInfo oi;
  oi.alias = alias_name;
  if (!Area::open_table(oi)) return false;
  return go_top();
}

bool MemArea::go_top() {
  top = true;
  bottom = false;
  found = false;
  recno = rows.empty() ? 1 : 1;
  // An empty table is at both ends at once, with recno 1, which is also its phantom number.
  bof = eof = rows.empty();
  return skip_filter(1);
}

bool MemArea::go_bottom() {
  top = false;
  bottom = true;
  found = false;
  if (rows.empty()) {
    recno = 1;
    bof = eof = true;
    return true;
  }
  recno = static_cast<uint32_t>(rows.size());
  bof = eof = false;
  return skip_filter(-1);
}

bool MemArea::go_to(uint32_t n) {
  found = false;
  // No filter is applied, so a filtered-out row can still be reached by number. 0 or a number past
  // the end leads to the phantom; with 5 rows, go_to(9) sets recno to 6.
  if (n >= 1 && n <= rows.size()) {
    recno = n;
    bof = eof = false;
  } else {
    recno = static_cast<uint32_t>(rows.size() + 1);
    eof = true;
    bof = rows.empty();
  }
  return true;
}

bool MemArea::skip_raw(int64_t n) {
  if (n == 0) return true;
  bof = false;
  if (n > 0) {
    if (eof) return true;
    int64_t r = static_cast<int64_t>(recno) + n;
    if (r > static_cast<int64_t>(rows.size())) {
      recno = static_cast<uint32_t>(rows.size() + 1);
      eof = true;
    } else {
      recno = static_cast<uint32_t>(r);
    }
    return true;
  }
  if (rows.empty()) {
    bof = eof = true;
    recno = 1;
    return true;
  }
  // From the phantom the count starts one past the last row: with 5 rows, -1 gives 6 - 1 = 5, the
  // last one.
  int64_t r = static_cast<int64_t>(eof ? rows.size() + 1 : recno) + n;
  eof = false;
  // Moving before the first row stays on row 1 and sets bof; eof is already cleared, so the row
  // can be read.
  if (r < 1) {
    recno = 1;
    bof = true;
  } else {
    recno = static_cast<uint32_t>(r);
  }
  return true;
}

bool MemArea::append(bool release_locks) {
  Row row;
  // Every field gets a blank of its own type, so values always has one entry per field and the
  // indexing in get_value and put_value holds.
  for (const FieldInfo& f : fields) row.values.push_back(blank_value(f));
  rows.push_back(std::move(row));
  recno = static_cast<uint32_t>(rows.size());
  bof = eof = false;
  return true;
}

bool MemArea::del() {
  if (on_record()) rows[recno - 1].deleted = true;
  return true;
}

bool MemArea::recall() {
  if (on_record()) rows[recno - 1].deleted = false;
  return true;
}

bool MemArea::deleted(bool& out) {
  out = on_record() && rows[recno - 1].deleted;
  return true;
}

bool MemArea::get_value(int n, Value& out) {
  if (n < 1 || n > static_cast<int>(fields.size())) return false;
  // On the phantom the read succeeds with a blank of the field's type; only a bad field position
  // fails.
  if (!on_record()) {
    out = blank_value(fields[n - 1]);
    return true;
  }
  out = rows[recno - 1].values[n - 1];
  return true;
}

bool MemArea::put_value(int n, const Value& v) {
  if (n < 1 || n > static_cast<int>(fields.size()) || !on_record()) return false;
  const FieldInfo& f = fields[n - 1];
  Value& cell = rows[recno - 1].values[n - 1];
  switch (f.type) {
    case 'C':
      if (!v.is_char()) break;
      {
        std::string s = v.str();
        // Text is padded or cut to the field length: with length 3, "A" becomes "A" plus two
        // blanks and "ABCD" becomes "ABC".
        s.resize(f.len, ' ');
        cell = Value::chars(std::move(s));
      }
      return true;
    case 'M':
      if (!v.is_char()) break;
      cell = Value::memo(v.str());
      return true;
    case 'N':
      if (!v.is_num()) break;
      cell = Value::number(v.num(), f.dec, f.len);
      return true;
    case 'D':
      if (!v.is_date()) break;
      cell = v;
      return true;
    case 'L':
      if (!v.is_logical()) break;
      cell = v;
      return true;
  }
  // Reached when the value's type does not match the field, through the breaks above, and for a
  // field type without a case of its own. The cell is unchanged.
  raise(xb::EG_DATATYPE, 1020);
  return false;
}

bool MemArea::record_count(uint32_t& out) {
  out = static_cast<uint32_t>(rows.size());
  return true;
}

bool MemArea::record_number(uint32_t& out) {
  out = recno;
  return true;
}

bool MemArea::zap() {
  rows.clear();
  return go_top();
}

bool MemArea::pack() {
  std::vector<Row> kept;
  for (Row& r : rows)
    if (!r.deleted) kept.push_back(std::move(r));
  // The kept rows close up and are renumbered: with row 2 of 4 deleted, the old row 3 becomes 2.
  // Any record number held from before is stale.
  rows = std::move(kept);
  return go_top();
}

}  // namespace kwz::rdd
