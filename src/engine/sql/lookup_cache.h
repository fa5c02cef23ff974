// The records of a small table by the value of one key field, for the lookups of one statement
// (a join looks the inner table up once per outer row).  Built from the table's records, and
// trusted only while nothing has changed the table since: in a shared table, each time the
// caller takes the index's shared lock anew it asks `current` with the index's stamp (which every
// commit of ours moves on); the table's record count and its file's change time and size are
// looked at too, for a writer that changes records without touching the index.  Any
// difference means build again.  While the caller holds that lock no commit of ours can
// happen, so the lookups under one hold see one state of the table, as lookups through the
// index would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dbf_format.h"

namespace kwz::engine {
class Table;
}

namespace kwz::engine::sql {

class LookupCache {
 public:
  // Whether a table of `count` records of `record_length` bytes is worth caching after
  // `lookups` lookups in this statement: small, and asked often enough to repay reading it.
  static bool worth(uint32_t count, uint32_t record_length, uint64_t lookups);

  // Reads every record of t (positioned nowhere afterwards: the caller moves it before use)
  // and files the visible ones under their bytes of field `field`, as numbers when `numeric`.
  int32_t build(Table& t, int field, bool numeric, uint32_t stamp);
  bool built() const { return built_; }
  void drop() { built_ = false; }
  // Still the table as it was read: same stamp, count, file time and size, deleted setting.
  bool current(Table& t, uint32_t stamp) const;

  // The record numbers (ascending) whose key equals `key` (key_of's encoding).
  std::pair<const uint32_t*, const uint32_t*> find(std::string_view key) const;
  const char* record(uint32_t recno) const {
    return images_.data() + size_t(recno - 1) * record_length_;
  }
  // The encoding find takes: the stored bytes, or a number's value.
  static std::string key_of(double v);

 private:
  bool built_ = false;
  bool show_deleted_ = true;
  uint32_t stamp_ = 0, count_ = 0, record_length_ = 0;
  int64_t file_time_ = 0;  // nanoseconds
  uint64_t file_size_ = 0;
  bool young_ = false;      // the file changed just before it was read
  std::string images_;                // every record, in record-number order
  std::vector<uint32_t> recnos_;      // grouped by key
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> ranges_;  // key -> [from, to)
};

}  // namespace kwz::engine::sql
