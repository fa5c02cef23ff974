// The compressed leaf node of a CDX tag: entry descriptors (record number, duplicate count,
// trailing count packed into E bytes) from the front, key bytes from the back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwz::engine::cdx {

constexpr uint32_t kNode = 512;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A node's keys in full: n keys of len bytes and their record numbers.
struct Entries {
  size_t len = 0;
  std::vector<uint8_t> keys;
  std::vector<uint32_t> rec;
  size_t size() const { return rec.size(); }
  bool empty() const { return rec.empty(); }
  const uint8_t* key(size_t i) const { return keys.data() + i * len; }
  void clear() {
    keys.clear();
    rec.clear();
  }
  void push(const uint8_t* k, uint32_t r) {
    keys.insert(keys.end(), k, k + len);
    rec.push_back(r);
  }
  void insert(size_t at, const uint8_t* k, uint32_t r) {
    keys.insert(keys.begin() + std::ptrdiff_t(at * len), k, k + len);
    rec.insert(rec.begin() + std::ptrdiff_t(at), r);
  }
  void erase(size_t at) {
    keys.erase(keys.begin() + std::ptrdiff_t(at * len), keys.begin() + std::ptrdiff_t((at + 1) * len));
    rec.erase(rec.begin() + std::ptrdiff_t(at));
  }
};

// Decodes leaf bytes into e (e.len preset). Empty string on success, else what is wrong (also
// keys that do not ascend by key and record number).
std::string decode_leaf(const uint8_t* node, uint8_t pad, Entries& e);
// Encodes entries [from, to) into node bytes 12..511 (the caller fills 0..11). False when they
// do not fit in one node.
bool encode_leaf(const Entries& e, size_t from, size_t to, uint8_t pad, uint8_t* node);
// Bytes the entries [from,to) need in the data area (for split decisions).
size_t leaf_bytes(const Entries& e, size_t from, size_t to, uint8_t pad);

// Incremental packing for bulk builds: add keys until one does not fit, then write the node.
class LeafPacker {
 public:
  LeafPacker(size_t len, uint8_t pad);
  // False (and nothing changed) when the key does not fit any more.
  bool add(const uint8_t* key, uint32_t recno);
  size_t count() const { return n_; }
  const uint8_t* last_key() const { return prev_.data(); }
  uint32_t last_rec() const { return last_rec_; }
  void write(uint8_t* node);  // bytes 12..511
  void reset();

 private:
  size_t len_;
  uint8_t pad_;
  int db_;
  size_t n_ = 0;
  size_t stored_ = 0;
  uint32_t max_rec_ = 0, last_rec_ = 0;
  std::vector<uint8_t> prev_;
  size_t prev_trail_ = 0;
  // Per entry: recno, dup, trail (every entry takes at least a byte of the node).
  static constexpr size_t kMaxEntries = kNode - 24;
  uint32_t rec_[kMaxEntries];
  uint8_t dup_[kMaxEntries], trail_[kMaxEntries];
  uint8_t bytes_[kNode];  // stored key bytes, in entry order
};

int bits_for(uint64_t v);

}  // namespace kwz::engine::cdx
