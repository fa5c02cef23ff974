// A single-order NTX file: 1024-byte pages, a classic B-tree (every key once, interior items
// carry real keys), header at offset 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/index/page_file.h"
#include "engine/index/index_sync.h"
#include "engine/index/tree.h"

namespace kwz::engine::ntx {

using idx::ErrorText;
using idx::OrderDef;
using idx::Pos;

constexpr uint32_t kPage = 1024;

class NtxTree final : public idx::Tree {
 public:
  // Opens an existing file. The key type is not stored: the caller sets it (def().type) after
  // evaluating the expression.
  static std::unique_ptr<NtxTree> open(const std::string& path, bool read_only, ErrorText& err,
                                       bool salvage = false);
  // Creates the file and fills it from pairs already in (key, recno) order; `count` is their
  // number (exact). A unique order must be given pairs with distinct keys.
  static std::unique_ptr<NtxTree> build(const std::string& path, const OrderDef& def,
                                        uint64_t count, const idx::PairSource& src,
                                        ErrorText& err);

  OrderDef& mutable_def() { return def_; }
  idx::PageFile& file() { return *f_; }
  idx::Format format() const override { return idx::Format::Ntx; }
  const std::string& path() const override { return f_->path(); }
  bool writable() const override { return !f_->read_only() && !foreign_; }

  int first(Pos& p) override;
  int last(Pos& p) override;
  int seek(const uint8_t* key, uint32_t recno, Pos& p) override;
  int insert(const uint8_t* key, uint32_t recno) override;
  int remove(const uint8_t* key, uint32_t recno) override;
  int flush() override;
  ErrorText& err() override { return f_->err(); }

  // Sharing and commit marking (index_sync.h): the stamp and marker as the file has them now,
  // and the header page rewritten with them (written through at once).
  int disk_state(idx::DiskState* s);
  int write_state(uint32_t stamp, bool marked, int slot = -1, bool slot_on = false);
  uint32_t stamp() const { return stamp_; }
  // Forgets every cached page and reads the header again.
  int reload();
  uint16_t max_keys() const { return max_; }
  uint16_t half() const { return half_; }
  uint32_t root() const { return root_; }

 protected:
  int step_next(Pos& p) override;
  int step_prev(Pos& p) override;

 private:
  struct Node;
  explicit NtxTree(std::unique_ptr<idx::PageFile> f) : f_(std::move(f)) {}
  int read_header();
  int write_header();
  const uint8_t* page(uint64_t off);
  int locate_in(uint64_t off, size_t depth, const uint8_t* key, uint32_t recno,
                const uint8_t** pg, int* i);
  int load(uint64_t off, Node& n);
  int store(uint64_t off, const Node& n);
  uint64_t alloc();
  void release(uint64_t off);
  uint64_t child_of(const uint8_t* pg, int i) const;
  const uint8_t* item(const uint8_t* pg, int i) const;
  int emit(Pos& p, const uint8_t* pg, int i);
  int settle_forward(Pos& p);
  int settle_backward(Pos& p);
  int descend_left(Pos& p, uint64_t off);
  int descend_right(Pos& p, uint64_t off);
  int push(Pos& p, uint64_t off, int i);
  int fix_underflow(std::vector<uint64_t>& path, std::vector<int>& at, std::vector<Node>& nodes);

  std::unique_ptr<idx::PageFile> f_;
  uint16_t sig_ = 6, counter_ = 0, item_ = 0, max_ = 0, half_ = 0;
  uint32_t root_ = 0, free_ = 0;
  uint32_t stamp_ = 0;
  uint32_t scale_ = 1;   // 1024 when pointers are page numbers (read-only variant)
  bool foreign_ = false;  // a kind we read but never update
};

// Capacity rule for new files: an even maximum, half of it the minimum.
void ntx_capacity(size_t key_len, uint16_t& max, uint16_t& half);

}  // namespace kwz::engine::ntx
