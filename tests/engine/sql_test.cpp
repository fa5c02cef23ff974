// SQL over engine tables: names, column types, the record number, deleted records, index
// plans, writes through the engine (locks, memos, indexes) and the result tables.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/field_copy.h"
#include "engine/sql/sql_connection.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

class SqlTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  Handle conn = 0, stmt = 0;

  void SetUp() override {
    set_show_deleted(true);
    // ID N(5), NAME C(12), AMOUNT N(8,2), BORN D, ACTIVE L, NOTES M.
    Handle h = create(dir.file("people.dbf"), "ID,N,5,0;NAME,C,12,0;AMOUNT,N,8,2;BORN,D;ACTIVE,L;NOTES,M;");
    struct Row { const char *id, *name, *amount, *born; int active; const char* notes; };
    const Row rows[] = {
        {"1", "Anna", "10.50", "20240314", 1, "first"},
        {"2", "Boris", "-3.25", "", 0, ""},
        {"3", "Vera", "", "19991231", -1, "a longer note"},
        {"17", "Gleb", "100", "20000101", 1, ""},
    };
    set_date_format("YYYYMMDD");
    for (const Row& r : rows) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", r.id));
      EXPECT_OK(write_field_string(h, "NAME", r.name));
      EXPECT_OK(write_field_text(h, "AMOUNT", r.amount));
      EXPECT_OK(write_field_date(h, "BORN", r.born));
      if (r.active >= 0) {
        EXPECT_OK(write_field_logical(h, "ACTIVE", r.active == 1));
      }
      EXPECT_OK(write_field_string(h, "NOTES", r.notes));
    }
    Handle x = 0;
    EXPECT_OK(create_index(h, "", "ID", "ID", "", "", 0, &x));
    EXPECT_OK(create_index(h, "", "NAME", "NAME", "", "", 0, &x));
    EXPECT_OK(create_index(h, "", "BORN", "BORN", "", "", 0, &x));
    EXPECT_OK(close_table(h));
    set_date_format("MM/DD/YYYY");
    ASSERT_OK(connect(dir.path(), &conn));
    ASSERT_OK(create_statement(conn, &stmt));
  }
  void TearDown() override {
    close_statement(stmt);
    set_show_deleted(true);
  }

  // Runs sql; the result's rows as texts "a|b|c" (values as the cursor table gives them:
  // character values trimmed).
  std::vector<std::string> rows(const std::string& sql) {
    Handle c = 0;
    EXPECT_OK(execute_direct(stmt, sql, &c)) << sql;
    std::vector<std::string> out;
    if (!c) return out;
    int32_t n = 0;
    field_count(c, &n);
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      std::string f;
      field_name(c, i, &f);
      names.push_back(f);
    }
    bool eof = false;
    go_top(c);
    while (at_eof(c, &eof) == 0 && !eof) {
      std::string line;
      for (int i = 0; i < n; ++i) {
        std::string v;
        read_field_text(c, names[size_t(i)], &v);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        size_t b = v.find_first_not_of(' ');
        line += (i ? "|" : "") + (b == std::string::npos ? "" : v.substr(b));
      }
      out.push_back(line);
      if (skip(c, 1)) break;
    }
    close_table(c);
    return out;
  }
  // The one value of a one-row, one-column result.
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
  int32_t fails(const std::string& sql, std::string* why = nullptr) {
    Handle c = 0;
    int32_t rc = execute_direct(stmt, sql, &c);
    EXPECT_EQ(c, 0);
    if (why) *why = last_error_text();
    return rc;
  }
  // The plan SQLite chose, joined.
  std::string plan(const std::string& sql) {
    std::string p;
    for (const std::string& r : rows("EXPLAIN QUERY PLAN " + sql)) p += r.substr(r.rfind('|') + 1) + ";";
    return p;
  }
  std::string field_text(const std::string& table, uint32_t recno, const std::string& field) {
    Handle h = open(dir.file(table), kOpenShared);
    EXPECT_OK(go_to(h, recno));
    std::string v;
    read_field_text(h, field, &v);
    close_table(h);
    return v;
  }
};

TEST_F(SqlTest, ColumnsCarryTheFieldTypes) {
  EXPECT_EQ(rows("SELECT typeof(id), typeof(name), typeof(amount), typeof(born), typeof(active), "
                 "typeof(notes) FROM people ORDER BY _recno"),
            (std::vector<std::string>{"integer|text|real|text|integer|text",
                                      "integer|text|real|null|integer|null",
                                      "integer|text|null|text|null|text",
                                      "integer|text|real|text|integer|null"}));
  EXPECT_EQ(rows("SELECT quote(name), quote(born), quote(active), quote(notes), _recno FROM people "
                 "WHERE id < 3 ORDER BY id"),
            (std::vector<std::string>{"'Anna'|'2024-03-14'|1|'first'|1", "'Boris'|NULL|0|NULL|2"}));
  EXPECT_EQ(value("SELECT sum(amount) FROM people"), "107.25");
  EXPECT_EQ(value("SELECT count(*) FROM people WHERE born IS NULL"), "1");
  EXPECT_EQ(value("SELECT name FROM people WHERE born BETWEEN '1999-01-01' AND '2000-12-31' AND active"), "Gleb");
}

TEST_F(SqlTest, TableNamesResolveInsideTheConnectionDirectory) {
  std::filesystem::create_directory(dir.file("Arc"));
  Handle h = create(dir.file("Arc/Old.dbf"), "X,N,3,0;");
  append_blank(h);
  write_field_text(h, "X", "7");
  close_table(h);
  for (const char* name : {"people", "PEOPLE", "\"people.dbf\"", "\"PEOPLE.DBF\"", "[People]"})
    EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + name), "4") << name;
  EXPECT_EQ(value("SELECT x FROM \"arc/old\""), "7");
  EXPECT_EQ(value("SELECT x FROM \"ARC\\OLD.DBF\""), "7");

  ScratchDir outside;
  close_table(create(outside.file("secret.dbf"), "X,N,3,0;"));
  std::filesystem::create_symlink(outside.path(), dir.file("out"));
  std::filesystem::create_symlink(outside.file("secret.dbf"), dir.file("link.dbf"));
  struct Case { const char* sql; const char* why; };
  const Case refused[] = {
      {"SELECT * FROM nosuch", "no such table: nosuch"},
      {"SELECT * FROM \"../people\"", "is not a table of the connection's directory"},
      {"SELECT * FROM \"/etc/passwd\"", "is not a table of the connection's directory"},
      {"SELECT * FROM \"arc/../people\"", "is not a table of the connection's directory"},
      {"SELECT * FROM \"out/secret\"", "leads outside the connection's directory"},
      {"SELECT * FROM link", "leads outside the connection's directory"},
      {"ATTACH DATABASE 'x.db' AS x", "not authorized"},
      {"VACUUM INTO 'copy.db'", ""},
      {"SELECT load_extension('x')", "not authorized"},
  };
  for (const Case& c : refused) {
    std::string why;
    EXPECT_EQ(fails(c.sql, &why), kSqlError) << c.sql;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.sql << ": " << why;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.db")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy.db")));
}

TEST_F(SqlTest, DeletedRecordsFollowTheEngineSetting) {
  Handle c = 0;
  ASSERT_OK(execute_direct(stmt, "DELETE FROM people WHERE id = 2", &c));
  EXPECT_EQ(c, 0);
  EXPECT_EQ(value("SELECT count(*) FROM people"), "4");  // shown: deleted records are records
  set_show_deleted(false);
  EXPECT_EQ(value("SELECT count(*) FROM people"), "3");
  EXPECT_EQ(value("SELECT group_concat(_recno) FROM people"), "1,3,4");
  EXPECT_EQ(value("SELECT count(*) FROM people WHERE _recno = 2"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM people WHERE id = 2"), "0");
  Handle h = open(dir.file("people.dbf"), kOpenShared);
  go_to(h, 2);
  bool del = false;
  EXPECT_OK(is_deleted(h, &del));
  EXPECT_TRUE(del);
  close_table(h);
}

// The plan's number is the kind (0 scan, 1 record number, 2 key, 3 key range), plus the
// index's place among the table's orders (BORN, ID, NAME) times 256, plus 65536 for a lower
// and 131072 for an upper bound.
TEST_F(SqlTest, IndexesAnswerEqualityAndRanges) {
  struct Case { const char* where; const char* plan; const char* result; };
  const Case cases[] = {
      {"id = 17", "INDEX 258:", "Gleb"},
      {"id = '17'", "INDEX 258:", "Gleb"},
      {"name = 'Vera'", "INDEX 514:", "Vera"},
      {"name = 'Ver'", "INDEX 514:", ""},
      {"id > 1 AND id <= 3", "INDEX 196867:", "Boris,Vera"},
      {"born >= '2000-01-01'", "INDEX 65539:", "Gleb,Anna"},
      {"_recno = 3", "INDEX 1:", "Vera"},
      {"amount > 0", "INDEX 0:", "Anna,Gleb"},
      {"name > 'B'", "INDEX 0:", "Boris,Vera,Gleb"},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT group_concat(name) FROM people WHERE ") + c.where;
    EXPECT_NE(plan(sql).find(c.plan), std::string::npos) << c.where << ": " << plan(sql);
    EXPECT_EQ(value(sql), c.result) << c.where;
  }
  // A join looks the inner table up by its key.
  Handle h = create(dir.file("orders.dbf"), "PID,N,5,0;QTY,N,3,0;");
  for (int pid : {17, 1, 17, 99}) {
    append_blank(h);
    write_field_text(h, "PID", std::to_string(pid));
    write_field_text(h, "QTY", "2");
  }
  close_table(h);
  std::string join = "SELECT p.name, sum(o.qty) FROM orders o JOIN people p ON p.id = o.pid GROUP BY p.name ORDER BY 1";
  EXPECT_NE(plan(join).find("SCAN p VIRTUAL TABLE INDEX 258:"), std::string::npos) << plan(join);
  EXPECT_EQ(rows(join), (std::vector<std::string>{"Anna|2", "Gleb|4"}));
  // The lookups hold the index's lock a little while, never past the statement (or into an
  // xBase function): another open commits a new key at once, and the next join sees it.
  for (const char* fn : {"", "XB('ALLTRIM', p.name)"}) {
    std::string q = std::string("SELECT group_concat(o.qty") + (*fn ? std::string(" || ") + fn : "") +
                    ") FROM orders o JOIN people p ON p.id = o.pid";
    EXPECT_NE(value(q), "") << q;
  }
  Handle other = open(dir.file("people.dbf"), kOpenShared);
  ASSERT_OK(go_to(other, 1));
  ASSERT_OK(lock_record(other, 1));
  ASSERT_OK(write_field_text(other, "ID", "5"));
  ASSERT_OK(write_record(other));
  unlock_record(other, 1);
  close_table(other);
  EXPECT_EQ(rows(join), (std::vector<std::string>{"Gleb|4"}));
  // A self-join runs two cursors over one table.
  EXPECT_EQ(value("SELECT count(*) FROM people a JOIN people b ON a.id < b.id"), "6");
}

// Many lookups of a small table in one statement are answered from its records read once;
// what another open commits meanwhile shows from the next time the index's lock is taken.
TEST_F(SqlTest, RepeatedLookupsFollowOtherWritersWithinAStatement) {
  Handle h = create(dir.file("orders.dbf"), "PID,N,5,0;");
  const int pids[] = {1, 17, 2, 99, 3, 17};
  for (int i = 0; i < 60; ++i) {
    append_blank(h);
    write_field_text(h, "PID", std::to_string(pids[i % 6]));
  }
  close_table(h);
  // people.dbf changed a while ago: its change time is one to trust.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::unique_ptr<sql::SqlConnection> sc;
  ASSERT_OK(sql::SqlConnection::open(dir.path(), &sc));
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  std::string why;
  ASSERT_EQ(sc->prepare("SELECT o._recno, p.name, p.notes, p._recno FROM orders o "
                        "CROSS JOIN people p ON p.id = o.pid", -1, &st, &tail, &why),
            SQLITE_OK) << why;
  auto row_text = [&] {
    std::string row = std::to_string(sqlite3_column_int(st, 0));
    for (int i = 1; i <= 3; ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      row += std::string("|") + (t ? reinterpret_cast<const char*>(t) : "");
    }
    return row;
  };
  // Orders 1 to 30: 30 lookups, 25 rows; then 31 to 36.
  std::vector<std::string> seen;
  for (int i = 0; i < 25 && sqlite3_step(st) == SQLITE_ROW; ++i) seen.push_back(row_text());
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen[0], "1|Anna|first|1");
  EXPECT_EQ(seen[1], "2|Gleb||4");
  EXPECT_EQ(seen[3], "5|Vera|a longer note|3");
  EXPECT_EQ(seen[24], "30|Gleb||4");
  // Another program renames Vera, leaving the index as it is.
  sql::release_index_holds();
  std::string image = read_file(dir.file("people.dbf"));
  size_t at = image.find("Vera        ");
  ASSERT_NE(at, std::string::npos);
  image.replace(at, 4, "Vika");
  write_file(dir.file("people.dbf"), image);
  for (int i = 0; i < 5 && sqlite3_step(st) == SQLITE_ROW; ++i) seen.push_back(row_text());
  ASSERT_EQ(seen.size(), 30u);
  EXPECT_EQ(seen[28], "35|Vika|a longer note|3");
  // Another open renames Gleb, gives Boris Gleb's key and deletes Anna, hidden from now on.
  sql::release_index_holds();
  set_show_deleted(false);
  Handle other = open(dir.file("people.dbf"), kOpenShared);
  for (auto [rec, field, val] : {std::tuple{4u, "NAME", "Glebov"}, {2u, "ID", "17"}}) {
    ASSERT_OK(go_to(other, rec));
    ASSERT_OK(lock_record(other, rec));
    ASSERT_OK(write_field_text(other, field, val));
    ASSERT_OK(write_record(other));
    unlock_record(other, rec);
  }
  ASSERT_OK(go_to(other, 1));
  ASSERT_OK(lock_record(other, 1));
  ASSERT_OK(delete_record(other));
  ASSERT_OK(write_record(other));
  unlock_record(other, 1);
  close_table(other);
  // Orders 37 to 60: Anna gone, Boris and Glebov both under 17.
  std::vector<std::string> after;
  int s;
  while ((s = sqlite3_step(st)) == SQLITE_ROW) after.push_back(row_text());
  EXPECT_EQ(s, SQLITE_DONE) << sqlite3_errmsg(sc->db());
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(after[0], "38|Boris||2");
  EXPECT_EQ(after[1], "38|Glebov||4");
  EXPECT_EQ(after[2], "41|Vika|a longer note|3");
  EXPECT_EQ(after[19], "60|Glebov||4");
  sqlite3_finalize(st);
  sc->release_tables();
}

TEST_F(SqlTest, WritesGoThroughTheEngineAndItsIndexes) {
  Handle c = 0;
  ASSERT_OK(execute_direct(stmt,
      "UPDATE people SET id = 40, notes = 'rewritten ' || name WHERE id = 1;"
      "INSERT INTO people (id, name, amount, born, active, notes) VALUES (5, 'Dina', 1.5, '2001-02-03', 0, 'new');"
      "UPDATE people SET born = NULL, active = NULL WHERE name = 'Gleb'", &c));
  EXPECT_EQ(c, 0);
  EXPECT_EQ(field_text("people.dbf", 1, "ID"), "   40");
  EXPECT_EQ(field_text("people.dbf", 1, "NOTES"), "rewritten Anna");
  EXPECT_EQ(field_text("people.dbf", 1, "NAME"), "Anna        ");  // not touched
  EXPECT_EQ(field_text("people.dbf", 5, "NAME"), "Dina        ");
  EXPECT_EQ(field_text("people.dbf", 5, "AMOUNT"), "    1.50");
  EXPECT_EQ(field_text("people.dbf", 4, "ACTIVE"), " ");
  // The indexes followed: every order walks the new keys.
  Handle h = open(dir.file("people.dbf"), kOpenShared);
  for (auto [tag, want] : {std::pair<const char*, std::vector<uint32_t>>{"ID", {2, 3, 5, 4, 1}},
                           {"NAME", {1, 2, 5, 4, 3}}, {"BORN", {2, 4, 3, 5, 1}}}) {
    Handle x = 0;
    ASSERT_OK(index_by_name(h, tag, &x));
    std::vector<uint32_t> got;
    go_top(x);
    bool eof = false;
    while (at_eof(x, &eof) == 0 && !eof) {
      uint32_t r = 0;
      record_number(x, kRecnoIgnoreFilter, &r);
      got.push_back(r);
      if (skip(x, 1)) break;
    }
    EXPECT_EQ(got, want) << tag;
  }
  close_table(h);
  EXPECT_EQ(value("SELECT name FROM people WHERE id = 40"), "Anna");
  EXPECT_EQ(value("SELECT count(*) FROM people WHERE born IS NULL"), "2");
}

TEST_F(SqlTest, RefusedValuesAndLocksChangeNothing) {
  const std::string before = read_file(dir.file("people.dbf"));
  struct Case { const char* sql; const char* why; };
  const Case cases[] = {
      {"UPDATE people SET amount = 1234567.5 WHERE id = 1", "Data width error: 1234567.5 does not fit field AMOUNT (N 8,2)"},
      {"UPDATE people SET id = 123456", "Data width error"},
      {"UPDATE people SET name = 'a name too long'", "Data width error"},
      {"UPDATE people SET born = '2024-02-30' WHERE id = 3", "Data type error: field BORN (D 8)"},
      {"UPDATE people SET id = 'x'", "Data type error: field ID (N 5) takes numbers"},
      {"UPDATE people SET active = 'maybe'", "Data type error"},
      {"UPDATE people SET _recno = 9 WHERE id = 1", "keeps its record number"},
      {"INSERT INTO people (_recno, id) VALUES (9, 1)", "given by the table"},
      // The first rows were fine; the last one is refused, and the first stay as they were.
      {"UPDATE people SET amount = CASE WHEN id = 17 THEN 1e9 ELSE 1 END", "Data width error"},
      {"SELECT nosuchcolumn FROM people", "no such column: nosuchcolumn"},
      {"SELEKT 1", "syntax error"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(fails(c.sql, &why), kSqlError) << c.sql;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.sql << ": " << why;
  }
  EXPECT_EQ(read_file(dir.file("people.dbf")), before);

  // Another user holds record 3: the UPDATE over all rows writes none of them.
  Handle other = open(dir.file("people.dbf"), kOpenShared);
  ASSERT_OK(lock_record(other, 3));
  std::string why;
  EXPECT_EQ(fails("UPDATE people SET amount = amount + 1", &why), kSqlError);
  EXPECT_NE(why.find("record 3 is locked by another user"), std::string::npos) << why;
  EXPECT_EQ(read_file(dir.file("people.dbf")), before);
  // Locks taken for the failed statement are gone; after the other user lets go it runs.
  ASSERT_OK(lock_record(other, 1));
  ASSERT_OK(unlock_record(other, 1));
  ASSERT_OK(unlock_record(other, 3));
  EXPECT_EQ(rows("UPDATE people SET amount = amount + 1; SELECT sum(amount) FROM people WHERE amount IS NOT NULL"),
            std::vector<std::string>{"110.25"});
  int32_t n = -1;
  EXPECT_OK(lock_count(other, &n));
  EXPECT_EQ(n, 0);
  close_table(other);
}

TEST_F(SqlTest, ATransactionKeepsItsWritesUntilCommitAndRollbackDropsThem) {
  const std::string before = read_file(dir.file("people.dbf"));
  Handle c = 0;
  ASSERT_OK(execute_direct(stmt, "BEGIN; UPDATE people SET id = 99 WHERE id = 1", &c));
  EXPECT_EQ(read_file(dir.file("people.dbf")), before);
  std::string why;
  // A failing statement inside the transaction takes back only its own rows.
  EXPECT_EQ(fails("UPDATE people SET name = 'x' WHERE id = 2; UPDATE people SET id = 1e9", &why), kSqlError);
  ASSERT_OK(execute_direct(stmt, "COMMIT", &c));
  EXPECT_EQ(field_text("people.dbf", 1, "ID"), "   99");
  EXPECT_EQ(field_text("people.dbf", 2, "NAME"), "x           ");
  EXPECT_EQ(field_text("people.dbf", 3, "ID"), "    3");
  ASSERT_OK(execute_direct(stmt, "BEGIN; DELETE FROM people; ROLLBACK", &c));
  bool del = true;
  Handle h = open(dir.file("people.dbf"), kOpenShared);
  go_to(h, 1);
  is_deleted(h, &del);
  EXPECT_FALSE(del);
  close_table(h);
}

TEST_F(SqlTest, ResultsBecomeTablesTypedByTheirValues) {
  Handle c = 0;
  ASSERT_OK(execute_direct(stmt,
      "SELECT name, id, amount, born, active, notes, id * 2.5 AS \"half-way\", count(*) OVER () AS n, "
      "NULL AS empty, 1 AS n2, printf('%300s', 'x') AS wide, max(born) OVER () AS latest "
      "FROM people ORDER BY id", &c));
  ASSERT_NE(c, 0);
  struct Want { const char* name; int32_t type, length, decimals; };
  const Want want[] = {
      {"NAME", kFieldChar, 5, 0},      {"ID", kFieldNumeric, 2, 0},    {"AMOUNT", kFieldNumeric, 6, 2},
      {"BORN", kFieldDate, 8, 0},      {"ACTIVE", kFieldLogical, 1, 0}, {"NOTES", kFieldChar, 13, 0},
      {"HALF_WAY", kFieldNumeric, 4, 1}, {"N", kFieldNumeric, 1, 0},   {"EMPTY", kFieldChar, 1, 0},
      {"N2", kFieldNumeric, 1, 0},     {"WIDE", kFieldMemo, 10, 0},    {"LATEST", kFieldChar, 10, 0},
  };
  int32_t n = 0;
  ASSERT_OK(field_count(c, &n));
  ASSERT_EQ(n, int32_t(std::size(want)));
  for (int i = 0; i < n; ++i) {
    std::string name;
    int32_t type = 0, length = 0, dec = 0;
    field_name(c, i + 1, &name);
    field_type(c, name, &type);
    field_length(c, name, &length);
    field_decimals(c, name, &dec);
    EXPECT_EQ(name, want[i].name);
    EXPECT_EQ(type, want[i].type) << name;
    if (type != kFieldMemo) {
      EXPECT_EQ(length, want[i].length) << name;
    }
    EXPECT_EQ(dec, want[i].decimals) << name;
  }
  uint32_t count = 0;
  EXPECT_OK(record_count(c, kCountRefresh, &count));
  EXPECT_EQ(count, 4u);
  EXPECT_OK(go_to(c, 2));
  std::string v;
  set_date_format("YYYYMMDD");
  read_field_text(c, "BORN", &v);
  EXPECT_EQ(v, "        ");
  read_field_text(c, "AMOUNT", &v);
  EXPECT_EQ(v, " -3.25");
  read_field_text(c, "WIDE", &v);
  EXPECT_EQ(v.size(), 300u);
  EXPECT_OK(go_to(c, 1));
  read_field_text(c, "BORN", &v);
  EXPECT_EQ(v, "20240314");
  bool l = false;
  EXPECT_OK(read_field_logical(c, "ACTIVE", &l));
  EXPECT_TRUE(l);
  set_date_format("MM/DD/YYYY");
  bool ro = false;
  std::string notice;
  EXPECT_OK(table_read_only(c, &ro, &notice));
  EXPECT_TRUE(ro);
  EXPECT_EQ(append_blank(c), kReadOnly);
  EXPECT_OK(close_table(c));

  // Same names twice, an empty result, no result at all.
  EXPECT_EQ(rows("SELECT 1 AS a, 2 AS A, 3 AS a"), std::vector<std::string>{"1|2|3"});
  ASSERT_OK(execute_direct(stmt, "SELECT * FROM people WHERE 0", &c));
  ASSERT_NE(c, 0);
  EXPECT_OK(record_count(c, kCountRefresh, &count));
  EXPECT_EQ(count, 0u);
  close_table(c);
  ASSERT_OK(execute_direct(stmt, "UPDATE people SET id = id", &c));
  EXPECT_EQ(c, 0);
}

// A result bigger than its first rows is read as its table is used: every way of moving sees
// the rows, their order and their count as a result read whole does.
class SqlLazyTest : public SqlTest {
 protected:
  static constexpr int kRows = 3000;  // its first rows, a few pieces, and some
  void SetUp() override {
    SqlTest::SetUp();
    // NAME C(12), QTY N(6,0), PRICE N(9,3), DAY D, OK L.
    Handle h = create(dir.file("big.dbf"), "NAME,C,12,0;QTY,N,6,0;PRICE,N,9,3;DAY,D;OK,L;");
    set_date_format("YYYYMMDD");
    for (int i = 1; i <= kRows; ++i) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string(i * 7 % kRows)));
      if (i % 5) {
        ASSERT_OK(write_field_text(h, "QTY", std::to_string(i % 2 ? -i : i)));
      }
      ASSERT_OK(write_field_text(h, "PRICE", std::to_string(i) + "." + std::to_string(i % 1000)));
      if (i % 3) {
        ASSERT_OK(write_field_date(h, "DAY", "2024" + std::string(i % 2 ? "01" : "11") + "1" + std::to_string(i % 10)));
      }
      if (i % 4) {
        ASSERT_OK(write_field_logical(h, "OK", i % 8 < 4));
      }
    }
    set_date_format("MM/DD/YYYY");
    ASSERT_OK(close_table(h));
  }
  // The row at the cursor, every field as text.
  static std::string row(Handle c) {
    std::string line;
    for (const char* f : {"NAME", "QTY", "PRICE", "DAY", "OK"}) {
      std::string v;
      read_field_text(c, f, &v);
      line += v + "|";
    }
    return line;
  }
  Handle run(const std::string& sql) {
    Handle c = 0;
    EXPECT_OK(execute_direct(stmt, sql, &c));
    return c;
  }
  // Every row of a cursor from the top, and its count asked last.
  static std::vector<std::string> walk(Handle c, uint32_t* count) {
    std::vector<std::string> out;
    bool eof = false;
    go_top(c);
    while (at_eof(c, &eof) == kOk && !eof) {
      out.push_back(row(c));
      if (skip(c, 1)) break;
    }
    record_count(c, kCountRefresh, count);
    return out;
  }
};

TEST_F(SqlLazyTest, MovesSeeWhatTheWholeResultHolds) {
  const std::string q = "SELECT name, qty, price, day, ok FROM big WHERE qty IS NOT 7";
  // Text after the statement makes it be read whole before its table opens.
  Handle whole = run(q + "; -- read whole");
  uint32_t n = 0;
  const std::vector<std::string> want = walk(whole, &n);
  ASSERT_EQ(n, uint32_t(kRows));
  ASSERT_EQ(want.size(), size_t(kRows));
  EXPECT_EQ(want[0], "n7   |   -1|   1.100|01/11/2024|T|");
  EXPECT_EQ(want[kRows - 1], "n0   |     |3000.000|  /  /    | |");
  // The fields: the whole result's from its values, the lazy one's from the columns' fields.
  struct Width { const char* field; int32_t whole, lazy, dec; };
  const Width widths[] = {{"NAME", 5, 12, 0}, {"QTY", 5, 6, 0}, {"PRICE", 8, 9, 3}, {"DAY", 8, 8, 0}, {"OK", 1, 1, 0}};
  Handle lazy = run(q);
  for (const Width& w : widths) {
    int32_t len = 0, dec = 0;
    field_length(whole, w.field, &len);
    EXPECT_EQ(len, w.whole) << w.field;
    field_length(lazy, w.field, &len);
    field_decimals(lazy, w.field, &dec);
    EXPECT_EQ(len, w.lazy) << w.field;
    EXPECT_EQ(dec, w.dec) << w.field;
  }
  bool done = false;
  EXPECT_OK(read_on(whole, 100, &done));
  EXPECT_TRUE(done);
  close_table(whole);
  // Values compared trimmed: the widths differ.
  auto trimmed = [](std::vector<std::string> rows) {
    for (std::string& r : rows) {
      std::string t;
      size_t at = 0;
      for (size_t bar; (bar = r.find('|', at)) != std::string::npos; at = bar + 1) {
        std::string v = r.substr(at, bar - at);
        size_t b = v.find_first_not_of(' '), e = v.find_last_not_of(' ');
        t += (b == std::string::npos ? "" : v.substr(b, e - b + 1)) + "|";
      }
      r = t;
    }
    return rows;
  };
  const std::vector<std::string> want_t = trimmed(want);
  EXPECT_EQ(trimmed(walk(lazy, &n)), want_t);
  EXPECT_EQ(n, uint32_t(kRows));
  close_table(lazy);

  struct Step { const char* what; std::function<void(Handle)> move; int row; };  // row from 1, 0: EOF
  const Step steps[] = {
      {"go bottom", [](Handle c) { go_bottom(c); }, kRows},
      {"go bottom, back one", [](Handle c) { go_bottom(c); skip(c, -1); }, kRows - 1},
      {"go to past the first rows", [](Handle c) { go_to(c, 2500); }, 2500},
      {"go to, back and on", [](Handle c) { go_to(c, 1300); skip(c, -2); skip(c, 1); }, 1299},
      {"skip far", [](Handle c) { go_top(c); skip(c, 2999); }, 3000},
      {"skip past the end", [](Handle c) { go_top(c); skip(c, 5000); }, 0},
      {"go to past the end, back one", [](Handle c) { go_to(c, 9999); skip(c, -1); }, kRows},
      {"read on in pieces where it stands, then on", [](Handle c) {
         go_to(c, 10);
         bool done = true;
         uint32_t before = 0, after = 0;
         record_count(c, kCountKnown, &before);
         EXPECT_OK(read_on(c, 0, &done));
         EXPECT_FALSE(done);
         EXPECT_OK(read_on(c, 1, &done));
         record_count(c, kCountKnown, &after);
         EXPECT_GT(after, before);
         EXPECT_LT(after, uint32_t(kRows));
         while (!done && read_on(c, 500, &done) == kOk) {
         }
         EXPECT_TRUE(done);
         skip(c, 1);
       }, 11},
      {"the count, then back from the end", [](Handle c) {
         uint32_t k = 0;
         record_count(c, kCountRefresh, &k);
         go_to(c, k);
       }, kRows},
  };
  for (const Step& s : steps) {
    Handle c = run(q);
    s.move(c);
    bool eof = false;
    at_eof(c, &eof);
    uint32_t r = 0;
    record_number(c, kRecnoIgnoreFilter, &r);
    if (s.row == 0) {
      EXPECT_TRUE(eof) << s.what;
    } else {
      EXPECT_FALSE(eof) << s.what;
      EXPECT_EQ(r, uint32_t(s.row)) << s.what;
      EXPECT_EQ(trimmed({row(c)})[0], want_t[size_t(s.row - 1)]) << s.what;
    }
    uint32_t k = 0;
    EXPECT_OK(record_count(c, kCountRefresh, &k));
    EXPECT_EQ(k, uint32_t(kRows)) << s.what;
    close_table(c);
  }
}

// The rows not read yet are read as the table is then: what another open commits meanwhile
// (a changed record, records added) is in them, and nothing is lost or read twice.
TEST_F(SqlLazyTest, RowsReadLaterSeeWhatOthersCommittedMeanwhile) {
  Handle c = run("SELECT _recno AS r, name FROM big");
  ASSERT_OK(go_to(c, 300));
  Handle other = open(dir.file("big.dbf"), kOpenShared);
  ASSERT_OK(go_to(other, 2000));
  ASSERT_OK(lock_record(other, 2000));
  ASSERT_OK(write_field_string(other, "NAME", "changed"));
  ASSERT_OK(write_record(other));
  unlock_record(other, 2000);
  for (int i = 0; i < 10; ++i) {
    ASSERT_OK(append_blank(other));
    ASSERT_OK(write_field_string(other, "NAME", "added"));
    ASSERT_OK(write_record(other));
    uint32_t r = 0;
    record_number(other, kRecnoIgnoreFilter, &r);
    unlock_record(other, r);
  }
  close_table(other);
  ASSERT_OK(go_to(c, 2000));
  EXPECT_EQ(text(c, "NAME"), "changed     ");
  uint32_t n = 0;
  EXPECT_OK(record_count(c, kCountRefresh, &n));
  EXPECT_EQ(n, uint32_t(kRows + 10));
  EXPECT_OK(go_bottom(c));
  EXPECT_EQ(text(c, "NAME"), "added       ");
  bool eof = false;
  std::string r;
  for (uint32_t k = n; k >= 1; --k) {  // every record once, in order
    ASSERT_OK(go_to(c, k));
    read_field_text(c, "R", &r);
    ASSERT_EQ(std::stoul(r), k);
  }
  at_eof(c, &eof);
  EXPECT_FALSE(eof);
  close_table(c);
}

// A statement that fails part of the way, a value wider than the first rows allowed, a table
// closed unfinished, and another statement while one is unfinished.
TEST_F(SqlLazyTest, UnfinishedResultsFailClearlyAndLetGo) {
  struct Case { const char* sql; const char* says; uint32_t rows; };
  const Case cases[] = {
      {"SELECT name, qty FROM big WHERE CASE WHEN _recno > 1000 THEN json('{bad') ELSE 1 END",
       "reading row 1001 of the result: malformed JSON", 1000},
      {"SELECT name FROM big UNION ALL SELECT 'longer than twelve'",
       "row 3001 of the result: column NAME holds a value its field (C 12, as the first rows gave it) cannot hold", 3000},
  };
  for (const Case& k : cases) {
    Handle c = run(k.sql);
    ASSERT_NE(c, 0) << k.sql;
    EXPECT_OK(go_to(c, 200));
    EXPECT_EQ(go_bottom(c), kSqlError) << k.sql;
    EXPECT_NE(last_error_text().find(k.says), std::string::npos) << last_error_text();
    // What was read stays: the rows before the failure.
    uint32_t n = 0;
    EXPECT_OK(record_count(c, kCountRefresh, &n));
    EXPECT_EQ(n, k.rows) << k.sql;
    EXPECT_OK(go_bottom(c));
    uint32_t r = 0;
    record_number(c, kRecnoIgnoreFilter, &r);
    EXPECT_EQ(r, k.rows);
    close_table(c);
  }
  // Closed unfinished: its statement and tables go (the table opens exclusively again).
  Handle c = run("SELECT name FROM big");
  EXPECT_OK(go_to(c, 10));
  EXPECT_OK(close_table(c));
  Handle h = open(dir.file("big.dbf"), kOpenExclusive);
  EXPECT_NE(h, 0);
  close_table(h);
  // Another statement on the connection reads the unfinished one to its end first.
  c = run("SELECT name FROM big");
  Handle d = run("SELECT count(*) FROM big");
  uint32_t n = 0;
  EXPECT_OK(record_count(c, kCountKnown, &n));
  EXPECT_EQ(n, uint32_t(kRows));
  EXPECT_OK(go_bottom(c));
  EXPECT_EQ(text(c, "NAME"), "n0          ");
  EXPECT_EQ(text(d, "COUNT"), "3000");
  close_table(d);
  close_table(c);
  h = open(dir.file("big.dbf"), kOpenExclusive);
  EXPECT_NE(h, 0);
  close_table(h);
}

TEST_F(SqlTest, XbaseFunctionsTakeValuesTypedByTheirColumns) {
  // quote() shows the SQL value each gives, blanks and all.
  EXPECT_EQ(rows("SELECT quote(UPPER(name)), quote(TRIM('  a  ')), quote(ALLTRIM('  a  ')), quote(DTOS(born)), "
                 "quote(STR(amount)), quote(STR(id, 4)), quote(STR(amount, 6, 1)), quote(SUBSTR(name, 2, 3)), "
                 "quote(SUBSTR(name, -2)), quote(VAL('12.5')) FROM people WHERE id <= 2 ORDER BY id"),
            (std::vector<std::string>{"'ANNA'|'  a'|'a'|'20240314'|'        10.50'|'   1'|'  10.5'|'nna'|'na'|12.5",
                                      "'BORIS'|'  a'|'a'|'        '|'        -3.25'|'   2'|'  -3.3'|'ori'|'is'|12.5"}));
  // Each column's kind reaches the runtime: blank values as the runtime reads them.
  EXPECT_EQ(rows("SELECT XB('VALTYPE', name), XB('VALTYPE', amount), XB('VALTYPE', born), XB('VALTYPE', active), "
                 "XB('VALTYPE', notes), XB('valtype', NULL), quote(XB('EMPTY', born)), quote(XB('EMPTY', active)), "
                 "quote(XB('EMPTY', amount)), quote(XB('EMPTY', notes)) FROM people WHERE id IN (2, 3) ORDER BY id"),
            (std::vector<std::string>{"C|N|D|L|C|U|1|1|0|1", "C|N|D|L|C|U|0|1|1|0"}));
  // Results come back as SQL values of their kind, usable anywhere SQL takes values.
  EXPECT_EQ(value("SELECT quote(XB('STOD', '20240314')) || quote(XB('STOD', '')) || typeof(XB('LEN', name)) || "
                  "typeof(XB('ROUND', amount, 1)) || quote(XB('DTOS', XB('STOD', '19991231'))) FROM people WHERE id = 1"),
            "'2024-03-14'NULLintegerreal'19991231'");
  EXPECT_EQ(rows("SELECT name FROM people WHERE DTOS(born) >= '2000' AND XB('AT', 'n', LOWER(name)) > 0 ORDER BY 1"),
            (std::vector<std::string>{"Anna"}));
  EXPECT_EQ(value("SELECT group_concat(UPPER(SUBSTR(name, 1, 1)), '') FROM (SELECT name FROM people ORDER BY id)"), "ABVG");
  // SQLite's own two-argument TRIM stays.
  EXPECT_EQ(value("SELECT TRIM('xxaxx', 'x')"), "a");
}

TEST_F(SqlTest, RuntimeErrorsBecomeSqlErrorsAndNoTextIsCompiled) {
  struct Case {
    const char* sql;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT SUBSTR(id, 1) FROM people", "Argument error: SUBSTR"},
      {"SELECT XB('NO_SUCH_FN', 1)", "NO_SUCH_FN"},
      {"SELECT XB(12, 1)", "XB() takes the name of an xBase function first"},
      {"SELECT XB('ARRAY', 2)", "ARRAY() gave a value SQL cannot hold"},
      {"SELECT XB('BREAK', 1)", "BREAK in BREAK()"},
      // TYPE() would compile and run the text it is given: never for a value from SQL.
      {"SELECT XB('TYPE', 'FERASE(\"people.cdx\")')", "compiling text inside SQL"},
      {"SELECT XB('TYPE', name) FROM people", "compiling text inside SQL"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(fails(c.sql, &why), kSqlError) << c.sql;
    EXPECT_NE(why.find(c.text), std::string::npos) << c.sql << ": " << why;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("people.cdx")));
  // A failed UPDATE through a function changes nothing.
  std::string why;
  EXPECT_EQ(fails("UPDATE people SET name = SUBSTR(id, 1) WHERE id = 2", &why), kSqlError);
  EXPECT_EQ(field_text("people.dbf", 2, "NAME"), "Boris       ");
  // And the connection goes on; the compiler works again once SQL is done.
  EXPECT_EQ(value("SELECT XB('ALLTRIM', '  ok ')"), "ok");
  EXPECT_TRUE(rows("UPDATE people SET name = UPPER(name) WHERE id = 2").empty());
  EXPECT_EQ(field_text("people.dbf", 2, "NAME"), "BORIS       ");
}

// A NULL in an XDT table is SQL's NULL, told apart from an empty text, a zero and no memo.
TEST_F(SqlTest, NullFieldsAreSqlNull) {
  Handle h = create(dir.file("stock.xdt"), "CODE,C,4,0;QTY,N,5,0;NOTE,M;", kTypeXdt);
  for (int r = 1; r <= 3; ++r) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "CODE", r == 1 ? "a" : ""));
    ASSERT_OK(write_field_text(h, "QTY", std::to_string(r - 1)));
    ASSERT_OK(write_field_string(h, "NOTE", r == 1 ? "memo" : ""));
    if (r == 2)
      for (int32_t n = 1; n <= 3; ++n) ASSERT_OK(write_field_null(h, n));
  }
  ASSERT_OK(close_table(h));
  EXPECT_EQ(rows("SELECT _recno, code IS NULL, qty IS NULL, note IS NULL, code = '' FROM stock"),
            (std::vector<std::string>{"1|0|0|0|0", "2|1|1|1|", "3|0|0|1|1"}));
  // Written: NULL is stored as NULL, a value over it is no longer NULL.
  rows("UPDATE stock SET code = NULL, note = NULL WHERE _recno = 1");
  rows("UPDATE stock SET code = 'b', qty = 5 WHERE _recno = 2");
  rows("INSERT INTO stock (code) VALUES ('c')");
  EXPECT_EQ(rows("SELECT _recno, code IS NULL, qty IS NULL, note IS NULL FROM stock"),
            (std::vector<std::string>{"1|1|0|1", "2|0|0|1", "3|0|0|1", "4|0|1|1"}));
  Handle t = open(dir.file("stock.xdt"), kOpenShared);
  bool null = false;
  ASSERT_OK(go_to(t, 1));
  EXPECT_OK(field_is_null(t, 1, &null));
  EXPECT_TRUE(null);
  ASSERT_OK(go_to(t, 2));
  EXPECT_OK(field_is_null(t, 3, &null));
  EXPECT_TRUE(null);
  close_table(t);
}

TEST_F(SqlTest, NoTableStaysOpenAfterAStatement) {
  EXPECT_EQ(value("SELECT count(*) FROM people"), "4");
  Handle h = 0;
  EXPECT_OK(open_table(0, dir.file("people.dbf"), "", kTypeCdx, kCharOem, kLockByType, kRightsIgnore,
                       kOpenExclusive, &h));
  std::string why;
  EXPECT_EQ(fails("SELECT count(*) FROM people", &why), kSqlError);
  EXPECT_NE(why.find("people"), std::string::npos) << why;
  close_table(h);
  EXPECT_EQ(close_statement(stmt), kOk);
  Handle c = 0;
  EXPECT_EQ(execute_direct(stmt, "SELECT 1", &c), kBadHandle);
  stmt = 0;
}

}  // namespace
}  // namespace kwz::engine::test
