// The runtime's table layer: work areas and the table-driver interface.
//
// A work area is an Area object made by a table driver (Driver::new_area). Area's virtual
// operations are the driver's operation table; the base class holds the generic state (flags,
// alias, field descriptors, filter, relations) and the generic behaviour that a driver keeps
// when it does not override an operation: the filter skip after moves (honouring SET DELETED),
// generic skip, record loops, relations by seek/goto, errors raised through the area.
// Raw moves and field access have no generic form: a driver must provide them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xbase/error.h"
#include "xbase/value.h"

namespace kwz::rdd {

using xb::Value;

// Field descriptor. Types are the xBase letters C N D L M.
struct FieldInfo {
  std::string name;  // upper case, at most 128 characters (the engine's own tables)
  char type = 'C';
  int len = 0;
  int dec = 0;
  // The table's own type letter when the driver knows one ('+' for an auto-increment integer,
  // I, T, V, W, ...), so that a copy keeps it; 0 for a structure given as xBase types.
  char stored = 0;
};

// Where and how a field is stored, for the text transfers that read and write the stored bytes
// themselves: kind 'C' characters, 'N' digits as N and F fields hold them, 'D' YYYYMMDD, 'L'
// one letter; 0 for any other storage (such a field goes value by value).
struct FieldStorage {
  uint32_t offset = 0;  // in the record, whose byte 0 is the deletion flag
  uint32_t length = 0;
  char kind = 0;
};

struct OpenInfo {
  std::string file;    // as given to DBUSEAREA (default extension already applied by the driver)
  std::string alias;   // "" = the SQL result path (no alias binding)
  bool shared = false;
  bool readonly = false;
};

struct Relation {
  int child = 0;           // child area number
  Value key;               // key code block
  std::string key_text;
  bool scoped = false;
  bool by_driver = false;  // the driver keeps the child positioned itself
};

// Pending conditions for the next order creation (ORDCONDSET).
struct OrderCondition {
  bool active = false;
  std::string for_text;
  Value for_block;
  bool all = false;
  Value while_block;
  Value eval_block;
  int interval = 0;
  int start = 0;
  int next = 0;
  int record = 0;
  bool rest = false;
  bool descending = false;
  bool use_current = false;
};

struct OrderCreateInfo {
  std::string bag;
  std::string tag;
  std::string key_text;
  Value key_block;
  bool unique = false;
};

// Lock methods of LOCK.
enum LockMethod : int { kLockExclusive = 1, kLockMultiple = 2, kLockFile = 3 };
// Actions of RAW LOCK.
enum RawLockAction : int { kTableLock = 1, kTableUnlock = 2, kRecordLock = 3, kRecordUnlock = 4 };

// Table information request codes.
enum DbInfo : int {
  DBI_ISDBF = 1, DBI_CANPUTREC = 2, DBI_GETHEADERSIZE = 3, DBI_LASTUPDATE = 4,
  DBI_GETRECSIZE = 7, DBI_GETLOCKARRAY = 8, DBI_TABLEEXT = 9, DBI_FULLPATH = 10,
  DBI_ISFLOCK = 20, DBI_FCOUNT = 22, DBI_ALIAS = 33, DBI_SHARED = 36, DBI_MEMOEXT = 37,
};

// Order information request codes.
enum OrderInfo : int {
  DBOI_CONDITION = 1, DBOI_EXPRESSION = 2, DBOI_POSITION = 3, DBOI_RECNO = 4, DBOI_NAME = 5,
  DBOI_NUMBER = 6, DBOI_BAGNAME = 7, DBOI_BAGEXT = 8, DBOI_ORDERCOUNT = 9, DBOI_ISCOND = 11,
  DBOI_ISDESC = 12, DBOI_UNIQUE = 13, DBOI_FULLPATH = 20, DBOI_KEYTYPE = 24, DBOI_KEYSIZE = 25,
  DBOI_KEYCOUNT = 26, DBOI_KEYVAL = 38, DBOI_SCOPETOP = 39, DBOI_SCOPEBOTTOM = 40,
  DBOI_SCOPETOPCLEAR = 41, DBOI_SCOPEBOTTOMCLEAR = 42, DBOI_CUSTOM = 45, DBOI_KEYNORAW = 51,
  DBOI_KEYCOUNTRAW = 52, DBOI_OPTLEVEL = 53, DBOI_STRICTREAD = 62,
};

class Driver;

class Area {
 public:
  explicit Area(Driver& driver) : driver_(&driver) {}
  virtual ~Area() = default;
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

  // ---- generic state ----
  int number = 0;          // work area number
  bool top = false, bottom = false, bof = false, eof = false, found = false;
  std::string alias;       // upper case; "" while unbound
  std::vector<FieldInfo> fields;
  Value filter_block;
  std::string filter_text;
  std::vector<Relation> relations;
  int parents = 0;         // relations in which this area is the child
  Value locate_for;        // LOCATE's FOR condition kept for CONTINUE
  std::string locate_text; // its text when known ("" for a block alone)
  OrderCondition order_cond;
  bool open = false;
  uint64_t serial = 0;     // changes at every open (field caches key on it)
  std::string notice;      // what the open found wrong with the files, "" when nothing

  Driver& driver() const { return *driver_; }
  int field_index(std::string_view upper_name) const;  // 1-based, 0 = none
  bool is_child() const { return parents > 0; }

  // ---- operations (the driver's table) ----
  // Moves
  virtual bool eof_flag();
  virtual bool go_bottom() = 0;
  virtual bool go_to(uint32_t n) = 0;
  virtual bool go_to_id(const Value& id);
  virtual bool go_top() = 0;
  virtual bool skip(int64_t n);
  virtual bool skip_filter(int dir);
  virtual bool skip_raw(int64_t n) = 0;
  // Records and fields
  virtual bool add_field(const FieldInfo& f);
  virtual bool append(bool release_locks) = 0;
  virtual bool del() = 0;
  virtual bool deleted(bool& out) = 0;
  virtual int field_count();
  virtual bool field_name(int n, std::string& out);
  virtual bool flush() { return true; }
  virtual bool get_value(int n, Value& out) = 0;
  virtual bool value_length(int n, int& out);
  virtual bool put_value(int n, const Value& v) = 0;
  virtual bool recall() = 0;
  virtual bool record_count(uint32_t& out) = 0;
  virtual bool record_number(uint32_t& out) = 0;
  // A table still being written as it is read (an SQL result): growing() while more is to
  // come, known_count() the records it holds so far (record_count waits for all of them), and
  // read_on() about `rows` more now (false, with the error raised, when the rest cannot be
  // read).  Every other table holds all it will: known_count is record_count.
  virtual bool growing() { return false; }
  virtual bool known_count(uint32_t& out) { return record_count(out); }
  virtual bool read_on(uint32_t rows) { return true; }
  virtual bool set_field_extent(int n);
  // Tables
  virtual bool close();
  virtual bool create(const std::string& file, const std::vector<FieldInfo>& structure);
  virtual bool info(int code, Value& out);
  virtual bool new_area() { return true; }
  virtual bool open_table(const OpenInfo& oi);
  virtual std::string driver_name() const;
  virtual bool pack();
  virtual bool zap();
  // Orders
  virtual bool seek(const Value& key, bool soft, bool last);
  virtual bool clear_relations();
  virtual bool set_relation(const Relation& r);
  virtual bool order_list_add(const std::string& bag);
  virtual bool order_list_clear();
  virtual bool order_focus(const Value& order, Value& answer);
  virtual bool order_list_rebuild();
  virtual bool order_create(const OrderCreateInfo& oc);
  virtual bool order_destroy(const Value& order);
  // order: NIL (the current order), a number or a text; bag used by code 9.
  virtual bool order_info(int code, const Value& order, const Value& bag, Value& out);
  // Filters and scopes
  virtual bool clear_filter();
  virtual bool scope_info(int which, Value& out);
  virtual bool set_filter(const Value& block, const std::string& text);
  virtual bool set_scope(int which, const Value& value);
  // The records a walk from the top in natural order would visit under the filter and SET
  // DELETED, when the driver can tell them without testing each record: for callers whose
  // filter block is the filter text compiled.  False when it cannot: walk.
  virtual bool filter_records(std::vector<uint32_t>* out) { return false; }
  // A condition the caller tests on every record it visits (FOR, locate): until end_assist,
  // moves may pass over records the driver can tell cannot pass it.  True when it can.
  virtual bool assist(const std::string& condition) { return false; }
  virtual void end_assist() {}
  // While assisting: the move that gave the current record has shown that it passes the
  // condition, exactly (the driver answers the condition's text whole over the table's own
  // fields).  For callers whose block is that text compiled.
  virtual bool assist_settled() { return false; }
  // Locks
  virtual bool raw_lock(int action, uint32_t recno);
  // recno 0 = none given; answers through `result`.
  virtual bool lock(uint32_t recno, int method, bool& result);
  virtual bool unlock(uint32_t recno);
  // Relations: positions the children after a move of this area (generic: seek or goto).
  virtual bool sync_children();

  // Text transfers: the current record's stored bytes, where a field lies in them, a write of a
  // field's stored bytes, and a run of about `expected` appends that the area may index in one
  // go at its end (false: it indexes them one by one).  An area that keeps no stored bytes
  // answers false, and the transfer goes value by value.  end_bulk_append(quiet) raises no
  // error when quiet (an error is already on its way).
  virtual bool record_bytes(std::string_view* rec) { return false; }
  virtual bool field_storage(int n, FieldStorage* out) { return false; }
  virtual bool put_field_bytes(int n, std::string_view bytes) { return false; }
  virtual bool begin_bulk_append(uint64_t expected) { return false; }
  virtual bool end_bulk_append(bool quiet) { return true; }
  // Table copies: field n made what field m of src's current record holds where its value
  // would lose some of it (a timestamp's time of day, a NULL).  True when done (an error is
  // raised through the area if it failed); false leaves the field to the value.
  virtual bool carry_field(int n, Area& src, int m) { return false; }

  // ---- generic helpers used by the operations ----
  // Raises an error through the area (subSystem = driver name, may default). Answers true
  // when the handler asked for a retry, false for the default (the operation fails).
  bool raise(int gencode, int subcode, std::string filename = {}, std::string operation = {});
  // Raises an error built by the caller through the area.
  bool raise(const xb::Rc<xb::ErrorObj>& e);
  // "Operation not supported".
  bool unsupported(std::string_view what);
  // Does the current record pass SET DELETED and the filter?
  bool record_visible();
  // The driver's own move has already shown that the current record passes the filter block
  // (the block is the driver's filter text compiled, and the driver answers that exactly):
  // record_visible leaves the block untested.
  virtual bool filter_settled() { return false; }
  // Blank value of a field (what reads give at EOF).
  static Value blank_value(const FieldInfo& f);

 protected:
  std::unordered_map<std::string, int> field_map_;

 private:
  Driver* driver_;
};

// Assists a run over the records that tests `condition` on each, for as long as it lives.
class AssistScope {
 public:
  AssistScope(Area& a, const std::string& condition) : a_(a) {
    if (!condition.empty()) on_ = a_.assist(condition);
  }
  ~AssistScope() {
    if (on_) a_.end_assist();
  }
  AssistScope(const AssistScope&) = delete;
  AssistScope& operator=(const AssistScope&) = delete;
  bool on() const { return on_; }

 private:
  Area& a_;
  bool on_ = false;
};

// A table driver: a name and a factory of its areas.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string name() const = 0;
  virtual std::unique_ptr<Area> new_area() = 0;
  // Default extension of the driver's tables (".dbf").
  virtual std::string table_ext() const { return ".dbf"; }
  // Drop a table / does it exist (name rule: default extension when it has no ".").
  virtual bool drop(const std::string& name);
  virtual bool exists(const std::string& name);
};

// ---- the driver registry ----
// Registers a driver (kind is the runtime's driver kind, kept for RDDLIST). Answers false when
// the name is taken.
bool register_driver(std::unique_ptr<Driver> d, int kind = 1);
// The driver of a name; null when unknown.
Driver* find_driver(std::string_view name);
// The driver of a name, "" = the default; an unknown name raises the argument error.
Driver& driver_or_raise(std::string_view name, std::string_view operation);
// The default driver's name; set_default_driver answers the old name (an unknown name is
// ignored).
std::string default_driver();
std::string set_default_driver(std::string_view name);
std::vector<std::string> driver_names();

}  // namespace kwz::rdd
