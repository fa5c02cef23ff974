// Writes that fail say so: a full disk or a file-size limit on a table, memo or index raises
// the write error with the file and the system's reason and keeps what was written before; a
// refused append sets NETERR() and leaves nothing to overwrite; a write another user's lock
// refuses, or one to a read-only open, raises its error and changes nothing; a create, an index
// build, a pack or a zap that fails leaves the files as they were.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "dbe_test_util.h"
#include "engine/engine.h"
#include "engine/io.h"
#include "engine/table.h"
#include "support/process.h"

namespace kwz::rdd::test {
namespace {

namespace e = kwz::engine;
namespace fault = kwz::engine::fault;

const char* const kTags[] = {"BYNAME", "BYN", "BYBOTH"};

std::string name_of(int i) { return "R" + std::to_string(i); }
int number_of(int i) { return i * 7 % 50; }
// Long enough that the memo file is the one that grows fastest.
std::string note_of(int i) { return "note " + std::to_string(i) + std::string(100 + 37 * i, char('a' + i % 26)); }
std::string row_of(int i) {
  return name_of(i) + "|" + std::to_string(number_of(i)) + "|" + note_of(i);
}

// Another user: a child process that takes its locks (hold answers whether it got them), tells
// the parent, and keeps them until release().
class OtherUser {
 public:
  explicit OtherUser(const std::function<bool()>& hold) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      char c = hold() ? 'y' : 'n';
      (void)!::write(up[1], &c, 1);
      (void)!::read(down[0], &c, 1);  // returns when the parent lets go
      ::_exit(0);  // no destructors: the parent's state is not ours to close
    }
    ::close(up[1]);
    ::close(down[0]);
    char c = 0;
    holding_ = ::read(up[0], &c, 1) == 1 && c == 'y';
    ::close(up[0]);
    release_ = down[1];
  }
  ~OtherUser() { release(); }
  bool holding() const { return holding_; }
  void release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// In the other user's process: the table opened shared (a new open of our own).
e::Handle open_shared(const std::string& path) {
  e::Handle h = 0;
  return e::open_table(0, path, "", e::kTypeCdx, 1, 1, 2, e::kOpenShared, &h) == 0 ? h : 0;
}

class WriteErrorTest : public DbeTest {
 protected:
  void SetUp() override {
    DbeTest::SetUp();
    dbf = dir.file("w.dbf");
    fpt = dir.file("w.fpt");
    cdx = dir.file("w.cdx");
  }
  void TearDown() override {
    fault::disarm();
    e::settings().header_lock_wait_ms = 10000;
    DbeTest::TearDown();
  }

  // W: NAME C20, N N6, NOTE M, three tags (character, numeric, compound), n records.
  void make_table(int n) {
    var("WFILE", Value::chars(dbf));
    ev("DBCREATE(WFILE, {{'NAME','C',20,0},{'N','N',6,0},{'NOTE','M',10,0}})");
    ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
    ev("ORDCREATE(, 'BYNAME', 'NAME'), ORDCREATE(, 'BYN', 'N'), ORDCREATE(, 'BYBOTH', 'NAME + STR(N, 6)')");
    for (int i = 1; i <= n; ++i) grow(i);
    close_area();
  }
  // The operation under test: one record appended and filled.
  void grow(int i) {
    var("NM", Value::chars(name_of(i)));
    var("NN", Value::integer(number_of(i)));
    var("NT", Value::chars(note_of(i)));
    ev("DBAPPEND(), FIELDPUT(1, NM), FIELDPUT(2, NN), FIELDPUT(3, NT), DBCOMMIT()");
  }
  std::vector<std::string> files() const { return {dbf, fpt, cdx}; }
  std::vector<std::string> snapshot() const {
    std::vector<std::string> s;
    for (const std::string& f : files()) s.push_back(read_file(f));
    return s;
  }
  void restore(const std::vector<std::string>& s) const {
    for (size_t i = 0; i < s.size(); ++i) write_file(files()[i], s[i]);
  }

  // The rows python3-dbfread reads from the table ("NAME|N|NOTE"); fails the test when it
  // cannot read the table and its memo file whole.
  std::vector<std::string> dbfread_rows() {
    write_file(dir.file("rows.py"), R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp866', char_decode_errors='strict'):
    print('%s|%s|%s' % (r['NAME'], '' if r['N'] is None else r['N'], r['NOTE'] or ''))
)");
    int st = 0;
    std::string out = kwz::test::run("/usr/bin/python3 " + dir.file("rows.py") + " " + dbf + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  // Records 1..n are as written; at most the record being written follows.
  void expect_kept(int n, const std::string& where) {
    std::vector<std::string> rows = dbfread_rows();
    ASSERT_GE(rows.size(), size_t(n)) << where;
    EXPECT_LE(rows.size(), size_t(n) + 1) << where;
    for (int i = 1; i <= n; ++i) EXPECT_EQ(rows[size_t(i - 1)], row_of(i)) << where << ", record " << i;
  }

  // Record numbers of each tag's walk.
  std::vector<std::vector<int>> walks(const std::string& table) {
    std::vector<std::vector<int>> out;
    EXPECT_TRUE(use_area(true, "", table, "CHECK", false, false));
    for (const char* t : kTags) {
      var("TG", Value::chars(t));
      ev("ORDSETFOCUS(TG)");
      out.push_back(walk());
      EXPECT_EQ(evn("ORDKEYCOUNT()"), evn("LASTREC()")) << t;
    }
    close_area();
    return out;
  }
  // Every tag holds what a fresh build of the table holds.
  void expect_indexes_fresh(const std::string& where) {
    std::vector<std::vector<int>> have = walks(dbf);
    fs::create_directories(dir.file("fresh"));
    std::string copy = dir.file("fresh/w.dbf");
    fs::copy_file(dbf, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(fpt, dir.file("fresh/w.fpt"), fs::copy_options::overwrite_existing);
    fs::remove(dir.file("fresh/w.cdx"));
    ASSERT_TRUE(use_area(true, "", copy, "FRESH", false, false));
    ev("ORDCREATE(, 'BYNAME', 'NAME'), ORDCREATE(, 'BYN', 'N'), ORDCREATE(, 'BYBOTH', 'NAME + STR(N, 6)')");
    close_area();
    std::vector<std::vector<int>> want = walks(copy);
    for (size_t t = 0; t < want.size(); ++t) EXPECT_EQ(have[t], want[t]) << where << ", tag " << kTags[t];
  }

  void expect_write_error(const xb::Rc<xb::ErrorObj>& err, const std::string& file, int os,
                          const std::string& where) {
    ASSERT_TRUE(err) << where;
    EXPECT_EQ(err->genCode, xb::EG_WRITE) << where << ": " << err->description;
    EXPECT_EQ(err->filename, file) << where;
    EXPECT_EQ(err->osCode, os) << where;
    EXPECT_EQ(err->description, std::string("Write error: ") + std::strerror(os)) << where;
  }

  std::string dbf, fpt, cdx;
};

// Every write of an append with a memo fails in turn, on each file, as a full disk or a size
// limit fails it (and every later one on that file).
TEST_F(WriteErrorTest, FullDiskOrSizeLimitRaisesTheWriteErrorAndKeepsWhatWasWritten) {
  if (::access("/usr/bin/python3", X_OK) != 0 || std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null"))
    GTEST_SKIP() << "python3-dbfread is not installed";
  make_table(20);
  const std::vector<std::string> before = snapshot();
  for (int os : {ENOSPC, EFBIG}) {
    for (const std::string& file : files()) {
      restore(before);
      ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
      fault::arm({.kinds = fault::kWrite, .at = 0, .file = file});
      grow(21);
      const uint64_t grow_writes = fault::counted();
      close_area();
      const uint64_t writes = fault::counted();
      fault::disarm();
      ASSERT_GT(writes, 0u) << file;
      // The disk stays full while the table closes, or (an index's pages kept back) has room
      // again by then: (k, room again at the close).
      std::vector<std::pair<uint64_t, bool>> plans;
      for (uint64_t k = 1; k <= writes; ++k) plans.emplace_back(k, false);
      if (file == cdx)
        for (uint64_t k = 1; k <= grow_writes; ++k) plans.emplace_back(k, true);
      for (auto [k, room_again] : plans) {
        const std::string where = file + ", " + std::strerror(os) + " at write " + std::to_string(k) +
                                  (room_again ? ", room at the close" : "");
        restore(before);
        ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
        fault::arm({.kinds = fault::kWrite, .at = k, .error = os, .file = file});
        auto err = caught([&] {
          grow(21);
          if (room_again) fault::disarm();
          close_area();
        });
        fault::disarm();
        close_area();
        expect_write_error(err, file, os, where);
        expect_kept(20, where);
        // An index whose own write failed is repaired by the next exclusive open (the walk's).
        expect_indexes_fresh(where);
      }
    }
  }
}

// A real size limit (SIGXFSZ ignored, so the write fails with EFBIG): the writer gets the
// write error for the memo file, which reaches the limit first, and nothing before it is lost.
TEST_F(WriteErrorTest, FileSizeLimitStopsTheWriterWithTheWriteError) {
  if (::access("/usr/bin/python3", X_OK) != 0 || std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null"))
    GTEST_SKIP() << "python3-dbfread is not installed";
  make_table(20);
  const std::string result = dir.file("result.txt");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    int done = 20;
    xb::Rc<xb::ErrorObj> err;
    try {
      use_area(true, "", dbf, "W", false, false);
      while (!err && done < 100000) {
        err = caught([&] { grow(done + 1); });
        if (!err) ++done;
      }
      close_area();
    } catch (...) {
    }
    std::string line = err ? std::to_string(err->genCode) + "|" + err->filename + "|" +
                                 std::to_string(err->osCode) + "|" + std::to_string(done)
                           : "none";
    write_file(result, line);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  std::string line = read_file(result);
  std::string head = std::to_string(xb::EG_WRITE) + "|" + fpt + "|" + std::to_string(EFBIG) + "|";
  ASSERT_EQ(line.substr(0, head.size()), head) << line;
  int done = std::stoi(line.substr(head.size()));
  EXPECT_GT(done, 40);
  expect_kept(done, "after the limit");
  expect_indexes_fresh("after the limit");
  // With room again the table takes records as before.
  ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
  grow(done + 2);
  EXPECT_EQ(evs("TRIM(NAME)"), name_of(done + 2));
  close_area();
}

// Another user holds the table lock past the append's wait: NETERR(), no error, and the
// record that was current cannot be overwritten (the area is at EOF).
TEST_F(WriteErrorTest, RefusedAppendSetsNetErrAndLeavesNoRecordToOverwrite) {
  std::string f = people(3, true);
  e::settings().header_lock_wait_ms = 200;
  OtherUser other([&] {
    e::Handle h = open_shared(f);
    return h && e::lock_table(h) == 0;
  });
  ASSERT_TRUE(other.holding());
  ev("DBGOTO(2)");
  auto err = caught([] { ev("DBAPPEND(), FIELDPUT(1, 'OVERWRITE'), DBCOMMIT()"); });
  EXPECT_FALSE(err) << (err ? err->description : "");
  EXPECT_TRUE(evl("NETERR()"));
  EXPECT_TRUE(evl("EOF()"));
  other.release();
  EXPECT_EQ(evn("LASTREC()"), 3);
  ev("DBGOTO(2)");
  EXPECT_EQ(evs("TRIM(NAME)"), "P2");
  // Once the lock is gone the append goes through.
  ev("DBAPPEND()");
  EXPECT_FALSE(evl("NETERR()"));
  EXPECT_EQ(evn("RECNO()"), 4);
}

// A shared table written without the record's lock: the write takes the lock for itself, so
// another user's lock refuses it, and it gives the lock back once committed.
TEST_F(WriteErrorTest, WriteWithoutTheLockTakesItOrFailsWithTheLockError) {
  std::string f = people(3, true);
  {
    OtherUser other([&] {
      e::Handle h = open_shared(f);
      return h && e::lock_record(h, 2) == 0;
    });
    ASSERT_TRUE(other.holding());
    ev("DBGOTO(2)");
    auto err = caught([] { ev("FIELDPUT(1, 'CHANGED'), DBCOMMIT()"); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->genCode, xb::EG_LOCK);
    EXPECT_EQ(err->subCode, e::kLockConflict);
    EXPECT_EQ(err->filename, f);
  }
  ev("DBSKIP(0)");
  EXPECT_EQ(evs("TRIM(NAME)"), "P2");
  // Nobody else holds record 3: the write goes through and leaves no lock behind.
  ev("DBGOTO(3), FIELDPUT(1, 'THREE'), DBCOMMIT()");
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 0);
  OtherUser after([&] {
    e::Handle h = open_shared(f);
    return h && e::lock_record(h, 3) == 0;
  });
  EXPECT_TRUE(after.holding());
  after.release();
  ev("DBSKIP(0)");
  EXPECT_EQ(evs("TRIM(NAME)"), "THREE");
  // A lock the user took stays the user's.
  ev("DBGOTO(1), DBRLOCK(1), FIELDPUT(1, 'ONE'), DBCOMMIT()");
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 1);
}

TEST_F(WriteErrorTest, ReadOnlyWritesAndSharedZapRaiseTheirErrors) {
  std::string f = people(2);
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "RO", true, true));
  struct Case {
    const char* expr;
    int gen;
  } cases[] = {{"FIELDPUT(1, 'X')", xb::EG_READONLY}, {"DBDELETE()", xb::EG_READONLY},
               {"DBAPPEND()", xb::EG_READONLY}, {"__DBZAP()", xb::EG_SHARED}};
  for (const Case& c : cases) {
    ev("DBGOTO(1)");
    auto err = caught([&] { ev(c.expr); });
    ASSERT_TRUE(err) << c.expr;
    EXPECT_EQ(err->genCode, c.gen) << c.expr;
  }
  EXPECT_TRUE(evl("NETERR()"));  // after the refused append
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "RW", false, false));
  EXPECT_EQ(evn("LASTREC()"), 2);
  EXPECT_EQ(evs("TRIM(NAME)"), "P1");
  EXPECT_FALSE(evl("DELETED()"));
}

// A create that fails at any of its writes leaves no file of its own, and a table it was to
// replace as it was; so does an index build.
TEST_F(WriteErrorTest, CreateOnAFullDiskLeavesNoFile) {
  var("WFILE", Value::chars(dbf));
  const std::string create = "DBCREATE(WFILE, {{'NAME','C',20,0},{'NOTE','M',10,0}})";
  std::vector<std::string> kept;  // what the directory holds before each create
  auto existing_file = [&](const std::string& p) {
    return std::find(kept.begin(), kept.end(), p) != kept.end();
  };
  std::string box;
  e::set_message_box_hook([&](std::string_view, std::string_view t) { box = t; });
  auto leftovers = [&] {
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (!existing_file(entry.path().string())) names += entry.path().filename().string() + " ";
    return names;
  };
  fault::arm({.kinds = fault::kWrite});
  ev(create);
  const uint64_t writes = fault::counted();
  fault::disarm();
  ASSERT_GE(writes, 2u);  // the table and its memo file
  for (bool existing : {false, true}) {
    for (const std::string& f : files()) fs::remove(f);
    std::vector<std::string> before;
    kept.clear();
    if (existing) {
      make_table(2);
      fs::remove(cdx);
      before = snapshot();
      kept = {dbf, fpt};
    }
    for (uint64_t k = 1; k <= writes; ++k) {
      box.clear();
      fault::arm({.kinds = fault::kWrite, .at = k, .error = ENOSPC});
      ev(create);
      fault::disarm();
      EXPECT_NE(box.find(std::strerror(ENOSPC)), std::string::npos) << box;
      EXPECT_EQ(leftovers(), "") << "write " << k;
      if (existing) {
        EXPECT_EQ(snapshot(), before) << "write " << k;
      }
    }
  }
  e::set_message_box_hook({});
  // An index build: its bag goes again.
  ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
  for (const char* bag : {"", "byname.ntx"}) {
    var("BAG", bag[0] ? Value::chars(bag) : Value());
    fault::arm({.kinds = fault::kWrite, .at = 1, .error = ENOSPC});
    auto err = caught([] { ev("ORDCREATE(BAG, 'BYNAME', 'NAME')"); });
    fault::disarm();
    ASSERT_TRUE(err) << bag;
    EXPECT_EQ(err->genCode, xb::EG_CREATE) << bag;
    EXPECT_FALSE(fs::exists(cdx));
    EXPECT_FALSE(fs::exists(dir.file("byname.ntx")));
  }
  close_area();
}

// Pack and zap that fail at any write say so and leave the old table or the new one, whole.
TEST_F(WriteErrorTest, PackAndZapOnAFullDiskLeaveTheOldTableOrTheNew) {
  if (::access("/usr/bin/python3", X_OK) != 0 || std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null"))
    GTEST_SKIP() << "python3-dbfread is not installed";
  make_table(6);
  ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
  ev("DBGOTO(2), DBDELETE(), DBGOTO(5), DBDELETE()");
  close_area();
  const std::vector<std::string> before = snapshot();
  const std::vector<std::string> old_rows = dbfread_rows();
  const std::vector<std::string> packed = {row_of(1), row_of(3), row_of(4), row_of(6)};
  ASSERT_EQ(old_rows, packed);  // dbfread leaves deleted records out
  for (const char* op : {"__DBPACK()", "__DBZAP()"}) {
    restore(before);
    ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
    fault::arm({.kinds = fault::kWrite});
    ev(op);
    const uint64_t writes = fault::counted();
    fault::disarm();
    close_area();
    for (uint64_t k = 1; k <= writes; ++k) {
      const std::string where = std::string(op) + " failing at write " + std::to_string(k);
      restore(before);
      ASSERT_TRUE(use_area(true, "", dbf, "W", false, false));
      fault::arm({.kinds = fault::kWrite, .at = k, .error = ENOSPC});
      auto err = caught([&] { ev(op); });
      fault::disarm();
      close_area();
      ASSERT_TRUE(err) << where;
      EXPECT_EQ(err->genCode, xb::EG_WRITE) << where;
      EXPECT_FALSE(fs::exists(dbf + ".pack") || fs::exists(dbf + ".zap")) << where;
      std::vector<std::string> rows = dbfread_rows();
      bool zapped = std::string(op) == "__DBZAP()" && rows.empty();
      EXPECT_TRUE(rows == packed || zapped) << where;
      if (rows == packed) {
        EXPECT_EQ(read_file(fpt), before[1]) << where;  // memos untouched
      }
      expect_indexes_fresh(where);
    }
  }
}

}  // namespace
}  // namespace kwz::rdd::test
