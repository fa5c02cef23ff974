/*
 * Runs the xBase file functions against real files in a temporary directory that each test creates
 * for itself. Functions are called by name; failures show up as -1, 0, false or an empty string,
 * and FERROR then gives the code of the last failure, so it has to be read before another file
 * call. Handles stay open across calls, which lets the sharing tests hold one open while trying a
 * second. Name lookup is also tested directly through resolve_existing, resolve_path and
 * wild_match. Some tests change process-wide state, namely the settings or the current directory,
 * and restore it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib_test_util.h"
#include "xbase/path.h"

namespace kwz::xb::test {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters with the chosen name, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/kwz_lib_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Being a destructor, this also runs when a failed ASSERT returns from the test early.
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& n) const { return (path / n).string(); }
  void write(const std::string& n, const std::string& data) const {
    // Lets a test write "Sub/Clients.dbf" without making Sub first.
    fs::create_directories((path / n).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // data is on disk before the test goes on.
    std::ofstream(path / n, std::ios::binary) << data;
  }
};

// Calls FREAD the way a by-reference argument would: refs runs parallel to argv, and only slot 1
// has a target, so the bytes read arrive in the caller's buf. The plain call() helper passes
// values only, which is why FREAD needs this route.
Value fread_ref(int h, Value& buf, int n) {
  Value argv[3] = {N(h), buf, N(n)};
  Value* refs[3] = {nullptr, &buf, nullptr};
  Args a(argv, refs);
  return find_function("FREAD")->fn(a);
}

TEST(LibFile, CreateWriteSeekReadClose) {
  TempDir t;
  std::string f = t / "data.txt";
  int h = static_cast<int>(call("FCREATE", {S(f.c_str())}).num());
  ASSERT_GE(h, 0);
  EXPECT_EQ(call("FERROR").num(), 0);
  EXPECT_EQ(call("FWRITE", {N(h), S("hello world")}).num(), 11);
  // The third argument limits the bytes written, so one "!" goes out and the file is 11 + 1 = 12
  // bytes long.
  EXPECT_EQ(call("FWRITE", {N(h), S("!!!"), N(1)}).num(), 1);
  // Origin 2 measures from the end, so offset 0 returns the file size; without an origin the
  // offset counts from the start.
  EXPECT_EQ(call("FSEEK", {N(h), N(0), N(2)}).num(), 12);
  EXPECT_EQ(call("FSEEK", {N(h), N(6)}).num(), 6);
  Value buf = S("-----");
  EXPECT_EQ(fread_ref(h, buf, 5).num(), 5);
  EXPECT_EQ(buf.str(), "world");
  Value small = S("xy");
  // The position is 11 of 12, so one byte is left; it replaces the "x" and the "y" stays.
  EXPECT_EQ(fread_ref(h, small, 10).num(), 1);  // never more than the buffer holds
  EXPECT_EQ(small.str(), "!y");
  EXPECT_EQ(fread_ref(h, small, 2).num(), 0);
  // Adding 2 to the power 32 gives a number whose low 32 bits equal h, so cutting it to an int
  // would close the real handle. The next line proves h is still open.
  EXPECT_FALSE(call("FCLOSE", {N(h + 4294967296.0)}).logical()) << "a number beyond any handle";
  EXPECT_TRUE(call("FCLOSE", {N(h)}).logical());
  EXPECT_FALSE(call("FCLOSE", {N(h)}).logical());
  EXPECT_EQ(call("FERROR").num(), 6);
  EXPECT_FALSE(call("FCLOSE", {N(0)}).logical()) << "only our own handles";

  h = static_cast<int>(call("FOPEN", {S(f.c_str()), N(64)}).num());
  ASSERT_GE(h, 0);
  EXPECT_EQ(call("FREADSTR", {N(h), N(5)}).str(), "hello");
  EXPECT_EQ(call("FWRITE", {N(h), S("x")}).num(), 0) << "mode 64 is read-only";
  EXPECT_EQ(call("FERROR").num(), 5);
  call("FCLOSE", {N(h)});
  EXPECT_EQ(call("MEMOREAD", {S(f.c_str())}).str(), "hello world!");
}

// Opens the same file several times within one process and checks which combinations are refused.
// Error 2 stands for a missing file or directory, 5 for a denied open, 32 for a sharing conflict
// and 6 for an unknown handle. Each handle must be closed before the next case, or its lock would
// decide that case too.
TEST(LibFile, OpenErrorsAndSharing) {
  TempDir t;
  EXPECT_EQ(call("FOPEN", {S((t / "none.txt").c_str())}).num(), -1);
  EXPECT_EQ(call("FERROR").num(), 2);
  EXPECT_EQ(call("FOPEN", {S(t.path.c_str())}).num(), -1) << "a directory is not a file";
  EXPECT_EQ(call("FERROR").num(), 5);
  EXPECT_EQ(call("FOPEN", {S((t / "no/dir.txt").c_str())}).num(), -1);
  EXPECT_EQ(call("FERROR").num(), 2);
  t.write("a.txt", "abc");
  std::string f = t / "a.txt";
  int ex = static_cast<int>(call("FOPEN", {S(f.c_str()), N(16 + 2)}).num());
  ASSERT_GE(ex, 0);
  EXPECT_EQ(call("FOPEN", {S(f.c_str()), N(64)}).num(), -1);
  EXPECT_EQ(call("FERROR").num(), 32);
  call("FCLOSE", {N(ex)});
  int sh = static_cast<int>(call("FOPEN", {S(f.c_str()), N(64)}).num());
  ASSERT_GE(sh, 0);
  int sh2 = static_cast<int>(call("FOPEN", {S(f.c_str()), N(64 + 2)}).num());
  EXPECT_GE(sh2, 0);
  EXPECT_EQ(call("FOPEN", {S(f.c_str()), N(16)}).num(), -1) << "exclusive while open shared";
  EXPECT_EQ(call("FERROR").num(), 32);
  call("FCLOSE", {N(sh)});
  call("FCLOSE", {N(sh2)});
  // An open without a mode argument still counts as a user of the file, so an exclusive open has
  // to wait for it.
  int compat = static_cast<int>(call("FOPEN", {S(f.c_str())}).num());
  ASSERT_GE(compat, 0);
  EXPECT_EQ(call("FOPEN", {S(f.c_str()), N(16 + 2)}).num(), -1) << "exclusive while open";
  call("FCLOSE", {N(compat)});
  ex = static_cast<int>(call("FOPEN", {S(f.c_str()), N(16)}).num());
  EXPECT_GE(ex, 0) << "exclusive once every handle is closed";
  call("FCLOSE", {N(ex)});
  EXPECT_EQ(call("FREADSTR", {N(12345), N(3)}).str(), "");
  EXPECT_EQ(call("FERROR").num(), 6);
}

TEST(LibFile, NamesAreCaseInsensitiveAndBackslashed) {
  TempDir t;
  t.write("Sub/Clients.dbf", "x");
  std::string upper = t.path.string() + "\\SUB\\CLIENTS.DBF";
  EXPECT_TRUE(call("FILE", {S(upper.c_str())}).logical());
  int h = static_cast<int>(call("FOPEN", {S(upper.c_str())}).num());
  EXPECT_GE(h, 0);
  call("FCLOSE", {N(h)});
  std::string real;
  ASSERT_TRUE(resolve_existing(t / "sub/clients.DBF", &real));
  EXPECT_EQ(real, t / "Sub/Clients.dbf");
  // The existing directory takes its real spelling, while the last part, which matches nothing,
  // stays as written: "SUB/New.txt" becomes "Sub/New.txt".
  EXPECT_EQ(resolve_path(t / "SUB/New.txt"), t / "Sub/New.txt");
  EXPECT_EQ(resolve_path(t / "SUB/CLIENTS.DBF"), t / "Sub/Clients.dbf");
  // The output pointer may be null when only the answer matters.
  EXPECT_FALSE(resolve_existing(t / "nosuch/x", nullptr));
  // An exact match wins over a case-insensitive one.
  t.write("Sub/clients.DBF", "y");
  ASSERT_TRUE(resolve_existing(t / "Sub/clients.DBF", &real));
  EXPECT_EQ(real, t / "Sub/clients.DBF");
}

TEST(LibFile, FileWildcardsAndSearchPath) {
  TempDir t;
  SettingsGuard g;
  t.write("one.dbf", "");
  t.write("two.NTX", "");
  t.write("noext", "");
  EXPECT_TRUE(call("FILE", {S((t / "*.dbf").c_str())}).logical());
  EXPECT_TRUE(call("FILE", {S((t / "*.ntx").c_str())}).logical());
  EXPECT_TRUE(call("FILE", {S((t / "t?o.*").c_str())}).logical());
  EXPECT_FALSE(call("FILE", {S((t / "*.cdx").c_str())}).logical());
  // A pattern ending in ".*" also accepts a name that has no dot.
  EXPECT_TRUE(call("FILE", {S((t / "noext.*").c_str())}).logical());
  EXPECT_FALSE(call("FILE", {S("one.dbf")}).logical());
  // The search path is a list split at semicolons; a directory that does not exist is passed over
  // and the next one tried.
  settings().path = "/nonexistent;" + t.path.string();
  EXPECT_TRUE(call("FILE", {S("one.dbf")}).logical());
  // Emptied so that the next hit can only come from default_dir.
  settings().path.clear();
  settings().default_dir = t.path.string();
  EXPECT_TRUE(call("FILE", {S("ONE.DBF")}).logical());
  EXPECT_TRUE(wild_match("*.*", "noext"));
  EXPECT_TRUE(wild_match("*.?DX", "a.cdx"));
  EXPECT_FALSE(wild_match("*.?DX", "a.dbf"));
}

TEST(LibFile, EraseRename) {
  TempDir t;
  t.write("a.txt", "1");
  t.write("b.txt", "2");
  // Renaming onto an existing file is refused and leaves the source in place, which the next line
  // relies on.
  EXPECT_EQ(call("FRENAME", {S((t / "A.TXT").c_str()), S((t / "b.txt").c_str())}).num(), -1);
  EXPECT_EQ(call("FRENAME", {S((t / "A.TXT").c_str()), S((t / "c.txt").c_str())}).num(), 0);
  EXPECT_TRUE(fs::exists(t / "c.txt"));
  EXPECT_EQ(call("FRENAME", {S((t / "a.txt").c_str()), S((t / "d.txt").c_str())}).num(), -1);
  EXPECT_EQ(call("FERROR").num(), 2);
  EXPECT_EQ(call("FERASE", {S((t / "C.TXT").c_str())}).num(), 0);
  EXPECT_FALSE(fs::exists(t / "c.txt"));
  EXPECT_EQ(call("FERASE", {S((t / "c.txt").c_str())}).num(), -1);
  EXPECT_TRUE(call("MEMOWRIT", {S((t / "m.txt").c_str()), S("memo")}).logical());
  EXPECT_EQ(call("MEMOREAD", {S((t / "M.TXT").c_str())}).str(), "memo");
  EXPECT_EQ(call("MEMOREAD", {S((t / "none").c_str())}).str(), "");
}

TEST(LibFile, DirectoryAndCurdir) {
  TempDir t;
  t.write("b.dbf", "12345");
  t.write("a.DBF", "1");
  t.write(".hidden.dbf", "1");
  fs::create_directory(t.path / "sub.dbf");
  // Four entries end in .dbf, but the hidden file and the directory are left out unless asked for.
  // The result is ordered by name, although b.dbf was written first.
  Value d = call("DIRECTORY", {S((t / "*.dbf").c_str())});
  ASSERT_EQ(d.arr().size(), 2u);
  const Value& first = d.arr().items[0];
  EXPECT_EQ(first.arr().items[0].str(), "a.DBF");
  const Value& b = d.arr().items[1];
  // Each entry is an array of name, size, date, time as eight characters, and attributes.
  EXPECT_EQ(b.arr().items[0].str(), "b.dbf");
  EXPECT_EQ(b.arr().items[1].num(), 5);
  EXPECT_TRUE(b.arr().items[2].is_date());
  EXPECT_EQ(b.arr().items[3].str().size(), 8u);
  EXPECT_EQ(b.arr().items[4].str(), "A");
  int ro = static_cast<int>(call("FCREATE", {S((t / "ro.txt").c_str()), N(1)}).num());
  ASSERT_GE(ro, 0);
  call("FCLOSE", {N(ro)});
  Value r = call("DIRECTORY", {S((t / "ro.txt").c_str())});
  ASSERT_EQ(r.arr().size(), 1u);
  EXPECT_EQ(r.arr().items[0].arr().items[4].str(), "RA") << "a file created read-only";
  Value withd = call("DIRECTORY", {S((t / "*.*").c_str()), S("D")});
  bool has_sub = false, has_dot = false;
  for (const Value& e : withd.arr().items) {
    has_sub |= e.arr().items[0].str() == "sub.dbf" && e.arr().items[4].str() == "D";
    has_dot |= e.arr().items[0].str() == "..";
  }
  EXPECT_TRUE(has_sub);
  EXPECT_TRUE(has_dot);
  // "H" adds the hidden file to the two plain ones; sub.dbf is still left out because "D" was not
  // given.
  EXPECT_EQ(call("DIRECTORY", {S((t / "*.dbf").c_str()), S("H")}).arr().size(), 3u);
  EXPECT_EQ(call("DIRECTORY", {S((t / "*.zzz").c_str())}).arr().size(), 0u);

  // The current directory belongs to the whole process, so it is saved here and restored before
  // TempDir deletes the directory the test moved into.
  std::string cwd = fs::current_path().string();
  fs::current_path(t.path);
  // The result has no leading slash, hence substr(1), and the root directory comes out as an empty
  // string.
  EXPECT_EQ(call("CURDIR").str(), t.path.string().substr(1));
  fs::current_path("/");
  EXPECT_EQ(call("CURDIR").str(), "");
  fs::current_path(cwd);
}

}  // namespace
}  // namespace kwz::xb::test
