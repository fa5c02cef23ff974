// The file chooser: masks, the list, directory walking, the save and open variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "app/shell/named.h"
#include "app/slots/fileman.h"
#include "shell_support.h"

namespace kwz {
namespace {

using test::Session;
using test::TempDir;

// The file chooser is driven by scripted keys on a headless screen, and its answer is read from
// the returned value, from MYPATH or from a screen snapshot. The mask, list and path helpers are
// checked first; the fixture then builds a small directory for the later tests to walk through. A
// Session has to exist before MYPATH is set, because its constructor creates the session
// variables. Snapshots are taken when the keys run out, since the chooser restores the screen as
// it leaves.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// A name or mask that runs out early still passes, so CLIENTS.DB fits *.DBF and ABC fits AB. The
// character after a star must be found, though: README and the empty name have no dot and fail.
TEST(CmpMsk, Masks) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"CLIENTS.DBF", "*.DBF", true},   {"CLIENTS.DBF.BAK", "*.DBF", true},
      {"CLIENTS.DB", "*.DBF", true},    {"CLIENTS.TXT", "*.DBF", false},
      {"README", "*.DBF", false},       {"ORDERS.CDX", "*.?DX", true},
      {"ORDERS.IDX", "*.?DX", true},    {"ORDERS.NTX", "*.?DX", false},
      {"A.B.C", "*.C", true},           {"ANY", "*", true},
      {"", "*.*", false},               {"AB", "A?", true},
      {"A", "A?C", true},               {"ABC", "AB", true},
      {"X.VEW", "*.VEW", true},         {"X.VEW", "*.vew", false},  // compared as given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMPMSK(c.name, c.mask), c.match) << c.name << " " << c.mask;
    EXPECT_EQ(as_bool(call("CMPMSK", {str(c.name), str(c.mask)})), c.match);
  }
  EXPECT_EQ(USERFI(1, 9), 1001);
  EXPECT_EQ(USERFI(1, 271), 1002);
  EXPECT_EQ(USERFI(1, 'a'), 2);
}

TEST(FileManList, DirectoriesFirstMasksWithoutCase) {
  TempDir d("fmlist");
  touch(d.file("clients.dbf"));
  touch(d.file("ORDERS.DBF"));
  touch(d.file("notes.txt"));
  touch(d.file(".hidden.dbf"));
  std::filesystem::create_directories(d.path / "sub");
  // The leading space marks a directory and sorts ahead of the file names. Files follow in byte
  // order: '.' (46), 'O' (79), 'c' (99). clients.dbf is listed under *.DBF although CMPMSK itself
  // tells case apart.
  std::vector<std::string> expect = {" ..", " sub", ".hidden.dbf", "ORDERS.DBF", "clients.dbf"};
  EXPECT_EQ(fileman_list(d.slash(), "*.DBF"), expect);
  auto root = fileman_list("/", "*.NOSUCHEXT");
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.front(), " ..");  // no parent entry at the root
  EXPECT_TRUE(fileman_list(d.slash() + "missing/", "*.*").empty());
  // At most 2000 entries are listed: the first 2000 in order, whatever the directory's own
  // order, and the caller learns how many there were.
  TempDir many("fmmany");
  std::vector<std::string> all = {" .."};
  for (int i = 0; i < 2100; ++i) {
    std::string n = "m" + std::to_string(i) + ".dbf";
    touch(many.file(n));
    all.push_back(n);
  }
  // Sorting comes before the cut. As text m10.dbf precedes m2.dbf, so the files kept aren't simply
  // the lowest numbers. The parent entry takes one of the 2000 places.
  std::sort(all.begin(), all.end());
  all.resize(2000);
  size_t total = 0;
  EXPECT_EQ(fileman_list(many.slash(), "*.DBF", &total), all);
  EXPECT_EQ(total, 2101u);
  fileman_list(d.slash(), "*.DBF", &total);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(parent_path("/a/b/"), "/a/");
  EXPECT_EQ(parent_path("/a/"), "/");
  EXPECT_EQ(parent_path("/"), "/");
  EXPECT_EQ(parent_path("C:\\DATA\\SUB\\"), "C:\\DATA\\");
}

class FileMan : public ::testing::Test {
 protected:
  TempDir d{"fileman"};
  void SetUp() override {
    touch(d.file("a.dbf"));
    touch(d.file("b.dbf"));
    touch(d.file("2001.dbf"));
    touch(d.file("view.vew"));
    std::filesystem::create_directories(d.path / "sub");
    touch((d.path / "sub" / "inner.dbf").string());
  }
  // Starts in the fixture directory and returns the raw answer: a string, or an array of file and
  // alias. The check on remaining keys fails a script whose tail was never read, which a matching
  // result would hide.
  Value run(Session& s, const std::string& keys, const std::string& mask, bool save = false, bool alias = false) {
    session::put("MYPATH", str(d.slash()));
    s.h.type(keys);
    Value r = FILEMAN(mask, save, alias);
    EXPECT_EQ(s.h.remaining(), 0u) << keys;
    return r;
  }
};

// Enter isn't the only way to choose: 4 takes the fourth entry at once, and x or Right takes the
// highlighted one. Tab leaves the highlight alone here, so two Downs still reach the third entry.
TEST_F(FileMan, PlainVariant) {
  // List: " ..", " sub", "2001.dbf", "a.dbf", "b.dbf".
  struct Case {
    const char* keys;
    const char* result;
  } cases[] = {
      {"{Down*3}{Enter}", "a.dbf"}, {"4", "a.dbf"},       {"{End}{Enter}", "b.dbf"},
      {"{Down*3}x", "a.dbf"},       {"{Down*4}{Right}", "b.dbf"},  // other keys choose
      {"{Esc}", ""},                {"{Tab}{Down*2}{Enter}", "2001.dbf"},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(as_str(run(s, c.keys, "*.dbf")), c.result) << c.keys;
  }
}

TEST_F(FileMan, LayoutAndRestore) {
  Session s;
  session::put("MYPATH", str(d.slash()));
  std::string image = term::screen().save();
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FILEMAN("*.dbf", false, true); });
  EXPECT_EQ(shot.chars(4, 20, 1), "\xC9");
  EXPECT_EQ(shot.chars(18, 60, 1), "\xBC");
  EXPECT_EQ(shot.chars(5, 22, 12), "Choose file:");
  EXPECT_EQ(shot.chars(15, 22, 6), "Alias:");
  EXPECT_EQ(shot.chars(6, 22, 1), "\xDA");
  EXPECT_EQ(shot.chars(7, 23, 3), " ..");
  EXPECT_EQ(shot.cell(7, 23).attr, term::parse_pair("W+/N"));  // highlighted entry
  EXPECT_EQ(shot.chars(8, 23, 4), " sub");
  EXPECT_EQ(shot.cell(8, 23).attr, term::parse_pair("N/W"));
  // The path line has room for 38 characters, columns 22 to 59, and keeps the end of a longer
  // path: of 50 characters the first 12 are dropped.
  std::string shown = d.slash().size() > 38 ? d.slash().substr(d.slash().size() - 38) : d.slash();
  EXPECT_EQ(shot.chars(17, 22, static_cast<int>(shown.size())), shown);
  EXPECT_TRUE(term::screen().save() == image);
}

TEST_F(FileMan, WalkingDirectoriesChangesMypath) {
  Session s;
  // Enter on sub lists that directory, where one Down passes the parent entry to inner.dbf. Only
  // the bare name comes back, so the directory has to be taken from MYPATH.
  EXPECT_EQ(as_str(run(s, "{Down}{Enter}{Down}{Enter}", "*.dbf")), "inner.dbf");
  EXPECT_EQ(session::mypath(), d.slash() + "sub/");
  // Up again, and cancelled: MYPATH keeps the last directory walked into.
  session::put("MYPATH", str(d.slash() + "sub/"));
  s.h.type("{Enter}{Esc}");
  EXPECT_EQ(as_str(FILEMAN("*.dbf")), "");
  EXPECT_EQ(session::mypath(), d.slash());
}

TEST_F(FileMan, EmptyMypathStartsInTheWorkingDirectory) {
  Session s;
  session::put("MYPATH", str(""));
  s.h.type("{Esc}");
  FILEMAN("*.dbf");
  EXPECT_EQ(session::mypath(), std::filesystem::current_path().string() + "/");
}

TEST_F(FileMan, OnlyTheParentEntryGoesUp) {
  // A directory whose name begins with "." is walked into like any other.
  std::filesystem::create_directories(d.path / ".config");
  touch((d.path / ".config" / "set.dbf").string());
  Session s;
  // List: " ..", " .config", " sub", ...
  EXPECT_EQ(as_str(run(s, "{Down}{Enter}{Down}{Enter}", "*.dbf")), "set.dbf");
  EXPECT_EQ(session::mypath(), d.slash() + ".config/");
  session::put("MYPATH", str(d.slash() + ".config/"));
  s.h.type("{Enter}{Esc}");
  FILEMAN("*.dbf");
  EXPECT_EQ(session::mypath(), d.slash());
}

TEST_F(FileMan, AListCutAtItsCapSaysSo) {
  TempDir many("fmcut");
  for (int i = 0; i < 2010; ++i) touch(many.file("c" + std::to_string(i) + ".dbf"));
  Session s;
  session::put("MYPATH", str(many.slash()));
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FILEMAN("*.dbf"); });
  EXPECT_EQ(shot.chars(5, 22, 34), "Choose file:  (2000 of 2011 shown)");
  session::put("MYPATH", str(d.slash()));
  shot = test::screen_when_keys_end(s.h, [] { FILEMAN("*.dbf"); });
  EXPECT_EQ(shot.chars(5, 22, 34), "Choose file:" + std::string(22, ' '));
}

// Tab moves from the list to the name field. A name without an extension gets the mask's in
// capitals, while TEST.TXT stays as typed. The name of an existing file is returned only after y.
TEST_F(FileMan, SaveVariant) {
  struct Case {
    const char* keys;
    const char* mask;
    std::string result;
  } cases[] = {
      {"{Tab}TEST{Enter}", "*.vew", "TEST.VEW"},
      {"{Tab}TEST.TXT{Enter}", "*.vew", "TEST.TXT"},
      {"{Down*3}{Enter}{Tab}NEW{Enter}", "*.dbf", "NEW.DBF"},  // a file in the list: nothing
      {"{Tab}view.vew{Enter}y", "*.vew", "view.vew"},          // overwrite: yes
      {"{Tab}{Enter}", "*.vew", ""},                           // Enter on an empty field
      {"{Tab}abc{Esc}", "*.vew", ""},
  };
  for (const Case& c : cases) {
    Session s;
    std::string r = as_str(run(s, c.keys, c.mask, true));
    // Saving returns the full path, unlike the plain variant, but giving up stays an empty string
    // with no directory before it.
    EXPECT_EQ(r, c.result.empty() ? "" : d.slash() + c.result) << c.keys;
  }
  // Overwrite answered no: back to the list with the name kept.
  Session s;
  session::put("MYPATH", str(d.slash()));
  s.h.type("{Tab}view.vew{Enter}n");
  term::Screen shot = test::screen_when_keys_end(s.h, [] { FILEMAN("*.vew", true); });
  EXPECT_EQ(shot.chars(16, 22, 8), "view.vew");
  EXPECT_EQ(shot.cell(16, 22).attr, term::parse_pair("N/W"));
}

TEST_F(FileMan, OpenVariantAlias) {
  // The answer is a string or an array counted from 1. A string is turned into text that fails the
  // comparison readably, and the alias arrives padded, hence the trim.
  auto pair = [](const Value& v) {
    if (!v.is_array()) return std::string("not a pair: ") + as_str(v);
    return as_str(v.arr().at1(1)) + "|" + rtrim(as_str(v.arr().at1(2)));
  };
  Session s;
  // A name beginning with a digit goes to the alias field, filled with its name.
  EXPECT_EQ(pair(run(s, "{Down*2}{Enter}{Enter}", "*.dbf", false, true)), "2001.dbf|2001");
  Session s2;
  EXPECT_EQ(as_str(run(s2, "{Down*3}{Enter}", "*.dbf", false, true)), "a.dbf");
  // An alias typed, back to the list with Tab, another file chosen: that file, the alias.
  Session s3;
  // Ctrl-Y empties the prefilled field before MINE is typed. Tab returns to the list with a.dbf
  // still highlighted, so one Down reaches b.dbf.
  EXPECT_EQ(pair(run(s3, "{Down*3}{Tab}{Ctrl-Y}MINE{Tab}{Down}{Enter}", "*.dbf", false, true)), "b.dbf|MINE");
  // While the list is shown again, the alias that will apply stays in its field.
  Session s3b;
  session::put("MYPATH", str(d.slash()));
  s3b.h.type("{Down*3}{Tab}{Ctrl-Y}MINE{Tab}");
  term::Screen shot = test::screen_when_keys_end(s3b.h, [] { FILEMAN("*.dbf", false, true); });
  EXPECT_EQ(shot.chars(16, 22, 6), "MINE  ");
  EXPECT_EQ(shot.cell(16, 22).attr, term::parse_pair("N/W"));
  // The alias field is 30 characters.
  Session s4;
  Value r = run(s4, "{Down*3}{Tab}{Ctrl-Y}X{Enter}", "*.dbf", false, true);
  ASSERT_TRUE(r.is_array());
  EXPECT_EQ(as_str(r.arr().at1(2)), padr("X", 30));
  EXPECT_EQ(as_str(r.arr().at1(1)), "a.dbf");
  // Shift-Tab in the field edits it again.
  Session s5;
  EXPECT_EQ(pair(run(s5, "{Down*4}{Tab}{Shift-Tab}{Enter}", "*.dbf", false, true)), "b.dbf|b");
}

TEST_F(FileMan, LongListEveryEntryCanBeChosen) {
  TempDir big("fmbig");
  // Three digits make byte order agree with the numbers, so positions can be computed: counting
  // from one with the parent first, entry n is file n - 2.
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.dbf", i);
    touch(big.file(name));
  }
  Session s;
  session::put("MYPATH", str(big.slash()));
  s.h.type("{End}{Enter}");
  EXPECT_EQ(as_str(FILEMAN("*.dbf")), "f599.dbf");
  s.h.type("{Down*300}{Enter}");
  EXPECT_EQ(as_str(FILEMAN("*.dbf")), "f299.dbf");  // the first entry is ".."
  // PgDn stops at the end, entry 601. The last page starts at 595, PgUp goes to 589 and Up to 588,
  // which is f586.dbf.
  s.h.type("{PgDn*100}{PgUp}{Up}{Enter}");
  EXPECT_EQ(as_str(FILEMAN("*.dbf")), "f586.dbf");  // first 595, back 6, up 1
}

}  // namespace
}  // namespace kwz
