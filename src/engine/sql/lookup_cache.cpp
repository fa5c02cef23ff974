#include "engine/sql/lookup_cache.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "engine/field_codec.h"
#include "engine/table.h"

namespace kwz::engine::sql {

namespace {
constexpr uint32_t kMaxRecords = 65536;
constexpr uint64_t kMaxBytes = 16u << 20;

// The table file's change time and size; false when it cannot be looked at.
bool file_stamp(const Table& t, int64_t* time, uint64_t* size) {
  struct stat st;
  if (::stat(t.path().c_str(), &st) != 0) return false;
  *time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  *size = uint64_t(st.st_size);
  return true;
}
}  // namespace

bool LookupCache::worth(uint32_t count, uint32_t record_length, uint64_t lookups) {
  return lookups >= 16 && count <= kMaxRecords && uint64_t(count) * record_length <= kMaxBytes &&
         count <= 64 * lookups;
}

std::string LookupCache::key_of(double v) {
  if (v == 0) v = 0;  // -0 and 0 are one key
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

int32_t LookupCache::build(Table& t, int field, bool numeric, uint32_t stamp) {
  built_ = false;
  t.begin_call();  // nothing read before this hold is trusted
  // Before the records: a write after this shows as another time or size.
  if (!file_stamp(t, &file_time_, &file_size_)) return set_error(kIoError, "cannot look at " + t.path());
  // A change time is kept in coarse ticks: one just now may be followed by another with the
  // same time, so a file changed a moment ago is trusted only under the lock it was read under.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  young_ = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - file_time_ < 50000000;
  const uint32_t n = t.record_count(true);
  const uint32_t rl = t.record_length();
  const Field& f = t.fields()[size_t(field)];
  images_.resize(size_t(n) * rl);
  show_deleted_ = settings().show_deleted;
  std::vector<std::pair<std::string, uint32_t>> keyed;
  keyed.reserve(n);
  std::string img;
  for (uint32_t r = 1; r <= n; ++r) {
    if (int32_t rc = t.read_record(r, &img)) return rc;
    std::memcpy(images_.data() + size_t(r - 1) * rl, img.data(), rl);
    if (!show_deleted_ && img[0] == '*') continue;
    std::string_view b(img.data() + f.offset, f.length);
    keyed.emplace_back(numeric ? key_of(parse_numeric(b.data(), uint32_t(b.size()))) : std::string(b), r);
  }
  // Grouped by key, each key's records ascending, as an index walk of one key gives them.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  recnos_.clear();
  recnos_.reserve(keyed.size());
  ranges_.clear();
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) recnos_.push_back(keyed[j++].second);
    ranges_.emplace(std::move(keyed[i].first), std::make_pair(uint32_t(i), uint32_t(j)));
    i = j;
  }
  stamp_ = stamp;
  count_ = n;
  record_length_ = rl;
  built_ = true;
  return kOk;
}

bool LookupCache::current(Table& t, uint32_t stamp) const {
  if (!built_ || young_ || stamp != stamp_ || show_deleted_ != settings().show_deleted) return false;
  int64_t time = 0;
  uint64_t size = 0;
  return t.record_count(true) == count_ && file_stamp(t, &time, &size) && time == file_time_ &&
         size == file_size_;
}

std::pair<const uint32_t*, const uint32_t*> LookupCache::find(std::string_view key) const {
  auto it = ranges_.find(std::string(key));
  if (it == ranges_.end()) return {nullptr, nullptr};
  return {recnos_.data() + it->second.first, recnos_.data() + it->second.second};
}

}  // namespace kwz::engine::sql
