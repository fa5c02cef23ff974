// One SQLite connection per engine connection: an in-memory database whose tables are the
// engine tables of the connection's directory, made as virtual tables (dbf_vtab.h) the moment
// a statement names them and dropped again once it has run, so no table stays open between
// statements.  ATTACH, DETACH and extension loading are off: a statement reaches no file but
// the tables of the directory.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sql/dbf_vtab.h"

namespace kwz::engine::sql {

class PendingResult;

class SqlConnection {
 public:
  // dir: the connection's directory, absolute.
  static int32_t open(const std::string& dir, std::unique_ptr<SqlConnection>* out);
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  sqlite3* db() const { return db_; }
  // Prepares the first statement of sql[0, n), making a virtual table for every table name it
  // uses that SQLite does not know yet.  *st is null for text without a statement.
  int prepare(const char* sql, int n, sqlite3_stmt** st, const char** tail, std::string* why);
  // Runs every statement of the text; the last one that returns rows gives the cursor table
  // (0 when none does).  On failure the engine's last error holds SQLite's message.
  int32_t execute(std::string_view sql, int32_t table_type, Handle* cursor);
  // Drops the virtual tables (closing their engine tables), unless a transaction is open.
  void release_tables();

  // A result read as its cursor table is used (sql_cursor.h) holds the connection's tables
  // until its statement ends; the next statement run here reads the rest of it first.
  void set_pending(PendingResult* r) { pending_ = r; }
  // Around each piece read: false while a statement runs on the connection.
  bool begin_fill();
  void end_fill() { running_ = false; }
  // Its statement is finalized: the tables go.
  void fill_done(PendingResult* r);

 private:
  SqlConnection() = default;
  sqlite3* db_ = nullptr;
  ModuleContext ctx_;
  std::vector<std::string> made_;
  bool running_ = false;
  PendingResult* pending_ = nullptr;
};

// Closes every SQL connection and statement (the engine's application exit).
void close_all();

}  // namespace kwz::engine::sql
