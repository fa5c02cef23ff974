#include "engine/sql/sql_connection.h"

#include <algorithm>
#include <cctype>

#include "engine/sql/sql_cursor.h"
#include "engine/sql/sql_functions.h"
#include "engine/table.h"

namespace kwz::engine::sql {

namespace {

std::string quote_ident(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

int authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

// One thread uses a connection: no mutex around each call.
int32_t SqlConnection::open(const std::string& dir, std::unique_ptr<SqlConnection>* out) {
  std::unique_ptr<SqlConnection> c(new SqlConnection());
  c->ctx_.dir = dir;
  if (sqlite3_open_v2(":memory:", &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return set_error(kSqlError, c->db_ ? sqlite3_errmsg(c->db_) : "cannot open SQLite");
  sqlite3_db_config(c->db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(c->db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(c->db_, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(c->db_, authorize, nullptr);
  if (register_dbf_module(c->db_, &c->ctx_) != SQLITE_OK || register_xbase_functions(c->db_) != SQLITE_OK)
    return set_error(kSqlError, sqlite3_errmsg(c->db_));
  *out = std::move(c);
  return kOk;
}

SqlConnection::~SqlConnection() {
  if (pending_) pending_->detach();
  if (db_) sqlite3_close_v2(db_);
}

bool SqlConnection::begin_fill() {
  if (running_) return false;
  running_ = true;
  return true;
}

void SqlConnection::fill_done(PendingResult* r) {
  if (pending_ != r) return;
  pending_ = nullptr;
  release_tables();
}

namespace {

// Whether nothing but blanks and semicolons follows: the statement is the text's last.
bool last_statement(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  return true;
}

}  // namespace

int SqlConnection::prepare(const char* sql, int n, sqlite3_stmt** st, const char** tail,
                           std::string* why) {
  static const std::string kMissing = "no such table: ";
  for (;;) {
    int rc = sqlite3_prepare_v2(db_, sql, n, st, tail);
    if (rc == SQLITE_OK) return rc;
    std::string msg = sqlite3_errmsg(db_);
    std::string name = msg.compare(0, kMissing.size(), kMissing) == 0 ? msg.substr(kMissing.size()) : "";
    // A name made already and still missing is one SQLite qualifies itself (main.x): not ours.
    if (name.empty() || std::find(made_.begin(), made_.end(), name) != made_.end()) {
      *why = msg;
      return rc;
    }
    std::string create = "CREATE VIRTUAL TABLE temp." + quote_ident(name) + " USING kwzdbf";
    char* err = nullptr;
    if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      *why = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      return SQLITE_ERROR;
    }
    made_.push_back(name);
  }
}

int32_t SqlConnection::execute(std::string_view sql, int32_t table_type, Handle* cursor) {
  *cursor = 0;
  // An xBase function called from a statement may itself run SQL; on this connection it
  // would drop the tables the running statement reads.
  if (running_) return set_error(kSqlError, "a statement cannot run while another runs on the same connection");
  // The result still being read comes first: statements run one after another.
  if (pending_) pending_->finish();
  running_ = true;
  struct Done {
    bool& b;
    ~Done() { b = false; }
  } done{running_};
  Handle result = 0;
  int32_t rc = kOk;
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end && rc == kOk) {
    sqlite3_stmt* st = nullptr;
    const char* tail = end;
    std::string why;
    if (prepare(p, int(end - p), &st, &tail, &why) != SQLITE_OK) {
      rc = set_error(kSqlError, why);
      break;
    }
    p = tail;
    if (!st) continue;
    if (sqlite3_column_count(st) > 0) {
      Handle h = 0;
      // The text's last statement, if it only reads and runs no runtime function that could
      // move or close the very area reading it, is read as its result is used.
      const bool lazy = sqlite3_stmt_readonly(st) && last_statement(p, end) &&
                        !calls_any_runtime_function(db_, st);
      rc = spool_result(this, &st, table_type, lazy, &h);
      if (rc == kOk) {
        if (result) close_table(result);
        result = h;
      }
    } else {
      int s;
      while ((s = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (s != SQLITE_DONE) rc = set_error(kSqlError, sqlite3_errmsg(db_));
    }
    sqlite3_finalize(st);
  }
  if (rc != kOk && result) close_table(result);
  else *cursor = result;
  // Dropping the tables must not hide why the statement failed.
  const std::string why = last_error_text();
  if (!pending_) release_tables();
  if (rc) {
    const std::string prefix = std::string(code_text(rc)) + ": ";
    set_error(rc, why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why);
  }
  return rc;
}

void SqlConnection::release_tables() {
  if (!sqlite3_get_autocommit(db_)) return;
  for (const std::string& name : made_) {
    std::string drop = "DROP TABLE IF EXISTS temp." + quote_ident(name);
    sqlite3_exec(db_, drop.c_str(), nullptr, nullptr, nullptr);
  }
  made_.clear();
}

}  // namespace kwz::engine::sql
