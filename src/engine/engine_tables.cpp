// The table, moving and record operations of the engine interface.
#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/field_codec.h"
#include "engine/file_resolve.h"
#include "engine/handles.h"
#include "engine/index/index_hooks.h"
#include "engine/sql/sql_connection.h"
#include "engine/table.h"
#include "engine/table_swap.h"

namespace kwz::engine {

namespace {

// Hands back the code of set_error, so a caller can record the error and fail in one return. The
// name need not be a real field name: write_field_logical_at passes a position such as "#9".
int32_t no_field(Table* t, std::string_view name) {
  return set_error(kNoSuchField, "table " + t->path() + " has no field " + std::string(name));
}

// Field by name for the record calls.
int32_t field_of(Handle h, std::string_view name, Target* tg, int* index) {
  // The handle is resolved before the name is looked up, so a bad handle is reported ahead of an
  // unknown field. *index is written only on success.
  if (int32_t rc = resolve(h, tg)) return rc;
  int i = tg->table->field_index(name);
  if (i < 0) return no_field(tg->table, name);
  *index = i;
  return kOk;
}

// Common ending of go_top, go_bottom, skip and go_to, given the result code of the move. Relations
// are synchronised also when the move ended on no record, so related tables follow there too;
// after another error they are left alone. A failing synchronisation replaces the move's own
// result.
int32_t moved(Table* t, int32_t rc) {
  if (rc == kOk || rc == kNoCurrentRecord)
    if (int32_t e = sync_relations(*t)) return e;
  if (rc == kNoCurrentRecord) return no_record(t);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- connections

int32_t connect(std::string_view server_path, Handle* connection) {
  *connection = 0;
  std::string real;
  struct stat st;
  // Both tests are needed: a path can exist and still be a plain file, which cannot serve as the
  // base directory that table_path puts in front of file names.
  if (!resolve_existing(server_path, &real) || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return set_error(kNotConnected, "\"" + std::string(server_path) + "\" is not a reachable directory");
  // Opened only as a probe and closed at once: stat succeeds on a directory this process may not
  // list, while opendir fails there and gives the reason in errno.
  DIR* d = ::opendir(real.c_str());
  if (!d) return set_error(kNotConnected, "cannot list \"" + real + "\": " + std::strerror(errno));
  ::closedir(d);
  *connection = register_connection(absolute_path(real));
  return kOk;
}

int32_t application_exit() {
  sql::close_all();  // its virtual tables hold table handles
  close_all_handles();
  return kOk;
}

// ---------------------------------------------------------------- tables

namespace {

// Builds the path used to open or create a table. With connection 0 the name stays relative if it
// was given so; with a connection on "/data", "a/b.dbf" becomes "/data/a/b.dbf", while
// "/tmp/b.dbf" is kept as it is.
int32_t table_path(Handle connection, std::string_view file, std::string* out) {
  std::string f = normalize_separators(file);
  if (connection != 0) {
    const std::string* base = find_connection(connection);
    // The connection is looked up before the name is examined, so a closed connection is an error
    // even for an absolute file name.
    if (!base) return set_error(kBadHandle, "connection " + std::to_string(connection) + " is not open");
    // An empty name is not joined to the base. Otherwise it would become the directory plus "/"
    // and slip past the empty check below.
    if (!f.empty() && f[0] != '/') f = *base + "/" + f;
  }
  if (f.empty()) return set_error(kBadArgument, "no file name");
  *out = f;
  return kOk;
}

// Called first by open_table and create_table, so an unknown type fails before a path is built or
// a file is touched.
int32_t check_type(int32_t table_type) {
  if (table_type != kTypeXdt && table_type != kTypeNtx && table_type != kTypeCdx)
    return set_error(kBadArgument, "table type " + std::to_string(table_type));
  return kOk;
}

}  // namespace

// Checks the arguments, finishes an interrupted file replacement, opens the table, registers it
// and then opens its structural index. *table is 0 after each failure, so a caller never keeps a
// handle to a half-opened table.
int32_t open_table(Handle connection, std::string_view file, std::string_view alias,
                   int32_t table_type, int32_t char_type, int32_t lock_type, int32_t rights,
                   int32_t options, Handle* table) {
  *table = 0;
  if (int32_t rc = check_type(table_type)) return rc;
  // The two bits contradict each other, so the pair is refused instead of letting one win.
  if ((options & kOpenExclusive) && (options & kOpenShared))
    return set_error(kBadArgument, "open options " + std::to_string(options));
  OpenParams p;
  if (int32_t rc = table_path(connection, file, &p.path)) return rc;
  // A replacement of the table's files cut short by a kill is finished before they are read.
  if (int32_t rc = finish_table_swap(p.path)) return rc;
  p.table_type = table_type;
  p.char_type = char_type;
  p.lock_type = lock_type;
  // Only the exclusive bit is read here, so passing neither bit has the same effect as passing
  // kOpenShared.
  p.exclusive = (options & kOpenExclusive) != 0;
  p.read_only = (options & kOpenReadOnly) != 0;
  (void)alias;
  (void)rights;
  std::unique_ptr<Table> t;
  if (int32_t rc = Table::open(p, &t)) return rc;
  // Taken while t still owns the table: the move into register_table leaves t empty, and the index
  // step below still needs the object.
  Table* opened = t.get();
  *table = register_table(std::move(t));
  // The table is already registered at this point, so a failure here has to be undone through
  // close_table and not just by returning.
  if (int32_t rc = open_structural_index(*opened)) {
    // The text is saved first because close_table can set an error of its own. Afterwards the
    // index error is set again with its own code, so the caller learns the real cause.
    std::string why = last_error_text();
    close_table(*table);
    *table = 0;
    return set_error(rc, why);
  }
  return kOk;
}

// Creates the table and leaves it open under a new handle, always in exclusive mode. For a type
// other than kTypeXdt a '+' field is created as 'I', 'V' as 'C' and 'W' as 'M'; other letters stay
// as parsed.
int32_t create_table(Handle connection, std::string_view file, std::string_view alias,
                     int32_t table_type, int32_t char_type, int32_t lock_type, int32_t rights,
                     int32_t memo_block_size, std::string_view field_list, Handle* table) {
  *table = 0;
  if (int32_t rc = check_type(table_type)) return rc;
  CreateParams p;
  if (int32_t rc = table_path(connection, file, &p.open.path)) return rc;
  p.open.table_type = table_type;
  p.open.char_type = char_type;
  p.open.lock_type = lock_type;
  p.open.exclusive = true;
  p.memo_block_size = memo_block_size;
  std::string why;
  // The list is parsed in full before Table::create runs, so a mistake in it leaves no file
  // behind. The parser's reason is put after the path in the error text.
  if (int32_t rc = parse_field_list(field_list, &p.fields, &why))
    return set_error(rc, "cannot create " + p.open.path + ": " + why);
  // The XDT's own kinds become the DBF kind nearest to them, which holds their values.
  if (table_type != kTypeXdt)
    for (FieldSpec& f : p.fields)
      f.type = f.type == '+' ? 'I' : f.type == 'V' ? 'C' : f.type == 'W' ? 'M' : f.type;
  (void)alias;
  (void)rights;
  std::unique_ptr<Table> t;
  if (int32_t rc = Table::create(p, &t)) return rc;
  *table = register_table(std::move(t));
  return kOk;
}

// A refusal because of a running read leaves the handle registered, so the caller can close it
// later.
int32_t close_table(Handle table) {
  // An xBase function a result's statement calls while the result is read on cannot close it
  // under the reading.
  if (Table* f = find_table(table); f && f->filling())
    return set_error(kBadArgument, "the result is being read: it cannot be closed now");
  // The handle leaves the register before the table is closed, so it is gone even if close()
  // reports an error, and a second close_table gets kBadHandle. The local pointer keeps the table
  // alive until close() has returned.
  std::unique_ptr<Table> t = unregister_table(table);
  if (!t) return set_error(kBadHandle, "handle " + std::to_string(table) + " is not an open table");
  return t->close();
}

// Goes through resolve_table, which yields a Table alone, and not through resolve, whose Target
// also carries the order that the moving calls need. zap and repair_record_count do the same.
int32_t pack(Handle table) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->pack();
}

int32_t zap(Handle table) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->zap();
}

int32_t repair_record_count(Handle table) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->repair_count();
}

// The stored path can be relative, since table_path leaves a name as given when there is no
// connection, so it is made absolute here.
int32_t full_file_name(Handle table, std::string* path) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *path = absolute_path(tg.table->path());
  return kOk;
}

int32_t table_read_only(Handle table, bool* read_only, std::string* notice) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *read_only = tg.table->read_only();
  *notice = tg.table->notice();
  return kOk;
}

// Counts shown_fields(), a list of indexes into fields(). A field left out of that list is not
// counted, and the field numbers that callers pass are positions in it.
int32_t field_count(Handle table, int32_t* count) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *count = static_cast<int32_t>(tg.table->shown_fields().size());
  return kOk;
}

// Numbers start at 1 and go through the shown list. If shown_fields() is {0, 2}, then n = 2 reads
// shown[1], which is 2, and so gives the name of fields()[2], not of fields()[1].
int32_t field_name(Handle table, int32_t n, std::string* name) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  const auto& shown = tg.table->shown_fields();
  if (n < 1 || n > static_cast<int32_t>(shown.size()))
    return set_error(kNoSuchField, "table " + tg.table->path() + " has no field " + std::to_string(n));
  *name = tg.table->fields()[static_cast<size_t>(shown[static_cast<size_t>(n - 1)])].name;
  return kOk;
}

// Gives the numeric type_code of the field, not its type letter; field_letter returns the letter.
int32_t field_type(Handle table, std::string_view name, int32_t* type_code) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(table, name, &tg, &i)) return rc;
  *type_code = tg.table->fields()[static_cast<size_t>(i)].type_code;
  return kOk;
}

int32_t field_length(Handle table, std::string_view name, int32_t* length) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(table, name, &tg, &i)) return rc;
  *length = static_cast<int32_t>(tg.table->fields()[static_cast<size_t>(i)].length);
  return kOk;
}

int32_t table_file_type(Handle table, int32_t* type) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *type = tg.table->table_type();
  return kOk;
}

int32_t field_decimals(Handle table, std::string_view name, int32_t* decimals) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(table, name, &tg, &i)) return rc;
  *decimals = tg.table->fields()[static_cast<size_t>(i)].decimals;
  return kOk;
}

int32_t code_page_byte(Handle table, int32_t* byte) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *byte = tg.table->header().code_page;
  return kOk;
}

// ---------------------------------------------------------------- moving

int32_t go_top(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  // The order from the handle goes along with the move, so which record counts as first depends on
  // the handle used and not on the table alone. go_bottom and skip pass it in the same way.
  return moved(tg.table, tg.table->go_top(tg.order));
}

int32_t go_bottom(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return moved(tg.table, tg.table->go_bottom(tg.order));
}

int32_t skip(Handle h, int32_t n) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return moved(tg.table, tg.table->skip(n, tg.order));
}

int32_t go_to(Handle h, uint32_t recno) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  // No order is passed here, unlike in the other moves: a record number names the same record
  // whichever order the handle carries.
  return moved(tg.table, tg.table->go_to(recno));
}

int32_t at_bof(Handle h, bool* bof) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *bof = tg.table->bof();
  return kOk;
}

int32_t at_eof(Handle h, bool* eof) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *eof = tg.table->eof();
  return kOk;
}

// Both flags are read under one resolved handle, so they describe the same position.
int32_t at_ends(Handle h, bool* bof, bool* eof) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *bof = tg.table->bof();
  *eof = tg.table->eof();
  return kOk;
}

int32_t found(Handle h, bool* f) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *f = tg.table->found();
  return kOk;
}

// The result is returned directly and not through moved(), so this call does not synchronise the
// relations.
int32_t refresh(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return tg.table->refresh();
}

int32_t record_number(Handle h, int32_t option, uint32_t* recno) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *recno = tg.table->recno();
  return kOk;
}

int32_t record_count(Handle h, int32_t option, uint32_t* count) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  // Both options take the same path and count with the handle's order, so the result can depend on
  // whether a table or an index handle is passed.
  if (option == kCountRespectFilter || option == kCountRespectScope)
    return tg.table->count_visible(tg.order, count);
  // Answers with the number known so far and does not reach the record_count call below, whose
  // error check shows that it can have rows produced.
  if (option == kCountKnown) {
    *count = tg.table->known_count();
    return kOk;
  }
  *count = tg.table->record_count(option == kCountRefresh);
  // record_count returns a number and has no room for an error code, so an error met while rows
  // were produced is collected here. *count is already written by then and is to be used only if
  // this returns kOk.
  return tg.table->take_produce_error();
}

// Lets a caller take a result in portions. With rows = 0 nothing is read and the call only tells
// whether the table is still producing.
int32_t read_on(Handle h, uint32_t rows, bool* done) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  // The code is kept and not returned at once, so that *done is set after a failed read too. A
  // caller has to check the code as well as *done.
  int32_t rc = rows ? tg.table->read_on(rows) : kOk;
  *done = !tg.table->producing();
  return rc;
}

// ---------------------------------------------------------------- records

int32_t append_blank(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return tg.table->append_blank();
}

// Sets the deleted mark of the current record, which recall_record clears again. Having no current
// record is turned into the table's own error by no_record.
int32_t delete_record(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  int32_t rc = tg.table->set_deleted(true);
  return rc == kNoCurrentRecord ? no_record(tg.table) : rc;
}

int32_t recall_record(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  int32_t rc = tg.table->set_deleted(false);
  return rc == kNoCurrentRecord ? no_record(tg.table) : rc;
}

int32_t is_deleted(Handle h, bool* deleted) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  *deleted = false;
  if (int32_t rc = tg.table->fetch()) return rc;  // a record a move left unread
  *deleted = tg.table->has_record() && tg.table->deleted();
  // has_record() is asked after the fetch, so the answer reflects what the fetch found. Without a
  // record *deleted stays false and the code tells the difference from a record that is not
  // deleted.
  return tg.table->has_record() ? kOk : no_record(tg.table);
}

int32_t write_record(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return tg.table->commit();
}

int32_t flush_table(Handle h) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  return tg.table->flush();
}

int32_t read_field_text(Handle h, std::string_view field, std::string* text) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(h, field, &tg, &i)) return rc;
  Table* t = tg.table;
  // The text is emptied on this path and on a failed fetch, so a caller that reuses its string
  // does not see the previous record's value. A bad handle or field name returns earlier and
  // leaves the string as it was.
  if (!t->has_record()) {
    text->clear();
    return no_record(t);
  }
  // Has to come before record() is used, since a move can leave the record unread.
  if (int32_t rc = t->fetch()) {
    text->clear();
    return rc;
  }
  const Field& f = t->fields()[static_cast<size_t>(i)];
  // A memo's text is fetched by field index and does not pass through field_to_text, which handles
  // the bytes in the record.
  if (f.is_memo()) return t->memo_read(i, text);
  // value_bytes is used in place of the full field width because a field with a length bit can
  // hold a value shorter than its width.
  return field_to_text(f, t->value_bytes(t->record(), i), t->header().extended, text);
}

// Reads a field of any type as a number. An N field holding "   12.50" is parsed in place to 12.5;
// other types are first turned into text and then parsed, and *value is 0 if the call fails.
int32_t read_field_number(Handle h, std::string_view field, double* value) {
  Target tg;
  int i = -1;
  *value = 0;
  if (int32_t rc = field_of(h, field, &tg, &i)) return rc;
  Table* t = tg.table;
  if (!t->has_record()) return no_record(t);
  if (int32_t rc = t->fetch()) return rc;
  const Field& f = t->fields()[static_cast<size_t>(i)];
  std::string_view bytes = t->value_bytes(t->record(), i);
  // N and F fields hold their text: read in place, without a copy.
  if ((f.type == 'N' || f.type == 'F') && parse_plain_decimal(bytes, value)) return kOk;
  // Reached by types other than N and F, and by N or F bytes that parse_plain_decimal refuses,
  // such as "1E5".
  std::string text;
  if (f.is_memo()) {
    if (int32_t rc = t->memo_read(i, &text)) return rc;
  } else if (int32_t rc = field_to_text(f, bytes, t->header().extended, &text)) {
    return rc;
  }
  // Only the leading number of the text counts: a date shown as "12/31/99" gives 12, and a logical
  // "T" gives 0. A refused parse leaves *value untouched, so strtod supplies it.
  if (!parse_plain_decimal(text, value)) *value = std::strtod(text.c_str(), nullptr);
  return kOk;
}

// Hands out the address of the table's own view and not a copy, so the pointer must not be used
// once the table is closed.
int32_t record_view(Handle table, const RecordView** view) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  *view = &t->view();
  return kOk;
}

// Tells where the digits of an N or F field stand, so a caller can read them straight from the
// record bytes. No record is needed, as the answer comes from the field's definition alone.
int32_t number_text_place(Handle table, int32_t n, uint32_t* offset, uint32_t* length) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  const auto& shown = t->shown_fields();
  // kNotSupported is returned without set_error, here and below, so the last error text stays as
  // it was and the caller can simply take another way to read the field.
  if (n < 1 || n > static_cast<int32_t>(shown.size())) return kNotSupported;
  const int i = shown[static_cast<size_t>(n - 1)];
  const Field& f = t->fields()[static_cast<size_t>(i)];
  // value_bytes is the stored bytes unless the field has a length bit.
  if ((f.type != 'N' && f.type != 'F') || f.var_bit >= 0) return kNotSupported;
  *offset = f.offset;
  *length = f.length;
  return kOk;
}

int32_t read_field_logical(Handle h, std::string_view field, bool* value) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(h, field, &tg, &i)) return rc;
  Table* t = tg.table;
  *value = false;
  if (!t->has_record()) return no_record(t);
  if (int32_t rc = t->fetch()) return rc;
  const Field& f = t->fields()[static_cast<size_t>(i)];
  if (f.type != 'L')
    return set_error(kFieldType, "field " + f.name + " of " + t->path() + " is not logical");
  // Only these four letters mean true. A blank or '?' reads as false just like 'F';
  // read_field_text tells them apart by giving " ".
  char c = t->field_bytes(i)[0];
  *value = c == 'T' || c == 't' || c == 'Y' || c == 'y';
  return kOk;
}

namespace {

// A memo field by name, for the memo calls: its table (with a current record) and index.
int32_t memo_of(Handle h, std::string_view field, Table** table, int* index) {
  Target tg;
  if (int32_t rc = field_of(h, field, &tg, index)) return rc;
  Table* t = tg.table;
  // The record is checked before the type, so without a current record that error is reported even
  // for a field that is not a memo. *table is set only when all the checks have passed.
  if (!t->has_record()) return no_record(t);
  if (!t->fields()[static_cast<size_t>(*index)].is_memo())
    return set_error(kFieldType, "field " + std::string(field) + " of " + t->path() + " is not a memo");
  *table = t;
  return kOk;
}

}  // namespace

int32_t memo_length(Handle h, std::string_view field, uint32_t* length) {
  *length = 0;
  Table* t = nullptr;
  int i = -1;
  if (int32_t rc = memo_of(h, field, &t, &i)) return rc;
  return t->memo_length(i, length);
}

// Unlike read_field_text, this refuses a field that is not a memo with kFieldType instead of
// returning its text.
int32_t memo_text(Handle h, std::string_view field, std::string* text) {
  text->clear();
  Table* t = nullptr;
  int i = -1;
  if (int32_t rc = memo_of(h, field, &t, &i)) return rc;
  return t->memo_read(i, text);
}

namespace {

// Shared path of the text, date and string writes. A memo takes the text unchanged; for other
// types text_to_field builds the stored bytes first, and the record is touched only if that
// succeeds.
int32_t write_common(Handle h, std::string_view field, std::string_view text, bool is_date) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(h, field, &tg, &i)) return rc;
  Table* t = tg.table;
  if (!t->has_record()) return no_record(t);
  const Field& f = t->fields()[static_cast<size_t>(i)];
  if (f.is_memo()) return t->memo_write(i, text);
  std::string bytes;
  // The codec returns only a code, so the field, the table and the refused text are added here for
  // the message.
  if (int32_t rc = text_to_field(f, text, is_date, t->header().extended, &bytes))
    return set_error(rc, "field " + f.name + " of " + t->path() + " cannot hold \"" +
                             std::string(text) + "\"");
  int32_t rc = t->put_field_bytes(i, bytes);
  return rc == kNoCurrentRecord ? no_record(t) : rc;
}

}  // namespace

int32_t write_field_text(Handle h, std::string_view field, std::string_view text) {
  return write_common(h, field, text, false);
}

int32_t write_field_date(Handle h, std::string_view field, std::string_view date_text) {
  return write_common(h, field, date_text, true);
}

namespace {

// Shared by the calls by name and by number. It puts its byte without text_to_field, so the type
// check here is what keeps a "T" out of a field of another type.
int32_t put_logical(Table* t, int i, bool value) {
  const Field& f = t->fields()[static_cast<size_t>(i)];
  if (f.type != 'L')
    return set_error(kFieldType, "field " + f.name + " of " + t->path() + " is not logical");
  int32_t rc = t->put_field_bytes(i, value ? "T" : "F");
  return rc == kNoCurrentRecord ? no_record(t) : rc;
}

}  // namespace

int32_t write_field_logical(Handle h, std::string_view field, bool value) {
  Target tg;
  int i = -1;
  if (int32_t rc = field_of(h, field, &tg, &i)) return rc;
  return put_logical(tg.table, i, value);
}

int32_t write_field_logical_at(Handle h, int32_t n, bool value) {
  Target tg;
  if (int32_t rc = resolve(h, &tg)) return rc;
  const std::vector<int>& shown = tg.table->shown_fields();
  // n counts from 1 through the shown fields, as in field_name; a number outside that range is
  // reported as "#" and the number.
  if (n < 1 || static_cast<size_t>(n) > shown.size()) return no_field(tg.table, "#" + std::to_string(n));
  return put_logical(tg.table, shown[static_cast<size_t>(n - 1)], value);
}

int32_t write_field_string(Handle h, std::string_view field, std::string_view value) {
  return write_common(h, field, value, false);
}

}  // namespace kwz::engine
