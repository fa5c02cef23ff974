// Field copy between the current records of two tables (contract in field_copy.h).
#include "engine/field_copy.h"

#include <string>

#include "engine/handles.h"
#include "engine/index/index_set.h"
#include "engine/table.h"

namespace kwz::engine {
namespace {

// Turns a field number, counted from 1 through the shown fields, into the table and the index in
// fields() that the Table methods expect.
int32_t shown_field(Handle h, int32_t n, Table** t, int* index) {
  if (int32_t rc = resolve_table(h, t)) return rc;
  const std::vector<int>& shown = (*t)->shown_fields();
  if (n < 1 || n > static_cast<int32_t>(shown.size()))
    return set_error(kNoSuchField, "field #" + std::to_string(n) + " of " + (*t)->path());
  *index = shown[static_cast<size_t>(n - 1)];
  return kOk;
}

}  // namespace

// Copies one value between current records without going through text, except for memos. Both
// field numbers are checked before a value is read, so a bad target number changes nothing.
int32_t copy_field(Handle from, int32_t from_field, Handle to, int32_t to_field) {
  Table *src, *dst;
  int si, di;
  if (int32_t rc = shown_field(from, from_field, &src, &si)) return rc;
  if (int32_t rc = shown_field(to, to_field, &dst, &di)) return rc;
  const Field& a = src->fields()[static_cast<size_t>(si)];
  const Field& b = dst->fields()[static_cast<size_t>(di)];
  if (!src->has_record()) return set_error(kNoCurrentRecord, src->path() + " has no current record");
  // Bytes are copied as they stand, so type, length and decimals must match: an N field of 8,2 is
  // refused for one of 8,3. Two memos need no such match, as their text is read and written anew.
  if (a.is_memo() != b.is_memo() || (!a.is_memo() && (a.type != b.type || a.length != b.length ||
                                                      a.decimals != b.decimals)))
    return set_error(kFieldType, "field " + a.name + " of " + src->path() + " differs from " + b.name);
  // NULL goes as NULL where the target can hold it, else as the empty value.
  if (src->field_null(si)) return dst->put_null(di);
  if (a.is_memo()) {
    std::string text;
    if (int32_t rc = src->memo_read(si, &text)) return rc;
    if (text.empty()) return kOk;  // a blank record's pointer already says "none"
    return dst->memo_write(di, text);
  }
  // The value's bytes: a V field shorter than its width keeps its length in its last byte.
  return dst->put_field_bytes(di, src->value_bytes(src->record(), si));
}

// Appends copies of the source's records to the target, pairing from_fields[k] with to_fields[k].
// The source handle may name a table or an index.
int32_t copy_records(Handle from, Handle to, const std::vector<int32_t>& from_fields,
                     const std::vector<int32_t>& to_fields, uint32_t* copied) {
  *copied = 0;
  Table* src = find_table(from);
  RecordOrder* order = nullptr;
  if (!src) {
    // An index handle supplies both the order to read in and, through index_table, the table it
    // belongs to. For a table handle order stays null.
    order = find_index(from);
    src = order ? index_table(from) : nullptr;
  }
  if (!src) return set_error(kBadHandle, "handle " + std::to_string(from) + " names no table or index");
  Table* dst;
  if (int32_t rc = resolve_table(to, &dst)) return rc;
  if (from_fields.size() != to_fields.size()) return set_error(kBadArgument, "copy_records: unequal field lists");
  std::vector<FieldCarry> carry;
  for (size_t k = 0; k < from_fields.size(); ++k) {
    Table* t;
    FieldCarry c;
    // from may be an index handle, which shown_field cannot be given, so the source table's own
    // handle is used. The pairs are all resolved before append_copies runs, so a bad number stops
    // the call before a record is added.
    if (int32_t rc = shown_field(table_handle_of(src), from_fields[k], &t, &c.from)) return rc;
    if (int32_t rc = shown_field(to, to_fields[k], &t, &c.to)) return rc;
    carry.push_back(c);
  }
  if (int32_t rc = dst->append_copies(*src, order, carry, copied)) return rc;
  // Filled in only after the copy has succeeded, and only if the target keeps a copy origin.
  if (CopyOrigin* o = dst->copy_origin()) {
    o->source_handle = table_handle_of(src);
    // The cast gives null if nothing is attached or the attachment is of another kind, and then no
    // trees are noted. Each tree is noted with its gen() as it stands after the copy.
    if (auto* set = dynamic_cast<IndexSet*>(src->attachment.get()))
      for (auto& ord : set->orders()) o->trees.push_back({ord->tree(), ord->tree()->gen()});
  }
  return kOk;
}

int32_t field_nullable(Handle table, int32_t n, bool* nullable) {
  Table* t;
  int i;
  *nullable = false;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  *nullable = t->nullable(i);
  return kOk;
}

// Asks about the value in the current record, while field_nullable asks about the field's
// definition and needs no record.
int32_t field_is_null(Handle table, int32_t n, bool* null) {
  Table* t;
  int i;
  *null = false;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  if (!t->has_record()) return no_record(t);
  // A move can leave the record unread, so it has to be fetched before its NULL state is asked
  // for.
  if (int32_t rc = t->fetch()) return rc;
  *null = t->field_null(i);
  return kOk;
}

int32_t write_field_null(Handle table, int32_t n) {
  Table* t;
  int i;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  if (!t->has_record()) return no_record(t);
  return t->put_null(i);
}

// The letter can differ from the stored type: an 'I' field whose flags have bit 0x08 set answers
// '+'.
int32_t field_letter(Handle table, int32_t n, char* letter) {
  Table* t;
  int i;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  const Field& f = t->fields()[static_cast<size_t>(i)];
  *letter = f.type == 'I' && (f.flags & 0x08) ? '+' : f.type;
  return kOk;
}

int32_t field_offset(Handle table, int32_t n, uint32_t* offset) {
  Table* t;
  int i;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  *offset = t->fields()[static_cast<size_t>(i)].offset;
  return kOk;
}

// The view refers to the table's record buffer and owns nothing, so bytes that must outlast a move
// or the closing of the table have to be copied.
int32_t record_bytes(Handle table, std::string_view* bytes) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  if (!t->has_record()) return no_record(t);
  if (int32_t rc = t->fetch()) return rc;
  *bytes = std::string_view(t->record(), t->record_length());
  return kOk;
}

// Skips text_to_field, so the caller must pass bytes already in the field's stored form. Memos are
// refused, because their text is written through memo_write.
int32_t write_field_bytes(Handle table, int32_t n, std::string_view bytes) {
  Table* t;
  int i;
  if (int32_t rc = shown_field(table, n, &t, &i)) return rc;
  const Field& f = t->fields()[static_cast<size_t>(i)];
  if (f.is_memo()) return set_error(kFieldType, "field " + f.name + " of " + t->path() + " is a memo");
  if (!t->has_record()) return no_record(t);
  return t->put_field_bytes(i, bytes);
}

// Nothing about the bulk run is kept here, only in the Table, so end_bulk_append must be given a
// handle to the same table.
int32_t begin_bulk_append(Handle table) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->begin_bulk_append();
}

int32_t end_bulk_append(Handle table) {
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->end_bulk_append();
}

}  // namespace kwz::engine
