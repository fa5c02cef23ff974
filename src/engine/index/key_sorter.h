// Sorting (key, record number) pairs for bulk builds. Pairs are fixed-size records of the key
// bytes followed by the record number big-endian, so one memcmp orders by key, then record.
// Up to a memory budget they are sorted in memory; beyond it sorted runs go to temporary
// files and are merged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/index_status.h"

namespace kwz::engine::idx {

class KeySorter {
 public:
  // key_len: bytes of each key; budget: bytes of memory for keys (runs spill beyond it);
  // tmp_dir: where run files go.
  KeySorter(size_t key_len, size_t budget, std::string tmp_dir);
  ~KeySorter();

  int add(const uint8_t* key, uint32_t recno);
  // Ends input; afterwards count() is the number of pairs and next() yields them in order.
  int finish();
  uint64_t count() const { return total_; }
  // The next pair, or false at the end or on a failed read of a run (then err().code is set:
  // a build must look before it trusts what it got).
  bool next(const uint8_t*& key, uint32_t& recno);
  size_t peak_bytes() const { return peak_; }
  ErrorText& err() { return err_; }
  size_t runs() const { return runs_.size(); }

 private:
  int spill();
  void sort_buffer();
  struct Run {
    int fd = -1;
    uint64_t at = 0;  // read offset
    std::vector<uint8_t> buf;
    size_t pos = 0, len = 0;
    uint64_t left = 0;
    bool fill(size_t rec, ErrorText& err);
    const uint8_t* cur(size_t rec) const { return buf.data() + pos; }
  };

  struct Words {
    uint64_t w[5];
  };
  void pack(const uint8_t* rec, Words& w) const;
  const uint8_t* unpack(const Words& w);

  size_t klen_, rec_;
  bool inline_ = false;
  std::vector<Words> items_;
  std::vector<uint8_t> out_;
  size_t cap_;  // records held in memory
  std::string tmp_;
  std::vector<uint8_t> buf_;
  std::vector<uint64_t> order_;  // (8-byte prefix) for the in-memory sort, then positions
  std::vector<uint32_t> perm_;
  size_t n_ = 0;
  uint64_t total_ = 0;
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<size_t> heap_;
  size_t mem_pos_ = 0;
  bool merging_ = false;
  size_t peak_ = 0;
  ErrorText err_;
};

}  // namespace kwz::engine::idx
