// The DBE areas' side of the text transfers (copy to / append from SDF and delimited text):
// the stored bytes of the engine's records, and bulk appends whose keys go into the open
// indexes in one rebuild at the end.
#include "driver/dbe.h"
#include "engine/field_copy.h"

namespace kwz::driver {

namespace e = engine;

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
