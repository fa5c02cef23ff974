// The engine's handle table: small positive integers naming connections, tables, indexes and
// statements.  Tables are owned here; index objects are owned by the index side, which
// registers each one it opens and releases it when the index closes.
#pragma once

#include <memory>
#include <string>

#include "engine/engine.h"

namespace kwz::engine {

class Table;
struct RecordOrder;

// What a moving handle designates: a table, and for an index handle its order.
struct Target {
  Table* table = nullptr;
  RecordOrder* order = nullptr;  // null: natural order
};

Handle register_table(std::unique_ptr<Table> t);
Table* find_table(Handle h);                   // null unless h is a table handle
std::unique_ptr<Table> unregister_table(Handle h);  // also drops that table's index handles
Handle table_handle_of(const Table* t);        // 0 when not registered

Handle register_index(Table* t, RecordOrder* order);
void unregister_index(Handle h);
RecordOrder* find_index(Handle h);             // null unless h is an index handle
Table* index_table(Handle h);

Handle register_connection(std::string path);
// A fresh handle for an object its owner keeps itself (SQL statements): never equal to any
// other handle.
Handle reserve_handle();
const std::string* find_connection(Handle h);

// A table or index handle: sets the engine error (kBadHandle) and answers it when h is
// neither.  On a shared table this also starts the call (drops cached pages).
int32_t resolve(Handle h, Target* out);
// A table handle only (index handles are refused).
int32_t resolve_table(Handle h, Table** out);
// The engine error for a record call on a table without a current record, answered.
int32_t no_record(Table* t);

// Closes everything (application exit).
void close_all_handles();

}  // namespace kwz::engine
