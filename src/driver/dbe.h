// The engine table driver "DBE": work areas carried to the table engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "rdd/area.h"

namespace kwz::driver {

using rdd::Value;

// Driver-wide settings, read by open and create; changed through the DBE... functions.
struct DbeSettings {
  int32_t table_type = 2;  // 1 NTX, 2 CDX, 3 XDT
  int32_t char_type = 1;
  // When set, asked at each create instead of char_type: the character set the program has in
  // force then, so that a new table is labelled with the code page its text will be written in.
  int32_t (*char_type_at_create)() = nullptr;
  int32_t lock_type = 1;
  int32_t rights = 1;      // 1 check, 2 ignore
  engine::Handle connection = 0;
};
DbeSettings& dbe_settings();
// The character type a table created now gets.
int32_t create_char_type();

// Default extensions of the current table type.
std::string table_ext();
std::string memo_ext();
std::string index_ext();

class DbeArea final : public rdd::Area {
 public:
  explicit DbeArea(rdd::Driver& d) : Area(d) {}
  ~DbeArea() override;

  engine::Handle table = 0;
  engine::Handle order = 0;
  engine::Handle statement = 0;
  bool shared = false;
  bool readonly = false;
  bool table_locked = false;
  // An SQL result, filled as it is read: reccount holds the rows read so far.
  bool result = false;
  uint32_t reccount = 0;
  uint32_t recno = 0;
  std::string file;
  uint16_t reclen = 1;
  std::vector<uint16_t> offsets;
  std::string buffer;

  bool record_bytes(std::string_view* rec) override;
  bool field_storage(int n, rdd::FieldStorage* out) override;
  bool put_field_bytes(int n, std::string_view bytes) override;
  bool begin_bulk_append(uint64_t expected) override;
  bool end_bulk_append(bool quiet) override;
  bool carry_field(int n, rdd::Area& src, int m) override;
  // Timestamps (T fields), which the runtime reads as their date: the whole value as text,
  // "YYYY-MM-DD HH:MM:SS" with ".fff" when the milliseconds are not 0, "" when empty; false
  // for a field that is no timestamp.  The write takes the same text (or a date alone, at
  // midnight; "" empties it) and raises the runtime's error for one it cannot read.
  bool stamp_text(int n, std::string& out);
  bool put_stamp_text(int n, const std::string& text);
  // NULL: whether field n of the current record holds it (a read gives its empty value).
  bool field_null(int n);

  // Order or table: what moves go through.
  engine::Handle oh() const { return order ? order : table; }

  // Tables and records
  bool eof_flag() override;
  bool go_bottom() override;
  bool go_to(uint32_t n) override;
  bool go_top() override;
  bool skip(int64_t n) override;
  bool skip_raw(int64_t n) override;
  bool add_field(const rdd::FieldInfo& f) override;
  bool append(bool release_locks) override;
  bool del() override;
  bool deleted(bool& out) override;
  int field_count() override;
  bool field_name(int n, std::string& out) override;
  bool flush() override;
  bool get_value(int n, Value& out) override;
  bool value_length(int n, int& out) override;
  bool put_value(int n, const Value& v) override;
  bool recall() override;
  bool record_count(uint32_t& out) override;
  bool growing() override;
  bool known_count(uint32_t& out) override;
  bool read_on(uint32_t rows) override;
  bool record_number(uint32_t& out) override;
  bool set_field_extent(int n) override;
  bool close() override;
  bool create(const std::string& file, const std::vector<rdd::FieldInfo>& structure) override;
  bool info(int code, Value& out) override;
  bool new_area() override;
  bool open_table(const rdd::OpenInfo& oi) override;
  std::string driver_name() const override { return "DBE"; }
  bool pack() override;
  bool zap() override;

  // Orders, filters, relations, locks
  bool seek(const Value& key, bool soft, bool last) override;
  bool clear_relations() override;
  bool set_relation(const rdd::Relation& r) override;
  bool order_list_add(const std::string& bag) override;
  bool order_list_clear() override;
  bool order_focus(const Value& order, Value& answer) override;
  bool order_list_rebuild() override;
  bool order_create(const rdd::OrderCreateInfo& oc) override;
  bool order_destroy(const Value& order) override;
  bool order_info(int code, const Value& order, const Value& bag, Value& out) override;
  bool clear_filter() override;
  bool scope_info(int which, Value& out) override;
  bool set_filter(const Value& block, const std::string& text) override;
  bool set_scope(int which, const Value& value) override;
  bool filter_records(std::vector<uint32_t>* out) override;
  bool filter_settled() override;
  bool assist(const std::string& condition) override;
  void end_assist() override;
  bool assist_settled() override;
  bool raw_lock(int action, uint32_t recno) override;
  bool lock(uint32_t recno, int method, bool& result) override;
  bool unlock(uint32_t recno) override;

  bool bof_eof_check();
  bool release_record_locks();
  // The answer of an engine call that changes the table: false, with the runtime's error
  // raised (write error with the file and the system's reason, read-only, lock, exclusive
  // use), when the engine refused or could not make the change.  A write with no current
  // record fails without an error.
  bool changed(int32_t rc) { return rc == engine::kOk || refused(rc); }
  // A change still in the engine's record reaches the file now, before a move or a lock
  // call would commit it without anyone looking at the answer.
  bool commit_pending();
  // The answer of an engine move: false, with the runtime's error raised and the area left
  // at the end (so that a loop over the records ends), when the engine could not make it (a
  // damaged index or table). Running off an end is no failure.
  bool moved(int32_t rc) { return rc == engine::kOk || rc == engine::kNoCurrentRecord || not_moved(rc); }
  // The same for a question that walks an order (a key count or position): the error raised,
  // the area left where it is.
  bool answered(int32_t rc);
  void raise_engine_error(int gencode, int32_t rc, const std::string& why);

 private:
  // The failures of changed() and moved(), out of line.
  bool refused(int32_t rc);
  bool not_moved(int32_t rc);
  bool key_count(engine::Handle h, Value& out);
  Value key_value(engine::Handle h);
  bool write_number(int n, const rdd::FieldInfo& f, double v);
  // A field the engine could not read (rc not kOk): its blank value; no current record is the
  // end of the table, not an error.
  bool field_unread(int32_t rc, const rdd::FieldInfo& f, Value& out);
  // How the engine is told field n: by its position, since two fields may share a name.
  const std::string& ref(int n) {
    return n >= 1 && static_cast<size_t>(n) <= refs_.size() ? refs_[static_cast<size_t>(n - 1)] : new_ref(n);
  }
  const std::string& new_ref(int n);
  std::vector<std::string> refs_;
  std::vector<int32_t> codes_;  // engine type code of each field, from 1 at index 0
  // Number fields read straight from the engine's record: the view, and each field's place
  // in it (length 0: read through the calls).  A script reads a field more than once a row
  // (a test, then a sum): the number last read is kept with the bytes it came from, first and
  // last eight (fields of 8 to 16 bytes), and taken again while the bytes are the same.
  struct Place {
    uint32_t offset = 0, length = 0;
    bool known = false;
    uint64_t head = 0, tail = 0;
    double value = 0;
  };
  const engine::RecordView* view_ = nullptr;
  std::vector<Place> number_at_;
  bool read_number_in_place(int n, double* v);
  // get_value for all but a number read in place.
  bool read_value(int n, Value& out);
  // put_value for all but a number or logical written on a plain area.
  bool write_value(int n, const Value& v);
  const xb::Block* text_block_ = nullptr;  // the filter block when compiled from its text
  int longest_ = 0;
  size_t name_limit_ = 32;  // field names as shown: 128 in the engine's own XDT tables
  bool pending_ = false;  // a field write, delete or recall not committed yet
};

class DbeDriver final : public rdd::Driver {
 public:
  std::string name() const override { return "DBE"; }
  std::unique_ptr<rdd::Area> new_area() override { return std::make_unique<DbeArea>(*this); }
  std::string table_ext() const override { return driver::table_ext(); }
};

// The numeric text WRITE FIELD stores for a value, or false when the value does not fit.
bool numeric_field_text(double v, int len, int dec, std::string& out);

}  // namespace kwz::driver
