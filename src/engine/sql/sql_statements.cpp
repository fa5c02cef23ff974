// The engine's SQL statement calls: a statement belongs to a connection, whose SQLite
// connection (sql_connection.h) is made on the first statement.
#include <map>
#include <memory>

#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/sql/sql_connection.h"
#include "engine/table.h"

namespace kwz::engine {

namespace {

struct Statement {
  // A handle, not a pointer: execute_direct looks the connection up at each call, so a statement
  // whose connection has gone gets an error.
  Handle connection = 0;
  int32_t table_type = kTypeCdx;
};

struct SqlState {
  // Filled by the first create_statement on a connection and shared by its later statements.
  std::map<Handle, std::unique_ptr<sql::SqlConnection>> connections;  // by engine connection
  std::map<Handle, Statement> statements;
};

SqlState& state() {
  static SqlState s;
  return s;
}

int32_t no_statement(Handle h) {
  return set_error(kBadHandle, "handle " + std::to_string(h) + " is not an open statement");
}

}  // namespace

// Opens the SQLite connection before a handle is reserved, so a failed open leaves no statement
// behind and *statement stays 0.
int32_t create_statement(Handle connection, Handle* statement) {
  *statement = 0;
  const std::string* dir = find_connection(connection);
  if (!dir) return set_error(kBadHandle, "connection " + std::to_string(connection) + " is not open");
  auto& conns = state().connections;
  if (!conns.count(connection)) {
    std::unique_ptr<sql::SqlConnection> c;
    if (int32_t rc = sql::SqlConnection::open(*dir, &c)) return rc;
    conns.emplace(connection, std::move(c));
  }
  *statement = reserve_handle();
  state().statements[*statement] = Statement{connection, kTypeCdx};
  return kOk;
}

int32_t set_statement_table_type(Handle statement, int32_t table_type) {
  auto it = state().statements.find(statement);
  if (it == state().statements.end()) return no_statement(statement);
  if (table_type != kTypeNtx && table_type != kTypeCdx && table_type != kTypeXdt)
    return set_error(kBadArgument, "table type " + std::to_string(table_type));
  it->second.table_type = table_type;
  return kOk;
}

// *cursor is cleared before the checks, so a caller sees 0 when a handle is refused. The table
// type is passed at each execution, so a change made by set_statement_table_type counts from the
// next one.
int32_t execute_direct(Handle statement, std::string_view text, Handle* cursor) {
  *cursor = 0;
  auto it = state().statements.find(statement);
  if (it == state().statements.end()) return no_statement(statement);
  auto c = state().connections.find(it->second.connection);
  if (c == state().connections.end()) return set_error(kBadHandle, "the statement's connection is closed");
  return c->second->execute(text, it->second.table_type, cursor);
}

// Forgets the statement alone; the SQLite connection stays in the map for other statements.
// Closing the same handle twice gives kBadHandle.
int32_t close_statement(Handle statement) {
  if (!state().statements.erase(statement)) return no_statement(statement);
  return kOk;
}

namespace sql {

// Empties both maps; destroying the map entries destroys the SqlConnection objects they own.
void close_all() {
  state().statements.clear();
  state().connections.clear();
}

}  // namespace sql

}  // namespace kwz::engine
