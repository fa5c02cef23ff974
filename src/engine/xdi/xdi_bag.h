// An XDI index file: header page, two alternating meta pages, tags (xdi_format.md).  The bag
// owns the page allocator of its tags and the commit: changed pages go to pages no meta page
// on disk names, then the meta page of the next sequence names the new roots.  Open takes the
// newest meta page whose checksum holds, so a kill at any moment leaves the last commit.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/index/index_sync.h"
#include "engine/index/page_file.h"
#include "engine/xdi/xdi_page.h"
#include "engine/xdi/xdi_tag.h"

namespace kwz::engine::xdi {

class XdiBag {
 public:
  static std::unique_ptr<XdiBag> open(const std::string& path, bool read_only, idx::ErrorText& err);
  // A new file without tags (replaces an existing one).
  static std::unique_ptr<XdiBag> create(const std::string& path, idx::ErrorText& err);

  const std::string& path() const { return f_->path(); }
  size_t tag_count() const { return tags_.size(); }
  XdiTag& tag(size_t i) { return *tags_[i]; }
  XdiTag* find(const std::string& name);
  // Builds a tag from sorted pairs and commits it; a tag of that name is replaced.
  int add_tag(const idx::OrderDef& def, const idx::PairSource& src, XdiTag** out);
  int remove_tag(const std::string& name);

  // Sharing (index_sync.h): the meta sequence is the stamp.  A state written with the marker
  // set drops the changes not committed yet (they may be half made); without it, it is the
  // commit of every change made since the last one (the caller has flushed the pages).
  int disk_state(idx::DiskState* s);
  int write_state(uint32_t stamp, bool marked, int slot, bool slot_on);
  uint32_t stamp() const { return uint32_t(durable_.seq); }
  // Forgets every cached page and reads the newest meta page again (right after disk_state,
  // the one it read: the callers look at the state, then reload under the same lock).
  int reload();
  // Writes the pages changed since the last commit, then the next meta page.
  int commit();
  const Meta& durable() const { return durable_; }
  // The records whose change may be in the table but not in the tags (xdi_format.md, "The
  // intent"): as the last commit left them, and as the next commit writes them.
  const std::vector<InFlight>& in_flight() const { return in_flight_; }
  void set_in_flight(std::vector<InFlight> v) { in_flight_ = std::move(v); }
  void set_slot(int k, bool on) {
    const uint64_t bit = uint64_t(1) << k;
    slots_ = on ? slots_ | bit : slots_ & ~bit;
  }
  // The changes since the last commit go (a commit given up).
  void drop_changes() { discard(); }
  // Writes the marker alone (a change that cannot be followed), the changes made since the
  // last commit staying as they are, uncommitted.
  int mark_cut();
  // A pack's intent (xdi_format.md section 9): the last commit, marked as waiting for the
  // new table of this device and inode, whose tags are built beside.  kErrArgument when the
  // meta page has no room for it (the caller marks the index instead).  end_pack drops it.
  int begin_pack(uint64_t dev, uint64_t ino);
  int end_pack();
  // Whether a commit now would write anything the last one did not.
  bool has_changes() const {
    return changed_ || !pending_.empty() || slots_ != durable_.slots || in_flight_ != durable_in_flight_;
  }

  idx::PageFile& file() { return *f_; }
  idx::ErrorText& err() { return f_->err(); }

  // The tags' allocator.  A page written since the last commit is the caller's to change in
  // place; any other page is replaced by a new one and given back.
  uint64_t alloc();
  void release(uint64_t off);
  bool fresh(uint64_t off) const { return fresh_.count(off) != 0; }
  uint64_t end() const { return end_; }
  void set_end(uint64_t e) {
    end_ = e;
    changed_ = true;
  }
  uint64_t seq() const { return durable_.seq; }
  // The largest free run the allocator may hand out now, taken out of the working free list
  // for a bulk build to write into; what the build leaves of it comes back with give_back.
  bool take_run(FreeRun* r);
  void give_back(const FreeRun& r);

 private:
  explicit XdiBag(std::unique_ptr<idx::PageFile> f) : f_(std::move(f)) {}
  int read_meta(Meta* m, bool check_end = true);
  int read_meta_cached(Meta* m);
  int apply(const Meta& m);
  int write_meta(Meta& m);
  int rewrite_durable(Meta& m);
  void settle_free(Meta& m);
  int read_intent(Meta& m);
  int place_intent(Meta& m);
  void discard();
  bool reusable(const FreeRun& r) const;

  std::unique_ptr<idx::PageFile> f_;
  std::vector<std::unique_ptr<XdiTag>> tags_;
  std::vector<std::unique_ptr<XdiTag>> retired_;  // tags gone that a cursor may still name
  Meta durable_;                     // the newest meta page on disk
  uint64_t end_ = kFirstTreePage;    // working file end
  uint64_t slots_ = 0;               // working writer slots
  std::vector<FreeRun> free_;        // working free list
  std::vector<uint64_t> pending_;    // pages of the last commit replaced since
  std::vector<uint64_t> spare_;      // pages written since the last commit and given back
  std::unordered_set<uint64_t> fresh_;
  std::vector<InFlight> in_flight_;          // working intent
  std::vector<InFlight> durable_in_flight_;  // the newest meta page's
  std::vector<uint64_t> intent_pages_;       // the pages holding the newest meta page's intent
  std::vector<uint64_t> intent_pages_next_;  // those of the meta page being written
  bool changed_ = false;  // a page allocated since the last commit
  // The first bytes of each meta page as last decoded, and what they said.
  struct Head {
    uint8_t bytes[48] = {};
    bool whole = false;
    Meta meta;
  };
  Head heads_[2];
  bool heads_fresh_ = false;  // disk_state read them: a reload that follows takes them
};

}  // namespace kwz::engine::xdi
