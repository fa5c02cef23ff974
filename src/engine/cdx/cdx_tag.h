// One tag of a CDX file: a 1024-byte header, then a B+-tree of 512-byte nodes whose leaves
// hold every key (compressed) and whose interior entries carry the last key of each child.
// The tag directory is a tag like the others (keys = tag names, "record" = header offset).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/cdx/cdx_leaf.h"
#include "engine/index/page_file.h"
#include "engine/index/tree.h"

namespace kwz::engine::cdx {

using idx::ErrorText;
using idx::OrderDef;
using idx::Pos;

// Option bits of a header (byte 14).
enum : uint8_t {
  kOptUnique = 0x01,
  kOptNullable = 0x02,
  kOptCandidate = 0x04,
  kOptFor = 0x08,
  kOptCompact = 0x20,
  kOptCompound = 0x40,
  kOptStructure = 0x80,
};

class CdxTag final : public idx::Tree {
 public:
  // A tag (or the directory) whose header sits at `header` in f (shared with the bag).
  static std::unique_ptr<CdxTag> open(idx::PageFile& f, uint64_t header, ErrorText& err);
  // Appends a new tag (header + nodes) at the end of f, filled from sorted pairs.
  static int build(idx::PageFile& f, const OrderDef& def, uint8_t options,
                   const idx::PairSource& src, uint64_t* header);
  // The same tag built in memory as if its header stood at offset 0 (touches no file, so any
  // thread may build one), and such an image moved to stand at offset `to` of a file.
  static int build_image(const OrderDef& def, uint8_t options, const idx::PairSource& src,
                         std::vector<uint8_t>* image, ErrorText& err);
  static void move_image(std::vector<uint8_t>& image, uint32_t to, size_t key_len);
  // Writes an empty tag header + root leaf at `header` (for a new directory).
  static int write_empty(idx::PageFile& f, uint64_t header, const OrderDef& def, uint8_t options);

  ~CdxTag() override;
  OrderDef& mutable_def() { return def_; }
  idx::Format format() const override { return idx::Format::Cdx; }
  const std::string& path() const override { return f_.path(); }
  bool writable() const override { return !f_.read_only(); }
  uint64_t header() const { return header_; }
  uint32_t root() const { return root_; }
  uint32_t counter() const { return counter_; }
  uint8_t options() const { return opts_; }
  uint8_t pad() const { return pad_; }
  void set_pad(uint8_t p) { pad_ = p; }

  int first(Pos& p) override;
  int last(Pos& p) override;
  int seek(const uint8_t* key, uint32_t recno, Pos& p) override;
  int insert(const uint8_t* key, uint32_t recno) override;
  int remove(const uint8_t* key, uint32_t recno) override;
  int first_run(Run& r) override;
  int next_run(Run& r) override;
  int flush() override { return f_.flush(); }
  ErrorText& err() override { return f_.err(); }
  // Re-reads the header (after another writer changed the file).
  int reload();
  // Forgets decoded leaves (the file's cache was dropped).
  void forget();

 protected:
  int step_next(Pos& p) override;
  int step_prev(Pos& p) override;

 private:
  struct Leaf;
  CdxTag(idx::PageFile& f, uint64_t header);
  int read_header();
  const Leaf* leaf(uint64_t off);
  int descend(const uint8_t* key, uint32_t recno, bool to_end, Pos& p);
  int edge(Pos& p, bool last);
  int set_at(Pos& p, const Leaf& l, size_t i);
  int load_interior(uint64_t off, uint8_t* buf, Entries& e, std::vector<uint32_t>& child);
  int store_interior(uint64_t off, uint8_t* buf, const Entries& e, const std::vector<uint32_t>& child);
  int store_leaf(uint64_t off, uint8_t* buf, const Entries& e);
  int update_parents(Pos& path, int level, const uint8_t* key, uint32_t rec);
  int insert_in_parent(Pos& path, int level, const uint8_t* lkey, uint32_t lrec,
                       const uint8_t* rkey, uint32_t rrec, uint64_t roff);
  int remove_from_parent(Pos& path, int level);
  int bump(int delta);
  int relink_left(uint64_t right, uint64_t noff);
  int grow_root(uint64_t left, uint64_t right, const uint8_t* lkey, uint32_t lrec,
                const uint8_t* rkey, uint32_t rrec);
  void invalidate(uint64_t off);
  void remember(uint64_t off, Entries&& e, uint16_t attr, uint32_t left, uint32_t right);
  size_t interior_cap() const { return (kNode - 12) / (def_.key_len + 8); }

  idx::PageFile& f_;
  uint64_t header_;
  uint8_t opts_ = 0;
  uint8_t pad_ = ' ';
  uint32_t root_ = 0;
  uint32_t counter_ = 0;
  std::vector<std::unique_ptr<Leaf>> cache_;
  uint64_t era_ = 1;
};

}  // namespace kwz::engine::cdx
