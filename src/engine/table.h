// The engine's open table: one DBF file, its memo file, its current record and position,
// its locks and filter.  The API calls (engine.h) are thin wrappers over this class.
//
// Extension points for the index side of the engine:
//  - IndexHook: every open index registers one; commit() calls each after the record bytes are
//    on disk, so every open index is updated in the same commit.  pack/zap call on_rebuild.
//  - RecordOrder: navigation.  Natural order is built in; an index supplies its own and the
//    moving calls on an index handle pass it to top/bottom/skip.  The table applies the
//    deleted-records setting and the filter on top of whatever order moves it.
//  - attachment: one object the index side may hang on the table (its open bags, say); it is
//    destroyed at close, after on_close of every hook.
//  - Candidates: record sets the index side builds from key ranges for a condition; walks in
//    any order visit only their records (set_candidates).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/codes.h"
#include "engine/dbf_format.h"
#include "engine/engine.h"
#include "engine/lock_scheme.h"
#include "engine/record_journal.h"

namespace kwz::engine {

class Table;
class MemoFile;
namespace xdt {
struct Slot;
}
class RecordCache;
class RecordMap;
class FileRetirer;

// Index maintenance.  Called with the record as it was (old_rec; empty for a new record) and
// as it is now (new_rec); both are record_length() bytes including the deletion flag.
struct IndexHook {
  virtual ~IndexHook() = default;
  virtual int32_t on_commit(Table& t, uint32_t recno, std::string_view old_rec,
                            std::string_view new_rec, bool appended) = 0;
  // Before anything is written: refuses a change the index could not follow (an index of a
  // kind we read but do not write), so that table and index never fall out of step.
  virtual int32_t before_commit(Table& t, std::string_view old_rec, std::string_view new_rec,
                                bool appended) {
    return 0;
  }
  // After pack or zap: the records were renumbered or removed; rebuild from the table.
  virtual int32_t on_rebuild(Table& t) = 0;
  // After a pack that kept the order of the records and their contents (renumbered as the
  // map says, the dropped ones gone): an index may follow the map instead of building anew.
  virtual int32_t on_renumber(Table& t, const RecordMap& map) { return on_rebuild(t); }
  // Before such a pack puts the new table in place: an index that can follow the map from its
  // old files alone may build its new ones beside them now (on_renumber puts them in place;
  // drop_renumber, when the pack is given up, removes them).  start_renumber comes first, as
  // soon as the map is known and before the records are copied: an index may start on its
  // new contents then, off the caller's thread and writing nothing, the map kept alive until
  // prepare_renumber or drop_renumber.
  virtual int32_t start_renumber(Table& t, const RecordMap& map) { return 0; }
  virtual int32_t prepare_renumber(Table& t, const RecordMap& map) { return 0; }
  virtual void drop_renumber(Table& t) {}
  // Before pack or zap writes anything: the index is marked out of step until on_rebuild.
  virtual int32_t before_rebuild(Table& t) { return 0; }
  // A pack's, in place of before_rebuild, once the new table (fd, beside) is on its way to
  // the disk and prepare_renumber is done: an index whose new files wait beside may name the
  // new table instead of marking itself, and be put in step by whoever opens it next.
  virtual int32_t before_swap(Table& t, int fd) { return before_rebuild(t); }
  // Whether a run of appends may leave this hook alone and end in its on_rebuild (a bulk
  // append, Table::begin_bulk_append): false for an index that could not be rebuilt here.
  virtual bool rebuilds_after_bulk() { return false; }
  // Around one commit (record bytes and keys): begin before the first byte is written, end
  // after the last, ok false when the commit failed half-way.  A refusal of begin_commit
  // (another user's commit was cut short, a lock that cannot be had) refuses the commit.
  virtual int32_t begin_commit(Table& t) { return 0; }
  // An append whose keys go in with the record's first commit (on_commit with appended set,
  // then end_commit while indexing_append()); kNotSupported: put them in at once.
  virtual int32_t defer_append(Table& t) { return kNotSupported; }
  virtual int32_t end_commit(Table& t, bool ok) { return 0; }
  // The table is closing: what is still unwritten goes to the files (a failure is reported).
  virtual int32_t on_close(Table& t) { return kOk; }
  // An explicit flush: what is still unwritten goes to the files (a failure is reported).
  virtual int32_t on_flush(Table& t) { return kOk; }
  // Exclusive only: around the write of the records an exclusive open kept behind (and the
  // count after them).  A refusal of before_write_behind drops the run as a failed write does.
  virtual int32_t before_write_behind(Table& t) { return kOk; }
  virtual int32_t after_write_behind(Table& t) { return kOk; }
};

// A record order.  Each call gives the record number reached, or 0 when there is none
// (empty order, past the end, before the start).  `from` is the record the table is on
// (possibly one the order does not hold: then the order continues from where that record's
// key would be).  The table loads the record afterwards and applies deleted/filter skipping
// by calling next/prev again.
struct RecordOrder {
  virtual ~RecordOrder() = default;
  virtual int32_t first(Table& t, uint32_t* recno) = 0;
  virtual int32_t last(Table& t, uint32_t* recno) = 0;
  virtual int32_t next(Table& t, uint32_t from, uint32_t* recno) = 0;
  virtual int32_t prev(Table& t, uint32_t from, uint32_t* recno) = 0;
};

// Something the index side keeps per table.
struct TableAttachment {
  virtual ~TableAttachment() = default;
  // Set once something may have to follow the table's moves (relations): until then a move
  // does not look further.
  bool follows_moves = false;
};

// A compiled record test (the filter).  Evaluated with the table positioned on the record.
struct RecordPredicate {
  virtual ~RecordPredicate() = default;
  // Sets pass; a non-zero answer is an evaluation failure (the record counts as failing).
  virtual int32_t test(Table& t, bool* pass) = 0;
};

// A superset of the records some condition can pass, ascending (the index side builds it from
// key ranges, index/candidates.h): a walk goes from one to the next, passing over every other
// record as hidden.  Registered as a hook, it takes in every record a commit changes or adds
// (it may pass now), and gives up when the records are renumbered or it grows past its bound.
class Candidates : public IndexHook {
 public:
  explicit Candidates(size_t bound) : bound_(bound) {}
  const std::vector<uint32_t>& records() const { return recs_; }
  size_t bound() const { return bound_; }
  bool contains(uint32_t r) const;
  // The first record after r / the last before r; 0 when there is none.
  uint32_t after(uint32_t r) const;
  uint32_t before(uint32_t r) const;
  void assign(std::vector<uint32_t> sorted, bool exact, bool fields_only = false) {
    recs_ = std::move(sorted);
    exact_ = exact;
    fields_only_ = fields_only;
  }
  // Exactly the records that pass the condition: it need not be tested on them.  Any commit
  // ends that (the record changed may have left the range).
  bool exact() const { return exact_; }
  // Exact, and the condition reads nothing but this table's fields (no function, variable or
  // other area): it has the same value on a record wherever it is evaluated, so the runtime,
  // evaluating it in a work area, may take the set as its answer too.
  bool exact_anywhere() const { return exact_ && fields_only_; }
  // Gone stale: the table drops it and its walks test every record again.
  bool broken() const { return broken_; }
  // A shared table's set, once per call: false when it can no longer be trusted (the index
  // side checks whether another user changed the order it came from, and builds anew).
  virtual bool current(Table& t) { return !broken_; }

  int32_t on_commit(Table& t, uint32_t recno, std::string_view old_rec, std::string_view new_rec,
                    bool appended) override;
  int32_t on_rebuild(Table& t) override {
    broken_ = true;
    return kOk;
  }
  bool rebuilds_after_bulk() override { return true; }

 protected:
  void set_broken() { broken_ = true; }

 private:
  std::vector<uint32_t> recs_;
  mutable size_t hint_ = 0;  // where the last answer was found
  size_t bound_;
  bool broken_ = false;
  bool exact_ = false;
  bool fields_only_ = false;
};

// Who a candidate set is for: the filter, the optimized filter, or a condition the caller tests
// itself on every record the walk gives it (a FOR or locate condition).
enum class CandidateSlot { Filter = 0, Optimized = 1, Assist = 2 };

struct OpenParams {
  std::string path;        // as given; resolved by open
  int32_t table_type = kTypeCdx;
  int32_t char_type = 1;
  int32_t lock_type = 1;
  bool exclusive = false;
  bool read_only = false;
};

// A field carried by Table::append_copies: fields()[from] of the source into fields()[to].
struct FieldCarry {
  int from = 0, to = 0;
};

// Where the records of a table that append_copies filled from empty came from, so that an
// index built on it may take the keys of the source's matching order instead of evaluating
// and sorting them (index_renumber.cpp).  Forgotten at the table's first change.
struct CopyOrigin {
  Table* source = nullptr;
  Handle source_handle = 0;
  uint32_t source_count = 0;       // the source's records at the copy
  std::vector<uint32_t> new_of;    // by source record number: its number here, 0 not copied
  std::vector<std::string> kept;   // fields here holding a source field of the same name as it was
  // The source's orders at the copy (their trees, and the trees' change counts then).
  std::vector<std::pair<const void*, uint64_t>> trees;
};

struct CreateParams {
  OpenParams open;
  int32_t memo_block_size = -1;
  std::vector<FieldSpec> fields;
};

class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Open or create; on failure out is empty and the code's text is in the engine's last error.
  static int32_t open(const OpenParams& p, std::unique_ptr<Table>* out);
  static int32_t create(const CreateParams& p, std::unique_ptr<Table>* out);
  // Commits, calls on_close of the hooks, releases locks and files.
  int32_t close();

  // ---- structure ----
  const std::string& path() const { return path_; }          // the real file name
  const std::string& memo_path() const;                      // "" without memo file
  const DbfHeader& header() const { return hdr_; }
  const std::vector<Field>& fields() const { return hdr_.fields; }
  // By name (case-insensitive, the first of that name) or "#n", the n-th shown field from 1;
  // -1 when there is none. "#n" is how the driver names every field it reads or writes, so that
  // form is answered here, inline.
  int field_index(std::string_view name) const {
    if (name.size() > 1 && name[0] == '#') {
      size_t n = 0;
      for (size_t k = 1; k < name.size(); ++k) {
        unsigned d = static_cast<unsigned>(name[k] - '0');
        if (d > 9 || n > shown_.size()) return -1;
        n = n * 10 + d;
      }
      return n >= 1 && n <= shown_.size() ? shown_[n - 1] : -1;
    }
    return named_field_index(name);
  }
  int named_field_index(std::string_view name) const;
  // The fields the API shows (system columns left out), as indexes into fields().
  const std::vector<int>& shown_fields() const { return shown_; }
  uint32_t record_length() const { return hdr_.record_length; }
  int32_t table_type() const { return table_type_; }
  bool shared() const { return !exclusive_; }
  bool exclusive() const { return exclusive_; }
  bool read_only() const { return read_only_; }

  // ---- position ----
  // Records in the file; in a shared table refresh re-reads the header count.
  uint32_t record_count(bool refresh = false);
  // The count as last read (inline: an ordered walk checks every record number against it).
  uint32_t known_count() const { return count_; }
  uint32_t recno() const { return recno_; }   // 0 before the first (BOF), count + 1 at EOF
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  bool found() const { return found_; }
  void set_found(bool f) { found_ = f; }
  bool has_record() const { return !eof_ && recno_ >= 1 && recno_ <= count_; }

  // Moves; order null = natural order.  They commit first, honour deleted/filter, and set the
  // flags as the driver expects: top on an empty (or all-hidden) table gives EOF and BOF.
  int32_t go_top(RecordOrder* order = nullptr);
  int32_t go_bottom(RecordOrder* order = nullptr);
  // same_call: the caller began a call on this table earlier and is walking it within that
  // call (a statement stepping through the table), so even the first record may come from
  // the pages read since; otherwise the first one reached is read afresh.
  int32_t skip(int32_t n, RecordOrder* order = nullptr, bool same_call = false);
  // Positions on recno exactly (no filter); 0 or past the count gives EOF.
  int32_t go_to(uint32_t recno);
  // Index side: position on a record found in an order, then skip hidden ones forward
  // through `order` (soft seek).  Leaves found() to the caller.
  int32_t go_to_visible(uint32_t recno, RecordOrder* order);
  int32_t refresh();

  // ---- the current record ----
  // A move through an order (and go_to) only positions: the record's bytes are read on their
  // first use (these accessors, visibility tests, changes, locks).  fetch() reads them now and
  // reports a read failure (the position is then EOF); kOk when there is nothing to read.
  int32_t fetch() { return pending_ ? fetch_pending() : kOk; }
  // record_length() bytes, the deletion flag first.  Valid until the next move.
  const char* record() {
    fetch();
    return rec_.data();
  }
  std::string_view field_bytes(int i) {
    fetch();
    const Field& f = hdr_.fields[i];
    return std::string_view(rec_.data() + f.offset, f.length);
  }
  // The value bytes of field i in a record image: the stored bytes, except for a variable
  // length field shorter than its width, whose true length is kept in its last byte.
  std::string_view value_bytes(const char* rec, int i) const;
  bool deleted() {
    fetch();
    return rec_[0] == '*';
  }
  // Is the record (the current one) visible under the deleted setting and the filter?
  bool visible();
  int32_t append_blank();
  int32_t set_deleted(bool del);
  // Writes field i from raw bytes (padded with blanks / cut to the width).
  int32_t put_field_bytes(int i, std::string_view bytes, bool right_align = false);
  // Field i can hold NULL: it has a bit in the record's null flags (every XDT field, the
  // nullable fields of an extended DBF with _NullFlags).
  bool nullable(int i) const {
    return hdr_.fields[static_cast<size_t>(i)].null_bit >= 0 && hdr_.null_flags_field >= 0;
  }
  // Field i of the current record, or of a record image, holds NULL.
  bool field_null(int i);
  bool null_in(const char* rec, int i) const;
  // Field i of the current record made NULL: a blank record's bytes with its null flag set;
  // where the field cannot hold NULL, just the blank bytes (its empty value).
  int32_t put_null(int i);
  int32_t commit() { return dirty_ || append_pending_ ? commit_changes() : kOk; }
  // commit(), then what an exclusive open keeps behind goes to the file: the records committed
  // since the last write and the header's record count.
  int32_t flush();
  // During the commit that puts an appended record's keys into the indexes.
  bool indexing_append() const { return indexing_append_; }
  // The record the index commit in progress is for.
  uint32_t index_recno() const { return index_recno_; }
  // Record r as the file holds it now, what a dead writer left torn in the record journal
  // replayed first (an index rolling a dead writer's change forward reads it); *exists false
  // past the count the file has.  kReadOnly when a journal is there that this open cannot
  // replay.
  int32_t read_record_on_disk(uint32_t r, std::string* out, bool* exists);
  // Exclusive only: from begin to end, commits leave the open indexes alone; they are marked
  // out of step at the start (a kill in between leaves them marked, and the next exclusive
  // open rebuilds them) and rebuilt from the table at the end, one sort of every key instead
  // of a tree insert per record.  close() ends a run left open.  kNotSupported when an open
  // index could not be rebuilt here (table_bulk.cpp).
  int32_t begin_bulk_append();
  int32_t end_bulk_append();
  bool in_bulk_append() const { return bulk_; }
  bool dirty() const { return dirty_; }

  // ---- memo ----
  // Text of memo field i of the current record; "" for no memo.
  int32_t memo_read(int i, std::string* out);
  int32_t memo_length(int i, uint32_t* len);
  int32_t memo_write(int i, std::string_view text);

  // ---- reading without moving (index builds) ----
  // Copies record recno's bytes (record_length()) into out.
  int32_t read_record(uint32_t recno, std::string* out);
  // Memo text of field i of a record image (as given by read_record).
  int32_t memo_read_from(const char* rec, int i, std::string* out);

  // Appends the records of src that a walk through order (null: natural) reaches, in that
  // order, each carrying the fields of `carry` (of one type, width and decimals, or both memos,
  // whose texts are written afresh) and blank in the others (table_copy.cpp).  For a plain
  // table open exclusively without indexes, which nobody reads meanwhile (a structure change
  // builds its new table so): kNotSupported otherwise.  A failure leaves the records as they
  // were.
  int32_t append_copies(Table& src, RecordOrder* order, const std::vector<FieldCarry>& carry,
                        uint32_t* copied);
  // Set by a copy into an empty table, null once anything changed since (or none was made).
  CopyOrigin* copy_origin() { return origin_.get(); }

  // ---- maintenance ----
  int32_t pack();
  int32_t zap();
  int32_t repair_count();
  // The kept records and their memos written afresh (memo_pack.cpp): want 0 keeps the memo
  // kind, 1 makes it DBT, 2 FPT.
  int32_t rebuild_memo(int32_t want);

  // ---- locks ----
  int32_t lock_record(uint32_t recno);
  int32_t unlock_record(uint32_t recno);
  int32_t lock_table();
  int32_t unlock_table();
  const std::vector<uint32_t>& locked() const { return locked_; }
  bool table_locked() const { return table_locked_; }
  // The append/header lock; nests.  Index writers may hold it around index changes.
  int32_t lock_header();
  void unlock_header();

  // ---- filter ----
  void set_filter(std::unique_ptr<RecordPredicate> p, std::string text);
  void clear_filter();
  const std::string& filter_text() const { return filter_text_; }
  void set_optimized(std::unique_ptr<RecordPredicate> p, std::string text);
  void clear_optimized();
  bool has_optimized() const { return optimized_ != nullptr; }
  // Walks visit only the records of the set (null: drops it).  Clearing the filter or the
  // optimized filter drops its set.
  void set_candidates(CandidateSlot slot, std::unique_ptr<Candidates> c);
  const Candidates* candidates(CandidateSlot slot) const {
    return cands_[static_cast<int>(slot)].get();
  }

  // ---- hooks ----
  // Index side: marks the table as owner of a structural compound index (byte 28, bit 0x01),
  // so that other programs open and maintain it too.  Defined in index/table_flag.cpp.
  int32_t set_structural_index_flag();
  void add_hook(IndexHook* h);
  void remove_hook(IndexHook* h);
  std::unique_ptr<TableAttachment> attachment;

  // A table its producer is still writing (an SQL result filled as it is read): a move past
  // the records it holds, and the count, ask the producer for more first.  The producer
  // appends whole records to the file and tells the table with produced().  It goes at close.
  struct Producer {
    virtual ~Producer() = default;
    // Until the file holds at least `want` records, or all there will be.
    virtual int32_t produce(Table& t, uint32_t want) = 0;
  };
  void set_producer(std::unique_ptr<Producer> p) {
    producer_ = std::move(p);
    produced_all_ = producer_ == nullptr;
  }
  // The file holds `count` records; `done`: no more will come.
  void produced(uint32_t count, bool done) {
    count_ = count;
    produced_all_ = produced_all_ || done;
  }
  bool producing() const { return !produced_all_; }
  // About `rows` more records from the producer now (fewer at the end), without moving.
  int32_t read_on(uint32_t rows) {
    const uint64_t want = uint64_t(count_) + rows;
    return refresh_count(want < UINT32_MAX ? uint32_t(want) : UINT32_MAX - 1);
  }
  // Inside the producer's call (which may run an xBase function that reaches this table).
  bool filling() const { return producing_now_; }
  // The failure of the producer since the last call asked (kOk: none); what the count's
  // callers, which answer no code themselves, report.
  int32_t take_produce_error() { return std::exchange(produce_error_, kOk); }

  // The window on the current record (engine.h), valid while the table is open.
  const RecordView& view() const { return view_; }

  // Called by the API at the start of every call on a shared table: cached record pages are
  // dropped, so no call sees another user's change older than the call itself.
  void begin_call() {
    if (!exclusive_) begin_shared_call();
  }

  // Count of records visible with the filter/deleted setting: a walk of the order (natural
  // when null) that leaves the position as it was.
  int32_t count_visible(RecordOrder* order, uint32_t* n);

  // The records a natural walk shows (ascending), told from the candidate sets alone when
  // every filter has one that answers it exactly wherever it is evaluated (exact_anywhere)
  // and no caller's condition narrows the walk: only the deletion flags are read, and only
  // when deleted records are hidden here or by the caller (hide_deleted).  *answered false
  // (out empty) when the sets cannot tell: the caller walks.
  int32_t exact_visible(bool hide_deleted, std::vector<uint32_t>* out, bool* answered);
  // The filters are answered by sets that hold exactly their records (exact_anywhere), those
  // sets hold the current record and it is not being changed: it passes them, wherever tested.
  bool filter_answered();
  // The same for the condition a caller tests itself (CandidateSlot::Assist).
  bool assist_answered();

  // What opening found wrong and mended or worked around, for the user ("; " between findings).
  const std::string& notice() const { return notice_; }
  // Adds a finding (also the engine's notice, with its code).
  void add_notice(int32_t code, const std::string& msg);

 private:
  Table();
  int32_t load(uint32_t recno, bool bulk);
  // Positions on recno leaving its bytes unread (load() when the position needs them now).
  int32_t place(uint32_t recno, bool bulk);
  int32_t fetch_pending();
  int32_t commit_changes();
  int32_t begin_index_commit();
  int32_t index_pending_append();
  int32_t end_index_commit(bool ok);
  void begin_shared_call();
  int32_t reach(uint32_t recno, bool bulk, RecordOrder* order);
  // Whether telling a record's visibility needs its bytes (hidden deleted records, a filter).
  bool screens() const;
  int32_t settle(RecordOrder* order, int dir, bool* none);
  int32_t step(RecordOrder* order, int dir, uint32_t from, uint32_t* next);
  int32_t step_candidates(int dir, uint32_t from, uint32_t* next);
  // The candidate sets: whether r is in every one (the current record while changed always
  // is), and the natural-order neighbour of `from` among them.
  bool candidate(uint32_t r) const;
  uint32_t next_candidate(int dir, uint32_t from) const;
  // Drops the sets that went stale (once per call in a shared table).
  // Every step of a walk asks: the test without a set stays inline.
  void check_candidates() {
    if (narrowest_) recheck_candidates();
  }
  void recheck_candidates();
  // Every filter has a set that answers it exactly wherever it is evaluated.
  bool filters_exact();
  void set_eof();
  void set_bof();
  void build_blank();
  int32_t check_count();
  // The XDT side of the header (xdt/xdt_table.cpp): the count lives in the commit slots.
  int32_t check_xdt_count();
  int32_t open_xdm();
  // count kKeepCount: the current slot's (a header write that does not commit an append).
  static constexpr uint32_t kKeepCount = 0xFFFFFFFFu;
  int32_t write_xdt_slot(uint32_t count);
  int32_t note_xdt_autoinc(const Field& f, const char* bytes);
  int32_t reread_xdt_count();
  int32_t read_xdt_slot(xdt::Slot* out);
  int32_t read_xdt_slot_from_file(xdt::Slot* out);
  void hold_xdt_slot(const xdt::Slot& s);
  // The header of a table made afresh with count records (pack, zap, memo rebuild).
  std::string xdt_header_image(uint32_t count) const;
  int32_t next_xdt_autoincrement(std::string* rec);
  int32_t write_header_count(uint32_t count);
  int32_t write_header_date();
  int32_t reread_count();
  // The count as it stands: re-read from a shared table's header, or grown by the producer to
  // at least `want` records when it can give them.
  int32_t refresh_count(uint32_t want) {
    if (!exclusive_) return reread_count();
    return produced_all_ || want <= count_ ? kOk : grow(want);
  }
  int32_t grow(uint32_t want);
  int32_t open_memo();
  int32_t check_writable();
  int32_t put_raw(int i, const char* bytes);
  void clear_null_bit(const Field& f);
  // Before the first change of the current record: keeps its image and marks it dirty.
  int32_t keep_original();
  int32_t next_autoincrement(std::string* rec);
  uint32_t memo_block_of(const char* rec, int i, bool* bad) const;
  int32_t fail(int32_t code, const std::string& what) const;
  // A failed write of the table file (errno err): see set_write_error.
  int32_t write_failed(int err, const std::string& what) const;
  // The implicit record lock of a change in a shared table (see lock_for_write).
  int32_t lock_for_write();
  void release_write_lock();
  // append_blank's work; append_blank leaves the position at EOF when it fails.
  int32_t add_blank_record();
  void cut_back(uint64_t end);
  int32_t replace_with(int fd, const std::string& tmp, uint32_t count, uint64_t size, bool synced = false);
  void take_over(int fd);
  // Exclusive opens write behind: a committed record waits in the cache's run (staged) and
  // goes with the run, the count after the records it counts, so the file never counts a
  // record it does not hold.
  int32_t stage_record(uint32_t r, const char* bytes);
  // Whole records (an end mark may follow) written in place at `at` through the record
  // journal, so that a kill inside the write leaves no record torn (table_journal.cpp).  n, or
  // -1 with errno.
  ssize_t write_records(const char* p, size_t n, uint64_t at);
  // What a dead writer left in the journal, replayed (at open, and by writers taking the
  // header lock); the journal goes at close when no other writer holds a slot.
  int32_t recover_journal();
  void close_journal();
  RecordJournal::Table journal_view() const;
  RecordJournal::RecordLock journal_locks();
  int32_t write_behind();
  void drop_behind();
  int32_t mark_rebuild();

  std::string path_;
  std::string raw_header_;  // the header bytes as read (kept for pack)
  int fd_ = -1;
  DbfHeader hdr_;
  int32_t table_type_ = 2;
  bool exclusive_ = false;
  bool read_only_ = false;
  uint64_t file_size_ = 0;
  uint32_t count_ = 0;
  uint32_t recno_ = 0;
  bool bof_ = false, eof_ = true, found_ = false;
  std::string rec_;    // current record (unread while pending_)
  bool pending_ = false;
  bool pending_bulk_ = false;  // a pending record may come from the cache (same call, shared)
  int32_t fetch_error_ = kOk;   // the last failed read of a pending record (step() looks)
  std::string orig_;   // its image before the first change (valid while dirty_)
  bool dirty_ = false;
  uint32_t append_pending_ = 0;  // appended, keys not yet in the indexes (its first commit)
  bool indexing_append_ = false;
  uint32_t index_recno_ = 0;
  bool date_stamped_ = false;
  uint32_t written_ = 0;       // records the file holds (appends staged in the cache come after)
  bool count_behind_ = false;  // the header's count is still to follow staged appends
  int behind_errno_ = 0;       // the last failed write of a run, and what it was
  std::string behind_what_;
  std::unique_ptr<MemoFile> memo_;
  std::unique_ptr<RecordCache> cache_;
  std::unique_ptr<FileRetirer> retired_;  // the file a pack or zap replaced, let go meanwhile
  std::unique_ptr<RecordJournal> journal_;  // opened at the first need
  std::chrono::steady_clock::time_point journal_looked_{};  // its last replay by lock_header
  LockScheme locks_;
  std::vector<uint32_t> locked_;
  bool table_locked_ = false;
  int header_lock_depth_ = 0;
  uint32_t write_lock_ = 0;  // the record locked for a change only, released at its commit
  bool header_fcntl_ = false;
  // The current commit slot of an XDT table as read or written under the header lock held
  // now: nobody else writes a slot before we let go of it.
  bool slot_held_ = false;
  std::unique_ptr<xdt::Slot> held_slot_;
  std::unique_ptr<RecordPredicate> filter_;
  std::string filter_text_;
  std::unique_ptr<RecordPredicate> optimized_;
  std::string optimized_text_;
  std::unique_ptr<Candidates> cands_[3];
  Candidates* narrowest_ = nullptr;  // the smallest set: the one a natural walk steps through
  bool cands_checked_ = true;
  std::vector<IndexHook*> hooks_;
  bool bulk_ = false;
  std::vector<IndexHook*> bulk_hooks_;  // set aside during a bulk append, rebuilt at its end
  std::string notice_;
  std::string blank_;
  std::vector<int> shown_;
  std::unique_ptr<CopyOrigin> origin_;
  std::unique_ptr<Producer> producer_;
  bool produced_all_ = true;
  bool producing_now_ = false;
  int32_t produce_error_ = kOk;
  RecordView view_{&rec_, &pending_, &bof_, &eof_, &recno_, &count_};
};

// Settings shared by every table (engine-wide).
struct EngineSettings {
  bool show_deleted = true;
  std::string date_format = "MM/DD/YYYY";
  int32_t epoch = 1900;
  int32_t server_type = 1;
  int32_t rights = 1;
  int32_t header_lock_wait_ms = 10000;  // how long an append waits for another's header lock
  // Conditions answered through open orders where they can be (off: every record is tested,
  // which the tests compare against).
  bool assist_conditions = true;
  ProgressHook progress;                 // see set_progress_hook
};
// Inline: asked on every move of a walk.
inline EngineSettings& settings() {
  static EngineSettings s;
  return s;
}

// The progress hook's call for record r of a pass over total records: every 4096th record
// asks it, so a run without a hook pays one test per record.  False: the hook asks to stop.
inline bool report_progress(uint32_t r, uint32_t total) {
  if ((r & 4095u) != 0) return true;
  const ProgressHook& h = settings().progress;
  return !h || h(r, total);
}

// Records the failure as the engine's last error (code and text) and answers the code.
int32_t set_error(int32_t code, const std::string& text);
// The same for a failed write of `file` with errno err: the code write_error_code gives, a text
// "<what> <file>: <the system's reason>", and the file and err kept for the caller.
int32_t set_write_error(const std::string& file, int err, const std::string& what);
// Sets a notice without failing (e.g. a repaired count).
void set_notice(int32_t code, const std::string& text);

}  // namespace kwz::engine
