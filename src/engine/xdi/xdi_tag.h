// One tag of an XDI file: a B+-tree of 4096-byte pages with fixed-width entries, changed copy
// on write.  A page that belongs to the last commit is never written over: a change writes it
// to a page of the bag's allocator and rewrites its parents up to a new root, which the next
// meta page names (xdi_format.md).  Pages already written since that commit are changed in
// place.
#pragma once

#include <string>

#include "engine/index/page_file.h"
#include "engine/index/tree.h"
#include "engine/xdi/xdi_page.h"

namespace kwz::engine::xdi {

class XdiBag;

class XdiTag final : public idx::Tree {
 public:
  XdiTag(XdiBag& bag, const idx::OrderDef& def, uint64_t def_page);
  idx::OrderDef& mutable_def() { return def_; }
  idx::Format format() const override { return idx::Format::Xdi; }
  const std::string& path() const override;
  bool writable() const override;
  uint64_t def_page() const { return def_page_; }
  uint64_t root() const { return root_; }
  uint16_t depth() const { return depth_; }
  uint64_t keys() const { return keys_; }
  // Takes the root a meta page names; positions taken before are found again.
  void set_root(uint64_t root, uint16_t depth, uint64_t keys);

  int first(idx::Pos& p) override { return edge(p, false); }
  int last(idx::Pos& p) override { return edge(p, true); }
  int seek(const uint8_t* key, uint32_t recno, idx::Pos& p) override;
  int insert(const uint8_t* key, uint32_t recno) override;
  int remove(const uint8_t* key, uint32_t recno) override;
  int flush() override;
  idx::ErrorText& err() override;

  // Writes a tree of the sorted pairs at the end of the file (raw, past every live page);
  // the caller names its root in the next meta page.
  static int build(XdiBag& bag, size_t key_len, const idx::PairSource& src, uint64_t* root,
                   uint16_t* depth, uint64_t* keys);
  // Every page of a tree (to free them when the tag goes).
  int pages(std::vector<uint64_t>* out);

 protected:
  int step_next(idx::Pos& p) override;
  int step_prev(idx::Pos& p) override;

 private:
  // The page at off, checked to be of the level expected (null and err set when not).  Every
  // step of a walk asks for its leaf: the check stays inline, the failure out of the way.
  const uint8_t* page(uint64_t off, int level) {
    const uint8_t* p = file_.read(off);
    if (!p) [[unlikely]]
      return nullptr;
    if (kind_of(p) != (level == 0 ? kLeaf : kInterior) || level_of(p) != level ||
        (level > 0 && count_of(p) == 0)) [[unlikely]]
      return wrong_page(off, level);
    return p;
  }
  [[gnu::cold]] const uint8_t* wrong_page(uint64_t off, int level);
  // Root to leaf towards (key, recno): the path in p, the leaf index at the first entry >=.
  int descend(const uint8_t* ent, idx::Pos& p);
  int edge(idx::Pos& p, bool last);
  int settle(idx::Pos& p, const uint8_t* leaf, uint16_t i);
  int down(idx::Pos& p, int from_level, bool last);
  // Writes buf as the new image of the page at path level L and every parent above it.
  int rewrite_path(idx::Pos& p, int level, uint8_t* buf, uint16_t count, uint64_t* new_off);
  int fix_parents(idx::Pos& p, int level, uint64_t child);
  int split_into_parent(idx::Pos& p, int level, const uint8_t* sep, uint64_t right);
  int remove_at(idx::Pos& p, int level);
  int fail(const std::string& what);

  XdiBag& bag_;
  idx::PageFile& file_;  // the bag's, for as long as the bag lives
  uint64_t def_page_;
  uint64_t root_ = 0;
  uint16_t depth_ = 1;
  uint64_t keys_ = 0;
};

}  // namespace kwz::engine::xdi
