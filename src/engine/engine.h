// The table engine's operation interface.
//
// Everything the driver does with tables, indexes and SQL cursors goes through these calls.
// Each answers 0 (kOk) or a code from codes.h and gives values through out-parameters.
// Handles are small positive integers into engine-owned objects: connections, tables, indexes
// (a moving call accepts a table handle — natural order — or an index handle — that order)
// and statements.  0 is never a valid handle, except connection 0 = "local, no server".
//
// After a failure last_error_text() names the file and what is wrong; last_error_code() the
// code.  A successful call leaves both as they were, except open, which may succeed with a
// notice (a repaired record count, see open_table) in the last-error text.
//
// Text results go into a std::string the caller owns (capacity reused between calls, so a
// loop over fields allocates nothing once the buffer is large enough).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codes.h"

namespace kwz::engine {

using Handle = int32_t;

// ---- option values ----
enum TableType : int32_t { kTypeNtx = 1, kTypeCdx = 2, kTypeXdt = 3 };
enum OpenOption : int32_t { kOpenExclusive = 1, kOpenReadOnly = 2, kOpenShared = 4 };
// Character type (open/create): 1 OEM tables (code page byte 0x65 written, 866),
// 2 ANSI tables (0xC9, 1251); any other value writes 0 ("not specified").  Open keeps the
// table's own byte.
enum CharType : int32_t { kCharOem = 1, kCharAnsi = 2 };
// Lock type (open/create): 1 the convention of the table's files (a structural compound
// index or an .fpt memo: descending from 2^31-2; a .dbt memo: base 1 000 000 000; neither:
// descending for extended tables, else by table type, NTX base 1 000 000 000 and CDX
// descending), 2 always base 1 000 000 000, 3 always descending, 4 base 4 000 000 000.
enum LockType : int32_t { kLockByType = 1, kLockBase1e9 = 2, kLockDescending = 3, kLockBase4e9 = 4 };
// Rights checking: 1 check (files we may not write open read-only), 2 ignore.
enum Rights : int32_t { kRightsCheck = 1, kRightsIgnore = 2 };
// record_number options
enum RecnoOption : int32_t { kRecnoRespectFilter = 1, kRecnoIgnoreFilter = 2 };
// record_count options
// kCountKnown: the records a table still being filled (an SQL result) holds so far, where
// any other count waits for all of them.
enum CountOption : int32_t { kCountRespectFilter = 1, kCountRespectScope = 3, kCountRefresh = 6, kCountKnown = 8 };
// Engine field type codes (field_type).
enum FieldTypeCode : int32_t {
  kFieldLogical = 1,    // L
  kFieldNumeric = 2,    // N
  kFieldDate = 3,       // D
  kFieldChar = 4,       // C
  kFieldMemo = 5,       // M
  kFieldGeneral = 6,    // G (memo block of type object)
  kFieldPicture = 7,    // P, and the W blob
  kFieldVarchar = 8,    // V, Q (character kinds)
  kFieldDateTime = 9,   // T
  kFieldFloat = 10,     // F
  kFieldInteger = 11,   // I, and + (auto-increment)
  kFieldCurrency = 12,  // Y
  kFieldDouble = 13,    // B (binary double of the extended family), O
  kFieldUnknown = 99,   // a type letter we do not know: shown raw, table read-only
};
// Index options (create_index), key types (index_key_type), seek options.
enum IndexOption : int32_t { kIndexUnique = 1, kIndexCompound = 2, kIndexDescending = 8 };
enum KeyType : int32_t { kKeyLogical = 1, kKeyNumeric = 2, kKeyDate = 3, kKeyChar = 4 };
enum SeekKeyType : int32_t { kSeekText = 2, kSeekDouble = 4 };
enum SeekOption : int32_t { kSeekSoft = 1, kSeekHard = 2 };
enum ScopeWhich : int32_t { kScopeTop = 1, kScopeBottom = 2 };
enum BagNameOption : int32_t { kBagBase = 1, kBagFullPath = 3 };

// ---------------------------------------------------------------- settings
// Connect to a server path: a directory that must be reachable (exists, is a directory, can be
// listed).  Gives a new connection handle.
int32_t connect(std::string_view server_path, Handle* connection);
// 1 local, 2 remote; other values kBadArgument.
int32_t set_server_type(int32_t type);
int32_t get_server_type(int32_t* type);
// Date format used by read_field_text / write_field_date for D fields: letters D, M, Y
// ("DD.MM.YYYY", "MM/DD/YY", "YYYYMMDD"); default "MM/DD/YYYY".
int32_t get_date_format(std::string* format);
int32_t set_date_format(std::string_view format);
// Epoch: two-digit years in date texts fall into [epoch, epoch + 99].  Default 1900.
int32_t get_epoch(int32_t* year);
int32_t set_epoch(int32_t year);
// true shows deleted records (the default); false makes every move skip them.
int32_t set_show_deleted(bool show);
int32_t get_show_deleted(bool* show);
int32_t set_rights_check(int32_t rights);
// Progress of the long whole-table runs (index builds and reindex, pack, the memo rebuild):
// called every few thousand records of a pass with the records done and the pass's total.
// Answering false stops a pack or a memo rebuild before it replaces anything (it fails with
// kInterrupted, the table as it was); index builds go on.  An empty hook removes it.
using ProgressHook = std::function<bool(uint64_t done, uint64_t total)>;
void set_progress_hook(ProgressHook hook);
// Closes every table, index and statement and drops all connections.
int32_t application_exit();

// Last error of the calling thread of control (the program has one).
int32_t last_error_code();
const std::string& last_error_text();
// After a failed write (kDiskFull, kIoError): the file it was meant for and the system's error
// number; "" and 0 after any other failure.
const std::string& last_error_file();
int last_error_os();
// The message box hook the UI installs; without one, show_last_error writes to stderr.
using MessageBoxHook = std::function<void(std::string_view title, std::string_view text)>;
void set_message_box_hook(MessageBoxHook hook);
int32_t show_last_error(std::string_view title);

// ---------------------------------------------------------------- tables
// file: the data file name (".dbf" is not added here; the driver passes full names).  Found
// with the case-insensitive resolver.  alias is kept for messages only.  options: 1 exclusive
// or 4 shared, plus 2 read-only.  An exclusive open is refused with 7008 while anyone has the
// table open, a shared one while someone has it exclusively.  A header whose record count
// disagrees with the file opens with the count the file really holds: the call answers 0 and
// last_error_code() is kCountRepaired with a text saying what was found (exclusive writable
// opens also write the corrected count back).
int32_t open_table(Handle connection, std::string_view file, std::string_view alias,
                   int32_t table_type, int32_t char_type, int32_t lock_type, int32_t rights,
                   int32_t options, Handle* table);
// Creates (over an existing file of that name) and opens exclusively.  field_list:
// "NAME,C,30,0;BORN,D;AMOUNT,N,12,2;NOTES,M;" — name, type letter, for C/N/F length and
// decimals (B its decimals; the widths of D, L, M, I, Y, T and B are their own).  C longer
// than 255 is stored as the format allows (length + 256 * decimals byte).  I, Y, B or T make
// a table of the extended family (version 0x30, memos in an .fpt).
// memo_block_size: for FPT 0 = 1-byte blocks, 1..32 = that many 512-byte blocks, > 32 bytes;
// the default when < 0 is 64 for FPT; DBT always uses 512.
int32_t create_table(Handle connection, std::string_view file, std::string_view alias,
                     int32_t table_type, int32_t char_type, int32_t lock_type, int32_t rights,
                     int32_t memo_block_size, std::string_view field_list, Handle* table);
int32_t close_table(Handle table);
// Exclusive only: removes deleted records (memos of kept records stay valid), rebuilds indexes.
int32_t pack(Handle table);
// Exclusive only: no records, empty memo file, empty indexes.
int32_t zap(Handle table);
// Exclusive only: the records not deleted and their memos written afresh, so the memo file
// loses its free space; memo_kind 0 keeps the memo file's kind, 1 converts it to DBT, 2 to
// FPT (the version byte follows).  The new table and memo file replace the old pair so that a
// crash at any point leaves one pair or the other whole (memo_pack.h); the open indexes are
// rebuilt, since the records are renumbered.
int32_t rebuild_memo(Handle table, int32_t memo_kind);
// Exclusive only: writes the record count the file really holds into the header.
int32_t repair_record_count(Handle table);
int32_t full_file_name(Handle table, std::string* path);
// Whether the table is open read-only, as asked or because of what the open found (a missing
// memo file, a field type that cannot be written); notice: what the open found, "" if nothing.
int32_t table_read_only(Handle table, bool* read_only, std::string* notice);
// The table type the file is of: 3 for an XDT table whatever type the open asked for, else the
// open's (1 or 2).
int32_t table_file_type(Handle table, int32_t* type);
int32_t field_count(Handle table, int32_t* count);
// n from 1.
int32_t field_name(Handle table, int32_t n, std::string* name);
// By name (case-insensitive; the first field of that name), or "#n" for the n-th field from
// 1, which every call naming a field accepts (a table may hold two fields of one name).
int32_t field_type(Handle table, std::string_view name, int32_t* type_code);
int32_t field_length(Handle table, std::string_view name, int32_t* length);
int32_t field_decimals(Handle table, std::string_view name, int32_t* decimals);
// The code page byte of the header (byte 29).
int32_t code_page_byte(Handle table, int32_t* byte);

// ---------------------------------------------------------------- moving (table or index)
int32_t go_top(Handle h);
int32_t go_bottom(Handle h);
// 5068 when the skip runs off either end: at EOF past the last record, at BOF before the
// first (no current record there; a skip of +1 reaches the first visible record).
int32_t skip(Handle h, int32_t n);
// n = 0 or past the count: EOF.
int32_t go_to(Handle h, uint32_t recno);
int32_t at_bof(Handle h, bool* bof);
int32_t at_eof(Handle h, bool* eof);
// Both, in one call (asked after every move).
int32_t at_ends(Handle h, bool* bof, bool* eof);
int32_t found(Handle h, bool* found);
// Re-reads the current record from the file (drops uncommitted changes: commit first).
int32_t refresh(Handle h);
// The current record; count + 1 at EOF, 0 before the first record (after a skip off the top).
int32_t record_number(Handle h, int32_t option, uint32_t* recno);
int32_t record_count(Handle h, int32_t option, uint32_t* count);

// ---------------------------------------------------------------- records
// Appends a blank record and makes it current (in a shared table it is also record-locked).
int32_t append_blank(Handle h);
int32_t delete_record(Handle h);
int32_t recall_record(Handle h);
int32_t is_deleted(Handle h, bool* deleted);
// Commits the current record's changes (also done by every move, close and flush).
int32_t write_record(Handle h);
// write_record, then what an exclusive open keeps behind goes to the file (records committed
// since the last write, the record count); close does it too.
int32_t flush_table(Handle h);
// Field reads (5068 without a current record).  Text: C as stored (full width), N/F as stored,
// D in the engine's date format ("" -> blanks), L "T"/"F"/" ", memo fields their text,
// I/Y/B/T as numbers/date-times in text (B with every digit the double holds).
int32_t read_field_text(Handle h, std::string_view field, std::string* text);
int32_t read_field_logical(Handle h, std::string_view field, bool* value);
// The number strtod reads from the text read_field_text gives (0 when it reads none), without
// the text: what a numeric field is read as on every access.
int32_t read_field_number(Handle h, std::string_view field, double* value);
int32_t memo_length(Handle h, std::string_view field, uint32_t* length);
int32_t memo_text(Handle h, std::string_view field, std::string* text);
// Field writes go into the current record; committed on the next move/flush.
// Text: stored as given (C left-aligned, N right-aligned, cut to the width), memo fields
// their text.  Date text: in the engine's date format, blanks or "" for the empty date.
int32_t write_field_text(Handle h, std::string_view field, std::string_view text);
int32_t write_field_date(Handle h, std::string_view field, std::string_view date_text);
int32_t write_field_logical(Handle h, std::string_view field, bool value);
// The same by position, n the n-th shown field from 1 (what "#n" names): for a caller that
// writes a field on every row and knows it by number.
int32_t write_field_logical_at(Handle h, int32_t n, bool value);
int32_t write_field_string(Handle h, std::string_view field, std::string_view value);

// A window on a table's current record for a caller that reads fields of every row (a
// script, a filter): what the read calls would read, without a call.  It lives as long as the
// table's handle.  bytes() is the record image (deletion flag first) with the changes not yet
// committed, or null when there is no current record or a move left its bytes unread: then
// the read calls answer (and read it).  No call is begun: a shared table's reader still sees
// other users' changes from its next move, which begins one.
struct RecordView {
  const std::string* rec = nullptr;
  const bool* unread = nullptr;
  const bool* bof = nullptr;
  const bool* eof = nullptr;
  const uint32_t* recno = nullptr;
  const uint32_t* count = nullptr;
  const char* bytes() const noexcept {
    return !*unread && !*eof && *recno >= 1 && *recno <= *count ? rec->data() : nullptr;
  }
  bool at_bof() const noexcept { return *bof; }
  bool at_eof() const noexcept { return *eof; }
};
int32_t record_view(Handle table, const RecordView** view);
// Where field n (from 1) lies in the record image when its stored bytes are the text of its
// number (N and F fields): read_field_number reads what parse_plain_decimal reads there, when
// it reads one.  kNotSupported for every other field.
int32_t number_text_place(Handle table, int32_t n, uint32_t* offset, uint32_t* length);

// ---------------------------------------------------------------- filters
// 0 when text compiles as an expression over this table's fields, else kBadExpression.
int32_t expression_valid(Handle table, std::string_view text);
// A logical expression: moves skip records for which it is false.
int32_t set_filter(Handle table, std::string_view text);
int32_t clear_filter(Handle table);
// option 2 = resolve; level: 0 none set, 1 fully optimized, 2 partly, 3 not optimized.
int32_t set_optimized_filter(Handle table, std::string_view text, int32_t option);
int32_t clear_optimized_filter(Handle table);
int32_t optimized_filter_level(Handle table, int32_t* level);
// A condition the caller tests itself on every record (a FOR or locate condition): while it is
// set, walks of the table pass over the records an open order's key range shows cannot pass
// it (*narrowed when some order could tell).  Filters get the same from set_filter.
int32_t assist_condition(Handle table, std::string_view text, bool* narrowed);
int32_t clear_assist(Handle table);
// Whether the assisted condition is answered exactly by its key ranges for the record a walk
// stands on, over nothing but the table's fields (the record is not being changed).
int32_t assist_answered(Handle table, bool* answered);
// Whether the table's filter (and optimized filter) is answered exactly by its key ranges for
// the record a walk stands on, over nothing but the table's fields: a caller that tests the
// same text on that record need not (the record is not being changed).
int32_t filter_answered(Handle table, bool* answered);
// The records the table's filter passes in natural order, when its key ranges answer it
// exactly and it reads nothing but the table's fields (*answered false otherwise: walk).
// hide_deleted leaves out deleted records (as the engine's own setting does).
int32_t exact_filter_records(Handle table, bool hide_deleted, std::vector<uint32_t>* out,
                             bool* answered);

// ---------------------------------------------------------------- locks (shared tables)
int32_t lock_record(Handle table, uint32_t recno);
int32_t unlock_record(Handle table, uint32_t recno);
int32_t lock_table(Handle table);
int32_t unlock_table(Handle table);
int32_t lock_count(Handle table, int32_t* count);
// The first min(capacity, count) locked record numbers, ascending; 5005 when more remain.
int32_t locked_records(Handle table, uint32_t* list, int32_t capacity, int32_t* count);

// ---------------------------------------------------------------- indexes (engine_orders.cpp)
// Opens a bag's indexes; handles (capacity up to 50) may be null to only count them.
// 5065 when the bag is already open (count and handles still given).
int32_t open_index_bag(Handle table, std::string_view bag, Handle* handles, int32_t capacity,
                       int32_t* count);
int32_t close_all_indexes(Handle table);
// h: the table, or an index whose order the while condition walks.
int32_t create_index(Handle h, std::string_view bag, std::string_view tag, std::string_view key,
                     std::string_view condition, std::string_view while_condition,
                     int32_t options, Handle* index);
int32_t delete_index(Handle index);
int32_t reindex(Handle table);
int32_t index_by_name(Handle table, std::string_view tag, Handle* index);
int32_t index_by_number(Handle table, int32_t n, Handle* index);
int32_t index_order_number(Handle index, int32_t* n);
int32_t index_count(Handle table, int32_t* count);
int32_t index_name(Handle index, std::string* tag);
int32_t index_key(Handle index, std::string* key);
int32_t index_condition(Handle index, std::string* condition);
int32_t index_bag_name(Handle index, int32_t option, std::string* bag);
int32_t index_key_type(Handle index, int32_t* type);
int32_t index_key_length(Handle index, int32_t* length);
int32_t index_descending(Handle index, bool* descending);
int32_t index_unique(Handle index, bool* unique);
int32_t index_custom(Handle index, bool* custom);
// The current record's key bytes and type.
int32_t current_key(Handle index, std::string* key, int32_t* type);
int32_t key_position(Handle index, int32_t option, uint32_t* position);
// key: text bytes (type 2) or the 8 bytes of a double (type 4).
int32_t seek(Handle index, std::string_view key, int32_t key_type, int32_t option);
int32_t seek_last(Handle index, std::string_view key, int32_t key_type);
int32_t set_scope(Handle index, int32_t which, std::string_view value, int32_t key_type);
int32_t get_scope(Handle index, int32_t which, std::string* value);
int32_t clear_scope(Handle index, int32_t which);
int32_t set_relation(Handle parent, Handle child_index, std::string_view key);
int32_t set_scoped_relation(Handle parent, Handle child_index, std::string_view key);
int32_t clear_relations(Handle parent);

// ---------------------------------------------------------------- SQL (sql/)
// SQL runs on SQLite over the tables of the connection's directory (sql/sql_connection.h).
int32_t create_statement(Handle connection, Handle* statement);
// The kind of table a result set becomes (1 gives DBT memos, else FPT).
int32_t set_statement_table_type(Handle statement, int32_t table_type);
// Runs the text (every statement in it).  Gives a cursor table handle — a read-only table of
// the last result set, closed with close_table — or 0 when no statement returns rows.
// kSqlError with SQLite's message when a statement is refused or fails.
int32_t execute_direct(Handle statement, std::string_view sql, Handle* cursor);
// A cursor table still being read (its statement stepped as the table is used): about `rows`
// more of its result read now, without moving (0 reads nothing); *done when the table holds
// its whole result, as every other table always does.  kSqlError when the rest cannot be read.
int32_t read_on(Handle table, uint32_t rows, bool* done);
int32_t close_statement(Handle statement);

}  // namespace kwz::engine
