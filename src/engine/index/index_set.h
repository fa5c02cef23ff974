// The orders open on one table: bags (NTX, CDX and XDI files), their orders in order-number
// sequence, key evaluation over the table's records, maintenance on every commit, builds,
// and relations to child orders. Hung on the table as its attachment and registered as its
// index hook.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cdx/cdx_bag.h"
#include "engine/engine.h"
#include "engine/index/index_hooks.h"
#include "engine/io.h"
#include "engine/index/order_cursor.h"
#include "engine/ntx/ntx_tree.h"
#include "engine/record_map.h"
#include "engine/record_resolver.h"
#include "engine/table.h"
#include "engine/xdi/xdi_bag.h"

namespace kwz::engine::idx {
class KeySorter;
}

namespace kwz::engine {

class IndexSet;
struct Bag;

// Holds an index file's shared lock through a descriptor of its own while it lives (nothing
// for an empty path); opening a bag of a shared table reads its headers under it.
class SharedReadHold {
 public:
  SharedReadHold(const std::string& path, idx::Format f);
  ~SharedReadHold();
  SharedReadHold(const SharedReadHold&) = delete;
  SharedReadHold& operator=(const SharedReadHold&) = delete;

 private:
  int fd_ = -1;
  uint64_t at_ = 0;
};

inline const char* extension_of(idx::Format f) {
  return f == idx::Format::Ntx ? ".ntx" : f == idx::Format::Xdi ? ".xdi" : ".cdx";
}
// The byte of an index file that its commits lock (index_sync.h).
uint64_t lock_byte_of(idx::Format f);
// Whether the index file carries the marker of a commit in progress (index_sync.h).
bool marked_on_disk(const std::string& path, idx::Format f);
// The error of an index whose commit was cut short.
int32_t cut_short_error(const std::string& path);

// Holds a bag's shared lock for the length of one index operation (nothing to do when the
// table is open exclusively: the test stays inline, every step of a walk makes it).
class ReadScope {
 public:
  ReadScope(IndexSet& s, Bag* b);
  ~ReadScope();
  int32_t rc() const { return rc_; }

 private:
  IndexSet& s_;
  Bag* b_;
  int32_t rc_ = 0;
};

// Where a record image says that an order's key field is NULL (its bit in the null flags);
// bit -1 when the key is not a single nullable field.
struct NullProbe {
  uint32_t flags_offset = 0;
  int bit = -1;
  bool is_null(const char* rec) const {
    return bit >= 0 && (uint8_t(rec[flags_offset + uint32_t(bit) / 8]) >> (bit % 8)) & 1;
  }
};

struct Bag {
  std::string path;
  idx::Format format = idx::Format::Cdx;
  bool structural = false;
  std::unique_ptr<ntx::NtxTree> ntx;
  std::unique_ptr<cdx::CdxBag> cdx;
  std::unique_ptr<xdi::XdiBag> xdi;

  // Sharing and commit marking (index_sync.h), whatever the format.
  idx::PageFile& file();
  bool writable();
  int disk_state(idx::DiskState* s);
  // A tag of a file of tags (CDX, XDI) built from sorted pairs, and a tag taken out.
  int add_tag(const idx::OrderDef& def, const idx::PairSource& src, idx::Tree** out);
  int remove_tag(const std::string& name);
  // Rewrites stamp, marker and this writer's slot byte.
  int write_state(uint32_t stamp, bool marked);
  uint32_t stamp() const;
  int reload();
  uint64_t lock_byte() const;
  idx::ErrorText& err();
  int read_depth = 0;         // nested read scopes holding the shared lock
  bool write_locked = false;  // a commit of ours holds the lock exclusively
  bool marked = false;        // our marker is on disk
  int slot = -1;              // our writer slot (its lock byte held while open), -1 none yet
  bool slot_on = false;       // our slot byte is set: an append of ours is not indexed yet
  bool committing = false;    // between a begin_commit that got this bag ready and its end
  bool broken = false;        // a change of ours failed half-way: the marker stays on disk
  bool intent_on = false;     // XDI: the record of our commit in flight is in the file's intent
  // XDI, exclusive: the records whose keys changed since the last commit, each with every key
  // the tags may hold for it (the last commit's and the ones put in since), and the append
  // whose keys are not in yet.
  struct Keys {
    std::optional<std::string> then, now;  // per tag: its key at the last commit, and now
  };
  std::map<uint32_t, std::map<uint8_t, Keys>> pending;
  uint32_t unkeyed = 0;
};

// One open order: a tree, its compiled expressions, the cursor the table moves with.
class Order final : public RecordOrder {
 public:
  Order(IndexSet& set, Bag* bag, idx::Tree* tree);
  int32_t first(Table& t, uint32_t* recno) override;
  int32_t last(Table& t, uint32_t* recno) override;
  int32_t next(Table& t, uint32_t from, uint32_t* recno) override;
  int32_t prev(Table& t, uint32_t from, uint32_t* recno) override;
  IndexSet& set() { return set_; }

  const idx::OrderDef& def() const { return tree_->def(); }
  idx::Tree* tree() { return tree_; }
  void set_tree(idx::Tree* t) {
    tree_ = t;
    cur_.set_tree(t);
  }
  Bag* bag() { return bag_; }
  idx::OrderCursor& cursor() { return cur_; }
  Handle handle = 0;
  std::unique_ptr<RecordExpression> key_expr;
  std::unique_ptr<RecordExpression> for_expr;
  std::string scope_text[3];
  NullProbe null_probe;
  // Built over a scope (a WHILE condition): it need not hold every record of the table.
  bool partial = false;

  // Key bytes of a record image (or the current record); *in: the FOR condition holds.
  int32_t key_of(const char* rec, std::string* key, bool* in);
  // Puts the cursor on record `from` (its key evaluated) when it is not already there.
  int32_t place(Table& t, uint32_t from) {
    // Every step of a walk starts where the last one ended: answered without the key.
    const idx::Pos& p = cur_.pos();
    if (cur_.valid() && p.recno == from && p.gen == tree_->gen()) return kOk;
    return relocate(t, from);
  }
  // Seek, then put the table on the record found (or EOF); sets the table's found flag.
  int32_t seek_and_go(Table& t, const std::string& key, bool soft, bool last, bool* found);
  // A seek/scope value in key encoding (text or double as the driver hands them).
  int32_t encode_value(std::string_view v, int32_t type, std::string* out);
  int32_t fail(int code);

 private:
  int32_t relocate(Table& t, uint32_t from);
  int32_t answer(Table& t, int rc, uint32_t* recno);
  int32_t step_next(Table& t, uint32_t from, uint32_t* recno);
  int32_t bad_record(Table& t, uint32_t r);
  IndexSet& set_;
  Bag* bag_;
  idx::Tree* tree_;
  idx::OrderCursor cur_;
};

struct Relation {
  Handle child_index;
  bool scoped;
  std::unique_ptr<RecordExpression> key;
};

// A CDX tag of a pack's table built from its old tree and the map on a thread of its own,
// into memory: the thread reads the old file through a descriptor of its own and writes
// nothing, so the files are written in the same order whatever the threads do.
struct RenumberJob {
  Bag* bag = nullptr;
  idx::OrderDef def;
  std::string path;     // the old file
  uint64_t header = 0;  // the old tag's place in it
  uint8_t pad = ' ';
  std::vector<uint8_t> image;
  bool whole = false;  // the walk met nothing odd and the image is the tag
  std::thread th;
  ~RenumberJob() {
    if (th.joinable()) th.join();
  }
};

class IndexSet final : public TableAttachment, public IndexHook {
 public:
  explicit IndexSet(Table& t);
  ~IndexSet() override;
  // The set of a table, made (and the structural index opened) on first use.
  static IndexSet& of(Table& t);

  int32_t on_commit(Table& t, uint32_t recno, std::string_view old_rec, std::string_view new_rec,
                    bool appended) override;
  int32_t before_commit(Table& t, std::string_view old_rec, std::string_view new_rec,
                        bool appended) override;
  int32_t on_rebuild(Table& t) override;
  int32_t start_renumber(Table& t, const RecordMap& map) override;
  int32_t prepare_renumber(Table& t, const RecordMap& map) override;
  void drop_renumber(Table& t) override;
  int32_t on_renumber(Table& t, const RecordMap& map) override;
  int32_t before_rebuild(Table& t) override;
  int32_t before_swap(Table& t, int fd) override;
  bool rebuilds_after_bulk() override;
  int32_t begin_commit(Table& t) override;
  int32_t defer_append(Table& t) override;
  int32_t end_commit(Table& t, bool ok) override;
  int32_t on_close(Table& t) override;
  int32_t on_flush(Table& t) override;
  int32_t before_write_behind(Table& t) override;
  int32_t after_write_behind(Table& t) override;

  // A shared table's index is read under its shared lock, with what another process changed
  // since the last look read anew (index_sync.cpp).  Nests; a no-op for exclusive tables.
  int32_t begin_read(Bag& b);
  void end_read(Bag& b);

  int32_t open_bag(const std::string& path, bool structural, std::vector<Order*>* orders,
                   bool* already);
  int32_t close_all();
  int32_t create(Order* walk, std::string_view bag, std::string_view tag, std::string_view key,
                 std::string_view cond, std::string_view while_cond, int32_t options, Order** out);
  int32_t destroy(Order* o);
  int32_t reindex();
  std::vector<std::unique_ptr<Order>>& orders() { return orders_; }
  Order* order_of(Handle h);
  int number_of(const Order* o) const;
  Table& table() { return t_; }
  std::vector<Relation>& relations() {
    follows_moves = true;
    return relations_;
  }
  // Positions every child of a relation on the parent's current record.
  int32_t sync_relations();

  std::string default_bag_path(idx::Format f) const;
  // The index kind of the table's type (NTX, CDX, or XDI for the native tables).
  idx::Format default_format() const;
  std::string beside_table(const std::string& name) const;

 private:
  int32_t update_keys(uint32_t recno, std::string_view old_rec, std::string_view new_rec,
                      bool appended);
  int32_t add_orders(Bag& b, std::vector<Order*>* added);
  int32_t prepare(Order& o);
  int32_t build_tree(Bag& b, const idx::OrderDef& def, Order* walk, RecordExpression& key,
                     RecordExpression* cond, RecordExpression* while_cond, const NullProbe& np,
                     idx::Tree** out);
  NullProbe null_probe_of(std::string_view key_expr) const;
  int32_t drop_orders_of(Bag* b);
  int32_t err(idx::ErrorText& e);
  int32_t sort_failed(const Bag& b, idx::KeySorter& s);
  // Sharing (index_sync.cpp).
  int32_t sync_bag(Bag& b, bool writing, bool* roll = nullptr);
  int32_t lock_bag(Bag& b, bool write);
  void release_bag(Bag& b);
  int32_t check_marker_at_open(Bag& b, bool* rebuild);
  bool dead_writer(Bag& b, uint64_t slots);
  // XDI: the records a dead writer left in the file's intent, brought into the tags as the
  // table holds them now (index_sync.cpp).
  bool dead_in_flight(Bag& b, xdi::XdiBag& x, bool all_dead);
  bool alive_in_flight(Bag& b, const xdi::InFlight& r, bool all_dead);
  int32_t roll_forward(Bag& b, xdi::XdiBag& x, bool all_dead);
  int32_t roll_forward_locked(Bag& b);
  int32_t commit_intent(Bag& b, std::vector<xdi::InFlight> v, xdi::XdiBag* in = nullptr);
  int32_t check_xdi_at_open(Bag& b, bool* rebuild);
  bool table_is_packs(const xdi::Meta& m) const;
  int32_t settle_pack(Bag& b);
  xdi::XdiBag* locked_for_writing(Bag& b, std::unique_ptr<xdi::XdiBag>& own, int32_t* rc);
  void end_xdi_commit(Table& t, Bag& b, bool ok, int32_t* rc);
  int32_t note_update_intent(Table& t, Bag& b, std::string_view old_rec, std::string_view new_rec);
  void trees_reloaded(Bag& b);
  int32_t close_exclusive_xdi(Bag& b);
  void note_pending(Bag& b, idx::Tree* tree, uint32_t recno, const std::string* old_key, const std::string* new_key);
  // map: the records were renumbered by a pack; orders that may follow it do (index_renumber.cpp).
  int32_t change_tags(Bag& b, const std::function<int32_t()>& change);
  int32_t rebuild_bag(Bag& b, const RecordMap* map = nullptr);
  int32_t build_beside(Bag& b, const RecordMap* map, bool mapped_only, std::string* tmp);
  int32_t install_beside(Bag& b, const std::string& tmp);
  int32_t new_bag_file(Bag& b, const std::string& at, std::unique_ptr<Bag>* out);
  int32_t build_file(Bag& b, const std::string& at, const std::vector<Order*>& mine,
                     const RecordMap* map, bool* whole, std::unique_ptr<Bag>* out);
  int32_t place_images(Bag& b, std::vector<std::unique_ptr<RenumberJob>>& jobs, uint32_t kept, std::string* tmp);
  bool may_follow_map(const Order& o, const Bag& b) const;
  // An order built on a table that a copy filled, from the copy's source order of the same
  // definition (index_renumber.cpp); *done false: it must be built from the records.
  int32_t build_from_origin(Bag& b, const idx::OrderDef& def, idx::Tree** out, bool* done);
  int32_t build_mapped(Bag& nb, Order& o, const RecordMap& map, bool* done);
  // Both of those put their pairs into the bag through this (index_renumber.cpp).
  template <class Pairs>
  int32_t build_from_pairs(Bag& b, const idx::OrderDef& def, Pairs& pairs, Pairs& counting, idx::Tree** out,
                           bool* done);
  bool structural_tried_ = false;
  std::vector<std::pair<Bag*, std::string>> prepared_;  // bags built beside by prepare_renumber
  std::vector<std::unique_ptr<RenumberJob>> jobs_;     // tags start_renumber builds meanwhile
  FileRetirer retired_;                                // a replaced file, let go meanwhile
  Table& t_;
  std::vector<std::unique_ptr<Bag>> bags_;
  std::vector<std::unique_ptr<Order>> orders_;
  std::vector<Relation> relations_;
  std::string blank_;
};


inline ReadScope::ReadScope(IndexSet& s, Bag* b) : s_(s), b_(b) {
  if (s.table().shared()) rc_ = s.begin_read(*b);
  else b_ = nullptr;
}

inline ReadScope::~ReadScope() {
  if (b_ && rc_ == kOk) s_.end_read(*b_);
}

}  // namespace kwz::engine
