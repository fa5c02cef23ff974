// SQL over our tables against SQLite over the same rows read by another program
// (python3-dbfread into a native SQLite table); an UPDATE through SQL read back by
// python3-dbfread and libdbd-xbase-perl's XBase::Index; a record another process holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <vector>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// Each name has lower-case letters, which lets the update test tell a changed name from an
// untouched one.
const char* kNames[] = {"Anna", "Boris", "Vera", "Gleb", "Dina", "Egor"};
const char* kCats[] = {"AA", "BB", "CC", "DD"};

// SetUp writes two tables through the engine and connects to their directory. ours() and native()
// then run the same SQL, one through the engine and one in SQLite over the rows dbfread reads, and
// both give lists of text that compare directly.
class SqlOracle : public ::testing::Test {
 protected:
  ScratchDir dir;
  Handle conn = 0, stmt = 0;

  void SetUp() override {
    if (!have_python_module("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
    set_show_deleted(true);
    set_date_format("YYYYMMDD");
    Handle h = create(dir.file("people.dbf"),
                      "ID,N,6,0;NAME,C,10,0;AMOUNT,N,9,2;BORN,D;ACTIVE,L;CAT,C,2,0;NOTES,M;");
    // The fixed seed keeps the data repeatable. The expected results are not written down
    // anywhere: both sides read the same files.
    std::mt19937 rng(17);
    for (int i = 1; i <= 400; ++i) {
      EXPECT_OK(append_blank(h));
      // 37 and 1000 share no factor, so the 400 IDs are all different and ordering by id leaves no
      // ties. Record 10 gets 370, which one query looks up.
      write_field_text(h, "ID", std::to_string((i * 37) % 1000));
      write_field_string(h, "NAME", kNames[rng() % 6]);
      // One row in eight or so stays blank, to be read as NULL. The widest values, such as
      // -50000.25, just fill the 9 places, and .25 is exact in binary, so sums do not depend on
      // the order of adding.
      if (rng() % 8) write_field_text(h, "AMOUNT", std::to_string(int(rng() % 200000) - 50000) + ".25");
      if (rng() % 6) {
        // Eight digits and the terminator, in the date format set above. Days stop at 28 so that
        // every month has them.
        char d[9];
        std::snprintf(d, sizeof d, "%04u%02u%02u", unsigned(1950 + rng() % 70), unsigned(1 + rng() % 12),
                      unsigned(1 + rng() % 28));
        write_field_date(h, "BORN", d);
      }
      if (rng() % 5) write_field_logical(h, "ACTIVE", rng() % 2);
      write_field_string(h, "CAT", kCats[rng() % 4]);
      if (rng() % 3 == 0) write_field_string(h, "NOTES", "note " + std::to_string(i));
    }
    Handle x = 0;
    EXPECT_OK(create_index(h, "", "ID", "ID", "", "", 0, &x));
    EXPECT_OK(create_index(h, "", "NAME", "NAME", "", "", 0, &x));
    EXPECT_OK(close_table(h));
    h = create(dir.file("cats.dbf"), "CAT,C,2,0;TITLE,C,12,0;");
    for (int i = 0; i < 3; ++i) {  // DD has no title
      append_blank(h);
      write_field_string(h, "CAT", kCats[i]);
      write_field_string(h, "TITLE", std::string("title ") + kCats[i]);
    }
    EXPECT_OK(create_index(h, "", "CAT", "CAT", "", "", 0, &x));
    EXPECT_OK(close_table(h));
    set_date_format("MM/DD/YYYY");
    ASSERT_OK(connect(dir.path(), &conn));
    ASSERT_OK(create_statement(conn, &stmt));
  }
  void TearDown() override {
    // stmt is still 0 when SetUp skipped the test or failed before creating it.
    if (stmt) close_statement(stmt);
  }

  // The rows of a one-column result, as the engine's cursor table holds them.
  std::vector<std::string> ours(const std::string& sql) {
    Handle c = 0;
    EXPECT_OK(execute_direct(stmt, sql, &c)) << sql;
    std::vector<std::string> out;
    // A failed statement leaves no cursor; the empty list then fails the caller's comparison too.
    if (!c) return out;
    std::string name, v;
    field_name(c, 1, &name);
    bool eof = false;
    go_top(c);
    while (at_eof(c, &eof) == 0 && !eof) {
      read_field_text(c, name, &v);
      while (!v.empty() && v.back() == ' ') v.pop_back();
      out.push_back(v);
      if (skip(c, 1)) break;
    }
    close_table(c);
    return out;
  }

  // The same queries on SQLite's own tables, loaded from the files by python3-dbfread.
  std::vector<std::vector<std::string>> native(const std::vector<std::string>& queries) {
    // Blank fields arrive as None and become NULL, logicals become 1 or 0 and dates ISO text, the
    // forms the engine's SQL gives. Every query must have exactly one column, and a line "--"
    // closes each query's rows.
    std::string script = R"(
import sys, sqlite3, dbfread
db = sqlite3.connect(':memory:')
def load(name, cols):
    db.execute('CREATE TABLE %s (%s)' % (name, ', '.join('%s %s' % c for c in cols)))
    t = dbfread.DBF(sys.argv[1] + '/' + name + '.dbf', lowernames=True)
    for r in t.records:
        vals = []
        for c, _ in cols:
            v = r[c]
            if isinstance(v, bool): v = 1 if v else 0
            elif hasattr(v, 'isoformat'): v = v.isoformat()
            vals.append(v)
        db.execute('INSERT INTO %s VALUES (%s)' % (name, ','.join('?' * len(cols))), vals)
load('people', [('id','INTEGER'),('name','TEXT'),('amount','REAL'),('born','TEXT'),('active','INTEGER'),('cat','TEXT'),('notes','TEXT')])
load('cats', [('cat','TEXT'),('title','TEXT')])
for q in open(sys.argv[2]).read().split('\n;;\n'):
    for (v,) in db.execute(q):
        print('' if v is None else v)
    print('--')
)";
    std::string q;
    for (const std::string& s : queries) q += (q.empty() ? "" : "\n;;\n") + s;
    write_file(dir.file("native.py"), script);
    write_file(dir.file("queries.sql"), q);
    int st = 0;
    std::istringstream in(run(python() + " " + dir.file("native.py") + " " + dir.path() + " " +
                              dir.file("queries.sql") + " 2>&1", &st));
    EXPECT_EQ(st, 0);
    // Each "--" opens the next list, so one empty list is left over after the last query: two
    // queries make three lists, and the final pop_back leaves two.
    std::vector<std::vector<std::string>> out(1);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }
};

TEST_F(SqlOracle, QueriesAgreeWithSQLiteOnTheSameRows) {
  // quote() keeps NULL apart from an empty text and stops a NULL from turning the whole joined row
  // into NULL. One text column is also all that ours() and native() can read.
  const std::string row = "quote(id)||' '||quote(name)||' '||quote(amount)||' '||quote(born)||' '||"
                          "quote(active)||' '||quote(cat)||' '||quote(notes)";
  // Rows are compared in order, so each query that can give several rows has an ORDER BY without
  // ties. Category DD has no title: the inner join drops it and the left join shows it as NULL.
  const std::vector<std::string> queries = {
      "SELECT " + row + " FROM people ORDER BY id, amount",
      "SELECT " + row + " FROM people WHERE id = 370",
      "SELECT " + row + " FROM people WHERE id BETWEEN 100 AND 180 ORDER BY id",
      "SELECT " + row + " FROM people WHERE name = 'Vera' AND amount > 1000 ORDER BY id",
      "SELECT " + row + " FROM people WHERE amount < 0 OR amount IS NULL ORDER BY id",
      "SELECT " + row + " FROM people WHERE born < '1970-06-01' ORDER BY born, id",
      "SELECT " + row + " FROM people WHERE born IS NULL ORDER BY id",
      "SELECT " + row + " FROM people WHERE active ORDER BY id",
      "SELECT " + row + " FROM people WHERE NOT active ORDER BY id",
      "SELECT " + row + " FROM people WHERE active IS NULL ORDER BY id",
      "SELECT " + row + " FROM people WHERE cat = 'BB' AND notes LIKE 'note 1%' ORDER BY id",
      "SELECT " + row + " FROM people ORDER BY name DESC, id LIMIT 25",
      "SELECT cat||' '||count(*)||' '||round(sum(amount), 2)||' '||count(born)||' '||count(active)||' '||sum(active) "
      "FROM people GROUP BY cat ORDER BY cat",
      "SELECT name||' '||quote(max(born))||' '||quote(min(amount)) FROM people GROUP BY name ORDER BY name",
      "SELECT c.title||' '||count(*)||' '||round(sum(p.amount), 2) FROM people p JOIN cats c ON c.cat = p.cat "
      "GROUP BY c.title ORDER BY 1",
      "SELECT quote(c.title)||' '||count(*) FROM people p LEFT JOIN cats c ON c.cat = p.cat GROUP BY c.title ORDER BY 1",
  };
  auto want = native(queries);
  ASSERT_EQ(want.size(), queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(ours(queries[i]), want[i]) << queries[i];
    // Two empty results would agree without showing anything.
    EXPECT_FALSE(want[i].empty()) << queries[i];
  }
}

// Runs fn in a child process that holds what it took until told to go; answers its pid.
struct Child {
  pid_t pid = -1;
  // One pipe for each direction: the child reports on from_child that it is ready, then waits on
  // to_child for the word to go.
  int to_child[2], from_child[2];
  template <class Fn> void start(Fn fn) {
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid = ::fork();
    if (pid == 0) {
      char c = fn() ? 'n' : 'y';
      (void)!::write(from_child[1], &c, 1);
      (void)!::read(to_child[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    // Blocks until fn has run in the child, so on 'y' the caller knows the lock is already held. A
    // nonzero result from fn arrives as 'n'.
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  }
  // Any byte wakes the child. Waiting for its end before returning means that its lock is gone
  // when the caller runs the next statement.
  void finish() {
    char c = 'x';
    (void)!::write(to_child[1], &c, 1);
    int st = 0;
    ::waitpid(pid, &st, 0);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
  }
};

TEST_F(SqlOracle, AnUpdateIsSeenByOtherReadersAndARecordHeldElsewhereStopsIt) {
  if (::access("/usr/share/perl5/XBase/Index.pm", R_OK) != 0) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  const std::string before = read_file(dir.file("people.dbf"));
  const std::string cdx_before = read_file(dir.file("people.cdx"));
  Child other;
  other.start([&] {
    Handle h = 0;
    if (open_table(0, dir.file("people.dbf"), "", kTypeCdx, kCharOem, kLockByType, kRightsIgnore,
                   kOpenShared, &h))
      return 1;
    // Record 200 has ID 400 (200 * 37 = 7400, modulo 1000), so the UPDATE below has to change it
    // and meets this lock.
    return int(lock_record(h, 200));
  });
  Handle c = 0;
  EXPECT_EQ(execute_direct(stmt, "UPDATE people SET id = id + 1000, name = upper(name) WHERE id < 500", &c), kSqlError);
  EXPECT_NE(last_error_text().find("record 200 is locked by another user"), std::string::npos) << last_error_text();
  other.finish();
  // Many records before 200 also match the condition, so equal bytes show that none of them was
  // written before the refusal, in the table or in its index.
  EXPECT_EQ(read_file(dir.file("people.dbf")), before);
  EXPECT_EQ(read_file(dir.file("people.cdx")), cdx_before);

  ASSERT_OK(execute_direct(stmt, "UPDATE people SET id = id + 1000, name = upper(name) WHERE id < 500", &c));
  write_file(dir.file("read.py"), R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]).records:
    print(r['ID'], r['NAME'])
)");
  std::istringstream in(run(python() + " " + dir.file("read.py") + " " + dir.file("people.dbf")));
  std::vector<std::pair<int, std::string>> rows;
  int id;
  std::string name;
  while (in >> id >> name) rows.emplace_back(id, name);
  ASSERT_EQ(rows.size(), 400u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // rows counts from 0 and records from 1. Record 1 had ID 37 and must now show 1037; record 14
    // had 518 and keeps it.
    int old = int(((i + 1) * 37) % 1000);
    EXPECT_EQ(rows[i].first, old < 500 ? old + 1000 : old) << i + 1;
    bool upper = rows[i].second == std::string(rows[i].second.size(), ' ') ||
                 std::all_of(rows[i].second.begin(), rows[i].second.end(), [](char ch) { return !std::islower(ch); });
    EXPECT_EQ(upper, old < 500) << rows[i].second;
  }
  // The ID tag, walked by the other reader: every record once, in ascending IDs (it shows a
  // numeric CDX key as its bytes, which ascend too).
  write_file(dir.file("walk.pl"),
             "use XBase::Index;\n"
             "my $i = new XBase::Index $ARGV[0], tag => 'ID', type => 'numeric' or die XBase::Index->errstr;\n"
             "$i->prepare_select;\n"
             "while (my ($k, $v) = $i->fetch) { print unpack('H*', $k), \" $v\\n\" }\n");
  const std::string walked = run("perl " + dir.file("walk.pl") + " " + dir.file("people.cdx") + " 2>&1");
  std::istringstream walk(walked);
  std::vector<std::pair<std::string, uint32_t>> keys;
  std::string k;
  uint32_t r;
  while (walk >> k >> r) keys.emplace_back(k, r);
  ASSERT_EQ(keys.size(), 400u) << walked.substr(0, 300);
  // Indexed by record number, so slot 0 stays unused. With exactly 400 keys, all in range and none
  // repeated, every record is in the tag once.
  std::vector<bool> seen(401);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(keys[i].second >= 1 && keys[i].second <= 400 && !seen[keys[i].second]) << keys[i].second;
    seen[keys[i].second] = true;
    if (i == 0) continue;
    // Lower-case hex text sorts as the bytes it stands for, so a plain string comparison will do.
    EXPECT_LE(keys[i - 1].first, keys[i].first) << i;
    // Checks the tag against the IDs dbfread read. The changed IDs now lie above 1000 and the
    // others from 500 to 999, so keys left in their old places would break the order.
    EXPECT_LE(rows[keys[i - 1].second - 1].first, rows[keys[i].second - 1].first) << i;
  }
}

}  // namespace
}  // namespace kwz::engine::test
